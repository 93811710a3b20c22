#include "recording/RecordingSession.h"

#include "platform/media/Demuxer.h"

#include "support/LogCapture.h"
#include "support/MediaFixtures.h"

#include "SessionWaits.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace std::chrono_literals;
using nuvaro::test::toTime;
using nuvaro::test::waitFor;
using nuvaro::platform::capture::GrabOptions;
using nuvaro::platform::capture::GrabTarget;
using nuvaro::platform::capture::ScreenInfo;
using nuvaro::platform::capture::WindowInfo;
using nuvaro::platform::media::AudioChunk;
using nuvaro::platform::media::AudioFormat;
using nuvaro::platform::media::ManualHostClock;
using nuvaro::platform::media::StreamKind;
using nuvaro::platform::media::VideoFrame;
using nuvaro::recording::AudioSource;
using nuvaro::recording::RecordingSession;
using nuvaro::recording::RecordingSources;
using nuvaro::recording::ScreenSource;
using Kind = RecordingSession::Event::Kind;

namespace {

// The live upload's side of the preview: every segment and every report.
struct PreviewSink {
    std::mutex mutex;
    std::vector<std::pair<QByteArray, bool>> segments;
    std::vector<std::optional<std::int64_t>> reports;
    std::size_t segmentsAtReport = 0;
    // Whether the movie is saved yet, asked at the report when set.
    std::function<bool()> movieSaved;
    std::optional<bool> movieSavedAtReport;

