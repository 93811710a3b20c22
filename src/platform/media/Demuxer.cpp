#include "platform/media/Demuxer.h"

#include "platform/media/FfmpegSupport.h"

namespace nuvaro::platform::media {

struct Demuxer::Impl {
    AVFormatContext* format = nullptr;
    ffmpeg::PacketPtr packet{av_packet_alloc()};
    std::vector<std::int64_t> readCounts;
    std::vector<bool> selected;

    ~Impl() { avformat_close_input(&format); }
};

namespace {

Result<std::unique_ptr<Demuxer::Impl>, MediaError> openInput(const QByteArray& url, const AVInputFormat* inputFormat,
                                                             AVDictionary** options)
{
    auto impl = std::make_unique<Demuxer::Impl>();
    int rc = avformat_open_input(&impl->format, url.constData(), inputFormat, options);
    av_dict_free(options);
    if (rc < 0)
        return MediaError(MediaError::Operation::Open, rc);
    rc = avformat_find_stream_info(impl->format, nullptr);
    if (rc < 0)
        return MediaError(MediaError::Operation::Open, rc);
    return impl;
}

} // namespace

Result<std::unique_ptr<Demuxer>, MediaError> Demuxer::openFile(const QString& path)
{
    ffmpeg::ensureReady();
    if (path.isEmpty() || path.contains(QChar(0)))
        return MediaError::invalidArgument(MediaError::Operation::Open);
    AVDictionary* options = nullptr;
    // The "file:" prefix and the white list keep a name such as "a:b.mp4" or
    // a reference inside the movie from reaching any other protocol.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    auto impl = openInput(QByteArrayLiteral("file:") + path.toUtf8(), nullptr, &options);
    if (!impl.ok())
        return impl.error();
    return std::unique_ptr<Demuxer>(new Demuxer(std::move(impl).value()));
}

Result<std::unique_ptr<Demuxer>, MediaError> Demuxer::openDevice(const QString& format, const QString& url,
                                                                 const QMap<QString, QString>& options)
{
    ffmpeg::ensureReady();
    const AVInputFormat* inputFormat = av_find_input_format(format.toUtf8().constData());
    if (!inputFormat)
        return MediaError(MediaError::Operation::Open, AVERROR_DEMUXER_NOT_FOUND);
    AVDictionary* dictionary = nullptr;
    for (auto it = options.begin(); it != options.end(); ++it)
        av_dict_set(&dictionary, it.key().toUtf8().constData(), it.value().toUtf8().constData(), 0);
    auto impl = openInput(url.toUtf8(), inputFormat, &dictionary);
    if (!impl.ok())
        return impl.error();
    return std::unique_ptr<Demuxer>(new Demuxer(std::move(impl).value()));
}

Demuxer::Demuxer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{
    const AVFormatContext* format = m_impl->format;
    m_impl->readCounts.assign(format->nb_streams, 0);
    m_impl->selected.assign(format->nb_streams, true);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        auto params = std::make_shared<StreamParameters::Impl>();
        avcodec_parameters_copy(params->codec, stream->codecpar);
        params->timeBase = ffmpeg::fromRational(stream->time_base);
        params->index = int(i);
        params->packetCount = stream->nb_frames;
        size_t size = 0;
        if (const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
            matrix && size >= sizeof(DisplayMatrix::values)) {
            DisplayMatrix value;
            std::memcpy(value.values.data(), matrix, sizeof value.values);
            params->displayMatrix = value;
        }
        m_streams.emplace_back(std::move(params));
    }
}

Demuxer::~Demuxer() = default;

void Demuxer::selectStreams(const std::vector<int>& indexes)
{
    AVFormatContext* format = m_impl->format;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const bool keep = std::find(indexes.begin(), indexes.end(), int(i)) != indexes.end();
        m_impl->selected[i] = keep;
        format->streams[i]->discard = keep ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
}

Result<std::optional<EncodedPacket>, MediaError> Demuxer::read()
{
    AVPacket* packet = m_impl->packet.get();
    for (;;) {
        av_packet_unref(packet);
        const int rc = av_read_frame(m_impl->format, packet);
        if (rc == AVERROR_EOF) {
            // The file reader reports a cut-off file as a plain end: compare
            // with what the index promised.
            for (std::size_t i = 0; i < m_streams.size(); ++i) {
                const std::int64_t promised = m_streams[i].packetCount();
                if (m_impl->selected[i] && promised > 0 && m_impl->readCounts[i] < promised)
                    return MediaError::truncated();
            }
            return std::optional<EncodedPacket>();
        }
        if (rc < 0)
            return MediaError(MediaError::Operation::Read, rc);
        const auto index = static_cast<std::size_t>(packet->stream_index);
        if (index >= m_streams.size() || !m_impl->selected[index])
            continue;
        if (packet->flags & AV_PKT_FLAG_CORRUPT)
            return MediaError::truncated();
        ++m_impl->readCounts[index];
        EncodedPacket out = ffmpeg::makePacket(packet, m_streams[index].timeBase());
        if (!out.isValid())
            return MediaError(MediaError::Operation::Read, AVERROR(ENOMEM));
        return std::optional<EncodedPacket>(std::move(out));
    }
}

} // namespace nuvaro::platform::media
