#include "recording/LivePreviewWriter.h"

#include "platform/media/Decoders.h"
#include "platform/media/Demuxer.h"

#include "support/LogCapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;
using nuvaro::platform::media::AudioChunk;
using nuvaro::platform::media::AudioDecoder;
using nuvaro::platform::media::AudioFormat;
using nuvaro::platform::media::Demuxer;
using nuvaro::platform::media::EncodedPacket;
using nuvaro::platform::media::StreamKind;
using nuvaro::platform::media::VideoDecoder;
using nuvaro::platform::media::VideoFrame;
using nuvaro::recording::LivePreviewWriter;
using Time = LivePreviewWriter::Time;

namespace {

// Host time of the preview's time zero.
constexpr Time kT0 = 1000s;

Time at(double seconds) { return kT0 + Time(std::llround(seconds * 1e9)); }
double seconds(std::chrono::nanoseconds t) { return std::chrono::duration<double>(t).count(); }

// Stands in for the live upload: records every segment and the report.
class Sink {
public:
    LivePreviewWriter::SegmentHandler segmentHandler()
    {
        return [this](const QByteArray& bytes, bool isInit) {
            ++m_inside;
            QThread::msleep(5); // a slow consumer: the report must still wait for it
            {
                std::lock_guard lock(m_mutex);
                m_segments.push_back({bytes, isInit});
            }
            --m_inside;
        };
    }
    LivePreviewWriter::FinishHandler finishHandler()
    {
        return [this](std::optional<std::int64_t> ms) {
            std::lock_guard lock(m_mutex);
            m_segmentsAtFinish = m_segments.size();
            m_insideAtFinish = m_inside.load();
            m_reports.push_back(ms);
            m_done.notify_all();
        };
    }

    bool waitForReport(std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock lock(m_mutex);
        return m_done.wait_for(lock, timeout, [&] { return !m_reports.empty(); });
    }

    struct Segment {
        QByteArray bytes;
        bool isInit;
    };
    std::vector<Segment> segments() const
    {
        std::lock_guard lock(m_mutex);
        return m_segments;
    }
    std::vector<std::optional<std::int64_t>> reports() const
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    std::size_t segmentsAtFinish() const { return m_segmentsAtFinish; }
    int insideAtFinish() const { return m_insideAtFinish; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<Segment> m_segments;
    std::vector<std::optional<std::int64_t>> m_reports;
    std::atomic<int> m_inside{0};
    std::size_t m_segmentsAtFinish = 0;
    int m_insideAtFinish = -1;
};

// A picture that changes from frame to frame, so the encoder has work.
VideoFrame picture(int width, int height, int n)
{
    VideoFrame f = VideoFrame::allocate(width, height, {});
    std::uint8_t* p = f.mutablePixels();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = p + std::ptrdiff_t(y) * f.stride() + x * 4;
            px[0] = std::uint8_t(x + n * 3);
            px[1] = std::uint8_t(y + n);
            px[2] = std::uint8_t((x ^ y) + n * 7);
            px[3] = 255;
        }
    return f;
}

AudioChunk tone(Time t, int frames = 1024)
{
    std::vector<float> s(std::size_t(frames) * 2);
    const double start = seconds(t - kT0) * 48000;
    for (int i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] = float(0.3 * std::sin(2 * M_PI * 440 * (start + i) / 48000));
    return AudioChunk::fromFloat(48000, 2, s, t);
}

std::unique_ptr<LivePreviewWriter> make(Sink& sink, bool audio, int width = 640, int height = 360,
                                        LivePreviewWriter::Tuning tuning = {})
{
    auto made = LivePreviewWriter::create(width, height, 2'500'000, audio, tuning);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().message().toStdString());
    if (!made.ok())
        return nullptr;
    auto writer = std::move(made).value();
    writer->setOnSegment(sink.segmentHandler());
    return writer;
}

// The encoders drop what comes while they are busy, as a live source
// would lose it; a test that counts frames gives them a moment.
void breathe() { QThread::msleep(4); }

