#include "platform/overlay/KeyboardGrab.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace nuvaro::platform {

namespace {

xcb_connection_t* applicationConnection()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* native = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

} // namespace

KeyboardGrab::KeyboardGrab(QObject* parent) : QObject(parent)
{
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &KeyboardGrab::release);
}

KeyboardGrab::~KeyboardGrab()
{
    release();
}

bool KeyboardGrab::grab(QWindow* window)
{
    xcb_connection_t* c = applicationConnection();
    if (!c || !window)
        return false;
    if (m_held && m_window == window)
        return true;
    // Owner events on: keys go to whichever of our windows has the focus,
    // as without a grab; only other programs stop seeing them.
    const auto cookie = xcb_grab_keyboard(c, 1, static_cast<xcb_window_t>(window->winId()), XCB_CURRENT_TIME,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    auto* reply = xcb_grab_keyboard_reply(c, cookie, nullptr);
    m_held = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    m_window = m_held ? window : nullptr;
    return m_held;
}

bool KeyboardGrab::setInputFocus(QWindow* window)
{
    xcb_connection_t* c = applicationConnection();
    if (!c || !window)
        return false;
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window->winId()), XCB_CURRENT_TIME);
    xcb_flush(c);
    return true;
}

void KeyboardGrab::release()
{
    if (!m_held)
        return;
    m_held = false;
    m_window = nullptr;
    if (xcb_connection_t* c = applicationConnection()) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
}

} // namespace nuvaro::platform
