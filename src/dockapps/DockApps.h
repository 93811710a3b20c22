#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <functional>

namespace nuvaro::dockapps {

// The host's dock apps. What runs of a dock app: the process that owns the
// session-bus name of its bundle identifier (SingleInstance::busNameFor).
// A bus name proves nothing about who holds it, so a process is forced to
// end only when its executable lies inside that dock app's bundle; any
// other owner (a squatter, a stale copy elsewhere) is only asked.
class DockApps {
public:
    // How quit() waits between its checks; tests pass one that returns at
    // once.
    using Sleep = std::function<void(std::chrono::milliseconds)>;
    static void realSleep(std::chrono::milliseconds duration);

    // Quits the running copy of the dock app `bundleID` whose bundle is at
    // `bundlePath`: asks it to quit (org.freedesktop.Application's "quit"
    // action), checks up to 50 times 0.1 s apart whether its connection has
    // left the bus, then forces it (SIGKILL) when it has not and its
    // executable lies inside the bundle, waits 0.3 s and returns without
    // checking again: at most about 5.3 s. Returns at once when nothing
    // owns the name. Blocks its thread: call it off the main thread.
    static void quit(const QString& bundleID, const QString& bundlePath,
                     const QDBusConnection& bus = QDBusConnection::sessionBus(), const Sleep& sleep = realSleep);

    // Forces the running copy at once and does not wait (a build about to
    // replace the bundle), under the same rule: only when its executable
    // lies inside `bundlePath`. True when a process was sent the signal.
    static bool forceQuit(const QString& bundleID, const QString& bundlePath,
                          const QDBusConnection& bus = QDBusConnection::sessionBus());

    static constexpr int kQuitChecks = 50;
    static constexpr std::chrono::milliseconds kQuitCheckInterval{100};
    static constexpr std::chrono::milliseconds kAfterForce{300};
};

} // namespace nuvaro::dockapps
