#include "platform/media/AacEncoder.h"
#include "platform/media/Converters.h"
#include "platform/media/Decoders.h"
#include "platform/media/Demuxer.h"
#include "platform/media/H264Encoder.h"
#include "platform/media/Mp4Muxer.h"

#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;
using namespace nuvaro::platform::media;
using nuvaro::test::SynthMovie;

TEST(MediaLayer, WritesAFastStartMovieThatReadsBackWithItsTracksAndMatrix)
{
    QTemporaryDir dir;
    // A colon in the name must not be taken for a protocol.
    const QString path = dir.filePath(QStringLiteral("take:1.mp4"));
    SynthMovie movie;
    movie.pictures.front().bFrames = true;
    movie.pictures.front().displayMatrix = DisplayMatrix::rotation(90);
    movie.tones = {{440, 44100, 0.25}};
    ASSERT_EQ(nuvaro::test::writeSynthMovie(path, movie), QString());

    // The index comes before the media.
    const QByteArray bytes = nuvaro::test::fileContents(path);
    ASSERT_GT(bytes.indexOf("mdat"), 0);
    EXPECT_LT(bytes.indexOf("moov"), bytes.indexOf("mdat"));

    auto input = Demuxer::openFile(path);
    ASSERT_TRUE(input.ok()) << input.error().message().toStdString();
    const auto& streams = input.value()->streams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].kind(), StreamKind::Video);
    EXPECT_EQ(streams[0].codecName(), QStringLiteral("h264"));
    EXPECT_EQ(streams[0].width(), 320);
    EXPECT_EQ(streams[0].displayMatrix(), DisplayMatrix::rotation(90));
    EXPECT_EQ(streams[1].kind(), StreamKind::Audio);
    EXPECT_EQ(streams[1].codecName(), QStringLiteral("aac"));
    EXPECT_EQ(streams[1].sampleRate(), 44100);

    // Every picture comes back, in order, and decodes; B-frames make the
    // decoding order differ from the presentation order.
    auto decoder = VideoDecoder::create(streams[0]);
    ASSERT_TRUE(decoder.ok());
    std::vector<std::chrono::nanoseconds> times;
    bool reordered = false;
    std::int64_t lastPts = std::numeric_limits<std::int64_t>::min();
    for (const auto& packet : nuvaro::test::readPackets(path, 0)) {
        reordered = reordered || packet.pts() < lastPts;
        lastPts = std::max(lastPts, packet.pts());
        ASSERT_TRUE(decoder.value()->decode(packet, [&](const VideoFrame& f) { times.push_back(f.time()); }).ok());
    }
    ASSERT_TRUE(decoder.value()->finish([&](const VideoFrame& f) { times.push_back(f.time()); }).ok());
    EXPECT_TRUE(reordered);
    ASSERT_EQ(times.size(), 60u);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GT(times[i], times[i - 1]);

    const auto audio = nuvaro::test::decodeAudio(path);
    EXPECT_NEAR(audio.size() / 2 / 48000.0, 2.0, 0.05);
    EXPECT_GT(nuvaro::test::toneLevel(audio, 440), 0.08);
    EXPECT_LT(nuvaro::test::toneLevel(audio, 1000), 0.01);
}

namespace {

// Each thread of this process with its nice level.
std::map<int, int> threadNiceLevels()
{
    std::map<int, int> levels;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        // The fields after the name (which may hold anything) from the
        // state on: the nice level is the 17th.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 16)
            levels[task.toInt()] = fields[16].toInt();
    }
    return levels;
}

} // namespace

TEST(MediaLayer, AnEncoderRunsItsThreadsTheAskedLevelsBelowItsCaller)
{
    const std::map<int, int> before = threadNiceLevels();
    const int caller = before.at(int(gettid()));
    // 19 is the lowest there is.
    const int lowered = std::min(caller + 5, 19);
    H264Encoder::Settings settings;
    settings.width = 320;
    settings.height = 240;
    settings.niceness = 5;
    auto encoder = H264Encoder::create(settings, [](const EncodedPacket&) {});
    ASSERT_TRUE(encoder.ok());
    // Its own thread lowers itself first thing: wait for it.
    std::map<int, int> started;
    for (int i = 0; i < 500; ++i) {
        started.clear();
        for (const auto& [thread, level] : threadNiceLevels())
            if (!before.count(thread))
                started[thread] = level;
        if (std::all_of(started.begin(), started.end(), [&](const auto& t) { return t.second == lowered; }))
            break;
        std::this_thread::sleep_for(10ms);
    }
    // The queue's thread and the library's.
    EXPECT_GE(started.size(), 2u);
    for (const auto& [thread, level] : started)
        EXPECT_EQ(level, lowered) << "thread " << thread;
    EXPECT_EQ(threadNiceLevels().at(int(gettid())), caller);
}

