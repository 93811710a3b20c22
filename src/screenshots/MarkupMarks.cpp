/*
 * Measures, hit-tests and paints arrows, rectangles, pen strokes, pixelated regions and labels,
 * working in picture pixels. Sizes given in points are multiplied by the renderer's px(), so marks
 * keep their proportions on high-density pictures. The renderer sizes a mark's cached layer from
 * bounds() and then calls draw() into it, so the two must change together: paint reaching well
 * beyond the bounds is cut off. Drawing may leave pen, brush, font or composition mode changed on
 * the painter, which the caller has to allow for.
 */
#include "screenshots/MarkupMarks.h"

#include "screenshots/MarkupRenderer.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace nuvaro::screenshots {

using markupgeometry::contains;

namespace {

// Projects p onto the line through a and b and clamps the result to the segment, so beyond an end
// the distance is measured to that end. With a = (0, 0), b = (10, 0) and p = (13, 4), t is 1.3,
// clamped to 1, and the distance is 5.
double distanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double lengthSquared = QPointF::dotProduct(ab, ab);
    // Coinciding ends have no direction, and the division below would be by zero; the distance to
    // the single point is used instead.
    if (lengthSquared == 0)
        return std::hypot(p.x() - a.x(), p.y() - a.y());
    const double t = std::clamp(QPointF::dotProduct(p - a, ab) / lengthSquared, 0.0, 1.0);
    const QPointF nearest = a + t * ab;
    return std::hypot(p.x() - nearest.x(), p.y() - nearest.y());
}

// A negative amount shrinks the rectangle, which the outline test of rectangles uses for its inner
// edge.
QRectF grown(const QRectF& rect, double by)
{
    return rect.adjusted(-by, -by, by, by);
}

} // namespace

double MarkContext::lineWidth() const
{
    return style.width * renderer.px();
}

// Arrow ---------------------------------------------------------------------

double MarkKind<MarkupArrow>::headLength(const MarkContext& context)
{
    // Both terms are in pixels. At one pixel per point a width of 2 gives max(8, 12) = 12 and a
    // width of 4 gives max(16, 12) = 16; the minimum takes over below a width of 3 points.
    return std::max(4 * context.lineWidth(), 12 * context.renderer.px());
}

QRectF MarkKind<MarkupArrow>::bounds(const MarkupArrow& arrow, const MarkContext& context)
{
    // The margin is the head length, not half the line width, because the head spreads 0.45 of its
    // length to either side of the shaft.
    return grown(markupgeometry::spanned(arrow.from, arrow.to), headLength(context));
}

bool MarkKind<MarkupArrow>::hit(const MarkupArrow& arrow, QPointF point, double tolerance, const MarkContext& context)
{
    // Measured against the whole line from tail to tip; the wider sides of the head count only as
    // far as the tolerance reaches.
    return distanceToSegment(point, arrow.from, arrow.to) <= context.lineWidth() / 2 + tolerance;
}

