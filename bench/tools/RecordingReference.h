#pragma once

// What the recording benchmarks share: the full-motion content both sides
// record, the ffmpeg command line they are measured against, and pinning
// the recorder to the same cores as that command line (the X server and the
// content to others, where the machine has them).

#include "ProcessCpu.h"
#include "Statistics.h"

#include "support/PrivateDisplay.h"
#include "support/PrivatePulse.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace nuvaro::bench {

// lavfi's testsrc2 over the whole 1920x1080 screen, a new picture every
// 1/30 s on the dot (tools/SteadyPlayer.cpp); null when it did not start.
inline std::unique_ptr<QProcess> startFullMotionContent()
{
    auto content = std::make_unique<QProcess>();
    content->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    content->start(QStringLiteral(NUVARO_STEADY_PLAYER), {QStringLiteral("1920x1080")});
    // It says so once it draws.
    if (!content->waitForStarted(5000) || !content->waitForReadyRead(30000))
        return nullptr;
    return content;
}

// What a recording benchmark records: a private X display and sound server,
// this process's application on them, and full-motion content over the
// whole screen. Empty `error` when all of it started.
struct RecordingDesktop {
    RecordingDesktop() = default;
    RecordingDesktop(RecordingDesktop&&) = default;
    // The content ends first, on every way out of a benchmark.
    ~RecordingDesktop()
    {
        if (content) {
            content->kill();
            content->waitForFinished(5000);
        }
    }

    std::unique_ptr<nuvaro::test::PrivateDisplay> display;
    std::unique_ptr<nuvaro::test::PrivatePulse> pulse;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QProcess> content;
    QString error;
};

// Moves every thread of process `pid` onto `cores`.
inline void pinProcess(qint64 pid, const cpu_set_t& cores)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        sched_setaffinity(task.toInt(), sizeof cores, &cores);
}

// The cores this process may use besides the recorders' two, when there are
// two or more: the X server and the content play there, so that the
// pictures come on time to either recorder however hard it works.
inline std::optional<cpu_set_t> contentCores()
{
    QString unused;
    const cpu_set_t recorders = twoCores(&unused);
    cpu_set_t others;
    sched_getaffinity(0, sizeof others, &others);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &recorders))
            CPU_CLR(cpu, &others);
    if (CPU_COUNT(&others) < 2)
        return std::nullopt;
    return others;
}

inline RecordingDesktop startRecordingDesktop()
{
    RecordingDesktop desktop;
    desktop.display = nuvaro::test::PrivateDisplay::start({}, &desktop.error);
    if (!desktop.display)
        return desktop;
    desktop.pulse = std::make_unique<nuvaro::test::PrivatePulse>();
    if (desktop.pulse->server().isEmpty()) {
        desktop.error = QStringLiteral("no sound server");
        return desktop;
    }
    qputenv("DISPLAY", desktop.display->name());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("PULSE_SERVER", desktop.pulse->server());
    static int argc = 1;
    static char name[] = "nuvaro_bench";
    static char* argv[] = {name, nullptr};
    desktop.app = std::make_unique<QApplication>(argc, argv);
    desktop.content = startFullMotionContent();
    if (!desktop.content) {
        desktop.error = QStringLiteral("the content player did not start");
        return desktop;
    }
    if (const std::optional<cpu_set_t> cores = contentCores()) {
        pinProcess(desktop.display->serverPid(), *cores);
        pinProcess(desktop.content->processId(), *cores);
    }
    return desktop;
}

// The reference command line's inputs: the screen of `display` through
// x11grab at 30 frames a second with the pointer, and the default sink's
// monitor. Each input gets a deep queue, as ffmpeg itself advises ("Thread
// message queue blocking; consider raising the thread_queue_size option"):
// with its default of 8 packets the screen's reader blocks behind the audio
// input, most grabs come late, and the movie repeats frames (6 to 9
// different ones a second here, which leaves its encoder a third of the
// work ours does).
inline QString referenceInputs(const QByteArray& display)
{
    return QStringLiteral("-thread_queue_size 512 -f x11grab -framerate 30 -video_size 1920x1080 -draw_mouse 1 -i %1 "
                          "-thread_queue_size 512 -f pulse -sample_rate 48000 -channels 2 -i @DEFAULT_MONITOR@")
        .arg(QString::fromLatin1(display));
}

