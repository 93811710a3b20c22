// A minute of 1920x1080 full-motion video at 30 frames a second with the
// system's audio: our recording session (one of our panels left out)
// against the ffmpeg command line at the same settings (x11grab, libx264
// veryfast, the same bit rate and key-frame interval, the monitor to AAC),
// on one private Xvfb and sound server in the same run. The recorder is
// pinned to two cores; the X server's CPU time counts on both sides.
// Three rounds, who goes first alternating; a round's CPU ratio counts only
// when both movies hold the same work (real picture changes at 27 a second
// or more on both sides, within 10 % of each other), and the median of the
// rounds that count is the figure. Dropped frames count the pictures that
// stayed on screen two thirds of a frame slot or more and that no grab
// holds, besides the frames dropped from full queues (tools/GrabWatch.h).
// The first 3 s, where a recording warms up, have a row of their own, and
// each movie's audio is checked for silent stretches against a tone played
// through every recording, beside its length against the picture's. Ours
// opens its sound a countdown ahead of the picture, as the application
// does; ffmpeg's audio track starts at its first sound, wherever that
// falls against its picture.
#include "recording/RecordingSession.h"

#include "platform/capture/ScreenRegistry.h"

#include "support/display/ColouredWindow.h"
#include "tools/GrabWatch.h"
#include "tools/RecordingReference.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using nuvaro::bench::GrabCoverage;
using nuvaro::bench::kCountdownMs;
using nuvaro::bench::MovieWork;
using nuvaro::bench::PinnedToCores;
using nuvaro::bench::processCpuSeconds;
using nuvaro::bench::pump;
using nuvaro::bench::RecordingCpu;
using nuvaro::bench::runFfmpeg;
using nuvaro::bench::selfCpuSeconds;
using nuvaro::bench::startFullMotionContent;
using nuvaro::bench::twoCores;
using nuvaro::bench::WatchedGrabs;

using nuvaro::recording::RecordingSession;

int recordSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("NUVARO_RECORD_BENCH_SECONDS");
    return seconds > 0 ? seconds : 60;
}

struct Run {
    double cpu = -1;    // the recorder's CPU seconds
    double server = -1; // the X server's CPU seconds meanwhile
    std::uint64_t queueDrops = 0; // frames grabbed and then dropped from a full queue
    GrabCoverage coverage;        // ours only
    MovieWork movie;

    bool ok() const { return cpu > 0 && server >= 0; }
    double total() const { return cpu + server; }
};

Run recordOurs(const QByteArray& display, qint64 serverPid, const cpu_set_t& cores, std::uint32_t panel)
{
    Run run;
    const nuvaro::platform::capture::ScreenRegistry registry;
    const auto primary = registry.primary();
    if (!primary)
        return run;
    RecordingSession::Options options;
    options.targetType = QStringLiteral("display");
    options.targetId = primary->displayId;
    options.systemAudio = true;
    options.excludedWindowNumbers = {panel};

    WatchedGrabs watch(display);
    if (!watch.watching())
        return run;
    // Threads made from here on (the session's) inherit the two cores.
    const PinnedToCores pinned(cores);
    const double server0 = processCpuSeconds(serverPid);
    const double self0 = selfCpuSeconds();
    auto session = RecordingSession::create(options, watch.sources());
    bool ended = false;
    QString result;
    session->setOnEvent([&](const RecordingSession::Event& e) {
        if (e.kind == RecordingSession::Event::Kind::Stopped || e.kind == RecordingSession::Event::Kind::Failed) {
            ended = true;
            result = e.text;
        }
        if (e.kind == RecordingSession::Event::Kind::Failed)
            std::fprintf(stderr, "recording failed: %s\n", qPrintable(e.text));
    });
    // As the application does: the sound sources open as its countdown
    // begins, and the picture follows when it ends.
    session->prepare();
    pump(kCountdownMs);
    session->start();
    pump(recordSeconds() * 1000);
    session->stop();
    while (!ended)
        pump(50);
    double watching = 0;
    run.coverage = watch.stop(nuvaro::bench::kFrameSlot, &watching);
    run.cpu = selfCpuSeconds() - self0 - watching;
    run.server = processCpuSeconds(serverPid) - server0;
    run.queueDrops = session->droppedFrames();
    run.movie = nuvaro::bench::movieWork(result);
    QFile::remove(result);
    return run;
}

Run recordReference(const QByteArray& display, qint64 serverPid, const QString& cores, const QString& out)
{
    const QString bitRate = QString::number(RecordingSession::videoBitRate({1920, 1080}));
    const QString arguments =
        QStringLiteral("%1 -t %2 -c:v libx264 -preset veryfast -profile:v high -bf 0 -b:v %3 -g 60 -pix_fmt yuv420p "
                       "-c:a aac -b:a 160k -ar 48000 -ac 2 -movflags +faststart %4")
            .arg(nuvaro::bench::referenceInputs(display), QString::number(recordSeconds()), bitRate, out);
    const RecordingCpu measured = runFfmpeg(arguments, cores, serverPid);
    Run run;
    run.cpu = measured.cpu;
    run.server = measured.server;
    run.movie = nuvaro::bench::movieWork(out);
    return run;
}

