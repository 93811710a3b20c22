#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace nuvaro::platform {

// An application's count on its dock icon, through the
// com.canonical.Unity.LauncherEntry interface: docks that support it (Dash
// to Dock, Plasma's task manager, Plank) show the count on the icon of the
// desktop entry `desktopId`. Plain GNOME Shell shows nothing. The signal
// needs no answer: nothing waits.
class LauncherBadge {
public:
    // Shows `count` on the icon, or no count when none.
    static bool update(const QString& desktopId, std::optional<qint64> count,
                       const QDBusConnection& bus = QDBusConnection::sessionBus());

    static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
    static constexpr const char* kPath = "/com/corby/works/nuvarodesktop/LauncherEntry";
};

} // namespace nuvaro::platform
