#pragma once

#include <QRectF>
#include <QSizeF>

namespace nuvaro::screenshots {

// Where the floating screenshot thumbnail sits, in bottom-left space (points,
// origin at the bottom-left of the primary screen, see platform::Geometry).
// Pure rules: no window, no screen.
namespace thumbnailLayout {

// The thumbnail's size for a picture of `picture`: the picture's shape
// fitted into 200 × 130 points (a ratio below 0.05 counts as 0.05, a height
// of 0 or less as 1), rounded to whole points (halves away from zero), then
// at least 48 wide and 36 high.
QSizeF size(const QSizeF& picture);

// The two frames of a thumbnail of `size` on a screen whose visible frame
// (the screen less docks and panels) is `visibleFrame`.
struct Frames {
    // 20 points in from the right and bottom edges of the visible frame.
    QRectF final;
    // `final` moved right by its width + 40, off the screen's edge: where the
    // slide-in starts and the slide-out ends.
    QRectF start;
};
Frames frames(const QRectF& visibleFrame, const QSizeF& size);

// `frame` moved right by its width + 40 (the slide-out's end).
QRectF offscreen(const QRectF& frame);

} // namespace thumbnailLayout
} // namespace nuvaro::screenshots
