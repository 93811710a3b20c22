#include "platform/media/Mp4Muxer.h"

#include "platform/media/FfmpegSupport.h"

#include <QFile>

#include <mutex>
#include <optional>

namespace nuvaro::platform::media {

struct Mp4Muxer::Impl {
    AVFormatContext* format = nullptr;
    QString path;
    std::mutex mutex;
    enum class State { Adding, Writing, Finished, Failed } state = State::Adding;
    std::optional<MediaError> error;
    ffmpeg::PacketPtr packet{av_packet_alloc()};

    ~Impl()
    {
        if (format) {
            // Freeing the context also frees what the muxer holds; no trailer
            // is written for a movie that is thrown away.
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
        if (state != State::Finished && !path.isEmpty())
            QFile::remove(path);
    }

    MediaError fail(MediaError e)
    {
        if (!error)
            error = e;
        state = State::Failed;
        return *error;
    }
};

Mp4Muxer::Mp4Muxer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Mp4Muxer::~Mp4Muxer() = default;

Result<std::unique_ptr<Mp4Muxer>, MediaError> Mp4Muxer::createFile(const QString& path)
{
    ffmpeg::ensureReady();
    if (path.isEmpty() || path.contains(QChar(0)))
        return MediaError::invalidArgument(MediaError::Operation::Open);
    auto impl = std::make_unique<Impl>();
    const QByteArray url = QByteArrayLiteral("file:") + path.toUtf8();
    int rc = avformat_alloc_output_context2(&impl->format, nullptr, "mp4", url.constData());
    if (rc < 0 || !impl->format)
        return MediaError(MediaError::Operation::Open, rc < 0 ? rc : AVERROR(ENOMEM));
    // Only the file protocol, also when fast start reopens the file to move
    // the index.
    impl->format->protocol_whitelist = av_strdup("file");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    rc = avio_open2(&impl->format->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (rc < 0)
        return MediaError(MediaError::Operation::Open, rc);
    impl->path = path;
    return std::unique_ptr<Mp4Muxer>(new Mp4Muxer(std::move(impl)));
}

Result<int, MediaError> Mp4Muxer::addTrack(const StreamParameters& stream)
{
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->state != Impl::State::Adding || !stream.isValid())
        return MediaError::invalidArgument(MediaError::Operation::Configure);
    AVStream* out = avformat_new_stream(m_impl->format, nullptr);
    if (!out)
        return MediaError(MediaError::Operation::Configure, AVERROR(ENOMEM));
    int rc = avcodec_parameters_copy(out->codecpar, stream.impl()->codec);
    if (rc < 0)
        return MediaError(MediaError::Operation::Configure, rc);
    // The tag of another container does not fit this one.
    out->codecpar->codec_tag = 0;
    out->time_base = ffmpeg::toRational(stream.timeBase());
    if (const auto matrix = stream.displayMatrix()) {
        std::uint8_t* side = av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, sizeof matrix->values);
        if (!side)
            return MediaError(MediaError::Operation::Configure, AVERROR(ENOMEM));
        std::memcpy(side, matrix->values.data(), sizeof matrix->values);
    }
    return int(out->index);
}

Result<void, MediaError> Mp4Muxer::start()
{
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->state != Impl::State::Adding || m_impl->format->nb_streams == 0)
        return MediaError::invalidArgument(MediaError::Operation::Write);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int rc = avformat_write_header(m_impl->format, &options);
    av_dict_free(&options);
    if (rc < 0)
        return m_impl->fail(MediaError(MediaError::Operation::Write, rc));
    m_impl->state = Impl::State::Writing;
    return {};
}

Result<void, MediaError> Mp4Muxer::write(int track, const EncodedPacket& packet)
{
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->state == Impl::State::Failed)
        return *m_impl->error;
    if (m_impl->state != Impl::State::Writing || track < 0 || unsigned(track) >= m_impl->format->nb_streams
        || !packet.isValid())
        return MediaError::invalidArgument(MediaError::Operation::Write);
    AVPacket* out = m_impl->packet.get();
    int rc = av_packet_ref(out, packet.impl()->packet);
    if (rc < 0)
        return m_impl->fail(MediaError(MediaError::Operation::Write, rc));
    out->stream_index = track;
    out->pos = -1;
    av_packet_rescale_ts(out, ffmpeg::toRational(packet.timeBase()), m_impl->format->streams[track]->time_base);
    rc = av_interleaved_write_frame(m_impl->format, out); // takes the reference
    if (rc < 0) {
        av_packet_unref(out);
        return m_impl->fail(MediaError(MediaError::Operation::Write, rc));
    }
    return {};
}

Result<void, MediaError> Mp4Muxer::finish()
{
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->state == Impl::State::Failed)
        return *m_impl->error;
    if (m_impl->state != Impl::State::Writing)
        return MediaError::invalidArgument(MediaError::Operation::Write);
    int rc = av_write_trailer(m_impl->format);
    if (rc >= 0 && m_impl->format->pb->error < 0)
        rc = m_impl->format->pb->error;
    const int closed = avio_closep(&m_impl->format->pb);
    if (rc >= 0 && closed < 0)
        rc = closed;
    if (rc < 0) {
        m_impl->state = Impl::State::Failed; // the destructor must not write the trailer again
        return m_impl->fail(MediaError(MediaError::Operation::Write, rc));
    }
    m_impl->state = Impl::State::Finished;
    return {};
}

} // namespace nuvaro::platform::media
