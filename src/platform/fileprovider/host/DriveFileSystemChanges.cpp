// The calls of DriveFileSystem that change the tree: creations, removals,
// renames and truncation. Each changes the replica at once and leaves the
// request to LocalChanges.

#include "platform/Files.h"
#include "platform/fileprovider/host/DriveFileSystem.h"
#include "platform/fileprovider/host/DriveHost.h"
#include "platform/fileprovider/host/LocalChanges.h"
#include "platform/OffThread.h"

#include <QFile>
#include <QMimeDatabase>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

namespace nuvaro::platform::fp::host {

QString DriveFileSystem::contentTypeFor(const QByteArray& name)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromUtf8(name), QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name() : QString::fromLatin1(ContentType::data);
}

void DriveFileSystem::remapIdentifier(const QString& from, const QString& to)
{
    QMutexLocker lock(&m_handlesLock);
    for (auto& [number, file] : m_handles) {
        if (file->identifier == from) {
            file->identifier = to;
            // Its writes may change an item the service has now.
            file->newFile = false;
        }
    }
    m_host.store().moveOpenCount(m_domain, from, to);
}

void DriveFileSystem::makeChild(quint64 parent, const QByteArray& name, const QString& contentType,
                                std::function<void(FsResult<ReplicaItem>)> then)
{
    const std::optional<ReplicaItem> folder = itemByInode(parent);
    if (!folder)
        return then(ENOENT);
    if (!folder->item.isFolder())
        return then(ENOTDIR);
    const std::optional<QString> component = componentFrom(name);
    if (!component)
        return then(name.size() > 255 ? ENAMETOOLONG : EINVAL);
    if (!folder->item.capabilities.testFlag(Capability::Writing))
        return then(EACCES);
    ensureListed(*folder, [this, folderId = folder->item.identifier, component = *component, name, contentType,
                           then](int errorNumber) {
        if (errorNumber != 0)
            return then(errorNumber);
        if (childNamed(folderId, name))
            return then(EEXIST);
        const std::optional<ReplicaItem> made = m_host.store().createLocalItem(m_domain, folderId, component, contentType);
        if (!made)
            return then(EIO);
        then(*made);
    });
}

void DriveFileSystem::create(quint64 parent, const QByteArray& name, int flags, Reply<std::pair<struct stat, quint64>> reply)
{
    create(parent, name, flags, contentTypeFor(name), std::move(reply));
}

void DriveFileSystem::create(quint64 parent, const QByteArray& name, int flags, const QString& contentType,
                             Reply<std::pair<struct stat, quint64>> reply)
{
    makeChild(parent, name, contentType, [this, flags, reply](FsResult<ReplicaItem> made) {
        if (!made.ok())
            return reply(made.error());
        const QString identifier = made.value().item.identifier;
        // Its (empty) bytes are made here, whatever access `flags` ask
        // for: the new file has nothing to fetch. It is recorded with them
        // (no second write), and no thumbnailer's failure record can be
        // about it: one of an earlier file of that name holds that file's
        // modification time.
        FsResult<quint64> opened = openHandle(made.value(), (flags & ~O_TRUNC) | O_CREAT);
        if (!opened.ok()) {
            m_host.store().clearFlags(m_domain, identifier, SyncFlag::PendingCreate);
            m_host.store().removeIfClean(m_domain, identifier);
            return reply(opened.error());
        }
        if (const std::shared_ptr<OpenFile> file = handle(opened.value()))
            file->newFile = true;
        m_changes->created(identifier);
        const std::optional<ReplicaItem> current = item(identifier);
        reply(std::pair<struct stat, quint64>{attributes(current ? *current : made.value()), opened.value()});
    });
}

void DriveFileSystem::mkdir(quint64 parent, const QByteArray& name, Reply<struct stat> reply)
{
    makeChild(parent, name, QString::fromLatin1(ContentType::folder), [this, reply](FsResult<ReplicaItem> made) {
        if (!made.ok())
            return reply(made.error());
        m_changes->changed(made.value().item.identifier, SyncFlag::PendingCreate);
        reply(attributes(made.value()));
    });
}

