// From a choice to the engine's start options: the target rules, device
// access, the saved choice and the engine's refusal.

#include "ScriptedHub.h"

#include "overlays/CameraBubblePrefs.h"
#include "status/CaptureSettings.h"

// Choices are written with designated initializers that leave the rest at
// their defaults, which GCC 12 reports as missing.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using nuvaro::capture::DesktopCapture;
using nuvaro::overlays::RecorderChoice;
using Source = RecorderChoice::Source;
using Area = RecorderChoice::Area;

// The tests script the world through the fixture's members (screens, openWindows, micGranted,
// engineRefusal), let the hub act, and compare the log of calls it made. take() hands that log
// over and leaves it empty, so a comparison sees just the calls since the last take().
class RecordingStart : public nuvaro::test::ScriptedHub {};

// The log expected ahead of a start. The trailing separator lets a test append the start call
// itself, since joined() puts "; " between calls.
const QString kAccess = QStringLiteral("countdownSounds 1; access audio; access video; ");

// Goes through pickTarget() and not start(), so no closePanel entry comes first in the log. A row
// expects either a start, with device access asked before it, or a picker or selector and nothing
// after it, since no answer is given here.
TEST_F(RecordingStart, TargetRules)
{
    const auto two = [this] { screens = {screen(11, QStringLiteral("DP-1")), screen(22, QStringLiteral("DP-2"))}; };
    // A row's world runs after the loop has reset the fixture to one screen, 11, and no open
    // windows, so it states just what differs. Window ids are logged in decimal: 0x400005 is 4 *
    // 1048576 + 5 = 4194309.
    const struct {
        const char* name;
        std::function<void()> world;
        RecorderChoice choice;
        QString calls;
    } rows[] = {
        {"saved display, one screen: at once", [] {}, {.source = Source::display},
         kAccess + QStringLiteral("start display 11")},
        {"saved display, two screens: the display picker", two, {.source = Source::display},
         QStringLiteral("pick display|Click the screen to record · Esc to cancel|Record this screen")},
        {"a named display is not checked against the screens", two, {.source = Source::display, .displayId = 77},
         kAccess + QStringLiteral("start display 77")},
        {"one screen without an id: the primary display", [this] { screens = {screen(0, QStringLiteral("X"))}; },
         {.source = Source::display}, kAccess + QStringLiteral("start display 99")},
        {"an open window", [this] { openWindows = {0x400005}; }, {.source = Source::window, .windowId = 0x400005},
         kAccess + QStringLiteral("start window 4194309")},
        {"a closed window: the window picker", [] {}, {.source = Source::window, .windowId = 0x400005},
         QStringLiteral("pick window|Hover a window and click to record it · Esc to cancel|Select this window")},
        {"an area on a connected display", two,
         {.source = Source::area, .area = Area{22, QRectF(10, 20, 300, 200)}},
         kAccess + QStringLiteral("start display 22")},
        {"an area whose display is gone: the selector", [] {},
         {.source = Source::area, .area = Area{22, QRectF(10, 20, 300, 200)}}, QStringLiteral("selectArea")},
    };
    for (const auto& row : rows) {
        // The rows share one hub and one fixture. The reset has to come before row.world(), which
        // would otherwise be overwritten.
        screens = {screen(11, QStringLiteral("DP-1"))};
        openWindows.clear();
        row.world();
        hub->pickTarget(row.choice);
        EXPECT_EQ(joined(take()), row.calls) << row.name;
    }
}

