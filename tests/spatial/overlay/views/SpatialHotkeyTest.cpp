// Alt+Shift+Space on a display of the test's own: presses are XTest events,
// another application's window has the focus, and a second X client can hold
// the combination first.
#include "spatial/overlay/SpatialHotkey.h"

#include "platform/input/InputInjector.h"
#include "spatial/overlay/SpatialOverlayController.h"
#include "status/hotkeys/XKeyboard.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/TestXClient.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

using nuvaro::platform::HotkeyHub;
using nuvaro::platform::input::InputInjector;
using nuvaro::spatial::SpatialHotkey;
using nuvaro::spatial::SpatialOverlayController;
using nuvaro::test::XKeyboard;

const nuvaro::test::DisplayForSuite kDisplay("SpatialHotkeyPresses", {.size = {1280, 800}});

constexpr xcb_keysym_t kSpace = 0x20;
constexpr quint16 kAltShift = XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;

class SpatialHotkeyPresses : public ::testing::Test {
protected:
    void press()
    {
        ASSERT_TRUE(input.tapKey(kSpace, InputInjector::Alt | InputInjector::Shift));
        QTest::qWait(150);
    }

    InputInjector input;
    XKeyboard keyboard;
    int presses = 0;
    std::unique_ptr<SpatialHotkey> hotkey = std::make_unique<SpatialHotkey>([this] { ++presses; });
};

} // namespace

TEST_F(SpatialHotkeyPresses, TogglesTheOverlayWhileAnotherApplicationHasTheFocus)
{
    nuvaro::test::TestXClient client;
    ASSERT_NE(client.window(), 0u);
    SpatialOverlayController overlay(nullptr, [](QUrl) {});
    SpatialHotkey toggle([&overlay] { overlay.toggle(); });
    ASSERT_TRUE(toggle.registerKey());
    EXPECT_TRUE(toggle.isRegistered());

    press();
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.isActive(); }, 5000));
    EXPECT_EQ(overlay.previousWindow(), client.window());
    press();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay.isActive(); }, 5000));
    // The other application's window never saw the key.
    EXPECT_TRUE(client.takeLines().filter(QStringLiteral("typed")).isEmpty());
    EXPECT_EQ(SpatialHotkey::displayString(), QStringLiteral("⌥⇧Space"));
}

TEST_F(SpatialHotkeyPresses, ASecondRegistrationGrabsNothingMore)
{
    ASSERT_TRUE(hotkey->registerKey());
    ASSERT_TRUE(hotkey->registerKey());
    EXPECT_EQ(HotkeyHub::instance().count(), 1);
    press();
    EXPECT_EQ(presses, 1);

    // Another owner of this process is refused by the hub, without an X error.
    nuvaro::test::LogCapture log;
    SpatialHotkey other([] {});
    EXPECT_FALSE(other.registerKey());
    EXPECT_EQ(log.messages(QStringLiteral("app")),
              QStringList{QStringLiteral("spatial hotkey ⌥⇧Space not registered: already registered")});
}

TEST_F(SpatialHotkeyPresses, ACombinationAnotherClientHoldsIsLoggedAndCanBeRetried)
{
    ASSERT_EQ(keyboard.grab(kSpace, kAltShift), 0);
    nuvaro::test::LogCapture log;
    EXPECT_FALSE(hotkey->registerKey());
    EXPECT_FALSE(hotkey->isRegistered());
    EXPECT_EQ(log.messages(QStringLiteral("app")),
              QStringList{QStringLiteral("spatial hotkey ⌥⇧Space not registered: BadAccess (X error 10)")});
    EXPECT_EQ(HotkeyHub::instance().count(), 0);

    // The other client lets go: the next try takes it.
    xcb_ungrab_key(keyboard.connection(), keyboard.keycode(kSpace), keyboard.root(), kAltShift);
    xcb_flush(keyboard.connection());
    free(xcb_get_input_focus_reply(keyboard.connection(), xcb_get_input_focus(keyboard.connection()), nullptr));
    EXPECT_TRUE(hotkey->registerKey());
    press();
    EXPECT_EQ(presses, 1);
}

TEST_F(SpatialHotkeyPresses, DestroyingItUngrabsAndDropsAQueuedPress)
{
    ASSERT_TRUE(hotkey->registerKey());
    // A press as the X server reports a grabbed one, handed to the hub's
    // filter: it is queued for the next turn of the event loop.
    xcb_key_press_event_t event{};
    event.response_type = XCB_KEY_PRESS;
    event.detail = keyboard.keycode(kSpace);
    event.root = event.event = keyboard.root();
    event.state = kAltShift;
    ASSERT_TRUE(HotkeyHub::instance().nativeEventFilter("xcb_generic_event_t", &event, nullptr));
    hotkey.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(presses, 0);
    EXPECT_EQ(HotkeyHub::instance().count(), 0);
    // Free again for any client, once the server has read our ungrab (it
    // is sent, but another connection's grab may be handled before it).
    EXPECT_TRUE(QTest::qWaitFor([&] { return keyboard.grab(kSpace, kAltShift) == 0; }, 2000));
}
