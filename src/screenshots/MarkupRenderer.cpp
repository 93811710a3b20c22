#include "screenshots/MarkupRenderer.h"

#include "screenshots/MarkupFilters.h"
#include "screenshots/MarkupMarks.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFontDatabase>
#include <QImageWriter>

#include <algorithm>
#include <cmath>

namespace nuvaro::screenshots {

namespace {

// The shadow under a mark: black at 0.35, blurred by 2 points.
constexpr double kShadowOpacity = 0.35;
// Bounds of the layer cache: the shadow of a full-picture outline on a 4K
// screenshot costs 32 MB at full size.
constexpr qsizetype kMaxLayers = 4096;
constexpr qsizetype kMaxLayerBytes = qsizetype(384) << 20;

int shadowRadius(double px)
{
    // Three box passes of radius r spread about as far as a blur of 2 r.
    return std::max(1, int(std::lround(px)));
}

} // namespace

MarkupRenderer::MarkupRenderer(const QImage& picture, double pixelsPerPoint)
    : m_image(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)),
      m_opaque(!picture.hasAlphaChannel()),
      m_px(std::max(pixelsPerPoint, 1.0))
{
    // A picture in its own colour space keeps it; one without is sRGB.
    if (!m_image.colorSpace().isValid())
        m_image.setColorSpace(QColorSpace::SRgb);
    m_pixelated = markupfilters::pixelate(m_image, 12 * m_px);
    if (m_pixelated.isNull())
        m_pixelated = m_image;
}

double MarkupRenderer::fontSize(const MarkupStyle& style) const
{
    return (style.width * 3 + 12) * m_px;
}

QFont MarkupRenderer::font(const MarkupStyle& style, std::optional<double> pixelSize) const
{
    // Asked for on first use, on the thread that draws: the renderer may be
    // made on a decoding thread, where the platform theme is not to be read.
    if (!m_systemFont)
        m_systemFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QFont font = *m_systemFont;
    font.setWeight(QFont::DemiBold);
    font.setPixelSize(std::max(1, int(std::lround(pixelSize.value_or(fontSize(style))))));
    return font;
}

double MarkupRenderer::textPadding(const MarkupStyle& style) const
{
    return style.fill ? 6 * m_px : 0;
}

QRectF MarkupRenderer::bounds(const MarkupItem& item) const
{
    const MarkContext context{*this, item.style};
    return std::visit([&](const auto& shape) { return MarkKind<std::decay_t<decltype(shape)>>::bounds(shape, context); },
                      item.shape);
}

bool MarkupRenderer::hit(const MarkupItem& item, QPointF point, double tolerance) const
{
    const MarkContext context{*this, item.style};
    return std::visit(
        [&](const auto& shape) {
            return MarkKind<std::decay_t<decltype(shape)>>::hit(shape, point, tolerance, context);
        },
        item.shape);
}

void MarkupRenderer::drawCapture(QPainter& painter) const
{
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setOpacity(1);
    painter.drawImage(full(), m_image);
    painter.restore();
}

