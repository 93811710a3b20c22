// The audio mixdown of a 10-minute 1920x1080 recording with two AAC tracks,
// against the ffmpeg command line doing the same work in the same run: the
// first video track copied, both audio tracks summed without normalising,
// AAC 160 kbit/s, 48 kHz stereo, index first. Also checks that the
// mixdown's peak memory does not grow with the movie's length.
#include "UploadBenchSupport.h"

#include "support/MediaFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace std::chrono_literals;

namespace {

// The macro has to be a string literal, since it is joined to the folder name at compile time.
const QString kDataDir = QStringLiteral(NUVARO_BENCH_DIR "/bench-data");
// The fixture names state lengths worked out from this: 6 x 10 s and 60 x 10 s. After a change,
// files already made would still be used under the old names.
constexpr auto kClipLength = 10s;

// Made once and kept in the build folder; written beside and renamed, so an
// interrupted run never leaves a broken fixture behind.
bool ensureMovie(const QString& path, const std::function<QString(const QString&)>& make)
{
    // Only existence is checked. Whoever changes how a movie is made must delete the kept file, or
    // the old one goes on being measured.
    if (QFile::exists(path))
        return true;
    const QString partial = path + QStringLiteral(".partial");
    // `make` returns an empty string on success, else the reason for the failure.
    const QString failure = make(partial);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "cannot make %s: %s\n", qPrintable(path), qPrintable(failure));
        QFile::remove(partial);
        return false;
    }
    // The partial file lies in the same folder, so the rename moves no data and the final name
    // appears only once the movie is complete.
    return QFile::rename(partial, path);
}

// Fills in both paths before making anything, so they are set even when it returns false.
bool ensureFixtures(QString* shortMovie, QString* longMovie)
{
    QDir().mkpath(kDataDir);
    const QString clip = kDataDir + QStringLiteral("/mixdown-clip-10s.mp4");
    *shortMovie = kDataDir + QStringLiteral("/mixdown-60s.mp4");
    *longMovie = kDataDir + QStringLiteral("/mixdown-600s.mp4");
    // Only these ten seconds are synthesised; both movies are made by looping the clip.
    const bool clipMade = ensureMovie(clip, [](const QString& path) {
        nuvaro::test::SynthMovie movie;
        movie.duration = kClipLength;
        movie.pictures.front().width = 1920;
        movie.pictures.front().height = 1080;
        movie.pictures.front().bitRate = 8'000'000; // a screen recording's rate
        // Two entries for two audio tracks, which the ffmpeg filter below needs as 0:a:0 and
        // 0:a:1.
        movie.tones = {{440, 48000, 0.25}, {1250, 48000, 0.25}}; // system audio, microphone
        return nuvaro::test::writeSynthMovie(path, movie);
    });
    // The order matters: both loops read the clip, and && stops at the first failure.
    return clipMade
        && ensureMovie(*shortMovie, [&](const QString& path) { return nuvaro::test::loopMovie(clip, path, 6, kClipLength); })
        && ensureMovie(*longMovie, [&](const QString& path) { return nuvaro::test::loopMovie(clip, path, 60, kClipLength); });
}

// Negative seconds mark a failed run. A negative peak alone means that memory was not measured, as
// for ffmpeg.
struct Run {
    double seconds = -1;
    long peakKib = -1;
};

// Runs the mixdown in a process of its own, so the peak it reports contains neither this
// benchmark's memory nor that of an earlier run.
Run runOurs(const QString& input, const QString& output)
{
    QProcess process;
    process.start(QStringLiteral(NUVARO_BENCH_DIR "/nuvaro-mixdown-run"), {input, output});
    // -1 waits without a time limit, as a long movie may outlast the default 30 seconds.
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "mixdown failed: %s\n", process.readAllStandardError().constData());
        return {};
    }
    // The helper measures itself and prints both figures: "seconds=12.5 peak_kib=40960" becomes
    // Run{12.5, 40960}. Output without them counts as a failed run.
    const auto match = QRegularExpression(QStringLiteral(R"(seconds=([\d.]+) peak_kib=(\d+))"))
                           .match(QString::fromUtf8(process.readAllStandardOutput()));
    QFile::remove(output);
    if (!match.hasMatch())
        return {};
    return Run{match.captured(1).toDouble(), match.captured(2).toLong()};
}

