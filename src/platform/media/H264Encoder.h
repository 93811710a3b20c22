#pragma once

#include "platform/Result.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaPacket.h"
#include "platform/media/VideoFrame.h"

#include <QString>

#include <chrono>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nuvaro::platform::media {

// H.264 (libx264) on its own thread behind a bounded input queue.
//
// A live producer calls submit(): when the queue is full it returns false
// and the frame is dropped; the producer never waits. Frames are BGRA of any
// size (scaled to the encoder's). Their times are the movie's times and must
// increase: a frame whose time does not come after the last accepted one is
// refused, so output times always increase strictly.
class H264Encoder {
public:
    enum class Profile { Baseline, Main, High };

    struct Settings {
        int width = 0;  // even, > 0
        int height = 0; // even, > 0
        Profile profile = Profile::High;
        int bitRate = 8'000'000;   // bit/s
        int keyFrameInterval = 60; // at most this many frames from one key frame to the next
        // When set, key frames are placed by time as well: a frame that comes
        // at least this long after the last key frame is made one, and the
        // encoder adds none of its own at scene changes. For streams cut into
        // segments at key frames while frames come at a variable rate.
        std::optional<std::chrono::nanoseconds> keyFrameSpacing;
        bool bFrames = false;
        int frameRate = 30;        // nominal, for rate control; frames may come at any time
        std::string preset = "veryfast";
        int queueDepth = 3;
        QString threadLabel = QStringLiteral("com.nuvaro.media.h264");
        // How many nice levels below the caller the encoder's threads (the
        // library's own included) run, so that a live source feeding it
        // grabs on time while encoding waits; the queue absorbs the wait.
        int niceness = 0;
    };

    // Packets in decoding order, on the encoder's thread; times in
    // parameters().timeBase().
    using PacketSink = std::function<void(const EncodedPacket&)>;

    static Result<std::unique_ptr<H264Encoder>, MediaError> create(const Settings& settings, PacketSink sink);

    // Stops the thread; frames not yet encoded are dropped.
    ~H264Encoder();

    // The stream's codec parameters (with its set-up bytes) for a muxer,
    // ready as soon as the encoder is made.
    const StreamParameters& parameters() const;

    // False while the input queue is full or after finish().
    bool isReady() const;

    // Queues `frame`; false (dropped) when not ready, when its time is not
    // after the last accepted frame's, or when it is invalid.
    // `forceKeyFrame` makes this frame a key frame (IDR) that a player can
    // start from.
    bool submit(const VideoFrame& frame, bool forceKeyFrame = false);

    // The same, but waits for room in the queue instead of dropping; for
    // offline producers only.
    bool submitWaiting(const VideoFrame& frame, bool forceKeyFrame = false);

    // Encodes what is queued, drains the encoder and waits until every
    // packet went to the sink. Later submits are refused. The first
    // encoding error, if any.
    Result<void, MediaError> finish();

    struct Impl;

private:
    explicit H264Encoder(std::unique_ptr<Impl> impl);
    bool enqueue(const VideoFrame& frame, bool forceKeyFrame, bool wait);
    std::unique_ptr<Impl> m_impl;
};

} // namespace nuvaro::platform::media
