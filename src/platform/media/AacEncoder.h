#pragma once

#include "platform/Result.h"
#include "platform/media/AudioChunk.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaPacket.h"

#include <QString>

#include <functional>
#include <memory>

namespace nuvaro::platform::media {

// AAC-LC (FFmpeg's native encoder) on its own thread behind a bounded input
// queue, with the same queue rules as H264Encoder: submit() drops when the
// queue is full, submitWaiting() waits.
//
// Chunks may come in any rate, channel count and sample type; they are
// converted to the encoder's. Output times count samples from the first
// chunk's time, so they are gapless and strictly increasing; when a chunk
// starts more than kGapTolerance after the end of the audio so far, the gap
// is filled with silence so that later audio keeps its place. Chunks that
// overlap what was written are appended, never moved back.
class AacEncoder {
public:
    static constexpr std::chrono::milliseconds kGapTolerance{50};

    struct Settings {
        int sampleRate = 48000;
        int channels = 2;
        int bitRate = 160'000; // bit/s
        int queueDepth = 3;
        QString threadLabel = QStringLiteral("com.nuvaro.media.aac");
    };

    // Packets in order on the encoder's thread; times in parameters().timeBase().
    using PacketSink = std::function<void(const EncodedPacket&)>;

    static Result<std::unique_ptr<AacEncoder>, MediaError> create(const Settings& settings, PacketSink sink);

    // Stops the thread; audio not yet encoded is dropped.
    ~AacEncoder();

    const StreamParameters& parameters() const;

    bool isReady() const;
    // False (dropped) when the queue is full, after finish(), or for an
    // invalid chunk.
    bool submit(const AudioChunk& chunk);
    bool submitWaiting(const AudioChunk& chunk);

    // Encodes what is queued and the last partial frame, drains the encoder
    // and waits until every packet went to the sink. The first error, if any.
    Result<void, MediaError> finish();

    struct Impl;

private:
    explicit AacEncoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace nuvaro::platform::media