TEST(MediaLayer, AFullEncoderQueueRefusesInsteadOfWaitingAndTimesStayIncreasing)
{
    // The packet sink blocks until released, which stalls the encoder's
    // thread and lets its queue fill up.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<EncodedPacket> packets;
    H264Encoder::Settings settings;
    settings.width = 64;
    settings.height = 48;
    settings.queueDepth = 2;
    settings.preset = "ultrafast";
    settings.keyFrameInterval = 1000;
    auto encoder = H264Encoder::create(settings, [&](const EncodedPacket& packet) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return released; });
        packets.push_back(packet);
    });
    ASSERT_TRUE(encoder.ok());
    H264Encoder& h264 = *encoder.value();

    int accepted = 0;
    int refused = 0;
    std::vector<std::int64_t> acceptedAt;
    for (int i = 0; i < 40; ++i) {
        VideoFrame frame = VideoFrame::allocate(64, 48, i * 33ms);
        const bool ready = h264.isReady();
        const bool queued = h264.submit(frame, i == 3);
        EXPECT_TRUE(!queued || ready);
        (queued ? accepted : refused)++;
    }
    EXPECT_FALSE(h264.isReady());
    EXPECT_GT(refused, 0);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();

    // A frame that is not later than the last accepted one is refused.
    EXPECT_FALSE(h264.submitWaiting(VideoFrame::allocate(64, 48, 0ms)));
    EXPECT_TRUE(h264.submitWaiting(VideoFrame::allocate(64, 48, 2s), true));
    ++accepted;
    ASSERT_TRUE(h264.finish().ok());
    EXPECT_FALSE(h264.isReady());
    EXPECT_FALSE(h264.submit(VideoFrame::allocate(64, 48, 3s)));

    ASSERT_EQ(int(packets.size()), accepted);
    for (std::size_t i = 1; i < packets.size(); ++i) {
        EXPECT_GT(packets[i].dts(), packets[i - 1].dts());
        EXPECT_GT(packets[i].pts(), packets[i - 1].pts()); // no B-frames: same order
    }
    EXPECT_TRUE(packets.front().isKeyFrame());
    EXPECT_TRUE(packets.back().isKeyFrame()); // forced
    EXPECT_EQ(packets.back().presentationTime(), 2s);
}

