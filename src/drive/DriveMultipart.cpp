#include "drive/DriveUploads.h"

#include "platform/Digest.h"

#include <QFile>

#include <cerrno>

namespace nuvaro::drive {
namespace {

constexpr qint64 kMiB = 1024 * 1024;
// Reads for hashing go in slices of this size.
constexpr qint64 kHashSlice = 1024 * 1024;

DriveError fileReadFailure(int code, const QString& what)
{
    return DriveError::foreign(
        platform::fp::Error(QString::fromLatin1(platform::fp::ErrorDomain::posix), code ? code : EIO, what));
}

} // namespace

qint64 DriveUploads::partSizeFor(qint64 size)
{
    const qint64 perPart = (size + maxParts - 1) / maxParts;
    const qint64 wholeMiB = (perPart + kMiB - 1) / kMiB * kMiB;
    return std::max(minPartSize, wholeMiB);
}

int DriveUploads::partCount(qint64 size)
{
    const qint64 part = partSizeFor(size);
    return int((size + part - 1) / part);
}

qint64 DriveUploads::partLength(qint64 size, int number)
{
    const qint64 part = partSizeFor(size);
    return std::clamp<qint64>(size - qint64(number - 1) * part, 0, part);
}

DriveResult<QString> DriveUploads::md5(const QString& path, qint64 offset, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fileReadFailure(errno, QStringLiteral("cannot open the file to hash a part"));
    if (!file.seek(offset))
        return fileReadFailure(errno, QStringLiteral("cannot seek in the file to hash a part"));
    platform::Digest digest(platform::Digest::Algorithm::Md5);
    qint64 left = length;
    while (left > 0) {
        const QByteArray slice = file.read(std::min(left, kHashSlice));
        if (slice.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                return fileReadFailure(errno, QStringLiteral("cannot read the file to hash a part"));
            return QString(); // the file ends before the range does
        }
        digest.add(slice);
        left -= slice.size();
    }
    return QString::fromLatin1(digest.hex());
}

bool DriveUploads::canResume(const DriveError& error)
{
    switch (error.kind()) {
    case DriveError::Kind::Cancelled:
    case DriveError::Kind::Offline:
    case DriveError::Kind::Unauthorized:
        return true;
    case DriveError::Kind::Server: {
        const QString& text = error.message();
        return text.startsWith(QLatin1String("network:")) || text.contains(QLatin1String("HTTP 5"))
            || text.endsWith(QLatin1String("r2_list_failed"));
    }
    default:
        return false;
    }
}

} // namespace nuvaro::drive
