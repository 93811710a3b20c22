// The controller's switch, permissions, camera, recording signs and
// narrowing, and what one frame means.
#include "ControlRig.h"
#include "hands/FrameScript.h"
#include "hands/HandPosePipeline.h"
#include "hands/HandWindows.h"
#include "overlays/HUDPanel.h"
#include "support/PrivateDisplay.h"
#include "hands/ClientWindows.h"
#include "hands/SettingsHandControlView.h"
#include "status/PermissionsModel.h"
#include "status/SettingsForm.h"
#include "status/SettingsWindow.h"
#include "status/PermissionsWindow.h"
#include "status/PermissionsWindowController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using nuvaro::hands::HandActionBinding;
using nuvaro::hands::HandActionKind;
using nuvaro::hands::HandControl;
using nuvaro::hands::HandControlAlert;
using nuvaro::hands::HandGestureEngine;
using nuvaro::hands::HandSample;
using nuvaro::hands::testing::Rig;
namespace gesture = nuvaro::hands::gesture;
namespace script = nuvaro::hands::testing;
using State = HandControl::State;

// The string must be the exact name of a test suite below, as it ties the display to that suite's
// tests; a test moved to another suite runs on another display. The tests' points are chosen for
// 1440 by 900: (1300, 800) still lies on it.
const nuvaro::test::DisplayForSuite controllerDisplay("HandControl", {.size = QSize(1440, 900)});
const nuvaro::test::DisplayForSuite dispatchDisplay("HandDispatch", {.size = QSize(1440, 900)});
// No synthetic input: the trust Hand Control waits for.
const nuvaro::test::DisplayForSuite untrustedDisplay(
    "HandControlWithoutXTest", {.size = QSize(1440, 900), .serverArguments = {QStringLiteral("-extension"), QStringLiteral("XTEST")}});

// Begins with a space because it is appended straight to a finished sentence.
const QString kSeeHelp = QStringLiteral(" The camera's help says what to do, then turn Hand Control on again.");
const QString kNoCameraAlert = QStringLiteral("No camera was found. Hand Control needs one to see your hand.") + kSeeHelp;
// Closes both camera help texts, the refused one and the missing one, so a test can check the end
// of a help text without knowing which was shown.
const QString kHelpAfter =
    QStringLiteral("Then turn Hand Control on again, in Settings under Hand Control or from the menu bar icon.");

// No events are run between a call and its checks: with a camera and synthetic input at hand,
// switching must be complete when the call returns.
TEST(HandControl, TurnsOnAndOffWithTheCamera)
{
    Rig rig;
    rig.control->enable();
    EXPECT_EQ(rig.control->state(), State::On);
    EXPECT_TRUE(rig.control->isCameraOpen());
    // Asks the broker as well as the controller, so a controller that only believes it opened the
    // camera fails here.
    EXPECT_TRUE(rig.cameras.isOpen(nuvaro::hands::testing::kCamera.id));
    EXPECT_TRUE(rig.enabledKey());
    EXPECT_TRUE(rig.settings.isOn());
    EXPECT_TRUE(rig.alerts.empty());

    rig.control->toggle();
    EXPECT_EQ(rig.control->state(), State::Off);
    EXPECT_FALSE(rig.control->isCameraOpen());
    EXPECT_FALSE(rig.enabledKey());
    EXPECT_FALSE(rig.settings.isOn());
    // States are logged as their integers, 2 for On and 0 for Off. Exactly two lines means that
    // turning on passes through no waiting state when nothing is lacking.
    EXPECT_EQ(rig.takeLog(), QStringList({QStringLiteral("state 2"), QStringLiteral("state 0")}));

    // At the next launch: on again when it was left on.
    rig.control->enable();
    // Each rig has its own temporary folder and so its own defaults file. Nothing carries over
    // from the first rig, which is why the key is written by hand, and it must be written before
    // restore() reads it.
    Rig later;
    later.defaults.setValue(QString::fromLatin1(HandControl::kEnabledKey), true);
    later.control->restore();
    EXPECT_EQ(later.control->state(), State::On);
}