TEST(MediaLayer, PicturesOfAnySizeAndStrideKeepTheirColoursThroughTheVideoEncoder)
{
    // Four coloured quadrants (B, G, R per quadrant), through the encoder
    // and back: each keeps its colour and its place, whatever the size and
    // row padding of the pictures handed in, also when they change size
    // from one picture to the next.
    const std::uint8_t colours[4][3] = {{40, 40, 220}, {40, 200, 40}, {220, 60, 40}, {235, 235, 235}};
    struct Picture {
        int width, height, stride;
    };
    using Pictures = std::vector<Picture>;
    const Pictures cases[] = {
        {{320, 180, 320 * 4}, {320, 180, 320 * 4}},          // the encoder's size
        {{320, 180, 320 * 4 + 64}, {320, 180, 320 * 4 + 64}}, // padded rows
        {{161, 91, 161 * 4 + 12}, {161, 91, 161 * 4 + 12}},   // smaller and odd: scaled up
        {{641, 361, 641 * 4}, {641, 361, 641 * 4}},           // larger and odd: scaled down
        {{641, 361, 641 * 4}, {320, 180, 320 * 4}, {161, 91, 161 * 4}, {1000, 200, 1000 * 4}}, // size changes
    };
    for (const Pictures& pictures : cases) {
        SCOPED_TRACE(testing::Message() << "first " << pictures.front().width << "x" << pictures.front().height
                                        << ", " << pictures.size() << " pictures");
        std::vector<EncodedPacket> packets;
        H264Encoder::Settings settings;
        settings.width = 320;
        settings.height = 180;
        settings.bitRate = 4'000'000;
        settings.preset = "ultrafast";
        auto encoder = H264Encoder::create(settings, [&](const EncodedPacket& p) { packets.push_back(p); });
        ASSERT_TRUE(encoder.ok());
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const Picture& c = pictures[i];
            VideoFrame frame = VideoFrame::allocate(c.width, c.height, int(i) * 33ms, c.stride);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const auto& colour = colours[(y * 2 / c.height) * 2 + x * 2 / c.width];
                    std::uint8_t* p = frame.mutablePixels() + std::ptrdiff_t(y) * c.stride + x * 4;
                    p[0] = colour[0], p[1] = colour[1], p[2] = colour[2], p[3] = 255;
                }
            ASSERT_TRUE(encoder.value()->submitWaiting(frame));
        }
        ASSERT_TRUE(encoder.value()->finish().ok());

        auto decoder = VideoDecoder::create(encoder.value()->parameters());
        ASSERT_TRUE(decoder.ok());
        std::vector<VideoFrame> decoded;
        const auto keep = [&](const VideoFrame& f) { decoded.push_back(f); };
        for (const EncodedPacket& packet : packets)
            ASSERT_TRUE(decoder.value()->decode(packet, keep).ok());
        ASSERT_TRUE(decoder.value()->finish(keep).ok());
        ASSERT_EQ(decoded.size(), pictures.size());
        for (const VideoFrame& picture : decoded) {
            ASSERT_EQ(picture.width(), 320);
            ASSERT_EQ(picture.height(), 180);
            for (int q = 0; q < 4; ++q) {
                const std::uint8_t* p = picture.row(45 + (q / 2) * 90) + (80 + (q % 2) * 160) * 4;
                for (int channel = 0; channel < 3; ++channel)
                    EXPECT_NEAR(p[channel], colours[q][channel], 12) << "quadrant " << q << " channel " << channel;
            }
        }
    }
}

TEST(MediaLayer, AudioGapsBecomeSilenceAndTimesCountSamples)
{
    std::vector<EncodedPacket> packets;
    AacEncoder::Settings settings;
    auto encoder = AacEncoder::create(settings, [&](const EncodedPacket& p) { packets.push_back(p); });
    ASSERT_TRUE(encoder.ok());
    const std::vector<std::int16_t> tenth(4800, 1000); // 0.1 s of mono at 48 kHz
    ASSERT_TRUE(encoder.value()->submitWaiting(AudioChunk::fromInt16(48000, 1, tenth, 0ms)));
    // Jitter within the tolerance is absorbed, a gap of a second is filled.
    ASSERT_TRUE(encoder.value()->submitWaiting(AudioChunk::fromInt16(48000, 1, tenth, 120ms)));
    ASSERT_TRUE(encoder.value()->submitWaiting(AudioChunk::fromInt16(48000, 1, tenth, 1200ms)));
    ASSERT_TRUE(encoder.value()->finish().ok());
    ASSERT_FALSE(packets.empty());
    for (std::size_t i = 1; i < packets.size(); ++i)
        EXPECT_GT(packets[i].pts(), packets[i - 1].pts());
    const auto end = packets.back().presentationTime() + std::chrono::nanoseconds(toNanoseconds(packets.back().duration(), packets.back().timeBase()));
    // 0.2 s of audio, 1.0 s of gap filled, the last 0.1 s: 1.3 s in all.
    EXPECT_NEAR(std::chrono::duration<double>(end).count(), 1.3, 0.03);
}

TEST(MediaLayer, AnUnfinishedMovieLeavesNoFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("unfinished.mp4"));
    {
        auto muxer = Mp4Muxer::createFile(path);
        ASSERT_TRUE(muxer.ok());
        AacEncoder::Settings settings;
        auto encoder = AacEncoder::create(settings, {});
        ASSERT_TRUE(encoder.ok());
        ASSERT_TRUE(muxer.value()->addTrack(encoder.value()->parameters()).ok());
        ASSERT_TRUE(muxer.value()->start().ok());
        EXPECT_TRUE(QFile::exists(path));
    }
    EXPECT_FALSE(QFile::exists(path));
}

