#pragma once

#include <QImage>

// The two picture filters of the mark-up, written on QImage since Qt has
// neither.
namespace nuvaro::screenshots::markupfilters {

// The picture in square cells of `cell` pixels (rounded, at least 1), each
// the average of the pixels under it. The grid starts at the top-left
// corner; a cell that runs over the right or bottom edge averages as if the
// edge pixels went on, so border cells are never mixed with transparency.
// Returns an ARGB32 premultiplied image of the same size and colour space; a
// null picture gives a null image.
QImage pixelate(const QImage& picture, double cell);

// A soft shadow of `shape`'s alpha: blurred by three box passes of the given
// radius in each direction (close to a Gaussian), scaled by `opacity`. The
// result is an image of the same size, black with that alpha (premultiplied
// ARGB). Keep `radius` pixels of clear border around the shape or the blur is
// cut at the image's edge.
QImage shadow(const QImage& shape, int radius, double opacity);

} // namespace nuvaro::screenshots::markupfilters
