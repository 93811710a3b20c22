#pragma once

// What the hand-pose benchmarks share: a detector the benchmark started,
// lent to a hand-pose feed, and the memory and processor time of this
// process with the helper processes under it (the web engine's).

#include "platform/camera/HandPoseDetector.h"
#include "ProcessCpu.h"
#include "support/ProcessTree.h"

#include <QFile>

#include <vector>

#include <unistd.h>

namespace nuvaro::bench {

// The feed makes its detectors with a factory; the benchmarks lend it the
// one they started and timed.
class LentDetector final : public platform::camera::HandPoseDetector {
public:
    explicit LentDetector(platform::camera::HandPoseDetector& to) : m_to(to) {}
    void detect(const platform::media::VideoFrame& frame, Done done) override { m_to.detect(frame, std::move(done)); }

private:
    platform::camera::HandPoseDetector& m_to;
};

// This process and every process under it.
inline std::vector<qint64> processTree()
{
    std::vector<qint64> tree = test::descendants(getpid());
    tree.insert(tree.begin(), getpid());
    return tree;
}

// Proportional set size of the process tree in MiB: shared pages counted
// once across the processes that share them.
inline double treePssMiB()
{
    double kib = 0;
    for (qint64 pid : processTree()) {
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : rollup.readAll().split('\n')) {
            if (line.startsWith("Pss:")) {
                kib += line.mid(4).trimmed().split(' ').value(0).toDouble();
                break;
            }
        }
    }
    return kib / 1024;
}

// Processor seconds of the process tree so far (of the processes alive now).
inline double treeCpuSeconds()
{
    double total = selfCpuSeconds();
    for (qint64 pid : processTree()) {
        if (pid != getpid())
            total += std::max(0.0, processCpuSeconds(pid));
    }
    return total;
}

} // namespace nuvaro::bench
