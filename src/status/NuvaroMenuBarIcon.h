#pragma once

#include <QColor>
#include <QImage>

#include <cstdint>
#include <optional>
#include <vector>

namespace nuvaro::status {

// The status item's picture while no recording runs: the light glyph of
// the coloured application icon, cut out, thickened a little, cropped to
// its extent and scaled to the panel's height, in one colour. Panels on
// Linux do not tint template images, so the glyph is tinted once with the
// palette's WindowText colour; when the icon yields no usable glyph, the
// "record.circle" symbol stands in, tinted the same way.
namespace NuvaroMenuBarIcon {

// The derivation works on a square of this side.
inline constexpr int kSide = 512;
// The panel's height in logical pixels.
inline constexpr qreal kHeight = 18;

// The picture, derived from the application icon on the first call and the
// same image (same cacheKey()) on every later call; never null unless even
// the fallback symbol is missing.
QImage templateImage();

// derive() of `appIcon` in `ink` and, when that gives none, the
// "record.circle" symbol in `ink` (a null image when even that is missing).
QImage imageFor(const QImage& appIcon, const QColor& ink, qreal devicePixelRatio = 1.0);

// The glyph of `source` (drawn to fill a kSide square), or none: no source,
// or no glyph spanning more than 128 pixels both ways. A pixel enters the
// glyph when it is more than half opaque and its darkest channel (before
// premultiplication) is above 0.70 (fully from 0.88); the glyph is dilated
// by 4 pixels, cropped to its extent plus 6 pixels (less at the square's
// edges), and scaled to `height` logical pixels, its width rounded, at
// `devicePixelRatio`. Its pixels are `color` with the glyph as alpha
// (RGBA8888, premultiplied).
std::optional<QImage> derive(const QImage& source, const QColor& color, qreal height = kHeight,
                             qreal devicePixelRatio = 1.0);

// Grey-level dilation of a side × side mask by a square window of
// 2 × radius + 1 (rows first, then columns); positions outside the square
// are left out.
std::vector<std::uint8_t> dilate(const std::vector<std::uint8_t>& mask, int side, int radius);

} // namespace NuvaroMenuBarIcon

} // namespace nuvaro::status
