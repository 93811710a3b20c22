// Uploads one capture file with the capture client, in a process of its own
// so that a benchmark measures it alone (its time and peak memory):
//   nuvaro-capture-upload-run API_BASE TOKEN FILE
//     -> "seconds=1.234 peak_kib=45678 id=<drive file id>"
#include "capture/client/CaptureAPI.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QRegularExpression>

#include <chrono>
#include <cstdio>

namespace {

QCoro::Task<std::optional<QString>> yield(QString token) { co_return token; }

// This process's peak resident memory in KiB, from VmHWM: getrusage()'s
// ru_maxrss also counts the parent's pages from before the exec (Linux
// carries the high-water mark across execve), so a child of a large
// benchmark process would report the benchmark's size.
long peakKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const auto match = QRegularExpression(QStringLiteral(R"(VmHWM:\s*(\d+) kB)")).match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLong() : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s API_BASE TOKEN FILE\n", argv[0]);
        return 2;
    }
    const QUrl base(QString::fromLocal8Bit(argv[1]));
    const QString token = QString::fromLocal8Bit(argv[2]);
    const nuvaro::capture::CaptureAPI api([token] { return yield(token); }, base);

    const auto start = std::chrono::steady_clock::now();
    const auto result =
        QCoro::waitFor(api.uploadCapture(QString::fromLocal8Bit(argv[3]), nuvaro::capture::CaptureKind::Recording));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.ok()) {
        std::fprintf(stderr, "upload failed: %s\n", qPrintable(result.error().description()));
        return 1;
    }
    std::printf("seconds=%.3f peak_kib=%ld id=%s\n", seconds, peakKib(), qPrintable(result.value().fileId));
    return 0;
}
