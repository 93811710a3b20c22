/*
 * Derives the frames of the overlay's bar, note, cards, docked document and orb from the stage
 * size, and picks a screen or a history entry. The rectangles build on each other: commandBar()
 * sets the floor of cardArea(), dockFrame() takes its share of that, and usableRect() answers what
 * clamped() and isMostlyOutside() work with. Nothing is cached, so a change to one rectangle moves
 * those built on it.
 */
#include "spatial/overlay/SpatialStageGeometry.h"

#include <algorithm>
#include <cmath>

namespace nuvaro::spatial {

namespace {

// The card column beside a docked document, and the gap between the two.
constexpr qreal kColumn = 680;
constexpr qreal kDockGap = 32;
constexpr qreal kMinColumn = 560;

} // namespace

qreal SpatialStageGeometry::rnd(qreal value)
{
    return std::round(value);
}

QRectF SpatialStageGeometry::commandBar() const
{
    const qreal width = std::min(m_stage.width() - 40, barMaxWidth);
    // A 1440-point stage gives a bar 720 wide from x 360, a 700-point one a bar 660 wide from x
    // 20.
    return {rnd((m_stage.width() - width) / 2), barBottom, width, barHeight};
}

QRectF SpatialStageGeometry::note() const
{
    const QRectF bar = commandBar();
    return {bar.left() + 24, bar.bottom() + 8, bar.width() - 48, 20};
}

QRectF SpatialStageGeometry::cardArea() const
{
    // QRectF's bottom() is the larger y: the bar's top edge with y up.
    const qreal y0 = commandBar().bottom() + 40;
    const qreal width = std::max(m_stage.width() - 48, qreal(200));
    // The bar's top is at 108, so y0 is 148 and a 900-point stage leaves 716. The floor of 200
    // wins over the margins on a tiny stage.
    const qreal height = std::max(m_stage.height() - y0 - 36, qreal(200));
    return {24, y0, width, height};
}

QRectF SpatialStageGeometry::dockFrame() const
{
    const QRectF area = cardArea();
    const qreal room = area.width() - kColumn - kDockGap;
    // A 1920-point stage has an area of 1872 and room for 1160, so the document stops at 880. With
    // less than 560 of room it stays 560 wide and the card column gives way.
    const qreal cap = room >= kMinColumn ? std::min(room, qreal(880)) : kMinColumn;
    const qreal width = std::min(area.width(), cap);
    // In that example 1592 of 1872 points are used, so x is 24 + 140 = 164.
    const qreal x = rnd(24 + std::max((area.width() - (kDockGap + width + kColumn)) / 2, qreal(0)));
    return {x, area.y(), rnd(width), area.height()};
}

QRectF SpatialStageGeometry::usableRect(bool docked) const
{
    const QRectF area = cardArea();
    if (!docked)
        return area;
    qreal left = dockFrame().right() + kDockGap;
    // On a 1100-point stage the document ends at 584, leaving 460 points from 616 to 1076; the
    // cards then start at 396 and overlap it.
    if (area.right() - left < kMinColumn)
        left = std::max(qreal(24), area.right() - kColumn);
    return {left, area.y(), area.right() - left, area.height()};
}

QPointF SpatialStageGeometry::clamped(QPointF origin, QSizeF size, bool docked) const
{
    const QRectF r = usableRect(docked);
    // A size larger than the area would turn the clamp's limits around, so it is handled apart.
    const qreal x = size.width() >= r.width() ? r.center().x() - size.width() / 2
                                              : std::min(std::max(origin.x(), r.left()), r.right() - size.width());
    // The top edge with y up is QRectF's bottom().
    const qreal y = size.height() >= r.height() ? r.bottom() - size.height()
                                                : std::min(std::max(origin.y(), r.top()), r.bottom() - size.height());
    return {rnd(x), rnd(y)};
}

bool SpatialStageGeometry::isMostlyOutside(const QRectF& frame, bool docked) const
{
    const QRectF inside = frame.intersected(usableRect(docked));
    const qreal area = frame.width() * frame.height();
    return inside.width() * inside.height() < 0.4 * area;
}

QPointF SpatialStageGeometry::orbOrigin(const QRectF& panelFrame, qreal side) const
{
    const QRectF bar = commandBar().translated(panelFrame.topLeft());
    // Room means the orb and 20 points on either side of it.
    if (panelFrame.right() >= bar.right() + 20 + side + 20)
        return {bar.right() + 20, rnd(bar.center().y() - side / 2)};
    return {rnd(bar.center().x() - side / 2), bar.bottom() + 16};
}

qreal SpatialStageGeometry::tintAlpha(qreal backdropOpacity)
{
    // A setting of 0.5 gives 0.28, and one of 0.22 or less gives 0.
    return std::min(std::max(backdropOpacity - 0.22, 0.0), 0.92);
}

QRectF SpatialStageGeometry::toView(const QRectF& stageRect) const
{
    // The stage is its own primary screen here: the same flip.
    return platform::Geometry(QRectF(QPointF(), m_stage)).toTopLeft(stageRect);
}

QPointF SpatialStageGeometry::toView(QPointF stagePoint) const
{
    return platform::Geometry(QRectF(QPointF(), m_stage)).toTopLeft(stagePoint);
}

QPointF SpatialStageGeometry::fromView(QPointF viewPoint) const
{
    return platform::Geometry(QRectF(QPointF(), m_stage)).toBottomLeft(viewPoint);
}

std::optional<std::size_t> spatialScreenFor(const std::vector<QRectF>& frames, QPointF pointer,
                                            std::optional<std::size_t> primary)
{
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Half-open, as a screen's own pixels: a pointer on the seam belongs
        // to the screen that starts there.
        const QRectF& f = frames[i];
        if (pointer.x() >= f.left() && pointer.x() < f.right() && pointer.y() >= f.top() && pointer.y() < f.bottom())
            return i;
    }
    if (primary && *primary < frames.size())
        return primary;
    if (!frames.empty())
        return std::size_t(0);
    return std::nullopt;
}

std::optional<QString> spatialHistoryStep(const QStringList& history, std::optional<int>& index, int delta)
{
    if (history.isEmpty())
        return std::nullopt;
    const int count = int(history.size());
    // No index counts as one past the newest: with three entries, -1 leads to position 2. Steps
    // beyond either end stay at that end.
    const int position = std::clamp(index.value_or(count) + delta, 0, count);
    index = position;
    if (position == count)
        return QString();
    return history.at(position);
}

} // namespace nuvaro::spatial
