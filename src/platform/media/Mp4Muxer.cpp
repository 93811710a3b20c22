#include "platform/media/Mp4Muxer.h"

#include "platform/media/FfmpegSupport.h"

#include <QFile>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace nuvaro::platform::media {

struct Mp4Muxer::Impl {
    AVFormatContext* format = nullptr;
    QString path;
    mutable std::mutex mutex;
    enum class State { Adding, Writing, Finished, Failed } state = State::Adding;
    std::optional<MediaError> error;
    ffmpeg::PacketPtr packet{av_packet_alloc()};

    // Fragmented output only.
    bool fragmented = false;
    SegmentSink sink;
    FragmentOptions fragment;
    QByteArray collected;        // bytes the muxer wrote since the last piece
    int cutTrack = -1;           // the first video track: its key frames cut segments
    std::optional<std::chrono::nanoseconds> segmentStart;
    std::vector<ffmpeg::PacketPtr> held;     // per track: a video packet waiting for its duration
    std::vector<std::int64_t> lastDuration; // per track, in the track's time base

    ~Impl()
    {
        sink = nullptr; // nothing reaches the sink from here on
        if (format) {
            AVIOContext* custom = fragmented ? format->pb : nullptr;
            // Freeing the context also frees what the muxer holds; no trailer
            // is written for a movie that is thrown away.
            if (format->pb && !fragmented)
                avio_closep(&format->pb);
            format->pb = nullptr;
            avformat_free_context(format);
            if (custom) {
                av_freep(&custom->buffer);
                avio_context_free(&custom);
            }
        }
        if (state != State::Finished && !path.isEmpty())
            QFile::remove(path);
    }

    // The custom output's write callback: keeps the bytes for the next piece.
    static int collect(void* opaque, std::uint8_t* data, int size)
    {
        auto* impl = static_cast<Impl*>(opaque);
        if (impl->collected.size() + std::int64_t(size) > impl->fragment.maxSegmentBytes)
            return AVERROR(ENOSPC);
        impl->collected.append(reinterpret_cast<const char*>(data), size);
        return size;
    }

    // Flushes the output and hands what it collected to the sink as one piece.
    int deliver(bool isInit)
    {
        avio_flush(format->pb);
        if (format->pb->error < 0)
            return format->pb->error;
        if (collected.isEmpty())
            return 0;
        const QByteArray piece = std::exchange(collected, {});
        if (sink)
            sink(piece, isInit);
        return 0;
    }

    // Ends the current fragment and hands it out as a media segment.
    int cut()
    {
        const int rc = av_write_frame(format, nullptr);
        if (rc < 0)
            return rc;
        return deliver(false);
    }

    int writeNow(AVPacket* out)
    {
        const int rc = av_write_frame(format, out);
        av_packet_unref(out);
        return rc;
    }

    // Writes the held packet of `track`, lasting up to `nextDts` (or as long
    // as the one before it when there is no next packet).
    int writeHeld(int track, std::optional<std::int64_t> nextDts)
    {
        ffmpeg::PacketPtr& h = held[track];
        if (!h)
            return 0;
        std::int64_t duration = nextDts ? *nextDts - h->dts : lastDuration[track];
        if (duration <= 0)
            duration = std::max<std::int64_t>(1, lastDuration[track]);
        h->duration = duration;
        lastDuration[track] = duration;
        const int rc = writeNow(h.get());
        h.reset();
        return rc;
    }

