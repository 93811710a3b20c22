/*
 * Holds a keyboard grab for one window at a time, asked for and given back through the input
 * layer. Quitting and destruction both end in release().
 */
#include "platform/overlay/KeyboardGrab.h"

#include "platform/capture/XcbSupport.h"
#include "platform/input/KeyboardGrab.h"

#include <QCoreApplication>

namespace nuvaro::platform {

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
    if (!window)
        return false;
    // A destroyed window reads as null here, so a new window always leads to a new request.
    if (m_held && m_window == window)
        return true;
    m_held = input::KeyboardGrab::request(*window).ok();
    m_window = m_held ? window : nullptr;
    return m_held;
}

bool KeyboardGrab::setInputFocus(QWindow* window)
{
    xcb_connection_t* c = capture::xcb::applicationConnection();
    if (!c || !window)
        return false;
    // True means the request was sent, not that the focus moved. Should the window become
    // unviewable, X passes the focus to its parent.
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
    input::KeyboardGrab::giveBack();
}

} // namespace nuvaro::platform
