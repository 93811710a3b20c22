// What the application keeps from use: the hub as the application launches
// it, signed in to the fake service, records the private 1920x1080 Xvfb's
// full-motion content with the microphone and the synthetic camera burnt in,
// streams the live preview up and swaps in the full quality; the recorder
// panel shows the camera's preview before each recording; after each one the
// library window opens, lists the recordings with their posters, plays the
// newest and closes. The resident memory of the application after the tenth
// round, against after the first, each measured once it settled: what each
// round leaves behind. The application is this process and the web engine's
// and the drive's processes it started, their resident memory summed (the
// private desktop's X server, window manager and player are the desktop's,
// not the application's). Not their proportional shares: those of the
// libraries change with whatever else runs on the machine and maps them
// (another build's tests), by tens of megabytes between two readings with
// nothing done. Its parts are printed beside it, with this process's
// anonymous memory and live heap, to tell memory still in use from memory
// the allocator keeps. `scripts/bench memory` runs it; NUVARO_MEMORY_SECONDS
// sets each recording's length (default 5), NUVARO_MEMORY_ROUNDS their
// number.
#include "tools/HubBench.h"
#include "tools/PeakMemory.h"
#include "tools/ProcessMemory.h"
#include "tools/RecordingReference.h"

#include "capture/DesktopCapture.h"
#include "capture/client/CaptureAPI.h"
#include "library/LibraryModel.h"
#include "library/LibraryWindowController.h"
#include "library/RecordingsModel.h"
#include "platform/ProcessMemory.h"
#include "platform/camera/CameraBroker.h"
#include "recorder/RecorderPanelController.h"
#include "recording/CaptureEngine.h"
#include "status/CaptureSettings.h"

#include "support/FakeDrive.h"
#include "support/FakeService.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

using nuvaro::bench::pump;
using nuvaro::bench::waitUntil;
using nuvaro::capture::DesktopCapture;
using nuvaro::library::LibraryWindowController;
using nuvaro::platform::camera::CameraBroker;
using nuvaro::recording::CaptureEngine;
using nuvaro::test::FakeDrive;
using nuvaro::test::FakeService;

const QString kToken = QStringLiteral("memory-bench-token");
const QString kUser = QStringLiteral("bench-user");
const nuvaro::platform::camera::CameraDevice kCamera{QStringLiteral("bench:camera"), QStringLiteral("Bench Camera")};

QCoro::Task<std::optional<QString>> yieldToken() { co_return kToken; }