// Both cases end the same way, Off with the key cleared and one alert; they differ in whether a
// device is registered and whether permission is granted, and so in the words.
TEST(HandControl, ExplainsAMissingOrRefusedCamera)
{
    // The alert, and the camera's help behind its first button: about Hand
    // Control, never the recording permissions.
    struct Case {
        const char* name;
        bool devices;
        bool granted;
        HandControlAlert alert;
    };
    // The refused case registers a camera, so the refusal alone can be the cause. Its help carries
    // the permission's own sentence, "The camera can't be read.", in the middle paragraph.
    const Case cases[] = {
        {"refused", true, false,
         {QStringLiteral("Nuvaro Desktop needs the camera to see your hand, and can't open it.") + kSeeHelp,
          QStringLiteral("Hand Control follows your hand through the camera.\n\nThe camera can't be read.\n\n") +
              kHelpAfter}},
        {"none at all", false, false,
         {kNoCameraAlert,
          QStringLiteral("Hand Control follows your hand through the camera.\n\nNo camera was found. Connect a camera, "
                         "or switch on a built-in one that is turned off (some laptops have a key or a switch for "
                         "it).\n\n") +
              kHelpAfter}},
    };
    for (const Case& c : cases) {
        // A new rig for each case keeps the alert count at one and the switch in its initial
        // state.
        Rig rig(c.devices);
        rig.permissions->cameraGranted = c.granted;
        rig.control->enable();
        EXPECT_EQ(rig.control->state(), State::Off) << c.name;
        EXPECT_FALSE(rig.enabledKey()) << c.name;
        EXPECT_FALSE(rig.control->isCameraOpen()) << c.name;
        // Stops the test here when there is no alert, because the next lines index the first one.
        ASSERT_EQ(rig.alerts.size(), 1u) << c.name;
        EXPECT_EQ(rig.alerts[0].text, c.alert.text) << c.name;
        EXPECT_EQ(rig.alerts[0].cameraHelp, c.alert.cameraHelp) << c.name;
    }

    // At launch nothing is said: the switch is only cleared.
    Rig rig;
    // The same refusal as in the first case, reached through restore() instead of enable(): the
    // outcome for the key and state is equal, but the alert must be absent.
    rig.permissions->cameraGranted = false;
    rig.defaults.setValue(QString::fromLatin1(HandControl::kEnabledKey), true);
    rig.control->restore();
    EXPECT_FALSE(rig.enabledKey());
    EXPECT_EQ(rig.control->state(), State::Off);
    EXPECT_TRUE(rig.alerts.empty());
}

// Runs the real message boxes in place of the rig's recorder, following the path from the alert
// through its first button to the help.
TEST(HandControl, TheAlertsCameraHelpShowsTheCamerasOwnHelp)
{
    Rig rig(false);
    // Has to replace the rig's hook before enable(), which raises the alert.
    rig.control->showAlert = HandControl::messageBox;
    rig.control->enable();
    // Waits for a visible message box with the given title, running events meanwhile. The title
    // tells the alert from the help, which are both message boxes. On a timeout it records a
    // failure and returns null, so each caller must assert the result before using it; a fatal
    // assertion can't stand in a lambda that returns a value.
    const auto shownBox = [](const QString& title) {
        QMessageBox* box = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->windowTitle() == title)
                    box = b;
            return box != nullptr;
        })) << title.toStdString();
        return box;
    };
    QMessageBox* box = shownBox(QStringLiteral("Hand Control"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Hand Control"));
    EXPECT_EQ(box->informativeText(), kNoCameraAlert);
    QStringList buttons;
    for (QAbstractButton* b : box->buttons())
        buttons << b->text();
    // The order of a box's buttons depends on the platform's style, so the labels are compared
    // sorted: "Camera Help" comes before "Cancel" by its third letter.
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({QStringLiteral("Camera Help"), QStringLiteral("Cancel")}));
    // Saves a picture of the alert only when the variable names a folder; an ordinary run writes
    // nothing.
    if (const QString folder = qEnvironmentVariable("NUVARO_RING_PNG"); !folder.isEmpty())
        box->grab().save(folder + QStringLiteral("/camera-alert.png"));

    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Camera Help"))
            b->click();
    QMessageBox* help = shownBox(QStringLiteral("Camera"));
    ASSERT_TRUE(help);
    EXPECT_EQ(help->text(), QStringLiteral("Camera for Hand Control"));
    EXPECT_TRUE(help->informativeText().startsWith(QStringLiteral("Hand Control follows your hand")));
    EXPECT_TRUE(help->informativeText().endsWith(kHelpAfter));
    // Not the window that asks for what recording needs.
    EXPECT_EQ(nuvaro::status::PermissionsWindowController::current(), nullptr);
    help->close();
}

