#pragma once

// Resident memory of a process and of its descendants, from /proc.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <map>
#include <vector>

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

// The processes below `root`, at any depth.
inline std::vector<qint64> descendants(qint64 root)
{
    std::map<qint64, qint64> parent;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold spaces.
        const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
        parent[pid] = after.value(1).toLongLong();
    }
    std::vector<qint64> found;
    for (const auto& [pid, _] : parent) {
        for (qint64 up = parent[pid]; up > 1; up = parent.count(up) ? parent[up] : 0) {
            if (up == root) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// The resident memory in MiB of the processes below `root`.
inline double descendantsRssMiB(qint64 root)
{
    double total = 0;
    for (const qint64 pid : descendants(root))
        total += rssMiB(pid);
    return total;
}

} // namespace nuvaro::bench