// `seconds` of pictures at 30 frames a second from `from`, with audio from
// `audioFrom` when the writer has audio.
void record(LivePreviewWriter& w, double from, double secondsLong, int width = 640, int height = 360,
            std::optional<double> audioFrom = {})
{
    std::vector<VideoFrame> pictures;
    for (int n = 0; n < 8; ++n)
        pictures.push_back(picture(width, height, n));
    const int frames = int(secondsLong * 30);
    double nextAudio = audioFrom.value_or(1e9);
    for (int n = 0; n < frames; ++n) {
        const double t = from + n / 30.0;
        w.appendVideo(pictures[std::size_t(n) % pictures.size()], at(t));
        while (nextAudio <= t + 1 / 30.0) {
            w.appendAudio(tone(at(nextAudio)));
            nextAudio += 1024 / 48000.0;
        }
        breathe();
    }
}

struct Decoded {
    std::vector<nuvaro::platform::media::StreamParameters> streams;
    std::vector<EncodedPacket> video;
    std::vector<EncodedPacket> audio;
    // The decoded audio, interleaved stereo at 48 kHz.
    std::vector<float> sound;
    QString error;
};

// Writes `bytes` to a file and reads it back, decoding every packet.
Decoded demuxAndDecode(const QByteArray& bytes)
{
    Decoded d;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preview.mp4"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        d.error = QStringLiteral("write");
        return d;
    }
    f.close();
    auto input = Demuxer::openFile(path);
    if (!input.ok()) {
        d.error = input.error().message();
        return d;
    }
    d.streams = input.value()->streams();
    std::unique_ptr<VideoDecoder> video;
    std::unique_ptr<AudioDecoder> audio;
    for (const auto& s : d.streams) {
        if (s.kind() == StreamKind::Video)
            video = std::move(VideoDecoder::create(s)).value();
        else if (s.kind() == StreamKind::Audio)
            audio = std::move(AudioDecoder::create(s, AudioFormat{})).value();
    }
    for (;;) {
        auto packet = input.value()->read();
        if (!packet.ok()) {
            d.error = packet.error().message();
            return d;
        }
        if (!packet.value())
            break;
        const EncodedPacket& p = *packet.value();
        const auto& kind = d.streams[std::size_t(p.streamIndex())].kind();
        if (kind == StreamKind::Video) {
            d.video.push_back(p);
            if (auto r = video->decode(p, [](const VideoFrame&) {}); !r.ok())
                d.error = QStringLiteral("video decode: ") + r.error().message();
        } else if (kind == StreamKind::Audio) {
            d.audio.push_back(p);
            const auto keep = [&d](const AudioChunk& c) {
                const auto samples = c.floatSamples();
                d.sound.insert(d.sound.end(), samples.begin(), samples.end());
            };
            if (auto r = audio->decode(p, keep); !r.ok())
                d.error = QStringLiteral("audio decode: ") + r.error().message();
        }
    }
    return d;
}

QByteArray concatenated(const std::vector<Sink::Segment>& segments)
{
    QByteArray all;
    for (const auto& s : segments)
        all += s.bytes;
    return all;
}

std::vector<double> videoTimes(const Decoded& d)
{
    std::vector<double> t;
    for (const auto& p : d.video)
        t.push_back(seconds(p.presentationTime()));
    return t;
}

} // namespace

