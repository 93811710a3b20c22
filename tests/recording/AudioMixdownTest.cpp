/*
 * Runs the mixdown on small synthetic movies and inspects what it leaves behind: streams, packets,
 * decoded tones and the folder around them. The fixture writes the movies into a temporary folder;
 * mixdown() turns the asynchronous run into a blocking call and hands back an Outcome. The success
 * cases compare the output with the input or with known tones, while the failure cases check that
 * neither a partial nor a stale file stays. Digests of the input are taken before the run, so that
 * any change to it shows afterwards.
 */
#include "recording/AudioMixdown.h"

#include "platform/media/Demuxer.h"

#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using namespace nuvaro::platform::media;
using nuvaro::recording::AudioMixdown;
using nuvaro::recording::RecorderError;
using nuvaro::test::SynthMovie;

namespace {

// What the completion callback reported; an empty error means success. The counter is shared with
// the callback, so it can still be read after mixdown() has returned.
struct Outcome {
    std::optional<RecorderError> error;
    bool onCallersThread = true;
    std::shared_ptr<std::atomic<int>> calls;
};

// Blocks until the callback has fired or 60 s have passed. A timeout comes back as an error with a
// count that is normally 0, so the check for exactly one call catches it even in tests that expect
// an error.
Outcome mixdown(const QString& input, const QString& output)
{
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::promise<Outcome> done;
    const auto caller = std::this_thread::get_id();
    AudioMixdown::run(input, output, [&done, calls, caller](std::optional<RecorderError> error) {
        // A promise throws when it is set twice, so only the first call sets it. Later calls still
        // raise the counter, which is how a repeated callback becomes visible to the tests.
        if (++*calls == 1)
            done.set_value(Outcome{std::move(error), std::this_thread::get_id() == caller, calls});
    });
    auto future = done.get_future();
    if (future.wait_for(60s) != std::future_status::ready)
        return Outcome{RecorderError(QStringLiteral("timed out")), false, calls};
    return future.get();
}

QByteArray digest(const QString& path)
{
    return QCryptographicHash::hash(nuvaro::test::fileContents(path), QCryptographicHash::Sha256);
}

// Nothing but the input (and what the test put there) in the folder.
QStringList leftovers(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QStringList{QStringLiteral("*.mixing-*")}, QDir::Files);
}

class AudioMixdownTest : public ::testing::Test {
protected:
    // The writer returns a failure text that is empty on success. EXPECT is used because a fatal
    // ASSERT needs a function returning void, and this one returns the path.
    QString make(const QString& name, const SynthMovie& movie)
    {
        const QString path = m_dir.filePath(name);
        const QString failure = nuvaro::test::writeSynthMovie(path, movie);
        EXPECT_EQ(failure, QString()) << name.toStdString();
        return path;
    }

