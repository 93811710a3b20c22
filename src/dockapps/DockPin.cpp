/*
 * Adds, removes and looks up a dock app in the desktop's favourites. Each operation tries GNOME
 * first and turns to Plasma only when no GNOME list can be read, so one call never changes both.
 * The three share matches() for GNOME entries and plasmaLaunchers() for Plasma, so an entry added
 * by one is found by the others if they get the same identifier and URL.
 */
#include "dockapps/DockPin.h"

#include "dockapps/DockAppsRules.h"
#include "platform/desktop/DesktopFavourites.h"

namespace nuvaro::dockapps {

using platform::DesktopFavourites;

namespace {

// The entry is first parsed into a tile, so both identifier forms and a file URL can match.
bool matches(const QString& entry, const QString& bundleID, const QUrl& fileUrl)
{
    return rules::tileMatches(rules::tileOfFavourite(entry), bundleID, fileUrl);
}

// The launchers Plasma may hold for this dock app: by its desktop id, or by
// the bundle's file URL.
QStringList plasmaLaunchers(const QString& bundleID, const QUrl& fileUrl)
{
    // The label can stay empty because favouriteOf() reads only the identifier.
    const QString byId = rules::favouriteOf(rules::dockTile(fileUrl, {}, bundleID), true);
    return {byId, fileUrl.toString(QUrl::FullyEncoded)};
}

} // namespace

DockPin::Result DockPin::pin(const QString& bundleID, const QUrl& fileUrl, const QString& label,
                             const Desktop& desktop)
{
    const rules::DockTile tile = rules::dockTile(fileUrl, label, bundleID);
    if (const auto favourites = DesktopFavourites::gnomeFavourites(desktop.gnomeSchema)) {
        for (const QString& entry : *favourites) {
            if (matches(entry, bundleID, fileUrl))
                return Result::Already;
        }
        // The new entry goes at the end of a copy, so the user's own order stays. A refused write
        // is final: Plasma is not tried after it.
        QStringList changed = *favourites;
        changed.append(rules::favouriteOf(tile, false));
        return DesktopFavourites::setGnomeFavourites(changed, desktop.gnomeSchema) ? Result::Added : Result::Failed;
    }
    if (DesktopFavourites::plasmaAvailable(desktop.bus)) {
        // Plasma is given the plain desktop id to pin, while the launcher list holds the forms
        // under which the app may already be there.
        const QString desktopId = rules::favouriteOf(tile, false);
        switch (DesktopFavourites::plasmaPin(desktopId, plasmaLaunchers(bundleID, fileUrl), desktop.bus)) {
        case DesktopFavourites::PlasmaOutcome::Added:
            return Result::Added;
        case DesktopFavourites::PlasmaOutcome::Already:
            return Result::Already;
        // Any other outcome counts as a failure, including ones that only make sense for removal.
        default:
            return Result::Failed;
        }
    }
    return Result::Failed;
}

bool DockPin::unpin(const QString& bundleID, const QUrl& fileUrl, const Desktop& desktop)
{
    if (const auto favourites = DesktopFavourites::gnomeFavourites(desktop.gnomeSchema)) {
        QStringList kept;
        for (const QString& entry : *favourites) {
            if (!matches(entry, bundleID, fileUrl))
                kept.append(entry);
        }
        // Equal sizes mean that nothing matched, so no write is made. With five entries and two
        // matches, the three kept are written once.
        if (kept.size() == favourites->size())
            return false;
        // Removed from the list the user sees whether or not the write is
        // confirmed; a refused write is reported like the desktop does.
        return DesktopFavourites::setGnomeFavourites(kept, desktop.gnomeSchema);
    }
    if (DesktopFavourites::plasmaAvailable(desktop.bus))
        return DesktopFavourites::plasmaUnpin(plasmaLaunchers(bundleID, fileUrl), desktop.bus)
               == DesktopFavourites::PlasmaOutcome::Removed;
    return false;
}

bool DockPin::isPinned(const QString& bundleID, const QUrl& fileUrl, const Desktop& desktop)
{
    if (const auto favourites = DesktopFavourites::gnomeFavourites(desktop.gnomeSchema)) {
        for (const QString& entry : *favourites) {
            if (matches(entry, bundleID, fileUrl))
                return true;
        }
        return false;
    }
    // Nothing is pinned here: Already is how the search reports a launcher that it found.
    if (DesktopFavourites::plasmaAvailable(desktop.bus))
        return DesktopFavourites::plasmaFind(plasmaLaunchers(bundleID, fileUrl), desktop.bus)
               == DesktopFavourites::PlasmaOutcome::Already;
    return false;
}

} // namespace nuvaro::dockapps
