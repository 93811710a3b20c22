// Window targeting and the action runner on a 1440 × 900 display of the
// test's own, with openbox, acting on other processes' windows.
#include "hands/HandActionRunner.h"
#include "hands/HandWindows.h"
#include "platform/capture/ScreenRegistry.h"
#include "platform/capture/WindowList.h"
#include "platform/input/InputInjector.h"
#include "platform/input/WindowControl.h"
#include "platform/input/WorkspaceControl.h"
#include "status/hotkeys/XKeyboard.h"
#include "support/BareSessionBus.h"
#include "support/PrivateDisplay.h"
#include "support/TestXClient.h"
#include "hands/ClientWindows.h"
#include "support/display/RootWindow.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>


using nuvaro::hands::HandActionBinding;
using nuvaro::hands::HandActionKind;
using nuvaro::hands::HandActionRunner;
using nuvaro::hands::HandConfirmation;
using nuvaro::hands::HandShortcut;
using nuvaro::hands::HandWindows;
using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::platform::capture::WindowList;
using nuvaro::platform::input::InputInjector;
using nuvaro::platform::input::WindowControl;
using nuvaro::platform::input::WorkspaceControl;
using nuvaro::status::CaptureMenuAction;
using nuvaro::test::TestXClient;
using nuvaro::hands::testing::geometry;
using nuvaro::hands::testing::shownAt;
using nuvaro::test::XKeyboard;
namespace keysym = nuvaro::platform::input::keysym;

namespace {

// Each suite has a display of its own size, as the expected frames are worked out from 1440 × 900.
const nuvaro::test::DisplayForSuite windowsDisplay("HandWindows", {.size = QSize(1440, 900)});
const nuvaro::test::DisplayForSuite runnerDisplay("HandActionRunner", {.size = QSize(1440, 900)});

// The Control bit in the state X sends with a key event, which is the last number in the client's
// key lines.
constexpr int kControlMask = 4;


// One of our own unmanaged windows (the ring, an overlay).
std::unique_ptr<QWidget> overlay(const QRect& geometry, Qt::WindowFlags more = {})
{
    // Bypassing the window manager means that openbox neither frames nor places the window, so it
    // covers exactly the rectangle given. The extra flags serve the click-through case.
    auto window = std::make_unique<QWidget>(
        nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint | more);
    window->setGeometry(geometry);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
}

// The window targeting is built from the screens and the control, so both are declared before it:
// members are created in this order and destroyed in reverse.
struct Desktop {
    ScreenRegistry screens;
    WindowControl control;
    HandWindows windows{screens, control};
};

} // namespace

TEST(HandWindows, TopWindowCountsOnlyOrdinaryVisibleWindows)
{
    Desktop d;
    TestXClient base(geometry(100, 100, 500, 400));
    ASSERT_NE(base.window(), 0u);
    const QPointF point(300, 250);
    ASSERT_TRUE(shownAt(base, point));
    // Polled until the window list has caught up; the checks after it dereference the result
    // without looking again.
    ASSERT_TRUE(QTest::qWaitFor([&] { const auto hit = d.windows.topWindow(point, -1); return hit && hit->number == base.window(); }));
    EXPECT_EQ(d.windows.topWindow(point, -1)->pid, base.pid());
    EXPECT_EQ(d.windows.topWindow(point, -1)->layer, 0);
    // The client ends at about x = 600 and y = 500, so this point is over the bare desktop and
    // gives no window.
    EXPECT_FALSE(d.windows.topWindow(QPointF(1300, 800), -1));

    // Counts tells whether the upper window is the one found. The two faintest windows are passed
    // over and 0.02 is enough, so the limit lies between 0.01 and 0.02.
    const struct {
        QStringList options;
        bool counts;
    } cases[] = {
        {{QStringLiteral("--type"), QStringLiteral("dock")}, false},
        {{QStringLiteral("--type"), QStringLiteral("menu")}, false},
        {{QStringLiteral("--type"), QStringLiteral("notification")}, false},
        {{QStringLiteral("--opacity"), QStringLiteral("0")}, false},
        {{QStringLiteral("--opacity"), QStringLiteral("0.01")}, false},
        {{QStringLiteral("--opacity"), QStringLiteral("0.02")}, true},
    };
    // The upper window covers the point and is closed at the end of its round, so the next one
    // again has just the base beneath it.
    for (const auto& c : cases) {
        TestXClient above(geometry(200, 150, 300, 200, c.options));
        ASSERT_NE(above.window(), 0u);
        ASSERT_TRUE(shownAt(above, point)) << c.options.join(' ').toStdString();
        // A window that doesn't count must let the search go on to the base below, not end it with
        // nothing found.
        const std::uint32_t expected = c.counts ? above.window() : base.window();
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const auto hit = d.windows.topWindow(point, -1);
            return hit && hit->number == expected;
        })) << c.options.join(' ').toStdString();
    }
}