void DriveFileSystem::unlink(quint64 parent, const QByteArray& name, Done done) { removeItem(parent, name, false, std::move(done)); }

void DriveFileSystem::rmdir(quint64 parent, const QByteArray& name, Done done) { removeItem(parent, name, true, std::move(done)); }

bool DriveFileSystem::hasShownChildren(const QString& folder) const
{
    for (const ReplicaItem& child : m_host.store().children(m_domain, folder)) {
        if (!child.flags.testFlag(SyncFlag::PendingDelete))
            return true;
    }
    return false;
}

int DriveFileSystem::deleteLocally(const ReplicaItem& victim)
{
    const QString identifier = victim.item.identifier;
    if (victim.neverUploaded() && !m_changes->isBusy(identifier)) {
        // The service never saw it: nothing to send. Whatever kept it local
        // (excluded from sync, like an empty file) no longer matters.
        m_host.store().clearFlags(m_domain, identifier,
                                  SyncFlag::PendingCreate | SyncFlag::DirtyContent | SyncFlag::DirtyMetadata
                                      | SyncFlag::NameChanged | SyncFlag::ParentChanged);
        m_host.store().setExcluded(m_domain, identifier, false);
        const auto applied = m_host.store().removeIfClean(m_domain, identifier);
        if (!applied)
            return EIO;
        for (const QString& dropped : applied->droppedContent)
            m_host.files().removeBlob(m_domain, dropped);
        // An open handle keeps its bytes until it closes (POSIX unlink).
        m_host.files().removeBlob(m_domain, identifier);
        m_host.notePendingChanged(m_domain);
        return 0;
    }
    if (!m_host.store().addFlags(m_domain, identifier, SyncFlag::PendingDelete))
        return EIO;
    m_changes->changed(identifier, SyncFlag::PendingDelete);
    return 0;
}

void DriveFileSystem::removeItem(quint64 parent, const QByteArray& name, bool folder, Done done)
{
    const std::optional<ReplicaItem> container = itemByInode(parent);
    if (!container)
        return done(ENOENT);
    ensureListed(*container, [this, containerId = container->item.identifier, name, folder, done](int errorNumber) {
        if (errorNumber != 0)
            return done(errorNumber);
        const std::optional<ReplicaItem> victim = childNamed(containerId, name);
        if (!victim)
            return done(ENOENT);
        if (folder && !victim->item.isFolder())
            return done(ENOTDIR);
        if (!folder && victim->item.isFolder())
            return done(EISDIR);
        if (!victim->item.capabilities.testFlag(Capability::Deleting))
            return done(EACCES);
        if (folder && hasShownChildren(victim->item.identifier))
            return done(ENOTEMPTY);
        done(deleteLocally(*victim));
    });
}

bool DriveFileSystem::isWithin(const QString& identifier, const QString& ancestor) const
{
    QString current = identifier;
    // Bounded: a damaged replica's parent loop ends the walk.
    for (int depth = 0; depth < 4096; ++depth) {
        if (current == ancestor)
            return true;
        const std::optional<ReplicaItem> found = item(current);
        if (!found || found->item.parentIdentifier == current)
            return false;
        current = found->item.parentIdentifier;
    }
    return true;
}

