// A minute of 1920x1080 full-motion video at 30 frames a second with the
// system's audio, recorded with its live preview: our recording session
// (the movie, and the 1280x720 fragmented preview at 2.5 Mbit/s handed out
// segment by segment) against the ffmpeg command line writing the same two
// outputs from one x11grab input, on one private Xvfb and sound server in
// the same run. The recorder is pinned to two cores; the X server's CPU time
// counts on both sides. Also: how long after stop() the preview reports its
// length (the share link waits for it), and the first 3 s, where a
// recording warms up, as a row of their own. Ours opens its sound a
// countdown ahead of the picture, as the application does. Rounds and their
// validity as in the record benchmark: three, who goes first alternating,
// and a CPU ratio only from rounds whose two movies hold the same work.
#include "recording/RecordingSession.h"

#include "platform/capture/ScreenRegistry.h"

#include "tools/GrabWatch.h"
#include "tools/RecordingReference.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using nuvaro::bench::GrabCoverage;
using nuvaro::bench::MovieWork;
using nuvaro::bench::PinnedToCores;
using nuvaro::bench::processCpuSeconds;
using nuvaro::bench::pump;
using nuvaro::bench::RecordingCpu;
using nuvaro::bench::runFfmpeg;
using nuvaro::bench::startFullMotionContent;
using nuvaro::bench::selfCpuSeconds;
using nuvaro::bench::twoCores;
using nuvaro::bench::WatchedGrabs;

using nuvaro::recording::RecordingSession;

int previewSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("NUVARO_PREVIEW_BENCH_SECONDS");
    return seconds > 0 ? seconds : 60;
}

struct PreviewRun {
    double cpu = -1;
    double server = -1;
    double stopToFinished = -1; // seconds
    qint64 previewBytes = 0;
    int segments = 0;
    std::uint64_t queueDrops = 0; // frames grabbed and then dropped from a full queue
    GrabCoverage coverage;        // ours only
    MovieWork movie;

    bool ok() const { return cpu > 0 && server >= 0; }
    double total() const { return cpu + server; }
};

PreviewRun recordOurs(const QByteArray& display, qint64 serverPid, const cpu_set_t& cores, const QString& previewPath)
{
    PreviewRun run;
    const nuvaro::platform::capture::ScreenRegistry registry;
    const auto primary = registry.primary();
    if (!primary)
        return run;
    RecordingSession::Options options;
    options.targetType = QStringLiteral("display");
    options.targetId = primary->displayId;
    options.systemAudio = true;

    QFile preview(previewPath);
    if (!preview.open(QIODevice::WriteOnly))
        return run;
    std::mutex previewMutex;
    QElapsedTimer sinceStop;
    std::atomic<qint64> finishedAfterNs{-1};
    std::atomic<bool> finishedWithLength{false};
    RecordingSession::LivePreview hook;
    hook.videoBitrate = 2'500'000;
    hook.onPreviewSegment = [&](const QByteArray& bytes, bool) {
        std::lock_guard lock(previewMutex);
        preview.write(bytes);
        ++run.segments;
    };
    hook.onPreviewFinished = [&](std::optional<std::int64_t> ms) {
        finishedWithLength = ms.has_value();
        finishedAfterNs = sinceStop.nsecsElapsed();
    };

    WatchedGrabs watch(display);
    if (!watch.watching())
        return run;
    std::optional<PinnedToCores> pinned(cores);
    const double server0 = processCpuSeconds(serverPid);
    const double self0 = selfCpuSeconds();
    auto session = RecordingSession::create(options, watch.sources());
    session->setLivePreview(hook);
    bool ended = false;
    QString movie;
    session->setOnEvent([&](const RecordingSession::Event& e) {
        if (e.kind == RecordingSession::Event::Kind::Stopped || e.kind == RecordingSession::Event::Kind::Failed) {
            ended = true;
            movie = e.text;
        }
        if (e.kind == RecordingSession::Event::Kind::Failed)
            std::fprintf(stderr, "recording failed: %s\n", qPrintable(e.text));
    });
    // As the application does: the sound opens as its countdown begins.
    session->prepare();
    pump(nuvaro::bench::kCountdownMs);
    session->start();
    pump(previewSeconds() * 1000);
    sinceStop.start();
    session->stop();
    // Asleep between looks: a spinning loop would take a core from the
    // encoders finishing (and count as the recorder's CPU).
    while (!ended || finishedAfterNs.load() < 0)
        pump(5);
    double watching = 0;
    run.coverage = watch.stop(nuvaro::bench::kFrameSlot, &watching);
    run.cpu = selfCpuSeconds() - self0 - watching;
    run.server = processCpuSeconds(serverPid) - server0;
    run.queueDrops = session->droppedFrames();
    pinned.reset();
    session.reset();
    if (finishedWithLength)
        run.stopToFinished = double(finishedAfterNs.load()) / 1e9;
    {
        std::lock_guard lock(previewMutex);
        run.previewBytes = preview.size();
    }
    run.movie = nuvaro::bench::movieWork(movie);
    QFile::remove(movie);
    return run;
}

