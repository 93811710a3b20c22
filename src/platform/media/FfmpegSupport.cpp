/*
 * Ties the media layer's value types to FFmpeg and wraps the library's codecs, resampler and
 * scaler. Stream parameters and packets are handles to an Impl that owns the FFmpeg structure: an
 * empty handle answers with neutral defaults, and a changed value is built on a new Impl. Encoded
 * data runs from an opened context through EncoderRunner, which wraps each packet with makePacket
 * and passes it to the sink. The two converters keep their library context between calls and
 * replace it when the input's format changes. ensureReady has to run before FFmpeg's messages
 * reach the system log.
 */
#include "platform/media/FfmpegSupport.h"

#include "platform/AppIdentity.h"
#include "platform/Redaction.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>

extern "C" {
#include <libavdevice/avdevice.h>
}

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace nuvaro::platform::media {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// FFmpeg writes a line in pieces; collect them per thread up to the newline.
void logToSystem(void* context, int level, const char* format, va_list args)
{
    // A custom callback gets messages of every level, since av_log_set_level restrains only
    // FFmpeg's default one. Larger numbers are less severe.
    if (level > AV_LOG_WARNING)
        return;
    // av_log_format_line2 updates this flag from piece to piece, so that a prefix is written only
    // where a new line begins.
    thread_local int printPrefix = 1;
    thread_local std::string pending;
    char piece[1024];
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(context, level, format, copy, piece, sizeof piece, &printPrefix);
    va_end(copy);
    pending += piece;
    // A piece without a newline waits for the rest of its line. The 4096 byte limit keeps a line
    // that never ends from growing without bound.
    if (pending.empty() || (pending.back() != '\n' && pending.size() < 4096))
        return;
    while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r'))
        pending.pop_back();
    static const SystemLogger logger(AppIdentity::bundleIdentifier(), QStringLiteral("media"));
    // The whole line is logged at the level of the piece that completed it.
    logger.log(level <= AV_LOG_ERROR ? LogLevel::Error : LogLevel::Default,
               // FFmpeg names the URL it works on in some messages, and a
               // signed URL is a bearer right: every URL goes, whole.
               QStringLiteral("ffmpeg: ")
                   + Redaction::withoutUrls(QString::fromUtf8(pending.data(), qsizetype(pending.size()))));
    pending.clear();
}

} // namespace

// ---- MediaError

MediaError MediaError::invalidArgument(Operation operation) { return MediaError(operation, AVERROR(EINVAL)); }

MediaError MediaError::truncated() { return MediaError(Operation::Read, AVERROR_INVALIDDATA); }

// Joins a translated text for the failed step with FFmpeg's own description of the code, which is
// not translated. QT_TRANSLATE_NOOP only marks the texts for extraction; the lookup happens in the
// last line, so both must use the same "MediaError" context.
QString MediaError::message() const
{
    const char* what = "";
    switch (m_operation) {
    case Operation::Open: what = QT_TRANSLATE_NOOP("MediaError", "Cannot open the media"); break;
    case Operation::Configure: what = QT_TRANSLATE_NOOP("MediaError", "Cannot set up the media codec"); break;
    case Operation::Read: what = QT_TRANSLATE_NOOP("MediaError", "Reading the media failed"); break;
    case Operation::Decode: what = QT_TRANSLATE_NOOP("MediaError", "Decoding the media failed"); break;
    case Operation::Convert: what = QT_TRANSLATE_NOOP("MediaError", "Converting the media failed"); break;
    case Operation::Encode: what = QT_TRANSLATE_NOOP("MediaError", "Encoding the media failed"); break;
    case Operation::Write: what = QT_TRANSLATE_NOOP("MediaError", "Writing the media failed"); break;
    }
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    // For a code it does not know, av_strerror still writes a generic text with the number, so the
    // result needs no check.
    av_strerror(m_code, reason, sizeof reason);
    return QCoreApplication::translate("MediaError", what) + QStringLiteral(": ") + QString::fromUtf8(reason);
}

