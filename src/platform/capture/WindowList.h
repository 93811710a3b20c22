#pragma once

#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace nuvaro::platform::capture {

// One managed window as the window manager describes it (EWMH).
struct WindowInfo {
    enum class Type { Normal, Dialog, Utility, Toolbar, Menu, Splash, Dock, Desktop, Notification, Other };

    // The client window's X id (what a window id means everywhere in the
    // application).
    std::uint32_t id = 0;
    // The window with its decorations (_NET_FRAME_EXTENTS), in X pixels of
    // the root window (top-left space).
    QRect frame;
    QString title;
    // The application: the class part of WM_CLASS.
    QString owner;
    // _NET_WM_PID; where a window names none, the process of the local client
    // that created it (X-Resource). 0 when neither is known.
    std::int64_t pid = 0;
    Type type = Type::Normal;
    bool hidden = false;
    bool sticky = false;
    bool onCurrentDesktop = true;
    // Mapped and viewable now.
    bool viewable = false;
    // _NET_WM_WINDOW_OPACITY as 0..1 (1 when unset).
    double opacity = 1.0;

    // The ordinary layer: a normal or dialog window, not hidden, on the
    // current desktop or sticky.
    bool isLayerZero() const
    {
        return (type == Type::Normal || type == Type::Dialog) && !hidden && viewable && (onCurrentDesktop || sticky);
    }
};

// Reads the window manager's window list. Each read is one batch of requests
// on a connection of its own, so it may run on any thread.
class WindowList {
public:
    // The managed windows front to back (_NET_CLIENT_LIST_STACKING reversed).
    // Empty without a display or an EWMH window manager.
    static std::vector<WindowInfo> read();

    // One window, also when the window manager does not list it (an
    // override-redirect panel); none when it does not exist.
    static std::optional<WindowInfo> window(std::uint32_t id);

    // The name of the running EWMH window manager, empty without one.
    static QString windowManagerName();
};

} // namespace nuvaro::platform::capture
