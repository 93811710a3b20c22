#pragma once

#include "common/CameraBubbleShape.h"
#include "platform/Defaults.h"
#include "platform/capture/ScreenRegistry.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>

namespace nuvaro::overlays {

// The three shapes of the camera bubble, in the order pickers list them
// (one enum with the recording's compositing).
using CameraBubbleShape = common::CameraBubbleShape;

// Rules of one shape. Sizes are in points; the aspect is width ÷ height.
// All rounding is to the nearest whole point, halves away from zero.
struct CameraBubbleShapes {
    static constexpr std::array<CameraBubbleShape, 3> allCases{CameraBubbleShape::Circle, CameraBubbleShape::Vertical,
                                                               CameraBubbleShape::Horizontal};
    // Each side of a rectangular bubble stays within 96 … 720.
    static constexpr double kMinSide = 96;
    static constexpr double kMaxSide = 720;

    // "circle", "vertical", "horizontal".
    static QString rawValue(CameraBubbleShape shape);
    // Exactly one of the three raw values (letter case counts); none else.
    static std::optional<CameraBubbleShape> fromRawValue(const QString& text);

    // The aspect limits: 1 … 1, 0.4 … 1.0, 1.0 … 2.5.
    static double minAspect(CameraBubbleShape shape);
    static double maxAspect(CameraBubbleShape shape);
    // 150 × 150, 180 × 320, 320 × 180.
    static QSizeF defaultSize(CameraBubbleShape shape);

    // Half the shorter side for the circle; for the rectangles 22 points per
    // 180 of the shorter side, rounded, within 12 … 56.
    static double cornerRadius(CameraBubbleShape shape, const QSizeF& size);

    // The nearest valid size: the circle takes its longer side (rounded,
    // 120 … 420) as its diameter; a rectangle keeps its height (rounded,
    // 96 … 720) and bends its width into the aspect limits and 96 … 720.
    static QSizeF clamp(CameraBubbleShape shape, const QSizeF& size);
};

// The camera bubble's memory in the preferences: the last chosen shape, the
// size of each shape and the bubble's place on each screen, and the frame
// they make on a screen. Every read goes to the store afresh.
//
// Stored values (kept with their types, which the reads depend on):
//   "camera.bubble.shape"   text: the raw value of the shape
//   "camera.bubble.size"    double: the circle's side
//   "camera.bubble.rect"    dictionary raw value → "{w, h}" (rectangles)
//   "camera.bubble.origin"  dictionary screen key → "{x, y}", the
//                           bubble's lower-left corner (bottom-left space)
// A dictionary holding anything but texts counts as empty, and the next
// save replaces it with one that holds only the new entry; entries of
// other shapes and screens in a readable one are kept.
//
// Frames and origins are in bottom-left space (platform::Geometry); the
// screen's visible frame is its frame less the docks and panels.
class CameraBubblePrefs {
public:
    static inline const QString shapeKey = QStringLiteral("camera.bubble.shape");
    static inline const QString sizeKey = QStringLiteral("camera.bubble.size");
    static inline const QString rectKey = QStringLiteral("camera.bubble.rect");
    static inline const QString originKey = QStringLiteral("camera.bubble.origin");
    // The circle's side.
    static constexpr double kMinCircleSide = 120;
    static constexpr double kMaxCircleSide = 420;
    static constexpr double kDefaultCircleSide = 150;
    // The default distance from the visible frame's lower-left corner.
    static constexpr double kInset = 32;

    explicit CameraBubblePrefs(platform::Defaults& store = platform::Defaults::standard());

    // Anything but "vertical" or "horizontal" (nothing, "circle", "Circle",
    // another word) reads as the circle.
    CameraBubbleShape shape() const;
    void setShape(CameraBubbleShape shape);

    // A stored number, rounded and clamped; 150 when it is not a number.
    double side() const;
    // Stores clampSide(side).
    void setSide(double side);

    // The saved size of `shape` (the circle: side × side), always valid for
    // it; an entry that is not a size text reads as 0 × 0 and so as the
    // smallest valid size.
    QSizeF size(CameraBubbleShape shape) const;

    // The saved frame of a bubble of `shape` on `screen`: the saved size,
    // scaled down to fit the visible frame, at the saved origin (or 32
    // points in from the visible frame's lower-left corner), moved inside
    // the visible frame. Not rounded.
    QRectF frame(const platform::capture::ScreenInfo& screen,
                 CameraBubbleShape shape = CameraBubbleShape::Circle) const;

    // Remembers the size of `shape` (the circle: its width as the side) and
    // the frame's origin on `screen`.
    void save(const QRectF& frame, const platform::capture::ScreenInfo& screen,
              CameraBubbleShape shape = CameraBubbleShape::Circle);

    // The side rounded and clamped to 120 … 420.
    static double clampSide(double side);

    // `size` scaled down, aspect kept and floored, until it fits in
    // `bounds`; unchanged when it fits already or has a side of 0 or less.
    static QSizeF fit(const QSizeF& size, const QRectF& bounds);

    // `rect` moved (never resized) so that it lies inside `bounds`; a rect
    // wider or taller than the bounds lines its far edge up with the
    // bounds' far edge and overhangs on the near side. The control bar, the
    // recorder's floats and the hub's sign toast keep their windows on
    // screen with it. Bottom-left space, as the frames here.
    static QRectF clamp(const QRectF& rect, const QRectF& bounds);

private:
    QVariantMap textDictionary(const QString& key) const;
    void saveOrigin(const QPointF& origin, const platform::capture::ScreenInfo& screen);
    QPointF origin(const platform::capture::ScreenInfo& screen) const;

    platform::Defaults& m_store;
};

// A dictionary of texts under `key` in `store`: empty when the key holds
// no dictionary or the dictionary holds anything but texts. The per-screen
// places of the overlays are kept in such dictionaries.
QVariantMap readTextDictionary(const platform::Defaults& store, const QString& key);

// Rounds to the nearest whole number, halves away from zero (150.5 → 151,
// −2.5 → −3), as the overlays round every saved coordinate.
double roundPoint(double value);

// The smallest rectangle of whole points holding `rect`: its origin rounded
// down, its far edges up. The frames the overlays take and remember are
// such rectangles.
QRectF integral(const QRectF& rect);

} // namespace nuvaro::overlays
