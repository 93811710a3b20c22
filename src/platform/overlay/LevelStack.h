#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <memory>
#include <vector>

namespace nuvaro::platform {

// The stacking levels of our floating windows, low to high. A window of a
// higher level is always above one of a lower level, and all of them are
// above every window of other programs (full-screen ones included). Values
// only matter by their order; new levels slot in between.
enum class WindowLevel : int {
    // The voice assistant's floating panels (input bar, tiles, waves).
    AssistantFloat = 3,
    // Head-up display panels: control bar, camera bubble, teleprompter, toast.
    Hud = 25,
    // The voice assistant's panels while Spatial Mode shows, and the one
    // above them.
    AssistantSpatial = 26,
    AssistantSpatialFront = 27,
    // The recorder set-up panel's floating clusters.
    SetupFloat = 101,
    // Full-screen overlays: pickers, area selector, countdown, area frame.
    Overlay = 1000,
};

// Keeps our floating windows in level order above the other programs'
// windows. X11 has no window levels: a window manager stacks managed
// windows as it likes (a full-screen window it raises goes on top), and
// override-redirect windows stay where they were put. So this watches the
// root window's children and, whenever another program's window (one the
// window manager manages) or a window of a lower level ends up above one
// of ours, raises ours again, lowest level first.
//
// Accepts override-redirect windows (raised directly) and managed ones
// (asked of the window manager, which may refuse). Other programs'
// override-redirect windows (menus, tooltips, notifications) may stay
// above ours. Within one level, windows added later go higher, unless one
// is kept directly above another (keepAbove()).
//
// Without an X display it keeps its table and does nothing else. Main
// thread only.
class LevelStack final : public QObject {
    Q_OBJECT
public:
    static LevelStack& shared();

    explicit LevelStack(QObject* parent = nullptr);
    ~LevelStack() override;

    // Puts `window` into the stack at `level`, or moves it there. The
    // window leaves the stack when it is destroyed. Its native window is
    // created here if it has none yet.
    void add(QWindow* window, int level);
    void add(QWindow* window, WindowLevel level) { add(window, static_cast<int>(level)); }
    void remove(QWindow* window);
    // Keeps `window` directly above `base` while both are in the stack at
    // the same level, whichever was added first (a window that follows
    // another one, made after it, stays above it). Windows of other levels
    // keep their order; a later window of the level goes above both. A null
    // `base`, or `base` leaving the stack, puts `window` back in its own
    // place. Nothing when `window` is not in the stack.
    void keepAbove(QWindow* window, QWindow* base);
    // The window's level, or -1 when it is not in the stack.
    int level(const QWindow* window) const;

    // Checks the stacking now and raises our windows where needed. Runs by
    // itself after every change the X server reports; tests call it to
    // settle at once. False when nothing needed raising.
    bool restack();

    // True when the stack watches an X display.
    bool isWatching() const;

private:
    struct Entry {
        QPointer<QWindow> window;
        int level = 0;
        std::uint64_t order = 0;
        QPointer<QWindow> base;
    };
    void scheduleRestack();
    void readEvents();
    std::vector<Entry> desiredOrder() const;

    struct X;
    std::unique_ptr<X> m_x;
    std::vector<Entry> m_entries;
    std::uint64_t m_nextOrder = 0;
    bool m_restackQueued = false;
    // Times of the latest restacks, to back off when a window manager keeps
    // putting a window back above ours.
    std::vector<qint64> m_recentRestacks;
};

} // namespace nuvaro::platform