// The frame rate both sides record at.
constexpr int kFramesPerSecond = 30;
// One frame's slot at that rate.
constexpr std::chrono::nanoseconds kFrameSlot(1'000'000'000 / kFramesPerSecond);

// What a recorded movie holds, as a user watching it meets it: its frames,
// the real picture changes among them, and the frames that never made it.
// The first audio track of a movie: its length and its silent stretches
// (100 ms or more below -40 dBFS, as ffmpeg's silencedetect finds them).
struct AudioWork {
    double seconds = -1; // -1: no audio track, or it could not be read
    int silences = 0;
    double silentSeconds = 0;
    double longestSilenceSeconds = 0;
    double longestSilenceAt = 0; // where it starts, seconds into the audio
};

// The frames of a movie's first seconds, where a recording warms up.
struct OpeningWork {
    static constexpr double kSeconds = 3.0;
    int frames = 0;
    int missing = 0;              // frame slots at 30 a second with no frame
    double longestGapSeconds = 0; // the longest time between two frames
};

struct MovieWork {
    AudioWork audio;
    OpeningWork opening;
    int frames = -1;              // video frames in the movie
    int changes = -1;             // frames that differ from the one before
    double seconds = 0;           // from the first frame to the end of the last
    int missing = 0;              // frame slots at 30 a second with no frame
    double longestGapSeconds = 0; // the longest time between two frames

    bool known() const { return frames > 0 && changes >= 0; }
    double changesPerSecond() const { return seconds > 0 ? changes / seconds : 0; }
};

namespace detail {

// The standard output of a program run to its end with a successful exit;
// none otherwise (what went wrong is on standard error).
inline std::optional<QByteArray> programOutput(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Decoding a 1080p movie twice over takes a while on a loaded machine.
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

} // namespace detail

inline AudioWork audioWork(const QString& path)
{
    AudioWork work;
    const std::optional<QByteArray> length = detail::programOutput(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
         QStringLiteral("-show_entries"), QStringLiteral("stream=duration"), QStringLiteral("-of"),
         QStringLiteral("csv=p=0"), path});
    bool ok = false;
    const double seconds = length ? length->trimmed().toDouble(&ok) : 0;
    if (!ok)
        return work;
    const std::optional<QByteArray> found = detail::programOutput(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
         QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-af"),
         QStringLiteral("silencedetect=n=-40dB:d=0.1,ametadata=mode=print:file=-"), QStringLiteral("-f"),
         QStringLiteral("null"), QStringLiteral("-")});
    if (!found)
        return work;
    const auto add = [&](double from, double to) {
        ++work.silences;
        work.silentSeconds += to - from;
        if (to - from > work.longestSilenceSeconds) {
            work.longestSilenceSeconds = to - from;
            work.longestSilenceAt = from;
        }
    };
    bool silent = false;
    double start = 0;
    for (const QByteArray& line : found->split('\n')) {
        const int equals = line.indexOf('=');
        const double value = line.mid(equals + 1).trimmed().toDouble();
        if (line.startsWith("lavfi.silence_start=")) {
            silent = true;
            start = value;
        } else if (line.startsWith("lavfi.silence_end=") && silent) {
            silent = false;
            add(start, value);
        }
    }
    if (silent) // to the end
        add(start, seconds);
    work.seconds = seconds;
    return work;
}

