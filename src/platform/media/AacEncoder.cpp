/*
 * Turns audio chunks of mixed formats into one continuous AAC packet stream. The submit calls post
 * a chunk to the queue; on its thread encode() converts it to the encoder's rate and channels,
 * append() places it on a sample timeline and pads long gaps, and encodeWholeFrames() cuts
 * fixed-size frames that go through the runner to the sink. An error is kept in the runner and
 * stops further encoding. finish() closes the queue with drain(), which pushes out what is still
 * held back.
 */
#include "platform/media/AacEncoder.h"

#include "platform/media/EncoderQueue.h"
#include "platform/media/FfmpegSupport.h"

#include <algorithm>
#include <vector>

namespace nuvaro::platform::media {

// Encoding state, worked on by the queue's jobs. Between appends, position plus the frames in
// pending is the end of the audio so far.
struct AacEncoder::Impl {
    Impl(ffmpeg::EncoderRunner r, const Settings& s)
        : runner(std::move(r))
        , settings(s)
        , converter(AudioFormat{s.sampleRate, s.channels, SampleFormat::Float32})
        , queue(s.threadLabel, s.queueDepth)
    {
    }

    // ---- encoder thread only

    void encode(const AudioChunk& chunk)
    {
        if (runner.error())
            return;
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, chunk.channels());
        const std::uint8_t* planes[1] = {chunk.bytes()};
        auto converted = converter.convert(planes, chunk.frameCount(), chunk.sampleRate(), layout,
                                           ffmpeg::sampleFormatOf(chunk.sampleFormat()), chunk.time());
        av_channel_layout_uninit(&layout);
        if (!converted.ok())
            return runner.fail(converted.error());
        append(converted.value());
    }

    void append(const AudioChunk& chunk)
    {
        // An empty chunk must return before the origin is fixed below: the first chunk with
        // samples sets where the timeline starts, so packet times begin there and not at zero.
        if (chunk.frameCount() == 0)
            return;
        const TimeBase base{1, settings.sampleRate};
        const std::int64_t at = toTicks(chunk.time(), base);
        if (!started) {
            position = at;
            started = true;
        }
        // Fill a gap in the input with silence, one frame at a time so that
        // a long gap never needs a long buffer.
        const std::int64_t tolerance = toTicks(kGapTolerance, base);
        // Frames between the end of the audio so far and this chunk, negative on overlap. At 48
        // kHz the tolerance is 2400 frames: with position 0, 480 frames pending and a chunk at 100
        // ms (4800), 4320 are missing, filled in steps of 1024, 1024, 1024, 1024 and 224.
        std::int64_t missing = at - (position + std::int64_t(pending.size() / settings.channels));
        if (missing > tolerance) {
            while (missing > 0 && !runner.error()) {
                const auto step = std::min<std::int64_t>(missing, frameSize);
                pending.insert(pending.end(), std::size_t(step) * settings.channels, 0.0f);
                missing -= step;
                encodeWholeFrames();
            }
        }
        const auto samples = chunk.floatSamples();
        pending.insert(pending.end(), samples.begin(), samples.end());
        encodeWholeFrames();
    }