// Works on the process's shared controller rather than a rig's, so it relies on nothing having
// created that one earlier. Each step checks that it exists no sooner than the click on the
// switch.
TEST(HandControl, TheSettingsSwitchWorksTheSharedController)
{
    // Set before anything can make the shared controller, so that its feed would get a scripted
    // detector instead of a real one.
    nuvaro::hands::HandPoseFeed::useDetectorFactory(
        [] { return std::make_unique<nuvaro::hands::testing::ScriptedDetector>(); });
    HandControl::install();
    // Showing the state makes no controller.
    EXPECT_EQ(nuvaro::status::CaptureMenu::handControlState(), State::Off);
    nuvaro::status::SettingsWindow* window = nuvaro::status::SettingsWindowController::show(nullptr);
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->selectPane(QStringLiteral("Hand Control")));
    auto* pane = window->findChild<nuvaro::hands::SettingsHandControlView*>();
    ASSERT_TRUE(pane);
    // Opening the window and building the pane must also do without the controller; reading the
    // state above was only the first chance to create it by accident.
    EXPECT_EQ(HandControl::existing(), nullptr);

    // This machine has no camera: the switch makes the controller, which
    // says so and stays off.
    pane->handControlSwitch()->click();
    ASSERT_NE(HandControl::existing(), nullptr);
    EXPECT_EQ(HandControl::existing()->state(), State::Off);
    EXPECT_EQ(nuvaro::status::CaptureMenu::handControlState(), State::Off);
    // The alert comes through the event loop, so the box is waited for. The alert's text is in the
    // informative text, as the box's main text is only a heading.
    EXPECT_TRUE(QTest::qWaitFor([] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                return b->informativeText() == kNoCameraAlert;
        return false;
    }));
}

// The rig has a camera and permission for it, so the missing XTEST extension is the only obstacle.
// Where enable() would wait for it, restore() gives up at once and clears the key.
TEST(HandControlWithoutXTest, RestoreClearsTheSwitchSilently)
{
    Rig rig;
    rig.defaults.setValue(QString::fromLatin1(HandControl::kEnabledKey), true);
    rig.control->restore();
    EXPECT_FALSE(rig.enabledKey());
    EXPECT_EQ(rig.control->state(), State::Off);
    EXPECT_TRUE(rig.alerts.empty());
    EXPECT_FALSE(rig.control->isCameraOpen());
}

TEST(HandControlWithoutXTest, WaitsForSyntheticInputThenGivesUp)
{
    Rig rig;
    rig.control->enable();
    // Waiting already counts as on: isOn() and the stored key are true although no hand is
    // followed yet. Code that needs a working controller has to compare the state with On.
    EXPECT_EQ(rig.control->state(), State::WaitingForPermission);
    EXPECT_TRUE(rig.control->isOn());
    EXPECT_TRUE(rig.enabledKey());
    // The second field, the camera help, is empty because the camera is not what is lacking.
    EXPECT_EQ(rig.alerts,
              std::vector<HandControlAlert>({{QStringLiteral("Hand Control needs an X11 session with the XTEST extension."), {}}}));
    EXPECT_TRUE(rig.control->isWaitingForPermission());

    // Toggling while waiting stops the poll.
    rig.control->toggle();
    EXPECT_EQ(rig.control->state(), State::Off);
    EXPECT_FALSE(rig.control->isWaitingForPermission());
    // An empty scheduler shows that the poll was cancelled, and not merely left to run without
    // effect.
    EXPECT_EQ(rig.scheduler.pendingCount(), 0u);

    // Left alone, it gives up after three minutes.
    rig.control->enable();
    // The limit has to be passed, not just reached: at 180 seconds it still waits, at 181 it is
    // off. The time counts from this second enable(), as toggling ended the earlier wait.
    rig.scheduler.advance(180s);
    EXPECT_EQ(rig.control->state(), State::WaitingForPermission);
    rig.scheduler.advance(1s);
    EXPECT_EQ(rig.control->state(), State::Off);
    EXPECT_FALSE(rig.enabledKey());
    EXPECT_FALSE(rig.control->isWaitingForPermission());
}

// The camera has two independent users, the switch and the recording signs. It closes only when
// neither wants it, so stop() with signs on leaves it open, and the signs alone open it without
// changing the state.
TEST(HandControl, RecordingSignsKeepTheCameraOpen)
{
    Rig rig;
    rig.control->setRecordingSigns(true);
    EXPECT_TRUE(rig.control->isCameraOpen());
    EXPECT_EQ(rig.control->state(), State::Off);
    rig.control->enable();
    rig.control->stop();
    EXPECT_TRUE(rig.control->isCameraOpen());
    rig.control->setRecordingSigns(false);
    EXPECT_FALSE(rig.control->isCameraOpen());

    // Without the camera the mode stays asked for, with a line in the log.
    Rig refused;
    // A refusal must not clear the request for signs, and unlike enable() it raises no alert.
    refused.permissions->cameraGranted = false;
    refused.control->setRecordingSigns(true);
    EXPECT_TRUE(refused.control->recordingSigns());
    EXPECT_FALSE(refused.control->isCameraOpen());
    EXPECT_TRUE(refused.alerts.empty());
}

