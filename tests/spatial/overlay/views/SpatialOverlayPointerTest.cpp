// Cards on the overlay's stage picked up, moved, flung and brought back by
// mouse and hand, and the double click that wakes the voice input. Mouse and
// hand share one fake host clock, moved together with the waits' clock and
// the animations' scheduler; the real drags at the end go through the X
// server with XTest on the real clock.

#include "spatial/overlay/SpatialOverlayController.h"

#include "overlays/HUDPanel.h"
#include "platform/input/InputInjector.h"
#include "platform/media/HostClock.h"
#include "spatial/items/SpatialCardView.h"
#include "spatial/items/SpatialLinkViews.h"
#include "spatial/overlay/SpatialCommandBar.h"
#include "spatial/overlay/SpatialOverlayViews.h"
#include "SpatialOverlayClocks.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/RecordingHaptics.h"

#include <QGraphicsProxyWidget>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;
using nuvaro::platform::input::InputInjector;
using nuvaro::spatial::GrabSource;
using nuvaro::spatial::SpatialCardView;
using nuvaro::spatial::SpatialItem;
using nuvaro::spatial::SpatialKind;
using nuvaro::spatial::SpatialOverlayController;
using Phase = SpatialCardView::PointerPhase;
namespace hand = nuvaro::spatial::hand;

const nuvaro::test::DisplayForSuite kDisplay("SpatialPointer", {.size = {1280, 800}});
const nuvaro::test::DisplayForSuite kDragDisplay("SpatialPointerDrag", {.size = {1280, 800}});

std::unique_ptr<SpatialOverlayController> makeController()
{
    auto desktop = SpatialOverlayController::Desktop::system();
    desktop.grabBackdrop = [](const nuvaro::platform::capture::ScreenInfo&) { return QImage(); };
    auto c = std::make_unique<SpatialOverlayController>(nullptr, [](QUrl) {}, std::move(desktop));
    c->setVoice(nuvaro::spatial::SpatialVoiceLink{[](auto, auto) {}, [] {}});
    return c;
}

// A card of the stage at `origin` (y up).
SpatialCardView* place(SpatialOverlayController& c, const QString& id, QPointF origin,
                       SpatialKind kind = SpatialKind::invoice)
{
    SpatialItem item(id, kind, QStringLiteral("Invoice %1").arg(id));
    item.body = QStringLiteral("Due on Friday.");
    SpatialCardView* card = c.makeCard(item);
    c.add(card, origin);
    return card;
}

bool contains(const std::vector<SpatialCardView*>& list, const SpatialCardView* card)
{
    return std::find(list.begin(), list.end(), card) != list.end();
}

class SpatialPointer : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = makeController();
        c->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return c->panel()->isOrderedFront(); }, 5000));
    }
    void TearDown() override
    {
        c.reset();
    }

    void advance(std::chrono::milliseconds step) { clocks.advance(step); }

    // A card's frame on the stage, y up (the stage is the whole screen).
    QRectF frame(const SpatialCardView* card) const
    {
        const QRect f = card->geometry();
        return QRectF(f.x(), 800 - f.y() - f.height(), f.width(), f.height());
    }
    SpatialCardView* add(const QString& id, QPointF origin, SpatialKind kind = SpatialKind::invoice)
    {
        return place(*c, id, origin, kind);
    }

    // The hand at a stage point (the screen's y-up space).
    void pointer(QPointF at, bool pinching) { c->handle(hand::Pointer{at, pinching}); }
    // The mouse on `card` at a stage point, as the card reports it.
    void mouse(SpatialCardView* card, Phase phase, QPointF at)
    {
        const QPointF global = QPointF(c->stage()->mapToGlobal(QPointF(at.x(), 800 - at.y())));
        const auto type = phase == Phase::down ? QEvent::MouseButtonPress
                          : phase == Phase::up ? QEvent::MouseButtonRelease
                                               : QEvent::MouseMove;
        QMouseEvent event(type, QPointF(), global, global, Qt::LeftButton,
                          phase == Phase::up ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        c->cardPointer(card, phase, &event);
    }

    nuvaro::test::SpatialOverlayClocks clocks;
    std::unique_ptr<SpatialOverlayController> c;
};

