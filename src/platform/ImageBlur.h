#pragma once

#include <QImage>

namespace nuvaro::platform {

// Three box passes of `radius` pixels in each direction over every channel
// (close to a Gaussian), zero outside the picture, so a blur is cut at the
// picture's edge unless `radius` pixels of border are kept clear. Qt has no
// blur on QImage. An Alpha8 picture stays Alpha8; RGB32 stays RGB32 (its
// alpha byte is always 0xff and stays so); anything else comes back ARGB32
// premultiplied, where blurring every channel alike is correct. A null
// picture gives a null image; a radius of 0 or less the picture unchanged.
QImage boxBlur(const QImage& picture, int radius);

// `picture` blurred for a backdrop: scaled down by `downscale` (at least 1),
// blurred there by boxBlur() with `radius` downscaled pixels, and scaled back
// up to its size, smoothly. Far cheaper than a blur at full size, and the
// edges of the picture are kept (not darkened toward black). RGB32 result.
QImage backdropBlur(const QImage& picture, int downscale, int radius);

} // namespace nuvaro::platform
