#pragma once

#include "platform/fileprovider/Enumerator.h"
#include "platform/fileprovider/host/ReplicaStore.h"

#include <QObject>
#include <QSet>

#include <map>
#include <memory>

namespace nuvaro::platform::fp::host {

class DriveFileSystem;

// Follows the service's changes into one domain's replica through the
// extension's working-set enumerator.
//
// A run follows the change feed from the domain's anchor, page after page,
// until the extension says no more is coming; each page is applied with its
// anchor in one transaction. Without an anchor (the first start), or when
// the anchor expired, the run takes the current anchor first, then lists the
// whole working set, removes the clean items the listing no longer holds, and
// goes on following changes from the anchor it took: nothing that changed
// during the listing is missed. An item the service showed otherwise after
// that anchor (in a folder's listing, or as the answer to a change made here)
// is not taken for removed when the listing, which may have passed its place
// before it came, does not show it.
//
// Runs never overlap: a signal during a run makes exactly one more run after
// it, however many came. Remote changes never overwrite local ones (the
// store keeps an item with local changes as it is; its pending request meets
// the difference), and new contents of a file that is open here wait for its
// last close. The kernel's caches of every item a run changed, moved,
// removed or dropped the bytes of are invalidated.
//
// A paused domain (disconnected, not authenticated) does not run; its
// resumption signals a run. A run that fails ends; the next signal retries.
//
// Threading: the file system's thread.
class WorkingSet : public QObject {
    Q_OBJECT
public:
    explicit WorkingSet(DriveFileSystem& fileSystem);
    ~WorkingSet() override;

    // Asks for a run: now, or after the one in progress.
    void signal();
    bool isRunning() const { return m_running; }

    // The last handle of the item closed: new contents that waited for it
    // apply now.
    void fileClosed(const QString& identifier);

    // Full listings started so far. A request to the service keeps the
    // value from when it was made, and hands it to sawOnService() with the
    // items the service answered with.
    quint64 listingGeneration() const { return m_generation; }
    // The service showed `identifier` in answer to a request made at
    // `generation`: when that was during the full listing in progress, the
    // item is there since the listing's anchor.
    void sawOnService(const QString& identifier, quint64 generation);
    // The service handed back `item` as it now holds it (with a deletion it
    // refused): applied as a listed item is, with the same rules.
    void applyServiceItem(const ItemPtr& item);

Q_SIGNALS:
    // A run ended and no other is asked for. `ok`: it reached the end of the
    // feed.
    void idle(bool ok);

private:
    void run();
    void enumerateAll();
    void listPage(const Page& page, const SyncAnchor& anchor);
    void finishListing(const SyncAnchor& anchor);
    void followChanges(const SyncAnchor& anchor);
    void endRun(bool ok);
    bool paused() const;
    // Applies `apply` to the store and takes the consequences outside it:
    // dropped bytes, deferred contents, kernel caches of `touched` items.
    bool apply(const QStringList& touched,
               const std::function<std::optional<ReplicaStore::Applied>()>& apply);

    DriveFileSystem& m_fs;
    QString m_domain;
    std::shared_ptr<Enumerator> m_enumerator;
    bool m_running = false;
    bool m_again = false;
    // Bumped when the object goes: answers of its pulls find nobody.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The ids a full listing reported so far, and those the service showed
    // otherwise since its anchor.
    QSet<QString> m_listed;
    quint64 m_generation = 0;
    bool m_listing = false;
    // New versions of open files, applied after their last close.
    std::map<QString, ItemPtr> m_deferred;
};

} // namespace nuvaro::platform::fp::host
