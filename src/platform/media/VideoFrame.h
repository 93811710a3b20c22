#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace nuvaro::platform::media {

// One picture in BGRA byte order (B, G, R, A per pixel; QImage's ARGB32 on
// little-endian machines), with its time. A value type over a shared buffer:
// copies are cheap and share the pixels, so a frame can be handed to the
// preview, the movie writer and the camera bubble at once. Once a frame is
// shared, treat its pixels as read-only; copy() makes a private one.
class VideoFrame {
public:
    using Time = std::chrono::nanoseconds;

    // An empty frame (isValid() false).
    VideoFrame() = default;

    // A frame of `width` x `height` with fresh, zeroed (transparent black)
    // pixels and rows `stride` bytes apart (at least width * 4; a smaller
    // value means width * 4). Invalid for a size that is not positive or too
    // large to address.
    static VideoFrame allocate(int width, int height, Time time, int stride = 0);

    // A frame over pixels someone else owns, kept alive by `owner` (a mapped
    // shared-memory segment, a decoder's buffer). `pixels` must hold
    // `height` rows of `stride` bytes. Invalid for inconsistent arguments.
    static VideoFrame wrap(std::shared_ptr<const void> owner, const std::uint8_t* pixels, int width, int height,
                           int stride, Time time);

    bool isValid() const { return m_pixels != nullptr; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Bytes from one row to the next.
    int stride() const { return m_stride; }
    Time time() const { return m_time; }
    void setTime(Time time) { m_time = time; }

    const std::uint8_t* pixels() const { return m_pixels; }
    const std::uint8_t* row(int y) const { return m_pixels + static_cast<std::ptrdiff_t>(y) * m_stride; }

    // Writable pixels, for the producer filling a frame it allocated and has
    // not shared yet; null for a wrapped frame.
    std::uint8_t* mutablePixels() const { return m_writable ? const_cast<std::uint8_t*>(m_pixels) : nullptr; }

    // A deep copy with its own, writable pixels (stride width * 4).
    VideoFrame copy() const;

private:
    std::shared_ptr<const void> m_owner;
    const std::uint8_t* m_pixels = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;
    Time m_time{};
    bool m_writable = false;
};

} // namespace nuvaro::platform::media
