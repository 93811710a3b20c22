// The live upload against the fake drive on 127.0.0.1, with a real
// fragmented MP4 stream made by ffmpeg (a 60-second clip in 2-second
// segments at 2.5 Mbit/s, played over and over for longer recordings):
// - the writer never waits for the network: with part PUTs crawling, the
//   p99 of append() against writing the same segments to a plain file;
// - the link after Stop: previews fed faster than real time but below the
//   storage's 10 MB/s; the clock starts at Stop, when the last segment is
//   still to come (the preview writer hands it over as it ends), and stops
//   at complete(). What is left to send at Stop depends on where the preview
//   ends against a part boundary, so besides a 10-minute preview (~190 MB)
//   two lengths a segment apart straddle one: one whose spool is just short
//   of a boundary at Stop (a whole part still to send) and one just past it.
//   The references, through the same throttled storage: uploading the same
//   preview bytes afterwards with uploadCapture(), and uploading the
//   full-quality movie afterwards (what a user without the live upload
//   waits for: 1920x1080 at the recording's bit rate with 160 kbit/s audio);
// - the resident memory the 10-minute run adds, against one part plus 32 MiB.
// `scripts/bench live-upload` runs it.
#include "UploadBenchSupport.h"
#include "tools/PeakMemory.h"
#include "tools/Statistics.h"

#include "capture/client/CaptureAPI.h"
#include "capture/client/LiveUpload.h"
#include "recording/RecordingSession.h"

#include "support/FakeDrive.h"
#include "support/FakeService.h"
#include "support/FragmentedMovie.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <thread>

namespace {

using nuvaro::bench::percentile;
using nuvaro::capture::CaptureAPI;
using nuvaro::capture::LiveUpload;
using nuvaro::test::FakeDrive;
using nuvaro::test::FakeService;
using nuvaro::test::FragmentedMovie;
using namespace std::chrono_literals;

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kStorageRate = 10'000'000; // 10 MB/s
constexpr qint64 kCrawl = 64 * 1024;        // 64 KB/s
constexpr int kTenMinutes = 300;            // 2-second segments
constexpr int kFullAudioBitRate = 160'000;   // the recording's AAC track
const QString kToken = QStringLiteral("live-bench-token");

QCoro::Task<std::optional<QString>> yieldToken() { co_return kToken; }

// The fake service with a drive; storage reads every byte and keeps none.
struct Receiver {
    Receiver()
        : service([] {
              FakeService::Options options;
              options.discardObjectBodies = true;
              return options;
          }())
        , drive(std::make_shared<FakeDrive>())
    {
        service.addModule(drive);
        drive->addUser(kToken, QStringLiteral("bench-user"));
    }
    std::shared_ptr<CaptureAPI> api() const { return std::make_shared<CaptureAPI>(&yieldToken, service.baseUrl()); }

