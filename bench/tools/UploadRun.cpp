// Uploads one file to the drive as the extension does (gate, journal,
// resumable multipart) in a process of its own, so that a benchmark can
// measure it alone, or kill it and start it again:
//   nuvaro-upload-run API_BASE TOKEN FILE NAME
//     -> "seconds=1.234 peak_kib=45678 id=<drive file id>"
// The journal lives in the app group's container under $XDG_DATA_HOME, so a
// run started again after a kill resumes the upload.
#include "drive/DriveApi.h"
#include "drive/DriveUploads.h"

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
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s API_BASE TOKEN FILE NAME\n", argv[0]);
        return 2;
    }
    const QUrl base(QString::fromLocal8Bit(argv[1]));
    const QString token = QString::fromLocal8Bit(argv[2]);
    nuvaro::drive::DriveApi api([token] { return yield(token); }, {}, base);
    nuvaro::drive::DriveUploads uploads(api);

    const auto start = std::chrono::steady_clock::now();
    const auto result = QCoro::waitFor(uploads.upload(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                                                      std::nullopt, QStringLiteral("application/octet-stream")));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.ok()) {
        std::fprintf(stderr, "upload failed: %s\n", qPrintable(result.error().description()));
        return 1;
    }
    std::printf("seconds=%.3f peak_kib=%ld id=%s\n", seconds, nuvaro::bench::peakResidentKib(),
                qPrintable(result.value().id));
    return 0;
}
