#include "platform/fileprovider/host/LocalChanges.h"

#include "platform/Async.h"
#include "platform/Digest.h"
#include "platform/fileprovider/host/DriveFileSystem.h"
#include "platform/fileprovider/host/DriveHost.h"
#include "platform/OffThread.h"
#include "platform/fileprovider/host/WorkingSet.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nuvaro::platform::fp::host {

Q_LOGGING_CATEGORY(lcDriveChanges, "nuvaro.drive.changes")

namespace {

constexpr SyncFlags kMetadataFlags = SyncFlag::DirtyMetadata | SyncFlag::NameChanged | SyncFlag::ParentChanged;

QDateTime now() { return Clock::current().now(); }

enum class Copy { Failed, Copied, WrittenMeanwhile };

bool sameChangeTime(const struct stat& a, const struct stat& b)
{
    return a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_size == b.st_size;
}

// Copies `from` to a new file `to` (0600), in the kernel where it can (a
// reflink on file systems that share extents). WrittenMeanwhile: `from`
// changed while it was copied (`to` is removed then too).
Copy copyFile(const QString& from, const QString& to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    struct stat before {};
    if (in < 0 || ::fstat(in, &before) != 0) {
        if (in >= 0)
            ::close(in);
        return Copy::Failed;
    }
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return Copy::Failed;
    }
    bool ok = true;
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied > 0)
            continue;
        if (copied == 0)
            break;
        if (errno == EINTR)
            continue;
        // Not between these file systems: plain reads and writes.
        if (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS) {
            char buffer[1 << 16];
            for (;;) {
                const ssize_t got = ::read(in, buffer, sizeof buffer);
                if (got == 0)
                    break;
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0 || ::write(out, buffer, size_t(got)) != got) {
                    ok = false;
                    break;
                }
            }
            break;
        }
        ok = false;
        break;
    }
    struct stat after {};
    const bool unchanged = ::fstat(in, &after) == 0 && sameChangeTime(before, after);
    ::close(in);
    ok = ::close(out) == 0 && ok;
    if (!ok || !unchanged)
        QFile::remove(to);
    return !ok ? Copy::Failed : unchanged ? Copy::Copied : Copy::WrittenMeanwhile;
}

// The size and MD5 of the file at `path`; none when it can't be read.
std::optional<SentBytes> md5Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Digest md5(Digest::Algorithm::Md5);
    qint64 size = 0;
    for (;;) {
        const QByteArray slice = file.read(256 * 1024);
        if (slice.isEmpty())
            break;
        md5.add(slice);
        size += slice.size();
    }
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return SentBytes{size, md5.hex()};
}

struct Snapshot {
    Copy copy = Copy::Failed;
    // What the snapshot holds, when asked for.
    std::optional<SentBytes> bytes;
};

// A stable copy of the bytes at `blob` for an upload, as the new file
// `path`: empty when there is no blob (a new file nothing was written to).
// `digest`: with the snapshot's size and MD5 (a failure to read them fails
// the snapshot).
Snapshot takeSnapshot(const QString& blob, const QString& path, bool digest)
{
    Snapshot snapshot;
    if (!QFile::exists(blob)) {
        QFile empty(path);
        snapshot.copy = empty.open(QIODevice::WriteOnly | QIODevice::NewOnly) ? Copy::Copied : Copy::Failed;
    } else {
        snapshot.copy = copyFile(blob, path);
    }
    if (snapshot.copy == Copy::Copied && digest) {
        snapshot.bytes = md5Of(path);
        if (!snapshot.bytes) {
            QFile::remove(path);
            snapshot.copy = Copy::Failed;
        }
    }
    return snapshot;
}

} // namespace

