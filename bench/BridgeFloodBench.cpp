// The message bridge under a flood: the web app's page in the main window
// holds a frame of an outside site, which makes 30 child frames of its
// origin; on a signal all 31 post messages of a few MiB to the top window
// as fast as they can for some seconds, while the main thread's longest
// stall is measured: the most CPU time it spends between two ticks of a
// 5 ms timer (the timer's worst lateness, which also holds whatever else a
// loaded machine runs meanwhile, is shown beside it). The reference is the
// same window, page and signal without the posting (the frames make the
// same message and idle), measured in the same run, in turns; a quiet round
// after a flood also holds the flood's aftermath (what the bridge still
// relays).
//
// A flood that outruns its receiver piles up in the web engine's processes:
// a watchdog ends them all past kEngineMemoryLimitMiB, and the benchmark
// fails, rather than letting the machine run out of memory.
#include "shell/AppDelegate.h"
#include "shell/BrowserWindowController.h"
#include "shell/ContentController.h"
#include "shell/SessionPersistence.h"
#include "shell/WebTestSupport.h"
#include "tools/ProcessMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

// The shell tests' application: made as the web engine wants it, every
// test host name resolving to the fake service (tests/shell/GuiApplication.cpp).
std::unique_ptr<QCoreApplication> nuvaroMakeTestApplication(int& argc, char** argv);

