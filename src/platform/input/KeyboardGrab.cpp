/*
 * Reads key labels from the X keyboard map and ties the session's keyboard grab to the lifetime of
 * an object. take() asks the server through request() and creates a KeyboardGrab only on success,
 * so the destructor's ungrab answers a grab that was granted. Both use the application's
 * connection, because X ties a grab to the client that made it.
 */
#include "platform/input/KeyboardGrab.h"

#include "platform/capture/XcbSupport.h"

#include <QWindow>

#include <cstdlib>

namespace nuvaro::platform::input {

std::uint32_t baseKeysym(std::uint32_t keycode)
{
    xcb_connection_t* c = capture::xcb::applicationConnection();
    if (!c)
        return 0;
    const xcb_setup_t* setup = xcb_get_setup(c);
    // The server rejects keycodes outside this range, and the check must come before the cast to
    // the 8-bit xcb_keycode_t, which would turn 300 into 44.
    if (keycode < setup->min_keycode || keycode > setup->max_keycode)
        return 0;
    xcb_get_keyboard_mapping_reply_t* reply
        = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, xcb_keycode_t(keycode), 1), nullptr);
    if (!reply)
        return 0;
    std::uint32_t keysym = 0;
    if (reply->keysyms_per_keycode > 0 && xcb_get_keyboard_mapping_keysyms_length(reply) > 0)
        keysym = xcb_get_keyboard_mapping_keysyms(reply)[0];
    std::free(reply);
    return keysym;
}

QString keysymText(std::uint32_t keysym)
{
    // Latin-1 keysyms are their code points; Unicode ones carry theirs under
    // 0x1000000. Everything else needs the keysym tables, which the callers
    // don't: they fall back on the event's own text.
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        return QString(QChar(char16_t(keysym)));
    // For example, 0x10020ac gives 0x20ac, the euro sign; the upper bound gives 0x10ffff, the last
    // Unicode code point.
    if (keysym >= 0x1000100 && keysym <= 0x110ffff) {
        const char32_t code = keysym - 0x1000000;
        return QString::fromUcs4(&code, 1);
    }
    return {};
}

Result<void, KeyboardGrab::Failure> KeyboardGrab::request(QWindow& window)
{
    xcb_connection_t* c = capture::xcb::applicationConnection();
    if (!c)
        return Failure::NoX11;
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
        c,
        xcb_grab_keyboard(c, 1, xcb_window_t(window.winId()), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                          XCB_GRAB_MODE_ASYNC),
        nullptr);
    // -1 matches no grab status, so a missing reply ends in Refused, together with the frozen and
    // invalid-time answers.
    const int status = reply ? reply->status : -1;
    std::free(reply);
    switch (status) {
    case XCB_GRAB_STATUS_SUCCESS:
        return {};
    case XCB_GRAB_STATUS_NOT_VIEWABLE:
        return Failure::NotViewable;
    case XCB_GRAB_STATUS_ALREADY_GRABBED:
        return Failure::AlreadyGrabbed;
    default:
        return Failure::Refused;
    }
}

void KeyboardGrab::giveBack()
{
    if (xcb_connection_t* c = capture::xcb::applicationConnection()) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        // An ungrab has no reply to wait for, so without the flush it could sit in xcb's output
        // buffer while the keyboard stays held.
        xcb_flush(c);
    }
}

Result<std::unique_ptr<KeyboardGrab>, KeyboardGrab::Failure> KeyboardGrab::take(QWindow& window)
{
    auto granted = request(window);
    if (!granted.ok())
        return granted.error();
    return std::unique_ptr<KeyboardGrab>(new KeyboardGrab);
}

QString KeyboardGrab::describe(Failure failure)
{
    switch (failure) {
    case Failure::NoX11:
        return QStringLiteral("no X11 session");
    case Failure::NotViewable:
        return QStringLiteral("the window is not on screen");
    case Failure::AlreadyGrabbed:
        return QStringLiteral("another client holds the keyboard");
    case Failure::Refused:
        return QStringLiteral("the X server refused the grab");
    }
    return {};
}

KeyboardGrab::~KeyboardGrab() { giveBack(); }

} // namespace nuvaro::platform::input