LocalChanges::LocalChanges(DriveFileSystem& fileSystem, std::chrono::milliseconds quietPeriod)
    : m_fs(fileSystem), m_quiet(quietPeriod), m_domain(fileSystem.domain())
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &LocalChanges::processDue);
    m_removalTimer.setSingleShot(true);
    m_removalTimer.setInterval(std::chrono::milliseconds(100));
    connect(&m_removalTimer, &QTimer::timeout, this, &LocalChanges::removeWaiting);
    connect(&m_fs.host(), &DriveHost::workResumed, this, [this](const QString& domain) {
        if (domain == m_domain)
            rescan();
    });
    // Snapshots of uploads a killed process never finished.
    if (const std::optional<QString> staging = m_fs.host().files().stagingFolder(m_domain)) {
        const QDir folder(*staging);
        for (const QString& name : folder.entryList({QStringLiteral("upload-*")}, QDir::Files | QDir::Hidden))
            QFile::remove(folder.filePath(name));
    }
    // Changes recorded before a restart are sent again; a create among them
    // may have reached the service before the process ended.
    for (const ReplicaItem& replica : m_fs.host().store().itemsWithChanges(m_domain)) {
        if (replica.flags.testFlag(SyncFlag::PendingCreate))
            m_mayExist.insert(replica.item.identifier);
    }
    rescan();
}

LocalChanges::~LocalChanges()
{
    // Taken out first: a cancelled request may complete at once.
    std::map<QString, Running> running = std::move(m_running);
    m_running.clear();
    for (auto& [identifier, run] : running) {
        if (run.progress)
            run.progress->cancel();
        if (!run.snapshot.isEmpty())
            QFile::remove(run.snapshot);
    }
    removeWaiting();
}

void LocalChanges::removeLater(const QString& path)
{
    m_removals.append(path);
    if (!m_removalTimer.isActive())
        m_removalTimer.start();
}

void LocalChanges::removeWaiting()
{
    m_removalTimer.stop();
    if (m_removals.isEmpty())
        return;
    QThreadPool::globalInstance()->start([paths = std::exchange(m_removals, {})] {
        for (const QString& path : paths)
            QFile::remove(path);
    });
}

void LocalChanges::rescan()
{
    for (const ReplicaItem& replica : m_fs.host().store().itemsWithChanges(m_domain)) {
        if (!replica.excluded && !m_running.contains(replica.item.identifier))
            schedule(replica.item.identifier, now());
    }
}

void LocalChanges::startWaitingChildren(const QString& folder)
{
    for (const ReplicaItem& child : m_fs.host().store().children(m_domain, folder)) {
        const QString& identifier = child.item.identifier;
        if (!child.isClean() && !child.excluded && !m_running.contains(identifier) && !m_due.contains(identifier))
            schedule(identifier, now());
    }
}

void LocalChanges::contentWritten(const QString& identifier)
{
    m_fs.host().store().addFlags(m_domain, identifier, SyncFlag::DirtyContent);
    QMutexLocker lock(&m_againLock);
    m_changedAgain[identifier] |= SyncFlag::DirtyContent;
}

void LocalChanges::newFileWritten(const QString& identifier)
{
    QMutexLocker lock(&m_againLock);
    m_changedAgain[identifier] |= SyncFlag::DirtyContent;
}

void LocalChanges::fileClosed(const QString& identifier, bool wrote, bool last)
{
    if (wrote) {
        if (const std::optional<QString> blob = m_fs.blobPath(identifier)) {
            struct stat info {};
            if (::stat(QFile::encodeName(*blob).constData(), &info) == 0)
                m_fs.host().store().setLocalSize(m_domain, identifier, info.st_size, now());
        }
        m_fs.host().notePendingChanged(m_domain);
    }
    // A reader's close changes nothing: a request already due (a back-off)
    // keeps its time.
    if (!last || (!wrote && m_due.contains(identifier)))
        return;
    const std::optional<ReplicaItem> replica = m_fs.item(identifier);
    if (!replica || replica->isClean())
        return;
    const bool quiet = replica->flags.testFlag(SyncFlag::PendingCreate);
    schedule(identifier, quiet ? now().addMSecs(m_quiet.count()) : now());
}

void LocalChanges::created(const QString& identifier)
{
    m_fs.host().notePendingChanged(m_domain);
    schedule(identifier, now().addMSecs(m_quiet.count()));
}

