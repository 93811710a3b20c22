#include "support/Mounts.h"

#include <QFile>

#include <sys/mount.h>

namespace nuvaro::test {

int mountCount(const QString& path)
{
    QFile mounts(QStringLiteral("/proc/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    // Spaces in mount points are written as "\040".
    const QByteArray escaped = QFile::encodeName(path).replace(' ', "\\040");
    for (const QByteArray& line : mounts.readAll().split('\n'))
        if (line.split(' ').value(1) == escaped)
            ++count;
    return count;
}

void detachMounts(const QString& path)
{
    for (int left = mountCount(path); left > 0; --left)
        ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
}

} // namespace nuvaro::test
