/*
 * Records from a private PulseAudio server and checks the source list, the recorded sound and its
 * time stamps, and how failures are reported. A capture hands chunks and its end to handlers on
 * its own thread; Sink collects both behind a mutex for the test thread to inspect. A start that
 * fails reports through its result, while a running capture that loses its source reports through
 * the end handler.
 */
#include "platform/audio/AudioCapture.h"
#include "platform/audio/SampleClock.h"

#include "support/MediaFixtures.h"
#include "support/PrivatePulse.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace std::chrono_literals;
using nuvaro::platform::audio::AudioCapture;
using nuvaro::platform::audio::AudioError;
using nuvaro::platform::audio::AudioServer;
using nuvaro::platform::audio::SampleClock;
using nuvaro::platform::media::AudioChunk;
using nuvaro::platform::media::HostClock;

namespace {

// Chunks and the end of a capture, as its thread delivers them.
struct Sink {
    // Guards chunks and end, which the capture's thread writes while the test thread may be
    // reading.
    std::mutex mutex;
    std::vector<AudioChunk> chunks;
    std::optional<AudioError> end;

    AudioCapture::ChunkHandler chunkHandler()
    {
        // The handler keeps a pointer to this Sink, so the Sink must outlive the capture. The
        // tests declare it before the capture, which makes it the later of the two to be
        // destroyed.
        return [this](const AudioChunk& c) {
            std::lock_guard lock(mutex);
            chunks.push_back(c);
        };
    }
    AudioCapture::EndHandler endHandler()
    {
        return [this](const AudioError& e) {
            std::lock_guard lock(mutex);
            end = e;
        };
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return chunks.size();
    }
    template <typename Done>
    bool waitFor(Done done, std::chrono::milliseconds timeout = 10s)
    {
        // The limit adds up the 20 ms sleeps and not the time spent in the condition, so the real
        // wait can be somewhat longer than the timeout.
        for (auto waited = 0ms; waited < timeout; waited += 20ms) {
            {
                // The condition runs with the mutex held and may read the fields directly. It must
                // not call count(), which would lock the same mutex again.
                std::lock_guard lock(mutex);
                if (done())
                    return true;
            }
            // Sleeps with the mutex released, so that the handlers can deliver in the meantime.
            QThread::msleep(20);
        }
        return false;
    }
};

AudioServer serverOf(const nuvaro::test::PrivatePulse& pulse)
{
    return {pulse.server(), 3000ms};
}

} // namespace

TEST(AudioCapture, ListsTheSinkMonitorAndNamesTheDefaultSource)
{
    // Declared first so that the server is still there when the captures that use it are
    // destroyed.
    nuvaro::test::PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());

    const auto sources = AudioCapture::sources(serverOf(pulse));
    ASSERT_TRUE(sources.ok());
    const auto monitor = std::find_if(sources.value().begin(), sources.value().end(),
                                      [](const auto& s) { return s.name == QLatin1String("sys.monitor"); });
    // A missing monitor must stop the test here, since the iterator is dereferenced next.
    ASSERT_NE(monitor, sources.value().end());
    EXPECT_TRUE(monitor->isMonitor);
    EXPECT_FALSE(monitor->description.isEmpty());

    const auto name = AudioCapture::defaultSourceName(serverOf(pulse));
    ASSERT_TRUE(name.ok());
    EXPECT_EQ(name.value(), QStringLiteral("sys.monitor"));
}

