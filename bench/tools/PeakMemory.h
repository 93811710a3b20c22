#pragma once

// The peak memory of a benchmark's helper process.

#include <QFile>
#include <QRegularExpression>

namespace nuvaro::bench {

// This process's peak resident memory in KiB, from VmHWM; -1 when unknown.
// getrusage()'s ru_maxrss also counts the parent's pages from before the exec
// (Linux carries the high-water mark across execve), so a child of a large
// benchmark process would report the benchmark's size.
inline long peakResidentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const auto match =
        QRegularExpression(QStringLiteral(R"(VmHWM:\s*(\d+) kB)")).match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLong() : -1;
}

} // namespace nuvaro::bench
