// What the application keeps from use: the hub as the application launches
// it, signed in to the fake service, records the private 1920x1080 Xvfb's
// full-motion content with the microphone and the synthetic camera burnt in,
// streams the live preview up and swaps in the full quality; the recorder
// panel shows the camera's preview before each recording; after each one the
// library window opens, lists the recordings with their posters, plays the
// newest and closes. The resident memory of this process after the tenth
// round, against after the first: what each round leaves behind. The live
// heap is printed beside it, to tell memory still in use from memory the
// allocator keeps. `scripts/bench memory` runs it; NUVARO_MEMORY_SECONDS sets
// each recording's length (default 5), NUVARO_MEMORY_ROUNDS their number.
#include "tools/HubBench.h"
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

#include <cstdio>
#include <memory>
#include <optional>

namespace {

using nuvaro::bench::pump;
using nuvaro::bench::waitUntil;
using nuvaro::capture::DesktopCapture;
using nuvaro::library::LibraryWindowController;
using nuvaro::platform::ProcessMemory;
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
        ProcessMemory first;
        ProcessMemory last;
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
            pump(2000);
            last = nuvaro::platform::processMemory();
            if (round == 1)
                first = last;
            std::printf("bench memory after %d recordings and the library: resident %.0f MiB, heap in use %.0f MiB, "
                        "held %.0f MiB\n",
                        round, mib(last.resident), mib(last.heapInUse), mib(last.heapHeld));
            std::fflush(stdout);
        }
        const double ratio = double(last.resident) / double(first.resident);
        std::printf("bench memory after %d recordings and the library, against after one: %.2f x (goal <= 1.1; "
                    "%.0f MiB after one, %.0f MiB after %d)\n",
                    rounds, ratio, mib(first.resident), mib(last.resident), rounds);
        std::fflush(stdout);
        state.counters["after_one_MiB"] = mib(first.resident);
        state.counters["after_all_MiB"] = mib(last.resident);
        state.counters["ratio"] = ratio;
    }
    hub.reset();
    qunsetenv("NUVARO_API_BASE");
}

// "memory": the name scripts/bench is given.
[[maybe_unused]] const auto* const registered =
    benchmark::RegisterBenchmark("memory", BM_Memory)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