const MarkupRenderer::Layer& MarkupRenderer::layerFor(const MarkupItem& item, const LayerKey& key, bool withShadow,
                                                      bool withMark) const
{
    auto found = m_layers.find(key);
    if (found != m_layers.end() && found->shape == item.shape && found->style == item.style)
        return *found;
    Layer layer{item.shape, item.style, {}, {}};
    const double scale = key.scale;
    // Blurred in the pixels it is shown in: 2 points, however far zoomed out.
    const int radius = shadowRadius(m_px * scale);
    const int margin = withShadow ? 3 * radius + 1 : 1;
    const QPointF shift(key.shiftX, key.shiftY);
    const auto shown = [&](const QRectF& r) { return QRectF(r.topLeft() * scale + shift, r.size() * scale); };
    // Marks are cut at the picture's edge wherever they are shown, so a
    // layer never needs to reach further than that.
    const QRectF limit = shown(full()).adjusted(-margin, -margin, margin, margin);
    const QRect area = markupgeometry::integral(shown(bounds(item)).adjusted(-margin, -margin, margin, margin))
                           .intersected(limit)
                           .toRect();
    if (area.width() > 0 && area.height() > 0) {
        QImage mark(area.size(), QImage::Format_ARGB32_Premultiplied);
        if (!mark.isNull()) {
            mark.fill(Qt::transparent);
            QPainter painter(&mark);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.translate(-QPointF(area.topLeft()) + shift);
            painter.scale(scale, scale);
            const MarkContext context{*this, item.style};
            std::visit([&](const auto& s) { MarkKind<std::decay_t<decltype(s)>>::draw(painter, s, context); },
                       item.shape);
            painter.end();
            if (withShadow) {
                layer.image = markupfilters::shadow(mark, radius, kShadowOpacity);
                // One picture of both, the shadow under the mark: one copy per draw.
                if (withMark)
                    QPainter(&layer.image).drawImage(0, 0, mark);
            } else {
                layer.image = std::move(mark);
            }
            layer.topLeft = area.topLeft();
        }
    }
    // Layers of marks long gone (or of very many large marks) would pile up
    // otherwise; starting afresh costs one blur per mark on the next draw.
    const auto bytes = [](const Layer& l) { return l.image.sizeInBytes(); };
    if (found != m_layers.end())
        m_layerBytes -= bytes(*found);
    if (m_layers.size() >= kMaxLayers || m_layerBytes + bytes(layer) > kMaxLayerBytes) {
        m_layers.clear();
        m_layerBytes = 0;
    }
    m_layerBytes += bytes(layer);
    return *m_layers.insert(key, std::move(layer));
}

void MarkupRenderer::draw(QPainter& painter, const MarkupItem& item) const
{
    std::visit(
        [&](const auto& shape) {
            using Kind = MarkKind<std::decay_t<decltype(shape)>>;
            const QTransform t = painter.worldTransform();
            if (t.type() <= QTransform::TxScale && t.m11() == t.m22() && t.m11() > 0 && t.m11() <= 1) {
                // Shown at full size (the export) or zoomed out (the canvas):
                // the mark over its shadow is kept as made at the shown size,
                // with the transform's fraction of a pixel so it sits exactly
                // where a live drawing would, and copied one to one: a redraw
                // neither blurs nor strokes again.
                const QPointF whole(std::floor(t.dx()), std::floor(t.dy()));
                const LayerKey key{item.id, t.m11(), t.dx() - whole.x(), t.dy() - whole.y()};
                const Layer& layer = layerFor(item, key, Kind::castsShadow);
                if (layer.image.isNull())
                    return;
                painter.setWorldTransform(QTransform());
                painter.drawImage(whole.toPoint() + layer.topLeft, layer.image);
                painter.setWorldTransform(t);
                return;
            }
            // Zoomed in, rotated or sheared: drawn live, the shadow through
            // the transform.
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            if constexpr (Kind::castsShadow) {
                const Layer& shadow = layerFor(item, {item.id, 1, 0, 0, true}, true, false);
                painter.drawImage(shadow.topLeft, shadow.image);
            }
            Kind::draw(painter, shape, MarkContext{*this, item.style});
            painter.restore();
        },
        item.shape);
}

void MarkupRenderer::draw(QPainter& painter, const MarkupDocument& document, std::optional<QUuid> skipping) const
{
    drawCapture(painter);
    for (const MarkupItem& item : document.items) {
        if (skipping && item.id == *skipping)
            continue;
        draw(painter, item);
    }
}

std::optional<QImage> MarkupRenderer::exportImage(const MarkupDocument& document) const
{
    const QRectF wanted = document.crop.value_or(full());
    const QRectF area = markupgeometry::integral(wanted.normalized().intersected(full()));
    // Written so that a rectangle of NaNs gives nothing too.
    if (!(area.width() >= 1 && area.height() >= 1))
        return std::nullopt;
    QImage out(area.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return std::nullopt;
    out.setColorSpace(m_image.colorSpace());
    // The picture is copied over every pixel of the crop.
    if (!m_opaque)
        out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.translate(-area.topLeft());
    draw(painter, document);
    painter.end();
    // An opaque picture stays opaque, and its PNG without an alpha channel.
    // Drawn into premultiplied ARGB all the same: QPainter's fast paths are
    // there, and over an opaque picture every pixel keeps alpha 1.
    if (m_opaque)
        out.reinterpretAsFormat(QImage::Format_RGB32);
    return out;
}

std::optional<QByteArray> MarkupRenderer::png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

} // namespace nuvaro::screenshots
