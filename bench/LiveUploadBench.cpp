// The live upload against the fake drive on 127.0.0.1, with a real
// fragmented MP4 stream made by ffmpeg (a 60-second clip in 2-second
// segments at 2.5 Mbit/s, played over and over for longer recordings):
// - the writer never waits for the network: with part PUTs crawling, the
//   p99 of append() against writing the same segments to a plain file;
// - the link after Stop: a 10-minute preview (~190 MB) fed faster than real
//   time but below the storage's 10 MB/s; the time from previewFinished() to
//   complete(), against uploading the same spool afterwards with
//   uploadCapture() through the same throttled storage;
// - the resident memory that run adds, against one part plus 32 MiB.
// `scripts/bench live-upload` runs it.
#include "UploadBenchSupport.h"
#include "tools/PeakMemory.h"

#include "capture/client/CaptureAPI.h"
#include "capture/client/LiveUpload.h"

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
#include <cstdio>
#include <thread>

namespace {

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

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    return values[at];
}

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
    double seconds = 0;   // previewFinished() to complete()
    double feedSeconds = 0;
    long growthKib = 0;   // resident memory added by the run
    qint64 bytes = 0;
};

std::optional<LinkRun> linkAfterStop(const FragmentedMovie& clip, const QString& dir, Receiver& receiver,
                                     const QString& spoolCopy)
{
    auto upload = LiveUpload::create(receiver.api(), QStringLiteral("bench.mp4"), dir);
    const long before = nuvaro::bench::residentKib();
    ResidentPeak peak;
    upload->start();
    std::atomic<bool> fed{false};
    std::chrono::steady_clock::time_point finishedAt;
    LinkRun run;
    QElapsedTimer feedTimer;
    feedTimer.start();
    std::thread writer([&] {
        upload->append(clip.init, true);
        run.bytes += clip.init.size();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kTenMinutes; ++i) {
            upload->append(segmentAt(clip, i), false);
            run.bytes += segmentAt(clip, i).size();
            // Twenty times faster than real time: ~6 MB/s, below the storage's 10.
            std::this_thread::sleep_until(start + (i + 1) * 100ms);
        }
        // What the spool holds now is the reference's input.
        QFile::copy(upload->spoolPath(), spoolCopy);
        finishedAt = std::chrono::steady_clock::now();
        upload->previewFinished(kTenMinutes * 2000);
        fed = true;
    });
    while (!fed)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    writer.join();
    run.feedSeconds = feedTimer.nsecsElapsed() / 1e9;
    const auto done = QCoro::waitFor(upload->complete());
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - finishedAt).count();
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
        const QString spoolCopy = work.filePath(QStringLiteral("Screen recording.mp4"));
        const std::optional<LinkRun> run = linkAfterStop(*clip, work.path(), receiver, spoolCopy);
        if (!run) {
            state.SkipWithError("the live upload failed");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        const auto whole = QCoro::waitFor(
            receiver.api()->uploadCapture(spoolCopy, nuvaro::capture::CaptureKind::Recording));
        const double reference = timer.nsecsElapsed() / 1e9;
        if (!whole.ok()) {
            state.SkipWithError(qPrintable(whole.error().description()));
            return;
        }

        nuvaro::bench::reportFigure(QStringLiteral("live-upload append p99, parts crawling"), oursP99,
                                    QStringLiteral("ms"));
        nuvaro::bench::reportFigure(QStringLiteral("live-upload plain file write p99, same segments"), plainP99,
                                    QStringLiteral("ms"));
        std::printf("bench live-upload append p99 under 5 ms: %.3f ms (goal <= 5)\n", oursP99);
        std::printf("bench live-upload append p99 vs plain file write: %.2f x (goal <= 1.5)\n",
                    oursP99 / std::max(plainP99, 1e-3));
        nuvaro::bench::reportFigure(QStringLiteral("live-upload 10 min preview"), run->bytes / 1e6,
                                    QStringLiteral("MB"));
        nuvaro::bench::reportFigure(QStringLiteral("live-upload feed time"), run->feedSeconds, QStringLiteral("s"));
        nuvaro::bench::reportFigure(QStringLiteral("live-upload uploadCapture of the same spool at 10 MB/s"),
                                    reference, QStringLiteral("s"));
        std::printf("bench live-upload link after stop: %.3f s (goal <= 1)\n", run->seconds);
        std::printf("bench live-upload link after stop vs uploading afterwards: %.3f x (goal <= 0.05)\n",
                    run->seconds / reference);
        const double partMiB = 5;
        std::printf("bench live-upload resident memory growth, 10 min preview: %.1f MiB (goal <= %.0f)\n",
                    run->growthKib / 1024.0, partMiB + 32);
        state.SetIterationTime(run->seconds);
    }
}

// Named with a hyphen so that `scripts/bench live-upload` selects it.
[[maybe_unused]] const auto* const registered = benchmark::RegisterBenchmark("live-upload", BM_LiveUpload)
                                                    ->Iterations(1)
                                                    ->UseManualTime()
                                                    ->Unit(benchmark::kSecond);

} // namespace
