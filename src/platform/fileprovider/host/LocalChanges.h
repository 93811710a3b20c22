#pragma once

#include "platform/fileprovider/ReplicatedExtension.h"
#include "platform/fileprovider/host/ErrorPolicy.h"
#include "platform/fileprovider/host/Replica.h"
#include "platform/fileprovider/host/RequestTracker.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <map>
#include <set>
#include <memory>

namespace nuvaro::platform::fp::host {

class DriveFileSystem;

// Carries the local changes the replica records (its items' sync flags) to
// the extension, one request per item at a time:
//
//  - a new folder: create, at once; a new file: create, once it has been
//    closed for the quiet period (an editor writes a file in several opens);
//  - changed bytes: modify contents, with the base version the item had
//    when it became dirty, after its last close;
//  - a rename or move: modify, with exactly the name and/or parent field;
//  - a deletion: delete (recursively for a folder).
//
// Fields the extension answers as still pending are sent again later (after
// a back-off that grows while it keeps answering so).
//
// Bytes go as a stable snapshot: a copy made when the request starts, so
// that writes during a long upload never reach it. Changes made while an
// item's request runs wait for it and follow with the next request. An item
// whose folder is still being created waits for the folder; when a create
// returns with the service's id, the replica, its blob, open handles and
// waiting children follow it. Failures go through the host's error policy;
// an item kept back (excluded, or blocked for its name) goes again with the
// user's next change to it. A change answered with no item and no error
// means the service deleted the item: it leaves the replica, its bytes the
// service never saw moved to a recovery folder first.
//
// Everything the flags record survives a restart: a new LocalChanges picks
// up every item with local changes.
//
// Threading: the file system's thread, except contentWritten() (any).
class LocalChanges : public QObject {
    Q_OBJECT
public:
    LocalChanges(DriveFileSystem& fileSystem, std::chrono::milliseconds quietPeriod);
    ~LocalChanges() override;

    // Bytes of the item changed (marks it dirty, keeping its base version).
    void contentWritten(const QString& identifier);
    // Bytes of a new file changed through the handle its creation opened,
    // before its create could start (which waits for the last close and
    // sends its bytes, also after a restart): nothing to record.
    void newFileWritten(const QString& identifier);
    // A handle of the item closed; `last`: no handle has it open any more.
    void fileClosed(const QString& identifier, bool wrote, bool last);
    // A new file was made here.
    void created(const QString& identifier);
    // Another change was recorded on the item: `what` are the flags it
    // added (its flags say what to send).
    void changed(const QString& identifier, SyncFlags what);
    // The item left the replica: nothing more to send for it.
    void forget(const QString& identifier);

    // True while a request for the item runs.
    bool isBusy(const QString& identifier) const;
    // Requests running now.
    int running() const { return int(m_running.size()); }
    // True when a change is due now (processDue() would start it).
    bool hasDue() const;

    // Starts every request whose time has come (by Clock::current()); a
    // timer calls it, tests call it after moving a manual clock.
    void processDue();

Q_SIGNALS:
    // No request runs and none is due before a later wake-up.
    void settled();

private:
    struct Running {
        RequestKind kind;
        SyncFlags sent;
        std::shared_ptr<Progress> progress;
        std::optional<RequestTracker::Ticket> ticket;
        QString snapshot;
        // WorkingSet::listingGeneration() when it was sent.
        quint64 listingGeneration = 0;
    };

    // Schedules every item with local changes.
    void rescan();
    // Schedules the children of the folder whose create just returned that
    // waited for it (those with a time of their own keep it).
    void startWaitingChildren(const QString& folder);
    void schedule(const QString& identifier, const QDateTime& at);
    // Takes the item off the schedule: its time, if it had one.
    std::optional<QDateTime> unschedule(const QString& identifier);
    void start(const QString& identifier);
    void startChange(const ReplicaItem& replica, bool uploadsPaused);
    void track(const QString& identifier, std::shared_ptr<Progress> progress);
    // The service answered a change of the item with no item and no error:
    // it deleted the item, which leaves the replica (its unsynced bytes
    // saved in a recovery folder).
    void dropDeletedOnService(const QString& identifier);
    // Re-arms the timer and tells when nothing is left to do now.
    void settle();
    void finish(const QString& identifier, const ItemPtr& item, ChangedFields pending, bool fetchContents,
                const std::optional<Error>& error);
    // A create or modify as startChange() found it, sent once its snapshot
    // (if it carries bytes) is taken.
    struct Request {
        QString identifier;
        Item item;
        ItemVersion base;
        ChangedFields fields;
    };
    // `snapshot`: none when it could not be taken; `writtenMeanwhile`: the
    // file changed while it was copied (and there is none); `bytes`: what
    // a create's snapshot holds.
    void snapshotTaken(const Request& request, const std::optional<QString>& snapshot, bool writtenMeanwhile,
                       const std::optional<SentBytes>& bytes);
    void send(const Request& request, const std::optional<QString>& snapshotPath, const std::optional<SentBytes>& bytes);
    void armTimer();
    // Removes the file at `path` on a worker, for a file nothing reads any
    // more (an upload's snapshot once the upload ended, a blob once the
    // record that pointed at it moved): an unlink costs the file system's
    // thread, which every create and close of a copy waits for, more than
    // the rest of a small file's bookkeeping there, and so does waking a
    // worker for each. The files of a moment go together. One a kill left
    // behind is a spare file: snapshots go at the next start.
    void removeLater(const QString& path);
    void removeWaiting();

    DriveFileSystem& m_fs;
    std::chrono::milliseconds m_quiet;
    QString m_domain;
    // When each item with changes may be sent next, by item and in time
    // order (thousands wait while a folder is copied in).
    std::map<QString, QDateTime> m_due;
    std::set<std::pair<QDateTime, QString>> m_dueOrder;
    // What the timer was last started for.
    QDateTime m_armedFor;
    std::map<QString, Running> m_running;
    // Changes recorded while an item's request ran (any thread writes it).
    mutable QMutex m_againLock;
    QHash<QString, SyncFlags> m_changedAgain;
    // Answers in a row that left fields pending, per item.
    QHash<QString, int> m_pendingRounds;
    // New items whose create may have reached the service already: found
    // pending at start (a killed process may have sent it), or failed here
    // (the answer may be what was lost). Their create says so, and the
    // extension looks for its own earlier one before creating anything.
    QSet<QString> m_mayExist;
    QTimer m_timer;
    // Files for removeLater(), and when they go.
    QStringList m_removals;
    QTimer m_removalTimer;
};

} // namespace nuvaro::platform::fp::host
