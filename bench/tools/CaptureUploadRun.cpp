// Uploads one capture file with the capture client, in a process of its own
// so that a benchmark measures it alone (its time and peak memory):
//   nuvaro-capture-upload-run API_BASE TOKEN FILE
//     -> "seconds=1.234 peak_kib=45678 id=<drive file id>"
#include "capture/client/CaptureAPI.h"

#include "PeakMemory.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <chrono>
#include <cstdio>

namespace {

QCoro::Task<std::optional<QString>> yield(QString token) { co_return token; }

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
    std::printf("seconds=%.3f peak_kib=%ld id=%s\n", seconds, nuvaro::bench::peakResidentKib(), qPrintable(result.value().fileId));
    return 0;
}