int setting(const char* name, int fallback)
{
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

double mib(qint64 bytes) { return double(bytes) / (1024.0 * 1024.0); }

// The application's memory, in MiB.
struct ApplicationMemory {
    // Resident memory: this process, the web engine's processes, the
    // drive's.
    double own = 0;
    double webEngine = 0;
    double drive = 0;
    // This process's anonymous resident pages, and its allocator's blocks
    // in use.
    double anonymous = 0;
    double heapInUse = 0;
    double total() const { return own + webEngine + drive; }
};

ApplicationMemory applicationMemory()
{
    ApplicationMemory memory;
    memory.own = nuvaro::bench::rssMiB(getpid());
    for (const qint64 pid : nuvaro::test::descendants(getpid())) {
        const QString program = nuvaro::bench::programOf(pid);
        if (program == QStringLiteral("QtWebEngineProcess"))
            memory.webEngine += nuvaro::bench::rssMiB(pid);
        else if (program == QStringLiteral("nuvaro-drive"))
            memory.drive += nuvaro::bench::rssMiB(pid);
    }
    memory.anonymous = double(nuvaro::bench::statusKib(QStringLiteral("RssAnon"))) / 1024;
    memory.heapInUse = mib(nuvaro::platform::processMemory().heapInUse);
    return memory;
}

// The application's memory once it settled after a round: what closed
// windows and finished transfers release goes on the main loop's later
// turns and on threads winding down, so two readings a second apart must
// agree within 1 MiB (waiting at most 15 s).
ApplicationMemory settledMemory()
{
    pump(1000);
    ApplicationMemory memory = applicationMemory();
    for (int wait = 0; wait < 15; ++wait) {
        pump(1000);
        const ApplicationMemory next = applicationMemory();
        const bool settled = std::abs(next.total() - memory.total()) < 1.0;
        memory = next;
        if (settled)
            break;
    }
    return memory;
}

// The recorder panel with the camera's preview, shown for a moment.
void showPanel(DesktopCapture& hub)
{
    nuvaro::recorder::RecorderPanelController& panel = *hub.panel();
    panel.show();
    panel.setCamera(kCamera.id);
    pump(1500);
    panel.close();
    pump(500);
}

// One recording of the screen, the microphone and the camera through the
// launched hub, until its link is on the clipboard and the full quality is
// in the drive. Empty on success, else what went wrong.
QString record(DesktopCapture& hub, FakeDrive& drive, const QString& linkPrefix, int seconds)
{
    CaptureEngine& engine = *hub.engine();
    std::optional<QVariantMap> stopped;
    bool started = false;
    const CaptureEngine::EventSink hubSink = engine.onEvent();
    engine.setOnEvent([&](const QVariantMap& event) {
        const QString type = event.value(QStringLiteral("type")).toString();
        if (type == QStringLiteral("started"))
            started = true;
        if (type == QStringLiteral("stopped") || type == QStringLiteral("error"))
            stopped = event;
        hubSink(event);
    });
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    bool linked = false;
    const QMetaObject::Connection watch = QObject::connect(clipboard, &QClipboard::dataChanged, [&] {
        linked = linked || clipboard->text().startsWith(linkPrefix);
    });

    // As the hub starts it once the camera and the microphone are granted
    // (this machine has no camera node for the permission probe to find).
    nuvaro::overlays::RecorderChoice choice;
    choice.countdown = false;
    choice.handGestures = false;
    choice.cameraId = kCamera.id;
    choice.micId = QString();
    const std::uint32_t display = engine.screens().primary() ? engine.screens().primary()->displayId : 0;
    CaptureEngine::StartOptions options =
        DesktopCapture::startOptions(choice, QStringLiteral("display"), display, std::nullopt, true);
    options.micDeviceId.reset();
    QString error;
    if (const auto refused = engine.start(options)) {
        error = QStringLiteral("the recording did not start: ") + refused->description();
    } else if (!waitUntil([&] { return started; }, 30)) {
        error = QStringLiteral("the recording did not start");
    } else {
        pump(seconds * 1000);
        engine.stop();
        if (!waitUntil([&] { return linked || (stopped && stopped->contains("message")); }, 300))
            error = QStringLiteral("no link within 5 minutes");
        else if (!linked)
            error = QStringLiteral("the recording failed: ") + stopped->value(QStringLiteral("message")).toString();
    }
    QObject::disconnect(watch);
    waitUntil([&] { return stopped.has_value() && engine.isIdle(); }, 120);
    nuvaro::bench::waitForIdleDrive(hub, drive, kUser, 300);
    engine.setOnEvent(hubSink);
    return error;
}

// The library window: opened, its `count` recordings listed with their
// posters, the newest one played for a moment, and closed.
QString useLibrary(const std::shared_ptr<nuvaro::capture::CaptureAPI>& api, int count)
{
    LibraryWindowController::show(api);
    LibraryWindowController* library = LibraryWindowController::current();
    if (!library)
        return QStringLiteral("the library window did not open");
    nuvaro::library::RecordingsModel& recordings = library->model().recordings();
    QString error;
    // The strip asks for the posters of the cells it shows; the newest
    // comes first.
    const auto listed = [&] {
        return recordings.items().size() >= count && recordings.thumbnail(recordings.items().front().cacheKey());
    };
    if (!waitUntil(listed, 120)) {
        error = QStringLiteral("the library listed %1 recordings of %2, with %3 posters")
                    .arg(recordings.items().size())
                    .arg(count)
                    .arg(recordings.thumbnails().size());
    } else {
        recordings.select(recordings.items().front().id);
        if (!waitUntil([&] { return recordings.player() != nullptr; }, 60))
            error = QStringLiteral("the library's player did not open");
        pump(2000);
    }
    library->window()->close();
    waitUntil([] { return LibraryWindowController::current() == nullptr; }, 10);
    pump(1000);
    return error;
}

void BM_Memory(benchmark::State& state)
{
    // As the application's main() does, before any thread starts.
    nuvaro::platform::boundArenas();
    const nuvaro::bench::RecordingDesktop desktop = nuvaro::bench::startRecordingDesktop();
    if (!desktop.error.isEmpty()) {
        state.SkipWithError(qPrintable(desktop.error));
        return;
    }
    if (!desktop.pulse->addMicrophone()) {
        state.SkipWithError("no microphone");
        return;
    }
    CameraBroker::shared().registerSyntheticDevice(kCamera, CameraBroker::testPattern());
    FakeService service;
    auto drive = std::make_shared<FakeDrive>();
    service.addModule(drive);
    drive->addUser(kToken, kUser);
    qputenv("NUVARO_API_BASE", service.baseUrl().toString().toUtf8());
    nuvaro::status::CaptureSettings::shared().setShortcutsEnabled(false);
    nuvaro::capture::DesktopCaptureLaunch launch;
    launch.token = [] { return yieldToken(); };
    launch.activate = [] {};
    std::unique_ptr<DesktopCapture> hub = DesktopCapture::launch(std::move(launch));
    auto api = std::make_shared<nuvaro::capture::CaptureAPI>([] { return yieldToken(); });
    pump(2000);
    const QString linkPrefix = service.baseUrl().toString() + QStringLiteral("s/");
    const int seconds = setting("NUVARO_MEMORY_SECONDS", 5);
    const int rounds = setting("NUVARO_MEMORY_ROUNDS", 10);

    for (auto _ : state) {
        ApplicationMemory first;
        ApplicationMemory last;
        for (int round = 1; round <= rounds; ++round) {
            showPanel(*hub);
            QString error = record(*hub, *drive, linkPrefix, seconds);
            if (error.isEmpty())
                error = useLibrary(api, round);
            if (!error.isEmpty()) {
                state.SkipWithError(qPrintable(QStringLiteral("round %1: %2").arg(round).arg(error)));
                return;
            }
            // The fake service's request log (with the first 64 KiB of each
            // body) is this benchmark's, not the application's.
            service.clearLog();
            last = settledMemory();
            if (round == 1)
                first = last;
            std::printf("bench memory after %d recordings and the library: resident %.0f MiB (this process %.0f, "
                        "web engine %.0f, drive %.0f), anonymous %.0f MiB, heap in use %.0f MiB\n",
                        round, last.total(), last.own, last.webEngine, last.drive, last.anonymous, last.heapInUse);
            std::fflush(stdout);
        }
        const double ratio = last.total() / first.total();
        std::printf("bench memory after %d recordings and the library, against after one: %.2f x (goal <= 1.1; "
                    "%.0f MiB after one, %.0f MiB after %d)\n",
                    rounds, ratio, first.total(), last.total(), rounds);
        std::fflush(stdout);
        state.counters["after_one_MiB"] = first.total();
        state.counters["after_all_MiB"] = last.total();
        state.counters["ratio"] = ratio;
    }
    hub.reset();
    qunsetenv("NUVARO_API_BASE");
}

// "memory": the name scripts/bench is given.
[[maybe_unused]] const auto* const registered =
    benchmark::RegisterBenchmark("memory", BM_Memory)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
