/*
 * Encodes the recording's frames and audio a second time and hands the resulting fragmented MP4 to
 * a callback as byte segments. Calls on the session's thread test the state flags, shift times so
 * that begin() is zero and submit to the encoders, whose packets go through a sink to the muxer
 * and from there to Core::deliver(). Video is dropped when its encoder is busy, while audio queues
 * in m_waitingAudio and is retried on later calls. finish() moves that queue to a detached thread
 * that shares Core, so from then on this object leaves the encoders alone.
 */
#include "recording/LivePreviewWriter.h"

#include "recording/RecorderLog.h"

#include "platform/media/AacEncoder.h"
#include "platform/media/H264Encoder.h"
#include "platform/media/Mp4Muxer.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace nuvaro::recording {

namespace {

using platform::media::AacEncoder;
using platform::media::AudioChunk;
using platform::media::EncodedPacket;
using platform::media::H264Encoder;
using platform::media::MediaError;
using platform::media::Mp4Muxer;
using platform::media::VideoFrame;

QString tr(const char* text)
{
    return QCoreApplication::translate("LivePreviewWriter", text);
}

// Waiting audio is joined into chunks of at most this many frames (one
// second), so that it takes few places in the encoder's queue.
constexpr int kJoinedFrames = 48000;

// `next` after `last`, as one chunk; none when they can't be joined: other
// formats, the joined chunk too long, or a gap the encoder would fill with
// silence (an overlap it appends as it is, as it does here).
std::optional<AudioChunk> joined(const AudioChunk& last, const AudioChunk& next)
{
    // Two chunks of 24000 frames make exactly 48000 and still join; one frame more keeps them
    // apart. The gap is measured from the end of `last`, so a `next` that overlaps it passes this
    // test.
    if (last.format() != next.format() || last.frameCount() + next.frameCount() > kJoinedFrames
        || next.time() > last.time() + last.duration() + AacEncoder::kGapTolerance)
        return std::nullopt;
    // The buffer is allocated at full length with the time of `last`, and the two copies below
    // overwrite it. The samples of `next` follow directly, so a tolerated gap is closed up and the
    // time of `next` is not kept.
    AudioChunk both = AudioChunk::silence(last.format(), last.frameCount() + next.frameCount(), last.time());
    if (!both.isValid())
        return std::nullopt;
    const std::size_t lastBytes = std::size_t(last.frameCount()) * std::size_t(last.format().bytesPerFrame());
    const std::size_t nextBytes = std::size_t(next.frameCount()) * std::size_t(next.format().bytesPerFrame());
    // The sample format only picks the accessor. Both formats are equal here, so the bytes can be
    // appended without conversion.
    auto* out = both.sampleFormat() == platform::media::SampleFormat::Float32
                    ? reinterpret_cast<std::uint8_t*>(both.mutableFloatSamples().data())
                    : reinterpret_cast<std::uint8_t*>(both.mutableInt16Samples().data());
    std::memcpy(out, last.bytes(), lastBytes);
    std::memcpy(out + lastBytes, next.bytes(), nextBytes);
    return both;
}

} // namespace

// What the stream's threads share: the encoders, the muxer and the segment
// sink. The finishing thread keeps it alive until the stream is done.
struct LivePreviewWriter::Core {
    std::mutex segmentLock; // guards onSegment only
    SegmentHandler onSegment;

    std::unique_ptr<Mp4Muxer> muxer;
    // The encoders go first: their packets go to the muxer until they stop.
    std::unique_ptr<H264Encoder> video;
    std::unique_ptr<AacEncoder> audio;
    // Track ids are -1 until addTrack() succeeds. A sink is made before its track, because
    // addTrack() needs the finished encoder's parameters; it therefore refers to the atomic and
    // loads the id for each packet, on whatever thread the encoder uses.
    std::atomic<int> videoTrack{-1};
    std::atomic<int> audioTrack{-1};

    // Runs on the thread that drops the last reference, which can be the finishing thread. The
    // explicit stop matters: members are destroyed in reverse order, so the track ids would
    // otherwise go before the encoders whose sinks read them. After an earlier stop() the pointers
    // are null and this does nothing.
    ~Core() { stop(); }

    // Ends the encoders' threads (a segment being handed out completes
    // first), then drops the stream. Not while finishing.
    void stop()
    {
        video.reset();
        audio.reset();
        muxer.reset();
    }

    // The handler is copied under the lock and called after it is released, so a handler may call
    // setOnSegment() without deadlocking. With no handler set, the segment is dropped.
    void deliver(const QByteArray& bytes, bool isInit)
    {
        SegmentHandler handler;
        {
            std::lock_guard lock(segmentLock);
            handler = onSegment;
        }
        if (handler)
            handler(bytes, isInit);
    }

