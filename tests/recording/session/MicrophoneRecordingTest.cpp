// A recording with the microphone and the system's audio on a real X server
// and a sound server of the test's own: the microphone is a null sink
// remapped into a source and fed with speech, the system's audio plays a
// tone, and the delivered movie holds both in its one audio track.
#include "recording/RecordingSession.h"

#include "platform/capture/ScreenRegistry.h"

#include "support/MediaFixtures.h"
#include "support/PrivatePulse.h"
#include "support/SpeechFixture.h"
#include "support/display/ColouredWindow.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using nuvaro::platform::media::StreamKind;
using nuvaro::recording::RecordingSession;
using nuvaro::recording::RecordingSources;
using Event = RecordingSession::Event;

namespace {

// The left channel in 100 ms blocks from the first that holds the 440 Hz
// tone: in how many the tone (the best-fitting sine) stands above 0.05, and
// in how many something else is left (RMS above 0.02) once that sine is
// taken out. Block by block, so that a chunk the loaded machine dropped
// shifts no phase beyond its block. The blocks before the tone are left out:
// a null sink's monitor begins delivering only at the end of the block the
// sink was rendering when the recording connected (up to 2 s).
struct Blocks {
    int total = 0;
    int withTone = 0;
    int besidesTheTone = 0;
};

Blocks blocksOf(const std::vector<float>& stereo)
{
    const std::size_t block = 4800;
    Blocks blocks;
    for (std::size_t start = 0; start + 2 * block <= stereo.size(); start += 2 * block) {
        double s = 0;
        double c = 0;
        for (std::size_t i = 0; i < block; ++i) {
            const double phase = 2 * std::numbers::pi * 440 * double(i) / 48000;
            s += stereo[start + 2 * i] * std::sin(phase);
            c += stereo[start + 2 * i] * std::cos(phase);
        }
        s *= 2.0 / block;
        c *= 2.0 / block;
        double rest = 0;
        for (std::size_t i = 0; i < block; ++i) {
            const double phase = 2 * std::numbers::pi * 440 * double(i) / 48000;
            const double r = stereo[start + 2 * i] - s * std::sin(phase) - c * std::cos(phase);
            rest += r * r;
        }
        const bool tone = std::hypot(s, c) > 0.05;
        if (!tone && blocks.withTone == 0)
            continue;
        ++blocks.total;
        if (tone)
            ++blocks.withTone;
        if (std::sqrt(rest / block) > 0.02)
            ++blocks.besidesTheTone;
    }
    return blocks;
}

// Starts a recording of the primary display with `options`, its events
// into `events`; null (the test failed) when it did not start.
std::shared_ptr<RecordingSession> startOnPrimary(RecordingSession::Options options, std::vector<Event>& events,
                                                 std::chrono::milliseconds countdown = {})
{
    const nuvaro::platform::capture::ScreenRegistry registry;
    const auto primary = registry.primary();
    if (!primary) {
        ADD_FAILURE() << "no primary display";
        return nullptr;
    }
    options.targetType = QStringLiteral("display");
    options.targetId = primary->displayId;
    auto session = RecordingSession::create(options, RecordingSources::live());
    session->setOnEvent([&events](const Event& e) { events.push_back(e); });
    if (countdown.count() > 0) {
        // As the capture engine does: the sources open when the countdown
        // begins.
        session->prepare();
        QTest::qWait(int(countdown.count()));
    }
    session->start();
    if (!QTest::qWaitFor([&] { return !events.empty(); }, 10000) || events.front().kind != Event::Kind::Started) {
        ADD_FAILURE() << "not started: " << (events.empty() ? std::string() : events.front().text.toStdString());
        return nullptr;
    }
    return session;
}

// Stops `session` and waits for its end: the delivered file, or empty (the
// test failed).
QString stopAndWait(RecordingSession& session, const std::vector<Event>& events)
{
    session.stop();
    const auto ended = [&] {
        return events.back().kind == Event::Kind::Stopped || events.back().kind == Event::Kind::Failed;
    };
    if (!QTest::qWaitFor(ended, 30000) || events.back().kind != Event::Kind::Stopped) {
        ADD_FAILURE() << "not delivered: " << events.back().text.toStdString();
        return {};
    }
    return events.back().text;
}

} // namespace