void LocalChanges::changed(const QString& identifier, SyncFlags what)
{
    {
        QMutexLocker lock(&m_againLock);
        m_changedAgain[identifier] |= what;
    }
    m_fs.host().notePendingChanged(m_domain);
    // A new file renamed is still being saved (editors rename as they
    // save): its create keeps waiting for the quiet period.
    const std::optional<ReplicaItem> replica = m_fs.item(identifier);
    const bool quiet = replica && replica->flags.testFlag(SyncFlag::PendingCreate) && !replica->item.isFolder()
        && !what.testFlag(SyncFlag::PendingDelete);
    schedule(identifier, quiet ? now().addMSecs(m_quiet.count()) : now());
}

void LocalChanges::forget(const QString& identifier)
{
    unschedule(identifier);
    m_pendingRounds.remove(identifier);
    m_mayExist.remove(identifier);
    QMutexLocker lock(&m_againLock);
    m_changedAgain.remove(identifier);
}

bool LocalChanges::isBusy(const QString& identifier) const { return m_running.contains(identifier); }

void LocalChanges::schedule(const QString& identifier, const QDateTime& at)
{
    unschedule(identifier);
    m_due[identifier] = at;
    m_dueOrder.emplace(at, identifier);
    armTimer();
}

std::optional<QDateTime> LocalChanges::unschedule(const QString& identifier)
{
    const auto found = m_due.find(identifier);
    if (found == m_due.end())
        return std::nullopt;
    const QDateTime at = found->second;
    m_dueOrder.erase({at, identifier});
    m_due.erase(found);
    return at;
}

void LocalChanges::armTimer()
{
    if (m_dueOrder.empty()) {
        m_timer.stop();
        return;
    }
    const QDateTime& earliest = m_dueOrder.begin()->first;
    if (m_timer.isActive() && earliest == m_armedFor)
        return;
    m_armedFor = earliest;
    m_timer.start(int(qBound<qint64>(qint64(0), now().msecsTo(earliest), qint64(24) * 3600 * 1000)));
}

bool LocalChanges::hasDue() const { return !m_dueOrder.empty() && m_dueOrder.begin()->first <= now(); }

void LocalChanges::processDue()
{
    const QDateTime current = now();
    QStringList due;
    while (!m_dueOrder.empty() && m_dueOrder.begin()->first <= current) {
        due << m_dueOrder.begin()->second;
        m_due.erase(m_dueOrder.begin()->second);
        m_dueOrder.erase(m_dueOrder.begin());
    }
    for (const QString& identifier : due)
        start(identifier);
    settle();
}

void LocalChanges::settle()
{
    armTimer();
    if (m_running.empty() && !hasDue())
        Q_EMIT settled();
}

void LocalChanges::start(const QString& identifier)
{
    if (m_running.contains(identifier))
        return; // the running request's end looks at the item again
    const std::optional<ReplicaItem> replica = m_fs.item(identifier);
    if (!replica || replica->isClean() || replica->excluded)
        return;
    if (replica->failure && replica->failure->blocking)
        return; // until the user or a resolved error lifts it
    if (replica->retryAt && *replica->retryAt > now()) {
        schedule(identifier, *replica->retryAt);
        return;
    }
    const std::optional<DomainRecord> domain = m_fs.host().store().domain(m_domain);
    if (!domain || domain->pause.disconnected || domain->pause.notAuthenticated)
        return; // resumed by workResumed
    const std::optional<ReplicaItem> parent = m_fs.item(replica->item.parentIdentifier);
    if (parent && parent->inode != replica->inode && parent->flags.testFlag(SyncFlag::PendingCreate))
        return; // after the folder's create returns
    if (!m_fs.extension())
        return;
    startChange(*replica, domain->pause.uploadsPaused);
}

