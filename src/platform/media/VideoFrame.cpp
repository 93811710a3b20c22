/*
 * Builds BGRA frames over reference-counted memory: allocate() makes zeroed pixels and passes them
 * through wrap(), which checks the geometry and fills the fields, and copy() fills a newly
 * allocated frame. Bad arguments give an empty frame.
 */
#include "platform/media/VideoFrame.h"

#include <cstring>
#include <limits>

namespace nuvaro::platform::media {
namespace {

bool sizeIsAddressable(int width, int height, int stride)
{
    if (width <= 0 || height <= 0 || stride < width * 4LL)
        return false;
    // Multiplied in 64 bits, so an oversized picture is rejected instead of wrapping; 1920 x 1080
    // at stride 7680 needs 8,294,400 bytes and passes.
    return static_cast<long long>(stride) * height < std::numeric_limits<int>::max();
}

} // namespace

VideoFrame VideoFrame::allocate(int width, int height, Time time, int stride)
{
    // The width limit keeps the int product width * 4 below from overflowing.
    if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() / 4)
        return {};
    if (stride < width * 4)
        stride = width * 4;
    if (!sizeIsAddressable(width, height, stride))
        return {};
    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[static_cast<std::size_t>(stride) * height]());
    // Taken before the move empties `bytes`.
    const std::uint8_t* pixels = bytes.get();
    VideoFrame frame = wrap(std::move(bytes), pixels, width, height, stride, time);
    frame.m_writable = true;
    return frame;
}

VideoFrame VideoFrame::wrap(std::shared_ptr<const void> owner, const std::uint8_t* pixels, int width, int height,
                            int stride, Time time)
{
    if (!pixels || width > std::numeric_limits<int>::max() / 4 || !sizeIsAddressable(width, height, stride))
        return {};
    VideoFrame frame;
    frame.m_owner = std::move(owner);
    frame.m_pixels = pixels;
    frame.m_width = width;
    frame.m_height = height;
    frame.m_stride = stride;
    frame.m_time = time;
    return frame;
}

VideoFrame VideoFrame::copy() const
{
    if (!isValid())
        return {};
    VideoFrame out = allocate(m_width, m_height, m_time);
    // Row by row, because the source may be padded: at width 100 and stride 512, 400 bytes are
    // copied and 112 skipped.
    for (int y = 0; y < m_height; ++y)
        std::memcpy(out.mutablePixels() + static_cast<std::ptrdiff_t>(y) * out.m_stride, row(y),
                    static_cast<std::size_t>(m_width) * 4);
    return out;
}

} // namespace nuvaro::platform::media