    FakeService service;
    std::shared_ptr<FakeDrive> drive;
};

// The highest resident size while it lives, sampled every 5 ms.
class ResidentPeak {
public:
    ResidentPeak()
        : m_thread([this] {
              while (!m_stop) {
                  m_peak = std::max(m_peak.load(), nuvaro::bench::residentKib());
                  std::this_thread::sleep_for(5ms);
              }
          })
    {
    }
    ~ResidentPeak() { stop(); }
    long stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_peak{0};
    std::thread m_thread;
};

const QByteArray& segmentAt(const FragmentedMovie& clip, int index)
{
    return clip.segments[index % clip.segments.size()];
}

// append() beside a plain file write of the same segment, in turns, while
// every part PUT crawls. Milliseconds per segment of each.
bool appendLatency(const FragmentedMovie& clip, const QString& dir, std::vector<double>& ours,
                   std::vector<double>& plain)
{
    Receiver receiver;
    receiver.service.setStorageRate(kCrawl);
    auto upload = LiveUpload::create(receiver.api(), QStringLiteral("bench.mp4"), dir);
    upload->start();
    QFile reference(dir + QStringLiteral("/plain.mp4"));
    if (!reference.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const auto timed = [](auto&& write) {
            const auto start = std::chrono::steady_clock::now();
            write();
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        };
        plain.push_back(timed([&] { reference.write(clip.init); }));
        ours.push_back(timed([&] { upload->append(clip.init, true); }));
        for (int i = 0; i < kTenMinutes / 2; ++i) {
            const QByteArray& segment = segmentAt(clip, i);
            plain.push_back(timed([&] { reference.write(segment); }));
            ours.push_back(timed([&] { upload->append(segment, false); }));
            std::this_thread::sleep_for(20ms);
        }
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    writer.join();
    reference.remove();
    const bool streaming = !upload->hasFailed();
    upload->abort();
    receiver.service.setStorageRate(0);
    return streaming;
}

struct LinkRun {
    double seconds = 0;   // Stop to complete()
    double feedSeconds = 0;
    long growthKib = 0;   // resident memory added by the run
    qint64 bytes = 0;
};

// The preview's bytes after its first `segments` segments (the init one included).
qint64 previewSize(const FragmentedMovie& clip, int segments)
{
    qint64 size = clip.init.size();
    for (int i = 0; i < segments; ++i)
        size += segmentAt(clip, i).size();
    return size;
}

// Writes the preview of `segments` segments to `path` as one file: what the
// spool holds at the end, for the reference to upload.
bool writePreview(const FragmentedMovie& clip, int segments, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(clip.init) != clip.init.size())
        return false;
    for (int i = 0; i < segments; ++i) {
        if (file.write(segmentAt(clip, i)) != segmentAt(clip, i).size())
            return false;
    }
    return file.flush();
}

// A preview of `segments` 2-second segments streamed twenty times faster
// than real time (~6 MB/s, below the storage's 10), then Stop: the clock
// starts, the writer hands over the last segment and the preview's end, and
// the clock stops when complete() gives the link.
std::optional<LinkRun> linkAfterStop(const FragmentedMovie& clip, int segments, const QString& dir,
                                     Receiver& receiver)
{
    auto upload = LiveUpload::create(receiver.api(), QStringLiteral("bench.mp4"), dir);
    const long before = nuvaro::bench::residentKib();
    ResidentPeak peak;
    upload->start();
    std::atomic<bool> fed{false};
    std::chrono::steady_clock::time_point stoppedAt;
    LinkRun run;
    QElapsedTimer feedTimer;
    feedTimer.start();
    std::thread writer([&] {
        upload->append(clip.init, true);
        run.bytes += clip.init.size();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < segments - 1; ++i) {
            upload->append(segmentAt(clip, i), false);
            run.bytes += segmentAt(clip, i).size();
            std::this_thread::sleep_until(start + (i + 1) * 100ms);
        }
        stoppedAt = std::chrono::steady_clock::now();
        upload->append(segmentAt(clip, segments - 1), false);
        run.bytes += segmentAt(clip, segments - 1).size();
        upload->previewFinished(qint64(segments) * 2000);
        fed = true;
    });
    while (!fed)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    writer.join();
    run.feedSeconds = feedTimer.nsecsElapsed() / 1e9;
    const auto done = QCoro::waitFor(upload->complete());
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count();
    run.growthKib = peak.stop() - before;
    if (!done.ok()) {
        std::fprintf(stderr, "live upload failed: %s\n", qPrintable(done.error().description()));
        return std::nullopt;
    }
    if (done.value().previewBytes != run.bytes) {
        std::fprintf(stderr, "live upload streamed %lld bytes of %lld\n", done.value().previewBytes, run.bytes);
        return std::nullopt;
    }
    return run;
}

// The seconds uploadCapture() takes for the file at `path`; none when it failed.
std::optional<double> uploadAfterwards(Receiver& receiver, const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    const auto whole =
        QCoro::waitFor(receiver.api()->uploadCapture(path, nuvaro::capture::CaptureKind::Recording));
    if (!whole.ok()) {
        std::fprintf(stderr, "upload afterwards failed: %s\n", qPrintable(whole.error().description()));
        return std::nullopt;
    }
    return timer.nsecsElapsed() / 1e9;
}

