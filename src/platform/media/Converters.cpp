/*
 * Wraps the FFmpeg picture and audio converters behind types that keep FFmpeg out of their
 * callers' way. Both are set up with a fixed output, a size or an audio format, and take the
 * input's properties from what is passed on each call. The converter lives as long as its wrapper,
 * so audio held back between calls can be fetched with flush() at the end.
 */
#include "platform/media/Converters.h"

#include "platform/media/FfmpegSupport.h"

namespace nuvaro::platform::media {

struct VideoScaler::Impl {
    int width = 0;
    int height = 0;
    ffmpeg::PictureConverter converter;
};

VideoScaler::VideoScaler(int width, int height) : m_impl(std::make_unique<Impl>())
{
    ffmpeg::ensureReady();
    m_impl->width = width;
    m_impl->height = height;
}

VideoScaler::~VideoScaler() = default;

VideoFrame VideoScaler::scale(const VideoFrame& frame)
{
    if (!frame.isValid())
        return {};
    // The output keeps the input's time. Its stride is padded and may exceed width times 4, so
    // rows must be walked by stride().
    VideoFrame out = VideoFrame::allocate(m_impl->width, m_impl->height, frame.time(),
                                          ffmpeg::PictureConverter::paddedStride(m_impl->width));
    if (!out.isValid())
        return {};
    const std::uint8_t* src[1] = {frame.pixels()};
    const int srcStride[1] = {frame.stride()};
    std::uint8_t* dst[1] = {out.mutablePixels()};
    const int dstStride[1] = {out.stride()};
    // BGRA on both sides: the size changes, not the pixel format. A failed conversion gives an
    // invalid frame.
    if (!m_impl->converter.convert(src, srcStride, frame.width(), frame.height(), AV_PIX_FMT_BGRA, dst, dstStride,
                                   out.width(), out.height(), AV_PIX_FMT_BGRA))
        return {};
    return out;
}

struct AudioResampler::Impl {
    explicit Impl(AudioFormat output) : converter(output) {}
    ffmpeg::AudioConverter converter;
};

AudioResampler::AudioResampler(AudioFormat output) : m_impl(std::make_unique<Impl>(output))
{
    ffmpeg::ensureReady();
}

AudioResampler::~AudioResampler() = default;

Result<AudioChunk, MediaError> AudioResampler::convert(const AudioChunk& input)
{
    if (!input.isValid())
        return MediaError::invalidArgument(MediaError::Operation::Convert);
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, input.channels());
    // Interleaved samples make a single plane, whatever the channel count.
    const std::uint8_t* planes[1] = {input.bytes()};
    auto out = m_impl->converter.convert(planes, input.frameCount(), input.sampleRate(), layout,
                                         ffmpeg::sampleFormatOf(input.sampleFormat()), input.time());
    av_channel_layout_uninit(&layout);
    return out;
}

Result<AudioChunk, MediaError> AudioResampler::flush() { return m_impl->converter.flush(); }

} // namespace nuvaro::platform::media
