#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace nuvaro::recorder {

// Where the recorder set-up panel's windows go: the tiles, the stack of
// option clusters, the notes float, the preview teleprompter beside the
// Start cluster and the outline around a saved area. Pure rules on frames
// in bottom-left points (platform::Geometry); `visible` is the visible
// frame of the panel's monitor. The controller measures, these decide.
struct RecorderPanelLayout {
    // The gap between stacked clusters and between a float and its anchor.
    static constexpr qreal gap = 12;
    // How far the stack keeps from the visible frame's top and bottom.
    static constexpr qreal edge = 8;
    // How far above the visible bottom a condensing dismissal aims when the
    // owner cannot tell where the control bar sits.
    static constexpr qreal controlBarLift = 52;

    struct Cluster {
        QString id;
        QSizeF size;
    };

    // The tiles: centred horizontally, 6 % of the visible height above the
    // centre, on whole points.
    static QRectF tilesFrame(const QSizeF& size, const QRectF& visible);

    // The clusters stacked top to bottom in their order, 12 points apart,
    // centred horizontally, the "start" cluster centred vertically when
    // there is room; the stack's top never above 8 points under the top,
    // and its bottom kept 8 points above the bottom (which wins). Keyed by
    // id; empty for no clusters.
    static std::map<QString, QRectF> defaultFrames(const std::vector<Cluster>& clusters, const QRectF& visible);

    // Where a cluster opens: its saved top-left corner when it has one
    // (else its default frame, else its size at the origin), moved inside
    // `visible` and made integral.
    static QRectF clusterFrame(const QSizeF& size, const std::optional<QRectF>& defaultFrame,
                               const std::optional<QPointF>& savedTopLeft, const QRectF& visible);

    // The notes float beside the "options" cluster (`anchor`; the visible
    // centre without one): on its right, or its left when the right would
    // come within 8 points of the visible frame's right edge; top edges
    // aligned; moved inside `visible` and made integral.
    static QRectF notesFrame(const QSizeF& size, const std::optional<QRectF>& anchor, const QRectF& visible);

    // The preview teleprompter's frame beside the Start cluster `start`,
    // when its current frame `preview` overlaps it and the wider side of
    // `bounds` has room for `minWidth`: on the left on a tie. None: leave
    // the preview where it is.
    static std::optional<QRectF> previewFrame(const QRectF& preview, const QRectF& start, const QRectF& bounds,
                                              qreal minWidth);

    // A saved area's rectangle (display-local, top-left origin) in global
    // bottom-left points on a display whose frame is `display`.
    static QRectF areaRect(const QRectF& display, const QRectF& rect);

    // Where a condensing dismissal shrinks toward without the owner's
    // control-bar centre.
    static QPointF condenseTarget(const QRectF& visible);

    // Halves away from zero, as the design rounds.
    static qreal roundPoint(qreal value);
    // The smallest rectangle on whole points that holds `rect`.
    static QRectF integral(const QRectF& rect);
};

} // namespace nuvaro::recorder
