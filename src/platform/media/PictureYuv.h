#pragma once

// BGRA pictures to the planar YUV 4:2:0 an H.264 encoder takes. Used only by
// the media layer's .cpp files.

#include <cstdint>
#include <vector>

namespace nuvaro::platform::media {

// Converts BGRA to YUV 4:2:0 (BT.601, limited range) with libyuv's SIMD
// rows, several times faster than swscale's generic path for the same
// result. A picture of another size is scaled to the output size first
// (area-averaged when shrinking), through a BGRA scratch picture kept
// between calls. One thread at a time.
class BgraToYuv420 {
public:
    BgraToYuv420();

    // Writes the picture `src` (rows `srcStride` bytes apart) into the three
    // planes `planes` (Y, U, V; rows `strides` bytes apart) of a
    // `width` x `height` picture. False for unusable sizes.
    bool convert(const std::uint8_t* src, int srcStride, int srcWidth, int srcHeight, std::uint8_t* const planes[3],
                 const int strides[3], int width, int height);

private:
    std::vector<std::uint8_t> m_scaled;
};

} // namespace nuvaro::platform::media
