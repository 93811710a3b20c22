#pragma once

// CPU time and core pinning for the recording benchmarks, which compare a
// recorder pinned to two cores with the ffmpeg command line.

#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace nuvaro::bench {

// User plus system CPU seconds of a process so far, from /proc; -1 when
// unknown.
inline double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// User plus system CPU seconds of this process so far.
inline double selfCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// The first two cores this process may use, listed in `list` ("0,1").
inline cpu_set_t twoCores(QString* list)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            *list += (taken ? QStringLiteral(",") : QString()) + QString::number(cpu);
            ++taken;
        }
    }
    return two;
}

// Runs the event loop for `milliseconds`, asleep while nothing happens (a
// loop of processEvents() would spin and eat the recorder's cores).
inline void pump(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace nuvaro::bench