    std::function<void(const EncodedPacket&)> sinkFor(const std::atomic<int>& track)
    {
        return [this, &track](const EncodedPacket& packet) {
            // A failed write fails every later one; the writer looks at the
            // muxer's error before each append and at finish.
            (void)muxer->write(track.load(), packet);
        };
    }
};

QSize LivePreviewWriter::size(int sourceWidth, int sourceHeight)
{
    // Tiny, zero and negative sides become 2, which keeps the divisions below valid. A square
    // source counts as landscape, so 1440 x 1440 is limited by the height and becomes 720 x 720.
    const int w = sourceWidth <= 2 ? 2 : sourceWidth;
    const int h = sourceHeight <= 2 ? 2 : sourceHeight;
    const bool landscape = w >= h;
    const double maxWidth = landscape ? kMaxLongSide : kMaxShortSide;
    const double maxHeight = landscape ? kMaxShortSide : kMaxLongSide;
    // The tighter limit wins, which keeps the proportions. 2560 x 1600 gives 0.5 and 0.45, so the
    // picture is 1152 x 720. 1001 x 701 stays at 1.0 and only loses its odd pixels: 1000 x 700.
    const double scale = std::min({maxWidth / w, maxHeight / h, 1.0});
    // H.264 in the High profile stores chroma at half resolution both ways, so each side has to be
    // even. Clearing the lowest bit rounds down, which never exceeds the limits.
    const auto side = [](double v) {
        const int n = int(v);
        return n < 3 ? 2 : n & ~1;
    };
    return {side(w * scale), side(h * scale)};
}

platform::Result<std::unique_ptr<LivePreviewWriter>, RecorderError>
LivePreviewWriter::create(int sourceWidth, int sourceHeight, int videoBitrate, bool audio, Tuning tuning)
{
    const QSize size = LivePreviewWriter::size(sourceWidth, sourceHeight);
    auto core = std::make_shared<Core>();
    // The muxer's callback gets a raw pointer. A shared_ptr captured there would make Core own
    // itself through its muxer and never be freed.
    Core* c = core.get();
    Mp4Muxer::FragmentOptions fragments;
    fragments.segmentLength = std::chrono::seconds(kSegmentSeconds);
    fragments.maxSegmentBytes = tuning.maxSegmentBytes;
    auto muxer = Mp4Muxer::createFragmented([c](const QByteArray& bytes, bool isInit) { c->deliver(bytes, isInit); },
                                            fragments);
    // The muxer comes first because the encoders' sinks write to it. Any early return from here on
    // drops `core`, whose destructor stops whatever was already built.
    if (!muxer.ok())
        return RecorderError(muxer.error().message());
    core->muxer = std::move(muxer).value();

    H264Encoder::Settings video;
    video.width = size.width();
    video.height = size.height();
    video.profile = H264Encoder::Profile::High;
    video.bitRate = videoBitrate; // not positive: the encoder refuses it
    video.keyFrameInterval = 60;
    // Spaced like the segments, because each one has to begin with a key frame. 60 frames are two
    // seconds at 30 fps, but a minute at the one picture per second of a still screen, so a
    // spacing in time is given too.
    video.keyFrameSpacing = std::chrono::seconds(kSegmentSeconds);
    video.bFrames = false; // frames leave the encoder in presentation order
    video.frameRate = 30;
    video.preset = "veryfast";
    video.threadLabel = QStringLiteral("com.nuvaro.rodedivodedazu.preview");
    video.niceness = kEncoderNiceness;
    auto encoder = H264Encoder::create(video, core->sinkFor(core->videoTrack));
    if (!encoder.ok())
        return RecorderError(tr("Preview video encoder unavailable"));
    core->video = std::move(encoder).value();
    const auto videoTrack = core->muxer->addTrack(core->video->parameters());
    if (!videoTrack.ok())
        return RecorderError(tr("Preview video encoder unavailable"));
    core->videoTrack = videoTrack.value();

    // Without audio, Core::audio stays null and the track id stays -1; appendAudio() and
    // hasAudio() go by these. Both tracks have to be added before begin() starts the muxer, since
    // the initialization segment describes them.
    if (audio) {
        AacEncoder::Settings sound;
        sound.sampleRate = 48000;
        sound.channels = 2;
        sound.bitRate = 128'000;
        sound.threadLabel = QStringLiteral("com.nuvaro.rodedivodedazu.previewaudio");
        auto aac = AacEncoder::create(sound, core->sinkFor(core->audioTrack));
        if (!aac.ok())
            return RecorderError(tr("Preview audio encoder unavailable"));
        core->audio = std::move(aac).value();
        const auto audioTrack = core->muxer->addTrack(core->audio->parameters());
        if (!audioTrack.ok())
            return RecorderError(tr("Preview audio encoder unavailable"));
        core->audioTrack = audioTrack.value();
    }
    // make_unique can't reach the private constructor.
    return std::unique_ptr<LivePreviewWriter>(new LivePreviewWriter(std::move(core), size));
}

