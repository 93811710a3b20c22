// The assistant's orb on a private Xvfb with openbox and picom: the whole
// process's CPU time per wall second over 30 s with only the orb shown and
// breathing, beside 30 s of the same run with the orb hidden; the X
// server's CPU in both phases, and the orb's paints, for the record.
#include "assistant/panels/KovaOrbPanel.h"
#include "assistant/panels/KovaOrbView.h"
#include "overlays/HUDPanel.h"
#include "platform/Defaults.h"
#include "platform/desktop/ReduceMotion.h"
#include "support/PrivateDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// User and system time of process `pid` so far, from /proc; 0 when gone.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // Fields after the command's closing parenthesis; utime and stime are
    // the 14th and 15th of the line.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Counts the paints of a widget.
struct PaintCounter : QObject {
    std::uint64_t paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

struct Phase {
    double cores = 0;
    double serverCores = 0;
    std::uint64_t paints = 0;
};

Phase measure(int ms, qint64 serverPid, const PaintCounter& counter)
{
    const double cpu0 = cpuSeconds();
    const double server0 = processCpuSeconds(serverPid);
    const std::uint64_t paints0 = counter.paints;
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    return {(cpuSeconds() - cpu0) / seconds, (processCpuSeconds(serverPid) - server0) / seconds,
            counter.paints - paints0};
}

void BM_KovaOrbBreathing(benchmark::State& state)
{
    QString error;
    const auto display = nuvaro::test::PrivateDisplay::start(
        {.size = {1600, 1000}, .compositor = nuvaro::test::picomCompositor()}, &error);
    if (!display) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    qputenv("DISPLAY", display->name());
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "nuvaro_bench";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // A reader of a schema that is not installed: motion always on.
    nuvaro::platform::ReduceMotion motion(QStringLiteral("org.example.nuvaro.missing"));
    QTemporaryDir dir;
    nuvaro::platform::Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    constexpr int kPhaseMs = 30000;
    for (auto _ : state) {
        nuvaro::assistant::KovaOrbPanel orb(&defaults, nullptr, &motion);
        orb.show(true);
        if (!QTest::qWaitForWindowExposed(orb.panel()) || !orb.panel()->isComposited()) {
            state.SkipWithError("the orb never showed on a composited display");
            return;
        }
        PaintCounter counter;
        orb.view()->installEventFilter(&counter);
        // The pop-in and the fade over, then only the breath.
        QTest::qWait(2000);
        const Phase breathing = measure(kPhaseMs, display->serverPid(), counter);
        orb.orderOut();
        QTest::qWait(500);
        const Phase hidden = measure(kPhaseMs, display->serverPid(), counter);

        const double more = breathing.cores - hidden.cores;
        std::printf("bench orb hidden (reference), process CPU: %.4f cores\n", hidden.cores);
        std::printf("bench orb breathing, process CPU more than hidden: %.4f cores (goal <= 0.02)\n", more);
        std::printf("bench orb breathing, X server CPU: %.4f cores (hidden: %.4f)\n", breathing.serverCores,
                    hidden.serverCores);
        std::printf("bench orb paints in 30 s: %llu breathing, %llu hidden\n",
                    static_cast<unsigned long long>(breathing.paints), static_cast<unsigned long long>(hidden.paints));
        std::fflush(stdout);
        state.counters["breathing_cores"] = breathing.cores;
        state.counters["hidden_cores"] = hidden.cores;
        state.SetIterationTime(more > 0 ? more : 0);
    }
}

} // namespace

BENCHMARK(BM_KovaOrbBreathing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