// The fixture keeps the callback of an open picker or selector in pendingPick or pendingArea, so
// the test can answer at a moment of its choosing, even after the hub is destroyed.
TEST_F(RecordingStart, PickersAndTheSelectorAnswerLater)
{
    screens = {screen(11, QStringLiteral("DP-1")), screen(22, QStringLiteral("DP-2"))};
    hub->start(RecorderChoice{.source = Source::display});
    ASSERT_TRUE(pendingPick);
    // Drops the calls that opened the picker, so the next comparison holds just what the answer
    // caused.
    take();
    pendingPick(Seams::Pick{QStringLiteral("display"), 22, QStringLiteral("DP-2")});
    EXPECT_EQ(joined(take()), kAccess + QStringLiteral("start display 22"));

    // Esc: nothing, the panel already closed.
    hub->start(RecorderChoice{.source = Source::window});
    EXPECT_EQ(joined(take()), QStringLiteral("closePanel; pick window|Hover a window and click to record it · Esc to "
                                             "cancel|Select this window"));
    // An empty optional is how a picker reports that the user cancelled.
    pendingPick(std::nullopt);
    EXPECT_TRUE(take().isEmpty());

    // The selector starts at the saved area of a connected display, and the
    // area the user confirms is saved and recorded.
    ASSERT_TRUE(RecorderChoice::setSavedArea(Area{11, QRectF(0, 0, 400, 300)}, *defaults));
    // The choice names display 5, which is not connected, so the selector opens. Both areas have
    // the same rectangle, so the display id, 11 and not 5, shows that the initial area came from
    // the saved one.
    hub->start(RecorderChoice{.source = Source::area, .area = Area{5, QRectF(0, 0, 400, 300)}});
    EXPECT_EQ(joined(take()), QStringLiteral("closePanel; selectArea"));
    ASSERT_TRUE(areaInitial);
    EXPECT_EQ(*areaInitial, (Area{11, QRectF(0, 0, 400, 300)}));
    // Differs from the saved area in display and rectangle, so the checks below cannot pass on old
    // values.
    const Area drawn{22, QRectF(40, 30, 200, 100)};
    pendingArea(drawn);
    EXPECT_EQ(joined(take()), kAccess + QStringLiteral("start display 22"));
    EXPECT_EQ(RecorderChoice::savedArea(screens, *defaults), drawn);
    // One start came from the display picker and one from the confirmed area; the cancelled window
    // pick added none.
    ASSERT_EQ(started.size(), 2u);
    // The log names just the display, so the rectangle has to be checked in the options
    // themselves.
    EXPECT_EQ(started.back().areaRect, drawn.rect);

    // Confirmed after the hub is gone: saved, nothing started.
    hub->start(RecorderChoice{.source = Source::area});
    // Copied before the hub goes, so the late answer does not depend on what the fixture's member
    // holds afterwards.
    auto answer = pendingArea;
    hub.reset();
    // Clears the log of the selector's opening and of anything logged while the hub was destroyed,
    // so the check after the answer stands for the answer alone.
    take();
    answer(Area{11, QRectF(1, 2, 50, 60)});
    EXPECT_TRUE(take().isEmpty());
    // Replaces the area drawn on display 22, which shows that saving does not need a living hub.
    EXPECT_EQ(RecorderChoice::savedArea(screens, *defaults), (Area{11, QRectF(1, 2, 50, 60)}));
}