    RecordingSession::LivePreview hook(int bitrate = 2'500'000)
    {
        RecordingSession::LivePreview p;
        p.videoBitrate = bitrate;
        p.onPreviewSegment = [this](const QByteArray& bytes, bool isInit) {
            std::lock_guard lock(mutex);
            segments.emplace_back(bytes, isInit);
        };
        p.onPreviewFinished = [this](std::optional<std::int64_t> ms) {
            std::lock_guard lock(mutex);
            segmentsAtReport = segments.size();
            if (movieSaved)
                movieSavedAtReport = movieSaved();
            reports.push_back(ms);
        };
        return p;
    }
    std::size_t segmentCount()
    {
        std::lock_guard lock(mutex);
        return segments.size();
    }
    std::vector<std::optional<std::int64_t>> reported()
    {
        std::lock_guard lock(mutex);
        return reports;
    }
    QByteArray stream()
    {
        std::lock_guard lock(mutex);
        QByteArray all;
        for (const auto& s : segments)
            all += s.first;
        return all;
    }
};

struct FakeScreen final : ScreenSource {
    std::shared_ptr<FrameHandler> onFrame;
    QString start(FrameHandler frame, EndHandler) override
    {
        *onFrame = std::move(frame);
        return {};
    }
    void excludeAlso(std::uint32_t) override {}
    void stop() override {}
};

struct FakeAudio final : AudioSource {
    std::shared_ptr<ChunkHandler> onChunk;
    std::chrono::nanoseconds reportedLatency{};
    QString start(ChunkHandler chunk, EndHandler) override
    {
        *onChunk = std::move(chunk);
        return {};
    }
    void stop() override {}
    std::chrono::nanoseconds latency() const override { return reportedLatency; }
};

// One display recording on handed-in frames and a scripted clock.
class Rig {
public:
    // `micLatency`: what the microphone reports as its latency.
    Rig(std::optional<RecordingSession::LivePreview> preview, bool systemAudio = false, bool mic = false,
        std::chrono::nanoseconds micLatency = {})
    {
        RecordingSources sources;
        sources.displays = [] {
            ScreenInfo s;
            s.displayId = 1;
            s.frame = QRectF(0, 0, 320, 240);
            s.scale = 1.0;
            s.nativeGeometry = QRect(0, 0, 320, 240);
            return std::vector<ScreenInfo>{s};
        };
        sources.windows = [] { return std::vector<WindowInfo>{}; };
        sources.screen = [this](const GrabTarget&, const GrabOptions&) {
            auto s = std::make_unique<FakeScreen>();
            s->onFrame = m_onFrame;
            return s;
        };
        sources.systemAudio = [this] {
            auto a = std::make_unique<FakeAudio>();
            a->onChunk = m_onChunk;
            return a;
        };
        sources.microphone = [this, micLatency](const std::optional<QString>&)
            -> nuvaro::platform::Result<std::unique_ptr<AudioSource>, nuvaro::recording::RecorderError> {
            auto a = std::make_unique<FakeAudio>();
            a->onChunk = m_onMic;
            a->reportedLatency = micLatency;
            return std::unique_ptr<AudioSource>(std::move(a));
        };
        sources.clock = &clock;
        sources.secondsSinceEpoch = [] { return std::int64_t(1'700'000'000); };
        sources.folder = m_dir.path();
        m_sourcesMark = nuvaro::test::markSources(sources);
        RecordingSession::Options options;
        options.targetType = QStringLiteral("display");
        options.targetId = 1;
        options.systemAudio = systemAudio;
        options.mic = mic;
        session = RecordingSession::create(options, std::move(sources));
        session->setOnEvent([this](const RecordingSession::Event& e) { events.push_back(e); });
        session->setLivePreview(std::move(preview));
    }

    bool start()
    {
        session->start();
        return waitFor([&] { return !events.empty(); });
    }
    void frame(double at, int n = 0)
    {
        VideoFrame f = VideoFrame::allocate(320, 240, toTime(at));
        std::memset(f.mutablePixels(), n * 40, std::size_t(f.stride()) * 240);
        (*m_onFrame)(f);
        settle();
    }
    void sound(double at, double seconds = 0.1)
    {
        (*m_onChunk)(AudioChunk::silence(AudioFormat{}, int(seconds * 48000), toTime(at)));
        session->drain();
    }
    // Sine tones from `at` in 20 ms chunks, side by side as live sources
    // deliver them: 440 Hz from the microphone for `micSeconds`, 1000 Hz
    // from the system's output for `systemSeconds`; the microphone's chunks
    // come `micLateBy` seconds after they were captured.
    void tones(double at, double micSeconds, double systemSeconds, double micLateBy = 0)
    {
        const auto chunk = [](double t, double frequency) {
            std::vector<float> s(1920);
            for (int i = 0; i < 960; ++i)
                s[2 * i] = s[2 * i + 1] = float(0.25 * std::sin(2 * M_PI * frequency * (t - 1000 + i / 48000.0)));
            return AudioChunk::fromFloat(48000, 2, s, toTime(t));
        };
        for (double t = at; t < at + std::max(micSeconds + micLateBy, systemSeconds) - 1e-9; t += 0.02) {
            const double captured = t - micLateBy;
            if (captured > at - 1e-9 && captured < at + micSeconds - 1e-9)
                (*m_onMic)(chunk(captured, 440));
            if (t < at + systemSeconds - 1e-9)
                (*m_onChunk)(chunk(t, 1000));
            // At the pace of live sources, not faster than the encoders.
            session->drain();
            QThread::msleep(6);
        }
    }
    // Moves the clock in half-second steps, letting the timer's ticks run.
    void clockTo(double at)
    {
        while (clock.now() < toTime(at)) {
            clock.advance(std::min(toTime(at) - clock.now(), std::chrono::nanoseconds(500ms)));
            settle();
        }
    }
    void settle()
    {
        session->drain();
        QThread::msleep(40);
        session->drain();
    }
    bool stopAndWait()
    {
        session->stop();
        return nuvaro::test::waitForEnd(events);
    }
    std::vector<Kind> kinds() const
    {
        std::vector<Kind> k;
        for (const auto& e : events)
            k.push_back(e.kind);
        return k;
    }

    ~Rig() { nuvaro::test::letGo(session, m_sourcesMark); }


    ManualHostClock clock{std::chrono::seconds(1000)};
    std::weak_ptr<void> m_sourcesMark;
    std::vector<RecordingSession::Event> events;
    std::shared_ptr<RecordingSession> session;

private:
    QTemporaryDir m_dir;
    std::shared_ptr<ScreenSource::FrameHandler> m_onFrame = std::make_shared<ScreenSource::FrameHandler>();
    std::shared_ptr<AudioSource::ChunkHandler> m_onChunk = std::make_shared<AudioSource::ChunkHandler>();
    std::shared_ptr<AudioSource::ChunkHandler> m_onMic = std::make_shared<AudioSource::ChunkHandler>();
};

// Presentation times (seconds) of the video packets of a stream or file.
std::vector<double> videoTimes(const QString& path)
{
    std::vector<double> t;
    for (const auto& p : nuvaro::test::readPackets(path, 0))
        t.push_back(std::chrono::duration<double>(p.presentationTime()).count());
    std::sort(t.begin(), t.end());
    return t;
}

QString saved(const QByteArray& bytes, const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("preview.mp4"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Frames, still periods and a pause; run with and without a preview.
void script(Rig& r)
{
    r.frame(1000.0, 1);
    r.sound(1000.0, 0.5);
    r.frame(1000.5, 2);
    r.sound(1000.5, 0.5);
    r.frame(1001.0, 3);
    r.clockTo(1003.2); // still screen
    r.session->pause();
    r.settle();
    r.clockTo(1006.2);
    r.session->resume();
    r.settle();
    r.clockTo(1008.2); // still again
}

} // namespace

// The preview follows the recording: repeats of a still screen about once a
// second, none while paused and no gap after the resume, one report after
// the last segment, before the movie is saved; the movie is the same as
// without a preview.
TEST(RecordingSessionPreview, FollowsTheRecordingAndLeavesTheMovieAsItWas)
{
    Rig plain(std::nullopt, true);
    ASSERT_TRUE(plain.start());
    script(plain);
    ASSERT_TRUE(plain.stopAndWait());
    ASSERT_EQ(plain.events.back().kind, Kind::Stopped);

    PreviewSink sink;
    Rig rig(sink.hook(), true);
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(sink.segmentCount(), 0u); // nothing before the first frame
    script(rig);
    const QString movie = RecordingSession::finalPathFor(rig.session->rawPath());
    sink.movieSaved = [movie] { return QFile::exists(movie); };
    ASSERT_TRUE(rig.stopAndWait());
    ASSERT_TRUE(waitFor([&] { return !sink.reported().empty(); }));
    // The report does not wait for the movie to be finished.
    EXPECT_EQ(sink.movieSavedAtReport, false);

    EXPECT_EQ(rig.kinds(), plain.kinds());
    EXPECT_EQ(videoTimes(rig.events.back().text), videoTimes(plain.events.back().text));

    QTemporaryDir dir;
    const QString preview = saved(sink.stream(), dir);
    const auto streams = nuvaro::test::streamsOf(preview);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].kind(), StreamKind::Audio);
    // Repeats at the time each tick ran: the clock moves in half seconds
    // from the pause (3.2 s), so after the resume the ticks run 0.2 s late.
    // The three paused seconds leave no gap.
    const std::vector<double> expected = {0, 0.5, 1, 2, 3, 4.2, 5.2};
    const std::vector<double> times = videoTimes(preview);
    ASSERT_EQ(times.size(), expected.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], expected[i], 1e-4) << i;