TEST(HandWindows, OurOwnWindowsAtThePoint)
{
    Desktop d;
    TestXClient base(geometry(100, 100, 500, 400));
    TestXClient elsewhere(geometry(900, 100, 300, 300));
    ASSERT_NE(base.window(), 0u);
    ASSERT_NE(elsewhere.window(), 0u);
    const QPointF point(300, 250);
    ASSERT_TRUE(shownAt(base, point));
    ASSERT_TRUE(shownAt(elsewhere, QPointF(1000, 200)));

    // The ring, named as the window to pass over.
    auto ring = overlay(QRect(250, 200, 100, 100));
    // Signed, because the window to pass over is given as a signed number, with −1 where there is
    // none.
    const auto ringId = static_cast<std::int64_t>(ring->winId());
    EXPECT_EQ(d.windows.topWindow(point, ringId)->number, base.window());

    // Clickable: ours, at a layer of its own; `target` then takes the
    // active window instead.
    const auto hit = d.windows.topWindow(point, -1);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->number, ringId);
    EXPECT_EQ(hit->pid, QCoreApplication::applicationPid());
    EXPECT_NE(hit->layer, 0);
    // The active window is made a different one from that under the point. If base were active, a
    // target equal to base wouldn't show which of the two rules had chosen it.
    ASSERT_TRUE(d.control.activate(elsewhere.window()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.control.activeWindow() == elsewhere.window(); }));
    // The same point gives two answers: with the ring in the way the active window is taken, and
    // with the ring passed over the window beneath it is.
    EXPECT_EQ(d.windows.target(point, -1), elsewhere.window());
    EXPECT_EQ(d.windows.target(point, ringId), base.window());
    // Gone before the next overlay takes the same rectangle, or the ring itself would still be
    // found there.
    ring.reset();

    // Click-through: passed over.
    auto clickThrough = overlay(QRect(250, 200, 100, 100), Qt::WindowTransparentForInput);
    EXPECT_EQ(d.windows.topWindow(point, -1)->number, base.window());
}

TEST(HandWindows, ApplyChangesAnotherApplicationsWindow)
{
    Desktop d;
    TestXClient client(geometry(100, 100, 400, 300));
    ASSERT_NE(client.window(), 0u);
    ASSERT_TRUE(shownAt(client, QPointF(200, 200)));
    const std::uint32_t w = client.window();

    // The right quarter of the 1440-wide work area.
    ASSERT_TRUE(d.windows.apply(HandActionKind::snapRightQuarter, w));
    // Read at once, with no polling: apply has to return after the window has changed, not merely
    // after asking. A quarter of 1440 is 360, so the frame starts at 1080.
    EXPECT_EQ(d.windows.position(w), QPointF(1080, 0));
    EXPECT_EQ(d.windows.size(w), QSizeF(360, 900));
    ASSERT_TRUE(d.windows.apply(HandActionKind::snapLeftHalf, w));
    EXPECT_EQ(d.windows.position(w), QPointF(0, 0));
    EXPECT_EQ(d.windows.size(w), QSizeF(720, 900));

    // Full screen on a window without that state turns it on; again, off.
    ASSERT_TRUE(d.windows.apply(HandActionKind::fullScreenWindow, w));
    EXPECT_TRUE(d.control.isFullScreen(w));
    ASSERT_TRUE(d.windows.apply(HandActionKind::fullScreenWindow, w));
    EXPECT_FALSE(d.control.isFullScreen(w));

    // Copy does nothing to a window, so apply must turn it down instead of reporting success.
    EXPECT_FALSE(d.windows.apply(HandActionKind::copy, w));

    ASSERT_TRUE(d.windows.apply(HandActionKind::minimizeWindow, w));
    EXPECT_TRUE(WindowList::window(w)->hidden);

    // Clears the lines from the changes above, so the one awaited next comes from the close.
    client.takeLines();
    ASSERT_TRUE(d.windows.apply(HandActionKind::closeWindow, w));
    // Closing is a request the client receives and logs, so it can still answer in its own way;
    // the window isn't simply destroyed.
    EXPECT_EQ(client.waitForLine(QStringLiteral("delete-window")), QStringLiteral("delete-window"));
}