// The counter's "made" is a running total and "alive" the detectors that exist now, so the two
// together tell a detector kept from one made anew.
TEST(HandControl, TheDetectorExistsOnlyWhileWantedAndAMinuteAfter)
{
    // Launched with the switch off: nothing of the detector.
    Rig rig;
    rig.control->restore();
    EXPECT_EQ(rig.control->state(), State::Off);
    EXPECT_EQ(rig.detectors.made, 0);
    EXPECT_FALSE(rig.feed->hasDetector());

    // Switching on makes one, and so do recording signs alone.
    rig.control->enable();
    ASSERT_EQ(rig.control->state(), State::On);
    EXPECT_EQ(rig.detectors.made, 1);
    rig.control->stop();
    // The camera closes at once on stop(); only the detector lingers.
    EXPECT_FALSE(rig.cameras.isOpen(nuvaro::hands::testing::kCamera.id));
    // Steps up to the limit: still alive at 59 seconds, gone at 60. The manual scheduler makes
    // this exact and immediate.
    rig.scheduler.advance(59s);
    EXPECT_EQ(rig.detectors.alive, 1);
    rig.scheduler.advance(1s);
    EXPECT_EQ(rig.detectors.alive, 0);
    rig.control->setRecordingSigns(true);
    // The first detector was already gone, so the total rises from 1 to 2. Within the minute the
    // old one would still have been there.
    EXPECT_EQ(rig.detectors.made, 2);
    rig.control->setRecordingSigns(false);
    rig.scheduler.advance(60s);
    EXPECT_EQ(rig.detectors.alive, 0);

    // No camera, no detector either.
    Rig without(false);
    without.control->enable();
    EXPECT_EQ(without.detectors.made, 0);
}

// Each block builds its own rig, so alerts and detector totals start from zero.
TEST(HandControl, AFailingDetectorTurnsItOffAndSaysSoOnce)
{
    const QString tryAgain = QStringLiteral(
        "Turn Hand Control on again to try once more. If it fails again, quit Nuvaro Desktop and open it again.");
    // One that can't start.
    {
        Rig rig;
        // Must be set before enable(), since that is when the detector is made and started.
        rig.detectors.startError = QStringLiteral("Hand tracking needs an X display");
        rig.control->enable();
        EXPECT_EQ(rig.control->state(), State::Off);
        EXPECT_FALSE(rig.enabledKey());
        EXPECT_FALSE(rig.control->isCameraOpen());
        EXPECT_FALSE(rig.cameras.isOpen(nuvaro::hands::testing::kCamera.id));
        // The detector's own error is set into the middle of the alert and given its full stop
        // there, so detector errors are written without one.
        EXPECT_EQ(rig.alerts, std::vector<HandControlAlert>({{QStringLiteral(
            "Hand Control can't start: hand tracking did not load. Hand tracking needs an X display. ") + tryAgain, {}}}));
    }
    // One whose page breaks later.
    {
        Rig rig;
        rig.control->enable();
        rig.detectors.fail(false);
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.control->state(), State::Off);
        EXPECT_FALSE(rig.enabledKey());
        EXPECT_FALSE(rig.cameras.isOpen(nuvaro::hands::testing::kCamera.id));
        EXPECT_EQ(rig.alerts, std::vector<HandControlAlert>({{QStringLiteral(
            "Hand Control turned off: hand tracking stopped working. WebGL was refused. ") + tryAgain, {}}}));
    }
    // One whose process is lost: a new one takes over, unseen; the second
    // loss turns Hand Control off.
    {
        Rig rig;
        rig.control->enable();
        rig.detectors.fail(true);
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.control->state(), State::On);
        // Two made and one alive: the lost detector was destroyed, not kept beside its
        // replacement.
        EXPECT_EQ(rig.detectors.made, 2);
        EXPECT_EQ(rig.detectors.alive, 1);
        EXPECT_TRUE(rig.alerts.empty());
        // Fails the replacement, as the rig's fail() acts on the detector made last.
        rig.detectors.fail(true);
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.control->state(), State::Off);
        // One alert for two losses, since the first was mended silently.
        EXPECT_EQ(rig.alerts.size(), 1u);
        // Turned on again, it starts afresh.
        rig.control->enable();
        EXPECT_EQ(rig.control->state(), State::On);
        EXPECT_EQ(rig.detectors.made, 3);
    }
    // While only recording signs watch, the log says it; nothing is shown
    // over the recording.
    {
        Rig rig;
        rig.control->setRecordingSigns(true);
        // The same failure that raised an alert above, with the switch off this time: the camera
        // still closes, but without a message.
        rig.detectors.fail(false);
        EXPECT_FALSE(rig.control->isCameraOpen());
        EXPECT_TRUE(rig.alerts.empty());
    }
}

