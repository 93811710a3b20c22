// The injector, window control and workspace control on a display of the
// test's own, with openbox, acting on another process's window.
#include "platform/desktop/MediaPlayers.h"
#include "platform/input/InputInjector.h"
#include "platform/input/WindowControl.h"
#include "platform/input/WorkspaceControl.h"
#include "status/hotkeys/XKeyboard.h"
#include "support/BareSessionBus.h"
#include "support/PausedProcess.h"
#include "support/TestXClient.h"
#include "support/display/RootWindow.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <limits>

using nuvaro::platform::MediaPlayers;
using nuvaro::platform::input::InputInjector;
using nuvaro::platform::input::WindowControl;
using nuvaro::platform::input::WorkspaceControl;
using nuvaro::test::TestXClient;
using nuvaro::test::XKeyboard;
namespace keysym = nuvaro::platform::input::keysym;

namespace {

// State bits of the X core protocol: Control is 1<<2, Mod1 1<<3, Mod4 1<<6 and button 1 1<<8. The
// tests take Mod1 for Alt and Mod4 for Super, so they depend on a keymap that binds them so.
constexpr int kControlMask = 4, kMod1Mask = 8, kMod4Mask = 64, kButton1Mask = 256;

// Focuses the client's window, as a click on it would.
bool focus(WindowControl& control, const TestXClient& client)
{
    control.activate(client.window());
    // The window manager moves the focus in its own time. Going on before it has would send the
    // keys to whichever window had the focus until then.
    return QTest::qWaitFor([&] { return control.activeWindow() == client.window(); });
}

// Reads the property over the test's own connection, so what the window manager did is checked
// without relying on the control under test.
std::uint32_t rootCardinal(XKeyboard& x, const char* name)
{
    return nuvaro::test::rootCardinal(x.connection(), x.root(), name);
}

// Asks the X server for the pointer's state. The mask holds modifier bits besides the buttons, so
// callers pick out theirs with kButton1Mask; a failed query gives 0, which reads as no button
// held. xcb allocates the reply with malloc, hence the free.
std::uint16_t pointerButtons(XKeyboard& x)
{
    auto* reply = xcb_query_pointer_reply(x.connection(), xcb_query_pointer(x.connection(), x.root()), nullptr);
    const std::uint16_t mask = reply ? reply->mask : 0;
    std::free(reply);
    return mask;
}

} // namespace

TEST(InputInjector, TypesTextOutsideTheKeymapThroughSpareKeysAndGivesThemBack)
{
    TestXClient client({QStringLiteral("--geometry"), QStringLiteral("200,200,300,200")});
    ASSERT_NE(client.window(), 0u);
    WindowControl control;
    ASSERT_TRUE(focus(control, client));
    InputInjector injector;
    XKeyboard keyboard;
    // The whole map is kept, so that the comparisons below also notice a lent key that came back
    // with other symbols than it had.
    const std::vector<xcb_keysym_t> before = keyboard.keyboardMap();
    ASSERT_FALSE(before.empty());
    client.takeLines();

    // Shifted and unshifted keys, characters no key has (one of them
    // twice, one beyond the 16-bit range), a newline.
    const QString text = QStringLiteral("Café Straße → 2×2 é😀\nok!");
    ASSERT_TRUE(injector.typeText(text));
    EXPECT_TRUE(injector.hasBorrowedKeys());
    // Counted in code points: the emoji takes two UTF-16 units, so text.size() is 25 where only 24
    // characters are typed, and waiting for 25 would run out.
    EXPECT_EQ(client.waitForText(text.toUcs4().size()), text);
    // Typed again while the keys are still lent: the same keys serve.
    ASSERT_TRUE(injector.typeText(QStringLiteral("ß→")));
    EXPECT_EQ(client.waitForText(2), QStringLiteral("ß→"));

    // Nothing here asks for the keys back: the test only lets the event loop run, and the injector
    // has 3 seconds to return them by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !injector.hasBorrowedKeys(); }, 3000));
    EXPECT_EQ(keyboard.keyboardMap(), before);

    // Control characters have no key: nothing is sent.
    client.takeLines();
    // One character without a key refuses the whole text, so the "a" before it must not be typed
    // either.
    EXPECT_FALSE(injector.typeText(QStringLiteral("a\u0007b")));
    QTest::qWait(100);
    EXPECT_TRUE(client.takeLines().filter(QStringLiteral("typed")).isEmpty());
    EXPECT_EQ(keyboard.keyboardMap(), before);
}

