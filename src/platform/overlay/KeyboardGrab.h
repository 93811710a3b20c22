#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

namespace nuvaro::platform {

// The whole keyboard for one of our windows while a full-screen pick runs
// (a window or display pick, an area selection): keys reach the
// application whatever window had the focus, so Esc always ends the pick
// and no key reaches another program meanwhile.
//
// Grabs on the application's own X connection, so the keys arrive as
// ordinary Qt key events at the focused window of ours. The grab window
// must be shown (X refuses a grab for an unmapped window) and another
// client's active grab makes ours fail; grab() may be called again later
// (on a tick) until it holds.
//
// Released by release(), by destruction, and when the application is about
// to quit. Without an X display grab() fails and nothing else happens.
// Main thread only.
class KeyboardGrab final : public QObject {
    Q_OBJECT
public:
    explicit KeyboardGrab(QObject* parent = nullptr);
    ~KeyboardGrab() override;

    // Grabs the keyboard for `window` (moving the grab there when held for
    // another window). True when the grab holds now.
    bool grab(QWindow* window);
    // Gives the keyboard back; nothing when not held.
    void release();
    bool isHeld() const { return m_held; }

    // Puts the X input focus on `window` now. An override-redirect window
    // must take the focus itself, and take it back after a window manager
    // parked it elsewhere (a workspace switch), when Qt still counts the
    // window as active and would not ask again. False without X.
    static bool setInputFocus(QWindow* window);

private:
    QPointer<QWindow> m_window;
    bool m_held = false;
};

} // namespace nuvaro::platform