void BM_Record(benchmark::State& state)
{
    // Full-motion content over the whole screen.
    const nuvaro::bench::RecordingDesktop desktop = nuvaro::bench::startRecordingDesktop();
    if (!desktop.error.isEmpty()) {
        state.SkipWithError(qPrintable(desktop.error));
        return;
    }
    // A stand-in for the control bar on top of it, left out of ours.
    auto panel = nuvaro::test::colouredWindow(Qt::red, QRect(720, 980, 480, 64), true);
    pump(2000);
    panel->raise();

    QString cores;
    const cpu_set_t two = twoCores(&cores);
    QTemporaryDir out;
    for (auto _ : state) {
        std::vector<double> ratios;
        std::uint64_t worstDropped = 0;
        double longestGap = 0;
        int worstOpeningMissing = 0;
        double worstOpeningGap = 0;
        int worstSilences = 0;
        double worstSilent = 0;
        for (int round = 0; round < nuvaro::bench::kRecordingRounds; ++round) {
            // A tone through each recording, played with a short latency
            // so that the sink's monitor delivers in short blocks: silence
            // in a movie's audio is then sound the recorder lost, or time
            // the sound server gave nothing for (a private server's monitor
            // may take a second to deliver its first sound).
            const auto withTone = [&](const auto& record) {
                auto tone = desktop.pulse->playTone(440, recordSeconds() + 30.0, "sys", 20);
                pump(500);
                Run run = record();
                if (tone) {
                    tone->kill();
                    tone->waitForFinished(5000);
                }
                return run;
            };
            const auto runReference = [&] {
                return withTone([&] {
                    return recordReference(desktop.display->name(), desktop.display->serverPid(), cores,
                                           out.filePath(QStringLiteral("ffmpeg.mp4")));
                });
            };
            const auto runOurs = [&] {
                return withTone([&] {
                    return recordOurs(desktop.display->name(), desktop.display->serverPid(), two,
                                      std::uint32_t(panel->winId()));
                });
            };
            const auto [ours, reference] = nuvaro::bench::inRoundOrder(round, runOurs, runReference);
            if (!reference.ok() || !ours.ok()) {
                state.SkipWithError("a recording failed");
                return;
            }
            // A picture never grabbed is as lost as a frame dropped from a
            // queue. Slots of the movie without a frame say too much: a grab
            // late in its slot and the next early in its own leave a slot
            // empty with no picture lost.
            const std::uint64_t dropped = nuvaro::bench::droppedFrames(ours.coverage, ours.queueDrops);
            worstDropped = std::max(worstDropped, dropped);
            longestGap = std::max(longestGap, ours.movie.longestGapSeconds);
            QString why;
            const bool valid = nuvaro::bench::sameWork(ours.movie, reference.movie, &why);
            std::printf("bench record round %d (%s first), %d s: ours %.1f s CPU + X server %.1f s, %d frames, %d "
                        "changes, %d slots without a frame, longest gap %.0f ms; the screen drew %d pictures, %d of "
                        "them for two thirds of a slot or more, %d of those never grabbed, %llu frames dropped from "
                        "full queues; ffmpeg %.1f s CPU + X server %.1f s, %d frames, %d changes; %s\n",
                        round + 1, nuvaro::bench::referenceFirst(round) ? "ffmpeg" : "ours", recordSeconds(), ours.cpu,
                        ours.server, ours.movie.frames, ours.movie.changes, ours.movie.missing,
                        ours.movie.longestGapSeconds * 1e3, ours.coverage.draws, ours.coverage.shownLong,
                        ours.coverage.neverGrabbed, static_cast<unsigned long long>(ours.queueDrops),
                        reference.cpu, reference.server, reference.movie.frames, reference.movie.changes,
                        valid ? "valid" : qPrintable(QStringLiteral("invalid: ") + why));
            const auto printAudio = [&](const char* who, const nuvaro::bench::MovieWork& movie) {
                std::printf("bench record round %d audio, %s: %.2f s of sound against %.2f s of picture, %d silent "
                            "stretches (%.2f s, longest %.0f ms at %.2f s)\n",
                            round + 1, who, movie.audio.seconds, movie.seconds, movie.audio.silences,
                            movie.audio.silentSeconds, movie.audio.longestSilenceSeconds * 1e3,
                            movie.audio.longestSilenceAt);
            };
            nuvaro::bench::printOpening("record", round + 1, ours.movie, reference.movie);
            worstOpeningMissing = std::max(worstOpeningMissing, ours.movie.opening.missing);
            worstOpeningGap = std::max(worstOpeningGap, ours.movie.opening.longestGapSeconds);
            printAudio("ours", ours.movie);
            printAudio("ffmpeg", reference.movie);
            worstSilences = std::max(worstSilences, ours.movie.audio.silences);
            worstSilent = std::max(worstSilent, ours.movie.audio.silentSeconds);
            nuvaro::bench::printMissesByTimeShown("record", round + 1, ours.coverage);
            std::fflush(stdout);
            if (valid)
                ratios.push_back(ours.total() / reference.total());
        }
        std::printf("bench record dropped frames, never grabbed included, worst round: %llu frames, longest gap %.0f "
                    "ms (goal <= 0)\n",
                    static_cast<unsigned long long>(worstDropped), longestGap * 1e3);
        std::printf("bench record first %.0f s, worst round: %d slots without a frame, longest gap %.0f ms (goal <= "
                    "0)\n",
                    nuvaro::bench::OpeningWork::kSeconds, worstOpeningMissing, worstOpeningGap * 1e3);
        std::printf("bench record audio gaps, worst round: %d silent stretches, %.2f s (goal <= 0)\n", worstSilences,
                    worstSilent);
        state.counters["dropped"] = double(worstDropped);
        state.counters["audio_gaps"] = double(worstSilences);
        nuvaro::bench::reportCpuRatio(state, "record", ratios);
    }
}
BENCHMARK(BM_Record)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
