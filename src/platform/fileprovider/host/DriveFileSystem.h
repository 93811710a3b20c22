#pragma once

#include "platform/Result.h"
#include "platform/fileprovider/FileProviderError.h"
#include "platform/fileprovider/ReplicatedExtension.h"
#include "platform/fileprovider/host/Replica.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::platform::fp::host {

class DriveHost;
class LocalChanges;
class WorkingSet;
class FailedThumbnails;

// What a file-system call comes to: a value, or an errno as POSIX names it.
template <typename T>
using FsResult = Result<T, int>;

// The errno a file-system call fails with when the extension answered with
// `error`.
int errnoFor(const Error& error);

// One entry of a folder listing, under the name it shows on this machine,
// with the attributes a lookup of it would answer when it was listed.
struct DirectoryEntry {
    QByteArray name;
    quint64 inode = 0;
    bool folder = false;
    struct stat attributes {};
};

// The kernel's caches of a mount, which the file system drops when the
// replica changed under them. The FUSE session implements it; without a
// mount nothing caches.
class KernelCache {
public:
    virtual ~KernelCache() = default;
    // The attributes and cached pages of `inode`.
    virtual void invalidateInode(quint64 inode) = 0;
    // The attributes of `inode` alone: its bytes are unchanged, and the
    // pages the kernel read of them stay.
    virtual void invalidateAttributes(quint64 inode) = 0;
    // The name `name` in the folder `parentInode`: the kernel asks for it
    // again before its next use. A name that still leads to the same item
    // keeps the kernel's inode, and the pages cached with it.
    virtual void invalidateEntry(quint64 parentInode, const QByteArray& name) = 0;
    // The item of inode `from` is gone and `to` took its bytes under the
    // name it had (a safe save): where the kernel still knows `from` by that
    // name, `from` stands for `to`.
    virtual void replaced(quint64 from, quint64 to)
    {
        Q_UNUSED(from);
        Q_UNUSED(to);
    }
};

// The extended attribute that tells an item's state: "dataless",
// "materialised", "uploading" or "error: <reason>".
inline constexpr const char* kStateAttribute = "user.nuvaro.state";

// The errno for reading the extended attribute `name` other than
// kStateAttribute: the user namespace is there without such an attribute
// (ENODATA); the others (security labels, ACLs) are not supported at all
// (ENOTSUP), which tools like `ls -l` remember for the whole mount instead of
// asking again for every file.
int missingAttributeError(const char* name);

// One domain's replica as a POSIX file system: the calls of a FUSE low-level
// file system, on inode numbers (the replica's; the root container is 1),
// answered from the replica store and, where the replica lacks something,
// from the extension: a folder whose children were never listed is listed
// (every page) on first lookup or listing, and a file without local bytes is
// fetched on first open, once however many callers wait for it. Local
// changes go to LocalChanges, which carries them to the extension.
//
// Names: an item shows under its local name; where several items of one
// folder share a name, the one the replica knew first keeps it and the
// others show as "stem (hash).ext", hash being 8 hex digits of the item's id
// (stable for the item, whatever else the folder holds). Items without the
// writing capability are read-only (mode and refusals). Symbolic links and
// special files are never made.
//
// Threading: the calls that take a Reply run on the file system's thread
// (the extension's, with an event loop) and answer through the reply, on
// that thread, once, possibly before they return. read() and write() work
// on an open handle from any thread and never wait for the extension.
class DriveFileSystem : public QObject {
    Q_OBJECT
public:
    template <typename T>
    using Reply = std::function<void(FsResult<T>)>;
    using Done = std::function<void(int errorNumber)>; // 0 for success
    using RequestId = quint64;

    struct Options {
        // The wait after a new file's last close before it is created on the
        // service (editors write a file in several opens).
        std::chrono::milliseconds quietPeriod{2000};
        // The owner the mount shows for every item.
        uid_t uid = 0;
        gid_t gid = 0;
        // The thumbnail cache that gets failure records for the dataless
        // files of listed folders (FailedThumbnails); none: no records.
        QString thumbnailCache;
    };