TEST(LivePreviewWriter, SizeFitsWithin720pEvenAndNeverScalesUp)
{
    struct Row {
        int w, h;
        QSize expected;
    };
    const Row rows[] = {
        {2880, 1800, {1152, 720}}, {1920, 1080, {1280, 720}}, {1080, 1920, {720, 1280}}, {3024, 1964, {1108, 720}},
        {1001, 701, {1000, 700}},  {800, 1200, {720, 1080}},  {3, 3, {2, 2}},           {1, 1, {2, 2}},
        {0, -5, {2, 2}},           {1281, 2, {1280, 2}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(LivePreviewWriter::size(r.w, r.h), r.expected) << r.w << "x" << r.h;
}

// The stream as the live upload sees it: the initialization segment once
// and first, then media segments of about two seconds that each start with
// a key frame; together they play, with audio where it was recorded.
TEST(LivePreviewWriter, StreamIsAnInitSegmentThenTwoSecondFragmentsThatPlayBackToBack)
{
    Sink sink;
    // Scaled: 1600 x 1000 becomes 1152 x 720.
    auto writer = make(sink, true, 1600, 1000);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->pictureSize(), QSize(1152, 720));
    writer->begin(at(0));
    // Audio before time zero is dropped; the audio track starts half a
    // second in and must keep its place.
    writer->appendAudio(tone(at(-0.1)));
    record(*writer, 0, 7.0, 1600, 1000, 0.5);
    writer->finish(sink.finishHandler());
    ASSERT_TRUE(sink.waitForReport());

    // Every segment call returned before the report.
    const auto segments = sink.segments();
    EXPECT_EQ(sink.insideAtFinish(), 0);
    EXPECT_EQ(sink.segmentsAtFinish(), segments.size());
    ASSERT_GE(segments.size(), 4u);
    EXPECT_TRUE(segments.front().isInit);
    for (std::size_t i = 1; i < segments.size(); ++i)
        EXPECT_FALSE(segments[i].isInit) << i;
    const auto reports = sink.reports();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0]);

    const Decoded all = demuxAndDecode(concatenated(segments));
    ASSERT_EQ(all.error, QString());
    ASSERT_EQ(all.streams.size(), 2u);
    EXPECT_EQ(all.streams[0].codecName(), QStringLiteral("h264"));
    EXPECT_EQ(QSize(all.streams[0].width(), all.streams[0].height()), QSize(1152, 720));
    EXPECT_EQ(all.streams[1].codecName(), QStringLiteral("aac"));
    EXPECT_EQ(all.streams[1].sampleRate(), 48000);
    EXPECT_EQ(all.streams[1].channels(), 2);
    // The feed runs faster than real time and a busy encoder drops frames
    // (a loaded sanitizer run keeps only a few): at least one per segment.
    ASSERT_GE(all.video.size(), segments.size() - 1);
    ASSERT_GT(all.audio.size(), 250u);

    // No B-frames: decoding order is presentation order.
    const auto times = videoTimes(all);
    // The report is the last frame's time, in whole milliseconds.
    EXPECT_NEAR(double(*reports[0]), times.back() * 1000, 0.5);
    EXPECT_EQ(times.front(), 0.0);
    for (std::size_t i = 1; i < all.video.size(); ++i) {
        EXPECT_EQ(all.video[i].pts(), all.video[i].dts()) << i;
        EXPECT_GT(times[i], times[i - 1]) << i;
    }
    // The audio keeps its place against the video (within one AAC frame).
    EXPECT_NEAR(seconds(all.audio.front().presentationTime()), 0.5, 0.03);

    // Each media segment read after the initialization segment starts with
    // a key frame: the first frame two seconds or more after the start of
    // the segment before (about two seconds; more when frames were dropped).
    std::vector<double> starts;
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const Decoded one = demuxAndDecode(segments.front().bytes + segments[i].bytes);
        ASSERT_EQ(one.error, QString()) << i;
        ASSERT_FALSE(one.video.empty()) << i;
        EXPECT_TRUE(one.video.front().isKeyFrame()) << i;
        starts.push_back(seconds(one.video.front().presentationTime()));
    }
    std::vector<double> expected = {0.0};
    for (const double t : times)
        if (t >= expected.back() + 2.0 - 1e-6)
            expected.push_back(t);
    ASSERT_EQ(starts.size(), expected.size());
    for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_NEAR(starts[i], expected[i], 1e-6) << i;
}