void LocalChanges::startChange(const ReplicaItem& replica, bool uploadsPaused)
{
    const QString identifier = replica.item.identifier;
    const bool folder = replica.item.isFolder();
    const ItemVersion base = replica.baseVersion.value_or(replica.item.itemVersion);
    ReplicatedExtension& extension = *m_fs.extension();
    QPointer<LocalChanges> self(this);

    if (replica.flags.testFlag(SyncFlag::PendingDelete)) {
        if (replica.neverUploaded()) {
            // Deleted while its create ran, which then failed: nothing is
            // on the service.
            m_fs.host().store().clearFlags(m_domain, identifier, SyncFlags::fromInt(0xff));
            if (const auto applied = m_fs.host().store().removeIfClean(m_domain, identifier)) {
                for (const QString& dropped : applied->droppedContent)
                    m_fs.host().files().removeBlob(m_domain, dropped);
            }
            m_fs.host().notePendingChanged(m_domain);
            return;
        }
        {
            QMutexLocker lock(&m_againLock);
            m_changedAgain.remove(identifier);
        }
        m_running[identifier] = Running{RequestKind::Delete, replica.flags, nullptr, std::nullopt, QString()};
        std::shared_ptr<Progress> progress = extension.deleteItem(
            identifier, base, folder ? DeleteOptions(DeleteOption::Recursive) : DeleteOptions(),
            [self, identifier](const std::optional<Error>& error, const ItemPtr& current) {
                if (self)
                    self->finish(identifier, current, {}, false, error);
            });
        track(identifier, std::move(progress));
        return;
    }

    const bool creating = replica.flags.testFlag(SyncFlag::PendingCreate);
    const bool contents = !folder && (creating || replica.flags.testFlag(SyncFlag::DirtyContent));
    if (contents && (m_fs.isOpen(identifier) || uploadsPaused))
        return; // after the last close, or when uploads may go again

    ChangedFields fields;
    if (creating) {
        fields = ItemField::Filename | ItemField::ParentItemIdentifier;
    } else {
        if (replica.flags.testFlag(SyncFlag::NameChanged))
            fields |= ItemField::Filename;
        if (replica.flags.testFlag(SyncFlag::ParentChanged))
            fields |= ItemField::ParentItemIdentifier;
        if (replica.flags.testFlag(SyncFlag::DirtyMetadata) && !(fields & (ItemField::Filename | ItemField::ParentItemIdentifier)))
            fields |= ItemField::Filename | ItemField::ParentItemIdentifier;
    }
    if (contents)
        fields |= ItemField::Contents;

    {
        QMutexLocker lock(&m_againLock);
        m_changedAgain.remove(identifier);
    }
    const RequestKind kind = creating ? RequestKind::Create
        : contents                    ? RequestKind::ModifyContents
                                      : RequestKind::ModifyMetadata;
    // Running from here on: changes made meanwhile wait for the request.
    m_running[identifier] = Running{kind, replica.flags, nullptr, std::nullopt, QString(),
                                    m_fs.workingSet().listingGeneration()};
    const Request request{identifier, replica.item, base, fields};
    if (!contents)
        return send(request, std::nullopt, std::nullopt);
    const std::optional<QString> blob = m_fs.blobPath(identifier);
    const std::optional<QString> staging = m_fs.host().files().stagingFolder(m_domain);
    if (!blob || !staging)
        return snapshotTaken(request, std::nullopt, false, std::nullopt);
    // Copied on a worker: a big file takes seconds, and every open and
    // lookup waits for this thread meanwhile. A snapshot left by a process
    // killed meanwhile goes at the next start.
    // A create's bytes are recorded before they go (see send()).
    const QString path = *staging + QStringLiteral("/upload-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    runOffThread<Snapshot>(this, [from = *blob, path, creating] { return takeSnapshot(from, path, creating); },
                           [this, request, path](const Snapshot& taken) {
                               const std::optional<QString> snapshot =
                                   taken.copy == Copy::Copied ? std::optional<QString>(path) : std::nullopt;
                               snapshotTaken(request, snapshot, taken.copy == Copy::WrittenMeanwhile, taken.bytes);
                               settle();
                           });
}

