// A card on the stage answers real clicks through its depth and pinch: the
// stage's view maps each X click through the card's projected transform.

#include "spatial/items/SpatialCardView.h"

#include "platform/input/InputInjector.h"
#include "support/PrivateDisplay.h"

#include "../SpatialKitSupport.h"
#include "../SpatialTestStage.h"

#include <QGraphicsView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace nuvaro::spatial;
using nuvaro::platform::input::InputInjector;

const nuvaro::test::DisplayForSuite kDisplay("SpatialCardStageTest", {.size = {1600, 1000}, .windowManager = false});

const QUrl kInApp(QStringLiteral("https://app.example.test/personal/invoices/7"));

TEST(SpatialCardStage, ClicksReachPillAndTitleThroughDepthAndPinch)
{
    nuvaro::test::SpatialTestStage stage;
    QGraphicsView view(&stage.scene);
    view.setWindowFlag(Qt::FramelessWindowHint);
    view.setFrameShape(QFrame::NoFrame);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setBackgroundBrush(QColor(28, 34, 48));
    view.setGeometry(0, 0, 1600, 1000);
    view.setSceneRect(stage.scene.sceneRect());

    SpatialItem item(QStringLiteral("i7"), SpatialKind::invoice, QStringLiteral("Invoice 7"));
    item.body = QStringLiteral("Due on Friday.");
    item.actions = {action::OpenInApp{kInApp}, action::Copy{QStringLiteral("7")}};
    // Off the stage's centre, so that the perspective moves it too.
    auto* card = stage.add(new SpatialCardView(item, 800), QPointF(700, 430));
    std::vector<SpatialAction> actions;
    QStringList phases;
    card->onAction = [&](SpatialCardView*, const SpatialAction& action) { actions.push_back(action); };
    card->onPointer = [&](SpatialCardView*, SpatialCardView::PointerPhase phase, QMouseEvent*) {
        phases << QStringList{"down", "drag", "up"}.at(int(phase));
    };
    card->setDepth(-120, 1, false);
    card->magnify(0.3);
    card->tiltToward({0, 0}); // not held: nothing
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // Where a point of the card shows on the screen.
    const auto onScreen = [&](QWidget* part) {
        const QPointF local = part->mapTo(card, part->rect().center());
        return QPointF(view.viewport()->mapToGlobal(view.mapFromScene(card->stageItem()->mapToScene(local))));
    };
    InputInjector& injector = InputInjector::shared();
    ASSERT_TRUE(injector.isAvailable());
    const auto click = [&](QPointF at) {
        ASSERT_TRUE(injector.moveTo(at));
        ASSERT_TRUE(injector.pressButton(at));
        ASSERT_TRUE(injector.releaseButton(at));
    };

    SpatialPillButton* copy = card->buttons().at(1);
    const QPointF pill = onScreen(copy);
    // The pill shows well away from where it would lie flat.
    const QPointF flat = QPointF(copy->mapTo(card, copy->rect().center())) + QPointF(card->pos());
    ASSERT_GT(std::hypot(pill.x() - flat.x(), pill.y() - flat.y()), 10);
    click(pill);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !actions.empty(); }, 5000));
    EXPECT_EQ(actions.at(0), SpatialAction(action::Copy{QStringLiteral("7")}));
    EXPECT_TRUE(phases.isEmpty()); // the pill took it

    click(onScreen(card->titleLink()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return actions.size() == 2; }, 5000));
    EXPECT_EQ(actions.at(1), SpatialAction(action::OpenInApp{kInApp}));
    EXPECT_EQ(phases, (QStringList{"down", "up"}));

    // What it looks like, for a look.
    card->beginGrab();
    for (int i = 0; i < 4; ++i)
        card->tiltToward({1800, -900});
    QTest::qWait(60);
    const QByteArray folder = qgetenv("NUVARO_SPATIAL_PNG_DIR");
    if (!folder.isEmpty())
        view.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/card-on-stage.png"));
}

} // namespace
