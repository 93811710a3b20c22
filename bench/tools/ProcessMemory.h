#pragma once

// Resident memory of a process and of its descendants, from /proc.

#include "support/ProcessTree.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace nuvaro::bench {

// Resident memory in MiB of `pid` (0 when unknown).
inline double rssMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// The file name of the program `pid` runs, from its first argument.
inline QString programOf(qint64 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return {};
    const QByteArray first = cmdline.readAll().split('\0').value(0);
    return QString::fromLocal8Bit(first.mid(first.lastIndexOf('/') + 1));
}

// The resident memory in MiB of the processes below `root`.
inline double descendantsRssMiB(qint64 root)
{
    double total = 0;
    for (const qint64 pid : test::descendants(root))
        total += rssMiB(pid);
    return total;
}

} // namespace nuvaro::bench
