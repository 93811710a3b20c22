/*
 * Sends pointer, wheel and zoom input to cards and checks where it lands and what the card
 * reports. Hit tests come in two forms: projectedHit first takes a stage point back through the
 * card's pinch, while hitTest finds the control or card under a point in the parent's coordinates.
 * Mouse events go straight to the card, whose callbacks are collected by Reports. Events are
 * delivered synchronously, so results can be read on the next line.
 */
#include "spatial/items/SpatialCardView.h"

#include "platform/ManualScheduler.h"

#include "SpatialKitSupport.h"
#include "SpatialTestStage.h"

#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace nuvaro::spatial;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::test::sendMouse;
using nuvaro::test::SpatialTestStage;

namespace {

const QUrl kInApp(QStringLiteral("https://app.example.test/personal/invoices/7"));

SpatialItem invoice()
{
    SpatialItem item(QStringLiteral("i7"), SpatialKind::invoice, QStringLiteral("Invoice 7"));
    item.body = QStringLiteral("Due on Friday.");
    item.actions = {action::OpenInApp{kInApp}, action::Copy{QStringLiteral("7")}};
    return item;
}

// Collects what a card tells its owner. The callbacks capture this, so the object must stay at the
// same address while events go to the card.
struct Reports {
    QStringList phases;
    std::vector<SpatialAction> actions;
    int interactions = 0;

    void listen(SpatialCardView& card)
    {
        card.onPointer = [this](SpatialCardView*, SpatialCardView::PointerPhase phase, QMouseEvent*) {
            // The phase is used as an index, so the names must stand in the order of the
            // PointerPhase values.
            phases << QStringList{"down", "drag", "up"}.at(int(phase));
        };
        card.onAction = [this](SpatialCardView*, const SpatialAction& action) { actions.push_back(action); };
        card.onInteract = [this](SpatialCardView*) { ++interactions; };
    }
};

class SpatialCardPointerTest : public ::testing::Test {
protected:
    SpatialCardPointerTest() { Scheduler::setCurrent(&scheduler); }
    ~SpatialCardPointerTest() override { Scheduler::setCurrent(nullptr); }
    ManualScheduler scheduler;
};

} // namespace

TEST_F(SpatialCardPointerTest, StagePointsUnprojectThroughDepthAndPinch)
{
    SpatialTestStage stage;
    auto* card = stage.add(new SpatialCardView(invoice(), 800));
    // The card's own centre serves as the centre of the projection, so it stays fixed and only the
    // pinch changes distances from it. QRectF keeps the half points that QRect::center() would
    // round away.
    const QPointF n = QRectF(card->geometry()).center();
    const qreal half = card->width() / 2.0;

    card->magnify(0.6);
    ASSERT_EQ(card->pinchScale(), 1.6);
    // At a pinch of 1.6, 160 points on the stage are 160 / 1.6 = 100 points on the card.
    EXPECT_NEAR(card->unproject(n + QPointF(160, 0), n).x() - n.x(), 100, 1e-9);
    // Beyond the frame, but on the pinched card.
    const QPointF outside = n + QPointF(1.6 * (half - 20), 0);
    ASSERT_GT(outside.x(), card->geometry().right());
    EXPECT_EQ(card->projectedHit(outside, n), card);

    // The factor is relative to the present pinch: 1.6 * (0.7 / 1.6) = 0.7. Now 140 stage points
    // are 140 / 0.7 = 200 on the card.
    card->magnify(0.7 / 1.6 - 1);
    ASSERT_NEAR(card->pinchScale(), 0.7, 1e-9);
    EXPECT_NEAR(card->unproject(n + QPointF(140, 0), n).x() - n.x(), 200, 1e-9);
    // The reverse case: the point is 20 points beyond the shrunken card's edge, so it misses even
    // where the unscaled frame would cover it.
    EXPECT_EQ(card->projectedHit(n + QPointF(0.7 * (half + 20), 0), n), nullptr);
    EXPECT_EQ(card->projectedHit(n, n), card);

    struct Case {
        const char* name;
        std::function<void(SpatialCardView*)> make;
    };
    const Case gone[] = {
        {"flung", [](SpatialCardView* c) { c->fling({0, 0}, {}); }},
        {"dismissing", [](SpatialCardView* c) { c->dismiss(); }},
        {"hidden", [](SpatialCardView* c) { c->hide(); }},
    };
    // A card in one of these states must let the pointer through to whatever is behind it, even at
    // the centre of the stage.
    for (const Case& c : gone) {
        auto* other = stage.add(new SpatialCardView(invoice(), 800));
        c.make(other);
        EXPECT_EQ(other->projectedHit(stage.centre(), stage.centre()), nullptr) << c.name;
    }
}