    // Serves `domain` of `host` (which outlives it) through `extension`
    // (none: only what the replica holds is served; listings and fetches
    // fail with EIO).
    DriveFileSystem(DriveHost& host, QString domain, std::shared_ptr<ReplicatedExtension> extension,
                    Options options);
    ~DriveFileSystem() override;

    const QString& domain() const { return m_domain; }
    DriveHost& host() { return m_host; }
    LocalChanges& changes() { return *m_changes; }
    // Follows the service's changes; its first run starts when asked for
    // (signal()), as the host does once the domain is mounted.
    WorkingSet& workingSet() { return *m_workingSet; }
    ReplicatedExtension* extension() const { return m_extension.get(); }

    // Installs the mount's caches (none: no mount). The cache outlives its
    // installation.
    void setKernelCache(KernelCache* cache);
    bool hasKernelCache() const { return m_kernel != nullptr; }
    // Where the mount shows (for the paths thumbnailers see); empty: not
    // mounted.
    void setMountPath(const QString& path) { m_mountPath = path; }
    // Where the kernel may cache an item: its inode, and its name in its
    // folder.
    struct KernelName {
        quint64 inode = 0;
        quint64 parentInode = 0;
        QByteArray name;
        bool operator==(const KernelName&) const = default;
    };
    std::optional<KernelName> kernelName(const QString& identifier) const;
    KernelName kernelName(const ReplicaItem& item) const;
    // Whether the item's bytes changed since the kernel may have read them.
    enum class Bytes { Kept, Changed };
    // Drops the kernel's view of the item: its attributes and name, and its
    // cached pages when its bytes changed (kept, they spare the next open
    // a read of every byte through the host).
    void invalidate(const QString& identifier, Bytes bytes);
    void invalidate(const KernelName& name, Bytes bytes);
    // Drops the kernel's attributes and pages of an item whose bytes
    // changed, and its names only when it no longer shows as `before`: the
    // kernel forgets an inode whose last name it drops, and with it the
    // pages read since, which a second open would otherwise find cached.
    void invalidateContents(const QString& identifier, const std::optional<KernelName>& before);

    // -- Names and attributes ------------------------------------------------

    void lookup(quint64 parent, const QByteArray& name, Reply<struct stat> reply);
    // lookup() answered from the replica alone, from any thread: none when
    // the folder must be listed first (then lookup() on the file system's
    // thread does it).
    std::optional<FsResult<struct stat>> lookupListed(quint64 parent, const QByteArray& name) const;
    // Answers at once, from any thread.
    void getattr(quint64 inode, Reply<struct stat> reply) const;
    void readdir(quint64 inode, Reply<std::vector<DirectoryEntry>> reply);
    // Only kStateAttribute exists; missingAttributeError() for any other name.
    void getxattr(quint64 inode, const QByteArray& name, Reply<QByteArray> reply);
    void listxattr(quint64 inode, Reply<std::vector<QByteArray>> reply);

    // -- Contents ------------------------------------------------------------

    // Opens a file with the open(2) `flags`; the handle number reads and
    // writes it until release(). A file without local bytes is fetched
    // first, unless it is truncated (O_TRUNC with write access). `request`
    // names the call for interrupt().
    void open(quint64 inode, int flags, RequestId request, Reply<quint64> reply);
    // The caller of `request` gave up: it gets EINTR, and a fetch nobody
    // waits for any more is cancelled.
    void interrupt(RequestId request);

