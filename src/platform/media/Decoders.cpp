/*
 * Turns compressed packets into interleaved audio chunks or BGRA pictures through FFmpeg. Both
 * decoders run decode() and finish() through pump(), which feeds the codec and hands each frame it
 * gives back to the Impl's take(); that stamps the frame with its time, converts it and calls the
 * sink on the caller's thread. Codec context, converter and one reused AVFrame live as long as the
 * decoder, because a packet may complete no frame or several. finish() has to come last, since it
 * puts the codec into draining and later packets yield nothing.
 */
#include "platform/media/Decoders.h"

#include "platform/media/FfmpegSupport.h"

namespace nuvaro::platform::media {
namespace {

// Sends `packet` (null to drain) and hands every frame that comes out to `take`.
template <typename Take>
Result<void, MediaError> pump(AVCodecContext* context, AVFrame* frame, const AVPacket* packet, Take&& take)
{
    int rc = avcodec_send_packet(context, packet);
    // AVERROR_EOF means the codec was already drained. It is let through so that a second finish()
    // ends quietly: the first receive below then reports the end too.
    if (rc < 0 && rc != AVERROR_EOF)
        return MediaError(MediaError::Operation::Decode, rc);
    for (;;) {
        rc = avcodec_receive_frame(context, frame);
        // EAGAIN means the codec wants another packet before it can give more, EOF that draining
        // is complete. Both are the normal way out of the loop.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return {};
        if (rc < 0)
            return MediaError(MediaError::Operation::Decode, rc);
        Result<void, MediaError> taken = take(frame);
        // The one AVFrame is reused, so `take` must be done with its data when it returns.
        // Releasing it before the check gives the buffers back on failure as well.
        av_frame_unref(frame);
        if (!taken.ok())
            return taken;
    }
}

// The frame's time in nanoseconds, preferring FFmpeg's best-effort estimate to the raw pts. Zero
// stands for "no time" as well as for a real zero, so a caller that must tell them apart has to
// look at the frame's own fields.
std::chrono::nanoseconds frameTime(const AVFrame* frame, const AVCodecContext* context)
{
    const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (pts == AV_NOPTS_VALUE)
        return std::chrono::nanoseconds::zero();
    // Frame times count in ticks of the packets' time base: at 1/90000, a pts of 180000 is 2 s.
    return toNanoseconds(pts, ffmpeg::fromRational(context->pkt_timebase));
}

} // namespace

// ---- audio

struct AudioDecoder::Impl {
    ffmpeg::CodecContextPtr context;
    ffmpeg::FramePtr frame{av_frame_alloc()};
    ffmpeg::AudioConverter converter;
    bool anyFrame = false;
    std::chrono::nanoseconds nextTime{}; // for frames without a time

    Impl(ffmpeg::CodecContextPtr c, AudioFormat output) : context(std::move(c)), converter(output) {}