// A microphone id that matches no source records the default one.
TEST(LiveRecording, MicrophoneAndSystemAudioEndInOneTrack)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    qputenv("PULSE_SERVER", pulse.server());
    ASSERT_TRUE(pulse.addMicrophone());
    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_EQ(nuvaro::test::writeSpeechWav(
                  speech, QStringLiteral("Hello, this is the microphone speaking while the tone plays along.")),
              QString());

    auto backdrop = nuvaro::test::colouredWindow(Qt::darkBlue, QRect(0, 0, 600, 400));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop.get()));

    RecordingSession::Options options;
    options.systemAudio = true;
    options.mic = true;
    options.micDeviceId = QStringLiteral("no-such-microphone");
    // The tone plays through the whole recording, so that no block holds
    // its start or end.
    auto tone = pulse.playTone(440, 30.0);
    ASSERT_TRUE(tone);
    QTest::qWait(300);
    std::vector<Event> events;
    const auto session = startOnPrimary(options, events);
    ASSERT_TRUE(session);

    auto voice = pulse.play(speech, "mic");
    ASSERT_TRUE(voice);
    for (int i = 0; i < 40; ++i) {
        backdrop->move(5 * (i % 20), 0);
        QTest::qWait(100);
    }
    // A clip of a few seconds; a loaded machine may play it slowly (and a
    // quick one has ended already, when waiting would report false).
    ASSERT_TRUE(voice->state() == QProcess::NotRunning || voice->waitForFinished(30000));
    QTest::qWait(300);

    const QString movie = stopAndWait(*session, events);
    ASSERT_FALSE(movie.isEmpty());
    const auto streams = nuvaro::test::streamsOf(movie);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].kind(), StreamKind::Video);
    EXPECT_EQ(streams[1].kind(), StreamKind::Audio);
    const std::vector<float> audio = nuvaro::test::decodeAudio(movie);
    const Blocks blocks = blocksOf(audio);
    // The recording lasts over 4 s, the sink's first block at most 2 s.
    ASSERT_GE(blocks.total, 25) << audio.size() << " samples decoded";
    // A loaded machine may drop a chunk here and there.
    EXPECT_GE(blocks.withTone, blocks.total * 8 / 10) << "of " << blocks.total;
    // The speech lasts about 3 s; a dropout or two would not make 10 blocks.
    EXPECT_GE(blocks.besidesTheTone, 10) << "of " << blocks.total;
    QFile::remove(movie);
    tone->kill();
    tone->waitForFinished(5000);
}

namespace {

double seconds(std::chrono::nanoseconds t)
{
    return std::chrono::duration<double>(t).count();
}

} // namespace

