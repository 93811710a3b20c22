/*
 * Works out where new cards land and how far older ones recede, from sizes and frames alone.
 * presentOrigins() sends a single card through the cascade and several through the fan, which
 * replacementOrigins() reuses around the old card. With y growing upwards a frame's bottom() is
 * its top edge, so an origin is that edge less the card's height. The cascade and originNextTo()
 * end in m_clamp, which must therefore be callable.
 */
#include "spatial/overlay/SpatialStageLayout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace nuvaro::spatial {

namespace {

// The cascade gives up moving a card on after so many attempts; once out of
// the area it restarts at its base every sixth.
constexpr int kCascadeAttempts = 24;
constexpr int kCascadeRound = 6;
constexpr qreal kBaseLeft = 160;
constexpr qreal kBaseUp = 80;
constexpr qreal kRoundRight = 56;
constexpr qreal kRoundDown = 16;
constexpr qreal kBesideGap = 32;
constexpr qreal kOverlapShift = 60;

qreal area(const QRectF& r)
{
    // An empty strip has no area and so blocks nothing, as 0 > 0 fails.
    return r.isValid() ? r.width() * r.height() : 0;
}

} // namespace

bool SpatialStageLayout::blocks(const QRectF& candidate, const QRectF& strip)
{
    // In whole percent, so that exactly 85 % is not taken for a hair more.
    return 100 * area(candidate.intersected(strip)) > 85 * area(strip);
}

QPointF SpatialStageLayout::cascadeOrigin(QSizeF size, std::optional<QRectF> lastPlaced,
                                          const std::vector<QRectF>& strips) const
{
    const qreal w = size.width();
    const qreal h = size.height();
    const QRectF& u = m_usable;
    // For a 1000 × 700 area at the origin and a 400 × 300 card this is (300, 240). A card taller
    // than the area starts with its top 40 points above the area's top.
    const QPointF centre(u.center().x() - w / 2, u.center().y() + std::min(u.height(), h) / 2 - h + cascadeStep);
    QPointF p = lastPlaced ? QPointF(lastPlaced->left() + cascadeStep, lastPlaced->bottom() - cascadeStep - h)
                           : centre;
    const QPointF base(centre.x() - kBaseLeft, centre.y() + kBaseUp);
    // Within a point of the area counts as inside (rounding of earlier
    // origins); a card larger than the area is always "inside".
    const QRectF bounds = u.adjusted(-1, -1, 1, 1);
    // Without this exception a card too large for the area would fail the bounds test on each
    // attempt and keep jumping to the base.
    const bool oversized = w > u.width() || h > u.height();
    for (int k = 1; k <= kCascadeAttempts; ++k) {
        const QRectF candidate(p, size);
        const bool inBounds = oversized || (candidate.left() >= bounds.left() && candidate.right() <= bounds.right() &&
                                            candidate.top() >= bounds.top() && candidate.bottom() <= bounds.bottom());
        const bool blocked =
            std::any_of(strips.begin(), strips.end(), [&](const QRectF& strip) { return blocks(candidate, strip); });
        if (inBounds && !blocked)
            return m_clamp(p, size);
        if (inBounds) {
            p += QPointF(cascadeStep, -cascadeStep);
        } else {
            // m follows the attempt number, not the number of restarts: leaving the area on
            // attempt 1 leads to 56 right and 16 below the base, on attempt 6 to the base itself.
            const int m = k % kCascadeRound;
            p = QPointF(base.x() + m * kRoundRight, base.y() - m * kRoundDown);
        }
    }
    // The position set by the last attempt was not tested itself, so it may still cover a strip.
    return m_clamp(p, size);
}

std::vector<QPointF> SpatialStageLayout::fanOrigins(const std::vector<QSizeF>& sizes, qreal centerX, qreal top) const
{
    std::vector<QPointF> origins;
    const auto n = qreal(sizes.size());
    if (sizes.empty())
        return origins;
    const qreal widths =
        std::accumulate(sizes.begin(), sizes.end(), qreal(0), [](qreal sum, QSizeF s) { return sum + s.width(); });
    qreal gap = fanGap;
    // Three cards of 400 need 1264 points; an area of 1000 makes the gap (1000 - 1200) / 2 = -100,
    // an overlap. The size check also keeps n - 1 from being zero here.
    if (sizes.size() > 1 && m_usable.width() < (n - 1) * fanGap + widths)
        gap = (m_usable.width() - widths) / (n - 1);
    const qreal span = widths + (n - 1) * gap;
    // The first limit keeps the row's right end inside the area, and the left edge wins if both
    // can't hold.
    qreal x = std::min(std::max(m_usable.left(), m_usable.right() - span),
                       std::max(m_usable.left(), centerX - span / 2));
    // Four cards have their middle at 1.5, so they drop 21, 7, 7 and 21 points and none stands
    // exactly at top.
    const qreal middle = (n - 1) / 2;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        origins.emplace_back(x, top - sizes[i].height() - fanDrop * std::abs(qreal(i) - middle));
        x += sizes[i].width() + gap;
    }
    return origins;
}

std::vector<QPointF> SpatialStageLayout::presentOrigins(const std::vector<QSizeF>& sizes,
                                                        std::optional<QRectF> lastPlaced,
                                                        const std::vector<QRectF>& strips) const
{
    if (sizes.size() == 1)
        return {cascadeOrigin(sizes.front(), lastPlaced, strips)};
    qreal tallest = 0;
    for (QSizeF size : sizes)
        tallest = std::max(tallest, size.height());
    return fanOrigins(sizes, m_usable.center().x(), m_usable.center().y() + tallest / 2);
}

std::vector<QPointF> SpatialStageLayout::replacementOrigins(const QRectF& old, const std::vector<QSizeF>& sizes) const
{
    const qreal centreX = old.center().x();
    const qreal top = old.bottom();
    if (sizes.size() == 1)
        return {QPointF(centreX - sizes.front().width() / 2, top - sizes.front().height())};
    return fanOrigins(sizes, centreX, top);
}

QPointF SpatialStageLayout::originNextTo(const QRectF& source, QSizeF size) const
{
    const qreal w = size.width();
    const qreal h = size.height();
    const qreal y = source.bottom() - h;
    if (const qreal right = source.right() + kBesideGap; right + w <= m_usable.right())
        return m_clamp(QPointF(right, y), size);
    if (const qreal left = source.left() - kBesideGap - w; left >= m_usable.left())
        return m_clamp(QPointF(left, y), size);
    return m_clamp(QPointF(source.left() + kOverlapShift, source.bottom() - kOverlapShift - h), size);
}

SpatialStageLayout::Depth SpatialStageLayout::depth(int index, int count)
{
    // Of 8 cards, indexes 0 and 1 stand back and 2 to 7 keep the full depth.
    if (count > frontCards && index < count - frontCards)
        return {backDepth, backAlpha};
    return {};
}

// With a document docked, Tab leads from the field to the document, then to the cards, or back to
// the field when there are none.
SpatialTabStep spatialTabStep(bool docked, bool inDocument, bool onStage, bool hasCards)
{
    if (docked) {
        if (inDocument && !hasCards)
            return SpatialTabStep::field;
        if (!inDocument && !onStage)
            return SpatialTabStep::document;
    }
    return hasCards ? SpatialTabStep::card : SpatialTabStep::none;
}

} // namespace nuvaro::spatial
