#include "recording/MicrophonePath.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nuvaro::platform::audio::AudioSourceInfo;
using nuvaro::platform::media::AudioChunk;
using nuvaro::recording::MicLevelWatch;
using nuvaro::recording::MicrophonePath;
using nuvaro::recording::VoiceIsolator;

TEST(MicrophonePath, ChoosesTheNamedSourceElseTheDefaultMicrophone)
{
    const std::vector<AudioSourceInfo> sources = {
        {QStringLiteral("sys.monitor"), QStringLiteral("Monitor of sys"), true},
        {QStringLiteral("usb_mic"), QStringLiteral("USB microphone"), false},
        {QStringLiteral("builtin_mic"), QStringLiteral("Built-in"), false},
    };
    const std::vector<AudioSourceInfo> monitorsOnly = {sources[0]};
    const struct {
        const char* what;
        std::vector<AudioSourceInfo> sources;
        QString defaultSource;
        std::optional<QString> wanted;
        std::optional<QString> chosen;
    } rows[] = {
        {"the named one", sources, QStringLiteral("builtin_mic"), QStringLiteral("usb_mic"), QStringLiteral("usb_mic")},
        {"no name: the default", sources, QStringLiteral("builtin_mic"), std::nullopt, QStringLiteral("builtin_mic")},
        {"a name nobody has: the default", sources, QStringLiteral("builtin_mic"), QStringLiteral("gone"),
         QStringLiteral("builtin_mic")},
        {"a monitor is no microphone, named or default", sources, QStringLiteral("sys.monitor"),
         QStringLiteral("sys.monitor"), QStringLiteral("usb_mic")},
        {"only monitors: none", monitorsOnly, QStringLiteral("sys.monitor"), std::nullopt, std::nullopt},
        {"nothing at all", {}, QString(), QStringLiteral("usb_mic"), std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MicrophonePath::chooseSource(row.sources, row.defaultSource, row.wanted), row.chosen) << row.what;
}

namespace {

// Cleans by silencing, and fails from its third chunk on.
class FailingIsolator final : public VoiceIsolator {
public:
    Time latency() const override { return 20ms; }
    std::optional<AudioChunk> process(const AudioChunk& chunk) override
    {
        if (++calls >= 3)
            return std::nullopt;
        return AudioChunk::silence(chunk.format(), chunk.frameCount(), chunk.time() - latency());
    }
    int calls = 0;
};

AudioChunk loud(std::chrono::nanoseconds time)
{
    return AudioChunk::fromFloat(48000, 2, std::vector<float>(960, 0.5f), time);
}

} // namespace

// The isolator cleans the first two chunks; the third fails it, and from
// then on the raw microphone is recorded, with one log line. The level
// watch hears the raw microphone throughout.
// Each way the sound server can turn the microphone down has its own words:
// a stream that cannot be made is not a busy microphone.
TEST(MicrophonePath, EachStartFailureHasItsOwnWords)
{
    using nuvaro::platform::audio::AudioError;
    const struct {
        AudioError::Kind kind;
        QString text;
    } cases[] = {
        {AudioError::Kind::NoSource, QStringLiteral("No microphone found")},
        {AudioError::Kind::StreamFailed, QStringLiteral("Microphone is busy")},
        {AudioError::Kind::StreamUnavailable, QStringLiteral("Microphone output unavailable")},
        {AudioError::Kind::NoServer, AudioError(AudioError::Kind::NoServer).message()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MicrophonePath::errorText(AudioError(c.kind)), c.text) << c.text.toStdString();
}

TEST(MicrophonePath, IsolatorFailureFallsBackToTheRawMicrophoneOnce)
{
    nuvaro::test::LogCapture log;
    auto isolator = std::make_unique<FailingIsolator>();
    MicrophonePath path(nullptr, std::move(isolator));
    path.levelWatch().start(0s);

    for (int i = 0; i < 5; ++i) {
        const auto at = std::chrono::milliseconds(10 * i) + 1s;
        const AudioChunk out = path.take(loud(at), at);
        const bool cleaned = i < 2;
        EXPECT_EQ(out.time(), cleaned ? at - 20ms : at) << i;
        EXPECT_EQ(out.floatSamples()[0], cleaned ? 0.0f : 0.5f) << i;
        EXPECT_EQ(path.isolating(), i < 2) << i;
    }
    EXPECT_EQ(log.messages(QStringLiteral("recording")),
              QStringList{QStringLiteral("[RodediVodedazu] Voice isolation failed; recording the raw mic")});
    // Loud raw sound 1 s in: no silence by 4.9 s although the cleaned
    // chunks were silent.
    EXPECT_EQ(path.levelWatch().check(4900ms), MicLevelWatch::Change::None);
    EXPECT_EQ(path.levelWatch().check(5100ms), MicLevelWatch::Change::Silent);
}