TEST_F(SpatialPointer, PinchesGrabMoveAndReleaseOnlyWhatTheyBegan)
{
    nuvaro::test::RecordingHaptics haptics;
    SpatialCardView* a = add(QStringLiteral("a"), {100, 150});
    add(QStringLiteral("front"), {600, 200});
    const QRectF start = frame(a);
    const QPointF inside = start.center();
    const QPointF empty(1200, 740);
    ASSERT_EQ(c->cardAt(inside), a);
    ASSERT_EQ(c->cardAt(empty), nullptr);

    // Hidden: pointer events do nothing at all.
    c->hide(false);
    pointer(inside, true);
    EXPECT_FALSE(c->grab());
    EXPECT_FALSE(c->lastPinching());
    c->show();

    // A pinch that begins over empty space grabs nothing, even over a card.
    pointer(empty, true);
    pointer(inside, true);
    EXPECT_FALSE(c->grab());
    pointer(inside, false);
    EXPECT_FALSE(c->grab());
    EXPECT_EQ(frame(a), start);
    EXPECT_EQ(c->handRing()->ringCenter(), QPointF(inside.x(), 800 - inside.y()));
    EXPECT_FALSE(c->handRing()->isPinching());

    // One that begins over the card lifts it, in front and focused.
    pointer(inside, true);
    ASSERT_TRUE(c->grab());
    EXPECT_EQ(c->grab()->source, GrabSource::hand);
    EXPECT_EQ(c->grab()->card, a);
    EXPECT_TRUE(a->isGrabbed());
    EXPECT_EQ(c->cards().back(), a);
    EXPECT_EQ(c->focusedCard(), a);
    EXPECT_TRUE(c->handRing()->isPinching());
    EXPECT_EQ(haptics.performed.size(), 1u);
    // How it looks: the lifted card under the pinching ring.
    advance(1s);
    EXPECT_TRUE(c->panel()->grab().save(QStringLiteral("/tmp/spatial-hand-ring.png")));

    // Up the screen is up the stage: the card follows the hand in y-up
    // points, which is up on the panel.
    advance(20ms);
    pointer(inside + QPointF(30, 100), true);
    EXPECT_EQ(frame(a).topLeft(), start.topLeft() + QPointF(30, 100));
    EXPECT_EQ(a->geometry().top(), int(800 - start.top() - start.height()) - 100);
    EXPECT_TRUE(c->grab()->travelled);

    // The mouse neither moves nor ends a hand grab.
    mouse(a, Phase::drag, inside + QPointF(300, 0));
    mouse(a, Phase::up, inside + QPointF(300, 0));
    ASSERT_TRUE(c->grab());
    EXPECT_EQ(frame(a).topLeft(), start.topLeft() + QPointF(30, 100));

    // A lost hand puts it down without a fling, however fast it moved.
    advance(10ms);
    pointer(inside + QPointF(30, 250), true);
    c->handle(hand::Lost{});
    EXPECT_FALSE(c->grab());
    EXPECT_FALSE(c->lastPinching());
    EXPECT_TRUE(contains(c->cards(), a));
    EXPECT_FALSE(a->isFlung());
    EXPECT_FALSE(a->isGrabbed());
    EXPECT_TRUE(c->recentlyFlung().empty());
    EXPECT_EQ(frame(a).topLeft(), start.topLeft() + QPointF(30, 250));
    EXPECT_EQ(c->handRing()->ringOpacity(), 0);

    // A mouse grab is neither moved nor ended by a pinch, nor taken over.
    const QRectF held = frame(a);
    mouse(a, Phase::down, held.center());
    ASSERT_TRUE(c->grab());
    EXPECT_EQ(c->grab()->source, GrabSource::mouse);
    pointer(held.center(), false);
    pointer(held.center(), true);
    advance(20ms);
    pointer(held.center() + QPointF(0, -200), true);
    pointer(held.center() + QPointF(0, -200), false);
    ASSERT_TRUE(c->grab());
    EXPECT_EQ(c->grab()->source, GrabSource::mouse);
    EXPECT_EQ(frame(a), held);
    // Released without moving: exactly where it was.
    mouse(a, Phase::up, held.center() + QPointF(3, -3));
    EXPECT_FALSE(c->grab());
    EXPECT_EQ(frame(a), held);
    EXPECT_FALSE(a->isGrabbed());
}

