#pragma once

#include "platform/Result.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaPacket.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::platform::media {

// Writes an MPEG-4 movie from encoded packets: add the tracks, start(),
// write() packets of any track in any interleaving, finish().
//
// createFile() writes a file; the index goes in front of the media on
// finish() ("fast start"), so a player can start before the whole file
// arrived. A track's display matrix (from its StreamParameters) is written
// with it.
//
// createFragmented() writes no file: it hands a fragmented MPEG-4 stream to
// a sink, piece by piece, for a stream that is uploaded while it is being
// recorded. The first piece is the initialization segment (the header, on
// start()); every later one is a media segment that begins with a video key
// frame (see FragmentOptions). The pieces written back to back are one
// playable fragmented movie.
//
// write() may be called from several threads at once (each encoder's own);
// the other calls from one thread, in the order above.
class Mp4Muxer {
public:
    // One piece of a fragmented stream; `isInit` for the initialization
    // segment. Called on the thread of the write(), start() or finish() that
    // completed the piece, one piece at a time and in stream order, while the
    // muxer's lock is held: the sink must not call back into the muxer.
    using SegmentSink = std::function<void(const QByteArray& bytes, bool isInit)>;

    struct FragmentOptions {
        // A media segment is cut just before the first video key frame that
        // comes at least this long after the start of the current segment,
        // so segments last about this long when key frames come that often.
        std::chrono::nanoseconds segmentLength = std::chrono::seconds(2);
        // A segment that grows past this fails the stream (a guard on the
        // memory a stream without key frames would take).
        std::int64_t maxSegmentBytes = 64ll << 20;
    };

    // Creates or truncates `path` (a file path only, never a URL).
    static Result<std::unique_ptr<Mp4Muxer>, MediaError> createFile(const QString& path);

    // A fragmented stream into `sink`. Fragments carry no edit list, so
    // packets timed before zero (an audio encoder's priming) are left out;
    // a video packet is held until the next one gives its duration. Once
    // the muxer is destroyed or has failed, the sink hears nothing more.
    static Result<std::unique_ptr<Mp4Muxer>, MediaError> createFragmented(SegmentSink sink,
                                                                          FragmentOptions options);

    // Closes and removes the file when finish() did not succeed: a movie
    // that is not finished is never left behind.
    ~Mp4Muxer();
    Mp4Muxer(const Mp4Muxer&) = delete;
    Mp4Muxer& operator=(const Mp4Muxer&) = delete;

    // Adds a track (before start()) and returns its number for write().
    // The track keeps the stream's codec, set-up bytes, time base where the
    // format allows it, and display matrix.
    Result<int, MediaError> addTrack(const StreamParameters& stream);

    // Writes the header. Fails when no track was added.
    Result<void, MediaError> start();

    // Writes one packet of `track`, its times converted from the packet's
    // time base to the track's. Packets of one track come in decoding order.
    // After the first failure every call fails with that error.
    Result<void, MediaError> write(int track, const EncodedPacket& packet);

    // Writes what is held for interleaving and the index, moves the index to
    // the front and closes the file. Fragmented: writes the held packets and
    // hands out the last media segment.
    Result<void, MediaError> finish();

    // The first failure of write(), start() or finish(), if any (any thread).
    std::optional<MediaError> error() const;

    struct Impl;

private:
    explicit Mp4Muxer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace nuvaro::platform::media
