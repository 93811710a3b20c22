#include "support/Mounts.h"

#include <QFile>

#include <sys/mount.h>

namespace nuvaro::test {

int mountCount(const QString& path)
{
    // Read until two reads agree: a mount or unmount by a test beside this
    // one, while the kernel writes the table out, can leave an entry out.
    QByteArray table;
    for (int attempt = 0; attempt < 8; ++attempt) {
        QFile mounts(QStringLiteral("/proc/mounts"));
        if (!mounts.open(QIODevice::ReadOnly))
            return -1;
        QByteArray again = mounts.readAll();
        const bool agreed = attempt > 0 && again == table;
        table = std::move(again);
        if (agreed)
            break;
    }
    int count = 0;
    // Spaces in mount points are written as "\040".
    const QByteArray escaped = QFile::encodeName(path).replace(' ', "\\040");
    for (const QByteArray& line : table.split('\n'))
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
