// The recorder panel end to end on a private X server with openbox: it
// opens on the tiles, the 1 key takes the only monitor into set-up with
// the Start cluster holding the keyboard, and Return hands its owner one
// choice once the clusters have gone. NUVARO_RECORDER_PNG_DIR, when set,
// receives a picture of each stage.
#include "recorder/RecorderPanelController.h"

#include "recorder/RecorderFloat.h"
#include "recorder/RecorderPanelSupport.h"

#include "overlays/AreaRecordingFrame.h"
#include "overlays/HUDPanel.h"
#include "overlays/OverlayTestSupport.h"
#include "support/PrivateDisplay.h"
#include "support/RecordingHaptics.h"
#include "support/display/XProbe.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using nuvaro::overlays::RecorderChoice;
using nuvaro::recorder::RecorderPanelController;
using nuvaro::recorder::RecorderPanelModel;
using nuvaro::test::waitFor;
using Stage = RecorderPanelModel::Stage;

void picture(const char* name)
{
    const QByteArray dir = qgetenv("NUVARO_RECORDER_PNG_DIR");
    if (dir.isEmpty())
        return;
    QTest::qWait(600); // the show animations
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect desktop = screen->virtualGeometry();
    screen->grabWindow(0, desktop.x(), desktop.y(), desktop.width(), desktop.height())
        .save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

// A panel with the real views, no devices and no hand signs (a Start
// then needs no access answer), its settings in a folder of its own.
struct Panel {
    QTemporaryDir folder;
    nuvaro::platform::Defaults store{folder.filePath(QStringLiteral("defaults.json"))};
    const nuvaro::platform::audio::AudioServer noServer{
        "unix:" + folder.filePath(QStringLiteral("none")).toUtf8(), 200ms};
    nuvaro::test::RecordingHaptics haptics;
    nuvaro::test::ScriptedDevices devices;
    nuvaro::platform::capture::ScreenRegistry registry;
    std::unique_ptr<RecorderPanelController> controller;

    Panel()
    {
        store.setValue(RecorderChoice::handGesturesKey, false);
        controller = std::make_unique<RecorderPanelController>(
            devices.bind(), []() -> QCoro::Task<QList<nuvaro::capture::ScriptNote>> { co_return {}; }, registry,
            nuvaro::recorder::RecorderPanelViews{}, store, noServer);
    }
};

TEST(RecorderPanelControllerEndToEnd, TilesThenKeyOneThenReturnStartsOnce)
{
    Panel panel;
    RecorderPanelController& controller = *panel.controller;
    std::vector<RecorderChoice> starts;
    controller.onStart = [&](const RecorderChoice& choice) { starts.push_back(choice); };
    nuvaro::test::XProbe x;

    controller.show();
    ASSERT_EQ(controller.stage(), Stage::tiles);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.tiles()->panel()));
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == controller.tiles()->panel()->windowHandle(); }))
        << "the tiles take the keyboard";
    picture("recorder-panel-tiles");

    x.tapKey(10); // 1 on the main row
    ASSERT_TRUE(waitFor([&] { return controller.stage() == Stage::setup; }));
    ASSERT_TRUE(controller.screen());
    EXPECT_EQ(controller.screen()->displayId, panel.registry.screens().front().displayId);
    RecorderPanelController* c = &controller;
    const auto start = [c] { return c->cluster(QStringLiteral("start"))->panel(); };
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == start()->windowHandle(); })) << "the Start cluster has the keys";
    picture("recorder-panel-setup");

    x.tapKey(36); // Return
    ASSERT_TRUE(waitFor([&] { return !starts.empty(); }));
    QTest::qWait(300);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].source, RecorderChoice::Source::display);
    EXPECT_EQ(controller.stage(), Stage::hidden);
    for (const auto& cluster : controller.clusters())
        EXPECT_FALSE(cluster->panel()->isOrderedFront()) << cluster->id().toStdString();
    EXPECT_FALSE(controller.tiles()->panel()->isOrderedFront());
    picture("recorder-panel-gone");
}

const QRect kLeft(0, 0, 1280, 800);
const QRect kRight(1280, 0, 1024, 768);
const nuvaro::test::DisplayForSuite kTwo("RecorderPanelControllerOnTwoMonitors", {.monitors = {kLeft, kRight}});

// The panel follows its anchor, a picked window and a picked display
// across two monitors; a saved area on the second one is outlined there.
TEST(RecorderPanelControllerOnTwoMonitors, SetUpOpensWhereTheSourceIs)
{
    Panel panel;
    RecorderPanelController& controller = *panel.controller;
    ASSERT_EQ(panel.registry.screens().size(), 2u);
    const auto left = panel.registry.screens()[0];
    const auto right = panel.registry.screens()[1];
    std::optional<QRectF> windowFrame;
    controller.windowFrame = [&](std::uint32_t) { return windowFrame; };
    controller.pickWindow = [&](auto done) { done(RecorderChoice::PickedWindow{42, QStringLiteral("Left")}); };
    controller.pickDisplay = [&](auto done) { done(right.displayId); };
    controller.pickArea = [&](const auto&, auto done) {
        done(RecorderChoice::Area{right.displayId, QRectF(100, 50, 300, 200)});
    };
    const auto clustersOn = [&](const nuvaro::platform::capture::ScreenInfo& screen) {
        for (const auto& cluster : controller.clusters())
            if (!screen.visibleFrame.contains(cluster->panel()->frame()))
                return false;
        return !controller.clusters().empty();
    };

    // The anchor (top-left points) is on the right monitor.
    controller.show(QRect(kRight.right() - 40, 0, 24, 24));
    ASSERT_EQ(controller.screen()->displayId, right.displayId);
    EXPECT_TRUE(right.visibleFrame.contains(controller.tiles()->panel()->frame()));

    // A window whose centre is on the left monitor takes set-up there.
    windowFrame = QRectF(200, 200, 600, 400);
    controller.choose(RecorderChoice::Source::window);
    ASSERT_EQ(controller.stage(), Stage::setup);
    EXPECT_EQ(controller.screen()->displayId, left.displayId);
    EXPECT_TRUE(waitFor([&] { return clustersOn(left); }));

    // The display picker's answer: the right monitor.
    controller.model().onChangeSource();
    controller.choose(RecorderChoice::Source::display);
    ASSERT_EQ(controller.stage(), Stage::setup);
    EXPECT_TRUE(waitFor([&] { return clustersOn(right); }));

    // An area on the right monitor: its outline 4 points outside it, in the
    // desktop's top-left space.
    controller.model().onChangeSource();
    controller.choose(RecorderChoice::Source::area);
    ASSERT_TRUE(controller.areaOutline());
    EXPECT_EQ(controller.areaOutline()->panel()->geometry(), QRect(1280 + 100 - 4, 50 - 4, 308, 208));
    picture("recorder-panel-two-monitors");
}

} // namespace