TEST_F(RecordingStart, StartOptionsFromTheChoiceAndDeviceAccess)
{
    // Names display 11, so pickTarget() starts at once without a picker. The other values are
    // picked to be recognizable when they come out in the start options.
    const RecorderChoice full{.source = Source::display,
                              .cameraId = QStringLiteral("cam-1"),
                              .micId = QStringLiteral("mic-1"),
                              .systemAudio = true,
                              .countdown = true,
                              .script = QStringLiteral("# Hello"),
                              .speed = 77,
                              .displayId = 11,
                              .bubbleShape = nuvaro::common::CameraBubbleShape::Vertical,
                              .handGestures = true};
    // mic and camera are the answers to the access questions, apart from what the choice asks for.
    // A device is recorded when it is both chosen and granted: the second and third rows take away
    // the grant, the last one the choice.
    const struct {
        const char* name;
        RecorderChoice choice;
        bool mic, camera;
        std::function<void(const Seams::StartOptions&)> check;
    } rows[] = {
        {"everything granted", full, true, true,
         [](const Seams::StartOptions& o) {
             EXPECT_EQ(o.targetType, QStringLiteral("display"));
             EXPECT_EQ(o.targetId, 11);
             EXPECT_TRUE(o.systemAudio);
             EXPECT_TRUE(o.mic);
             EXPECT_EQ(o.micDeviceId, QStringLiteral("mic-1"));
             EXPECT_EQ(o.cameraDeviceId, QStringLiteral("cam-1"));
             // The choice holds a plain yes or no; the hub turns it into 3 seconds, or 0 as in the
             // last row.
             EXPECT_EQ(o.countdownSeconds, 3);
             EXPECT_FALSE(o.areaRect);
             EXPECT_EQ(o.teleprompterText, QStringLiteral("# Hello"));
             EXPECT_EQ(o.teleprompterSpeed, 77);
             EXPECT_EQ(o.cameraShape, nuvaro::common::CameraBubbleShape::Vertical);
             EXPECT_TRUE(o.cameraShapeSwitching);
             EXPECT_TRUE(o.glassChrome);
             EXPECT_EQ(o.gestureHint, QStringLiteral("✌️ pause · 👍 stop"));
             EXPECT_EQ(o.controlBarPositionKey, QStringLiteral("capture.controlBar.center"));
         }},
        {"microphone refused: recorded without it", full, false, true,
         [](const Seams::StartOptions& o) {
             EXPECT_FALSE(o.mic);
             // A refusal also drops the device id, although the choice still names mic-1.
             EXPECT_FALSE(o.micDeviceId);
             EXPECT_EQ(o.cameraDeviceId, QStringLiteral("cam-1"));
         }},
        {"camera refused", full, true, false,
         [](const Seams::StartOptions& o) {
             EXPECT_TRUE(o.mic);
             // There is no separate camera flag checked here: a missing id is what means no
             // camera.
             EXPECT_FALSE(o.cameraDeviceId);
         }},
        {"no microphone chosen, no countdown, no hand signs",
         RecorderChoice{.source = Source::display, .countdown = false, .displayId = 11, .handGestures = false}, true,
         true,
         [](const Seams::StartOptions& o) {
             // Access is granted in this row, so the microphone is off purely because the choice
             // has no id.
             EXPECT_FALSE(o.mic);
             EXPECT_EQ(o.countdownSeconds, 0);
             EXPECT_FALSE(o.gestureHint);
         }},
    };
    for (const auto& row : rows) {
        micGranted = row.mic;
        cameraGranted = row.camera;
        // Without this the starts of earlier rows would pile up, and both the count of 1 and
        // front() would speak of the wrong row.
        started.clear();
        hub->pickTarget(row.choice);
        // Has to stop the test on failure, since front() of an empty list is undefined.
        ASSERT_EQ(started.size(), 1u) << row.name;
        // The checks run inside the row's lambda, where the row's name is out of reach; the trace
        // adds it to their failures.
        SCOPED_TRACE(row.name);
        row.check(started.front());
        EXPECT_EQ(hub->gesturesWanted(), row.choice.handGestures);
        // Both devices are asked about whatever the choice uses.
        EXPECT_TRUE(take().join(QLatin1Char(';')).contains(QStringLiteral("access audio;access video")));
    }
}

TEST_F(RecordingStart, TheEnginesRefusalShowsAsAnErrorToast)
{
    // The script makes the engine turn the start down; the text must reach the toast unchanged, as
    // the user's sole explanation.
    engineRefusal = QStringLiteral("A recording is already in progress");
    hub->pickTarget(RecorderChoice{.source = Source::display});
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts.front(), QStringLiteral("error|A recording is already in progress|4"));
}