TEST(HandControl, NarrowingReportsItsSettleAndHold)
{
    Rig rig;
    rig.control->enable();
    // Drops the state line that enable() logged, so the lists compared below hold narrowing
    // reports only.
    rig.takeLog();

    rig.control->narrow(std::set<int>{1, 2, 3}, false, false, 1.0);
    // The hold was (none, 0) already: only the settle is new.
    EXPECT_EQ(rig.takeLog(), QStringList({QStringLiteral("settle 0.00")}));
    EXPECT_TRUE(rig.control->isNarrowed());

    // The same set only freezes and unfreezes the pointer.
    rig.control->narrow(std::set<int>{1, 2, 3}, true, false, 1.0);
    EXPECT_TRUE(rig.control->isPointerFrozen());
    EXPECT_TRUE(rig.takeLog().isEmpty());
    rig.control->narrow(std::set<int>{1, 2, 3}, false, false, 1.0);
    EXPECT_FALSE(rig.control->isPointerFrozen());
    EXPECT_TRUE(rig.takeLog().isEmpty());

    // Recording signs end the narrowing first.
    rig.control->setRecordingSigns(true);
    EXPECT_FALSE(rig.control->isNarrowed());
    EXPECT_EQ(rig.takeLog(), QStringList({QStringLiteral("settle 1.00")}));
    // Back to bindings when already there says nothing.
    rig.control->narrow(std::nullopt, false, false, 0);
    EXPECT_TRUE(rig.takeLog().isEmpty());
}