// Reads the movie at `path`; frames stays -1 when it cannot be read.
//
// A change is a frame whose PSNR against the frame before it is below
// 45 dB: a picture repeated by the recorder (or re-coded by x264 as a still
// gets sharper) stays above 70 dB, while testsrc2 moving from one frame to
// the next gives 23-26 dB. Counting this way holds for both movies: ffmpeg
// writes a constant 30 frames a second and repeats the last grab when the
// next one is late, while ours writes only the frames it grabbed, at their
// capture times. ffmpeg's mpdecimate, used here before, drops frames that
// differ from the last kept one by a small area, so it undercounts slow
// content and says nothing comparable about the two.
//
// Missing frames come from the timestamps: the slots a 30 fps movie of this
// length has, less the frames it holds. A frame never grabbed leaves no
// trace in the recorder's own count of dropped frames, but does here. Our
// grabber delivers a frame only when the screen changed, so this counts lost
// frames only while the content changes 30 times a second: on a machine too
// busy for the player to keep up it also counts ticks with nothing new, and
// the round is then invalid anyway (below 27 changes a second).
inline MovieWork movieWork(const QString& path)
{
    MovieWork work;
    work.audio = audioWork(path);
    const std::optional<QByteArray> times = detail::programOutput(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
         QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time"), QStringLiteral("-of"),
         QStringLiteral("csv=p=0"), path});
    if (!times)
        return work;
    std::vector<double> pts;
    for (const QByteArray& line : times->split('\n')) {
        bool ok = false;
        const double t = line.trimmed().toDouble(&ok);
        if (ok)
            pts.push_back(t);
    }
    if (pts.empty())
        return work;
    std::sort(pts.begin(), pts.end());
    const double frameSeconds = 1.0 / kFramesPerSecond;
    for (std::size_t i = 1; i < pts.size(); ++i)
        work.longestGapSeconds = std::max(work.longestGapSeconds, pts[i] - pts[i - 1]);
    work.seconds = pts.back() - pts.front() + frameSeconds;
    work.missing = std::max(0, int(std::lround(work.seconds * kFramesPerSecond)) - int(pts.size()));
    const double openingEnd = pts.front() + OpeningWork::kSeconds;
    for (std::size_t i = 0; i < pts.size() && pts[i] < openingEnd; ++i) {
        ++work.opening.frames;
        const double next = i + 1 < pts.size() ? std::min(pts[i + 1], openingEnd) : openingEnd;
        work.opening.longestGapSeconds = std::max(work.opening.longestGapSeconds, next - pts[i]);
    }
    work.opening.missing =
        std::max(0, int(std::lround(OpeningWork::kSeconds * kFramesPerSecond)) - work.opening.frames);

    // Each frame against the one before it: the movie decoded once, split,
    // one branch a frame behind; both numbered so that psnr pairs them by
    // position whatever the movie's timestamps.
    const QString graph = QStringLiteral("[0:v:0]split[x][y];[x]setpts=N/(%1*TB)[before];"
                                         "[y]trim=start_frame=1,setpts=N/(%1*TB)[after];"
                                         "[after][before]psnr=stats_file=-:shortest=1")
                              .arg(kFramesPerSecond);
    const std::optional<QByteArray> psnr = detail::programOutput(
        QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                   QStringLiteral("-i"), path, QStringLiteral("-filter_complex"), graph,
                                   QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    if (!psnr)
        return work;
    int changes = 0;
    for (const QByteArray& line : psnr->split('\n')) {
        const int at = line.indexOf("psnr_avg:");
        if (at < 0)
            continue;
        const QByteArray value = line.mid(at + 9, line.indexOf(' ', at) - at - 9);
        bool ok = false;
        const double db = value.toDouble(&ok); // "inf" for a bit-identical frame
        if (ok && db < 45)
            ++changes;
    }
    work.frames = int(pts.size());
    work.changes = changes;
    return work;
}

// Whether two recordings did the same work, so that their CPU times compare:
// both movies hold real changes at 90 % of 30 a second or more, and their
// counts are within 10 % of each other. Otherwise `why` says what differed.
inline bool sameWork(const MovieWork& ours, const MovieWork& reference, QString* why)
{
    const auto describe = [](const MovieWork& w) {
        return QStringLiteral("%1 changes in %2 s (%3 a second)")
            .arg(w.changes)
            .arg(w.seconds, 0, 'f', 1)
            .arg(w.changesPerSecond(), 0, 'f', 2);
    };
    const double floor = 0.9 * kFramesPerSecond;
    if (!ours.known() || !reference.known())
        *why = QStringLiteral("a movie could not be read");
    else if (ours.changesPerSecond() < floor)
        *why = QStringLiteral("ours holds %1, below %2 a second").arg(describe(ours)).arg(floor);
    else if (reference.changesPerSecond() < floor)
        *why = QStringLiteral("ffmpeg's holds %1, below %2 a second").arg(describe(reference)).arg(floor);
    else if (std::abs(ours.changes - reference.changes) > 0.1 * std::max(ours.changes, reference.changes))
        *why = QStringLiteral("ours holds %1, ffmpeg's %2").arg(describe(ours), describe(reference));
    else
        return true;
    return false;
}

