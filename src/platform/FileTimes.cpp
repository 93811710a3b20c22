/*
 * Reads a file's times with statx() and keeps a creation time across replacement in an extended
 * attribute. carryCreationTime() writes what readFileTimes() found, and readFileTimes() prefers
 * that attribute, so the first creation time survives a chain of replacements.
 */
#include "platform/FileTimes.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace nuvaro::platform {
namespace {

// Milliseconds since 1970 as decimal text: the attribute's whole content.
constexpr const char* kCreatedAttribute = "user.nuvaro.created";

QDateTime fromTimestamp(const struct statx_timestamp& stamp)
{
    // Digits below a millisecond are cut off: 2 s and 345678901 ns give 2345 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(stamp.tv_sec) * 1000 + stamp.tv_nsec / 1000000, Qt::UTC);
}

std::optional<QDateTime> createdAttribute(const QByteArray& path)
{
    char value[32];
    // A 64-bit number needs at most 20 characters. A longer value than the buffer holds makes the
    // call fail, and the attribute then counts as absent.
    const ssize_t size = ::lgetxattr(path.constData(), kCreatedAttribute, value, sizeof value - 1);
    if (size <= 0)
        return std::nullopt;
    bool ok = false;
    // Text that is not a whole decimal number is ignored, so the caller falls back to the file
    // system's own times.
    const qint64 msecs = QByteArray(value, int(size)).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

} // namespace

std::optional<FileTimes> readFileTimes(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct statx st {};
    if (native.isEmpty()
        || ::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MTIME | STATX_BTIME, &st) != 0)
        return std::nullopt;
    FileTimes times;
    times.regular = S_ISREG(st.stx_mode);
    times.modified = fromTimestamp(st.stx_mtime);
    // The attribute must come before the birth time, because a replacement file has a birth time
    // of its own, which is that of the replacement. The mask is checked next, since not every file
    // system reports a birth time.
    if (auto created = createdAttribute(native))
        times.created = *created;
    else if (st.stx_mask & STATX_BTIME)
        times.created = fromTimestamp(st.stx_btime);
    else
        times.created = times.modified;
    return times;
}

bool carryCreationTime(const QString& from, const QString& to, QString* error)
{
    // `from` must still be the old file here, so this has to run before the replacement takes its
    // name.
    const auto times = readFileTimes(from);
    if (!times) {
        if (error)
            *error = QStringLiteral("cannot read the times of the file: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QByteArray value = QByteArray::number(times->created.toMSecsSinceEpoch());
    // Flags of 0 create the attribute or overwrite an existing one.
    if (::setxattr(QFile::encodeName(to).constData(), kCreatedAttribute, value.constData(), size_t(value.size()), 0)
        != 0) {
        if (error)
            *error = QStringLiteral("cannot keep the creation time: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace nuvaro::platform