TEST(InputInjector, KeysArriveWithExactlyTheirModifiers)
{
    TestXClient client({QStringLiteral("--geometry"), QStringLiteral("200,200,300,200")});
    ASSERT_NE(client.window(), 0u);
    WindowControl control;
    ASSERT_TRUE(focus(control, client));
    InputInjector injector;
    ASSERT_TRUE(injector.isAvailable());
    XKeyboard keyboard;
    const int c = keyboard.keycode(keysym::C);
    client.takeLines();

    // The user holds Shift: the key still comes with Control alone, and
    // Shift is down again afterwards.
    keyboard.hold(XKeyboard::kShift);
    ASSERT_TRUE(injector.tapKey(keysym::C, InputInjector::Control));
    // waitForLine takes the start of a line and returns all of it; the blank after the keycode
    // keeps 5 from matching 54. An X key event carries the state from just before it, so 4 on both
    // press and release means Control went down before the key and up after it, without Shift's
    // bit, 1, in either.
    EXPECT_EQ(client.waitForLine(QStringLiteral("key-press %1 ").arg(c)), QStringLiteral("key-press %1 %2").arg(c).arg(kControlMask));
    EXPECT_EQ(client.waitForLine(QStringLiteral("key-release %1 ").arg(c)),
              QStringLiteral("key-release %1 %2").arg(c).arg(kControlMask));
    EXPECT_TRUE(keyboard.isDown(XKeyboard::kShift));
    keyboard.release(XKeyboard::kShift);

    // Alt and Super by keycode; a plain key with nothing.
    const int a = keyboard.keycode(keysym::A);
    ASSERT_TRUE(injector.tapKeycode(a, InputInjector::Alt | InputInjector::Super));
    // Alt and Super together are 8 | 64 = 72, with no Control left over from the tap before.
    EXPECT_EQ(client.waitForLine(QStringLiteral("key-press %1 ").arg(a)),
              QStringLiteral("key-press %1 %2").arg(a).arg(kMod1Mask | kMod4Mask));
    ASSERT_TRUE(injector.tapKey(keysym::Escape));
    const int escape = keyboard.keycode(keysym::Escape);
    EXPECT_EQ(client.waitForLine(QStringLiteral("key-press %1 ").arg(escape)), QStringLiteral("key-press %1 0").arg(escape));
    EXPECT_FALSE(keyboard.isDown(XKeyboard::kControl));

    // Keys the map doesn't have, or can't be keycodes, send nothing.
    EXPECT_FALSE(injector.tapKey(0x1234567));
    // X keycodes run from 8 to 255, so 3 lies below the range and 300 above it.
    EXPECT_FALSE(injector.tapKeycode(3));
    EXPECT_FALSE(injector.tapKeycode(300));
}