TEST(HandControl, HoldReportsOnlyWorthwhileChanges)
{
    // Small steps are dropped to spare the listener: 0.50 to 0.53 says nothing, 0.50 to 0.54 is
    // reported. Reaching or leaving zero is reported however small the step, as with 0.03 to 0 and
    // 0 to 0.01, and so is a new count at equal progress, as 3 to 4 at 0.5.
    const struct {
        std::optional<int> lastCount;
        double last;
        std::optional<int> count;
        double now;
        bool reported;
    } cases[] = {
        {3, 0.50, 3, 0.53, false}, {3, 0.03, 3, 0.0, true}, {3, 0.50, 3, 0.54, true},
        {3, 0.0, 3, 0.01, true},   {3, 0.5, 4, 0.5, true},  {std::nullopt, 0, std::nullopt, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HandControl::holdChanged(c.lastCount, c.last, c.count, c.now), c.reported)
            << c.last << " -> " << c.now;
}

// A frozen pointer takes no more pinches, so a button still held at that moment would stay down
// across the desktop unless freezing itself let go of it.
TEST(HandControl, FreezingReleasesAHeldButton)
{
    Rig rig;
    rig.control->enable();
    rig.control->narrow(std::set<int>{3}, false, false, 0);
    // A pinch on one of our own panels holds the button.
    nuvaro::overlays::HUDPanel panel(QRect(600, 400, 200, 100), {.movable = false});
    panel.orderFront();
    // The pinch is aimed at whatever window is on the display at its point, so the panel has to be
    // mapped first. It spans 600 to 800 by 400 to 500, and (700, 450) is its middle.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    rig.control->perform(gesture::PinchDown{QPointF(700, 450), false}, 1.0);
    EXPECT_TRUE(rig.input.isButtonHeld());
    // Same set as before; only the frozen flag differs, so the release comes from the freezing and
    // not from a new narrowing.
    rig.control->narrow(std::set<int>{3}, true, false, 0);
    EXPECT_FALSE(rig.input.isButtonHeld());
}

// Frames fed to the controller, as the camera would: a victory sign held
// while counts are narrowed to two.
TEST(HandDispatch, ReportsInAFixedOrderWithinAFrame)
{
    Rig rig;
    rig.control->enable();
    // Signs go on before the narrowing, because turning them on ends one that is under way.
    rig.control->setRecordingSigns(true);
    rig.control->narrow(std::set<int>{2}, false, false, 0.25);
    rig.takeLog();

    // Two fingers spread apart are both the count two and the victory sign, so the same frames can
    // set off the sign's report and the narrowed count's.
    HandSample victory = script::showing(2);
    victory.indexMiddleSpread = 0.8;
    // A line's rank is the place of its first word in this list: "hold 2 0.50" has rank 3 and may
    // not come before a "ready", rank 2, in the same frame.
    const QStringList order = {QStringLiteral("sign"), QStringLiteral("settle"), QStringLiteral("ready"),
                               QStringLiteral("hold"), QStringLiteral("count")};
    QStringList seen;
    double t = 10;
    // An open hand while the narrowing settles, then the sign.
    for (int frame = 0; frame < 112; ++frame, t += script::frameStep) {
        rig.control->handleFrame({frame < 16 ? script::pointing() : victory}, t);
        // Starts again for each frame, because the order holds within one frame only; a settle may
        // well follow the hold of an earlier frame. Equal ranks are allowed.
        int last = -1;
        for (const QString& line : rig.takeLog()) {
            const int rank = int(order.indexOf(line.section(' ', 0, 0)));
            ASSERT_GE(rank, last) << "frame " << frame << ": " << line.toStdString();
            last = rank;
            if (!seen.contains(order[rank]))
                seen << order[rank];
        }
    }
    // The order check would also pass with reports missing, so every kind must have turned up at
    // least once. Both lists are sorted because "seen" is in order of first appearance.
    seen.sort();
    QStringList all = order;
    all.sort();
    EXPECT_EQ(seen, all);
}

// The capture hub may end the narrowing, or stop Hand Control, from inside
// any of its hooks.
TEST(HandDispatch, HooksMayEndTheNarrowingMidFrame)
{
    const struct {
        const char* name;
        bool stopInstead;
        bool atReady;
    } cases[] = {{"narrowing ends when ready", false, true},
                 {"narrowing ends at the count", false, false},
                 {"Hand Control stops at the count", true, false}};
    for (const auto& c : cases) {
        Rig rig;
        rig.control->enable();
        rig.control->narrow(std::set<int>{3}, true, false, 0.25);
        // Calls back into the controller from within its own hook, which is the reentry the
        // dispatch has to withstand.
        const auto end = [&rig, &c] {
            if (c.stopInstead)
                rig.control->stop();
            else
                rig.control->narrow(std::nullopt, false, false, 0);
        };
        // Replaces the rig's logging hook with the one that ends things; the other hooks keep
        // logging.
        if (c.atReady)
            rig.control->onNarrowedReady = end;
        else
            rig.control->onNarrowedCount = [end](int) { end(); };
        // The frames go on after the hook has fired, so the controller must also cope with later
        // frames in its changed state. Times are passed in, so nothing waits.
        double t = 10;
        for (int frame = 0; frame < 64; ++frame, t += script::frameStep)
            rig.control->handleFrame({frame < 16 ? script::pointing() : script::showing(3)}, t);
        // Stopping leaves the narrowing to its owner.
        EXPECT_EQ(rig.control->isNarrowed(), c.stopInstead) << c.name;
        // Only stop() turns the switch off; ending the narrowing leaves Hand Control on with its
        // bindings.
        EXPECT_EQ(rig.control->state(), c.stopInstead ? State::Off : State::On) << c.name;
    }
}

// Hand Control itself stays off here, so no state line can appear and the log holds nothing but
// signs.
TEST(HandDispatch, TwoHandsGiveNoSign)
{
    Rig rig;
    rig.control->setRecordingSigns(true);
    HandSample victory = script::showing(2);
    victory.indexMiddleSpread = 0.8;
    double t = 10;
    for (int frame = 0; frame < 96; ++frame, t += script::frameStep)
        rig.control->handleFrame({victory, victory}, t);
    EXPECT_TRUE(rig.takeLog().isEmpty());
    // The same sign, for as many frames, from one hand: it is recognised now, so the silence
    // before was due to the second hand and not to a poor sample.
    for (int frame = 0; frame < 96; ++frame, t += script::frameStep)
        rig.control->handleFrame({victory}, t);
    EXPECT_TRUE(rig.takeLog().contains(QStringLiteral("sign victory")));
}

// Sends counts straight to perform(), past the recognition, to test only who receives them. With
// signs on, the two counts that double as signs are held back while 3 still runs; a narrowing
// holds back 3 although its own set is just {1}.
TEST(HandDispatch, CountsRunBindingsUnlessSignsOrNarrowingTakeThem)
{
    Rig rig;
    rig.control->enable();
    // All are bound to the same action, so a count that does nothing was withheld and not unbound.
    rig.settings.setBindings({
        {2, {HandActionKind::captureArea, {}}},
        {3, {HandActionKind::captureArea, {}}},
        {HandGestureEngine::thumbsUp, {HandActionKind::captureArea, {}}},
    });
    const QPointF p(700, 450);
    const QString capture = QStringLiteral("capture %1").arg(int(nuvaro::status::CaptureMenuAction::CaptureArea));
    const struct {
        const char* name;
        bool signs;
        bool narrowed;
        int count;
        bool runs;
    } cases[] = {
        {"2", false, false, 2, true},           {"2 with signs", true, false, 2, false},
        {"thumbs-up with signs", true, false, HandGestureEngine::thumbsUp, false},
        {"3 with signs", true, false, 3, true}, {"3 narrowed", false, true, 3, false},
    };
    for (const auto& c : cases) {
        // This order matters: switching signs on would end a narrowing made before it. Both are
        // set in every case, which also clears what the previous case left.
        rig.control->setRecordingSigns(c.signs);
        rig.control->narrow(c.narrowed ? std::optional(std::set<int>{1}) : std::nullopt, false, false, 0);
        rig.takeLog();
        // The total only grows, so it is compared before and after; a flash goes together with an
        // action that ran.
        const int flashes = rig.control->hud().flashCount();
        rig.control->perform(gesture::Count{c.count, p}, 1.0);
        EXPECT_EQ(rig.takeLog().contains(capture), c.runs) << c.name;
        EXPECT_EQ(rig.control->hud().flashCount() > flashes, c.runs) << c.name;
    }
    // The text is still that of "3 with signs", since the last case flashed nothing over it.
    EXPECT_EQ(rig.control->hud().text(), QStringLiteral("3 · ") + nuvaro::hands::title(HandActionKind::captureArea));
}

TEST(HandDispatch, FeedbackForCountsWithoutAnActionAndForThePause)
{
    Rig rig;
    rig.control->enable();
    // Leaves the fist, which is count 0, and the thumbs-up without a binding for the two messages
    // that follow.
    rig.settings.setBindings({{1, {HandActionKind::pauseHandControl, {}}}, {4, {HandActionKind::dictation, {}}}});
    const QPointF p(700, 450);

    rig.control->perform(gesture::Count{0, p}, 1.0);
    EXPECT_EQ(rig.control->hud().text(), QStringLiteral("Fist · no action set"));
    rig.control->perform(gesture::Count{HandGestureEngine::thumbsUp, p}, 1.0);
    EXPECT_EQ(rig.control->hud().text(), QStringLiteral("Thumbs up · no action set"));
    EXPECT_FALSE(rig.control->hud().icon().isNull());

    // No dictation service on this desktop.
    rig.control->perform(gesture::Count{4, p}, 1.0);
    EXPECT_EQ(rig.control->hud().text(), QStringLiteral("4 · Dictation not available here"));

    // The pause turns Hand Control off and shows nothing.
    const int flashes = rig.control->hud().flashCount();
    rig.control->perform(gesture::Count{1, p}, 1.0);
    EXPECT_EQ(rig.control->state(), State::Off);
    EXPECT_EQ(rig.control->hud().flashCount(), flashes);
}

// The two counts differ only in their point: the first lies on the client's window, the second on
// bare desktop.
TEST(HandDispatch, DictationGoesToTheWindowUnderTheHandElseTheActiveOne)
{
    Rig rig;
    rig.control->enable();
    rig.settings.setBindings({{4, {HandActionKind::dictation, {}}}});
    std::vector<nuvaro::hands::DictationTarget> targets;
    // The service is static, shared by all controllers, and this one refers to a local vector. It
    // is set back to null at the end so that later counts neither reach that vector nor find a
    // service.
    HandControl::dictationService = [&targets](const nuvaro::hands::DictationTarget& target) {
        targets.push_back(target);
        return std::optional(QStringLiteral("Editor"));
    };
    // Covers 100 to 500 by 100 to 400, so (300, 250) is its centre and (1300, 800) is well
    // outside.
    nuvaro::test::TestXClient client(nuvaro::hands::testing::geometry(100, 100, 400, 300));
    ASSERT_NE(client.window(), 0u);
    ASSERT_TRUE(nuvaro::hands::testing::shownAt(client, QPointF(300, 250)));

    rig.control->perform(gesture::Count{4, QPointF(300, 250)}, 1.0);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].pid, client.pid());
    EXPECT_EQ(targets[0].window, client.window());
    EXPECT_EQ(rig.control->hud().text(), QStringLiteral("4 · Dictation · Editor"));

    // Nothing under the hand: the active window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.control->windows().target(QPointF(1300, 800), -1) == client.window(); }));
    rig.control->perform(gesture::Count{4, QPointF(1300, 800)}, 2.0);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[1].window, client.window());
    HandControl::dictationService = nullptr;
}