TEST(HandWindows, AFixedSizeWindowRefusesTheSnap)
{
    Desktop d;
    TestXClient fixed(geometry(100, 100, 400, 300, {QStringLiteral("--fixed")}));
    ASSERT_NE(fixed.window(), 0u);
    ASSERT_TRUE(shownAt(fixed, QPointF(200, 200)));
    // Reported as a failure, which lets the callers show that the window can't do it.
    EXPECT_FALSE(d.windows.apply(HandActionKind::snapLeftHalf, fixed.window()));
    EXPECT_FALSE(d.windows.apply(HandActionKind::maximizeWindow, fixed.window()));
    // A number this test never got from a client: a window that can't be found must give false as
    // well.
    EXPECT_FALSE(d.windows.apply(HandActionKind::minimizeWindow, 0x7fffffe));
}

namespace {

// The runner with all it needs and hooks that record their calls. The members the runner is built
// from come before it. The hooks capture this, so a Runner must stay where it was made: in a copy
// they would still write to the first one.
struct Runner {
    Desktop desktop;
    InputInjector input;
    WorkspaceControl workspaces;
    HandActionRunner runner{desktop.windows, input, workspaces};
    std::vector<CaptureMenuAction> captured;
    int paused = 0;
    HandActionRunner::Hooks hooks{[this](CaptureMenuAction a) { captured.push_back(a); },
                                  [](const QPointF&) { return std::optional<QString>(QStringLiteral("Notes")); },
                                  [this] { ++paused; }};

    // The default point is the middle of most of the display's area, clear of the 400 × 300
    // clients opened at (100, 100).
    std::optional<HandConfirmation> run(HandActionKind kind, QPointF at = {700, 450},
                                        std::optional<HandShortcut> shortcut = std::nullopt)
    {
        // The hooks go in with each run, so a test can replace one between two runs and the next
        // run uses it. The −1 names no window to pass over.
        return runner.run(HandActionBinding{kind, shortcut}, at, -1, hooks);
    }
};

// What most actions confirm with: their own title and symbol. Where the message depends on the
// outcome, the tests write it out.
HandConfirmation kinds(HandActionKind kind)
{
    return {nuvaro::hands::title(kind), nuvaro::hands::symbol(kind)};
}

} // namespace

TEST(HandActionRunner, KeysArriveAsDownUpPairsWithExactlyTheirModifiers)
{
    Runner r;
    TestXClient client(geometry(100, 100, 400, 300));
    ASSERT_NE(client.window(), 0u);
    r.desktop.control.activate(client.window());
    // Keys go to the window with the focus, so none may be sent before the client is the active
    // one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.desktop.control.activeWindow() == client.window(); }));
    XKeyboard keyboard;
    client.takeLines();

    // Nothing: no confirmation, no event.
    EXPECT_FALSE(r.run(HandActionKind::none));

    // Copy while the user holds Shift.
    keyboard.hold(XKeyboard::kShift);
    EXPECT_EQ(r.run(HandActionKind::copy), kinds(HandActionKind::copy));
    keyboard.release(XKeyboard::kShift);
    // Caps Lock's bit on a custom shortcut is dropped.
    HandShortcut shortcut{keyboard.keycode(keysym::V), HandShortcut::control | 0x10000, QStringLiteral("V")};
    // The point is left at (0, 0), since where the hand is plays no part for keys.
    EXPECT_EQ(r.run(HandActionKind::customShortcut, {}, shortcut),
              (HandConfirmation{QStringLiteral("Ctrl+V"), QStringLiteral("keyboard")}));
    EXPECT_EQ(r.run(HandActionKind::deleteKey), kinds(HandActionKind::deleteKey));
    // Gives the client, a separate process, time to log the last release.
    QTest::qWait(100);

    const int c = keyboard.keycode(keysym::C), v = keyboard.keycode(keysym::V), back = keyboard.keycode(keysym::BackSpace);
    // Keeps the lines for the three keys themselves. The test's Shift and the runner's own
    // modifier presses also reach the client and would otherwise get in between.
    QStringList keys = client.takeLines().filter(QRegularExpression(QStringLiteral("^key-.* (%1|%2|%3) ").arg(c).arg(v).arg(back)));
    // The order counts too: each key is released before the next is pressed. The 0 for Backspace
    // shows that Control was let go after the V.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("key-press %1 %2").arg(c).arg(kControlMask),
                                 QStringLiteral("key-release %1 %2").arg(c).arg(kControlMask),
                                 QStringLiteral("key-press %1 %2").arg(v).arg(kControlMask),
                                 QStringLiteral("key-release %1 %2").arg(v).arg(kControlMask),
                                 QStringLiteral("key-press %1 0").arg(back), QStringLiteral("key-release %1 0").arg(back)}));
}

