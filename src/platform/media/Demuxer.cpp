#include "platform/media/Demuxer.h"

#include "platform/media/FfmpegSupport.h"
#include "platform/media/RemoteTrust.h"

#include <QFile>
#include <QHostAddress>

#include <algorithm>
#include <cstring>

namespace nuvaro::platform::media {

struct Demuxer::Impl {
    AVFormatContext* format = nullptr;
    ffmpeg::PacketPtr packet{av_packet_alloc()};
    std::vector<std::int64_t> readCounts;
    std::vector<bool> selected;
    // Inputs in memory: the bytes, the read position and our I/O context.
    QByteArray bytes;
    qint64 position = 0;
    AVIOContext* memoryIo = nullptr;
    // Remote inputs: what the interrupt callback watches.
    std::optional<CancelToken> cancel;
    // After a seek the counts of packets read no longer tell a file cut
    // short from a whole one.
    bool seeked = false;

    ~Impl()
    {
        avformat_close_input(&format);
        if (memoryIo) {
            av_freep(&memoryIo->buffer);
            avio_context_free(&memoryIo);
        }
    }

    static int readMemory(void* opaque, std::uint8_t* buffer, int size)
    {
        auto* impl = static_cast<Impl*>(opaque);
        const qint64 left = impl->bytes.size() - impl->position;
        if (left <= 0)
            return AVERROR_EOF;
        const int count = static_cast<int>(std::min<qint64>(left, size));
        std::memcpy(buffer, impl->bytes.constData() + impl->position, static_cast<std::size_t>(count));
        impl->position += count;
        return count;
    }

    static std::int64_t seekMemory(void* opaque, std::int64_t offset, int whence)
    {
        auto* impl = static_cast<Impl*>(opaque);
        const qint64 size = impl->bytes.size();
        if ((whence & AVSEEK_SIZE) != 0)
            return size;
        qint64 base = 0;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = impl->position; break;
        case SEEK_END: base = size; break;
        default: return AVERROR(EINVAL);
        }
        const qint64 target = base + offset;
        if (target < 0 || target > size)
            return AVERROR(EINVAL);
        impl->position = target;
        return target;
    }

    // Every nested open (a playlist entry, a reference, a concatenation)
    // is refused: an input in memory reads only its own bytes.
    static int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

    static int interrupted(void* opaque)
    {
        const auto* impl = static_cast<const Impl*>(opaque);
        return impl->cancel && impl->cancel->isCancelled() ? 1 : 0;
    }
};