TEST(MediaLayer, BrokenInputsFailWithTheReadersErrorAndAreLogged)
{
    QTemporaryDir dir;
    const QString whole = dir.filePath(QStringLiteral("whole.mp4"));
    SynthMovie movie;
    movie.tones = {{440, 48000, 0.25}};
    ASSERT_EQ(nuvaro::test::writeSynthMovie(whole, movie), QString());
    const QByteArray bytes = nuvaro::test::fileContents(whole);

    const QString cut = dir.filePath(QStringLiteral("cut.mp4"));
    QFile cutFile(cut);
    ASSERT_TRUE(cutFile.open(QIODevice::WriteOnly));
    cutFile.write(bytes.left(bytes.size() * 6 / 10));
    cutFile.close();

    const QString junk = dir.filePath(QStringLiteral("junk.mp4"));
    QFile junkFile(junk);
    ASSERT_TRUE(junkFile.open(QIODevice::WriteOnly));
    junkFile.write(QByteArray(4096, 'x'));
    junkFile.close();

    nuvaro::test::LogCapture log;
    EXPECT_FALSE(Demuxer::openFile(junk).ok());
    EXPECT_FALSE(Demuxer::openFile(dir.filePath(QStringLiteral("missing.mp4"))).ok());

    auto input = Demuxer::openFile(cut);
    ASSERT_TRUE(input.ok());
    std::optional<MediaError> failure;
    for (int i = 0; i < 10000 && !failure; ++i) {
        auto packet = input.value()->read();
        if (!packet.ok())
            failure = packet.error();
        else if (!packet.value())
            break;
    }
    ASSERT_TRUE(failure.has_value()) << "a cut-off movie must not read as complete";
    EXPECT_EQ(failure->operation(), MediaError::Operation::Read);
    EXPECT_FALSE(failure->message().isEmpty());
    EXPECT_FALSE(log.messages(QStringLiteral("media")).isEmpty());
    for (const QString& line : log.messages(QStringLiteral("media")))
        EXPECT_TRUE(line.startsWith(QStringLiteral("ffmpeg: "))) << line.toStdString();
}

// The movie's edit list ends on a whole millisecond, rounded down, so a last
// AAC frame of a few samples can lie wholly past it; readers leave that
// frame out. A movie like that is whole, not cut short.
TEST(MediaLayer, AMovieWhoseLastAudioFrameLiesPastItsEditReadsToTheEnd)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("short-tail.mp4"));
    {
        auto muxer = Mp4Muxer::createFile(path);
        ASSERT_TRUE(muxer.ok());
        Mp4Muxer* into = muxer.value().get();
        int track = -1;
        auto encoder = AacEncoder::create(AacEncoder::Settings{}, [&](const EncodedPacket& p) { (void)into->write(track, p); });
        ASSERT_TRUE(encoder.ok());
        auto added = into->addTrack(encoder.value()->parameters());
        ASSERT_TRUE(added.ok());
        track = added.value();
        ASSERT_TRUE(into->start().ok());
        // Ten frames and 16 samples: the edit holds 213 ms, 10,224 samples.
        const std::vector<std::int16_t> samples(10 * 1024 + 16, 1000);
        ASSERT_TRUE(encoder.value()->submitWaiting(AudioChunk::fromInt16(48000, 1, samples, 0ms)));
        ASSERT_TRUE(encoder.value()->finish().ok());
        ASSERT_TRUE(into->finish().ok());
    }

    auto input = Demuxer::openFile(path);
    ASSERT_TRUE(input.ok());
    const std::int64_t listed = input.value()->streams().front().packetCount();
    std::int64_t read = 0;
    for (;;) {
        auto packet = input.value()->read();
        ASSERT_TRUE(packet.ok()) << packet.error().message().toStdString() << " after " << read << " of " << listed;
        if (!packet.value())
            break;
        ++read;
    }
    // The case this is about: the reader leaves the last frame out.
    EXPECT_EQ(read, listed - 1);
    EXPECT_NEAR(nuvaro::test::decodeAudio(path).size() / 2, 10 * 1024, 64);
}