    FsResult<QByteArray> read(quint64 handle, qint64 offset, qint64 size) const;
    FsResult<qint64> write(quint64 handle, qint64 offset, const char* data, qint64 size);
    // fsync(2) of an open handle's bytes, and of the replica's records: 0 or
    // an errno.
    int sync(quint64 handle, bool dataOnly) const;
    // The descriptor of the local file an open handle reads, for the kernel
    // to read it itself; valid until release(). -1 for no such handle.
    int descriptor(quint64 handle) const;
    // The kernel writes the handle's file itself: it counts as written.
    void markWritten(quint64 handle);
    // Closes the handle; the file's changes are handed on after its last close.
    void release(quint64 handle);

    // -- Changes -------------------------------------------------------------

    // A new file (opened as by open() with `flags`), or a new folder.
    void create(quint64 parent, const QByteArray& name, int flags, Reply<std::pair<struct stat, quint64>> reply);
    // create() of a file of `contentType` (contentTypeFor() its name).
    void create(quint64 parent, const QByteArray& name, int flags, const QString& contentType,
                Reply<std::pair<struct stat, quint64>> reply);
    // The content type of a new file named `name`, from its name alone (its
    // bytes are not there yet); from any thread, as the kernel's reading
    // threads do before handing a create on: a look-up in the system's
    // type database takes a while.
    static QString contentTypeFor(const QByteArray& name);
    void mkdir(quint64 parent, const QByteArray& name, Reply<struct stat> reply);
    void unlink(quint64 parent, const QByteArray& name, Done done);
    void rmdir(quint64 parent, const QByteArray& name, Done done);
    // rename(2), with RENAME_NOREPLACE among `flags`; RENAME_EXCHANGE is
    // refused (EINVAL).
    void rename(quint64 parent, const QByteArray& name, quint64 newParent, const QByteArray& newName, unsigned flags,
                Done done);
    // Truncation to `size` (none: nothing to change). Modes, owners and
    // times are the service's: a request to change them is answered with the
    // item's attributes as they are (editors and cp -p set them on every
    // file they write, and fail when that fails).
    void setattr(quint64 inode, std::optional<qint64> size, Reply<struct stat> reply);

    // -- For LocalChanges and the engine ------------------------------------

    std::optional<ReplicaItem> itemByInode(quint64 inode) const;
    std::optional<ReplicaItem> item(const QString& identifier) const;
    std::optional<QString> blobPath(const QString& identifier) const;
    // True while some handle has the item open.
    bool isOpen(const QString& identifier) const;
    struct stat attributes(const ReplicaItem& item) const;
    // A create returned with the service's id for a local one: open handles
    // follow.
    void remapIdentifier(const QString& from, const QString& to);

private:
    struct OpenFile {
        QString identifier;
        int fd = -1;
        bool writable = false;
        std::atomic<bool> wrote{false};
        // Made by create() for a new file, and still that file's: the
        // file's create carries whatever it writes, which then needs no
        // record of its own (a host killed meanwhile sends it too).
        std::atomic<bool> newFile{false};
        ~OpenFile();
    };
    struct Waiter {
        RequestId request;
        int flags;
        Reply<quint64> reply;
    };
    struct Fetch {
        std::shared_ptr<Progress> progress;
        std::vector<Waiter> waiters;
        // The version the replica held when the fetch was asked for.
        ItemVersion askedVersion;
    };
    // Fetched bytes in place in the blob, on their way to the disk. Opens
    // are served from the blob meanwhile; the replica records the item as
    // materialised only once they are synced, so that a crash before leaves
    // it dataless (fetched again), never with a short blob.
    struct Settling {
        QByteArray contentVersion;
        quint64 device = 0;
        quint64 fileInode = 0;
    };
    struct Listing {
        std::vector<std::function<void(int)>> waiters;
        std::shared_ptr<Enumerator> enumerator;
    };

    // Lists `folder` from the extension unless it was listed to its end;
    // `then` runs with 0 or an errno.
    void ensureListed(const ReplicaItem& folder, std::function<void(int)> then);
    void listPage(const QString& folder, const Page& page);
    void finishListing(const QString& folder, int errorNumber);

