#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

namespace nuvaro::dockapps {

// Puts a dock app into the desktop's dock (its favourites) and takes it out
// again, through the desktop's own settings (platform::DesktopFavourites):
// GNOME Shell's favourites when its schema is installed, else Plasma's
// task-manager launchers when its shell is on the bus. Both show a change
// at once. Keeps no state: the desktop's list is the only truth. The list
// is read, changed and written whole without a lock, so a change made by
// someone else in between is lost.
//
// A dock app's entries are the tiles that match it (rules::tileMatches: the
// same bundle identifier, or the same file URL text); every other entry is
// kept as read, in its order.
//
// Blocking (the settings daemon, the shell's answer): call off the main
// thread.
// Where DockPin looks for the dock; tests pass a schema of their own and a
// private bus.
struct DockDesktop {
    QString gnomeSchema = QStringLiteral("org.gnome.shell");
    QDBusConnection bus = QDBusConnection::sessionBus();
};

class DockPin {
public:
    enum class Result {
        Added,   // an entry was appended
        Already, // a matching entry was there; nothing was written
        Failed,  // no dock found, the list unreadable, or the write refused
    };

    using Desktop = DockDesktop;

    // Appends the entry "<bundleID>.desktop" unless a matching one is
    // there.
    static Result pin(const QString& bundleID, const QUrl& fileUrl, const QString& label,
                      const Desktop& desktop = {});

    // Removes every matching entry in one write; true when one was removed.
    // Nothing is written when none matches.
    static bool unpin(const QString& bundleID, const QUrl& fileUrl, const Desktop& desktop = {});

    // True when the list can be read and an entry matches.
    static bool isPinned(const QString& bundleID, const QUrl& fileUrl, const Desktop& desktop = {});
};

} // namespace nuvaro::dockapps
