#pragma once

#include "platform/Async.h"
#include "platform/Result.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaPacket.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>

#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::platform::media {

// Reads the packets of a movie file, a remote movie or an input device, in
// file order. One thread at a time.
class Demuxer {
public:
    struct UrlOptions {
        // The open or a read fails when no byte moves for this long.
        std::chrono::milliseconds ioTimeout{20000};
        // Cancelling aborts the open or the read under way, and every later
        // one (MediaError code AVERROR_EXIT), from any thread.
        CancelToken cancel;
    };

    // Opens a movie (MPEG-4/QuickTime or Matroska/WebM) at `url`, reading it
    // with ranged GETs as the demuxer seeks. Only https is accepted, with
    // the server's certificate checked against the system's trust and the
    // certificates of NUVARO_EXTRA_CA_FILE; plain http only on a loopback
    // host. Nothing the movie names can pull in another protocol or a local
    // file. Fails with an invalid argument for any other URL. The URL (a
    // bearer right when signed) never reaches a log line or an error.
    static Result<std::unique_ptr<Demuxer>, MediaError> openUrl(const QUrl& url, const UrlOptions& options);

    // Opens a local file. The path is only ever a file path: names with a
    // colon are not taken for a protocol, and the file cannot pull in other
    // files or URLs.
    static Result<std::unique_ptr<Demuxer>, MediaError> openFile(const QString& path);

    // Opens a sound or movie held in memory (WAV, MP3, Ogg, FLAC, AAC,
    // MPEG-4 or Matroska/WebM): no protocol is used at all, so nothing in the
    // data can pull in a file, a URL or another input. The demuxer keeps its
    // own reference to `bytes`.
    static Result<std::unique_ptr<Demuxer>, MediaError> openBytes(const QByteArray& bytes);

    // Opens an input device by its format name ("lavfi", "v4l2", "pulse")
    // with its own URL and options, e.g. ("lavfi", "sine=frequency=440:duration=2").
    static Result<std::unique_ptr<Demuxer>, MediaError> openDevice(const QString& format, const QString& url,
                                                                   const QMap<QString, QString>& options = {});

    ~Demuxer();
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    // Every stream of the input, in index order.
    const std::vector<StreamParameters>& streams() const { return m_streams; }

    // The movie's length as its container states it; zero when it states
    // none (a live stream, a length only guessed from the bit rate).
    std::chrono::nanoseconds duration() const;

    // Moves reading to the last key frame at or before `time` (from the
    // movie's start) of stream `stream`, so that decoding from there reaches
    // `time`. A failed seek leaves the position where it was.
    Result<void, MediaError> seek(int stream, std::chrono::nanoseconds time);

    // Where stream `stream`'s timeline starts (its first presentation
    // time), zero when unknown; `time` of seek() counts from here.
    std::chrono::nanoseconds startTime(int stream) const;

    // Reads only the streams listed (by index); the others' packets are
    // skipped without being read. All streams are read until this is called.
    void selectStreams(const std::vector<int>& indexes);

    // The next packet, or nothing at the end. A file that ends before every
    // packet its index lists was read fails with MediaError::truncated()
    // instead of ending quietly.
    Result<std::optional<EncodedPacket>, MediaError> read();

    struct Impl;

private:
    explicit Demuxer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
    std::vector<StreamParameters> m_streams;
};

} // namespace nuvaro::platform::media