void LocalChanges::snapshotTaken(const Request& request, const std::optional<QString>& snapshot, bool writtenMeanwhile,
                                 const std::optional<SentBytes>& bytes)
{
    const QString& identifier = request.identifier;
    const bool written = [&] {
        QMutexLocker lock(&m_againLock);
        return m_changedAgain.value(identifier).testFlag(SyncFlag::DirtyContent);
    }();
    const auto run = m_running.find(identifier);
    if (run == m_running.end()) {
        if (snapshot)
            QFile::remove(*snapshot);
        return;
    }
    if (!snapshot || written || !m_fs.item(identifier)) {
        const RequestKind kind = run->second.kind;
        m_running.erase(run);
        if (snapshot)
            QFile::remove(*snapshot);
        if (!snapshot && !writtenMeanwhile) {
            qCWarning(lcDriveChanges) << "cannot take a snapshot of a file to upload";
            m_fs.host().requestFailed(m_domain, identifier, kind,
                                      Error(QString::fromLatin1(ErrorDomain::cocoa), CocoaErrorCode::fileWriteUnknown),
                                      false);
            if (const auto again = m_fs.item(identifier); again && again->retryAt)
                schedule(identifier, *again->retryAt);
        } else if (m_fs.item(identifier)) {
            // Written while it was copied: a snapshot of the bytes as they
            // end up, once the writer is done.
            schedule(identifier, now());
        }
        return;
    }
    send(request, snapshot, bytes);
}

void LocalChanges::send(const Request& request, const std::optional<QString>& snapshotPath,
                        const std::optional<SentBytes>& bytes)
{
    const QString identifier = request.identifier;
    const auto it = m_running.find(identifier);
    if (it == m_running.end() || !m_fs.extension()) {
        if (snapshotPath)
            QFile::remove(*snapshotPath);
        m_running.erase(identifier);
        return;
    }
    const bool creating = it->second.kind == RequestKind::Create;
    ReplicaStore& store = m_fs.host().store();
    // What a create hands over is on record before it goes: killed before
    // its answer is recorded, the next start knows the service's item by
    // those bytes, even when the file was written to meanwhile.
    if (creating && bytes && !store.recordSentCreate(m_domain, identifier, *bytes)) {
        qCWarning(lcDriveChanges) << "cannot record the bytes of a create";
        m_running.erase(it);
        if (snapshotPath)
            QFile::remove(*snapshotPath);
        m_fs.host().requestFailed(m_domain, identifier, RequestKind::Create,
                                  Error(QString::fromLatin1(ErrorDomain::cocoa), CocoaErrorCode::fileWriteUnknown), false);
        if (const auto again = m_fs.item(identifier); again && again->retryAt)
            schedule(identifier, *again->retryAt);
        return;
    }
    const QList<SentBytes> sentBefore = creating ? store.sentCreates(m_domain, identifier) : QList<SentBytes>();
    it->second.snapshot = snapshotPath.value_or(QString());
    Item itemNow = request.item;
    if (snapshotPath) {
        struct stat info {};
        if (::stat(QFile::encodeName(*snapshotPath).constData(), &info) == 0)
            itemNow.documentSize = info.st_size;
    }
    QPointer<LocalChanges> self(this);
    const auto completion = [self, identifier](const ItemPtr& item, ChangedFields pending, bool fetchContents,
                                               const std::optional<Error>& error) {
        if (self)
            self->finish(identifier, item, pending, fetchContents, error);
    };
    const CreateOptions createOptions =
        m_mayExist.contains(identifier) ? CreateOptions(CreateOption::MayAlreadyExist) : CreateOptions();
    ReplicatedExtension& extension = *m_fs.extension();
    std::shared_ptr<Progress> progress = creating
        ? extension.createItem(itemNow, request.fields, snapshotPath, createOptions, sentBefore, completion)
        : extension.modifyItem(itemNow, request.base, request.fields, snapshotPath, completion);
    track(identifier, std::move(progress));
}

void LocalChanges::dropDeletedOnService(const QString& identifier)
{
    const std::optional<DriveFileSystem::KernelName> name = m_fs.kernelName(identifier);
    const auto dropped = m_fs.host().dropDeletedOnService(m_domain, identifier);
    if (!dropped.ok()) {
        // Its unsynced bytes could not be saved: it stays until they can.
        qCWarning(lcDriveChanges) << "cannot drop an item the service deleted:" << dropped.error().description;
        schedule(identifier, now().addMSecs(ErrorPolicy::backoff(1).count()));
        return;
    }
    forget(identifier);
    if (name)
        m_fs.invalidate(*name, DriveFileSystem::Bytes::Changed);
}