LivePreviewWriter::LivePreviewWriter(std::shared_ptr<Core> core, QSize size) : m_core(std::move(core)), m_size(size) {}

LivePreviewWriter::~LivePreviewWriter()
{
    // While finishing, the detached thread is using the encoders through its own reference to
    // Core; stopping them here would take them away from it.
    if (m_state != State::Finishing)
        stopStream();
}

void LivePreviewWriter::setOnSegment(SegmentHandler handler)
{
    std::lock_guard lock(m_core->segmentLock);
    m_core->onSegment = std::move(handler);
}

bool LivePreviewWriter::hasAudio() const { return m_core->audioTrack.load() >= 0; }

// Clears the backlog and its length together, so that the two stay in step. m_startTime and
// m_state keep their values: isStarted() remains true after a later failure, and m_failed or
// m_cancelled is what turns further calls away.
void LivePreviewWriter::stopStream()
{
    m_core->stop();
    m_lastFrame = {};
    m_waitingAudio.clear();
    m_waitingAudioLength = {};
}

std::optional<QString> LivePreviewWriter::streamError() const
{
    // The muxer is gone once the stream has been stopped, which reads as no error.
    if (!m_core->muxer)
        return std::nullopt;
    if (const std::optional<MediaError> error = m_core->muxer->error())
        return error->message();
    return std::nullopt;
}

void LivePreviewWriter::begin(Time t)
{
    if (m_startTime || m_failed || m_cancelled || m_state != State::Built)
        return;
    const auto started = m_core->muxer->start();
    if (!started.ok()) {
        const QString reason = started.error().message();
        fail(QStringLiteral("start: ") + (reason.isEmpty() ? QStringLiteral("unknown") : reason));
        return;
    }
    // Set only after the muxer has started. A failed start leaves m_startTime empty, so
    // isStarted() stays false.
    m_state = State::Writing;
    m_startTime = t;
}

void LivePreviewWriter::appendVideo(const VideoFrame& frame, Time t)
{
    if (!m_startTime || m_failed || m_cancelled || m_state != State::Writing || !frame.isValid())
        return;
    // Times must rise strictly. The mark moves only when the encoder accepts a picture, so a
    // dropped frame doesn't hold back the next one. Repeats move it too: after a repeat at 5.0 s,
    // a real frame stamped 4.9 s is dropped.
    if (t < *m_startTime || (m_lastVideoTime && t <= *m_lastVideoTime))
        return;
    if (const auto error = streamError()) {
        fail(QStringLiteral("video: ") + *error);
        return;
    }
    submitWaitingAudio();
    if (!m_core->video->isReady())
        return;
    // The encoder gets preview time: with a start at 10 s, a frame at 12.5 s is stamped 2.5 s.
    // m_lastFrame keeps the frame as it came, because a repeat stamps it anew.
    VideoFrame timed = frame;
    timed.setTime(t - *m_startTime);
    if (m_core->video->submit(timed)) {
        m_lastVideoTime = t;
        m_lastFrame = frame;
    } else if (const auto error = streamError()) {
        fail(QStringLiteral("video: ") + *error);
    }
}

void LivePreviewWriter::repeatLastFrameIfStill(Time now, double after)
{
    // A muxer error only skips the repeat here; the next append or finish() reports it.
    if (!m_startTime || m_failed || m_cancelled || m_state != State::Writing || !m_lastFrame.isValid()
        || !m_lastVideoTime || streamError())
        return;
    submitWaitingAudio();
    // Idle time runs from the last accepted picture, repeats included. With `after` at 1.0 and a
    // picture at 7.0 s, a call at 7.9 s adds nothing, while one at 8.0 s repeats it and moves the
    // mark to 8.0 s.
    const double idle = std::chrono::duration<double>(now - *m_lastVideoTime).count();
    if (idle < after || !m_core->video->isReady())
        return;
    VideoFrame timed = m_lastFrame;
    timed.setTime(now - *m_startTime);
    if (m_core->video->submit(timed)) // a failed repeat is simply skipped
        m_lastVideoTime = now;
}

