#pragma once

// The processes under a process, from /proc: the web engine's helpers
// under a test or a benchmark.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <map>
#include <vector>

namespace nuvaro::test {

// The processes under `root` (not `root` itself) that still run: a process
// that ended and waits for its parent to reap it is left out.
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
        if (after.value(0) != "Z")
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

// The command line of `pid`, its arguments separated by NULs; empty when
// the process is gone.
inline QByteArray commandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace nuvaro::test
