#pragma once

#include "platform/Result.h"
#include "platform/media/AudioChunk.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaPacket.h"
#include "platform/media/VideoFrame.h"

#include <functional>
#include <memory>

namespace nuvaro::platform::media {

// Decodes one audio stream into interleaved chunks of one chosen format
// (converting rate, channels and sample type), each stamped with the time of
// its first frame on the stream's timeline. One thread at a time.
class AudioDecoder {
public:
    using ChunkSink = std::function<void(const AudioChunk&)>;

    static Result<std::unique_ptr<AudioDecoder>, MediaError> create(const StreamParameters& stream,
                                                                    AudioFormat output);
    ~AudioDecoder();

    // Decodes one packet of the stream; every chunk it completes goes to
    // `sink` before this returns. A damaged packet fails with a Decode error.
    Result<void, MediaError> decode(const EncodedPacket& packet, const ChunkSink& sink);

    // Gives out what the decoder and converter still hold, at the stream's end.
    Result<void, MediaError> finish(const ChunkSink& sink);

    struct Impl;

private:
    explicit AudioDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Decodes one video stream into BGRA frames of the stream's size, stamped
// with their presentation times. One thread at a time.
class VideoDecoder {
public:
    using FrameSink = std::function<void(const VideoFrame&)>;

    static Result<std::unique_ptr<VideoDecoder>, MediaError> create(const StreamParameters& stream);
    ~VideoDecoder();

    Result<void, MediaError> decode(const EncodedPacket& packet, const FrameSink& sink);
    Result<void, MediaError> finish(const FrameSink& sink);

    struct Impl;

private:
    explicit VideoDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace nuvaro::platform::media
