#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

namespace nuvaro::platform {

// What ends or refreshes a full-screen pick on X11, watched on a connection
// of our own while the pick runs:
// - focusTaken: another client took the input focus from our windows (the
//   application "resigns active"). Focus moves caused by a keyboard grab or
//   its release, moves between our own windows and a focus left on no
//   client (none, the root, the window manager's own check window, where
//   a workspace switch parks it) do not count;
// - currentDesktopChanged: the window manager switched the workspace
//   (_NET_CURRENT_DESKTOP changed on the root window).
//
// Without an X display it reports nothing. Main thread only.
class DesktopWatch final : public QObject {
    Q_OBJECT
public:
    explicit DesktopWatch(QObject* parent = nullptr);
    ~DesktopWatch() override;

    // Our windows (X ids) whose loss of the focus to another client counts.
    // Replaces the set given before.
    void setOwnWindows(std::vector<std::uint32_t> windows);

    bool isWatching() const;

Q_SIGNALS:
    void focusTaken();
    void currentDesktopChanged();

private:
    void readEvents();
    bool isOwn(std::uint32_t window) const;

    struct X;
    std::unique_ptr<X> m_x;
    std::vector<std::uint32_t> m_own;
};

} // namespace nuvaro::platform
