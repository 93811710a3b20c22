#pragma once

#include "platform/Result.h"
#include "platform/media/AudioChunk.h"
#include "platform/media/MediaError.h"
#include "platform/media/VideoFrame.h"

#include <memory>

namespace nuvaro::platform::media {

// Scales BGRA frames to one output size (the preview's size, a thumbnail,
// the camera bubble). Keeps its tables while the input size stays the same.
// One thread at a time.
class VideoScaler {
public:
    VideoScaler(int width, int height);
    ~VideoScaler();
    VideoScaler(const VideoScaler&) = delete;
    VideoScaler& operator=(const VideoScaler&) = delete;

    // A new frame of the output size with `frame`'s time; an invalid one
    // when `frame` is invalid or the sizes are unusable.
    VideoFrame scale(const VideoFrame& frame);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Converts audio chunks of any rate, channel count and sample type to one
// output format. The output is continuous: it carries the times of the
// input less what the resampler holds back. A chunk in a new input format
// starts afresh (the few held-back samples of the old one are dropped).
// One thread at a time.
class AudioResampler {
public:
    explicit AudioResampler(AudioFormat output);
    ~AudioResampler();
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    // The converted frames available so far (possibly none).
    Result<AudioChunk, MediaError> convert(const AudioChunk& input);
    // What is still held back, at the end of the input.
    Result<AudioChunk, MediaError> flush();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace nuvaro::platform::media
