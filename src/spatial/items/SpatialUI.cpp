/*
 * Shared building blocks of the Spatial views: colours, fonts, glass panels, animation builders,
 * pointer mapping, and the label and symbol widgets. A glass panel is a nest of widgets: the panel
 * holds an inside, which stretches an optional tint and the content above it to its own size. The
 * spring and easing helpers only build animations; adding them to an animator is left to the
 * caller. Label and symbol views let the mouse through, paint at an opacity of their own, and
 * schedule a repaint when a setter changes them.
 */
#include "spatial/items/SpatialUI.h"

#include "overlays/HUDChrome.h"
#include "platform/desktop/ReduceMotion.h"
#include "platform/desktop/Symbols.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace nuvaro::spatial {

namespace {

QColor grey(qreal level, qreal alpha) { return QColor::fromRgbF(float(level), float(level), float(level), float(alpha)); }

// Paints the tint as a rounded rectangle. The radius is handed in and not derived from the size,
// so it has to be the panel's own for the corners to match.
class TintView final : public QWidget {
public:
    TintView(const QColor& color, qreal radius, QWidget* parent) : QWidget(parent), m_color(color), m_radius(radius)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    QColor m_color;
    qreal m_radius;
};

// The glass's inside: the tint (if any) under the content, both covering it.
class GlassInside final : public QWidget {
public:
    using QWidget::QWidget;
    // Both pointers are filled in after construction, and tint stays null for glass without one,
    // hence the checks in resizeEvent().
    QWidget* tint = nullptr;
    QWidget* content = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (tint)
            tint->setGeometry(rect());
        if (content)
            content->setGeometry(rect());
    }
};

} // namespace

namespace SpatialUI {

QColor primary() { return grey(0.97, 1); }
QColor secondary() { return white(0.62); }
QColor tertiary() { return white(0.42); }
QColor white(qreal alpha) { return grey(1, alpha); }
platform::TimingCurve flingCurve() { return {0.22, 1.0, 0.36, 1.0}; }

bool reduceMotion() { return platform::ReduceMotion::shared().isOn(); }

QFont font(qreal size, QFont::Weight weight, bool)
{
    QFont font;
    // Qt requires a pixel size above zero, so a size that rounds to 0 becomes 1. Halves round up:
    // 16.5 gives 17.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(weight);
    return font;
}

platform::RichText attributed(const QString& text, const QFont& font, const QColor& color, qreal lineHeight,
                              qreal kern, Qt::Alignment alignment)
{
    platform::RichText rich = platform::RichText::plain(text, font, color, kern);
    rich.lineHeightMultiple = lineHeight;
    rich.alignment = alignment;
    return rich;
}

SpatialLabel* label(const platform::RichText& text, QWidget* parent) { return new SpatialLabel(text, parent); }

// A null label counts as having no height.
qreal height(const SpatialLabel* label, qreal width) { return label ? label->text().height(width) : 0; }

qreal width(const platform::RichText& text, qreal maxWidth) { return text.width(maxWidth); }

SpatialSymbolView* symbol(const QString& name, qreal size, QFont::Weight, const QColor& color, QWidget* parent)
{
    return new SpatialSymbolView(name, size, color, parent);
}

Glass glass(const QRect& frame, qreal cornerRadius, std::optional<QColor> tint, bool, QWidget* parent)
{
    auto* inside = new GlassInside;
    if (tint) {
        QColor color = *tint;
        // The tint keeps 85 % of its own alpha, so an opaque colour ends at 0.85 and one at 0.5
        // ends at 0.425.
        color.setAlphaF(color.alphaF() * 0.85f);
        inside->tint = new TintView(color, cornerRadius, inside);
    }
    // Created after the tint, because Qt stacks later siblings on top; the other way round the
    // tint would cover the content.
    auto* content = new SpatialFlippedView(inside);
    inside->content = content;
    overlays::HUDGlass::Look look;
    look.border = SpatialUI::white(0.18);
    QWidget* view = overlays::HUDGlass::make(cornerRadius, inside, look, parent);
    view->setGeometry(frame);
    // Sized now, not when the hidden panel first gets its resize events:
    // hit testing and measuring read the content's size before then.
    inside->resize(frame.size());
    content->resize(frame.size());
    if (inside->tint)
        inside->tint->resize(frame.size());
    return {view, content};
}

platform::Animation spring(const QByteArray& keyPath, std::optional<QVariant> from, std::optional<QVariant> to,
                           double stiffness, double damping)
{
    // With reduced motion the spring becomes a 0.2 s ease between the same values, and stiffness
    // and damping have no effect. The setting is read when the animation is built, so one already
    // made keeps its kind.
    if (reduceMotion())
        return ease(keyPath, std::move(from), std::move(to), 0.2);
    return platform::Animation::springy(keyPath, std::move(from), std::move(to),
                                        platform::Spring{.stiffness = stiffness, .damping = damping, .mass = 1});
}

platform::Animation ease(const QByteArray& keyPath, std::optional<QVariant> from, std::optional<QVariant> to,
                         double duration, platform::TimingCurve curve)
{
    return platform::Animation::basic(keyPath, std::move(from), std::move(to), duration, curve);
}

// Makes `transform` act about the middle of the view, in coordinates whose origin is the anchor.
// For a size of 200 by 100 and the anchor (0, 0) the offsets are 100 and 50, so a scale grows
// about (100, 50). The anchor (0.5, 0.5) gives no offset and leaves the transform as it is.
QMatrix4x4 centered(const QMatrix4x4& transform, const QSizeF& size, const QPointF& anchor)
{
    const float c = float(size.width() * (0.5 - anchor.x()));
    const float d = float(size.height() * (0.5 - anchor.y()));
    QMatrix4x4 before;
    before.translate(-c, -d, 0);
    QMatrix4x4 after;
    after.translate(c, d, 0);
    // Matrices apply from right to left: the middle moves to the origin, is transformed there, and
    // moves back.
    return after * transform * before;
}

void haptic(platform::HapticFeedback::Pattern pattern) { platform::HapticFeedback::current().perform(pattern); }

QPointF spatialLocation(const QWidget* receiver, const QMouseEvent& event)
{
    // A widget's mouse event gives its scene position in window coordinates, so mapping down from
    // the window yields the receiver's own. The link and pill compare the result with their
    // rect().
    return receiver->mapFrom(receiver->window(), event.scenePosition());
}

} // namespace SpatialUI