TEST(InputInjector, MovesClicksAndScrollsInWholeWheelClicks)
{
    TestXClient client({QStringLiteral("--geometry"), QStringLiteral("200,200,300,200")});
    ASSERT_NE(client.window(), 0u);
    InputInjector injector;
    // The press takes its own position: the pointer has to be there before the button goes down,
    // or the client would report another point. The release below does the same, so the two make a
    // drag from 250,300 to 260,310.
    ASSERT_TRUE(injector.pressButton(QPointF(250, 300)));
    EXPECT_TRUE(injector.isButtonHeld());
    EXPECT_EQ(client.waitForLine(QStringLiteral("button-press")), QStringLiteral("button-press 1 250 300"));
    ASSERT_TRUE(injector.releaseButton(QPointF(260, 310)));
    EXPECT_EQ(client.waitForLine(QStringLiteral("button-release")), QStringLiteral("button-release 1 260 310"));
    EXPECT_EQ(injector.pointerPosition(), QPointF(260, 310));
    // A point that isn't finite is refused as a whole: pressButton must not press at the old
    // position instead, so afterwards no button is held and the pointer is still at 260,310.
    EXPECT_FALSE(injector.moveTo(QPointF(std::numeric_limits<double>::quiet_NaN(), 10)));
    EXPECT_FALSE(injector.pressButton(QPointF(10, std::numeric_limits<double>::infinity())));
    EXPECT_FALSE(injector.isButtonHeld());
    EXPECT_EQ(injector.pointerPosition(), QPointF(260, 310));

    // 30 px: less than a click, kept; 30 more make one click up with 20
    // left; -100 then makes -80, two clicks down.
    client.takeLines();
    // A wheel click is 40 px here: 30 + 30 = 60 gives one and keeps 20; 20 - 100 = -80 gives
    // exactly two the other way, which leaves nothing for scroll(0) to send.
    ASSERT_TRUE(injector.scroll(30));
    ASSERT_TRUE(injector.scroll(30));
    ASSERT_TRUE(injector.scroll(-100));
    ASSERT_TRUE(injector.scroll(0));
    QTest::qWait(100);
    QStringList presses = client.takeLines().filter(QStringLiteral("button-press"));
    // Cuts the position off and keeps the button number. X reports wheel clicks as buttons, 4 for
    // up and 5 for down.
    for (QString& line : presses)
        line = line.section(QLatin1Char(' '), 0, 1);
    EXPECT_EQ(presses, (QStringList{QStringLiteral("button-press 4"), QStringLiteral("button-press 5"),
                                    QStringLiteral("button-press 5")}));
}

// Halves round away from zero, values outside the range stop at its ends, and NaN counts as no
// movement. The limits have to be applied before the conversion, as turning an out-of-range double
// into an integer is undefined in C++.
TEST(InputInjector, WheelPixelsRoundAndStayWithin32Bits)
{
    const struct {
        double delta;
        std::int32_t pixels;
    } cases[] = {{2.5, 3},
                 {-2.5, -3},
                 {0.49, 0},
                 {1e12, std::numeric_limits<std::int32_t>::max()},
                 {-1e12, std::numeric_limits<std::int32_t>::min()},
                 {std::numeric_limits<double>::quiet_NaN(), 0},
                 {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()}};
    for (const auto& c : cases)
        EXPECT_EQ(InputInjector::wheelPixels(c.delta), c.pixels) << c.delta;
}

TEST(InputInjector, AProcessThatQuitsWhileHoldingTheButtonReleasesIt)
{
    // The button's state is kept by the X server, so this connection sees what the probe does and
    // can still ask once the probe is gone.
    XKeyboard x;
    for (const int signal : {SIGTERM, SIGINT}) {
        QProcess probe;
        probe.start(QStringLiteral(NUVARO_TEST_TOOLS_DIR "/nuvaro-test-probe"),
                    {QStringLiteral("hold-button"), QStringLiteral("50"), QStringLiteral("60")});
        // The probe's line says that the button is down. A signal sent before it could end the
        // probe with nothing held, and the test would prove nothing.
        ASSERT_TRUE(probe.waitForReadyRead(10000));
        ASSERT_EQ(probe.readAllStandardOutput(), QByteArray("holding\n"));
        EXPECT_TRUE(pointerButtons(x) & kButton1Mask);
        ::kill(static_cast<pid_t>(probe.processId()), signal);
        ASSERT_TRUE(probe.waitForFinished(10000));
        // Asked once, without waiting: the release has to have reached the server by the time the
        // process has ended.
        EXPECT_FALSE(pointerButtons(x) & kButton1Mask) << signal;
    }
}