TEST(MediaLayer, ConvertersKeepPicturesAndAudioContinuous)
{
    // A solid colour keeps its colour when scaled.
    VideoFrame frame = VideoFrame::allocate(64, 32, 7ms);
    for (int i = 0; i < 64 * 32; ++i) {
        std::uint8_t* p = frame.mutablePixels() + i * 4;
        p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 255;
    }
    VideoScaler scaler(30, 16);
    const VideoFrame small = scaler.scale(frame);
    ASSERT_TRUE(small.isValid());
    EXPECT_EQ(small.width(), 30);
    EXPECT_EQ(small.time(), 7ms);
    EXPECT_NEAR(small.row(8)[15 * 4 + 0], 200, 2);
    EXPECT_NEAR(small.row(8)[15 * 4 + 2], 50, 2);

    // 44.1 kHz mono float to 48 kHz stereo int16: as many samples as the
    // rates say, and each output chunk starts where the last one ended.
    AudioResampler resampler({48000, 2, SampleFormat::Int16});
    const std::vector<float> second(441, 0.5f);
    int frames = 0;
    std::optional<std::chrono::nanoseconds> expected;
    for (int i = 0; i < 100; ++i) {
        auto out = resampler.convert(AudioChunk::fromFloat(44100, 1, second, i * 10ms));
        ASSERT_TRUE(out.ok());
        if (out.value().frameCount() == 0)
            continue;
        if (expected) {
            EXPECT_LE(std::abs((out.value().time() - *expected).count()), 25'000); // about a sample
        }
        expected = out.value().time() + out.value().duration();
        frames += out.value().frameCount();
        ASSERT_NEAR(out.value().int16Samples()[0], 16384, 200); // mono goes to both at full level
        ASSERT_NEAR(out.value().int16Samples()[1], 16384, 200);
    }
    auto rest = resampler.flush();
    ASSERT_TRUE(rest.ok());
    frames += rest.value().frameCount();
    EXPECT_NEAR(frames, 48000, 10);
}

// swscale writes whole blocks of pixels: pictures whose width is not a
// multiple of the block must still keep those writes inside their own
// buffers (a 200 pixel wide movie used to corrupt the heap on decoding).
TEST(MediaLayer, PicturesOfUnevenWidthsDecodeAndScaleInsideTheirBuffers)
{
    H264Encoder::Settings settings;
    settings.width = 200;
    settings.height = 150;
    settings.preset = "ultrafast";
    std::vector<EncodedPacket> packets;
    auto encoder = H264Encoder::create(settings, [&](const EncodedPacket& p) { packets.push_back(p); });
    ASSERT_TRUE(encoder.ok());
    for (int i = 0; i < 20; ++i) {
        VideoFrame frame = VideoFrame::allocate(200, 150, i * 33ms);
        std::memset(frame.mutablePixels(), 90 + i, std::size_t(frame.stride()) * frame.height());
        ASSERT_TRUE(encoder.value()->submitWaiting(frame));
    }
    ASSERT_TRUE(encoder.value()->finish().ok());
    auto decoder = VideoDecoder::create(encoder.value()->parameters());
    ASSERT_TRUE(decoder.ok());
    std::vector<VideoFrame> kept;
    VideoScaler bubble(238, 178);
    VideoScaler odd(13, 7);
    const auto keep = [&](const VideoFrame& f) {
        kept.push_back(f);
        kept.push_back(bubble.scale(f));
        kept.push_back(odd.scale(f));
        // Small blocks right behind the pictures, where a stray write lands.
        for (int i = 0; i < 8; ++i)
            kept.push_back(VideoFrame::allocate(1, 1, {}));
    };
    for (const EncodedPacket& packet : packets)
        ASSERT_TRUE(decoder.value()->decode(packet, keep).ok());
    ASSERT_TRUE(decoder.value()->finish(keep).ok());
    ASSERT_EQ(kept.size(), 20u * 11);
    for (std::size_t i = 0; i < kept.size(); i += 11) {
        ASSERT_TRUE(kept[i + 1].isValid() && kept[i + 2].isValid());
        for (std::size_t j = 3; j < 11; ++j)
            EXPECT_EQ(kept[i + j].pixels()[0], 0) << "a stray write reached the block behind a picture";
    }
}
