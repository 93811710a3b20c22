/*
 * Drives GlobalHotkeys and the process-wide HotkeyHub it registers with against a running X
 * server. Presses take one of two routes: press() sends them through XTest and lets the event loop
 * bring them back, while filter() hands a hand-built event straight to the hub. On both routes an
 * accepted shortcut ends in the handler, which appends to the list the tests compare. A shortcut
 * has to be enabled before it is pressed, and since the hub is shared, its count covers every
 * owner in the process.
 */
#include "status/GlobalHotkeys.h"

#include "XKeyboard.h"
#include "support/LogCapture.h"

#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace nuvaro;
using platform::HotkeyHub;
using status::CaptureHotkey;
using status::GlobalHotkeys;
using test::XKeyboard;

namespace {

// A window that notes the keys it is given.
class KeyWindow : public QWidget {
public:
    // On X11 the native scan code is the X keycode, so entries compare directly with
    // XKeyboard::keycode().
    QList<quint32> scanCodes;

protected:
    void keyPressEvent(QKeyEvent* event) override { scanCodes.append(event->nativeScanCode()); }
};

struct HotkeysTest : ::testing::Test {
    // A fatal failure here keeps the test body from running without a usable X connection and
    // keyboard map.
    void SetUp() override { ASSERT_TRUE(keyboard.isValid()); }

    // Presses and lets the event loop deliver what the press brings.
    void press(const QList<xcb_keysym_t>& modifiers, xcb_keysym_t key)
    {
        keyboard.press(modifiers, key);
        // The server is done when keyboard.press() returns, but the event still has to arrive on
        // Qt's own connection. The wait also gives an unwanted call time to show up, which the
        // checks for no press rely on.
        QTest::qWait(150);
    }
    // A key press as the X server reports a grabbed one, handed to the
    // hub's filter directly.
    bool filter(xcb_keysym_t key, quint16 state, bool sentByAClient = false)
    {
        xcb_key_press_event_t event{};
        // X sets the top bit of the type on events made with SendEvent, so a key press, 2, becomes
        // 0x82.
        event.response_type = XCB_KEY_PRESS | (sentByAClient ? 0x80 : 0);
        event.detail = keyboard.keycode(key);
        event.root = event.event = keyboard.root();
        event.state = state;
        return HotkeyHub::instance().nativeEventFilter("xcb_generic_event_t", &event, nullptr);
    }

    XKeyboard keyboard;
    QList<CaptureHotkey> pressed;
    // Declared after `pressed`, so it is destroyed first and the handler never outlives the list
    // it writes to. A pointer lets a test end the owner early.
    std::unique_ptr<GlobalHotkeys> hotkeys =
        std::make_unique<GlobalHotkeys>([this](CaptureHotkey hotkey) { pressed.append(hotkey); });
};

constexpr quint16 kAltShift = XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;

} // namespace

TEST_F(HotkeysTest, EachShortcutReachesTheHandlerAlsoWithNumLockOn)
{
    hotkeys->setEnabled(true);
    ASSERT_EQ(hotkeys->registered().size(), 6);
    const struct {
        QList<xcb_keysym_t> modifiers;
        xcb_keysym_t key;
        CaptureHotkey expected;
    } rows[] = {
        {{XKeyboard::kAlt, XKeyboard::kShift}, '1', CaptureHotkey::RecordDisplay},
        {{XKeyboard::kAlt, XKeyboard::kShift}, '2', CaptureHotkey::RecordWindow},
        {{XKeyboard::kAlt, XKeyboard::kShift}, '5', CaptureHotkey::RecordArea},
        {{XKeyboard::kControl, XKeyboard::kAlt}, 'r', CaptureHotkey::StopRecording},
        {{XKeyboard::kAlt, XKeyboard::kShift}, '3', CaptureHotkey::CaptureDisplay},
        {{XKeyboard::kAlt, XKeyboard::kShift}, '4', CaptureHotkey::CaptureArea},
    };
    for (const auto& row : rows) {
        pressed.clear();
        press(row.modifiers, row.key);
        // Comparing the whole list catches a missing, a wrong and a doubled call alike.
        EXPECT_EQ(pressed, QList<CaptureHotkey>{row.expected}) << char(row.key);
    }
    pressed.clear();
    // Near misses: the right modifiers with an unused key, then a used key with Shift missing.
    press({XKeyboard::kAlt, XKeyboard::kShift}, '6');
    press({XKeyboard::kAlt}, '5');
    EXPECT_TRUE(pressed.isEmpty());

    // Num Lock adds a modifier bit to the key state and X matches grabs on exact modifiers, so a
    // grab for Alt+Shift alone would miss these presses. The second tap restores the lock, which
    // is server state and would outlast the test.
    keyboard.tap(XKeyboard::kNumLock);
    press({XKeyboard::kAlt, XKeyboard::kShift}, '5');
    press({XKeyboard::kControl, XKeyboard::kAlt}, 'r');
    keyboard.tap(XKeyboard::kNumLock);
    EXPECT_EQ(pressed, (QList<CaptureHotkey>{CaptureHotkey::RecordArea, CaptureHotkey::StopRecording}));
}

