#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <optional>

namespace nuvaro::platform {

// The launchers the desktop keeps in its dock or panel, through the
// desktop's own settings. Both shells show a change at once.
//
// GNOME Shell: the desktop ids (such as "org.gnome.Nautilus.desktop") of
// the "favorite-apps" key of the "org.gnome.shell" schema, read and written
// as a whole list through GSettings.
//
// KDE Plasma: the launchers of the panels' task managers, changed by a
// script that Plasma's shell runs (org.kde.PlasmaShell.evaluateScript);
// there a launcher is "applications:<desktop id>" or the file URL of a
// desktop entry.
//
// Blocking: the GSettings write waits for the settings daemon, the Plasma
// calls for the shell's answer (bounded by a time-out). Call them off the
// main thread.
class DesktopFavourites {
public:
    // The favourites list; none when the schema or its key is not installed
    // (asked first: GSettings aborts the process on a missing schema) or
    // the key holds no list of text.
    static std::optional<QStringList> gnomeFavourites(const QString& schema = QStringLiteral("org.gnome.shell"));

    // Replaces the whole list and waits until it is written. False when the
    // schema is missing or the write is refused (a locked key).
    static bool setGnomeFavourites(const QStringList& favourites,
                                   const QString& schema = QStringLiteral("org.gnome.shell"));

    // True when Plasma's shell owns its name on `bus`.
    static bool plasmaAvailable(const QDBusConnection& bus = QDBusConnection::sessionBus());

    // What a Plasma script found or did.
    enum class PlasmaOutcome {
        Added,   // the first task manager got the launcher
        Already, // some task manager already has one of them
        Removed, // at least one launcher was taken out
        Absent,  // nothing matched
        Failed,  // no shell, no task manager, or an answer not understood
    };
    // Appends "applications:<desktopId>" to the first task manager's
    // launchers unless any task manager holds one of `launchers` (the forms
    // that stand for the same application).
    static PlasmaOutcome plasmaPin(const QString& desktopId, const QStringList& launchers,
                                   const QDBusConnection& bus = QDBusConnection::sessionBus());
    // Takes every launcher equal to one of `launchers` out of every task
    // manager, each task manager in one write.
    static PlasmaOutcome plasmaUnpin(const QStringList& launchers,
                                     const QDBusConnection& bus = QDBusConnection::sessionBus());
    // Already when a task manager holds one of `launchers`, else Absent.
    static PlasmaOutcome plasmaFind(const QStringList& launchers,
                                    const QDBusConnection& bus = QDBusConnection::sessionBus());

    // The script plasmaPin, plasmaUnpin or plasmaFind sends. Every value in
    // it is a JSON string literal, so no launcher text can change what the
    // script does.
    enum class PlasmaAction { Pin, Unpin, Find };
    static QString plasmaScript(PlasmaAction action, const QString& desktopId, const QStringList& launchers);
};

} // namespace nuvaro::platform
