#pragma once

#include "screenshots/MarkupModel.h"

#include <QPainter>

#include <concepts>

// Every kind of mark answers the same three questions: the area it covers,
// whether a point touches it, and how it is drawn. One specialisation of
// MarkKind per shape keeps a tool's geometry, hit test and drawing together;
// the renderer dispatches over MarkupShape and adds nothing per kind.
namespace nuvaro::screenshots {

class MarkupRenderer;

// What a mark needs besides its shape: the renderer (pixels per point, text
// font, the pixelated layer) and the mark's style.
struct MarkContext {
    const MarkupRenderer& renderer;
    const MarkupStyle& style;

    // The style's width in pixels.
    double lineWidth() const;
};

template <class Shape>
struct MarkKind;

// Specialisations provide, all in picture pixels:
//   static QRectF bounds(const Shape&, const MarkContext&);
//   static bool hit(const Shape&, QPointF point, double tolerance, const MarkContext&);
//   static void draw(QPainter&, const Shape&, const MarkContext&);  // painter state is the caller's to save
//   static constexpr bool castsShadow;
template <class Shape>
concept MarkKindOf = requires(const Shape& shape, const MarkContext& context, QPainter& painter, QPointF point) {
    { MarkKind<Shape>::bounds(shape, context) } -> std::same_as<QRectF>;
    { MarkKind<Shape>::hit(shape, point, 1.0, context) } -> std::same_as<bool>;
    MarkKind<Shape>::draw(painter, shape, context);
    { MarkKind<Shape>::castsShadow } -> std::convertible_to<bool>;
};

template <>
struct MarkKind<MarkupArrow> {
    // Head length: 4 line widths, at least 12 points.
    static double headLength(const MarkContext& context);
    static QRectF bounds(const MarkupArrow& arrow, const MarkContext& context);
    static bool hit(const MarkupArrow& arrow, QPointF point, double tolerance, const MarkContext& context);
    static void draw(QPainter& painter, const MarkupArrow& arrow, const MarkContext& context);
    static constexpr bool castsShadow = true;
};

template <>
struct MarkKind<MarkupRectangle> {
    static QRectF bounds(const MarkupRectangle& rectangle, const MarkContext& context);
    static bool hit(const MarkupRectangle& rectangle, QPointF point, double tolerance, const MarkContext& context);
    static void draw(QPainter& painter, const MarkupRectangle& rectangle, const MarkContext& context);
    static constexpr bool castsShadow = true;
};

template <>
struct MarkKind<MarkupPen> {
    static QRectF bounds(const MarkupPen& pen, const MarkContext& context);
    static bool hit(const MarkupPen& pen, QPointF point, double tolerance, const MarkContext& context);
    static void draw(QPainter& painter, const MarkupPen& pen, const MarkContext& context);
    static constexpr bool castsShadow = true;
};

template <>
struct MarkKind<MarkupBlur> {
    static QRectF bounds(const MarkupBlur& blur, const MarkContext& context);
    static bool hit(const MarkupBlur& blur, QPointF point, double tolerance, const MarkContext& context);
    static void draw(QPainter& painter, const MarkupBlur& blur, const MarkContext& context);
    static constexpr bool castsShadow = false;
};

template <>
struct MarkKind<MarkupText> {
    static QRectF bounds(const MarkupText& text, const MarkContext& context);
    static bool hit(const MarkupText& text, QPointF point, double tolerance, const MarkContext& context);
    static void draw(QPainter& painter, const MarkupText& text, const MarkContext& context);
    static constexpr bool castsShadow = true;
};

static_assert(MarkKindOf<MarkupArrow> && MarkKindOf<MarkupRectangle> && MarkKindOf<MarkupPen> &&
              MarkKindOf<MarkupBlur> && MarkKindOf<MarkupText>);

} // namespace nuvaro::screenshots
