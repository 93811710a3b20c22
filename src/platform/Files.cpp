/*
 * Creates, writes, copies, moves, replaces and trashes files through direct system calls. New
 * content is first completed under a hidden name in the target's folder and then renamed into
 * place, so the target's name never shows a part. Moves try a plain rename first and fall back to
 * copyBeside() when errno says the paths are on different file systems, which makes errno part of
 * the contract between these methods. Failure texts are built by setError() from the error code of
 * the step that failed.
 */
#include "platform/Files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nuvaro::platform {
namespace {

// The code is a parameter, not read from errno here, so that callers can save it before cleanup
// calls change errno.
void setError(QString* error, const QString& what, int code)
{
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
}

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Returns false with errno still set by the failed write(), which callers save at once. A size of
// 0 succeeds without writing.
bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write() may take only part of the data: if it accepts 4 of 10 bytes, the next round
        // starts at byte 4 with 6 left.
        data += n;
        size -= n;
    }
    return true;
}

// A fresh hidden name in the folder of `path`. Its length does not grow with
// the name of `path`, so a target whose name has the longest allowed length
// still gets one.
QString tempPathBeside(const QString& path, const QString& suffix)
{
    // The same folder means the same file system in the usual case, which the final rename needs.
    // The name is 8 characters of prefix, 32 hex digits and the suffix, so 44 with ".tmp".
    return QFileInfo(path).absolutePath() + QStringLiteral("/.nuvaro-") + QUuid::createUuid().toString(QUuid::Id128)
        + suffix;
}

} // namespace

bool Files::syncFolderOf(const QString& path)
{
    // An entry's name is stored in its folder, so syncing the file alone does not make a rename
    // durable.
    const int dir = ::open(native(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0)
        ::close(dir);
    return synced;
}

bool Files::ensurePrivateDir(const QString& path, unsigned mode, QString* error)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        // Qt does not promise to leave errno set, so a zero is reported as a permission error.
        setError(error, QStringLiteral("cannot create the parent folder"), errno ? errno : EACCES);
        return false;
    }
    const QByteArray p = native(path);
    // An existing entry is not yet accepted; the checks below decide whether it is a folder of
    // this user.
    if (::mkdir(p.constData(), mode) != 0 && errno != EEXIST) {
        setError(error, QStringLiteral("cannot create the folder"), errno);
        return false;
    }
    struct stat st {};
    // lstat() does not follow a link, so a symbolic link at this path is refused even when it
    // points to a folder.
    if (::lstat(p.constData(), &st) != 0) {
        setError(error, QStringLiteral("cannot inspect the folder"), errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        setError(error, QStringLiteral("the folder is not a directory of this user"), EPERM);
        return false;
    }
    // mkdir() applies the umask: mode 0770 under umask 022 creates 0750, which this raises to
    // 0770. An existing folder with another mode is corrected the same way.
    if ((st.st_mode & 07777) != mode && ::chmod(p.constData(), mode) != 0) {
        setError(error, QStringLiteral("cannot set the folder's mode"), errno);
        return false;
    }
    return true;
}

std::optional<QString> Files::privateTempDir()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return std::nullopt;
    const QString dir = cache + QStringLiteral("/nuvaro-desktop/tmp");
    if (!ensurePrivateDir(dir, 0700))
        return std::nullopt;
    return dir;
}

std::optional<QString> Files::uniqueTempPath(const QString& prefix, const QString& suffix)
{
    const auto dir = privateTempDir();
    if (!dir)
        return std::nullopt;
    // The prefix and suffix go into the name unchecked, so a slash in either would point into a
    // subfolder that is not created here.
    return *dir + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::Id128) + suffix;
}