// What the default sink plays arrives as 48 kHz stereo float, stamped on the
// host clock when it was captured, chunk after chunk without gaps or
// overlaps; after stop() nothing more comes.
TEST(AudioCapture, RecordsWhatTheDefaultSinkPlaysOnTheHostClock)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    Sink sink;
    // Taken before the start and from the same clock as the stamps, so the two can be compared
    // below.
    const auto started = HostClock::system().now();
    auto capture = AudioCapture::start(AudioCapture::kSystemOutput, sink.chunkHandler(), sink.endHandler(),
                                       serverOf(pulse), HostClock::system());
    ASSERT_TRUE(capture.ok()) << qPrintable(capture.error().message());
    // A tone of 1000 Hz for 1.5 seconds. The capture is already running, so the beginning of the
    // tone is not missed.
    auto player = pulse.playTone(1000, 1.5);
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->waitForFinished(10000));
    // Long enough for the stamps to settle (below).
    QThread::msleep(200 + 2 * SampleClock::kSettle.count());
    // What the stream holds and the sink's monitor owes, plus a chunk.
    EXPECT_GE(capture.value()->latency(), 20ms);
    EXPECT_LT(capture.value()->latency(), 3s);
    capture.value()->stop();
    // A stopped capture holds nothing back, so it owes no more sound.
    EXPECT_EQ(capture.value()->latency(), 0ms);
    // Counted after stop() has returned; a chunk delivered during the following 200 ms would raise
    // the count. From here on the test reads the chunks without the lock, relying on the same
    // promise.
    const std::size_t stoppedAt = sink.count();
    QThread::msleep(200);
    EXPECT_EQ(sink.count(), stoppedAt);
    EXPECT_FALSE(sink.end);

    // More than twenty chunks are needed because the last twenty are checked for gaps as the
    // settled part of the recording.
    ASSERT_GT(stoppedAt, 20u);
    std::vector<float> samples;
    // When a player starts, the sink lowers its latency, and the latency
    // the stream reported before turns out overstated: stamps jump ahead
    // then, as the measure settles. Once it settled, chunks follow each
    // other exactly.
    int lateGaps = 0;
    QString gaps;
    for (std::size_t i = 0; i < sink.chunks.size(); ++i) {
        const AudioChunk& c = sink.chunks[i];
        ASSERT_EQ(c.sampleRate(), 48000);
        ASSERT_EQ(c.channels(), 2);
        ASSERT_EQ(c.sampleFormat(), nuvaro::platform::media::SampleFormat::Float32);
        samples.insert(samples.end(), c.floatSamples().begin(), c.floatSamples().end());
        if (i > 0) {
            const AudioChunk& p = sink.chunks[i - 1];
            // Holds for the whole recording, settled or not: a chunk may start late, but never
            // before the previous one has ended.
            EXPECT_GE(c.time(), p.time() + p.duration()) << i;
            if (c.time() != p.time() + p.duration())
                gaps += QStringLiteral(" %1 ms before chunk %2 of %3;")
                            .arg(double((c.time() - p.time() - p.duration()).count()) / 1e6)
                            .arg(i)
                            .arg(sink.chunks.size());
            // Selects the last twenty chunks: of 100, those from index 80 on. Earlier gaps are
            // gathered in the text for a failure message but do not count.
            if (i + 20 >= sink.chunks.size())
                lateGaps += c.time() != p.time() + p.duration();
        }
    }
    EXPECT_EQ(lateGaps, 0) << qPrintable(gaps);
    // Stamped when captured: after the start, and not later than it arrived.
    EXPECT_GT(sink.chunks.front().time(), started - 500ms);
    EXPECT_LT(sink.chunks.front().time(), started + 2s);
    // The played frequency must be clearly present and another one nearly absent, so noise across
    // all frequencies would not pass for the tone.
    EXPECT_GT(nuvaro::test::toneLevel(samples, 1000), 0.05);
    EXPECT_LT(nuvaro::test::toneLevel(samples, 700), 0.01);
}

TEST(AudioCapture, FailsWithoutServerOrSourceAndEndsWhenTheServerGoes)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    Sink sink;

    // The address of a server that does not answer, used to tell an unreachable server from a
    // missing source on a working one.
    const AudioServer dead{pulse.deadServer(), 2000ms};
    auto none = AudioCapture::start(AudioCapture::kSystemOutput, sink.chunkHandler(), sink.endHandler(), dead);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind(), AudioError::Kind::NoServer);
    EXPECT_FALSE(AudioCapture::sources(dead).ok());

    auto missing = AudioCapture::start(QStringLiteral("no-such-source"), sink.chunkHandler(), sink.endHandler(),
                                       serverOf(pulse));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), AudioError::Kind::NoSource);
    // Neither failed start may call the end handler, which is kept for captures that did begin. It
    // also leaves the Sink unused for the capture that follows.
    EXPECT_FALSE(sink.end);

    auto capture = AudioCapture::start(AudioCapture::kSystemOutput, sink.chunkHandler(), sink.endHandler(),
                                       serverOf(pulse));
    ASSERT_TRUE(capture.ok());
    QProcess kill;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Directs pactl to the private server, so that the module is unloaded there and not from the
    // sound server of whoever runs the test.
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(pulse.server()));
    kill.setProcessEnvironment(env);
    // Unloading the null sink takes its monitor away, which is the source being recorded.
    kill.start(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QStringLiteral("module-null-sink")});
    ASSERT_TRUE(kill.waitForFinished(10000));
    // The end arrives on the capture's thread some time after pactl has finished, so the test
    // waits for it instead of looking once.
    EXPECT_TRUE(sink.waitFor([&] { return sink.end.has_value(); }));
}
