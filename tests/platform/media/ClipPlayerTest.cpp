/*
 * Opens sound clips from memory, meters them and plays them to a sound server. Levels come in two
 * ways: averagePowerAt takes a position and works without playback, while averagePower follows the
 * playback under way. The playback tests start a private server, name it in PULSE_SERVER, set the
 * callbacks and only then call play.
 */
#include "platform/media/ClipPlayer.h"

#include "platform/audio/AudioCapture.h"
#include "platform/media/Demuxer.h"
#include "support/PrivatePulse.h"
#include "support/SpeechFixture.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

using namespace std::chrono_literals;
using nuvaro::test::waitUntil;
using nuvaro::platform::audio::AudioCapture;
using nuvaro::platform::audio::AudioServer;
using nuvaro::platform::media::AudioChunk;
using nuvaro::platform::media::ClipPlayer;
using nuvaro::platform::media::Demuxer;

TEST(ClipPlayer, OpensOnlyTheBytesItWasGiven)
{
    // Formats that name other inputs are not even recognised, and an input
    // that is no sound fails to open.
    for (const QByteArray& bytes : {QByteArray("ffconcat version 1.0\nfile /etc/hostname\n"),
                                    QByteArray("#EXTM3U\n#EXTINF:1,\nfile:///etc/hostname\n"),
                                    QByteArray("not a sound at all"), QByteArray()}) {
        EXPECT_FALSE(Demuxer::openBytes(bytes).ok()) << bytes.constData();
        EXPECT_FALSE(ClipPlayer::fromBytes(bytes).ok()) << bytes.constData();
    }
}

TEST(ClipPlayer, MetersTheRmsOfTheStretchJustPlayed)
{
    // A level of -20 dB is an RMS of 0.1 of full scale.
    const auto player = ClipPlayer::fromBytes(nuvaro::test::toneWav(440, 1.0, -20.0));
    ASSERT_TRUE(player.ok());
    const ClipPlayer& clip = *player.value();
    EXPECT_NEAR(std::chrono::duration<double>(clip.duration()).count(), 1.0, 0.01);
    for (int channel = 0; channel < clip.channelCount(); ++channel)
        EXPECT_NEAR(clip.averagePowerAt(channel, 500ms), -20.0, 0.2);
    // Nothing has been played before position 0, so the stretch is empty. A channel one past the
    // last and a clip not yet started also read as silence.
    EXPECT_EQ(clip.averagePowerAt(0, 0ms), ClipPlayer::kSilenceDb);
    EXPECT_EQ(clip.averagePowerAt(clip.channelCount(), 500ms), ClipPlayer::kSilenceDb);
    EXPECT_EQ(clip.averagePower(0), ClipPlayer::kSilenceDb);
}

TEST(ClipPlayer, PlaysSpeechToTheOutputAndReportsTheEnd)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    // The PulseAudio client library picks its server from this variable, so it has to be set
    // before playback connects.
    qputenv("PULSE_SERVER", pulse.server());
    const QByteArray speech = nuvaro::test::speechWav(QStringLiteral("Hello, how can I help?"));
    ASSERT_FALSE(speech.isEmpty());

    // The capture callback writes loudest while the test reads it, hence the mutex. Both are
    // declared before capture so that they outlive the callback that refers to them.
    std::mutex mutex;
    double loudest = 0;
    auto capture = AudioCapture::start(
        AudioCapture::kSystemOutput,
        [&](const AudioChunk& chunk) {
            std::lock_guard lock(mutex);
            for (float s : chunk.floatSamples())
                loudest = std::max(loudest, static_cast<double>(std::abs(s)));
        },
        [](const auto&) {}, AudioServer{pulse.server(), 3000ms});
    ASSERT_TRUE(capture.ok());

    auto made = ClipPlayer::fromBytes(speech);
    ASSERT_TRUE(made.ok());
    std::unique_ptr<ClipPlayer> player = std::move(made).value();
    // Empty means no report yet, which a plain bool could not tell from a reported failure.
    std::optional<bool> finished;
    bool decodeError = false;
    player->onFinished = [&](bool ok) { finished = ok; };
    player->onDecodeError = [&] { decodeError = true; };
    ASSERT_TRUE(player->play());
    double metered = ClipPlayer::kSilenceDb;
    // The condition also samples the meter on each poll, because the level has to be caught while
    // the clip is sounding.
    ASSERT_TRUE(waitUntil([&] {
        metered = std::max(metered, player->averagePower(0));
        return finished.has_value();
    }));
    EXPECT_TRUE(*finished);
    EXPECT_FALSE(decodeError);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_GT(metered, -40.0);
    // Captured sound may arrive after the end is reported, so allow it more time. The result is
    // ignored here because the check below decides.
    waitUntil([&] {
        std::lock_guard lock(mutex);
        return loudest > 0.05;
    }, 3s);
    std::lock_guard lock(mutex);
    EXPECT_GT(loudest, 0.05);
}

TEST(ClipPlayer, StopEndsPlaybackWithoutReporting)
{
    nuvaro::test::PrivatePulse pulse;
    ASSERT_FALSE(pulse.server().isEmpty());
    qputenv("PULSE_SERVER", pulse.server());
    // Three seconds leave the tone well short of its end when stop is called.
    auto made = ClipPlayer::fromBytes(nuvaro::test::toneWav(440, 3.0, -20.0));
    ASSERT_TRUE(made.ok());
    std::unique_ptr<ClipPlayer> player = std::move(made).value();
    bool reported = false;
    player->onFinished = [&](bool) { reported = true; };
    ASSERT_TRUE(player->play());
    // Waiting for the meter to pass -30 dB shows that the -20 dB tone is really under way before
    // it is stopped.
    ASSERT_TRUE(waitUntil([&] { return player->averagePower(0) > -30; }));
    player->stop();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->averagePower(0), ClipPlayer::kSilenceDb);
    // This condition never holds, so the full 300 ms pass and a late report would still be
    // noticed.
    waitUntil([] { return false; }, 300ms);
    EXPECT_FALSE(reported);
}