    // GoogleTest builds a new fixture for each test, so every test starts with an empty folder,
    // and the folder is deleted with the fixture.
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(AudioMixdownTest, TwoAudioTracksBecomeOneBesideTheUntouchedVideo)
{
    SynthMovie movie;
    movie.pictures.front().displayMatrix = DisplayMatrix::rotation(-90);
    // B-frames are stored out of display order, so decode and presentation times differ and
    // comparing both further down has a point.
    movie.pictures.front().bFrames = true;
    // The two rates differ, so the second track must be resampled to the 48000 Hz expected of the
    // output. The two frequencies differ so that each source can be found again in the mix.
    movie.tones = {{440, 48000, 0.25}, {1250, 44100, 0.25}}; // system audio and a microphone
    const QString input = make(QStringLiteral("nuvaro_rec_1700000000_raw.mp4"), movie);
    const QString output = m_dir.filePath(QStringLiteral("nuvaro_rec_1700000000.mp4"));
    {
        // The enclosing block closes this file before the run, so its bytes are on disk and no
        // handle is open when it gets replaced.
        QFile stale(output); // replaced on success
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("an old movie");
    }
    const QByteArray before = digest(input);

    const Outcome outcome = mixdown(input, output);
    ASSERT_FALSE(outcome.error) << outcome.error->message().toStdString();
    EXPECT_FALSE(outcome.onCallersThread);
    EXPECT_EQ(digest(input), before);
    EXPECT_TRUE(leftovers(m_dir).isEmpty());

    const auto streams = nuvaro::test::streamsOf(output);
    // Fatal, because the references below index both entries.
    ASSERT_EQ(streams.size(), 2u);
    const StreamParameters& video = streams[0];
    const StreamParameters& audio = streams[1];
    EXPECT_EQ(video.kind(), StreamKind::Video);
    EXPECT_EQ(video.displayMatrix(), DisplayMatrix::rotation(-90));
    EXPECT_EQ(audio.kind(), StreamKind::Audio);
    EXPECT_EQ(audio.codecName(), QStringLiteral("aac"));
    EXPECT_EQ(audio.sampleRate(), 48000);
    EXPECT_EQ(audio.channels(), 2);
    // The encoder does not hit its target rate exactly; anything from 120000 to 200000 passes.
    EXPECT_NEAR(double(audio.bitRate()), 160000.0, 40000.0);
    const QByteArray bytes = nuvaro::test::fileContents(output);
    EXPECT_LT(bytes.indexOf("moov"), bytes.indexOf("mdat")); // laid out for streaming

    // The same video packets: bytes, times and key frames.
    const auto original = nuvaro::test::readPackets(input, 0);
    const auto copied = nuvaro::test::readPackets(output, video.index());
    ASSERT_EQ(copied.size(), original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
        ASSERT_TRUE(std::ranges::equal(copied[i].data(), original[i].data())) << "packet " << i;
        // The two files may use different time bases, so equal times can have different tick
        // counts. Both sides are converted to nanoseconds first.
        EXPECT_EQ(toNanoseconds(copied[i].pts(), copied[i].timeBase()),
                  toNanoseconds(original[i].pts(), original[i].timeBase()));
        EXPECT_EQ(toNanoseconds(copied[i].dts(), copied[i].timeBase()),
                  toNanoseconds(original[i].dts(), original[i].timeBase()));
        EXPECT_EQ(copied[i].isKeyFrame(), original[i].isKeyFrame());
    }

    // Both tones are in the mix, for the whole length.
    const auto mixed = nuvaro::test::decodeAudio(output);
    // The samples are interleaved stereo: 192000 of them are 96000 frames, or 2.0 s at 48000 Hz.
    // The tolerance leaves room for encoder padding.
    EXPECT_NEAR(mixed.size() / 2 / 48000.0, 2.0, 0.05);
    EXPECT_GT(nuvaro::test::toneLevel(mixed, 440), 0.08);
    EXPECT_GT(nuvaro::test::toneLevel(mixed, 1250), 0.08);
    // 800 Hz is in neither source, so a level here would mean distortion or noise rather than a
    // mix.
    EXPECT_LT(nuvaro::test::toneLevel(mixed, 800), 0.01);
    EXPECT_EQ(*outcome.calls, 1);
}

TEST_F(AudioMixdownTest, OnlyTheFirstVideoTrackIsKept)
{
    SynthMovie movie;
    SynthMovie::Picture second;
    // Unlike the 320 pixels expected of the first picture, so the width alone tells which of the
    // two tracks was kept.
    second.width = 160;
    second.height = 120;
    movie.pictures.push_back(second);
    movie.tones = {{440, 48000, 0.25}};
    const QString input = make(QStringLiteral("two_videos.mp4"), movie);
    // Odd bytes in the name: neither a protocol nor a pattern to FFmpeg.
    const QString output = m_dir.filePath(QStringLiteral("mixed %d:1 \u00e9.mp4"));
    const Outcome outcome = mixdown(input, output);
    ASSERT_FALSE(outcome.error) << outcome.error->message().toStdString();
    const auto streams = nuvaro::test::streamsOf(output);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].kind(), StreamKind::Video);
    EXPECT_EQ(streams[0].width(), 320);
    EXPECT_EQ(streams[1].kind(), StreamKind::Audio);
    EXPECT_EQ(nuvaro::test::readPackets(output, 0).size(), nuvaro::test::readPackets(input, 0).size());
}

