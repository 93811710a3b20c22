#pragma once

// The peak memory of a benchmark's helper process.

#include <QFile>
#include <QRegularExpression>

namespace nuvaro::bench {

// A "<field>: <n> kB" line of this process's /proc/self/status; -1 when
// unknown.
inline long statusKib(const QString& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const auto match = QRegularExpression(field + QStringLiteral(R"(:\s*(\d+) kB)"))
                           .match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLong() : -1;
}

// This process's peak resident memory in KiB, from VmHWM; -1 when unknown.
// getrusage()'s ru_maxrss also counts the parent's pages from before the exec
// (Linux carries the high-water mark across execve), so a child of a large
// benchmark process would report the benchmark's size.
inline long peakResidentKib() { return statusKib(QStringLiteral("VmHWM")); }

// This process's resident memory now, in KiB; -1 when unknown.
inline long residentKib() { return statusKib(QStringLiteral("VmRSS")); }

} // namespace nuvaro::bench
