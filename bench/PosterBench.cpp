// The poster frame of a 10-minute recording served by the fake drive's
// storage over HTTPS (1920x1080, a key frame every 2 s), once as a movie
// with its index at the end and once fragmented as the live upload stores
// it: RecordingsThumbnailer::generate() (length, the frame at 1 s, fitted
// into 400 x 400, JPEG at quality 80, stored in the cache) against
// `ffmpeg -ss 1 -i <url> -frames:v 1` with the same scaling, a JPEG of like
// quality and the same certificate checks, in turns. Time is the best of three; bytes are what storage
// served for one run of each.
// `scripts/bench poster` runs it.
#include "UploadBenchSupport.h"

#include "library/RecordingsThumbnailer.h"

#include "support/FakeService.h"
#include "support/FragmentedMovie.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using nuvaro::library::RecordingsThumbnailer;
using nuvaro::test::FakeService;
using nuvaro::test::FragmentedMovie;

constexpr int kRounds = 3;

// The command line's JPEG at about the quality of ours (Qt's 80 on libjpeg's
// scale; ffmpeg's -q:v runs from 2, best, to 31).
const QString kFfmpegQuality = QStringLiteral("3");

struct Runs {
    double oursSeconds = 0;
    double ffmpegSeconds = 0;
    qint64 oursBytes = 0;
    qint64 ffmpegBytes = 0;
};

std::optional<double> oursOnce(const QUrl& url, int round)
{
    QElapsedTimer clock;
    clock.start();
    const QString key = QStringLiteral("bench_%1").arg(round);
    const auto poster = QCoro::waitFor(RecordingsThumbnailer::generate(url, key));
    if (!poster.ok()) {
        std::fprintf(stderr, "poster failed: %s\n", qPrintable(poster.error().message()));
        return std::nullopt;
    }
    return clock.nsecsElapsed() / 1e9;
}

std::optional<double> ffmpegOnce(const QUrl& url, const QString& caPath, const QString& output)
{
    QElapsedTimer clock;
    clock.start();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-v", "error", "-y", "-tls_verify", "1", "-ca_file", caPath, "-ss", "1", "-i",
                  url.toString(QUrl::FullyEncoded), "-frames:v", "1", "-vf",
                  "scale=400:400:force_original_aspect_ratio=decrease", "-q:v", kFfmpegQuality, output});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        return std::nullopt;
    }
    return clock.nsecsElapsed() / 1e9;
}

