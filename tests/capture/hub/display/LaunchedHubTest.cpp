// The hub as the application launches it, on a private X display and
// PulseAudio: the tray, the "Record" menu, hot keys that follow the setting
// and are pressed for real, and a recording from the panel on the real
// engine.

#include "capture/CaptureTestSupport.h"
#include "capture/DesktopCapture.h"

#include "hands/HandPoseFeed.h"
#include "hands/control/HandControl.h"
#include "overlays/HUDChrome.h"
#include "overlays/RecordAreaSelector.h"
#include "overlays/TargetPicker.h"
#include "overlays/TargetPickerView.h"
#include "platform/Defaults.h"
#include "recorder/RecorderFloat.h"
#include "recorder/RecorderPanelController.h"
#include "recorder/RecorderPanelModel.h"
#include "recording/CaptureEngine.h"
#include "status/CaptureSettings.h"
#include "status/GlobalHotkeys.h"
#include "status/PermissionsWindow.h"
#include "status/PermissionsWindowController.h"
#include "shell/QtPrinters.h"
#include "status/ScriptedBroker.h"

#include "support/PrivateDisplay.h"
#include "support/PrivatePulse.h"
#include "support/display/XProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

// Choices are written with designated initializers that leave the rest at
// their defaults, which GCC 12 reports as missing.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using nuvaro::capture::DesktopCapture;
using nuvaro::recording::CaptureEngine;
using nuvaro::status::CaptureSettings;
using nuvaro::status::PermissionsWindowController;

const nuvaro::test::DisplayForSuite kDisplay("LaunchedHub", {});

// Xvfb's key codes.
constexpr std::uint8_t kAlt = 64;
constexpr std::uint8_t kShift = 50;
constexpr std::uint8_t kKeyTwo = 11;
constexpr std::uint8_t kOne = 10;
constexpr std::uint8_t kReturn = 36;

class LaunchedHub : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pulse.server().isEmpty());
        ASSERT_TRUE(pulse.addMicrophone());
        qputenv("PULSE_SERVER", pulse.server());
        // Signed out, nothing is sent; were it, it would go nowhere.
        qputenv("NUVARO_API_BASE", "http://127.0.0.1:9");
        CaptureSettings::shared().setShortcutsEnabled(true);
        nuvaro::capture::DesktopCaptureLaunch launch;
        launch.token = [] { return nuvaro::test::yieldCaptureToken(std::nullopt); };
        launch.activate = [] {};
        hub = DesktopCapture::launch(std::move(launch));
    }
    void TearDown() override
    {
        hub.reset();
        if (auto* open = PermissionsWindowController::current())
            open->window()->reject();
        PermissionsWindowController::setBroker(nullptr);
        qunsetenv("PULSE_SERVER");
        qunsetenv("NUVARO_API_BASE");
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

// Launched where the application lent the hand-pose feed a detector
// factory, as it does: Hand Control is wired in, and with its switch off
// nothing of the detector is made.
class LaunchedHubWithHands : public LaunchedHub {
protected:
    void SetUp() override
    {
        nuvaro::hands::HandPoseFeed::useDetectorFactory([this] {
            ++made;
            return std::unique_ptr<nuvaro::platform::camera::HandPoseDetector>();
        });
        LaunchedHub::SetUp();
    }
    int made = 0;
};

TEST_F(LaunchedHubWithHands, HandControlOffMakesNoDetector)
{
    nuvaro::hands::HandControl* hand = nuvaro::hands::HandControl::existing();
    ASSERT_NE(hand, nullptr);
    EXPECT_EQ(hand->state(), nuvaro::hands::HandControl::State::Off);
    QTest::qWait(100);
    EXPECT_EQ(made, 0);
    // Without a camera, switching it on makes none either.
    hub->perform(nuvaro::status::CaptureMenuAction::ToggleHandControl);
    EXPECT_EQ(hand->state(), nuvaro::hands::HandControl::State::Off);
    EXPECT_EQ(made, 0);
}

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
    chord(kKeyTwo);
    QTest::qWait(200);
    EXPECT_FALSE(hub->picker()->isActive()) << "a key no longer grabbed did something";

    // Pressed for real: Alt-Shift-2 opens the window picker, not the panel.
    CaptureSettings::shared().setShortcutsEnabled(true);
    EXPECT_EQ(hub->hotkeys()->registered().size(), 6);
    chord(kKeyTwo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub->picker()->isActive(); }, 5000));
    EXPECT_FALSE(hub->panel()->isVisible());
    // Again with the picker open: nothing more.
    chord(kKeyTwo);
    QTest::qWait(100);
    EXPECT_TRUE(hub->picker()->isActive());
    hub->picker()->cancel();
}

TEST_F(LaunchedHub, AScreenshotAsksForScreenAccessFirst)
{
    auto broker = std::make_shared<nuvaro::test::ScriptedBroker>();
    PermissionsWindowController::setBroker(broker);
    nuvaro::recording::AreaSelector& selector = hub->engine()->areaSelector();

    // Without screen access: the permissions window, and no capture.
    hub->screenshot(true);
    PermissionsWindowController* asked = PermissionsWindowController::current();
    ASSERT_TRUE(asked) << "no permissions window";
    EXPECT_FALSE(selector.isActive());
    // "Not now" drops the screenshot.
    asked->window()->reject();
    QTest::qWait(50);
    EXPECT_FALSE(selector.isActive());

    // With it, the capture begins at once.
    broker->screen_ = true;
    hub->screenshot(true);
    EXPECT_FALSE(PermissionsWindowController::current());
    ASSERT_TRUE(selector.isActive());
    selector.cancel();
}

