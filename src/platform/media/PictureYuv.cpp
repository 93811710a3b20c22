#include "platform/media/PictureYuv.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/cpu_id.h>
#include <libyuv/scale_argb.h>

#include <climits>

namespace nuvaro::platform::media {

BgraToYuv420::BgraToYuv420()
{
    // libyuv finds the CPU's features on first use, unguarded: once here, so
    // that encoders on several threads only read them.
    static const int features = libyuv::InitCpuFlags();
    (void)features;
}

bool BgraToYuv420::convert(const std::uint8_t* src, int srcStride, int srcWidth, int srcHeight,
                           std::uint8_t* const planes[3], const int strides[3], int width, int height)
{
    if (!src || srcWidth <= 0 || srcHeight <= 0 || width <= 0 || height <= 0 || width > INT_MAX / 4
        || srcWidth > INT_MAX / 4 || srcStride < srcWidth * 4)
        return false;
    // libyuv's "ARGB" is B, G, R, A in memory: our BGRA.
    if (srcWidth != width || srcHeight != height) {
        const int scaledStride = width * 4;
        m_scaled.resize(static_cast<std::size_t>(scaledStride) * height);
        if (libyuv::ARGBScale(src, srcStride, srcWidth, srcHeight, m_scaled.data(), scaledStride, width, height,
                              libyuv::kFilterBox)
            != 0)
            return false;
        src = m_scaled.data();
        srcStride = scaledStride;
    }
    return libyuv::ARGBToI420(src, srcStride, planes[0], strides[0], planes[1], strides[1], planes[2], strides[2],
                              width, height)
        == 0;
}

} // namespace nuvaro::platform::media
