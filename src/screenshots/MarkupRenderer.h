#pragma once

#include "screenshots/MarkupModel.h"

#include <QByteArray>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPainter>

#include <optional>

// Draws a MarkupDocument over one screenshot: the single place where the
// look of every mark is decided, so the canvas shows exactly what is saved.
//
// All drawing is in picture pixels with the origin at the picture's top-left
// and y down: the caller sets the painter up so (the canvas with a
// translation and a scale; exportImage() by itself). Style widths are points,
// multiplied by px().
//
// Made once per opened picture (it may be made on a worker thread and then
// handed to the main thread); after that it is used from one thread only.
// Its only changing state is a cache of each mark drawn over its shadow.
namespace nuvaro::screenshots {

class MarkupRenderer {
public:
    // Keeps the picture (as premultiplied ARGB in its own colour space) and
    // makes its pixelated copy, from which blur regions are drawn.
    // `pixelsPerPoint` below 1 counts as 1.
    MarkupRenderer(const QImage& picture, double pixelsPerPoint);

    const QImage& image() const { return m_image; }
    // The whole picture pixelated in cells of 12 points; the plain picture
    // when it could not be made.
    const QImage& pixelated() const { return m_pixelated; }
    // Pixels per point, at least 1.
    double px() const { return m_px; }
    // (0, 0, W, H).
    QRectF full() const { return QRectF(0, 0, m_image.width(), m_image.height()); }

    // Text size in pixels: (width × 3 + 12) × px (18, 24 or 36 points for
    // the three widths).
    double fontSize(const MarkupStyle& style) const;
    // The system font, demibold, at `pixelSize` pixels (fontSize() by default).
    QFont font(const MarkupStyle& style, std::optional<double> pixelSize = std::nullopt) const;
    // 6 × px around the text when the style has a fill (its plate), else 0.
    double textPadding(const MarkupStyle& style) const;

    // The area the mark covers, in pixels. A pen stroke without points has
    // a null rectangle.
    QRectF bounds(const MarkupItem& item) const;
    // Whether `point` touches the mark: within half the line width plus
    // `tolerance` of an arrow, pen or outline (a filled rectangle anywhere
    // inside); blur and text by their bounds grown by `tolerance`.
    bool hit(const MarkupItem& item, QPointF point, double tolerance) const;

    // The picture into full(), replacing what is under it.
    void drawCapture(QPainter& painter) const;
    // One mark, its shadow first (every mark but blur). Leaves the painter's
    // state as it found it.
    void draw(QPainter& painter, const MarkupItem& item) const;
    // The picture, then every mark in order but the one with id `skipping`.
    void draw(QPainter& painter, const MarkupDocument& document, std::optional<QUuid> skipping = std::nullopt) const;

    // The picture with its marks, cut to the document's crop (or the whole
    // picture) made integral and limited to the picture, at the picture's
    // own pixel size. Nothing when that leaves less than one pixel either way.
    // Premultiplied ARGB, or RGB32 when the picture had no alpha channel.
    std::optional<QImage> exportImage(const MarkupDocument& document) const;
    // PNG bytes of `image`; nothing when encoding fails. Uses no renderer.
    static std::optional<QByteArray> png(const QImage& image);

private:
    // A mark as shown at one scale, in device pixels from `topLeft`: the
    // mark over its blurred shadow, or the shadow alone (for live drawing).
    struct LayerKey {
        QUuid id;
        double scale;
        double shiftX; // the transform's fraction of a device pixel
        double shiftY;
        bool shadowOnly = false;
        friend bool operator==(const LayerKey&, const LayerKey&) = default;
        friend size_t qHash(const LayerKey& key, size_t seed = 0)
        {
            return qHashMulti(seed, key.id, key.scale, key.shiftX, key.shiftY, key.shadowOnly);
        }
    };
    struct Layer {
        MarkupShape shape;
        MarkupStyle style;
        QImage image;
        QPoint topLeft;
    };
    const Layer& layerFor(const MarkupItem& item, const LayerKey& key, bool withShadow, bool withMark = true) const;

    QImage m_image;
    bool m_opaque = true;
    QImage m_pixelated;
    double m_px = 1;
    mutable std::optional<QFont> m_systemFont;
    // Blurring a mark's alpha costs far more than drawing it, so each mark's
    // layer is kept until its shape or style changes, per scale it is shown
    // at (the canvas's and the export's differ).
    mutable QHash<LayerKey, Layer> m_layers;
    mutable qsizetype m_layerBytes = 0;
};

} // namespace nuvaro::screenshots
