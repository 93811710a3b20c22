#pragma once

#include "platform/Result.h"
#include "platform/media/Demuxer.h"
#include "platform/media/MediaError.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

namespace nuvaro::platform::media {

// One still picture of a movie (a poster frame), from a local file or a
// remote movie read with ranged GETs: only the index and the packets from
// the key frame before the chosen time to that time are fetched. One thread
// at a time; it blocks on the network, so run it off the UI thread.
class FrameExtractor {
public:
    // A remote movie; see Demuxer::openUrl() for what is accepted.
    static Result<std::unique_ptr<FrameExtractor>, MediaError> openUrl(const QUrl& url,
                                                                       const Demuxer::UrlOptions& options);
    static Result<std::unique_ptr<FrameExtractor>, MediaError> openFile(const QString& path);
    ~FrameExtractor();

    // The movie's length as its container states it; zero when unknown.
    std::chrono::nanoseconds length() const;

    // The first picture shown at or after `time` from the movie's start (the
    // last one when the movie ends before), turned upright by the video
    // track's display matrix (rotations by quarter turns) and scaled to fit
    // within `bounds` with its aspect ratio kept, never enlarged. Fails when
    // the movie has no video track or no picture decodes.
    Result<QImage, MediaError> frameAt(std::chrono::nanoseconds time, QSize bounds);

    struct Impl;

private:
    explicit FrameExtractor(std::unique_ptr<Impl> impl);
    static Result<std::unique_ptr<FrameExtractor>, MediaError> around(std::unique_ptr<Demuxer> demuxer);
    std::unique_ptr<Impl> m_impl;
};

} // namespace nuvaro::platform::media
