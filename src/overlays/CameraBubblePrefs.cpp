/*
 * Turns stored preferences into a valid frame for the camera bubble and writes a frame back. On
 * the way out, frame() takes the size of the shape, shrinks it to the visible frame and then moves
 * it inside; the order matters because the move does not change the size. On the way back, save()
 * applies the size rules of the shape before storing and then records the corner for the screen.
 * Nothing is cached, so two objects on the same store see each other's changes.
 */
#include "overlays/CameraBubblePrefs.h"

#include "overlays/ScreenKeys.h"
#include "overlays/StringForms.h"

#include <algorithm>
#include <cmath>

namespace nuvaro::overlays {

double roundPoint(double value) { return std::round(value); }

QRectF integral(const QRectF& rect)
{
    // The far edges are rounded, not the width: a left edge of 10.4 and a width of 5.2 end at
    // 15.6, giving 10 to 16 and a width of 6.
    const double left = std::floor(rect.left());
    const double top = std::floor(rect.top());
    return {left, top, std::ceil(rect.right()) - left, std::ceil(rect.bottom()) - top};
}

namespace {

// A side or coordinate that is not a number counts as 0, so that no rule
// ever hands on (or stores) a NaN.
double numberOrZero(double value) { return std::isnan(value) ? 0 : value; }

} // namespace

QString CameraBubbleShapes::rawValue(CameraBubbleShape shape)
{
    // These texts are also the keys of the size dictionary, so changing one cuts off the values
    // already saved under it.
    switch (shape) {
    case CameraBubbleShape::Circle: return QStringLiteral("circle");
    case CameraBubbleShape::Vertical: return QStringLiteral("vertical");
    case CameraBubbleShape::Horizontal: return QStringLiteral("horizontal");
    }
    return QStringLiteral("circle");
}

std::optional<CameraBubbleShape> CameraBubbleShapes::fromRawValue(const QString& text)
{
    for (CameraBubbleShape shape : allCases) {
        if (text == rawValue(shape))
            return shape;
    }
    return std::nullopt;
}

double CameraBubbleShapes::minAspect(CameraBubbleShape shape)
{
    return shape == CameraBubbleShape::Vertical ? 0.4 : 1.0;
}

double CameraBubbleShapes::maxAspect(CameraBubbleShape shape)
{
    return shape == CameraBubbleShape::Horizontal ? 2.5 : 1.0;
}

QSizeF CameraBubbleShapes::defaultSize(CameraBubbleShape shape)
{
    switch (shape) {
    case CameraBubbleShape::Circle: return {150, 150};
    case CameraBubbleShape::Vertical: return {180, 320};
    case CameraBubbleShape::Horizontal: return {320, 180};
    }
    return {150, 150};
}

double CameraBubbleShapes::cornerRadius(CameraBubbleShape shape, const QSizeF& size)
{
    const double shorter = std::min(size.width(), size.height());
    if (shape == CameraBubbleShape::Circle)
        return shorter / 2;
    // A shorter side of 180 gives 22. At 96 the formula yields 11.7, rounded to 12, and at 720 it
    // yields 88, which is cut to 56.
    return std::clamp(roundPoint(shorter * 22 / 180), 12.0, 56.0);
}

QSizeF CameraBubbleShapes::clamp(CameraBubbleShape shape, const QSizeF& size)
{
    if (shape == CameraBubbleShape::Circle) {
        const double side = std::clamp(roundPoint(std::max(numberOrZero(size.width()), numberOrZero(size.height()))),
                                       CameraBubblePrefs::kMinCircleSide, CameraBubblePrefs::kMaxCircleSide);
        return {side, side};
    }
    // The height leads and the width follows it into the aspect limits.
    const double height = std::clamp(roundPoint(numberOrZero(size.height())), kMinSide, kMaxSide);
    // Rounding the limits inwards keeps a whole-point width within the aspect. A horizontal bubble
    // 180 high may be 180 to 450 wide, so a width of 500 becomes 450. The limits do not cross: at
    // heights of 96 (vertical) and 720 (horizontal) they meet in a square.
    const double lower = std::max(std::ceil(minAspect(shape) * height), kMinSide);
    const double upper = std::min(std::floor(maxAspect(shape) * height), kMaxSide);
    double width = roundPoint(numberOrZero(size.width()));
    if (width < lower)
        width = lower;
    if (width > upper)
        width = upper;
    return {width, height};
}

QVariantMap readTextDictionary(const platform::Defaults& store, const QString& key)
{
    const std::optional<QVariantMap> stored = store.dictionary(key);
    if (!stored)
        return {};
    for (const QVariant& value : *stored) {
        if (value.typeId() != QMetaType::QString)
            return {};
    }
    return *stored;
}

// The store is held by reference and must outlive this object.
CameraBubblePrefs::CameraBubblePrefs(platform::Defaults& store) : m_store(store) {}

CameraBubbleShape CameraBubblePrefs::shape() const
{
    const std::optional<QString> stored = m_store.string(shapeKey);
    if (!stored)
        return CameraBubbleShape::Circle;
    return CameraBubbleShapes::fromRawValue(*stored).value_or(CameraBubbleShape::Circle);
}

void CameraBubblePrefs::setShape(CameraBubbleShape shape)
{
    m_store.setValue(shapeKey, CameraBubbleShapes::rawValue(shape));
}

double CameraBubblePrefs::side() const
{
    const double stored = m_store.number(sizeKey).value_or(kDefaultCircleSide);
    // Checked before clamping, because a stored infinity would otherwise become 420 instead of the
    // default.
    return clampSide(std::isfinite(stored) ? stored : kDefaultCircleSide);
}

void CameraBubblePrefs::setSide(double side) { m_store.setValue(sizeKey, clampSide(side)); }

double CameraBubblePrefs::clampSide(double side)
{
    // std::clamp would hand a NaN straight through, as every comparison with it is false.
    if (std::isnan(side))
        side = kDefaultCircleSide;
    return std::clamp(roundPoint(side), kMinCircleSide, kMaxCircleSide);
}

QSizeF CameraBubblePrefs::size(CameraBubbleShape shape) const
{
    if (shape == CameraBubbleShape::Circle) {
        const double s = side();
        return {s, s};
    }
    const QVariantMap sizes = textDictionary(rectKey);
    const auto entry = sizes.constFind(CameraBubbleShapes::rawValue(shape));
    if (entry == sizes.constEnd())
        return CameraBubbleShapes::clamp(shape, CameraBubbleShapes::defaultSize(shape));
    // An entry that reads as 0 × 0 comes out as 96 × 96 for both rectangles.
    return CameraBubbleShapes::clamp(shape, sizeFromString(entry->toString()));
}

QPointF CameraBubblePrefs::origin(const platform::capture::ScreenInfo& screen) const
{
    const QVariantMap origins = textDictionary(originKey);
    const auto entry = origins.constFind(screenDefaultsKey(screen));
    if (entry != origins.constEnd())
        return pointFromString(entry->toString());
    const QRectF& visible = screen.visibleFrame;
    return {visible.left() + kInset, visible.top() + kInset};
}

QRectF CameraBubblePrefs::frame(const platform::capture::ScreenInfo& screen, CameraBubbleShape shape) const
{
    // Bottom-left space: the visible frame's top() is its lowest y.
    const QRectF& visible = screen.visibleFrame;
    QSizeF size;
    if (shape == CameraBubbleShape::Circle) {
        // One side limited by both dimensions keeps the circle round. It may fall below 120 on a
        // very small visible frame.
        const double s = std::min({side(), visible.width(), visible.height()});
        size = {s, s};
    } else {
        size = fit(this->size(shape), visible);
    }
    return clamp(QRectF(origin(screen), size), visible);
}

void CameraBubblePrefs::save(const QRectF& frame, const platform::capture::ScreenInfo& screen,
                             CameraBubbleShape shape)
{
    if (shape == CameraBubbleShape::Circle) {
        m_store.setValue(sizeKey, clampSide(frame.width()));
    } else {
        // Reads the dictionary, changes one entry and writes it all back, so the other rectangle's
        // size survives.
        QVariantMap sizes = textDictionary(rectKey);
        sizes.insert(CameraBubbleShapes::rawValue(shape),
                     sizeString(CameraBubbleShapes::clamp(shape, frame.size())));
        m_store.setValue(rectKey, sizes);
    }
    saveOrigin(frame.topLeft(), screen);
}

void CameraBubblePrefs::saveOrigin(const QPointF& origin, const platform::capture::ScreenInfo& screen)
{
    // A place that is no place is not remembered (it could not be read back).
    if (!std::isfinite(origin.x()) || !std::isfinite(origin.y()))
        return;
    QVariantMap origins = textDictionary(originKey);
    origins.insert(screenDefaultsKey(screen), pointString({roundPoint(origin.x()), roundPoint(origin.y())}));
    m_store.setValue(originKey, origins);
}

QVariantMap CameraBubblePrefs::textDictionary(const QString& key) const { return readTextDictionary(m_store, key); }

QSizeF CameraBubblePrefs::fit(const QSizeF& size, const QRectF& bounds)
{
    const double w = size.width();
    const double h = size.height();
    // Written as a negation so that a NaN side also returns unchanged; it keeps the divisions
    // below away from 0 too.
    if (!(w > 0 && h > 0) || (w <= bounds.width() && h <= bounds.height()))
        return size;
    // The tighter dimension sets the scale: 640 × 400 in 320 × 500 gives 0.5 and so 320 × 200.
    const double k = std::min(bounds.width() / w, bounds.height() / h);
    return {std::floor(w * k), std::floor(h * k)};
}

QRectF CameraBubblePrefs::clamp(const QRectF& rect, const QRectF& bounds)
{
    // Bottom-left space: left()/top() are the minimum x and y, right()/bottom() the maxima.
    const double x = std::min(std::max(rect.left(), bounds.left()), bounds.right() - rect.width());
    // Within 0 to 900, a height of 200 at 800 moves down to 700. A height of 1000 gives -100,
    // because the upper limit is applied last.
    const double y = std::min(std::max(rect.top(), bounds.top()), bounds.bottom() - rect.height());
    return {x, y, rect.width(), rect.height()};
}

} // namespace nuvaro::overlays