SpatialFlippedView::SpatialFlippedView(QWidget* parent) : QWidget(parent) {}

SpatialLabel::SpatialLabel(const platform::RichText& text, QWidget* parent) : QWidget(parent), m_text(text)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SpatialLabel::setText(const platform::RichText& text)
{
    m_text = text;
    // The new text replaces the old one's wrapping flag along with it, so the label's truncation
    // setting is applied again.
    m_text.wraps = !m_truncates;
    update();
}

void SpatialLabel::setTruncatesTail(bool truncates)
{
    m_truncates = truncates;
    // Truncating and wrapping exclude each other: the text must stay on one line for its tail to
    // be cut.
    m_text.wraps = !truncates;
    update();
}

void SpatialLabel::setOpacity(qreal opacity)
{
    m_opacity = std::clamp<qreal>(opacity, 0, 1);
    update();
}

void SpatialLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.setRenderHint(QPainter::TextAntialiasing);
    m_text.paint(painter, QRectF(rect()), m_truncates);
}

SpatialSymbolView::SpatialSymbolView(const QString& name, qreal size, const QColor& color, QWidget* parent)
    : QWidget(parent), m_name(name), m_size(size), m_color(color)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool SpatialSymbolView::hasImage() const { return platform::hasSymbol(m_name); }

void SpatialSymbolView::setTint(const QColor& color)
{
    m_color = color;
    update();
}

void SpatialSymbolView::setOpacity(qreal opacity)
{
    m_opacity = std::clamp<qreal>(opacity, 0, 1);
    update();
}

void SpatialSymbolView::paintEvent(QPaintEvent*)
{
    // Scaled down only: never larger than the size asked for.
    const qreal side = std::min<qreal>({m_size, qreal(width()), qreal(height())});
    if (side <= 0)
        return;
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    const qreal ratio = std::max<qreal>(devicePixelRatioF(), 1);
    // The image is requested at a whole size and the screen's pixel ratio: a side of 16.5 asks for
    // 17 and is drawn into a 16.5 box.
    const QImage image = platform::symbolImage(m_name, int(std::ceil(side)), m_color, ratio);
    if (image.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The symbol is centred: a side of 20 in a 40 by 30 view starts at (10, 5).
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    painter.drawImage(box, image);
}

} // namespace nuvaro::spatial