void LocalChanges::track(const QString& identifier, std::shared_ptr<Progress> progress)
{
    // The completion may have come before the request returned.
    const auto it = m_running.find(identifier);
    if (it == m_running.end())
        return;
    it->second.progress = progress ? progress : Progress::create();
    it->second.ticket = m_fs.host().beginRequest(m_domain, it->second.kind, identifier, it->second.progress);
}

void LocalChanges::finish(const QString& identifier, const ItemPtr& item, ChangedFields pending, bool fetchContents,
                          const std::optional<Error>& error)
{
    const auto it = m_running.find(identifier);
    if (it == m_running.end())
        return;
    Running run = std::move(it->second);
    m_running.erase(it);
    const bool cancelledByHost = run.ticket && m_fs.host().endRequest(m_domain, *run.ticket);
    if (!run.snapshot.isEmpty())
        removeLater(run.snapshot);
    SyncFlags again;
    {
        QMutexLocker lock(&m_againLock);
        again = m_changedAgain.take(identifier);
    }
    ReplicaStore& store = m_fs.host().store();

    const bool modify = run.kind == RequestKind::ModifyContents || run.kind == RequestKind::ModifyMetadata;
    if (!error && !item && modify) {
        // No item and no error: the service no longer has the item.
        dropDeletedOnService(identifier);
        settle();
        return;
    }
    std::optional<Error> failure = error;
    if (!failure && run.kind != RequestKind::Delete && (!item || item->identifier.isEmpty()))
        failure = Error::fileProvider(ErrorCode::cannotSynchronize);
    if (failure) {
        if (run.kind == RequestKind::Create)
            m_mayExist.insert(identifier);
        const FailurePlan plan = m_fs.host().requestFailed(m_domain, identifier, run.kind, *failure, cancelledByHost);
        // The refusal carries the item as the service holds it: that comes
        // back, never the bytes and name this replica had.
        if (plan.item == FailurePlan::ItemEffect::RestoreDeleted && item && item->identifier == identifier)
            m_fs.workingSet().applyServiceItem(item);
        if (plan.item == FailurePlan::ItemEffect::RetryLater)
            schedule(identifier, now().addMSecs(plan.delay.count()));
        else if (plan.item == FailurePlan::ItemEffect::RetryNow || again.toInt() != 0)
            schedule(identifier, now());
        // Its state shows in its attributes; its bytes are as they were.
        m_fs.invalidate(identifier, DriveFileSystem::Bytes::Kept);
        settle();
        return;
    }

    if (run.kind == RequestKind::Delete) {
        store.clearFlags(m_domain, identifier, SyncFlags::fromInt(0xff));
        if (const auto applied = store.removeIfClean(m_domain, identifier)) {
            for (const QString& dropped : applied->droppedContent)
                m_fs.host().files().removeBlob(m_domain, dropped);
        }
        m_fs.host().notePendingChanged(m_domain);
        settle();
        return;
    }

    const std::optional<ReplicaItem> current = m_fs.item(identifier);
    if (!current) {
        settle();
        return;
    }
    // What happened here while the request ran is still to be sent, and a
    // deletion made meanwhile stays.
    SyncFlags remaining = again & (SyncFlag::DirtyContent | kMetadataFlags);
    // Fields the extension did not store yet go again later, as local
    // changes on top of what it accepted (recorded: a restart sends them).
    const bool sentContents = run.sent.testAnyFlags(SyncFlag::DirtyContent | SyncFlag::PendingCreate);
    const bool sentPlacement = run.sent.testAnyFlags(SyncFlag::DirtyMetadata | SyncFlag::PendingCreate);
    SyncFlags stillPending;
    if (pending & ItemField::Contents && sentContents && !current->item.isFolder())
        stillPending |= SyncFlag::DirtyContent;
    if (pending & ItemField::Filename && sentPlacement)
        stillPending |= SyncFlag::NameChanged;
    if (pending & ItemField::ParentItemIdentifier && sentPlacement)
        stillPending |= SyncFlag::ParentChanged;
    remaining |= stillPending;
    if (remaining & kMetadataFlags)
        remaining |= SyncFlag::DirtyMetadata;
    remaining |= current->flags & SyncFlag::PendingDelete;

    const QString accepted = item->identifier;
    const bool remapped = accepted != identifier;
    const std::optional<QString> oldBlob = m_fs.blobPath(identifier);
    const std::optional<QString> newBlob = m_fs.blobPath(accepted);
    if (remapped && current->materialised && !current->item.isFolder()) {
        // Linked first and unlinked after the record moved: a crash between
        // leaves a spare file, never an item without its bytes.
        if (!newBlob || !oldBlob) {
            m_fs.host().requestFailed(m_domain, identifier, run.kind, Error::fileProvider(ErrorCode::cannotSynchronize), false);
            settle();
            return;
        }
        // A spare file under the new id goes first (seldom there: no unlink
        // before every link).
        const QByteArray from = QFile::encodeName(*oldBlob);
        const QByteArray to = QFile::encodeName(*newBlob);
        if (::link(from.constData(), to.constData()) != 0 && errno == EEXIST) {
            QFile::remove(*newBlob);
            ::link(from.constData(), to.constData());
        }
    }
    // A listing may have recorded the new item under the service's id
    // already: that record gives way, and the kernel forgets its name.
    const std::optional<DriveFileSystem::KernelName> listedName =
        remapped ? m_fs.kernelName(accepted) : std::nullopt;
    if (!store.markSynced(m_domain, identifier, *item, remaining, true)) {
        qCWarning(lcDriveChanges) << "cannot record an accepted change";
        if (run.kind == RequestKind::Create)
            m_mayExist.insert(identifier); // the service has it: found again, not made twice
        if (remapped && newBlob)
            QFile::remove(*newBlob);
        schedule(identifier, now().addMSecs(ErrorPolicy::backoff(1).count()));
        settle();
        return;
    }
    // The service has the item (since the full listing's anchor, when one
    // runs and the request went after it).
    m_fs.workingSet().sawOnService(accepted, run.listingGeneration);
    if (listedName)
        m_fs.invalidate(*listedName, DriveFileSystem::Bytes::Changed);
    m_mayExist.remove(identifier);
    if (remapped) {
        if (oldBlob)
            removeLater(*oldBlob);
        m_fs.remapIdentifier(identifier, accepted);
        if (const std::optional<QDateTime> due = unschedule(identifier))
            schedule(accepted, *due);
    }
    if (remaining & kMetadataFlags) {
        // The service's answer named the item as it was when sent; the
        // later local name stays.
        store.setPlacement(m_domain, accepted, current->item.parentIdentifier, current->localName);
    }
    // The bytes sent are the ones the kernel holds, unless the service kept
    // others.
    DriveFileSystem::Bytes bytes = DriveFileSystem::Bytes::Kept;
    if (fetchContents && !(remaining & SyncFlag::DirtyContent) && !m_fs.isOpen(accepted)) {
        // The service kept other bytes: fetched again on the next open.
        store.setMaterialised(m_domain, accepted, false);
        m_fs.host().files().removeBlob(m_domain, accepted);
        bytes = DriveFileSystem::Bytes::Changed;
    }
    const int rounds = stillPending ? m_pendingRounds.take(identifier) + 1 : 0;
    m_pendingRounds.remove(identifier);
    if (rounds > 0)
        m_pendingRounds[accepted] = rounds;
    if (remaining) {
        // Pending fields alone wait, longer each round, so that an extension
        // that keeps them is not asked again and again.
        const bool onlyPending = !(again & (SyncFlag::DirtyContent | kMetadataFlags))
            && !(remaining & SyncFlag::PendingDelete);
        schedule(accepted, stillPending && onlyPending ? now().addMSecs(ErrorPolicy::backoff(rounds).count()) : now());
    }
    if (run.kind == RequestKind::Create && current->item.isFolder())
        startWaitingChildren(accepted);
    m_fs.invalidate(accepted, bytes);
    m_fs.host().notePendingChanged(m_domain);
    settle();
}

} // namespace nuvaro::platform::fp::host
