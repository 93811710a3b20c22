#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <QString>

namespace nuvaro::platform::media {

// A time base: one tick lasts num / den seconds.
struct TimeBase {
    int num = 1;
    int den = 1;
    friend bool operator==(const TimeBase&, const TimeBase&) = default;
};

// Ticks of `base` as nanoseconds (rounded to the nearest) and back.
std::chrono::nanoseconds toNanoseconds(std::int64_t ticks, TimeBase base);
std::int64_t toTicks(std::chrono::nanoseconds time, TimeBase base);

// The 3x3 matrix a player applies to a video track's pictures (rotation,
// mirroring), in the movie file's fixed-point layout: 16.16 for the first
// two columns, 2.30 for the third, row by row.
struct DisplayMatrix {
    std::array<std::int32_t, 9> values{};

    static DisplayMatrix identity();
    // A counter-clockwise rotation by `degrees`.
    static DisplayMatrix rotation(double degrees);
    friend bool operator==(const DisplayMatrix&, const DisplayMatrix&) = default;
};

enum class StreamKind { Video, Audio, Other };

// What a muxer or decoder needs to know of one stream: codec, its private
// set-up bytes, size or sample layout, time base and display matrix. An
// immutable value; copies are cheap.
class StreamParameters {
public:
    StreamParameters() = default;

    bool isValid() const { return m_impl != nullptr; }
    StreamKind kind() const;
    // The codec's short name ("h264", "aac"); empty when unknown.
    QString codecName() const;
    // The stream's index in the file it was read from; -1 for an encoder's.
    int index() const;
    TimeBase timeBase() const;
    int width() const;
    int height() const;
    int sampleRate() const;
    int channels() const;
    std::int64_t bitRate() const;
    // Packets the file's index promises for the stream; 0 when unknown.
    std::int64_t packetCount() const;
    std::optional<DisplayMatrix> displayMatrix() const;

    // A copy with another display matrix (none removes it).
    StreamParameters withDisplayMatrix(std::optional<DisplayMatrix> matrix) const;

    struct Impl;
    explicit StreamParameters(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
    const Impl* impl() const { return m_impl.get(); }

private:
    std::shared_ptr<const Impl> m_impl;
};

// One compressed packet (an encoded picture, a few milliseconds of encoded
// audio), as read from a file or made by an encoder, with its times in its
// own time base. An immutable value over a shared buffer: copies are cheap.
class EncodedPacket {
public:
    EncodedPacket() = default;

    bool isValid() const { return m_impl != nullptr; }
    std::span<const std::uint8_t> data() const;
    // Presentation and decoding times and the duration, in timeBase() ticks.
    // Times may be missing in a file: then they hold INT64_MIN.
    std::int64_t pts() const;
    std::int64_t dts() const;
    std::int64_t duration() const;
    TimeBase timeBase() const;
    std::chrono::nanoseconds presentationTime() const { return toNanoseconds(pts(), timeBase()); }
    bool isKeyFrame() const;
    // The stream it came from in its file; -1 for an encoder's packet.
    int streamIndex() const;

    // The same packet (sharing its bytes) with its times moved by `offset`,
    // rounded to its time base; to lay a stretch of media down later.
    EncodedPacket shifted(std::chrono::nanoseconds offset) const;

    struct Impl;
    explicit EncodedPacket(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
    const Impl* impl() const { return m_impl.get(); }

private:
    std::shared_ptr<const Impl> m_impl;
};

} // namespace nuvaro::platform::media