void DriveFileSystem::rename(quint64 parent, const QByteArray& name, quint64 newParent, const QByteArray& newName,
                             unsigned flags, Done done)
{
    if (flags & RENAME_EXCHANGE)
        return done(EINVAL);
    if (flags & ~unsigned(RENAME_NOREPLACE))
        return done(EINVAL);
    const std::optional<ReplicaItem> from = itemByInode(parent);
    const std::optional<ReplicaItem> to = itemByInode(newParent);
    if (!from || !to)
        return done(ENOENT);
    if (!to->item.isFolder())
        return done(ENOTDIR);
    const std::optional<QString> component = componentFrom(newName);
    if (!component)
        return done(newName.size() > 255 ? ENAMETOOLONG : EINVAL);
    ensureListed(*to, [=, this](int errorNumber) {
        if (errorNumber != 0)
            return done(errorNumber);
        const std::optional<ReplicaItem> source = childNamed(from->item.identifier, name);
        if (!source)
            return done(ENOENT);
        const QString sourceId = source->item.identifier;
        const QString targetFolder = to->item.identifier;
        const bool moving = source->item.parentIdentifier != targetFolder;
        const bool renaming = source->localName != *component;
        if ((moving && !source->item.capabilities.testFlag(Capability::Reparenting))
            || (renaming && !source->item.capabilities.testFlag(Capability::Renaming))
            || (moving && !to->item.capabilities.testFlag(Capability::Writing)))
            return done(EACCES);
        if (source->item.isFolder() && isWithin(targetFolder, sourceId))
            return done(EINVAL);

        const std::optional<ReplicaItem> target = childNamed(targetFolder, newName);
        if (target && target->item.identifier == sourceId)
            return done(0);
        if (target) {
            if (flags & RENAME_NOREPLACE)
                return done(EEXIST);
            if (source->item.isFolder() && !target->item.isFolder())
                return done(ENOTDIR);
            if (!source->item.isFolder() && target->item.isFolder())
                return done(EISDIR);
            if (target->item.isFolder() && hasShownChildren(target->item.identifier))
                return done(ENOTEMPTY);
            if (!source->item.isFolder() && source->neverUploaded() && !target->neverUploaded())
                return replaceContents(*source, *target, done);
            if (!target->item.capabilities.testFlag(Capability::Deleting))
                return done(EACCES);
            if (const int deleted = deleteLocally(*target); deleted != 0)
                return done(deleted);
        }
        if (!m_host.store().setPlacement(m_domain, sourceId, targetFolder, *component))
            return done(EIO);
        // Recorded for a new item too: a create not started yet sends the
        // new name, one that runs is followed by the change, and an item
        // kept back (excluded, or refused for its name) is sent again.
        SyncFlags changed = SyncFlag::DirtyMetadata;
        if (moving)
            changed |= SyncFlag::ParentChanged;
        if (renaming)
            changed |= SyncFlag::NameChanged;
        if (!m_host.store().addFlags(m_domain, sourceId, changed))
            return done(EIO);
        m_changes->changed(sourceId, changed);
        done(0);
    });
}

namespace {

// Makes the file `to` hold the bytes of `from`, in place: whoever has `to`
// open reads and writes the new bytes (a renamed file would leave them
// with a removed one).
bool copyInPlace(const QString& from, const QString& to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CLOEXEC);
    bool ok = out >= 0 && ::ftruncate(out, 0) == 0;
    std::vector<char> buffer;
    for (off_t at = 0; ok;) {
        off_t inAt = at;
        off_t outAt = at;
        ssize_t moved = ::copy_file_range(in, &inAt, out, &outAt, size_t(1) << 30, 0);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0) {
            // Not between these files: through memory.
            buffer.resize(size_t(1) << 20);
            moved = ::pread(in, buffer.data(), buffer.size(), at);
            for (ssize_t written = 0; moved > 0 && written < moved;) {
                const ssize_t put = ::pwrite(out, buffer.data() + written, size_t(moved - written), at + written);
                if (put < 0 && errno != EINTR)
                    moved = -1;
                else if (put > 0)
                    written += put;
            }
        }
        if (moved == 0)
            break;
        if (moved < 0)
            ok = false;
        else
            at += moved;
    }
    ok = ok && ::fsync(out) == 0;
    if (out >= 0)
        ::close(out);
    ::close(in);
    return ok;
}

} // namespace

