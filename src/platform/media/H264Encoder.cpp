/*
 * Encodes pictures to H.264 with libx264 on a separate encoder thread. create() checks the
 * settings, opens the encoder and prepares one reusable YUV picture. Producers then queue frames
 * under a lock that keeps their times rising and decides on forced key frames; the queue's thread
 * converts each frame, encodes it and calls the sink with the packets. finish() refuses further
 * frames, drains the encoder and reports the first error met on the way.
 */
#include "platform/media/H264Encoder.h"

#include "platform/media/EncoderQueue.h"
#include "platform/media/FfmpegSupport.h"
#include "platform/media/PictureYuv.h"
#include "platform/media/ThreadPriority.h"

#include <mutex>
#include <thread>

namespace nuvaro::platform::media {
namespace {

// MPEG-4's customary video time base: fine enough for any frame rate.
constexpr TimeBase kVideoTimeBase{1, 90000};

const char* profileName(H264Encoder::Profile profile)
{
    switch (profile) {
    case H264Encoder::Profile::Baseline: return "baseline";
    case H264Encoder::Profile::Main: return "main";
    case H264Encoder::Profile::High: return "high";
    }
    // Reached only by a value outside the enumeration.
    return "high";
}

} // namespace

// State shared by the producers and the encoder thread. Once frames are queued, the runner,
// picture and converter belong to the encoder thread, while the mutex covers the producers'
// bookkeeping.
struct H264Encoder::Impl {
    Impl(ffmpeg::EncoderRunner r, const Settings& s) : runner(std::move(r)), settings(s), queue(s.threadLabel, s.queueDepth) {}

    // Encoder thread only.
    void encode(const VideoFrame& frame, bool key, std::int64_t pts)
    {
        // After a failure the frames still queued are passed over; the error waits in the runner
        // for finish().
        if (runner.error())
            return;
        // The encoder may still hold the last picture: write into a fresh one then.
        if (const int rc = av_frame_make_writable(picture.get()); rc < 0)
            return runner.fail(MediaError(MediaError::Operation::Convert, rc));
        if (!converter.convert(frame.pixels(), frame.stride(), frame.width(), frame.height(), picture->data,
                               picture->linesize, settings.width, settings.height))
            return runner.fail(MediaError::invalidArgument(MediaError::Operation::Convert));
        picture->pts = pts;
        picture->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        (void)runner.send(picture.get());
    }

    ffmpeg::EncoderRunner runner;
    const Settings settings;
    StreamParameters parameters;
    ffmpeg::FramePtr picture{av_frame_alloc()};
    BgraToYuv420 converter;

    std::mutex mutex; // guards lastPts, lastKeyPts and finished
    std::optional<std::int64_t> lastPts;
    std::optional<std::int64_t> lastKeyPts; // with keyFrameSpacing: the last key frame queued
    bool finished = false;

    // Last member: destroyed (and its thread ended) before the rest.
    EncoderQueue queue;
};

Result<std::unique_ptr<H264Encoder>, MediaError> H264Encoder::create(const Settings& settings, PacketSink sink)
{
    ffmpeg::ensureReady();
    // Sizes must be even because 4:2:0 stores one colour sample for each 2 x 2 pixels: 1280 x 720
    // has colour planes of 640 x 360.
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2
        || settings.bitRate <= 0 || settings.keyFrameInterval <= 0 || settings.frameRate <= 0
        || (settings.keyFrameSpacing && settings.keyFrameSpacing->count() <= 0))
        return MediaError::invalidArgument(MediaError::Operation::Configure);
    auto made = ffmpeg::encoderContext("libx264");
    if (!made.ok())
        return made.error();
    ffmpeg::CodecContextPtr context = std::move(made).value();
    context->width = settings.width;
    context->height = settings.height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = ffmpeg::toRational(kVideoTimeBase);
    context->framerate = AVRational{settings.frameRate, 1};
    context->bit_rate = settings.bitRate;
    context->gop_size = settings.keyFrameInterval;
    // With B-frames the encoder holds pictures back and packets leave in decoding order, not
    // display order.
    context->max_b_frames = settings.bFrames ? 2 : 0;
    // Set-up bytes in the stream's parameters, where MPEG-4 wants them.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(context->priv_data, "preset", settings.preset.c_str(), 0);
    av_opt_set(context->priv_data, "profile", profileName(settings.profile), 0);
    // A forced key frame must be one a player can start from.
    av_opt_set_int(context->priv_data, "forced-idr", 1, 0);
    // enqueue() places the key frames by time, so libx264 must not add its own at scene changes.
    // gop_size still limits the distance in frames.
    if (settings.keyFrameSpacing)
        av_opt_set(context->priv_data, "x264-params", "scenecut=0", 0);
    int rc = 0;
    if (settings.niceness > 0) {
        // libx264 starts its threads while opening: open on a thread of the
        // lower priority, which they inherit.
        AVCodecContext* opening = context.get();
        std::thread opener([opening, &rc, steps = settings.niceness] {
            (void)lowerThreadPriority(steps);
            rc = avcodec_open2(opening, opening->codec, nullptr);
        });
        // rc and the context are used by the opener thread until this join, so neither may be read
        // before it.
        opener.join();
    } else {
        rc = avcodec_open2(context.get(), context->codec, nullptr);
    }
    if (rc < 0)
        return MediaError(MediaError::Operation::Configure, rc);

