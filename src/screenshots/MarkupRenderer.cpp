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
// Bounds of the shadow cache: a full-picture outline of a 4K screenshot
// costs 8 MB.
constexpr qsizetype kMaxShadows = 4096;
constexpr qsizetype kMaxShadowBytes = qsizetype(256) << 20;

int shadowRadius(double px)
{
    // Three box passes of radius r spread about as far as a blur of 2 r.
    return std::max(1, int(std::lround(px)));
}

} // namespace

MarkupRenderer::MarkupRenderer(const QImage& picture, double pixelsPerPoint)
    : m_image(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)),
      m_px(std::max(pixelsPerPoint, 1.0)),
      m_systemFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont))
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
    QFont font = m_systemFont;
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

const MarkupRenderer::Shadow& MarkupRenderer::shadowFor(const MarkupItem& item) const
{
    auto found = m_shadows.find(item.id);
    if (found != m_shadows.end() && found->shape == item.shape && found->style == item.style)
        return *found;
    Shadow shadow{item.shape, item.style, {}, {}};
    const int radius = shadowRadius(m_px);
    const int margin = 3 * radius + 1;
    // Marks are cut at the picture's edge wherever they are shown, so a
    // shadow never needs to reach further than that.
    const QRectF limit = full().adjusted(-margin, -margin, margin, margin);
    const QRect area = markupgeometry::integral(bounds(item).adjusted(-margin, -margin, margin, margin))
                           .intersected(limit)
                           .toRect();
    if (area.width() > 0 && area.height() > 0) {
        QImage shape(area.size(), QImage::Format_ARGB32_Premultiplied);
        if (!shape.isNull()) {
            shape.fill(Qt::transparent);
            QPainter painter(&shape);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.translate(-area.topLeft());
            const MarkContext context{*this, item.style};
            std::visit([&](const auto& s) { MarkKind<std::decay_t<decltype(s)>>::draw(painter, s, context); },
                       item.shape);
            painter.end();
            shadow.image = markupfilters::shadow(shape, radius, kShadowOpacity);
            shadow.topLeft = area.topLeft();
        }
    }
    // Shadows of marks long gone (or of very many large marks) would pile
    // up otherwise; starting afresh costs one blur per mark on the next draw.
    if (found != m_shadows.end())
        m_shadowBytes -= found->image.sizeInBytes();
    if (m_shadows.size() >= kMaxShadows || m_shadowBytes + shadow.image.sizeInBytes() > kMaxShadowBytes) {
        m_shadows.clear();
        m_shadowBytes = 0;
    }
    m_shadowBytes += shadow.image.sizeInBytes();
    return *m_shadows.insert(item.id, std::move(shadow));
}

void MarkupRenderer::draw(QPainter& painter, const MarkupItem& item) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const MarkContext context{*this, item.style};
    std::visit(
        [&](const auto& shape) {
            using Kind = MarkKind<std::decay_t<decltype(shape)>>;
            if constexpr (Kind::castsShadow) {
                const Shadow& shadow = shadowFor(item);
                if (!shadow.image.isNull())
                    painter.drawImage(shadow.topLeft, shadow.image);
            }
            Kind::draw(painter, shape, context);
        },
        item.shape);
    painter.restore();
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
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.translate(-area.topLeft());
    draw(painter, document);
    painter.end();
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