namespace {

Result<std::unique_ptr<Demuxer::Impl>, MediaError> openInput(const QByteArray& url, const AVInputFormat* inputFormat,
                                                             AVDictionary** options,
                                                             std::optional<CancelToken> cancel = std::nullopt)
{
    auto impl = std::make_unique<Demuxer::Impl>();
    if (cancel) {
        // The callback must be in place before the open: the connection and
        // the first reads happen inside avformat_open_input().
        impl->format = avformat_alloc_context();
        if (!impl->format) {
            av_dict_free(options);
            return MediaError(MediaError::Operation::Open, AVERROR(ENOMEM));
        }
        impl->cancel = std::move(cancel);
        impl->format->interrupt_callback = AVIOInterruptCB{&Demuxer::Impl::interrupted, impl.get()};
    }
    // avformat_open_input() frees a context it fails with.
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

Result<std::unique_ptr<Demuxer>, MediaError> Demuxer::openBytes(const QByteArray& bytes)
{
    ffmpeg::ensureReady();
    if (bytes.isEmpty())
        return MediaError::invalidArgument(MediaError::Operation::Open);
    constexpr int kBufferSize = 32768;
    auto impl = std::make_unique<Demuxer::Impl>();
    impl->bytes = bytes;
    impl->format = avformat_alloc_context();
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
    if (!impl->format || !buffer) {
        av_free(buffer);
        return MediaError(MediaError::Operation::Open, AVERROR(ENOMEM));
    }
    impl->memoryIo = avio_alloc_context(buffer, kBufferSize, 0, impl.get(), &Demuxer::Impl::readMemory, nullptr,
                                        &Demuxer::Impl::seekMemory);
    if (!impl->memoryIo) {
        av_free(buffer);
        return MediaError(MediaError::Operation::Open, AVERROR(ENOMEM));
    }
    impl->format->pb = impl->memoryIo;
    impl->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    impl->format->io_open = &Demuxer::Impl::refuseOpen;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", "wav,mp3,ogg,flac,aac,mov,mp4,m4a,3gp,3g2,mj2,matroska,webm", 0);
    // avformat_open_input() frees a context it fails with, not our I/O.
    int rc = avformat_open_input(&impl->format, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (rc < 0)
        return MediaError(MediaError::Operation::Open, rc);
    rc = avformat_find_stream_info(impl->format, nullptr);
    if (rc < 0)
        return MediaError(MediaError::Operation::Open, rc);
    return std::unique_ptr<Demuxer>(new Demuxer(std::move(impl)));
}

Result<std::unique_ptr<Demuxer>, MediaError> Demuxer::openUrl(const QUrl& url, const UrlOptions& options)
{
    ffmpeg::ensureReady();
    const QString scheme = url.scheme().toLower();
    const QString host = url.host();
    const bool loopback = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                          || QHostAddress(host).isLoopback();
    const bool secure = scheme == QLatin1String("https");
    if (!url.isValid() || host.isEmpty() || !(secure || (scheme == QLatin1String("http") && loopback)))
        return MediaError::invalidArgument(MediaError::Operation::Open);

    AVDictionary* dictionary = nullptr;
    // FFmpeg follows references inside a movie (and redirects) to any
    // protocol it knows unless told otherwise; and it checks no certificate
    // by default, while a signed URL is a bearer right for up to an hour.
    av_dict_set(&dictionary, "protocol_whitelist", secure ? "https,tls,tcp" : "http,tcp", 0);
    av_dict_set(&dictionary, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm", 0);
    if (secure) {
        av_dict_set(&dictionary, "tls_verify", "1", 0);
        const std::optional<QString> trust = RemoteTrust::caFile();
        if (trust)
            av_dict_set(&dictionary, "ca_file", QFile::encodeName(*trust).constData(), 0);
    }
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(options.ioTimeout).count();
    av_dict_set_int(&dictionary, "rw_timeout", micros, 0);
    av_dict_set_int(&dictionary, "timeout", micros, 0);
    // A stalled server must not hold a reconnect loop open either.
    av_dict_set(&dictionary, "reconnect", "0", 0);
    auto impl = openInput(url.toEncoded(), nullptr, &dictionary, options.cancel);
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

std::chrono::nanoseconds Demuxer::duration() const
{
    const AVFormatContext* format = m_impl->format;
    // A length guessed from the file size and bit rate can be far off; it
    // counts as none.
    if (format->duration == AV_NOPTS_VALUE || format->duration <= 0
        || format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return std::chrono::nanoseconds::zero();
    return std::chrono::microseconds(format->duration);
}

std::chrono::nanoseconds Demuxer::startTime(int stream) const
{
    if (stream < 0 || std::size_t(stream) >= m_streams.size())
        return std::chrono::nanoseconds::zero();
    const AVStream* s = m_impl->format->streams[stream];
    if (s->start_time == AV_NOPTS_VALUE)
        return std::chrono::nanoseconds::zero();
    return toNanoseconds(s->start_time, ffmpeg::fromRational(s->time_base));
}

Result<void, MediaError> Demuxer::seek(int stream, std::chrono::nanoseconds time)
{
    if (stream < 0 || std::size_t(stream) >= m_streams.size())
        return MediaError::invalidArgument(MediaError::Operation::Read);
    const AVStream* s = m_impl->format->streams[stream];
    const std::int64_t ticks = toTicks(startTime(stream) + time, ffmpeg::fromRational(s->time_base));
    const int rc = av_seek_frame(m_impl->format, stream, ticks, AVSEEK_FLAG_BACKWARD);
    if (rc < 0)
        return MediaError(MediaError::Operation::Read, rc);
    // Counts of what was read no longer say whether the file was cut short.
    m_impl->seeked = true;
    return {};
}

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
            // with what the index promised. The reader's own index holds
            // fewer entries than the file lists when the movie's edit ends
            // before its last frame (the frame is left out, not lost).
            for (std::size_t i = 0; i < m_streams.size(); ++i) {
                std::int64_t promised = m_streams[i].packetCount();
                if (const int indexed = avformat_index_get_entries_count(m_impl->format->streams[i]); indexed > 0)
                    promised = std::min<std::int64_t>(promised, indexed);
                if (!m_impl->seeked && m_impl->selected[i] && promised > 0 && m_impl->readCounts[i] < promised)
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