TEST_F(HotkeysTest, ACombinationAnotherClientHoldsIsLoggedAndTheRestWork)
{
    // Has to come before setEnabled(): X gives a combination to the first client that asks and
    // answers the later one with BadAccess.
    ASSERT_EQ(keyboard.grab('3', kAltShift), 0);
    test::LogCapture log;
    hotkeys->setEnabled(true);
    EXPECT_EQ(log.messages(QStringLiteral("app")),
              QStringList{QStringLiteral("hotkey Alt+Shift+3 not registered: BadAccess (X error 10)")});
    EXPECT_TRUE(hotkeys->isEnabled());
    EXPECT_EQ(hotkeys->registered(),
              (QList<CaptureHotkey>{CaptureHotkey::RecordDisplay, CaptureHotkey::RecordWindow, CaptureHotkey::RecordArea,
                                    CaptureHotkey::StopRecording, CaptureHotkey::CaptureArea}));
    // No half grab is left behind: with Num Lock on, Alt+Shift+3 is not ours either.
    keyboard.tap(XKeyboard::kNumLock);
    // The other client's grab is for exactly Alt+Shift and does not match now, so a leftover Num
    // Lock grab of ours would fire here.
    press({XKeyboard::kAlt, XKeyboard::kShift}, '3');
    keyboard.tap(XKeyboard::kNumLock);
    press({XKeyboard::kAlt, XKeyboard::kShift}, '4');
    press({XKeyboard::kAlt, XKeyboard::kShift}, '1');
    EXPECT_EQ(pressed, (QList<CaptureHotkey>{CaptureHotkey::CaptureArea, CaptureHotkey::RecordDisplay}));
}

TEST_F(HotkeysTest, EnablingTwiceStillGivesOneCallPerPress)
{
    hotkeys->setEnabled(true);
    hotkeys->setEnabled(true);
    // Six, not twelve: the second call adds no registrations.
    EXPECT_EQ(HotkeyHub::instance().count(), 6);
    press({XKeyboard::kAlt, XKeyboard::kShift}, '2');
    EXPECT_EQ(pressed, QList<CaptureHotkey>{CaptureHotkey::RecordWindow});
}

TEST_F(HotkeysTest, SwitchedOffTheKeysReachTheFocusedWindowAgain)
{
    KeyWindow window;
    window.resize(200, 100);
    window.show();
    window.activateWindow();
    // Key events go to the focused window, so without this the later check that the key arrives
    // could fail for the wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    hotkeys->setEnabled(true);
    press({XKeyboard::kAlt, XKeyboard::kShift}, '1');
    EXPECT_EQ(pressed.size(), 1);
    // Looks for the digit only, because the Alt and Shift presses are not grabbed and may reach
    // the window.
    EXPECT_FALSE(window.scanCodes.contains(keyboard.keycode('1')));

    test::LogCapture log;
    hotkeys->setEnabled(false);
    // Switching off again must change nothing and log nothing.
    hotkeys->setEnabled(false);
    EXPECT_FALSE(hotkeys->isEnabled());
    EXPECT_EQ(HotkeyHub::instance().count(), 0);
    press({XKeyboard::kAlt, XKeyboard::kShift}, '1');
    EXPECT_EQ(pressed.size(), 1);
    EXPECT_TRUE(window.scanCodes.contains(keyboard.keycode('1')));
    EXPECT_TRUE(log.messages(QStringLiteral("app")).isEmpty());

    // And back on.
    hotkeys->setEnabled(true);
    press({XKeyboard::kAlt, XKeyboard::kShift}, '1');
    EXPECT_EQ(pressed.size(), 2);
}

TEST_F(HotkeysTest, AnotherOwnersPressNeverReachesThisHandler)
{
    hotkeys->setEnabled(true);
    QObject spatial;
    int spatialPresses = 0;
    // The hub takes XKB key names, which stand for key positions, where XKeyboard takes keysyms.
    ASSERT_TRUE(HotkeyHub::instance().add({"SPCE", platform::Hotkey::Alt | platform::Hotkey::Shift}, &spatial,
                                          [&] { ++spatialPresses; }));
    press({XKeyboard::kAlt, XKeyboard::kShift}, ' ');
    EXPECT_EQ(spatialPresses, 1);
    EXPECT_TRUE(pressed.isEmpty());

    // A combination the hub already routes is not taken twice.
    const auto again = HotkeyHub::instance().add({"AE01", platform::Hotkey::Alt | platform::Hotkey::Shift}, &spatial, [] {});
    // Stops here on an unexpected success, since error() may only be read from a failed result.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, platform::HotkeyError::Kind::Refused);
}

TEST_F(HotkeysTest, PressesArriveOnALaterTurnAndOnlyWhileTheOwnerLives)
{
    hotkeys->setEnabled(true);
    // With Caps Lock the state is 8 + 1 + 2 = 11, and it must still match Alt+Shift+5. True means
    // the hub consumed the event, yet the handler runs only once events are processed.
    EXPECT_TRUE(filter('5', kAltShift | XCB_MOD_MASK_LOCK));
    EXPECT_TRUE(pressed.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(pressed, QList<CaptureHotkey>{CaptureHotkey::RecordArea});

    // Another client's made-up press is not a key the user pressed.
    pressed.clear();
    EXPECT_FALSE(filter('5', kAltShift, true));
    QCoreApplication::processEvents();
    EXPECT_TRUE(pressed.isEmpty());

    EXPECT_FALSE(filter('6', kAltShift));
    EXPECT_TRUE(filter('5', kAltShift));
    // The press is accepted but not yet delivered when its owner goes, so the pending call has to
    // be dropped.
    hotkeys.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(pressed.isEmpty());
    EXPECT_EQ(HotkeyHub::instance().count(), 0);
}
