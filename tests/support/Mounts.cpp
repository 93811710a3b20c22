/*
 * Counts the mounts stacked at a path and detaches them lazily, even while they are in use.
 */
#include "support/Mounts.h"

#include "platform/fileprovider/host/MountTable.h"

#include <QFile>

#include <sys/mount.h>

namespace nuvaro::test {

int mountCount(const QString& path)
{
    return int(platform::fp::host::mounts::mountsAt(path).size());
}

void detachMounts(const QString& path)
{
    // Each call removes the topmost mount. Counting once beforehand bounds the loop even when
    // umount2 fails.
    for (int left = mountCount(path); left > 0; --left)
        ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
}

} // namespace nuvaro::test