TEST_F(RecordingStart, SavedChoiceFromThePanelsSettings)
{
    // store writes settings before the hub is built, source is what savedChoice() is asked for,
    // and check looks at the result.
    const struct {
        const char* name;
        std::function<void(nuvaro::platform::Defaults&)> store;
        Source source;
        std::function<void(const RecorderChoice&)> check;
    } rows[] = {
        {"nothing saved: default devices, countdown and hand signs on", [](auto&) {}, Source::display,
         [](const RecorderChoice& c) {
             // Comes from the fixture's default camera, which stands in when the key is missing.
             // The end of this test takes the defaults away and expects no id.
             EXPECT_EQ(c.cameraId, QStringLiteral("cam-default"));
             EXPECT_EQ(c.micId, QStringLiteral("mic-default"));
             EXPECT_FALSE(c.systemAudio);
             EXPECT_TRUE(c.countdown);
             EXPECT_TRUE(c.handGestures);
             EXPECT_FALSE(c.displayId);
             EXPECT_FALSE(c.windowId);
             EXPECT_FALSE(c.area);
             EXPECT_FALSE(c.script);
             EXPECT_EQ(c.bubbleShape, nuvaro::common::CameraBubbleShape::Circle);
         }},
        {"empty ids: no devices",
         [](auto& d) {
             // A key that is present but empty means the user chose no device, so the default must
             // not step in as it does for a missing key.
             d.setValue(QStringLiteral("capture.cameraId"), QString());
             d.setValue(QStringLiteral("capture.micId"), QString());
         },
         Source::display,
         [](const RecorderChoice& c) {
             EXPECT_FALSE(c.cameraId);
             EXPECT_FALSE(c.micId);
         }},
        {"saved values",
         [](auto& d) {
             d.setValue(QStringLiteral("capture.cameraId"), QStringLiteral("cam-2"));
             d.setValue(QStringLiteral("capture.systemAudio"), true);
             d.setValue(QStringLiteral("capture.countdown"), false);
             d.setValue(RecorderChoice::handGesturesKey, false);
             // The shape is stored through the bubble's own preferences, and the saved choice has
             // to pick it up from there.
             nuvaro::overlays::CameraBubblePrefs(d).setShape(nuvaro::common::CameraBubbleShape::Horizontal);
         },
         Source::window,
         [](const RecorderChoice& c) {
             EXPECT_EQ(c.source, Source::window);
             EXPECT_EQ(c.cameraId, QStringLiteral("cam-2"));
             EXPECT_TRUE(c.systemAudio);
             EXPECT_FALSE(c.countdown);
             EXPECT_FALSE(c.handGestures);
             EXPECT_EQ(c.bubbleShape, nuvaro::common::CameraBubbleShape::Horizontal);
         }},
        {"a countdown that is no Boolean counts as on",
         [](auto& d) { d.setValue(QStringLiteral("capture.countdown"), QStringLiteral("no")); }, Source::display,
         [](const RecorderChoice& c) { EXPECT_TRUE(c.countdown); }},
    };
    for (const auto& row : rows) {
        nuvaro::test::ScriptedHub::TearDown();
        // A file for each row, defaults-0.json to defaults-3.json, keeps one row's settings out of
        // the next. The index is the row's distance from the array's start, so row must stay a
        // reference into rows.
        defaults = std::make_unique<nuvaro::platform::Defaults>(
            dir.filePath(QStringLiteral("defaults-%1.json").arg(&row - rows)));
        row.store(*defaults);
        // A raw pointer: it has to be set again after defaults is replaced, and before the hub is
        // built from services.
        services.hub.defaults = defaults.get();
        hub = std::make_unique<DesktopCapture>(services);
        SCOPED_TRACE(row.name);
        row.check(hub->savedChoice(row.source));
    }

    // Written to the last row's settings, which the current hub reads. The saved area goes into a
    // choice for an area and is left out for a display or a window.
    ASSERT_TRUE(RecorderChoice::setSavedArea(Area{11, QRectF(10, 20, 300, 200)}, *defaults));
    EXPECT_FALSE(hub->savedChoice(Source::display).area);
    EXPECT_FALSE(hub->savedChoice(Source::window).area);
    EXPECT_EQ(hub->savedChoice(Source::area).area, (Area{11, QRectF(10, 20, 300, 200)}));
    // With no default devices, a missing id is none.
    defaultCamera.reset();
    defaultMic.reset();
    nuvaro::platform::Defaults empty(dir.filePath(QStringLiteral("empty.json")));
    services.hub.defaults = &empty;
    hub = std::make_unique<DesktopCapture>(services);
    EXPECT_FALSE(hub->savedChoice(Source::display).cameraId);
    EXPECT_FALSE(hub->savedChoice(Source::display).micId);
}

} // namespace
