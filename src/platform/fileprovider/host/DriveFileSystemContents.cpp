#include "platform/fileprovider/host/DriveFileSystem.h"

#include "platform/Files.h"
#include "platform/fileprovider/host/DriveHost.h"
#include "platform/fileprovider/host/LocalChanges.h"
#include "platform/OffThread.h"
#include "platform/fileprovider/host/WorkingSet.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The contents side of the file system: opening files (fetching dataless
// ones first, once for every waiter), settling fetched bytes on the disk,
// and the open handles' reads, writes and syncs.

namespace nuvaro::platform::fp::host {

Q_DECLARE_LOGGING_CATEGORY(lcDriveFs)

namespace {

// Syncs the bytes of the file at `path` through `fd` (closed here), then
// its folder, which holds the rename that put the file in place.
bool syncInPlace(int fd, const QString& path)
{
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return Files::syncFolderOf(path) && synced;
}

} // namespace

// -- Contents -----------------------------------------------------------------------

void DriveFileSystem::open(quint64 inode, int flags, RequestId request, Reply<quint64> reply)
{
    const std::optional<ReplicaItem> found = itemByInode(inode);
    if (!found)
        return reply(ENOENT);
    if (found->item.isFolder())
        return reply(EISDIR);
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    if (writing && !found->item.capabilities.testFlag(Capability::Writing))
        return reply(EACCES);
    if (found->materialised || (writing && (flags & O_TRUNC)))
        return reply(openHandle(*found, flags));
    // Content sniffers and indexers read without touching the access time
    // (GLib's type guess, desktop indexers): their peek would download the
    // whole file. They get no bytes, and fall back to the name.
    if (!writing && (flags & O_NOATIME))
        return reply(ENODATA);
    if (!m_extension)
        return reply(EIO);
    auto [it, first] = m_fetches.try_emplace(found->item.identifier);
    it->second.waiters.push_back({request, flags, std::move(reply)});
    if (first)
        startFetch(*found);
}

void DriveFileSystem::startFetch(const ReplicaItem& replica)
{
    const QString identifier = replica.item.identifier;
    if (const auto asked = m_fetches.find(identifier); asked != m_fetches.end())
        asked->second.askedVersion = replica.item.itemVersion;
    QPointer<DriveFileSystem> self(this);
    std::shared_ptr<Progress> progress = m_extension->fetchContents(
        identifier, replica.item.itemVersion,
        [self, identifier](const std::optional<QString>& path, const ItemPtr& fetched, const std::optional<Error>& error) {
            if (self)
                self->finishFetch(identifier, path, fetched, error);
            else if (path)
                QFile::remove(*path);
        });
    // The completion may have come before the call returned.
    const auto it = m_fetches.find(identifier);
    if (it == m_fetches.end())
        return;
    it->second.progress = progress ? progress : Progress::create();
}

void DriveFileSystem::interrupt(RequestId request)
{
    for (auto it = m_fetches.begin(); it != m_fetches.end(); ++it) {
        auto& waiters = it->second.waiters;
        const auto waiter = std::find_if(waiters.begin(), waiters.end(), [&](const Waiter& w) { return w.request == request; });
        if (waiter == waiters.end())
            continue;
        Reply<quint64> reply = std::move(waiter->reply);
        waiters.erase(waiter);
        // Nobody waits any more: the download stops. Its completion comes
        // later with the cancellation and finds no one to answer.
        if (waiters.empty() && it->second.progress)
            it->second.progress->cancel();
        reply(EINTR);
        return;
    }
}

void DriveFileSystem::finishFetch(const QString& identifier, const std::optional<QString>& path, const ItemPtr& fetched,
                                  const std::optional<Error>& error)
{
    const auto it = m_fetches.find(identifier);
    if (it == m_fetches.end()) {
        if (path)
            QFile::remove(*path);
        return;
    }
    Fetch fetch = std::move(it->second);
    m_fetches.erase(it);

    const auto answerAll = [&](int errorNumber) {
        for (Waiter& waiter : fetch.waiters)
            waiter.reply(errorNumber);
    };
    if (error || !path) {
        if (path)
            QFile::remove(*path);
        const Error failure = error ? *error : Error::fileProvider(ErrorCode::cannotSynchronize);
        if (!fetch.waiters.empty() || !failure.isCancelled())
            qCInfo(lcDriveFs) << "fetching contents failed:" << failure.domain << failure.code;
        if (!failure.isCancelled())
            m_host.requestFailed(m_domain, identifier, RequestKind::FetchContents, failure, false);
        return answerAll(errnoFor(failure));
    }

    std::optional<ReplicaItem> current = item(identifier);
    const std::optional<QString> blob = blobPath(identifier);
    const std::optional<QString> temporary = m_host.files().temporaryFolder(m_domain);
    struct stat info {};
    // The extension hands over a plain file in its temporary folder;
    // anything else (a link, a file of someone else's) is neither taken
    // into the replica nor removed.
    const bool ownFile = temporary && QFileInfo(*path).absolutePath() == QDir::cleanPath(*temporary)
        && ::lstat(QFile::encodeName(*path).constData(), &info) == 0 && S_ISREG(info.st_mode);
    if (!ownFile) {
        qCWarning(lcDriveFs) << "fetched contents are not a file of the extension's temporary folder";
        return answerAll(EIO);
    }
    if (!current || !blob) {
        QFile::remove(*path);
        return answerAll(current ? EIO : ENOENT);
    }
    if (!current->materialised && fetched && fetched->identifier == identifier
        && fetched->itemVersion != current->item.itemVersion && current->item.itemVersion != fetch.askedVersion) {
        // A change page brought a version while these bytes travelled: they
        // may be older than it, and taking them would set the replica back
        // behind its anchor for good. Fetched again, for the same waiters.
        QFile::remove(*path);
        if (fetch.waiters.empty())
            return; // nobody waits: it stays dataless
        auto [again, first] = m_fetches.try_emplace(identifier);
        for (Waiter& waiter : fetch.waiters)
            again->second.waiters.push_back(std::move(waiter));
        if (first)
            startFetch(*current);
        return;
    }
    if (!current->materialised) {
        const std::optional<KernelName> shown = kernelName(identifier);
        // The listing follows the bytes: they may be newer than it said (and
        // the replica is not written, nor waited for, when they are not).
        if (fetched && fetched->identifier == identifier && current->isClean()
            && fetched->itemVersion != current->item.itemVersion)
            m_host.store().applyListedItems(m_domain, {fetched});
        QString moveError;
        if (!Files::replaceFile(*path, *blob, &moveError, false)) {
            qCWarning(lcDriveFs) << "cannot take fetched contents into the replica:" << moveError;
            QFile::remove(*path);
            return answerAll(EIO);
        }
        // The waiters are answered now; the replica calls the item
        // materialised once its bytes are on the disk.
        if (!settle(identifier))
            return answerAll(EIO);
        current = item(identifier);
        invalidateContents(identifier, shown);
        if (current)
            noteMaterialised(*current);
    } else {
        // Truncated here while the bytes travelled: the local file wins.
        QFile::remove(*path);
    }
    for (Waiter& waiter : fetch.waiters)
        waiter.reply(current ? openHandle(*current, waiter.flags) : FsResult<quint64>(ENOENT));
}

bool DriveFileSystem::settle(const QString& identifier)
{
    const std::optional<ReplicaItem> current = m_host.store().item(m_domain, identifier);
    const std::optional<QString> blob = blobPath(identifier);
    const int fd = blob ? ::open(QFile::encodeName(*blob).constData(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat info {};
    if (!current || fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        qCWarning(lcDriveFs) << "cannot sync fetched contents";
        return false;
    }
    const Settling settling{current->item.itemVersion.contentVersion, quint64(info.st_dev), quint64(info.st_ino)};
    {
        QMutexLocker lock(&m_settlingLock);
        m_settling[identifier] = settling;
    }
    // Dropped with this file system: the item then stays dataless.
    runOffThread<bool>(this, [fd, path = *blob] { return syncInPlace(fd, path); },
                       [this, identifier, settling](bool synced) { finishSettling(identifier, settling, synced); });
    return true;
}

void DriveFileSystem::finishSettling(const QString& identifier, const Settling& synced, bool ok)
{
    {
        QMutexLocker lock(&m_settlingLock);
        const auto it = m_settling.find(identifier);
        // Settled already (a writer came first), or fetched again since.
        if (it == m_settling.end() || it->second.device != synced.device || it->second.fileInode != synced.fileInode)
            return;
        m_settling.erase(it);
    }
    if (!ok)
        qCWarning(lcDriveFs) << "cannot sync fetched contents";
    else if (!recordSettled(identifier, synced))
        qCWarning(lcDriveFs) << "cannot record fetched contents";
}

bool DriveFileSystem::settleNow(const QString& identifier)
{
    Settling settling;
    {
        QMutexLocker lock(&m_settlingLock);
        const auto it = m_settling.find(identifier);
        if (it == m_settling.end())
            return true;
        settling = it->second;
        m_settling.erase(it);
    }
    const std::optional<QString> blob = blobPath(identifier);
    const int fd = blob ? ::open(QFile::encodeName(*blob).constData(), O_RDONLY | O_CLOEXEC) : -1;
    return fd >= 0 && syncInPlace(fd, *blob) && recordSettled(identifier, settling);
}

bool DriveFileSystem::recordSettled(const QString& identifier, const Settling& synced)
{
    // Only the very bytes synced, for the version they were fetched in: a
    // newer version listed meanwhile stays dataless.
    const std::optional<ReplicaItem> current = m_host.store().item(m_domain, identifier);
    const std::optional<QString> blob = blobPath(identifier);
    struct stat info {};
    if (!current || current->materialised || current->item.itemVersion.contentVersion != synced.contentVersion
        || !blob || ::stat(QFile::encodeName(*blob).constData(), &info) != 0 || quint64(info.st_dev) != synced.device
        || quint64(info.st_ino) != synced.fileInode)
        return true;
    return m_host.store().setMaterialised(m_domain, identifier, true);
}

FsResult<quint64> DriveFileSystem::openHandle(const ReplicaItem& replica, int flags)
{
    const std::optional<QString> blob = blobPath(replica.item.identifier);
    if (!blob)
        return EIO;
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    // A write must not land in bytes the replica could still forget.
    if (writing && !settleNow(replica.item.identifier))
        return EIO;
    const bool truncating = writing && (flags & O_TRUNC);
    int openFlags = O_CLOEXEC | (writing ? O_RDWR : O_RDONLY);
    if (writing)
        openFlags |= O_CREAT | (flags & O_APPEND);
    // A new file opened without write access (a lock file) is still made.
    if (flags & O_CREAT)
        openFlags |= O_CREAT;
    if (truncating)
        openFlags |= O_TRUNC;
    auto file = std::make_shared<OpenFile>();
    file->identifier = replica.item.identifier;
    file->writable = writing;
    file->fd = ::open(QFile::encodeName(*blob).constData(), openFlags, 0600);
    if (file->fd < 0)
        return errno == ENOENT ? EIO : errno;
    // Counted open (in memory), and a file that had no bytes has them from
    // now on (written).
    if (!m_host.store().adjustOpenCount(m_domain, replica.item.identifier, 1, !replica.materialised)) {
        m_host.store().adjustOpenCount(m_domain, replica.item.identifier, -1);
        return EIO;
    }
    if (!replica.materialised)
        noteMaterialised(replica);
    if (truncating && (replica.item.documentSize.value_or(0) != 0 || !replica.materialised))
        file->wrote = true;
    quint64 number = 0;
    {
        QMutexLocker lock(&m_handlesLock);
        number = m_nextHandle++;
        m_handles[number] = file;
    }
    if (file->wrote)
        m_changes->contentWritten(file->identifier);
    return number;
}

std::shared_ptr<DriveFileSystem::OpenFile> DriveFileSystem::handle(quint64 number) const
{
    QMutexLocker lock(&m_handlesLock);
    const auto it = m_handles.find(number);
    return it == m_handles.end() ? nullptr : it->second;
}

FsResult<QByteArray> DriveFileSystem::read(quint64 number, qint64 offset, qint64 size) const
{
    const std::shared_ptr<OpenFile> file = handle(number);
    if (!file)
        return EBADF;
    if (offset < 0 || size < 0)
        return EINVAL;
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t got = ::pread(file->fd, bytes.data() + done, size_t(size - done), offset + done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            break; // past the end: a short read, as from any file
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

FsResult<qint64> DriveFileSystem::write(quint64 number, qint64 offset, const char* data, qint64 size)
{
    const std::shared_ptr<OpenFile> file = handle(number);
    if (!file)
        return EBADF;
    if (!file->writable)
        return EBADF;
    if (offset < 0 || size < 0)
        return EINVAL;
    qint64 done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(file->fd, data + done, size_t(size - done), offset + done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += put;
    }
    noteWritten(*file);
    return done;
}

void DriveFileSystem::noteWritten(OpenFile& file)
{
    if (file.wrote.exchange(true))
        return;
    if (file.newFile)
        m_changes->newFileWritten(file.identifier);
    else
        m_changes->contentWritten(file.identifier);
}

int DriveFileSystem::sync(quint64 number, bool dataOnly) const
{
    const std::shared_ptr<OpenFile> file = handle(number);
    if (!file)
        return EBADF;
    if ((dataOnly ? ::fdatasync(file->fd) : ::fsync(file->fd)) != 0)
        return errno;
    // The replica's record of the file too: a synced new file is still
    // there after a power loss.
    return m_host.store().makeDurable() ? 0 : EIO;
}

int DriveFileSystem::descriptor(quint64 number) const
{
    const std::shared_ptr<OpenFile> file = handle(number);
    return file ? file->fd : -1;
}

void DriveFileSystem::markWritten(quint64 number)
{
    const std::shared_ptr<OpenFile> file = handle(number);
    if (file && file->writable)
        noteWritten(*file);
}

void DriveFileSystem::release(quint64 number)
{
    std::shared_ptr<OpenFile> file;
    {
        QMutexLocker lock(&m_handlesLock);
        const auto it = m_handles.find(number);
        if (it == m_handles.end())
            return;
        file = std::move(it->second);
        m_handles.erase(it);
    }
    // Opens and releases come on this thread, one at a time.
    m_host.store().adjustOpenCount(m_domain, file->identifier, -1);
    const bool last = !isOpen(file->identifier);
    const QString identifier = file->identifier;
    const bool wrote = file->wrote;
    file.reset(); // closes the blob before its changes are read
    if (wrote || last)
        m_changes->fileClosed(identifier, wrote, last);
    if (last)
        m_workingSet->fileClosed(identifier);
}

} // namespace nuvaro::platform::fp::host