PreviewRun recordReference(const QByteArray& display, qint64 serverPid, const QString& cores, const QString& movie,
                           const QString& preview)
{
    PreviewRun run;
    const QString bitRate = QString::number(RecordingSession::videoBitRate({1920, 1080}));
    // One grab, two encodings: the movie as the recording session writes
    // it, and the preview scaled to 1280x720, fragmented every 2 s. "-t"
    // ends each output (an output option binds to the next output only).
    const QString arguments =
        QStringLiteral(
            "%1 -t %2 "
            "-filter_complex '[0:v]split=2[m][p];[p]scale=1280:720[pv]' "
            "-map '[m]' -map 1:a -c:v libx264 -preset veryfast -profile:v high -bf 0 -b:v %3 -g 60 -pix_fmt yuv420p "
            "-c:a aac -b:a 160k -ar 48000 -ac 2 -movflags +faststart %4 "
            "-map '[pv]' -map 1:a -t %2 -c:v libx264 -preset veryfast -profile:v high -bf 0 -b:v 2500k -g 60 "
            "-force_key_frames 'expr:gte(t,n_forced*2)' -pix_fmt yuv420p -c:a aac -b:a 128k -ar 48000 -ac 2 "
            "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof %5")
            .arg(nuvaro::bench::referenceInputs(display), QString::number(previewSeconds()), bitRate, movie, preview);
    const RecordingCpu measured = runFfmpeg(arguments, cores, serverPid);
    run.cpu = measured.cpu;
    run.server = measured.server;
    run.previewBytes = QFile(preview).size();
    run.movie = nuvaro::bench::movieWork(movie);
    return run;
}

void BM_Preview(benchmark::State& state)
{
    // Full-motion content over the whole screen.
    const nuvaro::bench::RecordingDesktop desktop = nuvaro::bench::startRecordingDesktop();
    if (!desktop.error.isEmpty()) {
        state.SkipWithError(qPrintable(desktop.error));
        return;
    }
    pump(2000);
    auto tone = desktop.pulse->playTone(440, 4.0 * previewSeconds() + 20);

    QString cores;
    const cpu_set_t two = twoCores(&cores);
    QTemporaryDir out;
    for (auto _ : state) {
        std::vector<double> ratios;
        double worstStopToFinished = 0;
        std::uint64_t worstDropped = 0;
        int worstOpeningMissing = 0;
        double worstOpeningGap = 0;
        for (int round = 0; round < nuvaro::bench::kRecordingRounds; ++round) {
            const auto runReference = [&] {
                return recordReference(desktop.display->name(), desktop.display->serverPid(), cores,
                                       out.filePath(QStringLiteral("ffmpeg.mp4")),
                                       out.filePath(QStringLiteral("ffmpeg-preview.mp4")));
            };
            const auto runOurs = [&] {
                return recordOurs(desktop.display->name(), desktop.display->serverPid(), two,
                                  out.filePath(QStringLiteral("preview.mp4")));
            };
            const auto [ours, reference] = nuvaro::bench::inRoundOrder(round, runOurs, runReference);
            if (!reference.ok() || !ours.ok()) {
                state.SkipWithError("a recording failed");
                return;
            }
            if (ours.stopToFinished < 0) {
                state.SkipWithError("the preview finished without a length");
                return;
            }
            worstStopToFinished = std::max(worstStopToFinished, ours.stopToFinished);
            // As in the record benchmark: pictures never grabbed, and frames
            // dropped from full queues.
            worstDropped = std::max(worstDropped, nuvaro::bench::droppedFrames(ours.coverage, ours.queueDrops));
            QString why;
            const bool valid = nuvaro::bench::sameWork(ours.movie, reference.movie, &why);
            std::printf("bench preview round %d (%s first), %d s: ours %.1f s CPU + X server %.1f s, %d frames, %d "
                        "changes, %d slots without a frame; the screen drew %d pictures, %d of them for two thirds of a "
                        "slot or more, %d of those never grabbed, %llu frames dropped from full queues; preview %lld "
                        "bytes in %d segments; ffmpeg %.1f s CPU + X server %.1f s, %d frames, %d changes, preview %lld "
                        "bytes; %s\n",
                        round + 1, nuvaro::bench::referenceFirst(round) ? "ffmpeg" : "ours", previewSeconds(), ours.cpu,
                        ours.server, ours.movie.frames, ours.movie.changes, ours.movie.missing, ours.coverage.draws,
                        ours.coverage.shownLong, ours.coverage.neverGrabbed,
                        static_cast<unsigned long long>(ours.queueDrops), static_cast<long long>(ours.previewBytes),
                        ours.segments, reference.cpu, reference.server,
                        reference.movie.frames, reference.movie.changes, static_cast<long long>(reference.previewBytes),
                        valid ? "valid" : qPrintable(QStringLiteral("invalid: ") + why));
            nuvaro::bench::printOpening("preview", round + 1, ours.movie, reference.movie);
            worstOpeningMissing = std::max(worstOpeningMissing, ours.movie.opening.missing);
            worstOpeningGap = std::max(worstOpeningGap, ours.movie.opening.longestGapSeconds);
            nuvaro::bench::printMissesByTimeShown("preview", round + 1, ours.coverage);
            std::fflush(stdout);
            if (valid)
                ratios.push_back(ours.total() / reference.total());
        }
        std::printf("bench preview dropped frames, never grabbed included, worst round: %llu frames (goal <= 0)\n",
                    static_cast<unsigned long long>(worstDropped));
        std::printf("bench preview first %.0f s, worst round: %d slots without a frame, longest gap %.0f ms (goal <= "
                    "0)\n",
                    nuvaro::bench::OpeningWork::kSeconds, worstOpeningMissing, worstOpeningGap * 1e3);
        std::printf("bench preview stop to preview finished, worst of %d rounds: %.3f s (goal <= 0.5)\n",
                    nuvaro::bench::kRecordingRounds, worstStopToFinished);
        state.counters["stopToFinished"] = worstStopToFinished;
        nuvaro::bench::reportCpuRatio(state, "preview", ratios);
    }
}
BENCHMARK(BM_Preview)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