// A microphone's sound reaches the movie whole and at its own time, from a
// source that delivers every 20 ms as from one that delivers 2 s blocks up
// to 2 s late: no silent stretch, and the sound lasts as long as the
// picture (the stop waits for what the source still owes, which a block
// source's reported latency understates once it has run a while).
TEST(LiveRecording, EveryMicrophoneSampleReachesTheMovie)
{
    struct Row {
        const char* what;
        bool late;
    };
    for (const Row row : {Row{"20 ms source", false}, Row{"2 s late source", true}}) {
        SCOPED_TRACE(row.what);
        nuvaro::test::PrivatePulse pulse;
        ASSERT_FALSE(pulse.server().isEmpty());
        qputenv("PULSE_SERVER", pulse.server());
        std::unique_ptr<QProcess> voice;
        if (row.late) {
            ASSERT_TRUE(pulse.addLateMicrophone());
        } else {
            ASSERT_TRUE(pulse.addMicrophone());
            // Played with a short latency, so that the microphone delivers
            // from the moment the recording connects.
            voice = pulse.playTone(440, 60.0, "mic", 20);
            ASSERT_TRUE(voice);
            QTest::qWait(500);
        }

        auto backdrop = nuvaro::test::colouredWindow(Qt::darkGreen, QRect(0, 0, 400, 300));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop.get()));
        RecordingSession::Options options;
        options.mic = true;
        std::vector<Event> events;
        // A stream's measured latency wanders while it settles in its first
        // second; the engine's countdown covers that.
        const auto session = startOnPrimary(options, events, std::chrono::milliseconds(1500));
        ASSERT_TRUE(session);
        for (int i = 0; i < 25; ++i) {
            backdrop->move(10 * (i % 10), 0);
            QTest::qWait(200);
        }
        const QString movie = stopAndWait(*session, events);
        ASSERT_FALSE(movie.isEmpty());

        const auto video = nuvaro::test::readPackets(movie, 0);
        const auto audioPackets = nuvaro::test::readPackets(movie, 1);
        ASSERT_FALSE(video.empty());
        ASSERT_FALSE(audioPackets.empty());
        double videoEnd = 0;
        for (const auto& p : video)
            videoEnd = std::max(videoEnd, seconds(p.presentationTime()));
        const double audioStart = seconds(audioPackets.front().presentationTime());
        const std::vector<float> audio = nuvaro::test::decodeAudio(movie);
        const double audioEnd = audioStart + double(audio.size() / 2) / 48000;
        EXPECT_GT(videoEnd, 4.0);
        EXPECT_NEAR(audioStart, 0.0, 0.05);
        EXPECT_NEAR(audioEnd, videoEnd, 0.05) << "audio from " << audioStart;
        std::vector<double> silent = nuvaro::test::silentBlocks(audio, audioStart);
        // A loaded machine may start the source's stream a little after the
        // first picture: that short stretch at the start is time the source
        // gave nothing for. Silence after the first sound is a loss.
        std::size_t leading = 0;
        while (leading < silent.size() && silent[leading] < audioStart + 0.1 * double(leading + 1) && silent[leading] < 1.0)
            ++leading;
        silent.erase(silent.begin(), silent.begin() + std::ptrdiff_t(leading));
        EXPECT_TRUE(silent.empty()) << silent.size() << " silent blocks of "
                                    << audio.size() / 9600 << ", at " << ::testing::PrintToString(silent);
        QFile::remove(movie);
        if (voice) {
            voice->kill();
            voice->waitForFinished(5000);
        }
        qunsetenv("PULSE_SERVER");
    }
}

// A microphone that sounds all along but, once a recording connects to it,
// delivers only from the end of the block it is rendering (a sink played at
// its default latency renders up to 2 s ahead): opened during the
// countdown, its sound is in the movie from the first picture on.
TEST(LiveRecording, SoundOpenedDuringTheCountdownStartsWithThePicture)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    qputenv("PULSE_SERVER", pulse.server());
    ASSERT_TRUE(pulse.addMicrophone());
    auto voice = pulse.playTone(440, 60.0, "mic");
    ASSERT_TRUE(voice);
    // Longer than the sink's first block: the tone sounds from here on.
    QTest::qWait(2500);

    const nuvaro::platform::capture::ScreenRegistry registry;
    const auto primary = registry.primary();
    ASSERT_TRUE(primary);
    auto backdrop = nuvaro::test::colouredWindow(Qt::darkGreen, QRect(0, 0, 400, 300));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop.get()));
    RecordingSession::Options options;
    options.targetType = QStringLiteral("display");
    options.targetId = primary->displayId;
    options.mic = true;
    auto session = RecordingSession::create(options, RecordingSources::live());
    std::vector<Event> events;
    session->setOnEvent([&](const Event& e) { events.push_back(e); });
    session->prepare();
    QTest::qWait(3000); // the countdown
    EXPECT_TRUE(events.empty());
    session->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.empty(); }, 10000));
    ASSERT_EQ(events.front().kind, Event::Kind::Started) << events.front().text.toStdString();
    for (int i = 0; i < 10; ++i) {
        backdrop->move(10 * i, 0);
        QTest::qWait(200);
    }
    const QString movie = stopAndWait(*session, events);
    ASSERT_FALSE(movie.isEmpty());

    const auto audioPackets = nuvaro::test::readPackets(movie, 1);
    ASSERT_FALSE(audioPackets.empty());
    const double audioStart = seconds(audioPackets.front().presentationTime());
    EXPECT_NEAR(audioStart, 0.0, 0.05);
    const std::vector<float> audio = nuvaro::test::decodeAudio(movie);
    ASSERT_GE(audio.size() / 2, std::size_t(48000));
    const std::vector<double> silent = nuvaro::test::silentBlocks(audio, audioStart);
    EXPECT_TRUE(silent.empty()) << silent.size() << " silent blocks of " << audio.size() / 9600 << ", at "
                                << ::testing::PrintToString(silent);
    QFile::remove(movie);
    voice->kill();
    voice->waitForFinished(5000);
    qunsetenv("PULSE_SERVER");
}