namespace {

using namespace std::chrono_literals;
using nuvaro::test::FakeWebApp;

constexpr int kChildFrames = 30;
constexpr int kMessageMiB = 3;
constexpr auto kWindow = 6s;
constexpr int kRounds = 2;
constexpr std::chrono::milliseconds kTick = 5ms;
constexpr double kGoalMs = 100;
constexpr double kEngineMemoryLimitMiB = 6 * 1024;

const QString kSession = QStringLiteral(R"({"accessToken":"acc-bench","refreshToken":"ref-bench"})");

// The outside frame. Each frame of it, its children and itself, gets
// go(flood, ms): it makes the message, and while flooding posts it to the
// top window in bursts of 20 a turn until `ms` have passed; then the frame
// tells the top window how many it posted.
QString outsidePage()
{
    const QString go = QStringLiteral(
        "var posted = 0;"
        "function go(flood, ms) {"
        "  var message = {__nuvaroMessage: {name: 'benchFlood', body: 'x'.repeat(%1 * 1024 * 1024)}};"
        "  var end = performance.now() + ms;"
        "  (function burst() {"
        "    if (flood) for (var i = 0; i < 20; ++i) { top.postMessage(message, '*'); ++posted; }"
        "    if (performance.now() < end) setTimeout(burst, 0);"
        "  })();"
        "}")
                           .arg(kMessageMiB);
    return QStringLiteral(
               "<!doctype html><body><script>%1"
               "var children = [], loaded = 0;"
               "for (var f = 0; f < %2; ++f) {"
               "  var frame = document.createElement('iframe');"
               "  frame.srcdoc = '<script>' + %3 + '<\\/script>';"
               "  frame.onload = function () { if (++loaded === %2) top.postMessage('ready', '*'); };"
               "  document.body.appendChild(frame); children.push(frame);"
               "}"
               "addEventListener('message', function (e) {"
               "  if (!e.data || !e.data.go) return;"
               "  var id = e.data.id;"
               "  var flood = e.data.go === 'flood';"
               "  children.forEach(function (c) { c.contentWindow.posted = 0; c.contentWindow.go(flood, e.data.ms); });"
               "  posted = 0; go(flood, e.data.ms);"
               "  setTimeout(function () {"
               "    var total = posted;"
               "    children.forEach(function (c) { total += c.contentWindow.posted; });"
               "    top.postMessage({posted: total, id: id}, '*');"
               "  }, e.data.ms + 500);"
               "});"
               "</script>")
        .arg(go)
        .arg(kChildFrames)
        .arg(QStringLiteral("go.toString() + 'var posted = 0;'"));
}

// The web app's page: the outside frame, and what it says kept in the page.
QString hostPage(const QUrl& outside)
{
    return QStringLiteral("<!doctype html><title>host</title><script>"
                          "var ready = false, round = 0, posted = -1;"
                          "addEventListener('message', function (e) {"
                          "  if (e.data === 'ready') ready = true;"
                          "  else if (e.data && e.data.id === round) posted = e.data.posted;"
                          "});"
                          "function start(mode, ms) { posted = -1; ++round;"
                          "  document.querySelector('iframe').contentWindow.postMessage({go: mode, ms: ms, id: round}, '*'); }"
                          "</script><iframe src='%1'></iframe>")
        .arg(outside.toString());
}

// Ends every web engine process once they hold more than the limit.
class Watchdog {
public:
    Watchdog()
        : m_thread([this] {
              while (!m_stop) {
                  const std::vector<qint64> engine = nuvaro::test::descendants(getpid());
                  double total = 0;
                  for (const qint64 pid : engine)
                      total += nuvaro::bench::rssMiB(pid);
                  m_peakMiB = std::max(m_peakMiB.load(), total);
                  if (total > kEngineMemoryLimitMiB) {
                      m_fired = true;
                      for (const qint64 pid : engine)
                          kill(pid_t(pid), SIGKILL);
                  }
                  std::this_thread::sleep_for(100ms);
              }
          })
    {
    }
    ~Watchdog()
    {
        m_stop = true;
        m_thread.join();
    }
    bool fired() const { return m_fired; }
    double peakMiB() const { return m_peakMiB; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_fired{false};
    std::atomic<double> m_peakMiB{0};
    std::thread m_thread;
};

// The main thread's stalls over `window`, in milliseconds: the worst
// lateness of a 5 ms timer, and the most CPU time the thread spent between
// two of its ticks (what the application itself kept it busy with, whatever
// else the machine did meanwhile).
struct Stalls {
    double lateMs = 0;
    double busyMs = 0;
};

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

Stalls longestStall(std::chrono::milliseconds window)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double lastCpu = threadCpuMs();
    Stalls worst;
    const auto tick = [&] {
        const qint64 now = clock.nsecsElapsed();
        const double cpu = threadCpuMs();
        worst.lateMs = std::max(worst.lateMs, double(now - last - std::chrono::nanoseconds(kTick).count()) / 1e6);
        worst.busyMs = std::max(worst.busyMs, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    };
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(kTick);
    QObject::connect(&timer, &QTimer::timeout, tick);
    QEventLoop loop;
    QTimer::singleShot(window, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    timer.start();
    loop.exec();
    tick();
    return worst;
}

struct Round {
    Stalls stalls;
    qint64 posted = 0;
    int relayed = 0;
    qint64 relayedBytes = 0;
};

void BM_BridgeFlood(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "nuvaro_bench";
    static char* argv[] = {name, nullptr};
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\njs.warning=false"));
    const std::unique_ptr<QCoreApplication> app = nuvaroMakeTestApplication(argc, argv);

    Round current;
    FakeWebApp web;
    web.page(QStringLiteral("/flood"), outsidePage());
    web.page(QStringLiteral("/host"), hostPage(web.url(QStringLiteral("www.outside.test"), QStringLiteral("/flood"))));
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    if (!nuvaro::test::seedSignIn(*delegate, kSession)) {
        state.SkipWithError("the sign-in was not stored");
        return;
    }
    QWebEnginePage* page = delegate->showMainWindow(web.appUrl())->webView()->page();
    delegate->sessionPersistence()->contentController()->addScriptMessageHandler(
        QStringLiteral("benchFlood"), [](const nuvaro::shell::ScriptMessage&) { return true; },
        [&](const nuvaro::shell::ScriptMessage& message) {
            ++current.relayed;
            current.relayedBytes += message.body.toString().size();
        });
    if (!nuvaro::test::loadAndWait(page, web.appUrl(QStringLiteral("/host")))
        || !nuvaro::test::waitFor([&] { return nuvaro::test::runScript(page, QStringLiteral("ready")).toBool(); },
                                  60s)) {
        state.SkipWithError("the page and its frames did not load");
        return;
    }

    const Watchdog watchdog;
    const auto round = [&](bool flood) -> std::optional<Round> {
        current = {};
        const QString mode = flood ? QStringLiteral("flood") : QStringLiteral("quiet");
        nuvaro::test::runScript(page, QStringLiteral("start('%1', %2)")
                                          .arg(mode)
                                          .arg(std::chrono::milliseconds(kWindow).count()));
        current.stalls = longestStall(kWindow);
        // The frames' count, and what the bridge still had on its way.
        const bool counted = nuvaro::test::waitFor(
            [&] {
                const QVariant posted = nuvaro::test::runScript(page, QStringLiteral("posted"));
                current.posted = posted.isValid() ? posted.toLongLong() : -1;
                return current.posted >= 0;
            },
            60s);
        if (!counted || watchdog.fired())
            return std::nullopt;
        nuvaro::test::waitFor([] { return false; }, 2s);
        return current;
    };

    for (auto _ : state) {
        Stalls flood, quiet;
        Round worstFlood;
        for (int i = 0; i < kRounds; ++i) {
            const std::optional<Round> calm = round(false);
            const std::optional<Round> flooded = round(true);
            if (!calm || !flooded) {
                state.SkipWithError(watchdog.fired() ? "the web engine passed its memory limit and was ended"
                                                     : "the frames did not report");
                return;
            }
            quiet.lateMs = std::max(quiet.lateMs, calm->stalls.lateMs);
            quiet.busyMs = std::max(quiet.busyMs, calm->stalls.busyMs);
            flood.lateMs = std::max(flood.lateMs, flooded->stalls.lateMs);
            if (flooded->stalls.busyMs >= flood.busyMs) {
                flood.busyMs = flooded->stalls.busyMs;
                worstFlood = *flooded;
            }
        }
        std::printf("bench bridge flood: %lld messages of %d MiB posted by %d frames in %lld s, %d relayed (%.1f MiB); "
                    "web engine peak %.0f MiB\n",
                    static_cast<long long>(worstFlood.posted), kMessageMiB, kChildFrames + 1,
                    static_cast<long long>(std::chrono::seconds(kWindow).count()), worstFlood.relayed,
                    double(worstFlood.relayedBytes) / (1024 * 1024), watchdog.peakMiB());
        std::printf("bench bridge longest 5 ms timer lateness (machine's load included): %.1f ms under a flood, "
                    "%.1f ms without\n",
                    flood.lateMs, quiet.lateMs);
        std::printf("bench bridge longest main-thread stall without a flood: %.1f ms\n", quiet.busyMs);
        std::printf("bench bridge longest main-thread stall under a flood: %.1f ms (goal <= %.0f)\n", flood.busyMs,
                    kGoalMs);
        std::fflush(stdout);
        state.counters["stall_ms"] = flood.busyMs;
        state.counters["reference_stall_ms"] = quiet.busyMs;
    }
}

} // namespace

// "bridge": the name scripts/bench is given.
[[maybe_unused]] const auto* const registered =
    benchmark::RegisterBenchmark("bridge", BM_BridgeFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