bool Files::writeAtomically(const QString& path, const QByteArray& bytes, unsigned mode, QString* error, bool synced,
                            const std::function<void(const QString& temp)>& beforeRename)
{
    const QString temp = tempPathBeside(path, QStringLiteral(".tmp"));
    const QByteArray t = native(temp);
    // O_EXCL makes the open fail if the name already exists, so no other file or link is ever
    // written through.
    const int fd = ::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        setError(error, QStringLiteral("cannot create the file"), errno);
        return false;
    }
    // The umask may have taken bits away; the file gets exactly `mode` before
    // it carries any content.
    bool ok = ::fchmod(fd, mode) == 0;
    // Holds the errno of the first failed step; later steps are skipped, and the close and unlink
    // calls may change errno before it is reported.
    int failure = ok ? 0 : errno;
    if (ok && !writeAll(fd, bytes.constData(), bytes.size())) {
        ok = false;
        failure = errno;
    }
    // The content must reach the disk before the rename, or a crash could leave the new name on a
    // file without its data.
    if (ok && synced && ::fsync(fd) != 0) {
        ok = false;
        failure = errno;
    }
    // Closing can report a delayed write error, so it counts as a failure unless an earlier one is
    // already recorded.
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    // The descriptor is closed by now, so the callback works on a complete file and reaches it by
    // path.
    if (ok && beforeRename)
        beforeRename(temp);
    if (ok && ::rename(t.constData(), native(path).constData()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(t.constData());
        setError(error, QStringLiteral("cannot write the file"), failure);
        return false;
    }
    // The new file is already in place, so a failed folder sync does not change the result.
    if (synced)
        syncFolderOf(path);
    return true;
}

std::optional<unsigned> Files::modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(native(path).constData(), &info) != 0)
        return std::nullopt;
    return static_cast<unsigned>(info.st_mode & 07777);
}

std::optional<Files::Stamp> Files::stampOf(const QString& path)
{
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0)
        return std::nullopt;
    // Seconds and nanoseconds become one number: 3 s and 7 ns give 3000000007.
    const auto ns = [](const struct timespec& time) { return qint64(time.tv_sec) * 1000000000 + time.tv_nsec; };
    return Stamp{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size), ns(info.st_mtim), ns(info.st_ctim)};
}

bool Files::renameNoReplace(const QString& from, const QString& to, QString* error)
{
    // The kernel checks for the target and renames in one step, so no file can appear between a
    // check and the rename.
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) != 0) {
        const int failure = errno;
        setError(error, QStringLiteral("cannot rename"), failure);
        errno = failure; // moveFile() tells a cross-device rename by it
        return false;
    }
    return true;
}

bool Files::renameExchange(const QString& from, const QString& to, QString* error)
{
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_EXCHANGE) != 0) {
        const int failure = errno;
        setError(error, QStringLiteral("cannot exchange"), failure);
        // Building the message may change errno, so it is put back for the caller, as in
        // renameNoReplace().
        errno = failure;
        return false;
    }
    return true;
}

namespace {

// Copies `from` into a new file beside `to`, with the source's mode, synced.
// None (and `error`) on failure, with nothing left behind.
std::optional<QString> copyBeside(const QString& from, const QString& to, QString* error)
{
    const QString temp = tempPathBeside(to, QStringLiteral(".part"));
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        setError(error, QStringLiteral("cannot open the source"), errno);
        return std::nullopt;
    }
    struct stat st {};
    // Inspecting the open descriptor, not the path, gives the mode of the very file being read
    // even if the name is reused meanwhile.
    if (::fstat(in, &st) != 0) {
        setError(error, QStringLiteral("cannot inspect the source"), errno);
        ::close(in);
        return std::nullopt;
    }
    const int out = ::open(native(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        setError(error, QStringLiteral("cannot create the target"), errno);
        ::close(in);
        return std::nullopt;
    }
    bool ok = true;
    int failure = 0;
    char buffer[1 << 16];
    for (;;) {
        // The file passes through in pieces of up to 65536 bytes; with full reads, 150000 bytes
        // arrive as 65536, 65536 and 18928, and then 0 marks the end.
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            failure = errno;
            break;
        }
        if (!writeAll(out, buffer, n)) {
            ok = false;
            failure = errno;
            break;
        }
    }
    // moveFile() and replaceFile() delete the source after this copy, so its data has to be on the
    // disk first.
    if (ok && ::fsync(out) != 0) {
        ok = false;
        failure = errno;
    }
    if (::close(out) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    ::close(in);
    if (!ok) {
        ::unlink(native(temp).constData());
        setError(error, QStringLiteral("cannot copy"), failure);
        return std::nullopt;
    }
    return temp;
}

} // namespace