TEST_F(AudioMixdownTest, FailuresLeaveNoOutputAndTheInputAsItWas)
{
    // Left as constructed: it has a picture but no tones.
    SynthMovie videoOnly;
    SynthMovie audioOnly;
    audioOnly.pictures.clear();
    audioOnly.tones = {{440, 48000, 0.25}, {660, 48000, 0.25}};
    SynthMovie whole;
    whole.duration = 3s;
    whole.tones = {{440, 48000, 0.25}, {660, 48000, 0.25}};
    const QString cut = make(QStringLiteral("cut.mp4"), whole);
    {
        // Cut off in the middle of the media, behind the index.
        const QByteArray bytes = nuvaro::test::fileContents(cut);
        QFile file(cut);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file was written whole and is now reduced to its first half, so the header can be
        // read but the packets run out.
        file.write(bytes.left(bytes.size() / 2));
    }
    const QString junk = m_dir.filePath(QStringLiteral("junk.mp4"));
    {
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(10000, '\x01'));
    }
    const QString noAudio = make(QStringLiteral("video_only.mp4"), videoOnly);
    const QString noVideo = make(QStringLiteral("audio_only.mp4"), audioOnly);
    const QString missing = m_dir.filePath(QStringLiteral("missing.mp4"));
    // A track whose clock jumped: its audio sits hours after the rest.
    const QString jumped = m_dir.filePath(QStringLiteral("jumped.mp4"));
    // One offset for each track, the picture and then the two tones: only the second tone is
    // moved, by two hours.
    ASSERT_EQ(nuvaro::test::loopMovie(make(QStringLiteral("jump_source.mp4"), whole), jumped, 1, 0s, {0s, 0s, 2h}),
              QString());

    const QString noMix = QStringLiteral("Recording has no video or audio to mix");
    // The last row reuses the movie without audio but expects a different message from the first
    // row, so a shared path has to be noticed before the missing audio is.
    const struct {
        const char* what;
        QString input;
        QString output; // empty: the default output beside the input
        QString expected; // empty: any platform error
    } rows[] = {
        {"video only", noAudio, {}, noMix},
        {"audio only", noVideo, {}, noMix},
        {"cut off in the middle", cut, {}, {}},
        {"not a movie", junk, {}, {}},
        {"no such file", missing, {}, {}},
        {"audio hours away from the rest", jumped, {}, QStringLiteral("Reading failed while mixing")},
        {"the output is the input", noAudio, noAudio, QStringLiteral("Cannot write the mixed recording")},
    };
    for (const auto& row : rows) {
        const QString output = row.output.isEmpty() ? m_dir.filePath(QStringLiteral("out.mp4")) : row.output;
        // A file is planted at the default output to show that a failed run removes it. The row
        // whose output is its input must skip this, or the input would be overwritten before the
        // run.
        if (row.output.isEmpty()) {
            QFile stale(output);
            ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
            stale.write("stale");
        }
        // The missing file has no digest to take, so its comparison is skipped below.
        const bool inputExists = QFile::exists(row.input);
        const QByteArray before = inputExists ? digest(row.input) : QByteArray();

        const Outcome outcome = mixdown(row.input, output);
        // Fatal, since the message is read from the error next; a failure here also ends the
        // remaining rows.
        ASSERT_TRUE(outcome.error.has_value()) << row.what;
        EXPECT_FALSE(outcome.onCallersThread) << row.what;
        EXPECT_FALSE(outcome.error->message().isEmpty()) << row.what;
        if (!row.expected.isEmpty()) {
            EXPECT_EQ(outcome.error->message(), row.expected) << row.what;
        }
        if (row.output.isEmpty()) {
            EXPECT_FALSE(QFile::exists(output)) << row.what;
        }
        EXPECT_TRUE(leftovers(m_dir).isEmpty()) << row.what;
        if (inputExists) {
            EXPECT_EQ(digest(row.input), before) << row.what;
        }
        EXPECT_EQ(*outcome.calls, 1) << row.what;
    }
}

TEST_F(AudioMixdownTest, TwoFullScaleTracksClipInsteadOfWrapping)
{
    SynthMovie movie;
    movie.duration = 1s;
    movie.tones = {{500, 48000, 0.9}, {500, 48000, 0.9}}; // in phase: the sum is 1.8
    const QString input = make(QStringLiteral("loud.mp4"), movie);
    const QString output = m_dir.filePath(QStringLiteral("loud_mixed.mp4"));
    const Outcome outcome = mixdown(input, output);
    ASSERT_FALSE(outcome.error) << outcome.error->message().toStdString();

    const auto mixed = nuvaro::test::decodeAudio(output);
    // More than half a second of stereo, so the loop below has frames left after its skip.
    ASSERT_GT(mixed.size(), 48000u);
    float peak = 0;
    // Samples i and i + 2 are neighbours in the left channel. The loop starts at index 9600, which
    // is frame 4800 or 0.1 s in, and stops early enough that i + 2 stays in range.
    float largestStep = 0;
    // Skip the encoder's fade-in; look at the left channel.
    for (std::size_t i = 2 * 4800; i + 2 < mixed.size(); i += 2) {
        peak = std::max(peak, std::abs(mixed[i]));
        largestStep = std::max(largestStep, std::abs(mixed[i + 2] - mixed[i]));
    }
    // A clipped 500 Hz wave moves at most ~0.12 of full scale per sample; a
    // wrapped one jumps across the whole range.
    EXPECT_GT(peak, 0.9f);
    // A wrap would jump by nearly 2.0. The limit of 0.5 lies far below that, yet leaves the lossy
    // encoder room above the 0.12 of a clean wave.
    EXPECT_LT(largestStep, 0.5f);
}
