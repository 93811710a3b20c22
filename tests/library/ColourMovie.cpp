/*
 * Makes short H.264 test movies in MP4 from flat colours, and turns a picture back into a frame
 * number. writeColourMovie paints each frame with frameColour; the encoder's callback hands the
 * packets to a muxer that fills a temporary file or a byte array. For the way back, averageColour
 * samples an area and nearestFrameColour matches the result. The track must be added and the muxer
 * started before the first frame is submitted.
 */
#include "ColourMovie.h"

#include "platform/media/H264Encoder.h"
#include "platform/media/Mp4Muxer.h"
#include "platform/media/VideoFrame.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>

namespace nuvaro::test {

using namespace platform::media;

// Hues repeat after twelve frames: index 13 gives 13 % 12 = 1, so hue 30, the same as index 1.
QColor frameColour(int index) { return QColor::fromHsv((index % 12) * 30, 255, 230); }

int nearestFrameColour(const QColor& colour)
{
    int best = -1;
    // A squared RGB distance is at most 3 * 255 * 255 = 195075, so the first colour replaces this
    // value and the result is 0 to 11.
    double bestDistance = 1e18;
    for (int i = 0; i < 12; ++i) {
        const QColor c = frameColour(i);
        const double d = std::pow(c.red() - colour.red(), 2) + std::pow(c.green() - colour.green(), 2)
                         + std::pow(c.blue() - colour.blue(), 2);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

QColor averageColour(const QImage& image, const QRect& area)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    double r = 0, g = 0, b = 0;
    int n = 0;
    // bottom() and right() of a QRect lie inside it, hence <=. An empty area leaves n at 0 and
    // yields an invalid colour.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++n;
        }
    }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

QByteArray writeColourMovie(const ColourMovie& movie, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return QByteArray();
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("movie.mp4"));
    // Declared before the muxer, whose callback refers to it, so that it is destroyed later.
    QByteArray stream;
    auto muxer = movie.fragmented
                     ? Mp4Muxer::createFragmented([&stream](const QByteArray& bytes, bool) { stream += bytes; },
                                                  Mp4Muxer::FragmentOptions{})
                     : Mp4Muxer::createFile(path);
    if (!muxer.ok())
        return fail(muxer.error().message());
    Mp4Muxer* out = muxer.value().get();
    H264Encoder::Settings settings;
    settings.width = movie.width;
    settings.height = movie.height;
    settings.frameRate = movie.frameRate;
    settings.keyFrameInterval = 5 * movie.frameRate;
    settings.bitRate = 2'000'000;
    settings.preset = "ultrafast";
    // Captured by reference, so the callback sees the number set after addTrack. The encoder is
    // made first because its parameters describe the track.
    int track = -1;
    auto encoder = H264Encoder::create(settings, [&](const EncodedPacket& packet) { (void)out->write(track, packet); });
    if (!encoder.ok())
        return fail(encoder.error().message());
    auto added = out->addTrack(encoder.value()->parameters().withDisplayMatrix(movie.displayMatrix));
    if (!added.ok())
        return fail(added.error().message());
    track = added.value();
    if (auto started = out->start(); !started.ok())
        return fail(started.error().message());
    for (int i = 0; i < movie.frames; ++i) {
        // The product needs 64 bits: from frame 3 on it exceeds a 32-bit int. At 10 frames a
        // second, frame 3 starts at 300,000,000 ns.
        const auto time = std::chrono::nanoseconds(std::int64_t(i) * 1'000'000'000 / movie.frameRate);
        VideoFrame frame = VideoFrame::allocate(movie.width, movie.height, time);
        const QColor colour = frameColour(i);
        for (int y = 0; y < movie.height; ++y) {
            // Of 240 rows, 0 to 119 take the top colour; an odd height leaves its middle row to
            // the frame's colour.
            const QColor rowColour = movie.top && y < movie.height / 2 ? *movie.top : colour;
            std::uint8_t* row = frame.mutablePixels() + std::ptrdiff_t(y) * frame.stride();
            for (int x = 0; x < movie.width; ++x) {
                row[x * 4 + 0] = std::uint8_t(rowColour.blue());
                row[x * 4 + 1] = std::uint8_t(rowColour.green());
                row[x * 4 + 2] = std::uint8_t(rowColour.red());
                row[x * 4 + 3] = 255;
            }
        }
        if (!encoder.value()->submitWaiting(frame))
            return fail(QStringLiteral("frame %1 refused").arg(i));
    }
    // The encoder ends before the muxer, since its callback writes into the muxer.
    if (auto finished = encoder.value()->finish(); !finished.ok())
        return fail(finished.error().message());
    if (auto finished = out->finish(); !finished.ok())
        return fail(finished.error().message());
    if (movie.fragmented)
        return stream;
    // Read before returning, because the temporary folder is deleted with dir.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read the movie back"));
    return file.readAll();
}

} // namespace nuvaro::test