void LivePreviewWriter::appendAudio(const AudioChunk& chunk)
{
    if (!m_startTime || m_failed || m_cancelled || m_state != State::Writing || !m_core->audio || !chunk.isValid())
        return;
    const Time p = chunk.time();
    if (p < *m_startTime || (m_lastAudioTime && p <= *m_lastAudioTime))
        return;
    if (const auto error = streamError()) {
        fail(QStringLiteral("audio: ") + *error);
        return;
    }
    AudioChunk timed = chunk;
    timed.setTime(p - *m_startTime);
    // Moved even when the encoder is busy, because the chunk is kept in the queue either way.
    m_lastAudioTime = p;
    std::optional<AudioChunk> both;
    // Every accepted chunk goes through the queue, even when the encoder is free, which keeps the
    // order. Only the newest waiting chunk can be extended.
    if (!m_waitingAudio.empty())
        both = joined(m_waitingAudio.back(), timed);
    if (both) {
        // The old length comes off here and the new one is added below. With 0.5 s waiting and
        // 0.02 s arriving, the sum goes 0.5, 0, 0.52.
        m_waitingAudioLength -= m_waitingAudio.back().duration();
        m_waitingAudio.back() = std::move(*both);
    } else {
        m_waitingAudio.push_back(timed);
    }
    m_waitingAudioLength += m_waitingAudio.back().duration();
    submitWaitingAudio();
    // Tested after the encoder had its chance, so only what it left behind counts; exactly ten
    // seconds still pass.
    if (!m_failed && m_waitingAudioLength > kMaxWaitingAudio)
        fail(QStringLiteral("audio: the encoder fell behind"));
}

// A chunk leaves the queue only once the encoder has accepted it. A refusal without a muxer error
// keeps it at the front for the next call, so nothing is skipped or reordered.
void LivePreviewWriter::submitWaitingAudio()
{
    while (!m_failed && !m_cancelled && m_state == State::Writing && m_core->audio && !m_waitingAudio.empty()
           && m_core->audio->isReady()) {
        if (!m_core->audio->submit(m_waitingAudio.front())) {
            if (const auto error = streamError())
                fail(QStringLiteral("audio: ") + *error);
            return;
        }
        m_waitingAudioLength -= m_waitingAudio.front().duration();
        m_waitingAudio.pop_front();
    }
}

void LivePreviewWriter::finish(FinishHandler completion)
{
    if (m_startTime && !m_failed && !m_cancelled && m_state == State::Writing) {
        if (const auto error = streamError())
            fail(QStringLiteral("video: ") + *error);
    }
    // A stream without a single picture is cancelled even if it received audio.
    if (!m_startTime || m_failed || m_cancelled || m_state != State::Writing || !m_lastVideoTime) {
        if (!m_cancelled)
            cancel();
        if (completion)
            completion(std::nullopt);
        return;
    }
    // The length ends at the time of the last accepted picture, repeats included; audio after it
    // doesn't count. A start at 10 s and a last picture at 72.5004 s give 62500.4 ms, reported as
    // 62500.
    const double ms = std::chrono::duration<double, std::milli>(*m_lastVideoTime - *m_startTime).count();
    const std::int64_t duration = std::max<std::int64_t>(0, std::llround(ms));
    // Set before the thread starts: later appends return at their state test, and cancel() then
    // only clears the sink.
    m_state = State::Finishing;
    m_lastFrame = {};
    m_waitingAudioLength = {};
    // Draining the encoders waits for them: off the caller's thread, so that
    // the movie can finish meanwhile.
    // The audio still waiting goes in there too, whole.
    std::thread([core = m_core, duration, completion = std::move(completion),
                 waiting = std::exchange(m_waitingAudio, {})] {
        // Both encoders are drained before the muxer is finished, because they write to it until
        // then. In the steps below `ok` stands to the right of &&, so each step runs even after an
        // earlier one failed, and the failure is still remembered.
        bool ok = core->video->finish().ok();
        if (core->audio) {
            for (const AudioChunk& chunk : waiting)
                ok = core->audio->submitWaiting(chunk) && ok;
            ok = core->audio->finish().ok() && ok;
        }
        ok = core->muxer->finish().ok() && ok;
        if (completion)
            completion(ok ? std::optional<std::int64_t>(duration) : std::nullopt);
    }).detach();
}

void LivePreviewWriter::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    {
        // The sink is cleared first, so that a segment completed while the encoders stop finds no
        // handler. The lock must be released before stopStream(): deliver() takes it on an
        // encoder's thread, and waiting for that thread while holding it would deadlock.
        std::lock_guard lock(m_core->segmentLock);
        m_core->onSegment = nullptr;
    }
    if (m_state != State::Finishing)
        stopStream();
}

void LivePreviewWriter::fail(const QString& reason)
{
    recorderLog(QStringLiteral("Live preview stopped (") + reason + QStringLiteral("); the full file is unaffected"));
    m_failed = true;
    if (m_state != State::Finishing)
        stopStream();
}

} // namespace nuvaro::recording
