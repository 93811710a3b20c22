// A minute of 1920x1080 full-motion video at 30 frames a second with the
// system's audio: our recording session (one of our panels left out)
// against the ffmpeg command line at the same settings (x11grab, libx264
// veryfast, the same bit rate and key-frame interval, the monitor to AAC),
// on one private Xvfb and sound server in the same run. The recorder is
// pinned to two cores; the X server's CPU time counts on both sides.
#include "recording/RecordingSession.h"

#include "platform/capture/ScreenRegistry.h"

#include "support/display/ColouredWindow.h"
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

#include <cstdio>

namespace {

using nuvaro::bench::PinnedToCores;
using nuvaro::bench::processCpuSeconds;
using nuvaro::bench::pump;
using nuvaro::bench::RecordingCpu;
using nuvaro::bench::runFfmpeg;
using nuvaro::bench::startFullMotionContent;
using nuvaro::bench::selfCpuSeconds;
using nuvaro::bench::twoCores;

using nuvaro::recording::RecordingSession;

int recordSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("NUVARO_RECORD_BENCH_SECONDS");
    return seconds > 0 ? seconds : 60;
}

struct Run {
    double cpu = -1;    // the recorder's CPU seconds
    double server = -1; // the X server's CPU seconds meanwhile
    std::uint64_t dropped = 0;
    int distinct = -1;  // frames in the movie that differ from the one before
};

Run recordOurs(qint64 serverPid, const cpu_set_t& cores, std::uint32_t panel)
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

    // Threads made from here on (the session's) inherit the two cores.
    const PinnedToCores pinned(cores);
    const double server0 = processCpuSeconds(serverPid);
    const double self0 = selfCpuSeconds();
    auto session = RecordingSession::create(options);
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
    session->start();
    pump(recordSeconds() * 1000);
    session->stop();
    while (!ended)
        pump(50);
    run.cpu = selfCpuSeconds() - self0;
    run.server = processCpuSeconds(serverPid) - server0;
    run.dropped = session->droppedFrames();
    run.distinct = nuvaro::bench::distinctFrames(result);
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
    run.distinct = nuvaro::bench::distinctFrames(out);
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
    auto tone = desktop.pulse->playTone(440, 4.0 * recordSeconds() + 20);

    QString cores;
    const cpu_set_t two = twoCores(&cores);
    QTemporaryDir out;
    for (auto _ : state) {
        const Run reference =
            recordReference(desktop.display->name(), desktop.display->serverPid(), cores, out.filePath(QStringLiteral("ffmpeg.mp4")));
        const Run ours = recordOurs(desktop.display->serverPid(), two, std::uint32_t(panel->winId()));
        if (reference.cpu <= 0 || ours.cpu <= 0 || reference.server < 0 || ours.server < 0) {
            state.SkipWithError("a recording failed");
            return;
        }
        std::printf("bench record 1920x1080 30 fps with system audio, %d s: ours %.1f s CPU + X server %.1f s, "
                    "ffmpeg %.1f s CPU + X server %.1f s\n",
                    recordSeconds(), ours.cpu, ours.server, reference.cpu, reference.server);
        std::printf("bench record CPU (recorder + X server) against ffmpeg: %.2f x (goal <= 1.0)\n",
                    (ours.cpu + ours.server) / (reference.cpu + reference.server));
        std::printf("bench record different frames in the movie: ours %d, ffmpeg %d\n", ours.distinct,
                    reference.distinct);
        std::printf("bench record dropped frames: %llu frames (goal <= 0)\n",
                    static_cast<unsigned long long>(ours.dropped));
        state.counters["ratio"] = (ours.cpu + ours.server) / (reference.cpu + reference.server);
        state.counters["dropped"] = double(ours.dropped);
    }
    desktop.content->kill();
    desktop.content->waitForFinished(5000);
}
BENCHMARK(BM_Record)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