// A source that delivers late hands seconds of sound over at once, more
// than the audio encoder's queue holds: the preview keeps all of it, in
// place, as the movie does.
TEST(LivePreviewWriter, SoundHandedOverFasterThanItIsEncodedIsKeptWhole)
{
    Sink sink;
    auto writer = make(sink, true);
    ASSERT_TRUE(writer);
    writer->begin(at(0));
    const VideoFrame frame = picture(640, 360, 0);
    writer->appendVideo(frame, at(0));
    // 4 s in 20 ms chunks, all at once.
    for (int n = 0; n < 200; ++n)
        writer->appendAudio(tone(at(n * 0.02), 960));
    writer->appendVideo(picture(640, 360, 1), at(4.0));
    writer->finish(sink.finishHandler());
    ASSERT_TRUE(sink.waitForReport());

    const Decoded all = demuxAndDecode(concatenated(sink.segments()));
    ASSERT_EQ(all.error, QString());
    ASSERT_FALSE(all.audio.empty());
    EXPECT_NEAR(seconds(all.audio.front().presentationTime()), 0.0, 0.03);
    // The tone from end to end (the encoder's priming and last frame aside):
    // a chunk lost would leave a silent stretch in its place.
    ASSERT_GE(all.sound.size() / 2, std::size_t(4 * 48000 - 2048));
    const std::size_t block = 960;
    std::vector<double> silentAt;
    for (std::size_t first = 2048; first + block <= 4 * 48000 - 2048; first += block) {
        double sum = 0;
        for (std::size_t i = first; i < first + block; ++i)
            sum += double(all.sound[2 * i]) * all.sound[2 * i];
        if (std::sqrt(sum / block) < 0.05)
            silentAt.push_back(double(first) / 48000);
    }
    EXPECT_TRUE(silentAt.empty()) << silentAt.size() << " silent 20 ms blocks, from " << silentAt.front() << " s";
}

TEST(LivePreviewWriter, RecordingWithoutAudioHasNoAudioTrack)
{
    Sink sink;
    auto writer = make(sink, false);
    ASSERT_TRUE(writer);
    writer->begin(at(0));
    writer->appendAudio(tone(at(0.1))); // no track to take it
    record(*writer, 0, 1.0);
    writer->finish(sink.finishHandler());
    ASSERT_TRUE(sink.waitForReport());
    const Decoded all = demuxAndDecode(concatenated(sink.segments()));
    ASSERT_EQ(all.error, QString());
    ASSERT_EQ(all.streams.size(), 1u);
    EXPECT_EQ(all.streams[0].kind(), StreamKind::Video);
}

// Frame times on scripted time: the first at zero, late frames dropped,
// and repeats of a still screen about once a second at their tick's time.
TEST(LivePreviewWriter, StillScreenRepeatsAboutEverySecondAndLateFramesAreDropped)
{
    Sink sink;
    // Small pictures: the encoder is never too busy for a repeat.
    auto writer = make(sink, false, 320, 180);
    ASSERT_TRUE(writer);
    writer->appendVideo(picture(320, 180, 0), at(0)); // before begin: nothing
    writer->begin(at(0));
    writer->appendVideo(picture(320, 180, 1), at(-0.5)); // before time zero
    writer->appendVideo(picture(320, 180, 2), at(0));
    breathe();
    writer->appendVideo(picture(320, 180, 3), at(0)); // same time as the last
    writer->appendVideo(picture(320, 180, 4), at(-0.01));
    // The session's timer: a tick every 0.5 s for 10 s of still screen.
    for (int tick = 1; tick <= 20; ++tick) {
        writer->repeatLastFrameIfStill(at(tick * 0.5));
        QThread::msleep(30);
    }
    // A frame from before the last repeat is late.
    writer->appendVideo(picture(320, 180, 5), at(9.9));
    breathe();
    writer->appendVideo(picture(320, 180, 6), at(10.2));
    writer->finish(sink.finishHandler());
    ASSERT_TRUE(sink.waitForReport());
    EXPECT_EQ(sink.reports(), (std::vector<std::optional<std::int64_t>>{10200}));

    const Decoded all = demuxAndDecode(concatenated(sink.segments()));
    ASSERT_EQ(all.error, QString());
    const std::vector<double> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10.2};
    const auto times = videoTimes(all);
    ASSERT_EQ(times.size(), expected.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], expected[i], 1e-4) << i;
}