    Result<void, MediaError> take(const AVFrame* frame, const ChunkSink& sink)
    {
        std::chrono::nanoseconds time = frameTime(frame, context.get());
        // A frame without a time continues where the one before it ended, instead of falling back
        // to zero.
        if (frame->best_effort_timestamp == AV_NOPTS_VALUE && frame->pts == AV_NOPTS_VALUE)
            time = nextTime;
        // Counted in the input's samples and rate, before conversion: 1024 samples at 48000 Hz
        // move the time on by 21,333,333 ns. It is set anew from every frame, so rounding does not
        // add up while frames carry times.
        nextTime = time + std::chrono::nanoseconds(av_rescale(frame->nb_samples, 1'000'000'000, frame->sample_rate));
        auto chunk = converter.convert(frame->extended_data, frame->nb_samples, frame->sample_rate,
                                       frame->ch_layout, AVSampleFormat(frame->format), time);
        if (!chunk.ok())
            return chunk.error();
        // The resampler may hold back all of a short input; the sink never sees an empty chunk.
        if (chunk.value().frameCount() > 0)
            sink(chunk.value());
        return {};
    }
};

AudioDecoder::AudioDecoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
AudioDecoder::~AudioDecoder() = default;

Result<std::unique_ptr<AudioDecoder>, MediaError> AudioDecoder::create(const StreamParameters& stream,
                                                                       AudioFormat output)
{
    if (!output.isValid())
        return MediaError::invalidArgument(MediaError::Operation::Configure);
    auto context = ffmpeg::openDecoder(stream, StreamKind::Audio);
    if (!context.ok())
        return context.error();
    return std::unique_ptr<AudioDecoder>(
        new AudioDecoder(std::make_unique<Impl>(std::move(context).value(), output)));
}

Result<void, MediaError> AudioDecoder::decode(const EncodedPacket& packet, const ChunkSink& sink)
{
    // pump() takes a null packet for the end of the stream, so only a valid one may go there.
    if (!packet.isValid())
        return MediaError::invalidArgument(MediaError::Operation::Decode);
    return pump(m_impl->context.get(), m_impl->frame.get(), packet.impl()->packet,
                [&](const AVFrame* frame) { return m_impl->take(frame, sink); });
}

Result<void, MediaError> AudioDecoder::finish(const ChunkSink& sink)
{
    // The codec is drained before the converter is flushed, because the last decoded frames still
    // pass through the converter and add to what it holds.
    auto drained = pump(m_impl->context.get(), m_impl->frame.get(), nullptr,
                        [&](const AVFrame* frame) { return m_impl->take(frame, sink); });
    if (!drained.ok())
        return drained;
    auto rest = m_impl->converter.flush();
    if (!rest.ok())
        return rest.error();
    if (rest.value().frameCount() > 0)
        sink(rest.value());
    return {};
}

// ---- video

struct VideoDecoder::Impl {
    ffmpeg::CodecContextPtr context;
    ffmpeg::FramePtr frame{av_frame_alloc()};
    ffmpeg::PictureConverter converter;

    Result<void, MediaError> take(const AVFrame* frame, const FrameSink& sink)
    {
        // The size comes from the frame, not from the stream's parameters, so a change of size in
        // mid-stream gives pictures of the new size. The converter is asked for the same width and
        // height, which leaves only the pixel format to change.
        VideoFrame out = VideoFrame::allocate(frame->width, frame->height, frameTime(frame, context.get()),
                                              ffmpeg::PictureConverter::paddedStride(frame->width));
        if (!out.isValid())
            return MediaError::invalidArgument(MediaError::Operation::Convert);
        std::uint8_t* dst[1] = {out.mutablePixels()};
        const int dstStride[1] = {out.stride()};
        if (!converter.convert(frame->data, frame->linesize, frame->width, frame->height,
                               AVPixelFormat(frame->format), dst, dstStride, out.width(), out.height(),
                               AV_PIX_FMT_BGRA))
            return MediaError::invalidArgument(MediaError::Operation::Convert);
        sink(out);
        return {};
    }
};

VideoDecoder::VideoDecoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
VideoDecoder::~VideoDecoder() = default;

Result<std::unique_ptr<VideoDecoder>, MediaError> VideoDecoder::create(const StreamParameters& stream)
{
    auto context = ffmpeg::openDecoder(stream, StreamKind::Video);
    if (!context.ok())
        return context.error();
    auto impl = std::make_unique<Impl>();
    impl->context = std::move(context).value();
    return std::unique_ptr<VideoDecoder>(new VideoDecoder(std::move(impl)));
}

Result<void, MediaError> VideoDecoder::decode(const EncodedPacket& packet, const FrameSink& sink)
{
    if (!packet.isValid())
        return MediaError::invalidArgument(MediaError::Operation::Decode);
    return pump(m_impl->context.get(), m_impl->frame.get(), packet.impl()->packet,
                [&](const AVFrame* frame) { return m_impl->take(frame, sink); });
}

Result<void, MediaError> VideoDecoder::finish(const FrameSink& sink)
{
    // Unlike audio, nothing is left to flush afterwards: each picture is converted whole within
    // take().
    return pump(m_impl->context.get(), m_impl->frame.get(), nullptr,
                [&](const AVFrame* frame) { return m_impl->take(frame, sink); });
}

} // namespace nuvaro::platform::media