TEST(InputInjector, SeesAKeyGrabbedByAnotherClient)
{
    InputInjector injector;
    EXPECT_FALSE(injector.isKeyGrabbedElsewhere(keysym::AudioPlay));
    XKeyboard other;
    // X tells clients apart by connection, not by process, so a grab made through this second
    // connection counts as another client's. The check before it shows that the key was free until
    // then.
    ASSERT_EQ(other.grab(keysym::AudioPlay, 0), 0);
    EXPECT_TRUE(injector.isKeyGrabbedElsewhere(keysym::AudioPlay));
}

TEST(WindowControl, MovesResizesAndReadsBack)
{
    TestXClient client({QStringLiteral("--geometry"), QStringLiteral("100,100,300,200")});
    ASSERT_NE(client.window(), 0u);
    WindowControl control;
    const auto before = control.frame(client.window());
    ASSERT_TRUE(before);
    const QRect target(400, 150, 500, 400);
    // setFrame returns the frame the window ended up with, which can be compared at once.
    // setPosition only says whether it worked, so the new position is waited for, and the size
    // must stay as it was.
    EXPECT_EQ(control.setFrame(client.window(), target), target);
    EXPECT_EQ(control.frame(client.window()), target);
    ASSERT_TRUE(control.setPosition(client.window(), QPoint(10, 20)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return control.frame(client.window()) == QRect(QPoint(10, 20), target.size()); }));

    // An id that no window is expected to have: the calls answer with an empty result or false.
    EXPECT_FALSE(control.frame(0x7fffffe));
    EXPECT_FALSE(control.setFrame(0x7fffffe, target));
    EXPECT_FALSE(control.minimize(0x7fffffe));
}

TEST(WindowControl, AFixedSizeWindowMovesButKeepsItsSize)
{
    TestXClient client({QStringLiteral("--geometry"), QStringLiteral("100,100,300,200"), QStringLiteral("--fixed")});
    ASSERT_NE(client.window(), 0u);
    WindowControl control;
    const auto before = control.frame(client.window());
    ASSERT_TRUE(before);
    const auto after = control.setFrame(client.window(), QRect(600, 100, 700, 500));
    ASSERT_TRUE(after);
    // The call succeeds although the 700 by 500 asked for is not granted. The size is compared
    // with the earlier frame, not with 300 by 200, because a frame can include the decorations.
    EXPECT_EQ(after->size(), before->size());
}

TEST(WindowControl, MinimisesClosesAndTogglesFullScreen)
{
    TestXClient client({QStringLiteral("--geometry"), QStringLiteral("100,100,300,200")});
    ASSERT_NE(client.window(), 0u);
    WindowControl control;
    EXPECT_FALSE(control.isFullScreen(client.window()));
    ASSERT_TRUE(control.setFullScreen(client.window(), true));
    // Checked without waiting, so setFullScreen may return only once the window's state has
    // changed.
    EXPECT_TRUE(control.isFullScreen(client.window()));
    // openbox drops the decorations just after the state changes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return control.frame(client.window()) == QRect(0, 0, 1920, 1080); }));
    ASSERT_TRUE(control.setFullScreen(client.window(), false));
    EXPECT_FALSE(control.isFullScreen(client.window()));

    EXPECT_TRUE(control.minimize(client.window()));

    client.takeLines();
    // The window is still minimised here, so closing must work without restoring it first. The
    // client reports the request it gets as delete-window, which shows that it was asked to close
    // and not simply cut off.
    EXPECT_TRUE(control.close(client.window()));
    EXPECT_EQ(client.waitForLine(QStringLiteral("delete-window")), QStringLiteral("delete-window"));
}