TEST_F(SpatialCardPointerTest, ClicksGoToControlsOrTheCard)
{
    QWidget stage;
    stage.resize(1600, 1000);
    SpatialItem item = invoice();
    // The line breaks make the body too long to fit, so the scroller is shown and can be hit
    // further down.
    item.body = QString(60, u'\n') + QStringLiteral("end");
    auto* card = new SpatialCardView(item, 600, &stage);
    card->move(100, 50);
    // hitTest takes points in the coordinates of the card's parent, so each view's local point is
    // mapped up to the stage.
    const auto at = [&](QWidget* view, QPointF local = {4, 4}) {
        return QPointF(view->mapTo(&stage, local.toPoint()));
    };

    SpatialPillButton* pill = card->buttons().at(0);
    // A hit on the symbol or title inside a pill must give the pill, since the parts do not handle
    // the click themselves.
    EXPECT_EQ(card->hitTest(at(pill->symbolView(), {10, 10})), pill);
    EXPECT_EQ(card->hitTest(at(pill->titleView())), pill);
    // Title, body text, icon and bare border all give the card, so a drag can start on any of
    // them.
    EXPECT_EQ(card->hitTest(at(card->titleLabel())), card);
    EXPECT_EQ(card->hitTest(at(card->documentView()->findChild<SpatialLabel*>(QStringLiteral("body")), {20, 20})),
              card);
    EXPECT_EQ(card->hitTest(at(card->headerIcon())), card);
    EXPECT_EQ(card->hitTest(QPointF(card->geometry().topLeft()) + QPointF(4, 4)), card);
    EXPECT_EQ(card->hitTest(QPointF(card->geometry().topLeft()) - QPointF(4, 4)), nullptr);
    ASSERT_TRUE(card->bodyScroller()->isVisibleTo(card));
    EXPECT_EQ(card->hitTest(at(card->bodyScroller(), {4, 20})), card->bodyScroller());

    SpatialItem draft(QStringLiteral("d1"), SpatialKind::emailDraft, QStringLiteral("To Ana"));
    draft.editable = true;
    draft.body = QStringLiteral("Hi");
    auto* editing = new SpatialCardView(draft, 800, &stage);
    editing->move(900, 50);
    // Laid out as on the screen.
    stage.show();
    QApplication::processEvents();
    // In a Qt scroll area the viewport is the widget that receives the mouse, so it has to be the
    // hit, not the editor around it.
    EXPECT_EQ(editing->hitTest(at(editing->editor()->viewport(), {30, 30})), editing->editor()->viewport());
}

TEST_F(SpatialCardPointerTest, TitleClicksOpenTheItemAndEveryPhaseReachesTheOwner)
{
    struct Case {
        const char* name;
        bool startOnTitle;
        qreal moved;
        bool opens;
    };
    // The first two rows bracket how far a click may wander: 5 points still open the item, 9 make
    // it a drag. The last row presses below the title and releases on it, so the place of the
    // press decides.
    const Case cases[] = {
        {"moved 5 points", true, 5, true},
        {"moved 9 points", true, 9, false},
        {"started off the title", false, 0, false},
    };
    for (const Case& c : cases) {
        SpatialCardView card(invoice(), 800);
        Reports reports;
        reports.listen(card);
        const QRect link = card.titleLink()->geometry();
        const QPointF onTitle = QPointF(card.titleLink()->mapTo(&card, QPoint(10, link.height() / 2)));
        const QPointF start = c.startOnTitle ? onTitle : onTitle + QPointF(0, link.height() + 20);
        sendMouse(&card, QEvent::MouseButtonPress, start);
        sendMouse(&card, QEvent::MouseMove, start + QPointF(c.moved, 0));
        sendMouse(&card, QEvent::MouseButtonRelease, c.startOnTitle ? start + QPointF(c.moved, 0) : onTitle);
        // The owner hears of the whole gesture even when it opens the item.
        EXPECT_EQ(reports.phases, (QStringList{"down", "drag", "up"})) << c.name;
        EXPECT_EQ(reports.actions.size(), c.opens ? 1u : 0u) << c.name;
        if (c.opens) {
            EXPECT_EQ(reports.actions[0], SpatialAction(action::OpenInApp{kInApp}));
        }
    }

    SpatialCardView card(invoice(), 800);
    const QPointF onTitle = QPointF(card.titleLink()->mapTo(&card, QPoint(10, 10)));
    const auto event = [&](QPointF at) {
        return QMouseEvent(QEvent::MouseButtonPress, at, at, card.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                           Qt::NoModifier);
    };
    // A press on the title already opens the item, so a double tap there is not taken. 200 points
    // further down it is.
    EXPECT_FALSE(card.takesDoubleTap(event(onTitle)));
    EXPECT_TRUE(card.takesDoubleTap(event(onTitle + QPointF(0, 200))));
}

