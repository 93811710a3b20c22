#include "platform/media/FrameExtractor.h"

#include "platform/media/FfmpegSupport.h"

#include <QTransform>

#include <cmath>

namespace nuvaro::platform::media {

struct FrameExtractor::Impl {
    std::unique_ptr<Demuxer> demuxer;
    int videoStream = -1;
};

namespace {

// 100 s of video at 30 frames per second.
constexpr int kMaxPacketsAfterSeek = 3000;

// Clockwise quarter turns (0..3) that make the picture upright, as players
// apply a display matrix.
int quarterTurns(const std::optional<DisplayMatrix>& matrix)
{
    if (!matrix)
        return 0;
    const double counterClockwise = av_display_rotation_get(matrix->values.data());
    if (std::isnan(counterClockwise))
        return 0;
    const long turns = std::lround(-counterClockwise / 90.0);
    return int(((turns % 4) + 4) % 4);
}

// `size` scaled to fit within `bounds`, aspect ratio kept, never enlarged,
// at least 1 x 1.
QSize fitted(QSize size, QSize bounds)
{
    if (size.width() <= bounds.width() && size.height() <= bounds.height())
        return size;
    const double scale = std::min(double(bounds.width()) / size.width(), double(bounds.height()) / size.height());
    return QSize(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
}

// Converts `frame` to a BGRA picture of `size` (one scaling step, as the
// picture leaves the decoder).
Result<QImage, MediaError> toImage(const AVFrame* frame, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return MediaError::invalidArgument(MediaError::Operation::Convert);
    ffmpeg::PictureConverter converter;
    std::uint8_t* dst[1] = {image.bits()};
    const int dstStride[1] = {int(image.bytesPerLine())};
    if (!converter.convert(frame->data, frame->linesize, frame->width, frame->height, AVPixelFormat(frame->format),
                           dst, dstStride, size.width(), size.height(), AV_PIX_FMT_BGRA))
        return MediaError::invalidArgument(MediaError::Operation::Convert);
    return image;
}

} // namespace

FrameExtractor::FrameExtractor(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
FrameExtractor::~FrameExtractor() = default;

Result<std::unique_ptr<FrameExtractor>, MediaError> FrameExtractor::around(std::unique_ptr<Demuxer> demuxer)
{
    auto impl = std::make_unique<Impl>();
    for (const StreamParameters& stream : demuxer->streams()) {
        if (stream.kind() == StreamKind::Video) {
            impl->videoStream = stream.index();
            break;
        }
    }
    if (impl->videoStream < 0)
        return MediaError(MediaError::Operation::Open, AVERROR_STREAM_NOT_FOUND);
    // Only the picture's packets are fetched and read.
    demuxer->selectStreams({impl->videoStream});
    impl->demuxer = std::move(demuxer);
    return std::unique_ptr<FrameExtractor>(new FrameExtractor(std::move(impl)));
}

Result<std::unique_ptr<FrameExtractor>, MediaError> FrameExtractor::openUrl(const QUrl& url,
                                                                            const Demuxer::UrlOptions& options)
{
    auto demuxer = Demuxer::openUrl(url, options);
    if (!demuxer.ok())
        return demuxer.error();
    return around(std::move(demuxer).value());
}

Result<std::unique_ptr<FrameExtractor>, MediaError> FrameExtractor::openFile(const QString& path)
{
    auto demuxer = Demuxer::openFile(path);
    if (!demuxer.ok())
        return demuxer.error();
    return around(std::move(demuxer).value());
}

std::chrono::nanoseconds FrameExtractor::length() const { return m_impl->demuxer->duration(); }

Result<QImage, MediaError> FrameExtractor::frameAt(std::chrono::nanoseconds time, QSize bounds)
{
    if (bounds.width() < 1 || bounds.height() < 1 || time.count() < 0)
        return MediaError::invalidArgument(MediaError::Operation::Decode);
    Demuxer& demuxer = *m_impl->demuxer;
    const StreamParameters& stream = demuxer.streams()[std::size_t(m_impl->videoStream)];
    auto opened = ffmpeg::openDecoder(stream, StreamKind::Video, 0);
    if (!opened.ok())
        return opened.error();
    ffmpeg::CodecContextPtr context = std::move(opened).value();

    // A movie that cannot seek (or a time at its start) is decoded from
    // where reading stands, which is its start.
    if (time.count() > 0)
        (void)demuxer.seek(m_impl->videoStream, time);
    const std::chrono::nanoseconds target = demuxer.startTime(m_impl->videoStream) + time;

    ffmpeg::FramePtr decoded(av_frame_alloc());
    ffmpeg::FramePtr kept(av_frame_alloc()); // the latest picture, for a movie ending early
    bool haveKept = false;
    bool found = false;
    bool draining = false;
    // A movie whose times never reach the chosen one (broken or hostile
    // timestamps) is not read to its end: its latest picture will do.
    int packetsLeft = kMaxPacketsAfterSeek;
    MediaError lastError(MediaError::Operation::Decode, AVERROR_INVALIDDATA);
    while (!found) {
        const AVPacket* packet = nullptr;
        std::optional<EncodedPacket> read;
        if (!draining) {
            auto next = demuxer.read();
            if (!next.ok()) {
                if (next.error().code() == AVERROR_EXIT)
                    return next.error(); // cancelled
                draining = true;         // what decoded so far still counts
            } else if (!next.value()) {
                draining = true;
            } else {
                read = std::move(next).value();
                packet = read->impl()->packet;
                draining = --packetsLeft <= 0;
            }
        }
        int rc = avcodec_send_packet(context.get(), packet);
        if (rc < 0 && rc != AVERROR_EOF && rc != AVERROR(EAGAIN)) {
            // A damaged packet: go on with the next one.
            lastError = MediaError(MediaError::Operation::Decode, rc);
            continue;
        }
        for (;;) {
            rc = avcodec_receive_frame(context.get(), decoded.get());
            if (rc == AVERROR(EAGAIN))
                break;
            if (rc == AVERROR_EOF) {
                if (!haveKept)
                    return lastError;
                found = true;
                break;
            }
            if (rc < 0)
                return MediaError(MediaError::Operation::Decode, rc);
            const std::int64_t pts = decoded->best_effort_timestamp != AV_NOPTS_VALUE ? decoded->best_effort_timestamp
                                                                                      : decoded->pts;
            av_frame_unref(kept.get());
            av_frame_move_ref(kept.get(), decoded.get());
            haveKept = true;
            if (pts == AV_NOPTS_VALUE || toNanoseconds(pts, stream.timeBase()) >= target) {
                found = true;
                break;
            }
        }
    }

    const int turns = quarterTurns(stream.displayMatrix());
    const QSize coded(kept->width, kept->height);
    const QSize shown = turns % 2 ? coded.transposed() : coded;
    const QSize fit = fitted(shown, bounds);
    auto image = toImage(kept.get(), turns % 2 ? fit.transposed() : fit);
    if (!image.ok() || turns == 0)
        return image;
    return image.value().transformed(QTransform().rotate(90.0 * turns));
}

} // namespace nuvaro::platform::media