void BM_LiveUpload(benchmark::State& state)
{
    nuvaro::bench::ensureApplication();
    QTemporaryDir work;
    FragmentedMovie::Settings settings;
    settings.seconds = 60;
    settings.width = 640;
    settings.height = 360;
    QString error;
    const std::optional<FragmentedMovie> clip = nuvaro::test::makeFragmentedMovie(work.path(), settings, &error);
    if (!clip) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    for (auto _ : state) {
        std::vector<double> ours;
        std::vector<double> plain;
        if (!appendLatency(*clip, work.path(), ours, plain)) {
            state.SkipWithError("the crawling live upload failed");
            return;
        }
        const double oursP99 = percentile(ours, 0.99);
        const double plainP99 = percentile(plain, 0.99);

        Receiver receiver;
        receiver.service.setStorageRate(kStorageRate);
        // The lengths a segment apart around the second part boundary: the
        // longest whose spool is still short of it at Stop, and the next.
        const qint64 boundary = 2 * FakeDrive::Options{}.streamPartSize;
        int shortOf = 1;
        while (previewSize(*clip, shortOf) < boundary)
            ++shortOf;
        struct Length {
            QString name;
            int segments;
        };
        const Length lengths[] = {{QStringLiteral("spool just short of a part boundary at Stop"), shortOf},
                                  {QStringLiteral("spool just past a part boundary at Stop"), shortOf + 1},
                                  {QStringLiteral("10 min preview"), kTenMinutes}};
        double worstLink = 0;
        LinkRun tenMinutes;
        for (const Length& length : lengths) {
            const std::optional<LinkRun> run = linkAfterStop(*clip, length.segments, work.path(), receiver);
            if (!run) {
                state.SkipWithError("the live upload failed");
                return;
            }
            std::printf("bench live-upload link after stop, %s (%d segments, %.2f MB): %.3f s\n",
                        qPrintable(length.name), length.segments, run->bytes / 1e6, run->seconds);
            worstLink = std::max(worstLink, run->seconds);
            if (length.segments == kTenMinutes)
                tenMinutes = *run;
        }

        // The references, each made before its upload so that writing it
        // takes nothing from the live upload's time.
        const QString previewCopy = work.filePath(QStringLiteral("Screen recording preview.mp4"));
        if (!writePreview(*clip, kTenMinutes, previewCopy)) {
            state.SkipWithError("cannot write the preview's copy");
            return;
        }
        const std::optional<double> previewAfterwards = uploadAfterwards(receiver, previewCopy);
        QFile::remove(previewCopy);
        // The full-quality movie's bytes: the upload reads and sends them
        // all, whatever they hold, so a sparse file of the right size will do.
        const QString fullCopy = work.filePath(QStringLiteral("Screen recording.mp4"));
        const qint64 fullBitRate =
            nuvaro::recording::RecordingSession::videoBitRate({1920, 1080}) + qint64(kFullAudioBitRate);
        const qint64 fullBytes = fullBitRate / 8 * kTenMinutes * 2;
        {
            QFile full(fullCopy);
            if (!full.open(QIODevice::WriteOnly | QIODevice::Truncate) || !full.resize(fullBytes)) {
                state.SkipWithError("cannot make the full-quality movie");
                return;
            }
        }
        const std::optional<double> fullAfterwards = uploadAfterwards(receiver, fullCopy);
        QFile::remove(fullCopy);
        if (!previewAfterwards || !fullAfterwards) {
            state.SkipWithError("an upload afterwards failed");
            return;
        }

        nuvaro::bench::reportFigure(QStringLiteral("live-upload append p99, parts crawling"), oursP99,
                                    QStringLiteral("ms"));
        nuvaro::bench::reportFigure(QStringLiteral("live-upload plain file write p99, same segments"), plainP99,
                                    QStringLiteral("ms"));
        std::printf("bench live-upload append p99 under 5 ms: %.3f ms (goal <= 5)\n", oursP99);
        std::printf("bench live-upload append p99 vs plain file write: %.2f x (goal <= 1.5)\n",
                    oursP99 / std::max(plainP99, 1e-3));
        nuvaro::bench::reportFigure(QStringLiteral("live-upload 10 min preview"), tenMinutes.bytes / 1e6,
                                    QStringLiteral("MB"));
        nuvaro::bench::reportFigure(QStringLiteral("live-upload 10 min feed time"), tenMinutes.feedSeconds,
                                    QStringLiteral("s"));
        nuvaro::bench::reportFigure(QStringLiteral("live-upload uploadCapture of the same preview at 10 MB/s"),
                                    *previewAfterwards, QStringLiteral("s"));
        nuvaro::bench::reportFigure(
            QStringLiteral("live-upload uploadCapture of the full-quality movie (%1 MB) at 10 MB/s").arg(fullBytes / 1e6, 0, 'f', 0),
            *fullAfterwards, QStringLiteral("s"));
        std::printf("bench live-upload link after stop, worst of %d lengths: %.3f s (goal <= 1)\n",
                    int(std::size(lengths)), worstLink);
        std::printf("bench live-upload link after stop vs uploading the preview afterwards: %.3f x (goal <= 0.05)\n",
                    tenMinutes.seconds / *previewAfterwards);
        std::printf("bench live-upload link after stop vs uploading the full-quality movie afterwards: %.3f x "
                    "(goal <= 0.05)\n",
                    tenMinutes.seconds / *fullAfterwards);
        const double partMiB = 5;
        std::printf("bench live-upload resident memory growth, 10 min preview: %.1f MiB (goal <= %.0f)\n",
                    tenMinutes.growthKib / 1024.0, partMiB + 32);
        state.SetIterationTime(worstLink);
    }
}

// Named with a hyphen so that `scripts/bench live-upload` selects it.
[[maybe_unused]] const auto* const registered = benchmark::RegisterBenchmark("live-upload", BM_LiveUpload)
                                                    ->Iterations(1)
                                                    ->UseManualTime()
                                                    ->Unit(benchmark::kSecond);

} // namespace