void DriveFileSystem::replaceContents(const ReplicaItem& source, const ReplicaItem& target, Done done)
{
    // An editor's safe save: the new file renamed over the one it replaces.
    // The replaced item keeps its id, name and links, and only its bytes
    // change; the new file never reaches the service, or, when its create
    // already runs, is deleted there once the create returns (deleting the
    // replaced item instead would lose its id and history).
    if (!target.item.capabilities.testFlag(Capability::Writing))
        return done(EACCES);
    const std::optional<QString> from = blobPath(source.item.identifier);
    const std::optional<QString> to = blobPath(target.item.identifier);
    // The bytes move to an item recorded as materialised: they must be on
    // the disk first when they were only just fetched.
    if (!from || !to || !settleNow(source.item.identifier))
        return done(EIO);
    if (!source.materialised || !QFile::exists(*from)) {
        // Made but never written: an empty file.
        if (!Files::writeAtomically(*from, QByteArray(), 0600))
            return done(EIO);
    }
    if (!m_host.store().addFlags(m_domain, target.item.identifier, SyncFlag::DirtyContent))
        return done(EIO);
    // Open handles of the target keep its blob, and see the new bytes.
    if (!isOpen(target.item.identifier) || !QFile::exists(*to)) {
        if (::rename(QFile::encodeName(*from).constData(), QFile::encodeName(*to).constData()) != 0) {
            const int failure = errno;
            m_host.store().clearFlags(m_domain, target.item.identifier, SyncFlag::DirtyContent);
            return done(failure);
        }
        finishReplacing(source, target);
        return done(0);
    }
    // A copy takes seconds for a big file: on a worker, as every open and
    // lookup waits for this thread meanwhile; only the rename waits for it.
    // One at a time, in order: a later save of the same file wins.
    runOffThread<bool>(
        this, [from = *from, to = *to] { return copyInPlace(from, to); },
        [this, source, target, from = *from, done](bool copied) {
            if (!copied) {
                m_host.store().clearFlags(m_domain, target.item.identifier, SyncFlag::DirtyContent);
                return done(EIO);
            }
            QFile::remove(from);
            finishReplacing(source, target);
            done(0);
        },
        &m_copies);
}

void DriveFileSystem::finishReplacing(const ReplicaItem& source, const ReplicaItem& target)
{
    m_host.store().setMaterialised(m_domain, target.item.identifier, true);
    m_host.store().setMaterialised(m_domain, source.item.identifier, false);
    const bool creating = m_changes->isBusy(source.item.identifier);
    deleteLocally(source);
    if (!creating)
        m_changes->forget(source.item.identifier);
    remapIdentifier(source.item.identifier, target.item.identifier);
    if (m_kernel) {
        // The kernel moves its entry of the new file to the saved name when
        // the rename returns, and may keep it: that inode reads the item.
        m_kernel->replaced(source.inode, target.inode);
        m_kernel->invalidateInode(target.inode);
    }
    m_changes->contentWritten(target.item.identifier);
    m_changes->fileClosed(target.item.identifier, true, !isOpen(target.item.identifier));
}

void DriveFileSystem::setattr(quint64 inode, std::optional<qint64> size, Reply<struct stat> reply)
{
    const std::optional<ReplicaItem> found = itemByInode(inode);
    if (!found)
        return reply(ENOENT);
    if (!size)
        return reply(attributes(*found));
    if (found->item.isFolder())
        return reply(EISDIR);
    if (*size < 0)
        return reply(EINVAL);
    // Truncation works on the file's bytes: through a handle of its own,
    // fetched first unless everything goes.
    const int flags = O_RDWR | (*size == 0 ? O_TRUNC : 0);
    open(inode, flags, 0, [this, inode, size = *size, reply](FsResult<quint64> opened) {
        if (!opened.ok())
            return reply(opened.error());
        int failure = 0;
        if (const std::shared_ptr<OpenFile> file = handle(opened.value())) {
            if (::ftruncate(file->fd, size) != 0)
                failure = errno;
            else if (!file->wrote.exchange(true))
                m_changes->contentWritten(file->identifier);
        }
        release(opened.value());
        if (failure != 0)
            return reply(failure);
        getattr(inode, reply);
    });
}

} // namespace nuvaro::platform::fp::host