    // Works from the front of pending and erases the used part once, after the loop. With stereo
    // and 1024-sample frames, 5000 pending samples give two frames (4096 samples) and leave 904.
    void encodeWholeFrames()
    {
        const std::size_t perFrame = std::size_t(frameSize) * settings.channels;
        std::size_t used = 0;
        while (pending.size() - used >= perFrame && !runner.error()) {
            encodeFrame(pending.data() + used, frameSize);
            used += perFrame;
        }
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(used));
    }

    // Deinterleaves `frames` frames into a planar frame stamped with its
    // sample position.
    void encodeFrame(const float* interleaved, int frames)
    {
        ffmpeg::FramePtr frame(av_frame_alloc());
        if (!frame)
            return runner.fail(MediaError(MediaError::Operation::Encode, AVERROR(ENOMEM)));
        // Format, sample count and channel layout must be set before av_frame_get_buffer(), which
        // sizes the planes from them.
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->nb_samples = frames;
        frame->sample_rate = settings.sampleRate;
        av_channel_layout_default(&frame->ch_layout, settings.channels);
        if (const int rc = av_frame_get_buffer(frame.get(), 0); rc < 0)
            return runner.fail(MediaError(MediaError::Operation::Encode, rc));
        for (int c = 0; c < settings.channels; ++c) {
            auto* plane = reinterpret_cast<float*>(frame->extended_data[c]);
            for (int i = 0; i < frames; ++i)
                plane[i] = interleaved[std::size_t(i) * settings.channels + c];
        }
        // Stamped before position moves on; the time base is 1/sampleRate, so a sample position is
        // already a pts.
        frame->pts = position;
        position += frames;
        (void)runner.send(frame.get());
    }

    // Handed to the queue's close() by finish(). The converter's tail goes through append() first,
    // as it may still complete whole frames; the remainder is shorter than one frame and must
    // precede the null frame, FFmpeg's sign for the end of the stream.
    void drain()
    {
        if (!runner.error()) {
            auto rest = converter.flush();
            if (rest.ok())
                append(rest.value());
            else
                runner.fail(rest.error());
        }
        const int left = int(pending.size() / settings.channels);
        if (left > 0 && !runner.error())
            encodeFrame(pending.data(), left); // the encoder takes a short last frame
        pending.clear();
        (void)runner.send(nullptr);
    }

    ffmpeg::EncoderRunner runner;
    const Settings settings;
    StreamParameters parameters;
    ffmpeg::AudioConverter converter;
    int frameSize = 1024;
    std::vector<float> pending; // interleaved, not yet encoded
    bool started = false;
    std::int64_t position = 0; // sample position of pending's first frame

    EncoderQueue queue; // last: its thread ends before the rest goes
};

Result<std::unique_ptr<AacEncoder>, MediaError> AacEncoder::create(const Settings& settings, PacketSink sink)
{
    ffmpeg::ensureReady();
    if (!AudioFormat{settings.sampleRate, settings.channels, SampleFormat::Float32}.isValid() || settings.bitRate <= 0)
        return MediaError::invalidArgument(MediaError::Operation::Configure);
    auto made = ffmpeg::encoderContext("aac");
    if (!made.ok())
        return made.error();
    ffmpeg::CodecContextPtr context = std::move(made).value();
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = settings.sampleRate;
    av_channel_layout_default(&context->ch_layout, settings.channels);
    context->bit_rate = settings.bitRate;
    context->time_base = AVRational{1, settings.sampleRate};
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(context.get(), context->codec, nullptr);
    if (rc < 0)
        return MediaError(MediaError::Operation::Configure, rc);
    // Set by opening the codec; 0 means it fixes no frame size.
    const int frameSize = context->frame_size > 0 ? context->frame_size : 1024;

    // Taken after opening, which completes the context, and before the context moves into the
    // runner.
    StreamParameters parameters = ffmpeg::parametersOf(context.get(), TimeBase{1, settings.sampleRate});
    if (!parameters.isValid())
        return MediaError(MediaError::Operation::Configure, AVERROR(ENOMEM));
    auto impl = std::make_unique<Impl>(ffmpeg::EncoderRunner(std::move(context), std::move(sink)), settings);
    impl->parameters = std::move(parameters);
    impl->frameSize = frameSize;
    return std::unique_ptr<AacEncoder>(new AacEncoder(std::move(impl)));
}

AacEncoder::AacEncoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

AacEncoder::~AacEncoder() = default;

const StreamParameters& AacEncoder::parameters() const { return m_impl->parameters; }

bool AacEncoder::isReady() const { return m_impl->queue.isReady(); }

bool AacEncoder::submit(const AudioChunk& chunk)
{
    if (!chunk.isValid())
        return false;
    Impl* impl = m_impl.get();
    // The queued copy shares its samples with the caller's chunk, so the caller must not write to
    // them after submitting.
    return m_impl->queue.tryPost([impl, chunk] { impl->encode(chunk); });
}

bool AacEncoder::submitWaiting(const AudioChunk& chunk)
{
    if (!chunk.isValid())
        return false;
    Impl* impl = m_impl.get();
    return m_impl->queue.postWaiting([impl, chunk] { impl->encode(chunk); });
}

Result<void, MediaError> AacEncoder::finish()
{
    Impl* impl = m_impl.get();
    m_impl->queue.close([impl] { impl->drain(); });
    // Looked at after close(), since drain() can still set an error.
    if (m_impl->runner.error())
        return *m_impl->runner.error();
    return {};
}

} // namespace nuvaro::platform::media