    // The children of `folder` under the names they show here.
    std::vector<std::pair<QByteArray, ReplicaItem>> namedChildren(const QString& folder) const;
    std::optional<ReplicaItem> childNamed(const QString& folder, const QByteArray& name) const;
    QByteArray shownName(const ReplicaItem& item) const;

    // Gives every file made here that has no bytes yet its empty bytes (a
    // host killed between recording a new file and making them): the
    // service has nothing to fetch for it.
    void makeMissingNewFiles();
    void startFetch(const ReplicaItem& item);
    void finishFetch(const QString& identifier, const std::optional<QString>& path, const ItemPtr& fetched,
                     const std::optional<Error>& error);
    // Syncs the blob of `identifier` (just fetched) on a worker, then records
    // it as materialised. False when it cannot be synced.
    [[nodiscard]] bool settle(const QString& identifier);
    void finishSettling(const QString& identifier, const Settling& synced, bool ok);
    // Syncs a settling blob here and now: before a write may change it, or
    // eviction drops it.
    bool settleNow(const QString& identifier);
    // Records synced bytes as materialised, unless they are no longer the
    // item's. False when the replica cannot be written.
    bool recordSettled(const QString& identifier, const Settling& synced);
    std::optional<ReplicaItem> withSettling(std::optional<ReplicaItem> replica) const;
    FsResult<quint64> openHandle(const ReplicaItem& item, int flags);
    // The first write through `file` (from any thread): its item changed.
    void noteWritten(OpenFile& file);
    std::shared_ptr<OpenFile> handle(quint64 number) const;
    void removeItem(quint64 parent, const QByteArray& name, bool folder, Done done);
    // A name from the kernel as the replica holds it; none when it can't be
    // one path component (or isn't UTF-8, which the service can't hold).
    static std::optional<QString> componentFrom(const QByteArray& name);
    // Checks and records a new item `name` in the folder `parent`.
    void makeChild(quint64 parent, const QByteArray& name, const QString& contentType,
                   std::function<void(FsResult<ReplicaItem>)> then);
    // Deletes `victim` here: forgotten when the service never saw it, else
    // hidden until its deletion is sent. 0 or an errno.
    int deleteLocally(const ReplicaItem& victim);
    // A safe save: `source`'s bytes become `target`'s; `done` with 0 or an
    // errno.
    void replaceContents(const ReplicaItem& source, const ReplicaItem& target, Done done);
    void finishReplacing(const ReplicaItem& source, const ReplicaItem& target);
    bool hasShownChildren(const QString& folder) const;
    // The item's path in the mount; none when not mounted or unreachable.
    std::optional<QString> mountedPath(const ReplicaItem& item) const;
    // The bytes of the item arrived (or were made here): thumbnailers may
    // read it now.
    void noteMaterialised(const ReplicaItem& item);
    bool isWithin(const QString& identifier, const QString& ancestor) const;

    DriveHost& m_host;
    QString m_domain;
    std::shared_ptr<ReplicatedExtension> m_extension;
    Options m_options;
    KernelCache* m_kernel = nullptr;
    std::unique_ptr<LocalChanges> m_changes;
    std::unique_ptr<WorkingSet> m_workingSet;
    QString m_mountPath;
    std::unique_ptr<FailedThumbnails> m_thumbnails;
    // What an item the service gives no dates (the root) shows.
    QDateTime m_started;
    // Safe saves copying into a file someone has open, one at a time.
    QThreadPool m_copies;

    mutable QMutex m_handlesLock;
    std::map<quint64, std::shared_ptr<OpenFile>> m_handles;
    quint64 m_nextHandle = 1;

    std::map<QString, Fetch> m_fetches;
    // Read from any thread (withSettling()), changed on the file system's.
    mutable QMutex m_settlingLock;
    std::map<QString, Settling> m_settling;
    std::map<QString, Listing> m_listings;
};

} // namespace nuvaro::platform::fp::host
