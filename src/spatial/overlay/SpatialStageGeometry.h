#pragma once

#include "platform/Geometry.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace nuvaro::spatial {

// Where the overlay's chrome and cards go on a stage of one screen. Every
// rectangle here is in the stage's own points with y growing upwards from
// its bottom edge (the stage covers the whole screen); views convert with
// toView() where they are placed and hit, nowhere else. Every origin this
// hands out is in whole points, halves rounded away from zero. A plain
// value.
class SpatialStageGeometry {
public:
    // The command bar sits this far above the bottom edge, this high and at
    // most this wide.
    static constexpr qreal barBottom = 44;
    static constexpr qreal barHeight = 64;
    static constexpr qreal barMaxWidth = 720;

    explicit SpatialStageGeometry(QSizeF stage) : m_stage(stage) {}
    QSizeF stage() const { return m_stage; }

    // Halves away from zero, as every placed origin.
    static qreal rnd(qreal value);

    // The command bar: centred, 20 points from the sides at most 720 wide.
    QRectF commandBar() const;
    // The one-line note, 8 points above the bar, 24 in from its ends.
    QRectF note() const;
    // Where cards may go without a docked document: 24 points from the
    // sides, 36 from the top, 40 above the bar, never under 200 × 200.
    QRectF cardArea() const;
    // The docked document: centred with the 680-point card column when
    // there is room, else at the left margin.
    QRectF dockFrame() const;
    // The area cards may occupy, right of the docked document when there is
    // one (overlapping it when the column would be under 560 points).
    QRectF usableRect(bool docked) const;
    // `origin` moved so that a rectangle of `size` lies inside usableRect(),
    // a rectangle wider or taller than it centred across or top-aligned.
    QPointF clamped(QPointF origin, QSizeF size, bool docked) const;
    // Whether a card with `frame` shows less than 0.4 of itself inside
    // usableRect() (a show pulls such a card back in).
    bool isMostlyOutside(const QRectF& frame, bool docked) const;

    // Where the assistant orb of `side` points sits next to the command bar:
    // right of it when the panel has room, else above it. `panelFrame` is the
    // panel's frame and the answer is in the same (bottom-left screen)
    // space; the stage's origin is the panel's.
    QPointF orbOrigin(const QRectF& panelFrame, qreal side) const;

    // The tint's alpha for the backdrop-opacity setting: the setting less
    // 0.22, within 0 … 0.92.
    static qreal tintAlpha(qreal backdropOpacity);

    // A stage rectangle (y up) in the view's coordinates (y down), and back.
    QRectF toView(const QRectF& stageRect) const;
    QPointF toView(QPointF stagePoint) const;
    QPointF fromView(QPointF viewPoint) const;

private:
    QSizeF m_stage;
};

// The screen the overlay covers: the first whose frame holds the pointer,
// else the primary one, else the first; none without screens. Frames and
// the pointer in one space (bottom-left).
std::optional<std::size_t> spatialScreenFor(const std::vector<QRectF>& frames, QPointF pointer,
                                            std::optional<std::size_t> primary);

// One step through the earlier requests (oldest first) from the command bar:
// -1 older, +1 newer. `index` is the position while stepping (none when not)
// and moves within 0 … history size. Answers the text to show (empty past
// the newest), or none with no history (the field stays as it is).
std::optional<QString> spatialHistoryStep(const QStringList& history, std::optional<int>& index, int delta);

} // namespace nuvaro::spatial