TEST(HandActionRunner, HooksAndMessages)
{
    nuvaro::test::BareSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    // Set before the Runner is made, so that nothing in it can connect to the real session first.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    Runner r;

    const struct {
        HandActionKind kind;
        CaptureMenuAction action;
    } captures[] = {{HandActionKind::stopRecording, CaptureMenuAction::Stop},
                    {HandActionKind::record, CaptureMenuAction::RecordByHand},
                    {HandActionKind::recordWindow, CaptureMenuAction::RecordWindow},
                    {HandActionKind::captureArea, CaptureMenuAction::CaptureArea}};
    // Cleared for each case, so the comparison also catches an action sent twice.
    for (const auto& c : captures) {
        r.captured.clear();
        EXPECT_EQ(r.run(c.kind), kinds(c.kind));
        EXPECT_EQ(r.captured, std::vector{c.action});
    }

    const auto notAvailable = HandConfirmation{QStringLiteral("Not available here"), QStringLiteral("exclamationmark.triangle")};
    const struct {
        HandActionKind kind;
        HandConfirmation expected;
    } messages[] = {
        {HandActionKind::customShortcut, {QStringLiteral("No shortcut set"), QStringLiteral("keyboard")}},
        // Over the empty desktop, with no other application active.
        {HandActionKind::snapLeftHalf, {QStringLiteral("No window here"), QStringLiteral("macwindow")}},
        {HandActionKind::closeWindow, {QStringLiteral("No window here"), QStringLiteral("macwindow")}},
        {HandActionKind::dictation, {QStringLiteral("Dictation · Notes"), QStringLiteral("mic.fill")}},
        // No desktop shell on this bus, no assistant hook, no player.
        {HandActionKind::missionControl, notAvailable},
        {HandActionKind::appWindows, notAvailable},
        {HandActionKind::kovaAssistant, notAvailable},
        {HandActionKind::playPause, notAvailable},
        // A single desktop: no previous one.
        {HandActionKind::previousSpace, notAvailable},
        {HandActionKind::pauseHandControl, kinds(HandActionKind::pauseHandControl)},
    };
    // No client is open in this test, and the point is over the empty desktop, so window actions
    // find neither a window under the hand nor an active one.
    for (const auto& m : messages)
        EXPECT_EQ(r.run(m.kind), m.expected) << nuvaro::hands::rawValue(m.kind).toStdString();
    // One row in the table pauses, and it must call the hook exactly once.
    EXPECT_EQ(r.paused, 1);

    // An empty result from the hook stands for dictation that couldn't start, and the confirmation
    // changes its text and its symbol.
    r.hooks.dictation = [](const QPointF&) { return std::optional<QString>(); };
    EXPECT_EQ(r.run(HandActionKind::dictation),
              (HandConfirmation{QStringLiteral("Dictation not available here"), QStringLiteral("mic.slash")}));
    int opened = 0;
    // The same action was unavailable in the table above, when no hook was set. The hook is static
    // and refers to a local counter, so it is taken away again before the test ends.
    HandActionRunner::openAssistant = [&opened] { ++opened; };
    EXPECT_EQ(r.run(HandActionKind::kovaAssistant),
              (HandConfirmation{QStringLiteral("Kova · listening"), QStringLiteral("flame.fill")}));
    HandActionRunner::openAssistant = nullptr;
    EXPECT_EQ(opened, 1);
}

