/*
 * Decides whether some other process holds a device node by comparing file identities, not path
 * names. The node is looked up once, then the descriptors of each numbered process folder are
 * looked up in turn until one matches. The node itself is opened as a probe only when that walk
 * finds nothing and it is a character device.
 */
#include "platform/camera/CameraInUse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nuvaro::platform::camera {

namespace {

// The node a path resolves to; false when there is none.
bool nodeOf(const QString& path, struct stat* info)
{
    const QByteArray encoded = QFile::encodeName(path);
    return ::stat(encoded.constData(), info) == 0;
}

bool sameNode(const struct stat& a, const struct stat& b)
{
    // stat() follows links, so a by-id link and the node it points to give the same device and
    // inode pair.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool openedBusy(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // Any other failure, such as a missing permission, says nothing about use and counts as not
    // busy.
    return errno == EBUSY;
}

} // namespace

bool inUseByAnotherProcess(const QString& devicePath, const QString& procFolder)
{
    struct stat device{};
    if (devicePath.isEmpty() || !nodeOf(devicePath, &device))
        return false;
    const QString self = QString::number(::getpid());
    const QDir proc(procFolder);
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toUInt(&numeric);
        if (!numeric || pid == self)
            continue;
        const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat held{};
            if (nodeOf(fds.filePath(fd), &held) && sameNode(held, device))
                return true;
        }
    }
    // A character device another program streams from may also refuse a
    // second open.
    return S_ISCHR(device.st_mode) && openedBusy(devicePath);
}

} // namespace nuvaro::platform::camera
