#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>
#include <vector>

namespace nuvaro::spatial {

// Where new cards go on the stage, and how deep the older ones stand. Every
// rectangle is in the stage's points with y growing upwards (a card's "top"
// is its frame's maxY); `usable` is the area cards may occupy and `clamp`
// moves an origin so that a rectangle of a size lies inside it, in whole
// points (the overlay's clamped()). Origins that the overlay places pass
// through `clamp` once more when they are placed; those answered here are
// clamped where the rules say so. A plain value without widgets.
class SpatialStageLayout {
public:
    using Clamp = std::function<QPointF(QPointF, QSizeF)>;

    // Gap between the cards of a fan, the step of the cascade, the drop of
    // each fan card away from the middle.
    static constexpr qreal fanGap = 32;
    static constexpr qreal cascadeStep = 40;
    static constexpr qreal fanDrop = 14;
    // So many of the front cards stand at full depth; the older ones sit
    // back at backDepth and backAlpha.
    static constexpr int frontCards = 6;
    static constexpr qreal backDepth = -120;
    static constexpr qreal backAlpha = 0.75;

    SpatialStageLayout(QRectF usable, Clamp clamp) : m_usable(usable), m_clamp(std::move(clamp)) {}

    const QRectF& usable() const { return m_usable; }

    // Whether a card at `candidate` covers more than 0.85 of a title strip.
    static bool blocks(const QRectF& candidate, const QRectF& strip);

    // One card of `size`: 40 points right of and below the card placed last
    // (`lastPlaced`, its frame) when there is one, else with its middle 40
    // points above the area's middle; on past cards whose title strips
    // (`strips`) it would cover, and, once it leaves the area, from a base
    // 160 points left and 80 above the centre position in steps of 56 right
    // and 16 down, back at the base every sixth attempt. Clamped; after 24
    // attempts the last one, clamped.
    QPointF cascadeOrigin(QSizeF size, std::optional<QRectF> lastPlaced, const std::vector<QRectF>& strips) const;

    // Cards of `sizes` side by side, 32 points apart (less, down to
    // overlapping, when the area is narrower), centred on `centerX` but
    // ending inside the area and never starting left of it; their tops
    // form an arch: the middle one at `top`, each step away 14 points lower.
    // Not clamped.
    std::vector<QPointF> fanOrigins(const std::vector<QSizeF>& sizes, qreal centerX, qreal top) const;

    // What present() places: one card by the cascade, several in a fan about
    // the area's middle whose arch is as high as the tallest card.
    std::vector<QPointF> presentOrigins(const std::vector<QSizeF>& sizes, std::optional<QRectF> lastPlaced,
                                        const std::vector<QRectF>& strips) const;

    // What replaces the card at `old`: one card on its centre line with the
    // same top, several in a fan about that centre and top. Not clamped.
    std::vector<QPointF> replacementOrigins(const QRectF& old, const std::vector<QSizeF>& sizes) const;

    // A follow-up card of `size` beside its `source` (frame): 32 points to
    // its right, else 32 to its left, top edges aligned, else overlapping it
    // 60 right of and 60 below its top-left corner. Clamped.
    QPointF originNextTo(const QRectF& source, QSizeF size) const;

    // The depth and alpha of the card at `index` of `count`, back to front.
    struct Depth {
        qreal depth = 0;
        qreal alpha = 1;
        bool operator==(const Depth&) const = default;
    };
    static Depth depth(int index, int count);
    // The z value of the card at `index`: later ones draw in front.
    static qreal zValue(int index) { return 0.01 * index; }

private:
    QRectF m_usable;
    Clamp m_clamp;
};

// Where Tab moves the focus among the command field, the docked document
// and the cards.
enum class SpatialTabStep {
    none,     // nothing changes
    field,    // the command field takes the focus
    document, // the docked document's body takes the focus
    card,     // the oldest card comes to the front and takes the focus
};
// `docked`: a document is docked; `inDocument`: the focus lies inside it;
// `onStage`: the stage has the focus (the cards are being walked).
SpatialTabStep spatialTabStep(bool docked, bool inDocument, bool onStage, bool hasCards);

} // namespace nuvaro::spatial