TEST(HandDispatch, NarrowedFramesMoveThePointerOnlyWhenNotFrozen)
{
    Rig rig;
    rig.control->enable();
    // A known place that the hand's path doesn't lead to, so a pointer still there wasn't moved.
    rig.input.moveTo(QPointF(5, 5));
    rig.control->narrow(std::set<int>{3}, true, false, 0);
    double t = 10;
    // The hand travels from 0.30 to 0.49 across the picture in both loops, so only the frozen flag
    // can explain the different outcomes.
    for (int frame = 0; frame < 20; ++frame, t += script::frameStep)
        rig.control->handleFrame({script::pointing(0.3 + frame * 0.01, 0.5)}, t);
    EXPECT_EQ(rig.input.pointerPosition(), QPointF(5, 5));
    // The panel may not have been made yet, which is as good as hidden; after the second loop it
    // must exist and is used without a check.
    EXPECT_FALSE(rig.control->hud().panel() && rig.control->hud().panel()->isOrderedFront());

    rig.control->narrow(std::set<int>{3}, false, false, 0);
    for (int frame = 0; frame < 20; ++frame, t += script::frameStep)
        rig.control->handleFrame({script::pointing(0.3 + frame * 0.01, 0.5)}, t);
    EXPECT_NE(rig.input.pointerPosition(), QPointF(5, 5));
    EXPECT_TRUE(rig.control->hud().panel()->isOrderedFront());
}

