#include "platform/fileprovider/host/MountTable.h"

#include "platform/fileprovider/host/FuseMount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nuvaro::platform::fp::host {

Q_DECLARE_LOGGING_CATEGORY(lcDriveMount)

namespace mounts {

// The file systems mounted where `wanted` says, bottom first, read from
// /proc/self/mountinfo. Never touches the mounts themselves: that would wait
// for a thread asking, or fail on a dead one.
std::vector<MountEntry> mountsWhere(const std::function<bool(const QByteArray& point)>& wanted)
{
    std::vector<MountEntry> found;
    // The kernel writes the table out piece by piece as it is read: a mount
    // or unmount elsewhere meanwhile (another drive, a test beside us) can
    // leave an entry out. Read until two reads agree.
    QByteArray table;
    for (int attempt = 0; attempt < 8; ++attempt) {
        QFile mounts(QStringLiteral("/proc/self/mountinfo"));
        if (!mounts.open(QIODevice::ReadOnly))
            return found;
        QByteArray again = mounts.readAll();
        const bool agreed = attempt > 0 && again == table;
        table = std::move(again);
        if (agreed)
            break;
    }
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size())
            continue;
        // Spaces and the like are escaped as \ooo in mount points.
        QByteArray point;
        const QByteArray& raw = fields[4];
        for (int i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                point += char(raw.mid(i + 1, 3).toInt(nullptr, 8));
                i += 3;
            } else {
                point += raw[i];
            }
        }
        if (!wanted(point))
            continue;
        const QList<QByteArray> device = fields[2].split(':');
        found.push_back({device.size() == 2 ? device[1] : QByteArray(), fields[separator + 1], point});
    }
    return found;
}

std::vector<MountEntry> mountsAt(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    return mountsWhere([&](const QByteArray& point) { return point == native; });
}

// Ends the FUSE connection `connection`, mounted last at `point`: every
// request waiting on it fails at once, and so does every later access,
// whatever its server does. Through /sys/fs/fuse/connections where it is
// mounted; else a forced unmount ends it too (the kernel aborts the
// connection before it looks whether the mount is in use), which only root
// may do. For everyone else, a mount's keeper (ConnectionKeeper) fails what
// its dead host left.
void abortConnection(const QByteArray& connection, const QString& point)
{
    if (connection.isEmpty())
        return;
    QFile abort(QStringLiteral("/sys/fs/fuse/connections/%1/abort").arg(QString::fromLatin1(connection)));
    if (abort.open(QIODevice::WriteOnly) && abort.write("1") == 1)
        return;
    if (!point.isEmpty() && ::geteuid() == 0 && connectionOf(point) == connection)
        ::umount2(QFile::encodeName(point).constData(), MNT_FORCE);
}

// The kernel's number for the FUSE connection mounted at `path` (the last
// one mounted there); none when nothing is.
std::optional<QByteArray> connectionOf(const QString& path)
{
    const std::vector<MountEntry> mounts = mountsAt(path);
    if (mounts.empty() || mounts.back().connection.isEmpty())
        return std::nullopt;
    return mounts.back().connection;
}

// Drive mounts left at `path` by a host that died (killed, crashed) are
// detached before mounting again, stacked ones too. Only one host runs per
// user (it holds its bus name before mounting), so any of ours there is
// dead, even while the kernel still answers a stat of it from its cache.
void detachLeftovers(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::vector<MountEntry> mounts = mountsAt(path);
        if (mounts.empty() || mounts.back().type != kFileSystemType)
            return;
        qCWarning(lcDriveMount) << "detaching a drive left mounted by a host that ended:" << path;
        // Its users (a copy into it) would otherwise wait for that host
        // for good.
        abortConnection(mounts.back().connection, path);
        // EINVAL: the abort's forced unmount took it already.
        if (::umount2(native.constData(), MNT_DETACH) != 0 && errno != EINVAL
            && QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), path}) != 0)
            return;
    }
}

// The entries of the bare folder `path` besides the mark.
QStringList bareEntries(const QString& path)
{
    QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.removeAll(QLatin1String(kFolderMark));
    return entries;
}

std::optional<FolderMark> readMark(const QString& folder)
{
    QFile file(folder + QLatin1Char('/') + QLatin1String(kFolderMark));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    FolderMark mark;
    for (const QByteArray& line : file.read(4096).split('\n')) {
        if (line.startsWith("domain="))
            mark.domain = QString::fromUtf8(line.mid(7));
        else if (bool ok = false; line.startsWith("mode=")) {
            const unsigned mode = line.mid(5).toUInt(&ok, 8);
            if (ok && mode <= 07777)
                mark.mode = mode;
        }
    }
    if (mark.domain.isEmpty())
        return std::nullopt;
    return mark;
}

bool writeMark(const QString& folder, const FolderMark& mark)
{
    QByteArray text = "domain=" + mark.domain.toUtf8() + '\n';
    if (mark.mode)
        text += "mode=" + QByteArray::number(*mark.mode, 8) + '\n';
    QFile file(folder + QLatin1Char('/') + QLatin1String(kFolderMark));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size() && file.flush();
}

} // namespace mounts

using namespace mounts;

void FuseMount::abortMountsIn(const QString& parent)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(parent)) + '/';
    const std::vector<MountEntry> mounts = mountsWhere([&](const QByteArray& point) {
        return point.startsWith(native) && !point.mid(native.size()).contains('/');
    });
    for (const MountEntry& mount : mounts) {
        if (mount.type == kFileSystemType) {
            qCWarning(lcDriveMount) << "ending the connection of a drive mount:" << QFile::decodeName(mount.point);
            abortConnection(mount.connection, QFile::decodeName(mount.point));
        }
    }
}

bool FuseMount::mountable(const QString& path, const QString& domain)
{
    const QFileInfo info(path);
    if (info.fileName().startsWith(QLatin1Char('.')))
        return false;
    if (!info.exists())
        return true;
    if (!info.isDir() || info.isSymLink())
        return false;
    if (bareEntries(path).isEmpty())
        return true;
    const std::optional<FolderMark> mark = readMark(path);
    return mark && !domain.isEmpty() && mark->domain == domain;
}

bool FuseMount::giveBack(const QString& path, const QString& domain)
{
    const std::optional<FolderMark> mark = readMark(path);
    if (!mark || mark->domain != domain)
        return true;
    // Never through a mount still there: its host may be gone.
    detachLeftovers(path);
    if (!mountsAt(path).empty())
        return false;
    // Writable again first: bare, the folder is read-only.
    const QByteArray native = QFile::encodeName(path);
    if (::chmod(native.constData(), 0755) != 0 || !QFile::remove(path + QLatin1Char('/') + QLatin1String(kFolderMark)))
        return false;
    // A folder the mount made goes, unless something was saved in it since.
    if (!mark->mode && QDir().rmdir(path))
        return true;
    return ::chmod(native.constData(), mark->mode.value_or(0755)) == 0;
}

} // namespace nuvaro::platform::fp::host
