#pragma once

// Internal to the drive's mounts: the mount table as /proc/self/mountinfo
// tells it, and ending or detaching the drive mounts in it. Nothing here
// touches a mount's files: that would wait for a host that may be dead.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace nuvaro::platform::fp::host::mounts {

// The file system type our mounts carry ("fuse." and the subtype).
constexpr char kFileSystemType[] = "fuse.nuvaro";

// A mark the mount leaves in the bare folder it mounts on: the folder is
// the drive's own, whatever a host that ended left in it.
constexpr char kFolderMark[] = ".nuvaro-drive";

// What a mark says: the domain whose mount took the folder, and the
// folder's mode from before (none: the mount made the folder).
struct FolderMark {
    QString domain;
    std::optional<unsigned> mode;
};
// The mark in `folder`; none when there is none or it says nothing.
std::optional<FolderMark> readMark(const QString& folder);
bool writeMark(const QString& folder, const FolderMark& mark);

struct MountEntry {
    QByteArray connection; // the minor device: the kernel's FUSE connection number
    QByteArray type;
    QByteArray point{};
};

// The file systems mounted where `wanted` says, bottom first.
std::vector<MountEntry> mountsWhere(const std::function<bool(const QByteArray& point)>& wanted);
std::vector<MountEntry> mountsAt(const QString& path);
// Ends the FUSE connection `connection`, mounted last at `point`: every
// request waiting on it fails at once, and so does every later access,
// whatever its server does. Where the system lets this process (fusectl
// mounted, or root).
void abortConnection(const QByteArray& connection, const QString& point);
// The kernel's number for the FUSE connection mounted at `path` (the last
// one mounted there); none when nothing is.
std::optional<QByteArray> connectionOf(const QString& path);
// Drive mounts left at `path` by a host that died (killed, crashed) are
// detached before mounting again, stacked ones too.
void detachLeftovers(const QString& path);
// The entries of the bare folder `path` besides the mark.
QStringList bareEntries(const QString& path);

} // namespace nuvaro::platform::fp::host::mounts