Run runFfmpeg(const QString& input, const QString& output)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    // -nostdin and -y keep ffmpeg from waiting for an answer, and the error log level leaves only
    // the reason for a failure on stderr. normalize=0 matters for the comparison: amix otherwise
    // scales its inputs down instead of plainly summing them.
    process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                   QStringLiteral("-i"), input, QStringLiteral("-filter_complex"),
                   QStringLiteral("[0:a:0][0:a:1]amix=inputs=2:normalize=0[mix]"), QStringLiteral("-map"),
                   QStringLiteral("0:v:0"), QStringLiteral("-map"), QStringLiteral("[mix]"), QStringLiteral("-c:v"),
                   QStringLiteral("copy"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                   QStringLiteral("160k"), QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-ac"),
                   QStringLiteral("2"), QStringLiteral("-movflags"), QStringLiteral("+faststart"), output});
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", process.readAllStandardError().constData());
        return {};
    }
    // Wall time from before the program starts until it has exited, taken before the output is
    // removed.
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(output);
    return Run{seconds, -1};
}

void BM_Mixdown(benchmark::State& state)
{
    QString shortMovie;
    QString longMovie;
    if (!ensureFixtures(&shortMovie, &longMovie)) {
        state.SkipWithError("cannot make the fixtures");
        return;
    }
    const QString output = kDataDir + QStringLiteral("/mixed.mp4");
    for (auto _ : state) {
        // In turns, who goes first alternating, best of two each, so that
        // neither always gets the warmer cache or the quieter machine.
        long peakLong = 0;
        // Translates the negative seconds of a failed run into the empty value by which
        // compareInTurns learns of a failure.
        const auto timed = [&](const Run& run) -> std::optional<double> {
            if (run.seconds < 0)
                return std::nullopt;
            return run.seconds;
        };
        const std::optional<nuvaro::bench::Comparison> best = nuvaro::bench::compareInTurns(
            2,
            [&] {
                const Run mine = runOurs(longMovie, output);
                // Keeps the highest peak of all turns, not that of the fastest one. A failed run's
                // -1 cannot lower it.
                peakLong = std::max(peakLong, mine.peakKib);
                return timed(mine);
            },
            [&] { return timed(runFfmpeg(longMovie, output)); });
        if (!best) {
            state.SkipWithError("a mixdown failed");
            return;
        }
        const double ours = best->oursSeconds;
        const double reference = best->referenceSeconds;
        // Run once, since only its peak memory is used; its time just tells whether it succeeded.
        const Run shortRun = runOurs(shortMovie, output);
        if (shortRun.seconds < 0) {
            state.SkipWithError("the short mixdown failed");
            return;
        }
        std::printf("bench mixdown wall time: %.2f s (ffmpeg %.2f s)\n", ours, reference);
        std::printf("bench mixdown time vs ffmpeg, 10 min 1080p with 2 AAC tracks: %.2f x (goal <= 1.2)\n",
                    ours / reference);
        std::printf("bench mixdown peak memory: %.1f MiB for 10 min, %.1f MiB for 1 min\n", peakLong / 1024.0,
                    shortRun.peakKib / 1024.0);
        // The long movie lasts ten times as long, so memory that grew with length would push this
        // towards 10, while a steady peak stays near 1. The casts avoid an integer division, which
        // would turn 1.9 into 1.
        std::printf("bench mixdown peak memory, 10 min vs 1 min movie: %.2f x (goal <= 1.2)\n",
                    double(peakLong) / double(shortRun.peakKib));
        state.SetIterationTime(ours);
    }
}

} // namespace

// One iteration, because compareInTurns already repeats the work. Manual time reports the
// mixdown's best time alone, without the ffmpeg runs and the making of fixtures.
BENCHMARK(BM_Mixdown)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