// ---- times and matrices

std::chrono::nanoseconds toNanoseconds(std::int64_t ticks, TimeBase base)
{
    // A missing time stays missing: the marker itself is returned as the nanosecond count, and
    // callers must compare with it before doing arithmetic. Otherwise 45000 ticks of 1/90000 s
    // become 500,000,000 ns.
    if (ticks == AV_NOPTS_VALUE || base.den == 0)
        return std::chrono::nanoseconds(AV_NOPTS_VALUE);
    return std::chrono::nanoseconds(av_rescale_q(ticks, AVRational{base.num, base.den}, AVRational{1, 1'000'000'000}));
}

std::int64_t toTicks(std::chrono::nanoseconds time, TimeBase base)
{
    if (base.num == 0)
        return AV_NOPTS_VALUE;
    // Rounds to the nearest tick: 33,333,333 ns at 1/90000 is 2999.99997 and gives 3000.
    return av_rescale_q(time.count(), AVRational{1, 1'000'000'000}, AVRational{base.num, base.den});
}

DisplayMatrix DisplayMatrix::identity() { return rotation(0); }

DisplayMatrix DisplayMatrix::rotation(double degrees)
{
    DisplayMatrix matrix;
    // The angle is clockwise here, while av_display_rotation_get reports it counter-clockwise:
    // rotation(90) reads back as -90.
    av_display_rotation_set(matrix.values.data(), degrees);
    return matrix;
}

// ---- stream parameters and packets

StreamParameters::Impl::Impl(const Impl& other)
    : codec(avcodec_parameters_alloc())
    , timeBase(other.timeBase)
    , index(other.index)
    , packetCount(other.packetCount)
    , displayMatrix(other.displayMatrix)
{
    // Copies the contents, codec set-up bytes included, into this Impl's own block. Each Impl
    // frees its block when destroyed, so copying the pointer alone would free it twice.
    avcodec_parameters_copy(codec, other.codec);
}

StreamKind StreamParameters::kind() const
{
    if (!m_impl)
        return StreamKind::Other;
    switch (m_impl->codec->codec_type) {
    case AVMEDIA_TYPE_VIDEO: return StreamKind::Video;
    case AVMEDIA_TYPE_AUDIO: return StreamKind::Audio;
    default: return StreamKind::Other;
    }
}

QString StreamParameters::codecName() const
{
    // avcodec_get_name returns a usable string even for an id it does not know, so only the empty
    // handle needs a case of its own.
    return m_impl ? QString::fromLatin1(avcodec_get_name(m_impl->codec->codec_id)) : QString();
}

// The accessors of an empty handle give -1 for the index, which no real stream has, and zero for
// sizes, rates and counts.
int StreamParameters::index() const { return m_impl ? m_impl->index : -1; }
TimeBase StreamParameters::timeBase() const { return m_impl ? m_impl->timeBase : TimeBase{}; }
int StreamParameters::width() const { return m_impl ? m_impl->codec->width : 0; }
int StreamParameters::height() const { return m_impl ? m_impl->codec->height : 0; }
int StreamParameters::sampleRate() const { return m_impl ? m_impl->codec->sample_rate : 0; }
int StreamParameters::channels() const { return m_impl ? m_impl->codec->ch_layout.nb_channels : 0; }
std::int64_t StreamParameters::bitRate() const { return m_impl ? m_impl->codec->bit_rate : 0; }
std::int64_t StreamParameters::packetCount() const { return m_impl ? m_impl->packetCount : 0; }

std::optional<DisplayMatrix> StreamParameters::displayMatrix() const
{
    return m_impl ? m_impl->displayMatrix : std::nullopt;
}

StreamParameters StreamParameters::withDisplayMatrix(std::optional<DisplayMatrix> matrix) const
{
    if (!m_impl)
        return {};
    // Works on a copy, so this value and others that share its Impl keep their matrix. Passing
    // nullopt removes the matrix from the copy.
    auto impl = std::make_shared<Impl>(*m_impl);
    impl->displayMatrix = matrix;
    return StreamParameters(std::move(impl));
}

std::span<const std::uint8_t> EncodedPacket::data() const
{
    if (!m_impl)
        return {};
    // The span points into the packet's own buffer and is valid only while some EncodedPacket
    // still holds this Impl.
    return {m_impl->packet->data, static_cast<std::size_t>(m_impl->packet->size)};
}

std::int64_t EncodedPacket::pts() const { return m_impl ? m_impl->packet->pts : AV_NOPTS_VALUE; }
std::int64_t EncodedPacket::dts() const { return m_impl ? m_impl->packet->dts : AV_NOPTS_VALUE; }
std::int64_t EncodedPacket::duration() const { return m_impl ? m_impl->packet->duration : 0; }
TimeBase EncodedPacket::timeBase() const { return m_impl ? m_impl->timeBase : TimeBase{}; }
bool EncodedPacket::isKeyFrame() const { return m_impl && (m_impl->packet->flags & AV_PKT_FLAG_KEY); }
int EncodedPacket::streamIndex() const { return m_impl ? m_impl->packet->stream_index : -1; }

// Moves a packet in time without touching its payload: makePacket takes a new reference to the
// data, and only the new packet's time stamps change. With a time base of 1/90000, an offset of
// 0.5 s adds 45000 to both pts and dts.
EncodedPacket EncodedPacket::shifted(std::chrono::nanoseconds offset) const
{
    if (!m_impl)
        return {};
    EncodedPacket moved = ffmpeg::makePacket(m_impl->packet, m_impl->timeBase);
    if (!moved.isValid())
        return {};
    AVPacket* packet = moved.m_impl->packet; // not shared yet
    const std::int64_t ticks = toTicks(offset, m_impl->timeBase);
    // The missing-time marker is itself a number; adding to it would turn it into a time that
    // looks real.
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts += ticks;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts += ticks;
    return moved;
}

namespace ffmpeg {

void ensureReady()
{
    // Log level and callback are settings of the whole process. call_once also makes a second
    // thread wait here until the first has finished the set-up.
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(logToSystem);
        avdevice_register_all();
    });
}

Result<CodecContextPtr, MediaError> openDecoder(const StreamParameters& stream, StreamKind kind, int threads)
{
    ensureReady();
    if (!stream.isValid() || stream.kind() != kind)
        return MediaError::invalidArgument(MediaError::Operation::Configure);
    const AVCodecParameters* params = stream.impl()->codec;
    const AVCodec* codec = avcodec_find_decoder(params->codec_id);
    if (!codec)
        return MediaError(MediaError::Operation::Configure, AVERROR_DECODER_NOT_FOUND);
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return MediaError(MediaError::Operation::Configure, AVERROR(ENOMEM));
    int rc = avcodec_parameters_to_context(context.get(), params);
    // The time base and thread count must be set before avcodec_open2, which starts the decoder's
    // threads. On any failure the owning pointer frees the context.
    if (rc >= 0) {
        context->pkt_timebase = toRational(stream.timeBase());
        context->thread_count = threads;
        rc = avcodec_open2(context.get(), codec, nullptr);
    }
    if (rc < 0)
        return MediaError(MediaError::Operation::Configure, rc);
    return context;
}

Result<CodecContextPtr, MediaError> encoderContext(const char* name)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec)
        return MediaError(MediaError::Operation::Configure, AVERROR_ENCODER_NOT_FOUND);
    // Passing the codec here also allocates its private options with their defaults, which callers
    // set through priv_data. The context comes back unopened: the caller fills it in and then
    // calls avcodec_open2.
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return MediaError(MediaError::Operation::Configure, AVERROR(ENOMEM));
    return context;
}

EncodedPacket makePacket(const AVPacket* packet, TimeBase timeBase)
{
    auto impl = std::make_shared<EncodedPacket::Impl>();
    // The caller keeps its own reference to `packet`. A failed allocation or reference gives an
    // empty value, which callers detect with isValid().
    if (!impl->packet || av_packet_ref(impl->packet, packet) < 0)
        return {};
    impl->timeBase = timeBase;
    return EncodedPacket(std::move(impl));
}

StreamParameters parametersOf(const AVCodecContext* context, TimeBase timeBase)
{
    // A codec context belongs to no container stream, so index stays -1 and packetCount 0.
    auto impl = std::make_shared<StreamParameters::Impl>();
    if (!impl->codec || avcodec_parameters_from_context(impl->codec, context) < 0)
        return {};
    impl->timeBase = timeBase;
    return StreamParameters(std::move(impl));
}

AVSampleFormat sampleFormatOf(SampleFormat format)
{
    // Both formats are interleaved, which is why AudioConverter passes a single output plane.
    return format == SampleFormat::Float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
}

// ---- AudioConverter

Result<AudioChunk, MediaError> AudioConverter::convert(const std::uint8_t* const* data, int frames, int rate,
                                                       const AVChannelLayout& layout, AVSampleFormat format,
                                                       std::chrono::nanoseconds time)
{
    if (!m_output.isValid() || rate <= 0 || frames < 0 || layout.nb_channels <= 0)
        return MediaError::invalidArgument(MediaError::Operation::Convert);
    // av_channel_layout_compare returns 0 only for equal layouts, so an error from it also leads
    // to a new converter.
    if (!m_swr || rate != m_inRate || format != m_inFormat || av_channel_layout_compare(&layout, &m_inLayout) != 0) {
        // A new input layout: what the old converter held back is dropped
        // (a few samples at a device switch).
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, m_output.channels);
        SwrContext* swr = nullptr;
        int rc = swr_alloc_set_opts2(&swr, &outLayout, sampleFormatOf(m_output.sampleFormat), m_output.sampleRate,
                                     const_cast<AVChannelLayout*>(&layout), format, rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        // A mono source (a microphone) goes to every output channel at full
        // level, not at the -3 dB of a centre speaker.
        if (rc >= 0 && layout.nb_channels == 1) {
            // One row per output channel and one column for the single input, hence the stride of
            // 1; stereo gets {1.0, 1.0}. The matrix has to be set before swr_init.
            const std::vector<double> everywhere(std::size_t(m_output.channels), 1.0);
            rc = swr_set_matrix(swr, everywhere.data(), 1);
        }
        if (rc >= 0)
            rc = swr_init(swr);
        if (rc < 0) {
            swr_free(&swr);
            return MediaError(MediaError::Operation::Convert, rc);
        }
        // Replaced only after swr_init succeeded: a failed set-up leaves the old converter
        // together with the input format it belongs to.
        m_swr.reset(swr);
        m_inRate = rate;
        m_inFormat = format;
        av_channel_layout_uninit(&m_inLayout);
        av_channel_layout_copy(&m_inLayout, &layout);
    }
    // swr_next_pts counts in units of 1 / (input rate * output rate), in which a frame of either
    // side is a whole number. From 44100 to 48000 Hz a second is 2,116,800,000 units, an input
    // frame 48000 and an output frame 44100. The result is the input time less the delay still
    // held in the converter.
    const std::int64_t scale = std::int64_t(m_inRate) * m_output.sampleRate;
    const std::int64_t nextPts = swr_next_pts(m_swr.get(), av_rescale(time.count(), scale, kNanosPerSecond));
    const auto outTime = std::chrono::nanoseconds(av_rescale(nextPts, kNanosPerSecond, scale));
    // An upper bound, counting what is held back as well as the new frames. The chunk is made that
    // large and cut to the frames really written afterwards.
    const int capacity = swr_get_out_samples(m_swr.get(), frames);
    if (capacity < 0)
        return MediaError(MediaError::Operation::Convert, capacity);
    AudioChunk out = AudioChunk::silence(m_output, capacity, outTime);
    if (!out.isValid())
        return MediaError::invalidArgument(MediaError::Operation::Convert);
    std::uint8_t* outPlanes[1] = {const_cast<std::uint8_t*>(out.bytes())};
    const int made = swr_convert(m_swr.get(), outPlanes, capacity, const_cast<const std::uint8_t**>(data), frames);
    if (made < 0)
        return MediaError(MediaError::Operation::Convert, made);
    out = out.prefix(made);
    // flush() has no input time to go by, so it places the tail here.
    m_nextTime = outTime + out.duration();
    return out;
}

Result<AudioChunk, MediaError> AudioConverter::flush()
{
    if (!m_swr)
        return AudioChunk::silence(m_output, 0, m_nextTime);
    const int capacity = swr_get_out_samples(m_swr.get(), 0);
    AudioChunk out = AudioChunk::silence(m_output, std::max(capacity, 0), m_nextTime);
    std::uint8_t* outPlanes[1] = {const_cast<std::uint8_t*>(out.bytes())};
    // A null input tells swr_convert to give out what it holds. With nothing to fetch the call is
    // skipped and the chunk is empty.
    const int made = capacity > 0 ? swr_convert(m_swr.get(), outPlanes, capacity, nullptr, 0) : 0;
    if (made < 0)
        return MediaError(MediaError::Operation::Convert, made);
    out = out.prefix(made);
    m_nextTime += out.duration();
    return out;
}

// ---- PictureConverter

bool PictureConverter::convert(const std::uint8_t* const* srcData, const int* srcStride, int srcWidth,
                               int srcHeight, AVPixelFormat srcFormat, std::uint8_t* const* dstData,
                               const int* dstStride, int dstWidth, int dstHeight, AVPixelFormat dstFormat)
{
    // Returns the same context while all parameters match; otherwise it frees the old one, so the
    // result must be stored even when it is null.
    m_sws = sws_getCachedContext(m_sws, srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_sws)
        return false;
    // The picture goes in as one slice, and sws_scale returns the rows it wrote: fewer than
    // dstHeight counts as failure.
    return sws_scale(m_sws, srcData, srcStride, 0, srcHeight, dstData, dstStride) == dstHeight;
}

// ---- EncoderRunner

EncoderRunner::EncoderRunner(CodecContextPtr context, PacketSink sink)
    : m_context(std::move(context))
    , m_sink(std::move(sink))
{
}

Result<void, MediaError> EncoderRunner::send(const AVFrame* frame)
{
    if (m_error)
        return *m_error;
    // The loop below empties the encoder after each frame, so the next frame finds room. A null
    // frame starts draining, and the loop then runs until AVERROR_EOF.
    int rc = avcodec_send_frame(m_context.get(), frame);
    if (rc == AVERROR_EOF)
        rc = 0; // drained before: nothing more will come
    while (rc >= 0) {
        rc = avcodec_receive_packet(m_context.get(), m_packet.get());
        // Neither is a failure: the encoder wants another frame, or has given out its last packet.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return {};
        if (rc < 0)
            break;
        EncodedPacket packet = makePacket(m_packet.get(), fromRational(m_context->time_base));
        // The value made above holds its own reference, so m_packet can be emptied and reused
        // whatever the sink does with its copy.
        av_packet_unref(m_packet.get());
        if (!packet.isValid()) {
            rc = AVERROR(ENOMEM);
            break;
        }
        if (m_sink)
            m_sink(packet);
    }
    // Kept for good: later calls return it at the top without touching the encoder.
    m_error = MediaError(MediaError::Operation::Encode, rc);
    return *m_error;
}

} // namespace ffmpeg
} // namespace nuvaro::platform::media