TEST_F(SpatialPointer, ReleasesFlingPutDownOrPullBack)
{
    nuvaro::test::LogCapture log;
    SpatialCardView* a = add(QStringLiteral("a"), {300, 200});
    const QRectF start = frame(a);

    // Dragged fast upwards: flung away, kept to be brought back.
    mouse(a, Phase::down, start.center());
    for (int i = 1; i <= 5; ++i) {
        advance(10ms);
        mouse(a, Phase::drag, start.center() + QPointF(0, 20 * i)); // 2000 points a second
    }
    mouse(a, Phase::up, start.center() + QPointF(0, 100));
    EXPECT_FALSE(contains(c->cards(), a));
    EXPECT_EQ(c->recentlyFlung(), std::vector<SpatialCardView*>{a});
    EXPECT_TRUE(a->isFlung());
    EXPECT_GT(a->flungTransform()(1, 3), 0) << "flung down instead of up";
    advance(1s);
    EXPECT_FALSE(a->stageItem()) << "still on the stage after its fling";

    // Brought back onto the stage inside the usable area.
    c->restoreLastFlung();
    EXPECT_TRUE(c->recentlyFlung().empty());
    EXPECT_EQ(c->cards(), std::vector<SpatialCardView*>{a});
    EXPECT_TRUE(a->stageItem());
    EXPECT_FALSE(a->isFlung());
    EXPECT_EQ(c->focusedCard(), a);
    EXPECT_TRUE(c->usableRect().contains(frame(a)));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("spatial: card restored")));
    c->restoreLastFlung(); // nothing left: nothing happens
    EXPECT_EQ(c->cards().size(), 1u);

    // Put down slowly: where it was released. A rest before the release
    // leaves no speed however fast the drag was.
    const auto drop = [&](QPointF by) {
        const QRectF from = frame(a);
        mouse(a, Phase::down, from.center());
        advance(10ms);
        mouse(a, Phase::drag, from.center() + by);
        advance(100ms);
        mouse(a, Phase::up, from.center() + by);
        EXPECT_TRUE(contains(c->cards(), a));
        return from.topLeft() + by;
    };
    const QPointF there = drop({200, -50});
    EXPECT_EQ(frame(a).topLeft(), there);
    // Half of it past the right edge: it stays.
    const QPointF half = drop({1280 - frame(a).center().x(), 0});
    EXPECT_EQ(frame(a).topLeft(), half);
    // Less than 40 % left on the stage: back inside the usable area.
    drop({frame(a).width() * 0.25, 0});
    EXPECT_TRUE(c->usableRect().contains(frame(a))) << frame(a).x();
}

TEST_F(SpatialPointer, FlungCardsAreKeptTenDeepAndTurnCardsNotAtAll)
{
    std::vector<QPointer<SpatialCardView>> flung;
    for (int i = 0; i < 11; ++i) {
        SpatialCardView* card = add(QStringLiteral("card-%1").arg(i), {200 + 10.0 * i, 200});
        flung.emplace_back(card);
        c->fling(card, {0, 1600}, true);
    }
    ASSERT_EQ(c->recentlyFlung().size(), 10u);
    EXPECT_EQ(c->recentlyFlung().front(), flung[1].data());
    EXPECT_FALSE(contains(c->recentlyFlung(), flung[0]));
    advance(1s);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(flung[0]) << "the forgotten card lives on";
    EXPECT_TRUE(flung[1]);

    // Newest first.
    c->restoreLastFlung();
    EXPECT_EQ(c->cards().back(), flung[10].data());

    // The assistant's loading card ends its turn for good; a local one can
    // come back.
    SpatialCardView* turn = add(QStringLiteral("kova-loading-1"), {300, 300}, SpatialKind::loading);
    SpatialCardView* local = add(QStringLiteral("loading-1"), {300, 300}, SpatialKind::loading);
    c->fling(turn, {0, 1600}, true);
    c->fling(local, {0, 1600}, true);
    EXPECT_FALSE(contains(c->recentlyFlung(), turn));
    EXPECT_EQ(c->recentlyFlung().back(), local);

    // A sending card, or one off the stage, is not flung.
    SpatialCardView* sending = add(QStringLiteral("sending"), {300, 300});
    sending->setSending(true);
    c->fling(sending, {0, 1600}, true);
    EXPECT_TRUE(contains(c->cards(), sending));
    EXPECT_FALSE(sending->isFlung());
}

