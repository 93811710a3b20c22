#pragma once

#include "platform/Result.h"
#include "platform/media/MediaError.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace nuvaro::platform::media {

// Plays a short sound held in memory (a spoken clip of a few seconds) on the
// default audio output, and meters what it plays. The whole clip is decoded
// when the player is made, in the output's own rate and channel count, so
// playing starts at once and the meter reads the very samples that went out.
//
// The end of playback and a damaged stretch of the clip reach the owner as
// onFinished and onDecodeError, on the event loop, never from inside play()
// or stop(). Main thread only.
class ClipPlayer final : public QObject {
    Q_OBJECT
public:
    // Power of silence, in dBFS: what averagePower() reads before playing
    // and for all-zero samples.
    static constexpr double kSilenceDb = -160.0;
    // The meter's window: the stretch last played.
    static constexpr std::chrono::microseconds kMeterWindow{33333};

    // Decodes `bytes` (see Demuxer::openBytes for the formats). Fails when
    // the data holds no audio stream or not one frame decodes; a clip that
    // breaks off later keeps what decoded and reports onDecodeError when
    // playback reaches the break.
    static Result<std::unique_ptr<ClipPlayer>, MediaError> fromBytes(const QByteArray& bytes,
                                                                     QObject* parent = nullptr);
    ~ClipPlayer() override;

    int channelCount() const { return m_channels; }
    int sampleRate() const { return m_rate; }
    std::chrono::microseconds duration() const;

    // Starts playing from the start; false when the output could not be
    // opened (no sound server, the stream refused).
    bool play();
    // Ends playback at once, reporting nothing.
    void stop();
    bool isPlaying() const;

    // The RMS of `channel` over the kMeterWindow just played (by the
    // output's processed position), in dBFS; kSilenceDb when nothing played.
    double averagePower(int channel) const;
    // The same over the frames [end - window, end) of the decoded clip, for
    // a position of `played` from the start.
    double averagePowerAt(int channel, std::chrono::microseconds played) const;

    // Playback ran to its end (true) or the output failed on the way (false).
    std::function<void(bool successfully)> onFinished;
    std::function<void()> onDecodeError;

private:
    ClipPlayer(std::vector<float> samples, int rate, int channels, bool brokenTail, QObject* parent);
    void stateChanged();
    void report(bool decodeError, bool successfully);

    struct Output;
    std::vector<float> m_samples; // interleaved
    int m_rate = 0;
    int m_channels = 0;
    bool m_brokenTail = false;
    std::unique_ptr<Output> m_output;
    quint64 m_generation = 0;
};

} // namespace nuvaro::platform::media