// The trust ours checks the fake against: the system's CA bundle with the
// fake's CA after it (a deployment with an extra CA still trusts the public
// ones). The command line gets the same file: GnuTLS reads a CA file for
// every connection, and a fragmented movie costs one connection per
// fragment, so a one-certificate file would give it less work to do.
QString sameTrust(const QString& caPath, const QString& dir)
{
    QFile system(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
    QFile extra(caPath);
    QFile both(dir + QStringLiteral("/trust.pem"));
    if (!system.open(QIODevice::ReadOnly) || !extra.open(QIODevice::ReadOnly) || !both.open(QIODevice::WriteOnly))
        return caPath;
    both.write(system.readAll() + '\n' + extra.readAll());
    return both.fileName();
}

std::optional<Runs> measure(FakeService& service, const QString& key, const QString& dir)
{
    const QUrl url = service.presignGet(key, std::chrono::hours(1));
    const QString output = dir + QStringLiteral("/reference.jpg");
    const QString trust = sameTrust(service.caCertificatePath(), dir);
    Runs runs;
    qint64 before = service.storageBytesServed();
    int round = 0;
    if (!oursOnce(url, round++))
        return std::nullopt;
    runs.oursBytes = service.storageBytesServed() - before;
    before = service.storageBytesServed();
    if (!ffmpegOnce(url, trust, output))
        return std::nullopt;
    runs.ffmpegBytes = service.storageBytesServed() - before;

    const auto times = nuvaro::bench::compareInTurns(
        kRounds, [&] { return oursOnce(url, round++); },
        [&] { return ffmpegOnce(url, trust, output); });
    if (!times)
        return std::nullopt;
    runs.oursSeconds = times->oursSeconds;
    runs.ffmpegSeconds = times->referenceSeconds;
    return runs;
}

void BM_Poster(benchmark::State& state)
{
    nuvaro::bench::ensureApplication();
    QTemporaryDir work;
    FragmentedMovie::Settings settings;
    settings.seconds = 20;
    settings.loops = 30;
    settings.width = 1920;
    settings.height = 1080;
    settings.bitRate = 4'000'000;
    QString error;
    const std::optional<FragmentedMovie> movie = nuvaro::test::makeFragmentedMovie(work.path(), settings, &error);
    if (!movie) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const QString fragmented = work.filePath(QStringLiteral("fragmented.mp4"));
    const QString indexAtEnd = work.filePath(QStringLiteral("index-at-end.mp4"));
    {
        QFile file(fragmented);
        if (!file.open(QIODevice::WriteOnly) || file.write(movie->whole()) != movie->size()) {
            state.SkipWithError("cannot write the fragmented movie");
            return;
        }
    }
    // A plain remux puts the index after the media, as a recorder that
    // does not rewrite its file leaves it.
    if (QProcess::execute(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-y", "-i", fragmented, "-c", "copy",
                                                     "-f", "mp4", indexAtEnd})
        != 0) {
        state.SkipWithError("cannot remux the movie");
        return;
    }

    FakeService::Options options;
    options.scheme = FakeService::Scheme::Https;
    FakeService service(options);
    if (!service.isRunning()) {
        state.SkipWithError("the fake service did not start");
        return;
    }
    qputenv("NUVARO_EXTRA_CA_FILE", service.caCertificatePath().toLocal8Bit());
    struct Movie {
        QString name;
        QString file;
        QString key;
    };
    const Movie movies[] = {{QStringLiteral("index at the end"), indexAtEnd, QStringLiteral("end.mp4")},
                            {QStringLiteral("fragmented"), fragmented, QStringLiteral("fragmented.mp4")}};
    for (auto _ : state) {
        double worst = 0;
        for (const Movie& m : movies) {
            if (!service.putObjectFile(m.key, m.file)) {
                state.SkipWithError("cannot store the movie");
                return;
            }
            const std::optional<Runs> runs = measure(service, m.key, work.path());
            if (!runs) {
                state.SkipWithError("a poster failed");
                return;
            }
            const QString what = QStringLiteral("poster, 10 min movie, ") + m.name;
            nuvaro::bench::reportFigure(what + QStringLiteral(" (%1 MB), ours").arg(QFile(m.file).size() / 1e6, 0, 'f', 0),
                                        runs->oursSeconds, QStringLiteral("s"));
            nuvaro::bench::reportFigure(what + QStringLiteral(", ffmpeg command line"), runs->ffmpegSeconds,
                                        QStringLiteral("s"));
            nuvaro::bench::reportFigure(what + QStringLiteral(", bytes fetched, ours"), runs->oursBytes / 1e6,
                                        QStringLiteral("MB"));
            nuvaro::bench::reportFigure(what + QStringLiteral(", bytes fetched, ffmpeg command line"),
                                        runs->ffmpegBytes / 1e6, QStringLiteral("MB"));
            std::printf("bench %s, time vs ffmpeg command line: %.2f x (goal <= 1.2)\n", qPrintable(what),
                        runs->oursSeconds / runs->ffmpegSeconds);
            std::printf("bench %s, bytes fetched vs ffmpeg command line: %.2f x (goal <= 1.2)\n", qPrintable(what),
                        double(runs->oursBytes) / double(std::max<qint64>(runs->ffmpegBytes, 1)));
            std::fflush(stdout);
            worst = std::max(worst, runs->oursSeconds);
        }
        state.SetIterationTime(worst);
    }
}

[[maybe_unused]] const auto* const registered = benchmark::RegisterBenchmark("poster", BM_Poster)
                                                    ->Iterations(1)
                                                    ->UseManualTime()
                                                    ->Unit(benchmark::kSecond);

} // namespace