    std::lock_guard lock(sink.mutex);
    ASSERT_GE(sink.segments.size(), 2u);
    EXPECT_TRUE(sink.segments.front().second);
    EXPECT_EQ(sink.reports, (std::vector<std::optional<std::int64_t>>{5200}));
    EXPECT_EQ(sink.segmentsAtReport, sink.segments.size());
}

TEST(RecordingSessionPreview, ReportsOnceOrNeverAndTheMovieStillEnds)
{
    struct Row {
        const char* what;
        int bitrate;
        bool frames;
        bool cancel;
        // Reports right after the start, and in the end.
        std::size_t reportsAtStart;
        std::vector<std::optional<std::int64_t>> reports;
        Kind last;
    };
    const Row rows[] = {
        {"writer could not be built", 0, true, false, 1, {std::nullopt}, Kind::Stopped},
        {"no frame ever", 2'500'000, false, false, 0, {std::nullopt}, Kind::Failed},
        {"cancelled", 2'500'000, true, true, 0, {}, Kind::AudioNone},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        nuvaro::test::LogCapture log;
        PreviewSink sink;
        Rig rig(sink.hook(r.bitrate));
        ASSERT_TRUE(rig.start());
        rig.settle();
        EXPECT_EQ(sink.reported().size(), r.reportsAtStart);
        if (r.frames) {
            rig.frame(1000.0, 1);
            rig.frame(1000.5, 2);
            rig.clockTo(1001.0);
        }
        if (r.cancel) {
            rig.session->cancel();
            rig.settle();
            const std::size_t atCancel = sink.segmentCount();
            rig.clockTo(1003.0);
            QThread::msleep(200);
            EXPECT_EQ(sink.segmentCount(), atCancel);
        } else if (!r.frames) {
            // The stop waits for the first picture, a bounded time.
            rig.session->stop();
            rig.session->drain();
            rig.clockTo(1010.0);
            ASSERT_TRUE(nuvaro::test::waitForEnd(rig.events));
        } else {
            ASSERT_TRUE(rig.stopAndWait());
        }
        QThread::msleep(200);
        rig.settle();
        EXPECT_EQ(sink.reported(), r.reports);
        EXPECT_EQ(rig.events.back().kind, r.last);
        EXPECT_EQ(log.contains(QStringLiteral("recording"),
                               QStringLiteral("[RodediVodedazu] Live preview unavailable: Preview video encoder unavailable")),
                  r.bitrate == 0);
    }
}

// With the microphone and system audio, the preview's one audio track is
// their mix, and what the mixer still holds at the stop goes in before the
// preview finishes.
TEST(RecordingSessionPreview, BothSourcesReachThePreviewMixed)
{
    PreviewSink sink;
    Rig rig(sink.hook(), true, true);
    ASSERT_TRUE(rig.start());
    rig.frame(1000.0, 1);
    rig.tones(1000.0, 2.0, 1.8); // the system's output ends first
    rig.frame(1002.0, 2);
    rig.clockTo(1002.0);
    ASSERT_TRUE(rig.stopAndWait());
    ASSERT_TRUE(waitFor([&] { return !sink.reported().empty(); }));
    EXPECT_EQ(sink.reported(), (std::vector<std::optional<std::int64_t>>{2000}));

    QTemporaryDir dir;
    const QString preview = saved(sink.stream(), dir);
    const auto streams = nuvaro::test::streamsOf(preview);
    ASSERT_EQ(streams.size(), 2u);
    const std::vector<float> audio = nuvaro::test::decodeAudio(preview);
    // Both tones at the level they were recorded at, in one track, through
    // to the microphone's last 0.2 s that only the flush gives out.
    ASSERT_GE(audio.size() / 2 / 48000.0, 1.96);
    EXPECT_LE(audio.size() / 2 / 48000.0, 2.05);
    // Levels of the two tones in each tenth of a second.
    const auto level = [&](double from, double frequency) {
        const auto begin = audio.begin() + std::ptrdiff_t(from * 96000);
        return nuvaro::test::toneLevel(std::vector<float>(begin, begin + 9600), frequency);
    };
    // Every tenth holds both tones at their own level: fed apart, one
    // source's chunks would crowd out the other's.
    for (double from = 0.2; from < 1.65; from += 0.1) {
        EXPECT_NEAR(level(from, 440), 0.125, 0.02) << from;
        EXPECT_NEAR(level(from, 1000), 0.125, 0.02) << from;
    }
    EXPECT_NEAR(level(1.85, 440), 0.125, 0.02);
    EXPECT_LT(level(1.85, 1000), 0.01);
}

// A microphone that delivers 2 s late (and says so) beside the system's
// output, the encoder's queue full at times: its sound is in the preview's
// mix whole, at its own place, as in the movie.
TEST(RecordingSessionPreview, LateMicrophoneIsMixedInWhole)
{
    PreviewSink sink;
    Rig rig(sink.hook(), true, true, 2s);
    ASSERT_TRUE(rig.start());
    rig.frame(1000.0, 1);
    rig.tones(1000.0, 3.0, 3.0, 2.0);
    rig.frame(1003.0, 2);
    rig.clockTo(1003.0);
    ASSERT_TRUE(rig.stopAndWait());
    ASSERT_TRUE(waitFor([&] { return !sink.reported().empty(); }));

    QTemporaryDir dir;
    const QString preview = saved(sink.stream(), dir);
    const std::vector<float> audio = nuvaro::test::decodeAudio(preview);
    ASSERT_GE(audio.size() / 2 / 48000.0, 2.95);
    const auto level = [&](double from, double frequency) {
        const auto begin = audio.begin() + std::ptrdiff_t(from * 96000);
        return nuvaro::test::toneLevel(std::vector<float>(begin, begin + 9600), frequency);
    };
    std::vector<double> without;
    for (double from = 0.1; from < 2.85; from += 0.1)
        if (std::min(level(from, 440), level(from, 1000)) < 0.1)
            without.push_back(from);
    EXPECT_TRUE(without.empty()) << without.size() << " tenths without both tones, at "
                                 << ::testing::PrintToString(without);
}