TEST_F(SpatialPointer, DoubleClicksWakeOnEmptyStageAndCardBodiesOnly)
{
    nuvaro::test::LogCapture log;
    int dictations = 0;
    c->setVoice(nuvaro::spatial::SpatialVoiceLink{[&](auto, auto) { ++dictations; }, [] {}});
    // A card with a title link, a pill, a field link and a scrolling body.
    SpatialItem item(QStringLiteral("rich"), SpatialKind::invoice, QStringLiteral("Invoice 1042"));
    item.actions = {nuvaro::spatial::action::OpenInApp{QUrl(QStringLiteral("https://app.example.test/personal"))},
                    nuvaro::spatial::action::Copy{QStringLiteral("1042")}};
    item.fields = {{QStringLiteral("Site"), QStringLiteral("example.test"),
                    QUrl(QStringLiteral("https://example.test"))}};
    item.body = QStringLiteral("A long note. ").repeated(200);
    auto* rich = new SpatialCardView(item, 300);
    c->add(rich, {100, 180});
    // A draft being written.
    SpatialItem draft(QStringLiteral("draft"), SpatialKind::emailDraft, QStringLiteral("Email to Ann"));
    draft.body = QStringLiteral("Hello Ann");
    draft.editable = true;
    SpatialCardView* writing = c->makeCard(draft);
    c->add(writing, {650, 180});
    // A docked document.
    QWidget document;
    document.setGeometry(20, 40, 60, 60);
    QGraphicsProxyWidget* docProxy = c->stage()->stageScene()->addWidget(&document);
    c->stage()->dockedProvider = [&document] { return &document; };
    c->show();

    // The middle of a view, in global points.
    const auto centreOf = [&](QWidget* view) {
        QWidget* card = view;
        while (card && !qobject_cast<SpatialCardView*>(card))
            card = card->parentWidget();
        if (!card)
            return QPointF(view->mapToGlobal(view->rect().center()));
        const QPoint onStage = card->pos() + view->mapTo(card, view->rect().center());
        return QPointF(c->stage()->mapToGlobal(onStage));
    };
    const auto doubleClick = [&](QPointF global) {
        for (int i = 0; i < 2; ++i) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(), global, global, Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            c->noteMouseDown(&press);
            c->noteMouseTap(&press);
            advance(50ms);
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(), global, global, Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            c->noteMouseTap(&release);
            advance(50ms);
        }
        advance(2s); // the next pair starts afresh
    };
    const auto wakes = [&] {
        return log.messages(QStringLiteral("app")).filter(QStringLiteral("double-click wakes dictation")).size();
    };
    ASSERT_TRUE(rich->titleLink() && !rich->titleLink()->isHidden());
    ASSERT_TRUE(rich->bodyScroller() && !rich->bodyScroller()->isHidden());
    ASSERT_TRUE(writing->editor());
    auto* fieldLink = rich->findChild<nuvaro::spatial::SpatialLinkView*>(QStringLiteral("fieldLink"));
    ASSERT_TRUE(fieldLink);

    struct Row {
        const char* where;
        QPointF at;
        bool wakes;
    };
    const Row rows[] = {
        {"empty stage", QPointF(c->stage()->mapToGlobal(QPoint(1200, 60))), true},
        {"a card's body", centreOf(rich->kindLabel()), true},
        {"the title link", centreOf(rich->titleLink()), false},
        {"a pill", centreOf(rich->buttons().front()), false},
        {"a link", centreOf(fieldLink), false},
        {"a text view", centreOf(writing->editor()->viewport()), false},
        {"a scroller", centreOf(rich->bodyScroller()), false},
        {"the bar", centreOf(c->commandBar()->field()), false},
        {"the document card", QPointF(c->stage()->mapToGlobal(QPoint(50, 70))), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        const auto before = wakes();
        const int dictated = dictations;
        doubleClick(row.at);
        EXPECT_EQ(wakes(), before + (row.wakes ? 1 : 0));
        // The wake starts dictation (the local route here).
        EXPECT_EQ(dictations, dictated + (row.wakes ? 1 : 0));
        c->stopDictation();
    }
    // Presses land on the card that holds them, and on the document.
    QMouseEvent onDocument(QEvent::MouseButtonPress, QPointF(), QPointF(c->stage()->mapToGlobal(QPoint(50, 70))),
                           QPointF(c->stage()->mapToGlobal(QPoint(50, 70))), Qt::LeftButton, Qt::LeftButton,
                           Qt::NoModifier);
    c->noteMouseDown(&onDocument);
    EXPECT_TRUE(c->docLastClicked());
    EXPECT_EQ(c->focusedCard(), nullptr);
    const QPointF body = centreOf(rich->kindLabel());
    QMouseEvent onCard(QEvent::MouseButtonPress, QPointF(), body, body, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    c->noteMouseDown(&onCard);
    EXPECT_FALSE(c->docLastClicked());
    EXPECT_EQ(c->focusedCard(), rich);

    // Refused while listening, or while a card is sending.
    const QPointF empty = QPointF(c->stage()->mapToGlobal(QPoint(1200, 60)));
    c->setListeningForTest(true);
    doubleClick(empty);
    c->setListeningForTest(false);
    writing->setSending(true);
    doubleClick(empty);
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("spatial: double-click ignored (listening)")));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("spatial: double-click ignored (sending)")));
    c->stage()->dockedProvider = [] { return nullptr; };
    docProxy->setWidget(nullptr);
}

