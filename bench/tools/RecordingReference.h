#pragma once

// What the recording benchmarks share: the full-motion content both sides
// record, the ffmpeg command line they are measured against, and pinning
// the recorder to the same cores as that command line.

#include "ProcessCpu.h"

#include "support/PrivateDisplay.h"
#include "support/PrivatePulse.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sched.h>

#include <cstdio>
#include <memory>

namespace nuvaro::bench {

// ffplay playing lavfi's testsrc2 over the whole 1920x1080 screen, at 30
// frames a second; null when it did not start.
inline std::unique_ptr<QProcess> startFullMotionContent()
{
    auto content = std::make_unique<QProcess>();
    content->start(QStringLiteral("ffplay"),
                   {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                    QStringLiteral("-i"), QStringLiteral("testsrc2=size=1920x1080:rate=30"), QStringLiteral("-fs"),
                    QStringLiteral("-an"), QStringLiteral("-noborder"), QStringLiteral("-left"), QStringLiteral("0"),
                    QStringLiteral("-top"), QStringLiteral("0"), QStringLiteral("-x"), QStringLiteral("1920"),
                    QStringLiteral("-y"), QStringLiteral("1080")});
    if (!content->waitForStarted(5000))
        return nullptr;
    return content;
}

// What a recording benchmark records: a private X display and sound server,
// this process's application on them, and full-motion content over the
// whole screen. Empty `error` when all of it started.
struct RecordingDesktop {
    std::unique_ptr<nuvaro::test::PrivateDisplay> display;
    std::unique_ptr<nuvaro::test::PrivatePulse> pulse;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QProcess> content;
    QString error;
};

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
    if (!desktop.content)
        desktop.error = QStringLiteral("ffplay did not start");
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

// How many frames of the movie at `path` differ from the one before them
// (ffmpeg's mpdecimate): what the encoder had to work on. -1 when unknown.
inline int distinctFrames(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                  QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-vf"), QStringLiteral("mpdecimate"),
                  QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-"), QStringLiteral("-progress"),
                  QStringLiteral("pipe:1")});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return -1;
    int frames = -1;
    for (const QByteArray& line : ffmpeg.readAllStandardOutput().split('\n')) {
        if (line.startsWith("frame="))
            frames = line.mid(6).trimmed().toInt();
    }
    return frames;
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
