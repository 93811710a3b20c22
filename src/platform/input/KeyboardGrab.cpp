#include "platform/input/KeyboardGrab.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

namespace nuvaro::platform::input {
namespace {

xcb_connection_t* appConnection()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* native = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

} // namespace

std::uint32_t baseKeysym(std::uint32_t keycode)
{
    xcb_connection_t* c = appConnection();
    if (!c)
        return 0;
    const xcb_setup_t* setup = xcb_get_setup(c);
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
    if (keysym >= 0x1000100 && keysym <= 0x110ffff) {
        const char32_t code = keysym - 0x1000000;
        return QString::fromUcs4(&code, 1);
    }
    return {};
}

Result<std::unique_ptr<KeyboardGrab>, KeyboardGrab::Failure> KeyboardGrab::take(QWindow& window)
{
    xcb_connection_t* c = appConnection();
    if (!c)
        return Failure::NoX11;
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
        c,
        xcb_grab_keyboard(c, 1, xcb_window_t(window.winId()), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                          XCB_GRAB_MODE_ASYNC),
        nullptr);
    const int status = reply ? reply->status : -1;
    std::free(reply);
    switch (status) {
    case XCB_GRAB_STATUS_SUCCESS:
        return std::unique_ptr<KeyboardGrab>(new KeyboardGrab);
    case XCB_GRAB_STATUS_NOT_VIEWABLE:
        return Failure::NotViewable;
    case XCB_GRAB_STATUS_ALREADY_GRABBED:
        return Failure::AlreadyGrabbed;
    default:
        return Failure::Refused;
    }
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

KeyboardGrab::~KeyboardGrab()
{
    if (xcb_connection_t* c = appConnection()) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
}

} // namespace nuvaro::platform::input