TEST_F(LaunchedHub, AHotKeyRecordsFromTheSoundServersDefaultMicrophone)
{
    // A headset plugged in after the built-in microphone and made the
    // default: the server lists it second.
    ASSERT_TRUE(pulse.addMicrophone("headset"));
    nuvaro::platform::Defaults& defaults = nuvaro::platform::Defaults::standard();
    defaults.remove(nuvaro::recorder::RecorderPanelModel::micKey);
    const auto choice = hub->savedChoice(DesktopCapture::Source::display);
    EXPECT_EQ(choice.micId, QStringLiteral("headset_in"));
}

TEST_F(LaunchedHub, DeviceAccessIsAskedWithoutHoldingTheInterface)
{
    using nuvaro::status::CaptureHotkey;
    // The probes wait on the sound server elsewhere: the hot key returns
    // before their answers, and a second press meanwhile starts nothing more.
    hub->hotkey(CaptureHotkey::RecordDisplay);
    EXPECT_TRUE(hub->engine()->isIdle()) << "device access was asked on the main thread";
    hub->hotkey(CaptureHotkey::RecordDisplay);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub->engine()->isIdle(); }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(hub->engine()->toast().shownText(), QString());
    hub->engine()->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub->engine()->isIdle(); }, 10000));

    // The hub going before the answers: they start nothing.
    hub->hotkey(CaptureHotkey::RecordDisplay);
    hub.reset();
    QTest::qWait(500);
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
    // The hub took the movie over: signed out, it waits in the outbox.
    const QString file = events.back().value(QStringLiteral("filePath")).toString();
    const QDir outbox(nuvaro::capture::outboxRoot() + QStringLiteral("/recording"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outbox.entryList(QDir::Files).isEmpty(); }, 10000));
    EXPECT_FALSE(QFile::exists(file));
    const QFileInfo waiting(outbox.filePath(outbox.entryList(QDir::Files).first()));
    EXPECT_GT(waiting.size(), 0);
    QFile::remove(waiting.filePath());
}

} // namespace

namespace {

using nuvaro::overlays::RecorderChoice;

const QRect kLeft(0, 0, 1280, 800);
const QRect kRight(1280, 0, 1024, 768);
const nuvaro::test::DisplayForSuite kTwo("LaunchedHubOnTwoMonitors", {.monitors = {kLeft, kRight}});

class LaunchedHubOnTwoMonitors : public LaunchedHub {};

// The hint the open picker shows.
QString pickerHint(const nuvaro::overlays::TargetPicker& picker)
{
    for (auto* view : picker.views())
        if (auto* label = view->hintPill()->findChild<QLabel*>())
            return label->text();
    return {};
}

TEST_F(LaunchedHubOnTwoMonitors, TargetsThatNoLongerFitAskTheUser)
{
    nuvaro::platform::capture::ScreenRegistry registry;
    ASSERT_EQ(registry.screens().size(), 2u);
    const auto right = registry.screens()[1];

    // A saved display choice on two displays: the display picker.
    hub->hotkey(nuvaro::status::CaptureHotkey::RecordDisplay);
    ASSERT_TRUE(hub->picker()->isActive());
    EXPECT_EQ(pickerHint(*hub->picker()), QStringLiteral("Click the screen to record · Esc to cancel"));
    hub->picker()->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub->picker()->isActive(); }, 2000));
    EXPECT_TRUE(hub->engine()->isIdle());

    // A window that has closed: the window picker.
    hub->start(RecorderChoice{.source = RecorderChoice::Source::window, .windowId = 0x3fffff0});
    ASSERT_TRUE(hub->picker()->isActive());
    EXPECT_EQ(pickerHint(*hub->picker()), QStringLiteral("Hover a window and click to record it · Esc to cancel"));
    hub->picker()->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub->picker()->isActive(); }, 2000));

    // An area whose display is gone: the selector, at the saved area on the
    // right monitor, whose confirmation records there.
    const RecorderChoice::Area saved{right.displayId, QRectF(100, 80, 400, 300)};
    ASSERT_TRUE(RecorderChoice::setSavedArea(saved));
    hub->start(RecorderChoice{.source = RecorderChoice::Source::area,
                              .countdown = false,
                              .area = RecorderChoice::Area{0x12345, QRectF(0, 0, 300, 300)}});
    ASSERT_TRUE(hub->areaSelector()->isActive());
    ASSERT_TRUE(hub->areaSelector()->confirmSelection()) << "the saved area is the selection";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub->engine()->isIdle(); }, 5000));
    hub->engine()->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub->engine()->isIdle(); }, 10000));
    EXPECT_EQ(RecorderChoice::savedArea(registry.screens()), saved);
}

} // namespace
