// The session's sound: placed by when it was captured, however late a
// source delivers it.
#include "SessionRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace nuvaro::test::session;

namespace {

// `seconds` of a 440 Hz sine at half of full scale captured from `at`, in
// chunks of `chunk` seconds, in phase with any other such sound.
std::vector<AudioChunk> toneFrom(double at, double seconds, double chunk)
{
    std::vector<AudioChunk> chunks;
    const int per = int(chunk * 48000);
    const auto first = std::int64_t(std::llround(at * 48000));
    for (int done = 0; done < int(seconds * 48000); done += per) {
        std::vector<float> samples(std::size_t(per) * 2);
        for (int i = 0; i < per; ++i) {
            const double phase = 2 * 3.14159265358979 * 440 * double(first + done + i) / 48000;
            samples[std::size_t(i) * 2] = samples[std::size_t(i) * 2 + 1] = float(0.5 * std::sin(phase));
        }
        chunks.push_back(AudioChunk::fromFloat(48000, 2, samples, toTime(at + double(done) / 48000)));
    }
    return chunks;
}

} // namespace

// A microphone that delivers 2 s blocks up to 2 s late: every block reaches
// the movie at the time it was captured (none dropped for arriving all at
// once), the stop waits for the block still due, and a pause keeps the
// sound captured before it even when it arrives during the pause.
TEST(RecordingSession, LateSoundLandsAtItsOwnTime)
{
    RecordingSession::Options options = displayOptions();
    options.mic = true;
    Rig rig(options);
    ASSERT_TRUE(rig.start());
    rig.mic->latency = 2s;
    const auto block = [&](double at) {
        for (const AudioChunk& chunk : toneFrom(at, 2.0, 1.0 / 6))
            rig.mic->onChunk(chunk); // all at once, as such a source sends them
        rig.session->drain();
    };
    rig.frame(1000.0);
    rig.frame(1001.0);
    rig.clockTo(1002.0);
    block(1000.0);
    rig.frame(1002.5);
    rig.clockTo(1003.0);
    rig.session->pause();
    rig.session->drain();
    rig.clockTo(1004.0);
    block(1002.0); // 1 s of it before the pause
    rig.clockTo(1005.0);
    rig.session->resume();
    rig.session->drain();
    rig.frame(1005.5);
    rig.clockTo(1006.0);
    block(1004.0); // 1 s of it after the resume
    rig.clockTo(1007.0);
    rig.session->stop();
    rig.session->drain();
    Rig::settle();
    EXPECT_NE(rig.events.back().kind, Kind::Stopped) << "did not wait for the sound still due";
    rig.clockTo(1008.0);
    block(1006.0);
    ASSERT_TRUE(rig.waitForEnd());
    ASSERT_EQ(rig.events.back().kind, Kind::Stopped) << rig.events.back().text.toStdString();

    // 3 s before the pause and 2 s after it.
    const std::vector<double> video = times(rig.events.back().text, 0);
    ASSERT_FALSE(video.empty());
    EXPECT_NEAR(video.back(), 5.0, 0.002);
    const std::vector<float> audio = nuvaro::test::decodeAudio(rig.events.back().text);
    const double audioStart = times(rig.events.back().text, 1).front();
    EXPECT_NEAR(audioStart, 0.0, 0.03);
    EXPECT_NEAR(audioStart + double(audio.size() / 2) / 48000, 5.0, 0.05);
    const std::vector<double> silent = nuvaro::test::silentBlocks(audio);
    EXPECT_TRUE(silent.empty()) << silent.size() << " silent blocks, at " << ::testing::PrintToString(silent);
}

// Sources opened ahead, during a countdown (prepare()): what they captured
// before start() is never in the movie, even when it arrives after the
// start and no picture comes (the movie is then the sound from the start on,
// over a black picture). A microphone that can't be opened fails the
// session at once, and the start does nothing more.
TEST(RecordingSession, SoundOpenedAheadKeepsOnlyWhatFollowsTheStart)
{
    RecordingSession::Options options = displayOptions();
    options.mic = true;
    {
        Rig rig(options);
        rig.session->prepare();
        rig.session->drain();
        ASSERT_TRUE(rig.mic);
        EXPECT_TRUE(rig.mic->onChunk);
        EXPECT_TRUE(rig.events.empty());
        rig.mic->latency = 2s;
        const auto deliver = [&](double at, double seconds) {
            for (const AudioChunk& chunk : toneFrom(at, seconds, 0.1))
                rig.mic->onChunk(chunk);
            rig.session->drain();
        };
        deliver(1000.0, 1.0); // while counting down
        rig.clockTo(1002.0);
        ASSERT_TRUE(rig.start());
        ASSERT_EQ(rig.events.front().kind, Kind::Started);
        rig.clockTo(1003.0);
        deliver(1001.0, 2.0); // 2 s late: its first half from the countdown
        rig.clockTo(1003.5);
        deliver(1003.0, 0.5);
        rig.session->stop();
        rig.session->drain();
        rig.tickTo(1010.0); // the wait for a first picture ends
        ASSERT_TRUE(rig.waitForEnd());
        ASSERT_EQ(rig.events.back().kind, Kind::Stopped) << rig.events.back().text.toStdString();
        const std::vector<float> audio = nuvaro::test::decodeAudio(rig.events.back().text);
        const double audioStart = times(rig.events.back().text, 1).front();
        EXPECT_NEAR(audioStart, 0.0, 0.03);
        EXPECT_NEAR(audioStart + double(audio.size() / 2) / 48000, 1.5, 0.05);
        EXPECT_TRUE(nuvaro::test::silentBlocks(audio).empty());
    }
    {
        Rig rig(options);
        rig.micError = QStringLiteral("No microphone found");
        rig.session->prepare();
        ASSERT_TRUE(rig.waitForEnd());
        EXPECT_EQ(rig.events, std::vector<Event>{Event::failed(QStringLiteral("No microphone found"))});
        EXPECT_TRUE(rig.files().isEmpty());
        rig.session->start();
        rig.session->drain();
        Rig::settle();
        EXPECT_EQ(rig.events.size(), 1u);
        EXPECT_FALSE(rig.screen);
    }
}
