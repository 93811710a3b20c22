// The hub as the application launches it, on a private X display and
// PulseAudio: the tray, the "Record" menu, hot keys that follow the setting
// and are pressed for real, and a recording from the panel on the real
// engine.

#include "capture/DesktopCapture.h"

#include "overlays/TargetPicker.h"
#include "recorder/RecorderFloat.h"
#include "recorder/RecorderPanelController.h"
#include "recording/CaptureEngine.h"
#include "status/CaptureSettings.h"
#include "status/GlobalHotkeys.h"

#include "support/PrivateDisplay.h"
#include "support/PrivatePulse.h"
#include "support/display/XProbe.h"

#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using nuvaro::capture::DesktopCapture;
using nuvaro::recording::CaptureEngine;
using nuvaro::status::CaptureSettings;

const nuvaro::test::DisplayForSuite kDisplay("LaunchedHub", {});

QCoro::Task<std::optional<QString>> signedOut() { co_return std::nullopt; }

// Xvfb's key codes.
constexpr std::uint8_t kAlt = 64;
constexpr std::uint8_t kShift = 50;
constexpr std::uint8_t kTwo = 11;
constexpr std::uint8_t kOne = 10;
constexpr std::uint8_t kReturn = 36;

class LaunchedHub : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pulse.server().isEmpty());
        ASSERT_TRUE(pulse.addMicrophone());
        qputenv("PULSE_SERVER", pulse.server());
        CaptureSettings::shared().setShortcutsEnabled(true);
        nuvaro::capture::DesktopCaptureLaunch launch;
        launch.token = [] { return signedOut(); };
        launch.activate = [] {};
        hub = DesktopCapture::launch(std::move(launch));
    }
    void TearDown() override
    {
        hub.reset();
        qunsetenv("PULSE_SERVER");
    }
    // Alt-Shift-`key`, pressed on the X server.
    void chord(std::uint8_t key)
    {
        x.key(true, kAlt);
        x.key(true, kShift);
        x.tapKey(key);
        x.key(false, kShift);
        x.key(false, kAlt);
    }

    nuvaro::test::PrivatePulse pulse;
    nuvaro::test::XProbe x;
    std::unique_ptr<DesktopCapture> hub;
};

TEST_F(LaunchedHub, TrayMenuAndHotKeysFollowingTheSetting)
{
    ASSERT_TRUE(hub->engine());
    EXPECT_TRUE(hub->engine()->statusItem().isVisible());

    // The "Record" menu has no storage lines; it opens with the panel item.
    std::unique_ptr<QMenu> record(hub->makeMenu());
    EXPECT_EQ(record->title(), QStringLiteral("Record"));
    ASSERT_FALSE(record->actions().isEmpty());
    for (QAction* item : record->actions())
        EXPECT_FALSE(item->text().contains(QStringLiteral("Storage"))) << item->text().toStdString();

    // The hot keys follow the setting.
    ASSERT_TRUE(hub->hotkeys());
    EXPECT_EQ(hub->hotkeys()->registered().size(), 6);
    CaptureSettings::shared().setShortcutsEnabled(false);
    EXPECT_TRUE(hub->hotkeys()->registered().isEmpty());
    chord(kTwo);
    QTest::qWait(200);
    EXPECT_FALSE(hub->picker()->isActive()) << "a key no longer grabbed did something";

    // Pressed for real: Alt-Shift-2 opens the window picker, not the panel.
    CaptureSettings::shared().setShortcutsEnabled(true);
    EXPECT_EQ(hub->hotkeys()->registered().size(), 6);
    chord(kTwo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub->picker()->isActive(); }, 5000));
    EXPECT_FALSE(hub->panel()->isVisible());
    // Again with the picker open: nothing more.
    chord(kTwo);
    QTest::qWait(100);
    EXPECT_TRUE(hub->picker()->isActive());
    hub->picker()->cancel();
}

TEST_F(LaunchedHub, RecordFromThePanelOnTheRealEngine)
{
    CaptureEngine* engine = hub->engine();
    std::vector<QVariantMap> events;
    const auto hubSink = engine->onEvent();
    engine->setOnEvent([&](const QVariantMap& event) {
        events.push_back(event);
        hubSink(event);
    });
    const auto seen = [&](const QString& type) {
        return std::any_of(events.begin(), events.end(),
                           [&](const QVariantMap& e) { return e.value(QStringLiteral("type")).toString() == type; });
    };

    hub->perform(nuvaro::status::CaptureMenuAction::RecordPanel);
    nuvaro::recorder::RecorderPanelController* panel = hub->panel();
    ASSERT_EQ(panel->stage(), nuvaro::recorder::RecorderPanelController::Stage::tiles);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->tiles()->panel()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QGuiApplication::focusWindow() == panel->tiles()->panel()->windowHandle(); }, 5000));
    x.tapKey(kOne);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return panel->stage() == nuvaro::recorder::RecorderPanelController::Stage::setup; }, 5000));
    const auto start = panel->cluster(QStringLiteral("start"))->panel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == start->windowHandle(); }, 5000));
    x.tapKey(kReturn);

    ASSERT_TRUE(QTest::qWaitFor([&] { return seen(QStringLiteral("started")); }, 20000));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(engine->isActive());
    QTest::qWait(1500); // a second of the screen
    engine->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen(QStringLiteral("stopped")) || seen(QStringLiteral("error")); },
                                30000));
    ASSERT_TRUE(seen(QStringLiteral("stopped"))) << events.back().value(QStringLiteral("message")).toString().toStdString();
    const QString file = events.back().value(QStringLiteral("filePath")).toString();
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_GT(QFile(file).size(), 0);
    QFile::remove(file);
}

} // namespace