TEST(WorkspaceControl, StepsThroughTwoDesktopsAndShowsTheDesktop)
{
    XKeyboard x;
    nuvaro::test::askWindowManager(x.connection(), x.root(), "_NET_NUMBER_OF_DESKTOPS", 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rootCardinal(x, "_NET_NUMBER_OF_DESKTOPS") == 2; }));
    // The steps below count from the first desktop; from another one, previousDesktop would have
    // somewhere to go.
    ASSERT_EQ(rootCardinal(x, "_NET_CURRENT_DESKTOP"), 0u);
    WorkspaceControl workspaces;
    EXPECT_FALSE(workspaces.previousDesktop());
    ASSERT_TRUE(workspaces.nextDesktop());
    // Waited for because the next step starts from the current desktop: asked too early, it could
    // still find desktop 0 and succeed. On desktop 1, the last of the two, it has to be refused
    // and not wrap round to 0.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rootCardinal(x, "_NET_CURRENT_DESKTOP") == 1; }));
    EXPECT_FALSE(workspaces.nextDesktop());
    ASSERT_TRUE(workspaces.previousDesktop());
    EXPECT_TRUE(QTest::qWaitFor([&] { return rootCardinal(x, "_NET_CURRENT_DESKTOP") == 0; }));

    ASSERT_TRUE(workspaces.toggleShowDesktop());
    // The second call must find the desktop already shown, or it could not be told whether it
    // toggled back. That call also leaves the windows visible again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rootCardinal(x, "_NET_SHOWING_DESKTOP") == 1; }));
    ASSERT_TRUE(workspaces.toggleShowDesktop());
    EXPECT_TRUE(QTest::qWaitFor([&] { return rootCardinal(x, "_NET_SHOWING_DESKTOP") == 0; }));
}

TEST(WorkspaceControl, WithoutADesktopShellTheOverviewsAreNotThere)
{
    nuvaro::test::BareSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    // Set before the control is built, so that it looks for a shell on the empty bus and not on
    // that of a running desktop.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    WorkspaceControl workspaces;
    EXPECT_FALSE(workspaces.showOverview());
    EXPECT_FALSE(workspaces.showApplicationWindows());
}

TEST(MediaPlayers, PlayPauseGoesToThePlayingPlayerElseTheFirst)
{
    nuvaro::test::BareSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    // With no player on the bus there is nobody to name, so the result is empty.
    EXPECT_FALSE(MediaPlayers::playPause());

    const auto startPlayer = [](QProcess& p, const char* name, const char* status) {
        p.start(QStringLiteral(NUVARO_TEST_TOOLS_DIR "/nuvaro-test-probe"),
                {QStringLiteral("media-player"), QString::fromLatin1(name), QString::fromLatin1(status)});
        // The player has to be on the bus before playPause looks for it, hence the wait for its
        // line.
        return p.waitForReadyRead(10000) && p.readAllStandardOutput() == "ready\n";
    };
    QProcess first, playing;
    ASSERT_TRUE(startPlayer(first, "aaa", "Paused"));
    EXPECT_EQ(MediaPlayers::playPause(), QStringLiteral("org.mpris.MediaPlayer2.aaa"));
    // The returned name says only which player was chosen; the line printed by the probe shows
    // that the command reached it.
    EXPECT_TRUE(first.waitForReadyRead(5000));
    EXPECT_EQ(first.readAllStandardOutput(), QByteArray("PlayPause\n"));

    // "zzz" comes after "aaa" both by name and by start, so choosing it can only be due to its
    // Playing status.
    ASSERT_TRUE(startPlayer(playing, "zzz", "Playing"));
    {
        // The playing one answers late, as on a machine busy elsewhere.
        nuvaro::test::PausedProcess busy(pid_t(playing.processId()), std::chrono::milliseconds(600));
        ASSERT_TRUE(busy.isPaused());
        // The choice has to wait for the held-up player's status: giving up before the 600 ms are
        // over would fall back to "aaa".
        EXPECT_EQ(MediaPlayers::playPause(), QStringLiteral("org.mpris.MediaPlayer2.zzz"));
    }
    EXPECT_TRUE(playing.waitForReadyRead(5000));
    EXPECT_EQ(playing.readAllStandardOutput(), QByteArray("PlayPause\n"));
    // Both are ended and waited for while the bus still runs, as a QProcess should not be
    // destroyed with its process running.
    first.kill();
    playing.kill();
    first.waitForFinished();
    playing.waitForFinished();
}