// Real drags through the X server: the y-up stage meets Qt's top-left
// screen here.
class SpatialPointerDrag : public ::testing::Test {};

TEST_F(SpatialPointerDrag, FastDragsFlingUpSlowOnesDropAndPressesLeaveCardsInPlace)
{
    nuvaro::test::LogCapture log;
    auto c = makeController();
    c->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->panel()->isOrderedFront() && c->panel()->isVisible(); }, 5000));
    SpatialCardView* a = place(*c, QStringLiteral("a"), {360, 200});
    QTest::qWait(300); // the panel is mapped and takes clicks
    InputInjector& injector = InputInjector::shared();
    ASSERT_TRUE(injector.isAvailable());
    const auto global = [&](QPoint onStage) { return QPointF(c->stage()->mapToGlobal(onStage)); };
    // The mouse is stamped on arrival: its time is the test's, so that a
    // loaded machine neither slows a fast drag nor bunches its moves.
    struct InstalledHostClock {
        InstalledHostClock() { nuvaro::platform::media::HostClock::setCurrent(&clock); }
        ~InstalledHostClock() { nuvaro::platform::media::HostClock::setCurrent(nullptr); }
        nuvaro::platform::media::ManualHostClock clock;
    } installed;
    nuvaro::platform::media::ManualHostClock& host = installed.clock;
    // A drag of `by` (top-left points) in `steps`, each `pause` ms apart,
    // then a rest of `rest` ms before the release. Each step is seen to
    // arrive before the clock moves on.
    const auto drag = [&](QPoint by, int steps, int pause, int rest) {
        const QPoint from = a->geometry().center();
        const QPoint origin = a->pos();
        ASSERT_TRUE(injector.moveTo(global(from)));
        QTest::qWait(30);
        ASSERT_TRUE(injector.pressButton(global(from)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return a->isGrabbed(); }, 2000));
        for (int i = 1; i <= steps; ++i) {
            const QPoint step = by * i / steps;
            ASSERT_TRUE(injector.moveTo(global(from + step)));
            // XTest may land a pixel off.
            ASSERT_TRUE(QTest::qWaitFor([&] { return (a->pos() - origin - step).manhattanLength() <= 2; }, 2000));
            host.advance(std::chrono::milliseconds(pause));
        }
        host.advance(std::chrono::milliseconds(rest));
        ASSERT_TRUE(injector.releaseButton(global(from + by)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !c->grab(); }, 2000));
    };

    // A press without movement leaves the card exactly in place.
    const QPoint start = a->pos();
    drag({0, 0}, 0, 0, 50);
    EXPECT_EQ(a->pos(), start);
    EXPECT_FALSE(a->isGrabbed());
    EXPECT_EQ(c->focusedCard(), a);

    // A slow drag drops it where it was released (down and right on the
    // screen).
    drag({120, 90}, 12, 40, 200);
    ASSERT_TRUE(contains(c->cards(), a));
    EXPECT_LE((a->pos() - start - QPoint(120, 90)).manhattanLength(), 2) << a->pos().x() << "," << a->pos().y();

    // A fast drag up the screen flings it up and away.
    drag({0, -280}, 4, 15, 0);
    EXPECT_FALSE(contains(c->cards(), a));
    EXPECT_EQ(c->recentlyFlung(), std::vector<SpatialCardView*>{a});
    EXPECT_GT(a->flungTransform()(1, 3), 0) << "flung down instead of up";

    // A double click on the empty stage wakes the voice input.
    const QPointF empty = global({1200, 60});
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(injector.pressButton(empty));
        ASSERT_TRUE(injector.releaseButton(empty));
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return log.contains(QStringLiteral("app"), QStringLiteral("spatial: double-click wakes dictation")); },
        5000));
}

} // namespace
