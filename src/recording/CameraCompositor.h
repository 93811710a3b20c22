#pragma once

#include "common/CameraBubbleShape.h"

#include "platform/media/VideoFrame.h"

#include <QRectF>
#include <QSizeF>

#include <optional>

class QImage;
class QPainter;

namespace nuvaro::recording {

class FramePool;

// Where the camera bubble sits over a recorded window, as the capture engine
// measures it.
struct CameraPlacement {
    // The bubble's frame as fractions (0 to 1) of the window's frame, origin
    // at the window's lower-left corner, y growing upwards.
    QRectF rect;
    // The light ring's width as a fraction of the bubble's width.
    double ring = 0;
    common::CameraBubbleShape shape = common::CameraBubbleShape::Circle;
    // Corner radius as a fraction of the bubble's width (0.5 for the circle).
    double corner = 0.5;

    friend bool operator==(const CameraPlacement&, const CameraPlacement&) = default;
};

// Where and how to draw the bubble on one frame, in the frame's pixels with
// the origin at its lower-left corner.
struct CompositeGeometry {
    QRectF rect;
    // Corner radius in pixels (half the width for a circle).
    double radius = 0;
    // Ring width in pixels, 0 for none.
    double ring = 0;
    // A disc, else a rounded rectangle.
    bool circle = true;

    friend bool operator==(const CompositeGeometry&, const CompositeGeometry&) = default;
};

// Burns the camera bubble into the frames of a window recording: the
// camera picture, mirrored like a mirror and cut to a disc or a rounded
// rectangle with an optional white ring, over the screen frame at the place
// where the on-screen bubble sits over the window. Pure functions.
class CameraCompositor {
public:
    // The bubble's geometry on a frame of `frameWidth` x `frameHeight`
    // pixels. Without a placement: a circle of 22 % of the frame's shorter
    // side in the lower-right corner, 3 % of that side from the edges. With
    // one: its rectangle in pixels (at least 4 wide, and 4 high for the
    // rounded rectangle), rounded half away from zero.
    static CompositeGeometry compositeGeometry(const std::optional<CameraPlacement>& placement, double frameWidth,
                                               double frameHeight);

    // The centred part of `source` with the aspect ratio of `target`
    // (origin at its lower-left corner); all of `source` when either size
    // has a side that is not positive.
    static QRectF aspectFillCrop(QSizeF source, QSizeF target);

    // Whether `geometry` leaves room for a picture: a rounded rectangle
    // whose inner rectangle (inside the ring) is 1 pixel or less across has
    // none.
    static bool hasBubble(const CompositeGeometry& geometry);

    // Draws the bubble onto `painter`'s device, a frame `frameHeight` pixels
    // high: the ring band, then `camera` aspect-filled into the geometry
    // rectangle, mirrored left to right, clipped (antialiased) to the shape
    // inside the ring.
    static void drawBubble(QPainter& painter, const QImage& camera, const CompositeGeometry& geometry,
                           int frameHeight);

    // A new frame from `pool`: `onto` with the bubble of `camera` at
    // `placement` burned in, with `onto`'s time. `onto` is never changed.
    // Nothing (write the plain frame) without a pool, a free buffer, valid
    // frames or a bubble that has room and touches the frame.
    static std::optional<platform::media::VideoFrame>
    composite(const platform::media::VideoFrame& camera, const platform::media::VideoFrame& onto,
              const std::optional<CameraPlacement>& placement, FramePool* pool);
};

} // namespace nuvaro::recording
