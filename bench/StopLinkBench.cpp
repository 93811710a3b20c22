// From Stop to the share link on the clipboard, as the user waits for it:
// the hub as the application launches it records a minute of full-motion
// content on a private 1920x1080 Xvfb with the real engine, the fake drive's
// storage on 127.0.0.1 throttled to 10 MB/s. Ours streams the live preview
// while recording, so at Stop only the preview's tail is left to send; the
// reference is the same recording without a live preview (the hook answers
// none), whose whole movie uploads at "stopped". The reference grows with
// the recording's length; ours must not. Each recording's clock starts when
// the engine is asked to stop and ends when the clipboard changes to the
// drive's link. `scripts/bench stop-link` runs it; NUVARO_STOP_LINK_SECONDS
// shortens the recordings.
#include "tools/HubBench.h"
#include "tools/RecordingReference.h"

#include "capture/DesktopCapture.h"
#include "recording/CaptureEngine.h"
#include "status/CaptureSettings.h"

#include "support/FakeDrive.h"
#include "support/FakeService.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

using nuvaro::bench::pump;
using nuvaro::bench::waitUntil;
using nuvaro::capture::DesktopCapture;
using nuvaro::overlays::RecorderChoice;
using nuvaro::recording::CaptureEngine;
using nuvaro::test::FakeDrive;
using nuvaro::test::FakeService;

constexpr qint64 kStorageRate = 10'000'000; // 10 MB/s
const QString kToken = QStringLiteral("stop-link-bench-token");
const QString kUser = QStringLiteral("bench-user");

QCoro::Task<std::optional<QString>> yieldToken() { co_return kToken; }

int recordSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("NUVARO_STOP_LINK_SECONDS");
    return seconds > 0 ? seconds : 60;
}

struct Run {
    double stopToLink = -1; // seconds
    qint64 movieBytes = 0;
    QString error;
};

// One recording through the launched hub, with or without the live preview.
Run record(DesktopCapture& hub, FakeDrive& drive, const QString& linkPrefix, bool live)
{
    Run run;
    CaptureEngine& engine = *hub.engine();
    const CaptureEngine::LivePreviewFactory hubPreview = engine.makeLivePreview();
    if (!live)
        engine.setMakeLivePreview([] { return std::optional<nuvaro::recording::RecordingSession::LivePreview>(); });
    std::optional<QVariantMap> stopped;
    bool started = false;
    const CaptureEngine::EventSink hubSink = engine.onEvent();
    engine.setOnEvent([&](const QVariantMap& event) {
        const QString type = event.value(QStringLiteral("type")).toString();
        if (type == QStringLiteral("started"))
            started = true;
        if (type == QStringLiteral("stopped") || type == QStringLiteral("error")) {
            stopped = event;
            // Before the hub takes the movie over (and later deletes it).
            run.movieBytes = QFileInfo(event.value(QStringLiteral("filePath")).toString()).size();
        }
        hubSink(event);
    });
    const auto restore = [&] {
        engine.setOnEvent(hubSink);
        engine.setMakeLivePreview(hubPreview);
    };

    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    QElapsedTimer clock;
    std::optional<qint64> linkAt;
    const QMetaObject::Connection watch = QObject::connect(clipboard, &QClipboard::dataChanged, [&] {
        if (!linkAt && clipboard->text().startsWith(linkPrefix))
            linkAt = clock.nsecsElapsed();
    });

    RecorderChoice choice;
    choice.countdown = false;
    choice.handGestures = false;
    hub.start(choice);
    if (!waitUntil([&] { return started; }, 30)) {
        run.error = QStringLiteral("the recording did not start");
    } else {
        pump(recordSeconds() * 1000);
        clock.start();
        engine.stop();
        if (!waitUntil([&] { return linkAt.has_value() || (stopped && stopped->contains("message")); }, 600))
            run.error = QStringLiteral("no link within 10 minutes");
        else if (!linkAt)
            run.error = QStringLiteral("the recording failed: ") + stopped->value(QStringLiteral("message")).toString();
        else
            run.stopToLink = double(*linkAt) / 1e9;
    }
    QObject::disconnect(watch);
    // The next recording starts on an idle drive: the full quality swapped
    // in (or the whole movie up) and the engine idle.
    waitUntil([&] { return stopped.has_value() && engine.isIdle(); }, 120);
    nuvaro::bench::waitForIdleDrive(hub, drive, kUser, 600);
    restore();
    return run;
}

void BM_StopLink(benchmark::State& state)
{
    const nuvaro::bench::RecordingDesktop desktop = nuvaro::bench::startRecordingDesktop();
    if (!desktop.error.isEmpty()) {
        state.SkipWithError(qPrintable(desktop.error));
        return;
    }
    FakeService service;
    auto drive = std::make_shared<FakeDrive>();
    service.addModule(drive);
    drive->addUser(kToken, kUser);
    service.setStorageRate(kStorageRate);
    qputenv("NUVARO_API_BASE", service.baseUrl().toString().toUtf8());
    nuvaro::status::CaptureSettings::shared().setShortcutsEnabled(false);
    nuvaro::capture::DesktopCaptureLaunch launch;
    launch.token = [] { return yieldToken(); };
    launch.activate = [] {};
    std::unique_ptr<DesktopCapture> hub = DesktopCapture::launch(std::move(launch));
    pump(2000);
    const QString linkPrefix = service.baseUrl().toString() + QStringLiteral("s/");

    for (auto _ : state) {
        const Run ours = record(*hub, *drive, linkPrefix, true);
        const Run whole = record(*hub, *drive, linkPrefix, false);
        if (!ours.error.isEmpty() || !whole.error.isEmpty()) {
            state.SkipWithError(qPrintable(ours.error.isEmpty() ? whole.error : ours.error));
            break;
        }
        std::printf("bench stop-link reference, the whole %.1f MB movie uploaded at \"stopped\" after %d s: %.2f s\n",
                    double(whole.movieBytes) / 1e6, recordSeconds(), whole.stopToLink);
        std::printf("bench stop-link, live preview, %.1f MB movie after %d s: %.2f s (goal <= 1)\n",
                    double(ours.movieBytes) / 1e6, recordSeconds(), ours.stopToLink);
        std::printf("bench stop-link ratio live / whole file: %.3f (goal < 1)\n", ours.stopToLink / whole.stopToLink);
        std::fflush(stdout);
        state.SetIterationTime(ours.stopToLink);
        state.counters["reference_s"] = whole.stopToLink;
    }
    hub.reset();
    qunsetenv("NUVARO_API_BASE");
}

// Named with a hyphen so that `scripts/bench stop-link` selects it.
[[maybe_unused]] const auto* const registered = benchmark::RegisterBenchmark("stop-link", BM_StopLink)
                                                    ->Iterations(1)
                                                    ->UseManualTime()
                                                    ->Unit(benchmark::kSecond);

} // namespace
