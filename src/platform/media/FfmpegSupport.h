#pragma once

// The media layer's own view of FFmpeg: the definitions behind the public
// value types and small owning wrappers. Included only by the layer's .cpp
// files; nothing above src/platform/media sees an FFmpeg type.

#include "platform/Result.h"
#include "platform/media/AudioChunk.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaPacket.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::platform::media {

struct StreamParameters::Impl {
    AVCodecParameters* codec = nullptr; // owned
    TimeBase timeBase;
    int index = -1;
    std::int64_t packetCount = 0;
    std::optional<DisplayMatrix> displayMatrix;

    Impl() : codec(avcodec_parameters_alloc()) {}
    Impl(const Impl& other);
    ~Impl() { avcodec_parameters_free(&codec); }
    Impl& operator=(const Impl&) = delete;
};

struct EncodedPacket::Impl {
    AVPacket* packet = nullptr; // owned; never changed once shared
    TimeBase timeBase;

    Impl() : packet(av_packet_alloc()) {}
    ~Impl() { av_packet_free(&packet); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
};

namespace ffmpeg {

// Installs the log callback (warnings and above to the system log) and
// registers the input devices; every entry point of the layer calls it.
void ensureReady();

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

inline AVRational toRational(TimeBase base) { return AVRational{base.num, base.den}; }
inline TimeBase fromRational(AVRational rational) { return TimeBase{rational.num, rational.den}; }

// An opened decoder for `stream`, which must be of `kind`; `threads` 0 lets
// the library choose (one per core).
Result<CodecContextPtr, MediaError> openDecoder(const StreamParameters& stream, StreamKind kind, int threads = 1);

// A fresh context for the encoder named `name` ("libx264", "aac").
Result<CodecContextPtr, MediaError> encoderContext(const char* name);

// A packet value that takes a new reference to `packet`'s data.
EncodedPacket makePacket(const AVPacket* packet, TimeBase timeBase);

// Parameters of an opened codec context.
StreamParameters parametersOf(const AVCodecContext* context, TimeBase timeBase);

// FFmpeg's AV_SAMPLE_FMT for one of our interleaved sample formats.
AVSampleFormat sampleFormatOf(SampleFormat format);

// Converts audio of any layout FFmpeg decodes to interleaved chunks in one
// output format, re-creating the converter when the input layout changes.
// Output times follow the input's, less what the converter holds back.
class AudioConverter {
public:
    explicit AudioConverter(AudioFormat output) : m_output(output) {}
    ~AudioConverter() { av_channel_layout_uninit(&m_inLayout); }
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    // Converts `frames` frames of `data` (one plane per channel for a planar
    // format) that start at `time`. An empty chunk when nothing came out yet.
    Result<AudioChunk, MediaError> convert(const std::uint8_t* const* data, int frames, int rate,
                                           const AVChannelLayout& layout, AVSampleFormat format,
                                           std::chrono::nanoseconds time);
    // What the converter still holds.
    Result<AudioChunk, MediaError> flush();

private:
    AudioFormat m_output;
    SwrPtr m_swr;
    std::chrono::nanoseconds m_nextTime{}; // where the next output starts
    int m_inRate = 0;
    AVChannelLayout m_inLayout{};
    AVSampleFormat m_inFormat = AV_SAMPLE_FMT_NONE;
};

// Converts pictures between sizes and pixel formats; keeps its context
// while the geometry stays the same.
class PictureConverter {
public:
    // Scales `src` (planes and strides of `srcFormat`) into `dst`.
    bool convert(const std::uint8_t* const* srcData, const int* srcStride, int srcWidth, int srcHeight,
                 AVPixelFormat srcFormat, std::uint8_t* const* dstData, const int* dstStride, int dstWidth,
                 int dstHeight, AVPixelFormat dstFormat);

    // The row stride for a BGRA output `width` pixels wide. swscale's vector
    // code writes whole blocks of pixels, past the end of a row whose width
    // is not a multiple of the block (a 200 pixel wide picture gets 8 more),
    // and past the end of the buffer on the last row: rows this far apart
    // keep those writes inside the row.
    static int paddedStride(int width) { return (width + 31) / 32 * 32 * 4; }

    PictureConverter() = default;
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;
    ~PictureConverter() { sws_freeContext(m_sws); }

private:
    SwsContext* m_sws = nullptr; // owned; sws_getCachedContext replaces it
};

// An opened encoder and where its packets go. Used on the encoder's thread.
class EncoderRunner {
public:
    using PacketSink = std::function<void(const EncodedPacket&)>;

    EncoderRunner(CodecContextPtr context, PacketSink sink);

    // Sends `frame` (null to drain) and hands every packet that comes out to
    // the sink. After the first failure every call fails with that error.
    Result<void, MediaError> send(const AVFrame* frame);

    // Records a failure of the caller's own (a conversion); the first one stays.
    void fail(const MediaError& error)
    {
        if (!m_error)
            m_error = error;
    }

    AVCodecContext* context() const { return m_context.get(); }
    const std::optional<MediaError>& error() const { return m_error; }

private:
    CodecContextPtr m_context;
    PacketSink m_sink;
    PacketPtr m_packet{av_packet_alloc()};
    std::optional<MediaError> m_error;
};

} // namespace ffmpeg
} // namespace nuvaro::platform::media