TEST_F(SpatialCardPointerTest, PinchWheelAndInteraction)
{
    SpatialCardView card(invoice(), 800);
    // Steps multiply and are then limited: 1 * 1.5 = 1.5, then 2.25 is cut to 1.6 and stays there.
    for (const qreal expected : {1.5, 1.6, 1.6}) {
        card.magnify(0.5);
        EXPECT_NEAR(card.pinchScale(), expected, 1e-9);
    }
    // Halving gives 0.8, then 0.4, which is raised to the lower limit of 0.7. The events below
    // start from that value.
    for (int i = 0; i < 5; ++i)
        card.magnify(-0.5);
    EXPECT_NEAR(card.pinchScale(), 0.7, 1e-9);

    // A touchpad's zoom, and Ctrl+wheel where there is none.
    QNativeGestureEvent zoom(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, {10, 10}, {10, 10},
                             {10, 10}, 0.5, {});
    // The gesture's value of 0.5 acts like magnify(0.5): 0.7 * 1.5 = 1.05.
    QApplication::sendEvent(&card, &zoom);
    EXPECT_NEAR(card.pinchScale(), 1.05, 1e-9);
    QWheelEvent ctrl({10, 10}, {10, 10}, {}, {0, 120}, Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    // An angle of 120 enlarges the card by a tenth: 1.05 * 1.1 = 1.155.
    QApplication::sendEvent(&card, &ctrl);
    EXPECT_NEAR(card.pinchScale(), 1.155, 1e-9);

    // The body fits: the wheel goes on to the stage.
    QWheelEvent plain({10, 10}, {10, 10}, {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&card, &plain);
    // Qt events start out accepted, so this shows that the card ignored the wheel.
    EXPECT_FALSE(plain.isAccepted());

    SpatialItem longer = invoice();
    longer.body = QString(60, u'\n') + QStringLiteral("end");
    SpatialCardView scrolling(longer, 600);
    QWheelEvent down({10, 10}, {10, 10}, {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&scrolling, &down);
    EXPECT_TRUE(down.isAccepted());
    // A negative angle scrolls towards the end, so the bar must have left 0. Acceptance alone
    // would not prove that anything moved.
    EXPECT_GT(scrolling.bodyScroll()->verticalScrollBar()->value(), 0);

    Reports reports;
    reports.listen(card);
    QEnterEvent enter({10, 10}, {10, 10}, card.mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(&card, &enter);
    QMouseEvent move(QEvent::MouseMove, {12, 12}, {12, 12}, card.mapToGlobal(QPointF(12, 12)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&card, &move);
    // Entering and moving count as one interaction each. With no button down, neither is reported
    // as a pointer phase.
    EXPECT_EQ(reports.interactions, 2);
    EXPECT_TRUE(reports.phases.isEmpty());
    const QPointF onTitle = QPointF(card.titleLink()->mapTo(&card, QPoint(10, 10)));
    QMouseEvent over(QEvent::MouseMove, onTitle, onTitle, card.mapToGlobal(onTitle), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&card, &over);
    // The hand shows that a click would open the item, and it follows a plain move with no button
    // held.
    EXPECT_EQ(card.cursor().shape(), Qt::PointingHandCursor);
}
