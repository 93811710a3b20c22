#pragma once

#include "platform/Result.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaPacket.h"

#include <QString>

#include <memory>

namespace nuvaro::platform::media {

// Writes an MPEG-4 movie from encoded packets: add the tracks, start(),
// write() packets of any track in any interleaving, finish().
//
// The output is a file; the index goes in front of the media on finish()
// ("fast start"), so a player can start before the whole file arrived. A
// track's display matrix (from its StreamParameters) is written with it.
// (A second factory taking a byte sink for fragmented output belongs here;
// the tracks, packets and order of calls stay the same.)
//
// write() may be called from several threads at once (each encoder's own);
// the other calls from one thread, in the order above.
class Mp4Muxer {
public:
    // Creates or truncates `path` (a file path only, never a URL).
    static Result<std::unique_ptr<Mp4Muxer>, MediaError> createFile(const QString& path);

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
    // the front and closes the file.
    Result<void, MediaError> finish();

    struct Impl;

private:
    explicit Mp4Muxer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace nuvaro::platform::media