void MarkKind<MarkupArrow>::draw(QPainter& painter, const MarkupArrow& arrow, const MarkContext& context)
{
    const double lw = context.lineWidth();
    const double h = headLength(context);
    // Coinciding ends give θ = 0: the head points along +x.
    const double theta = std::atan2(arrow.to.y() - arrow.from.y(), arrow.to.x() - arrow.from.x());
    // (c, s) is the unit vector along the arrow and (-s, c) the one across it; the points below
    // are built from these two.
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const QPointF to = arrow.to;
    // The shaft stops inside the head, so its round cap never shows at the tip.
    painter.setPen(QPen(context.style.color, lw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // The head is at least 4 line widths long, so at 0.7 of its length it is wider than the shaft
    // and hides the cap. For an arrow from (0, 0) to (100, 0) with h = 16 the shaft ends at x =
    // 88.8, and the head has its corners at (84, 7.2) and (84, -7.2).
    painter.drawLine(arrow.from, QPointF(to.x() - 0.7 * h * c, to.y() - 0.7 * h * s));
    const QPointF base(to.x() - h * c, to.y() - h * s);
    const QPointF head[3] = {to, QPointF(base.x() - 0.45 * h * s, base.y() + 0.45 * h * c),
                             QPointF(base.x() + 0.45 * h * s, base.y() - 0.45 * h * c)};
    // Without a pen the triangle keeps its exact size; an outline would push the tip past the
    // arrow's end point.
    painter.setPen(Qt::NoPen);
    painter.setBrush(context.style.color);
    painter.drawPolygon(head, 3);
}

// Rectangle -----------------------------------------------------------------

QRectF MarkKind<MarkupRectangle>::bounds(const MarkupRectangle& rectangle, const MarkContext& context)
{
    // The stroke is centred on the outline, so half of it lies outside the rectangle.
    return grown(rectangle.rect, context.lineWidth() / 2);
}

bool MarkKind<MarkupRectangle>::hit(const MarkupRectangle& rectangle, QPointF point, double tolerance,
                                    const MarkContext& context)
{
    const double slop = context.lineWidth() / 2 + tolerance;
    if (!contains(grown(rectangle.rect, slop), point))
        return false;
    if (context.style.fill)
        return true;
    // Unfilled: only a band around the outline, so marks below stay reachable.
    return !contains(grown(rectangle.rect, -slop), point);
}

void MarkKind<MarkupRectangle>::draw(QPainter& painter, const MarkupRectangle& rectangle, const MarkContext& context)
{
    const double radius = 2 * context.renderer.px();
    QPainterPath path;
    path.addRoundedRect(rectangle.rect, radius, radius);
    // The fill goes first so that the inner half of the stroke stays visible on top of it.
    if (context.style.fill)
        painter.fillPath(path, *context.style.fill);
    painter.strokePath(path, QPen(context.style.color, context.lineWidth()));
}

// Pen -----------------------------------------------------------------------

QRectF MarkKind<MarkupPen>::bounds(const MarkupPen& pen, const MarkContext& context)
{
    // An empty stroke has no first point to start the extremes from.
    if (pen.points.isEmpty())
        return {};
    double left = pen.points.front().x(), right = left;
    double top = pen.points.front().y(), bottom = top;
    for (const QPointF& p : pen.points) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    // The smoothed curve stays within the extremes of its points, as they are its control points,
    // so only the stroke's thickness needs a margin.
    return grown(QRectF(left, top, right - left, bottom - top), context.lineWidth());
}

// Tests the straight segments between the sampled points, not the smoothed curve that draw()
// paints.
bool MarkKind<MarkupPen>::hit(const MarkupPen& pen, QPointF point, double tolerance, const MarkContext& context)
{
    const double slop = context.lineWidth() / 2 + tolerance;
    if (pen.points.isEmpty())
        return false;
    // The loop below needs two points; a lone one is tested as a zero-length segment, matching the
    // dot that is drawn.
    if (pen.points.size() == 1)
        return distanceToSegment(point, pen.points.front(), pen.points.front()) <= slop;
    for (qsizetype i = 1; i < pen.points.size(); ++i) {
        if (distanceToSegment(point, pen.points.at(i - 1), pen.points.at(i)) <= slop)
            return true;
    }
    return false;
}

void MarkKind<MarkupPen>::draw(QPainter& painter, const MarkupPen& pen, const MarkContext& context)
{
    if (pen.points.isEmpty())
        return;
    // Through the midpoints, each point a control point, so the stroke is
    // smooth however coarsely the pointer was sampled.
    QPainterPath path(pen.points.front());
    for (qsizetype i = 1; i < pen.points.size(); ++i) {
        const QPointF previous = pen.points.at(i - 1);
        // Both control points are the previous sample, so the curve bends towards it and ends
        // halfway to the next. For (0, 0), (10, 0), (10, 10) the path runs to (5, 0), curves round
        // to (10, 5), and the closing line takes it to (10, 10).
        path.cubicTo(previous, previous, (previous + pen.points.at(i)) / 2);
    }
    // A single point becomes a line to itself: a round dot.
    path.lineTo(pen.points.back());
    painter.strokePath(path, QPen(context.style.color, context.lineWidth(), Qt::SolidLine, Qt::RoundCap,
                                  Qt::RoundJoin));
}

// Blur ----------------------------------------------------------------------

QRectF MarkKind<MarkupBlur>::bounds(const MarkupBlur& blur, const MarkContext&)
{
    return blur.rect;
}

bool MarkKind<MarkupBlur>::hit(const MarkupBlur& blur, QPointF point, double tolerance, const MarkContext&)
{
    return contains(grown(blur.rect, tolerance), point);
}

void MarkKind<MarkupBlur>::draw(QPainter& painter, const MarkupBlur& blur, const MarkContext& context)
{
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Only the part under the region, source and target alike: the pixels
    // of the whole layer drawn into full() through a clip to the region,
    // without a clip (which, antialiased and off the pixel grid, is slow).
    const QRectF part = blur.rect.intersected(context.renderer.full());
    // The pixelated layer has the picture's size and origin, so one rectangle serves as both
    // target and source.
    if (!part.isEmpty())
        painter.drawImage(part, context.renderer.pixelated(), part);
}

// Text ----------------------------------------------------------------------

QRectF MarkKind<MarkupText>::bounds(const MarkupText& text, const MarkContext& context)
{
    // Measured with the same font that draw() uses, so the box follows the style's width. The
    // padding is zero without a fill, leaving just the line box.
    const QFontMetricsF metrics(context.renderer.font(context.style));
    const QRectF line(text.origin, QSizeF(metrics.horizontalAdvance(text.text), metrics.height()));
    return grown(line, context.renderer.textPadding(context.style));
}

bool MarkKind<MarkupText>::hit(const MarkupText& text, QPointF point, double tolerance, const MarkContext& context)
{
    return contains(grown(bounds(text, context), tolerance), point);
}

void MarkKind<MarkupText>::draw(QPainter& painter, const MarkupText& text, const MarkContext& context)
{
    const QFont font = context.renderer.font(context.style);
    if (context.style.fill) {
        const double radius = 4 * context.renderer.px();
        QPainterPath plate;
        // The plate is exactly bounds(), so the padding seen around the text is also the area that
        // hit() accepts.
        plate.addRoundedRect(bounds(text, context), radius, radius);
        painter.fillPath(plate, *context.style.fill);
    }
    painter.setFont(font);
    painter.setPen(context.style.color);
    // drawText places the baseline, while origin is the top of the line box, hence the added
    // ascent.
    painter.drawText(QPointF(text.origin.x(), text.origin.y() + QFontMetricsF(font).ascent()), text.text);
}

} // namespace nuvaro::screenshots