bool Files::moveFile(const QString& from, const QString& to, QString* error)
{
    if (renameNoReplace(from, to, error))
        return true;
    // Only a cross-device failure is worth a copy. For others, such as an existing target, the
    // error text is already filled in.
    if (errno != EXDEV)
        return false;
    // Across file systems: copy beside the target, rename into place without
    // replacing, then remove the source.
    const auto temp = copyBeside(from, to, error);
    if (!temp)
        return false;
    // The target may have appeared while the copy ran, so this rename must refuse to overwrite as
    // well.
    if (!renameNoReplace(*temp, to, error)) {
        ::unlink(native(*temp).constData());
        return false;
    }
    // The folder is synced before the source is unlinked; in the other order a crash could leave
    // neither name.
    syncFolderOf(to);
    ::unlink(native(from).constData());
    return true;
}

bool Files::copyNoReplace(const QString& from, const QString& to, QString* error)
{
    const auto temp = copyBeside(from, to, error);
    if (!temp)
        return false;
    if (!renameNoReplace(*temp, to, error)) {
        // unlink() may change errno, which callers use to recognise an existing target (EEXIST).
        const int failure = errno;
        ::unlink(native(*temp).constData());
        errno = failure;
        return false;
    }
    syncFolderOf(to);
    return true;
}

bool Files::replaceFile(const QString& from, const QString& to, QString* error, bool syncFolder)
{
    // A plain rename() overwrites the target in one step, unlike renameNoReplace().
    if (::rename(native(from).constData(), native(to).constData()) == 0) {
        if (syncFolder)
            syncFolderOf(to);
        return true;
    }
    if (errno != EXDEV) {
        setError(error, QStringLiteral("cannot replace"), errno);
        return false;
    }
    const auto temp = copyBeside(from, to, error);
    if (!temp)
        return false;
    if (::rename(native(*temp).constData(), native(to).constData()) != 0) {
        const int failure = errno;
        ::unlink(native(*temp).constData());
        setError(error, QStringLiteral("cannot replace"), failure);
        return false;
    }
    // The folder is synced here whatever `syncFolder` says, because the only other copy is removed
    // next.
    syncFolderOf(to);
    ::unlink(native(from).constData());
    return true;
}

bool Files::removeIfPresent(const QString& path, QString* error)
{
    // A missing path is the wanted end state, so it counts as success. unlink() does not remove
    // folders; they end in the error below.
    if (::unlink(native(path).constData()) == 0 || errno == ENOENT)
        return true;
    setError(error, QStringLiteral("cannot remove"), errno);
    return false;
}

bool Files::isSafeComponent(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return false;
    // The limit counts bytes, not characters: 200 letters "é" take 400 bytes and are refused.
    return name.toUtf8().size() <= 255;
}

bool Files::moveToTrash(const QString& path)
{
    const QString trash =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    const QString files = trash + QStringLiteral("/files/");
    const QString infos = trash + QStringLiteral("/info/");
    if (!QDir().mkpath(files) || !QDir().mkpath(infos))
        return false;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString name = QFileInfo(absolute).fileName();
    // Slashes stay readable while other special characters are encoded: /home/a b is recorded as
    // /home/a%20b.
    const QByteArray info = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(absolute, "/") + "\nDeletionDate="
                            + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1()
                            + "\n";
    constexpr int kMaxNames = 1000;
    for (int n = 1; n <= kMaxNames; ++n) {
        // For a.txt the tries are a.txt, a.txt.2, a.txt.3 and so on up to a.txt.1000.
        const QString candidate = n == 1 ? name : QStringLiteral("%1.%2").arg(name).arg(n);
        const QString infoPath = infos + candidate + QStringLiteral(".trashinfo");
        // The info file claims the name: whoever makes it first owns it.
        QFile claim(infoPath);
        if (!claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // An existing info file means the name is taken, so the next one is tried. Any other
            // failure to open would repeat for every name and ends the attempt.
            if (QFileInfo::exists(infoPath))
                continue;
            return false;
        }
        const bool written = claim.write(info) == info.size() && claim.flush();
        claim.close();
        // An item can lie in the files folder without an info file, and rename() could overwrite
        // it, so the name is checked there too.
        if (written && !QFileInfo::exists(files + candidate)
            && ::rename(QFile::encodeName(absolute).constData(), QFile::encodeName(files + candidate).constData()) == 0)
            return true;
        // Tells a name that is taken, which is worth another try, from a failure that a new name
        // would not cure, such as a Trash on another file system.
        const bool taken = written && QFileInfo::exists(files + candidate);
        // The claim is withdrawn, since nothing was moved under this name.
        QFile::remove(infoPath);
        if (!taken)
            return false;
    }
    return false;
}

} // namespace nuvaro::platform