TEST(HandActionRunner, WindowsWorkspacesAndThePlayer)
{
    nuvaro::test::BareSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    Runner r;

    TestXClient client(geometry(100, 100, 400, 300));
    ASSERT_NE(client.window(), 0u);
    ASSERT_TRUE(shownAt(client, QPointF(200, 200)));
    EXPECT_EQ(r.run(HandActionKind::snapRightQuarter, {200, 200}), kinds(HandActionKind::snapRightQuarter));
    // The snap has also cleared the spot at (200, 200), where the fixed-size window is opened
    // next.
    EXPECT_EQ(r.desktop.control.frame(client.window()), QRect(1080, 0, 360, 900));
    TestXClient fixed(geometry(100, 100, 400, 300, {QStringLiteral("--fixed")}));
    ASSERT_TRUE(shownAt(fixed, QPointF(200, 200)));
    EXPECT_EQ(r.run(HandActionKind::snapLeftHalf, {200, 200}),
              (HandConfirmation{QStringLiteral("Can't do that to this window"), QStringLiteral("exclamationmark.triangle")}));

    // Two desktops: next goes to the second.
    XKeyboard x;
    nuvaro::test::askWindowManager(x.connection(), x.root(), "_NET_NUMBER_OF_DESKTOPS", 2);
    const auto currentDesktop = [&x] { return nuvaro::test::rootCardinal(x.connection(), x.root(), "_NET_CURRENT_DESKTOP"); };
    // The window manager adds the second desktop in its own time. Until then there is no next one
    // and the run is refused, so it is repeated until it succeeds, and the first success ends the
    // wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.run(HandActionKind::nextSpace) == kinds(HandActionKind::nextSpace); }));
    // Desktops are numbered from 0, so 1 is the second.
    EXPECT_TRUE(QTest::qWaitFor([&] { return currentDesktop() == 1; }));
    EXPECT_EQ(r.run(HandActionKind::showDesktop), kinds(HandActionKind::showDesktop));

    // Play/Pause reaches the session's player.
    QProcess player;
    player.start(QStringLiteral(NUVARO_TEST_TOOLS_DIR "/nuvaro-test-probe"),
                 {QStringLiteral("media-player"), QStringLiteral("test"), QStringLiteral("Paused")});
    ASSERT_TRUE(player.waitForReadyRead(10000));
    // The player says ready once it can be called. Reading that line here leaves the output empty,
    // so what arrives later is the call alone.
    ASSERT_EQ(player.readAllStandardOutput(), QByteArray("ready\n"));
    EXPECT_EQ(r.run(HandActionKind::playPause), kinds(HandActionKind::playPause));
    EXPECT_TRUE(player.waitForReadyRead(5000));
    EXPECT_EQ(player.readAllStandardOutput(), QByteArray("PlayPause\n"));
    player.kill();
    // Waits for the end of the process, as a QProcess shouldn't be destroyed while its program is
    // running.
    player.waitForFinished();
}

TEST(HandActionRunner, PlayPauseGoesToTheDesktopsMediaKeyHandler)
{
    // A player on the bus too: the handler, holding the key, comes first.
    nuvaro::test::BareSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    QProcess player;
    player.start(QStringLiteral(NUVARO_TEST_TOOLS_DIR "/nuvaro-test-probe"),
                 {QStringLiteral("media-player"), QStringLiteral("test"), QStringLiteral("Playing")});
    ASSERT_TRUE(player.waitForReadyRead(10000));
    // Takes the player's first output away, so that the check for empty output at the end means no
    // call reached it.
    player.readAllStandardOutput();

    XKeyboard handler;
    // Zero is success. The grab makes this connection the one that receives the key, as a
    // desktop's media key handler would.
    ASSERT_EQ(handler.grab(keysym::AudioPlay, 0), 0);
    Runner r;
    EXPECT_EQ(r.run(HandActionKind::playPause), kinds(HandActionKind::playPause));
    const xcb_keycode_t play = handler.keycode(keysym::AudioPlay);
    // Each try empties the queue of the handler's connection and looks for a press of this key;
    // other events are dropped. The events belong to the caller, so each is freed.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        bool pressed = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(handler.connection())) {
            // The top bit of the type marks events sent by another client and is masked off before
            // comparing.
            pressed = pressed || ((e->response_type & 0x7f) == XCB_KEY_PRESS &&
                                  reinterpret_cast<xcb_key_press_event_t*>(e)->detail == play);
            std::free(e);
        }
        return pressed;
    }));
    // Absence can't be waited for, so a call that wrongly went to the player as well gets 200 ms
    // to show up.
    QTest::qWait(200);
    EXPECT_TRUE(player.readAllStandardOutput().isEmpty());
    player.kill();
    player.waitForFinished();
}