// The rounds each recording benchmark takes, who goes first alternating
// (even rounds: the reference), so that neither always meets the warmer
// cache or the quieter machine.
constexpr int kRecordingRounds = 3;
inline bool referenceFirst(int round) { return round % 2 == 0; }

// The application's countdown: our recordings open their sound this long
// ahead of the picture, as the application does.
constexpr int kCountdownMs = 3000;

// "bench <name> round <n>, the first 3 s: …": the frames of both movies'
// opening seconds.
inline void printOpening(const char* name, int round, const MovieWork& ours, const MovieWork& reference)
{
    std::printf("bench %s round %d, the first %.0f s: ours %d frames, %d slots without a frame, longest gap %.0f ms; "
                "ffmpeg %d frames, %d slots without a frame, longest gap %.0f ms\n",
                name, round, OpeningWork::kSeconds, ours.opening.frames, ours.opening.missing,
                ours.opening.longestGapSeconds * 1e3, reference.opening.frames, reference.opening.missing,
                reference.opening.longestGapSeconds * 1e3);
}

// Both sides of round `round`, each run in that round's order: {ours, reference}.
template <class Ours, class Reference>
auto inRoundOrder(int round, Ours runOurs, Reference runReference)
{
    if (referenceFirst(round)) {
        auto reference = runReference();
        auto ours = runOurs();
        return std::pair(std::move(ours), std::move(reference));
    }
    auto ours = runOurs();
    auto reference = runReference();
    return std::pair(std::move(ours), std::move(reference));
}

// Prints "bench <what> CPU (recorder + X server) against ffmpeg", the median
// of the ratios of the rounds that counted; with none, says so and skips the
// benchmark.
inline void reportCpuRatio(benchmark::State& state, const char* what, const std::vector<double>& ratios)
{
    if (ratios.empty()) {
        std::printf("bench %s CPU (recorder + X server) against ffmpeg: no valid round of %d\n", what,
                    kRecordingRounds);
        state.SkipWithError("no round where both movies held the same work");
        return;
    }
    const double ratio = median(ratios);
    std::printf("bench %s CPU (recorder + X server) against ffmpeg, median of %zu valid rounds: %.2f x (goal <= "
                "1.0)\n",
                what, ratios.size(), ratio);
    state.counters["ratio"] = ratio;
}

// The CPU seconds of one recording and of the X server meanwhile; -1 when
// unknown (the recording failed).
struct RecordingCpu {
    double cpu = -1;
    double server = -1;
};

// Runs "ffmpeg <arguments>" (a shell command line's tail) pinned to `cores`
// ("0,1"), with the event loop running meanwhile; ffmpeg's own user and
// system seconds and the X server's (`serverPid`).
inline RecordingCpu runFfmpeg(const QString& arguments, const QString& cores, qint64 serverPid)
{
    RecordingCpu run;
    // "times": the shell's own user and system time, then its children's.
    const QString command = QStringLiteral("taskset -c %1 ffmpeg -nostdin -v error -y %2; times").arg(cores, arguments);
    QProcess shell;
    const double server0 = processCpuSeconds(serverPid);
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
    while (!shell.waitForFinished(50))
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    run.server = processCpuSeconds(serverPid) - server0;
    if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", shell.readAllStandardError().constData());
        return run;
    }
    const QList<QByteArray> lines = shell.readAllStandardOutput().trimmed().split('\n');
    const auto seconds = [](const QByteArray& field) {
        const int m = field.indexOf('m');
        return field.left(m).toDouble() * 60 + field.mid(m + 1).chopped(1).toDouble();
    };
    const QList<QByteArray> children = lines.last().split(' ');
    if (children.size() == 2)
        run.cpu = seconds(children[0]) + seconds(children[1]);
    return run;
}

// Pins this thread, and the threads it makes meanwhile, to `cores`; the
// cores it had come back at the end of the scope.
class PinnedToCores {
public:
    explicit PinnedToCores(const cpu_set_t& cores)
    {
        sched_getaffinity(0, sizeof m_before, &m_before);
        sched_setaffinity(0, sizeof cores, &cores);
    }
    ~PinnedToCores() { sched_setaffinity(0, sizeof m_before, &m_before); }
    PinnedToCores(const PinnedToCores&) = delete;
    PinnedToCores& operator=(const PinnedToCores&) = delete;

private:
    cpu_set_t m_before;
};

} // namespace nuvaro::bench