    // Read after opening, which produces the set-up bytes, and before the context moves into the
    // runner.
    StreamParameters parameters = ffmpeg::parametersOf(context.get(), kVideoTimeBase);
    auto impl = std::make_unique<Impl>(ffmpeg::EncoderRunner(std::move(context), std::move(sink)), settings);
    impl->parameters = std::move(parameters);
    impl->picture->format = AV_PIX_FMT_YUV420P;
    impl->picture->width = settings.width;
    impl->picture->height = settings.height;
    // av_frame_get_buffer works out the planes from the format and size set above.
    if (!impl->parameters.isValid() || av_frame_get_buffer(impl->picture.get(), 0) < 0)
        return MediaError(MediaError::Operation::Configure, AVERROR(ENOMEM));
    // The queue's thread is not the opener and needs its own lowering. Posted before the encoder
    // is handed out, so it comes ahead of every frame.
    if (settings.niceness > 0)
        (void)impl->queue.tryPost([steps = settings.niceness] { (void)lowerThreadPriority(steps); });
    return std::unique_ptr<H264Encoder>(new H264Encoder(std::move(impl)));
}

H264Encoder::H264Encoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

H264Encoder::~H264Encoder() = default;

const StreamParameters& H264Encoder::parameters() const { return m_impl->parameters; }

bool H264Encoder::isReady() const { return m_impl->queue.isReady(); }

bool H264Encoder::submit(const VideoFrame& frame, bool forceKeyFrame) { return enqueue(frame, forceKeyFrame, false); }

bool H264Encoder::submitWaiting(const VideoFrame& frame, bool forceKeyFrame)
{
    return enqueue(frame, forceKeyFrame, true);
}

// Returns false for an invalid frame, after finish(), for a time not later than the last one
// queued, or when the queue does not take the frame. With `wait` the lock is held during the wait,
// so other producers and finish() wait too.
bool H264Encoder::enqueue(const VideoFrame& frame, bool forceKeyFrame, bool wait)
{
    if (!frame.isValid())
        return false;
    // Order is judged in ticks of about 11 microseconds: frames at 0 and 5,000 ns both become tick
    // 0, and the second is refused.
    const std::int64_t pts = toTicks(frame.time(), kVideoTimeBase);
    // The time check and the queueing happen under one lock, so that two
    // producers cannot slip frames in out of order.
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->finished || (m_impl->lastPts && pts <= *m_impl->lastPts))
        return false;
    const auto& spacing = m_impl->settings.keyFrameSpacing;
    // The first frame is always a key frame. With a spacing of 2 s (180000 ticks) and frames 3000
    // ticks apart, the 60th after it is the next. A key frame the caller forces restarts the
    // count.
    if (spacing && (!m_impl->lastKeyPts || pts - *m_impl->lastKeyPts >= toTicks(*spacing, kVideoTimeBase)))
        forceKeyFrame = true;
    Impl* impl = m_impl.get();
    // The job holds its own VideoFrame but only a plain pointer to Impl, which is enough because
    // the queue is destroyed before the other members.
    auto work = [impl, frame, forceKeyFrame, pts] { impl->encode(frame, forceKeyFrame, pts); };
    const bool queued = wait ? m_impl->queue.postWaiting(std::move(work)) : m_impl->queue.tryPost(std::move(work));
    // A refused frame leaves no trace: if the key frame due at 180000 is not queued, the frame at
    // 183000 is forced instead.
    if (queued) {
        m_impl->lastPts = pts;
        if (forceKeyFrame)
            m_impl->lastKeyPts = pts;
    }
    return queued;
}

Result<void, MediaError> H264Encoder::finish()
{
    {
        // Set before the queue closes, so that no frame can be queued behind the drain.
        std::lock_guard lock(m_impl->mutex);
        m_impl->finished = true;
    }
    Impl* impl = m_impl.get();
    // The null frame makes the encoder give out the pictures it still holds, and the sink gets
    // those packets too.
    m_impl->queue.close([impl] { (void)impl->runner.send(nullptr); });
    if (m_impl->runner.error())
        return *m_impl->runner.error();
    return {};
}

} // namespace nuvaro::platform::media
