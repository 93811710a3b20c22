// Burning the camera bubble into a window recording: the default 238-pixel
// bubble cut from a 1280x720 camera picture (the synthetic camera's test
// pattern, through the camera broker) onto 1920x1080 frames, against
// encoding those frames with the recording session's H.264 settings, in the
// same run. The goal compares CPU time per frame: compositing's on the
// session's thread, the encoder's on all of its threads (as it runs while
// recording). CPU time holds up on a busy machine where wall time does not;
// wall time per frame is printed beside it.
#include "recording/CameraCompositor.h"
#include "recording/FramePool.h"
#include "recording/RecordingSession.h"

#include "platform/camera/CameraBroker.h"
#include "platform/media/H264Encoder.h"

#include <QElapsedTimer>
#include <QImage>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using nuvaro::platform::camera::CameraBroker;
using nuvaro::platform::media::H264Encoder;
using nuvaro::platform::media::VideoFrame;
using nuvaro::recording::CameraCompositor;
using nuvaro::recording::FramePool;
using nuvaro::recording::RecordingSession;

constexpr int kFrames = 150;

double cpuMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// One picture of the synthetic camera at 1280x720; invalid when none came.
VideoFrame cameraPicture()
{
    CameraBroker broker;
    broker.registerSyntheticDevice({QStringLiteral("bench"), QStringLiteral("Bench")},
                                   QStringLiteral("testsrc2=size=1280x720:rate=30,format=yuyv422,realtime"));
    std::mutex mutex;
    std::condition_variable arrived;
    VideoFrame picture;
    auto subscription = broker.subscribe(
        QStringLiteral("bench"), {}, CameraBroker::onReadingThread(),
        [&](const VideoFrame& f) {
            std::lock_guard lock(mutex);
            picture = f;
            arrived.notify_all();
        },
        {});
    if (!subscription.ok())
        return {};
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(10), [&] { return picture.isValid(); });
    return picture;
}

// Screen frames that differ from one to the next, so the encoder has real work.
std::vector<VideoFrame> screenFrames()
{
    std::vector<VideoFrame> frames;
    for (int i = 0; i < 6; ++i) {
        VideoFrame f = VideoFrame::allocate(1920, 1080, {});
        for (int y = 0; y < 1080; ++y) {
            std::uint8_t* row = f.mutablePixels() + std::ptrdiff_t(y) * f.stride();
            for (int x = 0; x < 1920; ++x) {
                row[x * 4 + 0] = std::uint8_t((x + i * 37) ^ y);
                row[x * 4 + 1] = std::uint8_t(x * 3 + y + i * 11);
                row[x * 4 + 2] = std::uint8_t((x * y) >> 7);
                row[x * 4 + 3] = 255;
            }
        }
        frames.push_back(f);
    }
    return frames;
}

void BM_Composite(benchmark::State& state)
{
    const VideoFrame camera = cameraPicture();
    const std::vector<VideoFrame> screens = screenFrames();
    for (auto _ : state) {
        if (!camera.isValid()) {
            state.SkipWithError("the synthetic camera sent no picture");
            return;
        }
        FramePool pool;
        std::vector<VideoFrame> composited;
        composited.reserve(kFrames);
        QElapsedTimer timer;
        timer.start();
        const double compositeCpu0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
        for (int i = 0; i < kFrames; ++i) {
            std::optional<VideoFrame> out = CameraCompositor::composite(camera, screens[i % screens.size()],
                                                                        std::nullopt, &pool);
            if (!out) {
                state.SkipWithError("no composited frame");
                return;
            }
            out->setTime(std::chrono::milliseconds(33) * i);
            composited.push_back(*out);
            if (composited.size() > 8)
                composited.erase(composited.begin()); // as the encoder lets go of them
        }
        const double compositeCpuMs = (cpuMs(CLOCK_THREAD_CPUTIME_ID) - compositeCpu0) / kFrames;
        const double compositeMs = timer.nsecsElapsed() / 1e6 / kFrames;
        if (const QByteArray path = qgetenv("NUVARO_COMPOSITE_BENCH_PNG"); !path.isEmpty()) {
            const VideoFrame& f = composited.back();
            QImage(f.pixels(), f.width(), f.height(), f.stride(), QImage::Format_RGB32).save(QString::fromLocal8Bit(path));
        }

        // The session's own settings for a 1920x1080 recording.
        H264Encoder::Settings settings;
        settings.width = 1920;
        settings.height = 1080;
        settings.profile = H264Encoder::Profile::High;
        settings.bitRate = RecordingSession::videoBitRate({1920, 1080});
        settings.keyFrameInterval = 60;
        settings.frameRate = 30;
        settings.preset = "veryfast";
        settings.queueDepth = 8;
        auto encoder = H264Encoder::create(settings, [](const auto&) {});
        if (!encoder.ok()) {
            state.SkipWithError("no encoder");
            return;
        }
        timer.restart();
        const double encodeCpu0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
        for (int i = 0; i < kFrames; ++i) {
            VideoFrame frame = screens[i % screens.size()];
            frame.setTime(std::chrono::milliseconds(33) * i);
            encoder.value()->submitWaiting(frame);
        }
        (void)encoder.value()->finish();
        const double encodeCpuMs = (cpuMs(CLOCK_PROCESS_CPUTIME_ID) - encodeCpu0) / kFrames;
        const double encodeMs = timer.nsecsElapsed() / 1e6 / kFrames;

        std::printf("bench composite 238-pixel bubble from 1280x720 onto 1920x1080: %.2f ms CPU (%.2f ms wall) "
                    "per frame, H.264 encode %.2f ms CPU (%.2f ms wall)\n",
                    compositeCpuMs, compositeMs, encodeCpuMs, encodeMs);
        std::printf("bench composite against encode, CPU per frame: %.3f x (goal <= 0.1)\n",
                    compositeCpuMs / encodeCpuMs);
        state.counters["composite_ms"] = compositeMs;
        state.counters["encode_ms"] = encodeMs;
    }
}

} // namespace

BENCHMARK(BM_Composite)->Iterations(1)->Unit(benchmark::kMillisecond);