// The whole way: the lavfi camera's frames, a scripted hand, the detector's
// landmarks made into samples; an open hand moves the pointer and a pinch
// clicks.
TEST(HandControl, TheCameraHandMovesThePointerAndAPinchClicks)
{
    Rig rig;
    // A dock is no window to Hand Control: the pinch is over the desktop,
    // and the dock hears the click.
    nuvaro::test::TestXClient dock(
        nuvaro::hands::testing::geometry(0, 0, 1440, 900, {QStringLiteral("--type"), QStringLiteral("dock")}));
    ASSERT_NE(dock.window(), 0u);
    rig.input.moveTo(QPointF(5, 5));
    enum Phase { moving, pinched, open };
    // Atomic because the script may run on another thread than the test, which is also why the
    // scripted detector guards its script with a mutex.
    std::atomic<int> phase{moving};
    std::atomic<int> frames{0};
    rig.detector.show([&phase, &frames] {
        // While moving, the hand drifts by 0.002 a frame, up to 0.198, then starts over. In the
        // other phases it holds still, so that the pinch isn't a drag.
        const double shift = phase == moving ? 0.002 * (frames++ % 100) : 0;
        nuvaro::platform::camera::DetectedHand hand;
        hand.score = 0.9f;
        // The 21 points of a hand, in the detector's order: index 4 is the thumb's tip and index 8
        // the index finger's, here far apart at (0.30, 0.57) and (0.43, 0.34).
        hand.landmarks = {
            {0.50, 0.80}, {0.42, 0.74}, {0.37, 0.68}, {0.33, 0.62}, {0.30, 0.57}, {0.44, 0.55}, {0.43, 0.45},
            {0.43, 0.39}, {0.43, 0.34}, {0.50, 0.54}, {0.50, 0.43}, {0.50, 0.37}, {0.50, 0.32}, {0.56, 0.55},
            {0.57, 0.45}, {0.57, 0.40}, {0.57, 0.36}, {0.61, 0.58}, {0.63, 0.50}, {0.64, 0.46}, {0.64, 0.43},
        };
        // The thumb's tip on the index finger's.
        if (phase == pinched)
            hand.landmarks[4] = QPointF(0.43, 0.35);
        // Every point moves by the same amount, so the hand's shape, and with it the gesture,
        // stays as it is.
        for (QPointF& point : hand.landmarks)
            point.rx() += shift;
        return std::vector<nuvaro::platform::camera::DetectedHand>{hand};
    });
    rig.control->enable();
    ASSERT_EQ(rig.control->state(), State::On);
    // These frames arrive in real time from the camera, hence the long limit; the manual scheduler
    // doesn't drive them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.input.pointerPosition() != QPointF(5, 5); }, 10000));
    EXPECT_GT(frames.load(), 0);
    EXPECT_TRUE(rig.control->hud().panel()->isOrderedFront());

    // Discards what the dock heard so far, so the press found below can only come from the pinch.
    dock.takeLines();
    phase = pinched;
    // The pinch must be seen before the hand opens again, or the script could change back between
    // two frames and no click would follow.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.control->hud().isPinched(); }, 5000));
    phase = open;
    EXPECT_TRUE(dock.waitForLine(QStringLiteral("button-press 1")).startsWith(QStringLiteral("button-press 1")));
    // The release is timed by the manual scheduler, so it doesn't come by waiting; time has to be
    // moved on by hand.
    rig.scheduler.advance(30ms);
    EXPECT_TRUE(dock.waitForLine(QStringLiteral("button-release 1")).startsWith(QStringLiteral("button-release 1")));
    EXPECT_EQ(rig.control->hud().text(), QStringLiteral("Click"));
}

} // namespace
