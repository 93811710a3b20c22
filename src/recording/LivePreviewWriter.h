#pragma once

#include "recording/RecorderError.h"

#include "platform/Result.h"
#include "platform/media/AudioChunk.h"
#include "platform/media/VideoFrame.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::recording {

// The second, smaller encoding of a running recording that is streamed to
// the drive while it records: a fragmented MPEG-4 stream of H.264 video
// (at most 1280 x 720, 720 x 1280 for portrait sources, no B-frames) and,
// when the recording has audio, AAC at 48 kHz, stereo, 128 kbit/s. It never
// writes a file: every segment goes to onSegment as bytes, the
// initialization segment first, then media segments of about two seconds,
// each starting with a key frame.
//
// Times are recording times (host-clock times less the pauses); the time
// given to begin() becomes the preview's time zero.
//
// Calls: create -> setOnSegment -> begin -> any number of appendVideo,
// appendAudio, repeatLastFrameIfStill -> finish or cancel, all on one
// thread (the recording session's queue). After a failure or a cancel
// every call does nothing and finish reports nothing. The preview never
// touches the movie: its failures are logged and stop only the preview.
class LivePreviewWriter {
public:
    using Time = std::chrono::nanoseconds;
    // One segment; `isInit` for the initialization segment. Called on the
    // thread that completed the segment (an encoder's, the finishing
    // thread, or the caller's for the initialization segment), one at a
    // time and in stream order.
    using SegmentHandler = std::function<void(const QByteArray& bytes, bool isInit)>;
    // The preview's length in milliseconds, or nothing when it failed, got
    // no video or did not complete.
    using FinishHandler = std::function<void(std::optional<std::int64_t> durationMs)>;

    static constexpr int kMaxLongSide = 1280;
    // How many nice levels below the screen grab a recording's video
    // encoders run (this one's and the movie's): a grab that waits behind
    // encoding misses its frame, while an encoder that waits has its queue.
    static constexpr int kEncoderNiceness = 5;
    static constexpr int kMaxShortSide = 720;
    static constexpr std::int64_t kSegmentSeconds = 2;
    // Audio waits for a busy encoder up to this much; more fails the preview.
    static constexpr std::chrono::seconds kMaxWaitingAudio{10};

    struct Tuning {
        // A segment larger than this fails the preview.
        std::int64_t maxSegmentBytes = 64ll << 20;
    };

    // The encoded picture size for a source: sides of 2 or less count as 2;
    // scaled down (never up) to fit 1280 x 720, or 720 x 1280 when the
    // source is taller than wide; each side truncated, then made even (a
    // side below 3 becomes 2).
    static QSize size(int sourceWidth, int sourceHeight);

    // Builds the encoders and the stream; nothing starts yet. Fails with
    // "Preview video encoder unavailable", "Preview audio encoder
    // unavailable" or the stream's own error.
    static platform::Result<std::unique_ptr<LivePreviewWriter>, RecorderError>
    create(int sourceWidth, int sourceHeight, int videoBitrate, bool audio, Tuning tuning);
    static platform::Result<std::unique_ptr<LivePreviewWriter>, RecorderError>
    create(int sourceWidth, int sourceHeight, int videoBitrate, bool audio)
    {
        return create(sourceWidth, sourceHeight, videoBitrate, audio, Tuning{});
    }

    // Stops the encoders; no segment comes once this returns, unless
    // finish() runs (it completes on its own).
    ~LivePreviewWriter();
    LivePreviewWriter(const LivePreviewWriter&) = delete;
    LivePreviewWriter& operator=(const LivePreviewWriter&) = delete;

    // The segment sink; read under a lock for every segment, so it may be
    // set or cleared from any thread. The handler runs outside the lock.
    void setOnSegment(SegmentHandler handler);

    QSize pictureSize() const { return m_size; }
    bool hasAudio() const;
    // True once begin() succeeded.
    bool isStarted() const { return m_startTime.has_value(); }

    // Starts the stream (the initialization segment goes out) with `t` as
    // time zero. Once only; a failure stops the preview ("start: ...").
    void begin(Time t);

    // Appends `frame` (any size; it is scaled) at recording time `t`.
    // Dropped when `t` is before time zero or not after the last frame's
    // time, or when the encoder is busy. The last frame is kept for
    // repeats.
    void appendVideo(const platform::media::VideoFrame& frame, Time t);

    // While the screen is still, the screen stream sends nothing: appends
    // the last frame again at `now` when the last frame is `after` seconds
    // old or older, so the preview gets a picture about once a second.
    void repeatLastFrameIfStill(Time now, double after = 1.0);

    // Appends audio whose time() is its recording time. Dropped when it is
    // before time zero or not after the last audio's time, or when the
    // preview has no audio track. Never for a busy encoder: the audio waits
    // here (joined into longer chunks) and goes in as the encoder takes it,
    // at the latest at finish(); more than kMaxWaitingAudio waiting fails
    // the preview, so that a stalled encoder holds no growing backlog. A
    // source that delivers late hands seconds over at once: without the
    // wait, the preview would have silence in their place. The caller (the
    // movie's queue) never waits for the preview's encoder.
    void appendAudio(const platform::media::AudioChunk& chunk);

    // Finishes the stream on a thread of its own: the last segments go out,
    // then `completion` runs there with the length in milliseconds from
    // time zero to the last frame (rounded, halves away from zero). With no
    // frame, after a failure or a cancel: nothing, at once, on this thread.
    // Every segment handler call has returned before `completion` runs.
    void finish(FinishHandler completion);

    // Stops the stream: no segment reaches the sink once this returns.
    void cancel();

private:
    struct Core;
    enum class State { Built, Writing, Finishing };

    LivePreviewWriter(std::shared_ptr<Core> core, QSize size);
    // Logs `reason`, stops the stream and ends all further work.
    void fail(const QString& reason);
    // The stream's own failure (from an encoder's thread), if any.
    std::optional<QString> streamError() const;
    void stopStream();
    // Hands the waiting audio to the encoder while it takes more.
    void submitWaitingAudio();

    std::shared_ptr<Core> m_core;
    const QSize m_size;
    State m_state = State::Built;
    bool m_failed = false;
    bool m_cancelled = false;
    std::optional<Time> m_startTime;
    std::optional<Time> m_lastVideoTime;
    std::optional<Time> m_lastAudioTime;
    // Audio the encoder had no room for yet, oldest first, in preview time.
    std::deque<platform::media::AudioChunk> m_waitingAudio;
    Time m_waitingAudioLength{};
    platform::media::VideoFrame m_lastFrame;
};

} // namespace nuvaro::recording