// What finish() reports, and when.
TEST(LivePreviewWriter, ReportsItsLengthOnceOrNothing)
{
    struct Row {
        const char* what;
        std::function<void(LivePreviewWriter&)> script;
        std::optional<std::int64_t> report;
        bool atOnce;
    };
    const Row rows[] = {
        {"last frame 12.3456 s after the first",
         [](LivePreviewWriter& w) {
             w.begin(at(0));
             w.appendVideo(picture(640, 360, 0), at(0));
             breathe();
             w.appendVideo(picture(640, 360, 1), at(12.3456));
         },
         12346, false},
        {"only one frame",
         [](LivePreviewWriter& w) {
             w.begin(at(0));
             w.appendVideo(picture(640, 360, 0), at(0));
         },
         0, false},
        {"no frame ever", [](LivePreviewWriter& w) { w.begin(at(0)); }, std::nullopt, true},
        {"never begun", [](LivePreviewWriter& w) { w.appendVideo(picture(640, 360, 0), at(0)); }, std::nullopt, true},
        {"cancelled",
         [](LivePreviewWriter& w) {
             w.begin(at(0));
             w.appendVideo(picture(640, 360, 0), at(0));
             w.cancel();
         },
         std::nullopt, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Sink sink;
        auto writer = make(sink, true);
        ASSERT_TRUE(writer);
        r.script(*writer);
        writer->finish(sink.finishHandler());
        if (r.atOnce) {
            EXPECT_EQ(sink.reports().size(), 1u);
        }
        ASSERT_TRUE(sink.waitForReport());
        QThread::msleep(50);
        EXPECT_EQ(sink.reports(), std::vector<std::optional<std::int64_t>>{r.report});
    }
}

TEST(LivePreviewWriter, NoSegmentReachesTheSinkAfterCancel)
{
    Sink sink;
    auto writer = make(sink, true);
    ASSERT_TRUE(writer);
    writer->begin(at(0));
    record(*writer, 0, 2.5, 640, 360, 0.0);
    writer->cancel();
    const std::size_t atCancel = sink.segments().size();
    EXPECT_GE(atCancel, 1u);
    // Nothing more, whatever comes after.
    writer->appendVideo(picture(640, 360, 99), at(3));
    writer->appendAudio(tone(at(3)));
    writer->repeatLastFrameIfStill(at(5));
    writer.reset();
    QThread::msleep(100);
    EXPECT_EQ(sink.segments().size(), atCancel);
}

// A stream that fails (here: a segment too large for its limit) stops the
// preview with one log line; later calls do nothing and the stop reports
// nothing.
TEST(LivePreviewWriter, StreamFailureStopsThePreviewWithOneLogLine)
{
    nuvaro::test::LogCapture log;
    Sink sink;
    LivePreviewWriter::Tuning tuning;
    tuning.maxSegmentBytes = 4000;
    auto writer = make(sink, true, 640, 360, tuning);
    ASSERT_TRUE(writer);
    writer->begin(at(0));
    // The first cut (two seconds in) overflows; the next append notices.
    double t = 0;
    for (; t < 20 && log.messages(QStringLiteral("recording")).isEmpty(); t += 0.5)
        record(*writer, t, 0.5, 640, 360, t);
    const QStringList lines = log.messages(QStringLiteral("recording"));
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    // Whichever append meets the failure first names its input.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[RodediVodedazu] Live preview stopped (video: "))
                || lines[0].startsWith(QStringLiteral("[RodediVodedazu] Live preview stopped (audio: ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("); the full file is unaffected"))) << lines[0].toStdString();
    const std::size_t segments = sink.segments().size();
    record(*writer, t, 0.5, 640, 360, t);
    writer->repeatLastFrameIfStill(at(t + 5));
    writer->finish(sink.finishHandler());
    EXPECT_EQ(sink.reports(), (std::vector<std::optional<std::int64_t>>{std::nullopt}));
    EXPECT_EQ(sink.segments().size(), segments);
    EXPECT_EQ(log.messages(QStringLiteral("recording")).size(), 1);
}
