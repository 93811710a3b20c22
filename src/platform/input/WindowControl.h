#pragma once

#include <QRect>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace nuvaro::platform::input {

// Changes other applications' windows as a pager does: EWMH requests to the
// window manager, which carries them out (or not) on its own time. A window
// is its client window's X id (as in WindowList); rectangles are X pixels of
// the root window, a window's frame being the window with its decorations.
//
// Each change first reads _NET_WM_ALLOWED_ACTIONS and is refused (false,
// nothing sent) when the window manager excludes it there. The operations
// that report whether a change took effect wait for the window manager's
// answer (ConfigureNotify, PropertyNotify) at most `kAnswerTimeout`: they
// end as soon as it answers, and the bound is what a user waits for the
// feedback of a gesture, not what a window manager on an idle machine
// needs (on a busy one it answers in hundreds of milliseconds).
// Main thread only (a connection of its own).
class WindowControl {
public:
    static constexpr std::chrono::milliseconds kAnswerTimeout{2000};

    WindowControl();
    ~WindowControl();
    WindowControl(const WindowControl&) = delete;
    WindowControl& operator=(const WindowControl&) = delete;

    // False without an X display.
    bool isAvailable() const;

    // The window the window manager names active (_NET_ACTIVE_WINDOW); none
    // without one.
    std::optional<std::uint32_t> activeWindow();

    // The window's frame now; none when it doesn't exist.
    std::optional<QRect> frame(std::uint32_t window);

    // Asks for the frame `frame` (position and size; the size the client
    // gets is the frame less the decorations). Where only moving or only
    // resizing is allowed, only that is asked for. Answers the frame the
    // window has once the window manager answered, or after the time-out;
    // none when the whole change was refused or the window is gone.
    std::optional<QRect> setFrame(std::uint32_t window, const QRect& frame);
    // Moves the frame's top-left corner to `topLeft`; false when refused.
    // Doesn't wait.
    bool setPosition(std::uint32_t window, const QPoint& topLeft);

    // _NET_ACTIVE_WINDOW, then a raise (_NET_RESTACK_WINDOW). Doesn't wait.
    bool activate(std::uint32_t window);
    // Iconic state (WM_CHANGE_STATE); true once the window is hidden.
    bool minimize(std::uint32_t window);
    // _NET_CLOSE_WINDOW: the window manager asks the client to close (it
    // may ask the user first). True when the request was sent.
    bool close(std::uint32_t window);
    // Whether _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN.
    bool isFullScreen(std::uint32_t window);
    // Adds or removes full screen; true once the state reads as asked.
    bool setFullScreen(std::uint32_t window, bool on);

private:
    struct X;
    std::unique_ptr<X> m_x;
};

} // namespace nuvaro::platform::input
