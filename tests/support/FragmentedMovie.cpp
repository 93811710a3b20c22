/*
 * Produces a fragmented MP4 with ffmpeg and cuts it into pieces held in memory.
 * makeFragmentedMovie() encodes a test picture, optionally repeats it by stream copy, reads the
 * file back and passes the bytes to splitFragments(). The cutter depends only on the box layout,
 * so it also takes bytes from elsewhere. Joining the pieces with whole() restores the input
 * exactly.
 */
#include "support/FragmentedMovie.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

namespace nuvaro::test {
namespace {

// Waits without a time limit. A program that cannot be started, a crash and a nonzero exit code
// all count as failure.
bool runFfmpeg(const QStringList& arguments, QString* error)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-y"),
                                                        QStringLiteral("-v"), QStringLiteral("error")}
                                                + arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("ffmpeg failed: ") + QString::fromUtf8(process.readAllStandardError());
        return false;
    }
    return true;
}

// A fragment starts at each keyframe, and the moov box is written up front without samples, so it
// belongs to the init segment. Leaving out the trailer matters because the last segment takes
// everything up to the end of the file.
const QStringList kFragmentFlags{QStringLiteral("-movflags"),
                                 QStringLiteral("frag_keyframe+empty_moov+default_base_moof+skip_trailer"),
                                 QStringLiteral("-f"), QStringLiteral("mp4")};

} // namespace

QByteArray FragmentedMovie::whole() const
{
    QByteArray bytes = init;
    for (const QByteArray& segment : segments)
        bytes += segment;
    return bytes;
}

qint64 FragmentedMovie::size() const
{
    qint64 total = init.size();
    for (const QByteArray& segment : segments)
        total += segment.size();
    return total;
}

// Walks the top-level boxes and closes a segment whenever the next moof begins. With boxes ftyp
// 24, moov 600, moof 100, mdat 900, moof 100 and mdat 800, the init segment is the first 624
// bytes, and the segments are 1000 bytes from 624 and 900 bytes from 1624.
std::optional<FragmentedMovie> splitFragments(const QByteArray& bytes)
{
    FragmentedMovie movie;
    qint64 offset = 0;
    qint64 segmentStart = -1;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    while (offset < bytes.size()) {
        if (bytes.size() - offset < 8)
            return std::nullopt;
        qint64 boxSize = qFromBigEndian<quint32>(data + offset);
        const QByteArray type = bytes.mid(offset + 4, 4);
        // Size 1 means the real size is in the 64-bit field after the type, and size 0 means the
        // box runs to the end of the data.
        if (boxSize == 1) {
            if (bytes.size() - offset < 16)
                return std::nullopt;
            boxSize = qint64(qFromBigEndian<quint64>(data + offset + 8));
        } else if (boxSize == 0) {
            boxSize = bytes.size() - offset;
        }
        // A size below 8 could stall the walk or turn it backwards. A 64-bit size too large for
        // qint64 turns negative and is caught here as well.
        if (boxSize < 8 || boxSize > bytes.size() - offset)
            return std::nullopt;
        if (type == "moof") {
            if (segmentStart < 0)
                movie.init = bytes.left(offset);
            else
                movie.segments.append(bytes.mid(segmentStart, offset - segmentStart));
            segmentStart = offset;
        }
        offset += boxSize;
    }
    if (segmentStart < 0)
        return std::nullopt;
    movie.segments.append(bytes.mid(segmentStart));
    return movie;
}

std::optional<FragmentedMovie> makeFragmentedMovie(const QString& dir, const FragmentedMovie::Settings& settings,
                                                   QString* error)
{
    const QString clip = QDir(dir).filePath(QStringLiteral("fragmented-clip.mp4"));
    // The keyframe interval in frames: 30 frames a second with 2-second segments gives 60, so the
    // default 6 seconds make three segments. Equal minimum and maximum intervals, with scene-cut
    // detection off, keep keyframes from falling elsewhere.
    const int gop = settings.frameRate * settings.segmentSeconds;
    const QString rate = QString::number(settings.bitRate);
    QStringList encode{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4")
                           .arg(settings.width)
                           .arg(settings.height)
                           .arg(settings.frameRate)
                           .arg(settings.seconds),
                       QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                       QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                       QStringLiteral("-b:v"), rate, QStringLiteral("-maxrate"), rate, QStringLiteral("-bufsize"), rate, QStringLiteral("-g"), QString::number(gop),
                       QStringLiteral("-keyint_min"), QString::number(gop), QStringLiteral("-sc_threshold"),
                       QStringLiteral("0")};
    if (!runFfmpeg(encode + kFragmentFlags + QStringList{clip}, error))
        return std::nullopt;
    QString path = clip;
    if (settings.loops > 1) {
        path = QDir(dir).filePath(QStringLiteral("fragmented-loop.mp4"));
        // The option counts extra repeats, hence one less: 3 loops pass 2.
        const QStringList loop{QStringLiteral("-stream_loop"), QString::number(settings.loops - 1),
                               QStringLiteral("-i"), clip, QStringLiteral("-c"), QStringLiteral("copy")};
        if (!runFfmpeg(loop + kFragmentFlags + QStringList{path}, error))
            return std::nullopt;
        QFile::remove(clip);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read ") + path;
        return std::nullopt;
    }
    std::optional<FragmentedMovie> movie = splitFragments(file.readAll());
    file.close();
    QFile::remove(path);
    if (!movie && error)
        *error = QStringLiteral("ffmpeg wrote no fragments");
    return movie;
}

} // namespace nuvaro::test