    int writeFragmented(int track, AVPacket* out)
    {
        if (out->dts == AV_NOPTS_VALUE)
            out->dts = out->pts;
        if (out->dts < 0 || out->pts < 0) {
            av_packet_unref(out); // before time zero: fragments have no edit list to hide it
            return 0;
        }
        AVStream* stream = format->streams[track];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            return writeNow(out);
        if (int rc = writeHeld(track, out->dts); rc < 0) {
            av_packet_unref(out);
            return rc;
        }
        if (track == cutTrack && (out->flags & AV_PKT_FLAG_KEY)) {
            const auto at = toNanoseconds(out->pts, ffmpeg::fromRational(stream->time_base));
            if (!segmentStart) {
                segmentStart = at;
            } else if (at - *segmentStart >= fragment.segmentLength) {
                if (int rc = cut(); rc < 0) {
                    av_packet_unref(out);
                    return rc;
                }
                segmentStart = at;
            }
        }
        ffmpeg::PacketPtr keep(av_packet_alloc());
        if (!keep) {
            av_packet_unref(out);
            return AVERROR(ENOMEM);
        }
        av_packet_move_ref(keep.get(), out);
        held[track] = std::move(keep);
        return 0;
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

Result<std::unique_ptr<Mp4Muxer>, MediaError> Mp4Muxer::createFragmented(SegmentSink sink, FragmentOptions options)
{
    ffmpeg::ensureReady();
    if (!sink || options.segmentLength.count() <= 0 || options.maxSegmentBytes <= 0)
        return MediaError::invalidArgument(MediaError::Operation::Open);
    auto impl = std::make_unique<Impl>();
    int rc = avformat_alloc_output_context2(&impl->format, nullptr, "mp4", nullptr);
    if (rc < 0 || !impl->format)
        return MediaError(MediaError::Operation::Open, rc < 0 ? rc : AVERROR(ENOMEM));
    constexpr int kBufferSize = 64 * 1024;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
    if (!buffer)
        return MediaError(MediaError::Operation::Open, AVERROR(ENOMEM));
    // The Impl does not move, so it can be the callback's opaque pointer.
    impl->format->pb = avio_alloc_context(buffer, kBufferSize, 1, impl.get(), nullptr, &Impl::collect, nullptr);
    if (!impl->format->pb) {
        av_free(buffer);
        return MediaError(MediaError::Operation::Open, AVERROR(ENOMEM));
    }
    impl->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    impl->fragmented = true;
    impl->sink = std::move(sink);
    impl->fragment = options;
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
    if (m_impl->fragmented) {
        // Fragments only where we cut them; the header alone is the
        // initialization segment; no index at the end. frag_discont starts
        // each track's fragments at its own first time, so a track that
        // starts late keeps its place without an edit list.
        av_dict_set(&options, "movflags", "+frag_custom+empty_moov+default_base_moof+skip_trailer+frag_discont", 0);
        av_dict_set(&options, "use_editlist", "0", 0);
        m_impl->format->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
        const unsigned count = m_impl->format->nb_streams;
        m_impl->held.resize(count);
        m_impl->lastDuration.assign(count, 0);
        for (unsigned i = 0; i < count; ++i) {
            const AVStream* stream = m_impl->format->streams[i];
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && m_impl->cutTrack < 0)
                m_impl->cutTrack = int(i);
            // Until a second packet tells: a 30th of a second.
            m_impl->lastDuration[i] = std::max<std::int64_t>(1, av_rescale_q(1, AVRational{1, 30}, stream->time_base));
        }
    } else {
        av_dict_set(&options, "movflags", "+faststart", 0);
    }
    int rc = avformat_write_header(m_impl->format, &options);
    av_dict_free(&options);
    if (rc >= 0 && m_impl->fragmented)
        rc = m_impl->deliver(true);
    if (rc < 0)
        return m_impl->fail(MediaError(MediaError::Operation::Write, rc));
    // The time bases the muxer chose for the tracks are set from here on.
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
    if (m_impl->fragmented) {
        rc = m_impl->writeFragmented(track, out); // takes the reference
        if (rc < 0)
            return m_impl->fail(MediaError(MediaError::Operation::Write, rc));
        return {};
    }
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
    if (m_impl->fragmented) {
        int rc = 0;
        for (int track = 0; track < int(m_impl->held.size()) && rc >= 0; ++track)
            rc = m_impl->writeHeld(track, std::nullopt);
        if (rc >= 0)
            rc = m_impl->cut();
        if (rc >= 0)
            rc = av_write_trailer(m_impl->format);
        if (rc >= 0)
            rc = m_impl->deliver(false); // whatever the trailer wrote
        if (rc < 0)
            return m_impl->fail(MediaError(MediaError::Operation::Write, rc));
        m_impl->state = Impl::State::Finished;
        return {};
    }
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

std::optional<MediaError> Mp4Muxer::error() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->error;
}

} // namespace nuvaro::platform::media
