/*
 * Draws the common look of the floating panels: rounded dark surfaces, a glass frame around a
 * content widget, and flat icon buttons. A GlassView paints its fill first, its content lies over
 * that, and a HairlineView stretched across both paints the border last; setLook() passes a new
 * look to fill and border alike. hudButton() sets up a button once and leaves icon and texts to
 * setHudButtonFace(), which can be called again later to change them.
 */
#include "overlays/HUDChrome.h"

#include "platform/desktop/Symbols.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace nuvaro::overlays {

namespace {

// Both arguments run from 0 to 1, so grey(1.0, 0.14) is white at 14 % opacity.
QColor grey(qreal level, qreal alpha)
{
    QColor color = QColor::fromRgbF(float(level), float(level), float(level));
    color.setAlphaF(float(alpha));
    return color;
}

// The glass's border: drawn above the content and transparent to the
// mouse, so clicks reach the content beneath.
class HairlineView final : public QWidget {
public:
    HairlineView(qreal radius, QColor color, qreal width, QWidget* parent)
        : QWidget(parent), m_radius(radius), m_color(color), m_width(width)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    void setLine(const QColor& color, qreal width)
    {
        m_color = color;
        m_width = width;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_color, m_width));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the path is inset by half the width to keep the whole
        // stroke inside the widget. The radius shrinks equally to keep the outer corner at
        // m_radius: width 1 and radius 20 give an inset of 0.5 and a radius of 19.5.
        const qreal half = m_width / 2;
        const qreal r = std::max<qreal>(0, m_radius - half);
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), r, r);
    }

private:
    qreal m_radius;
    QColor m_color;
    qreal m_width;
};

// Stacks fill, content and border. The radius is fixed at construction; only the colours and the
// border width can change later.
class GlassView final : public QWidget {
public:
    GlassView(qreal radius, QWidget* content, const HUDGlass::Look& look, QWidget* parent)
        : QWidget(parent), m_radius(radius), m_fill(look.fill)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Without content the view is just fill and border. Adding the widget to the layout makes
        // it a child of this view, which then deletes it.
        if (content)
            layout->addWidget(content);
        // Kept out of the layout, which would place it below the content instead of over it;
        // resizeEvent() sizes it.
        m_hairline = new HairlineView(radius, look.border, look.borderWidth, this);
    }
    void setLook(const HUDGlass::Look& look)
    {
        m_fill = look.fill;
        m_hairline->setLine(look.border, look.borderWidth);
        update();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        m_hairline->setGeometry(rect());
        // Siblings added or raised since would otherwise cover the border.
        m_hairline->raise();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    qreal m_radius;
    QColor m_fill;
    HairlineView* m_hairline = nullptr;
};

} // namespace

HUDSurface::HUDSurface(qreal radius, qreal alpha, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_alpha(alpha), m_fill(grey(0.13, alpha))
{
    setAttribute(Qt::WA_NoSystemBackground);
}

QColor HUDSurface::fillColor() const { return m_fill; }

void HUDSurface::setFillColor(const QColor& color)
{
    m_fill = color;
    // Keeps the stored alpha in step with the fill, which now carries its own.
    m_alpha = color.alphaF();
    update();
}

void HUDSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(grey(1.0, 0.08), 1.0));
    painter.setBrush(fillColor());
    // Half the one-point border's width, so that the stroke stays inside the widget.
    const qreal r = std::max<qreal>(0, m_radius - 0.5);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}

QWidget* HUDGlass::make(qreal radius, QWidget* content, QWidget* parent)
{
    return new GlassView(radius, content, Look{}, parent);
}

QWidget* HUDGlass::make(qreal radius, QWidget* content, const Look& look, QWidget* parent)
{
    return new GlassView(radius, content, look, parent);
}

bool HUDGlass::setLook(QWidget* glass, const Look& look)
{
    // Callers hold the glass as a plain QWidget, since GlassView is local to this file. Null or
    // another kind of widget fails the cast, and the result is false with nothing changed.
    auto* view = dynamic_cast<GlassView*>(glass);
    if (!view)
        return false;
    view->setLook(look);
    return true;
}

QImage HUDGlass::roundedMask(qreal radius)
{
    // Two corners plus one pixel between them: radius 10 gives a side of 21, radius 7.5 gives 16.
    // A zero or negative radius still yields a 1 × 1 image.
    const int side = int(std::ceil(2 * std::max<qreal>(0, radius))) + 1;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the corners must be cleared before drawing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(0, 0, side, side), radius, radius);
    return image;
}

QColor HUDGlass::tint()
{
    // Dark enough that white text stays legible over any desktop, since
    // nothing blurs what lies behind.
    return grey(0.10, 0.82);
}

QColor HUDGlass::hairline()
{
    return grey(1.0, 0.14);
}

QPushButton* hudButton(const QString& symbol, const QString& tooltip, const QColor& tint, const QObject* context,
                       std::function<void()> action, int size, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    // Clicking the button leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    // Must precede setHudButtonFace(), which derives the glyph's size from the button's width.
    // Size 32 gives a 16-pixel glyph and, below, a corner radius of 16: a round highlight.
    button->setFixedSize(size, size);
    setHudButtonFace(button, symbol, tint, tooltip);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; border-radius: %1px; }"
                                         "QPushButton:hover { background: rgba(255, 255, 255, 28); }"
                                         "QPushButton:pressed { background: rgba(255, 255, 255, 52); }")
                              .arg(size / 2));
    // The connection ends with `context`, so an action that captures its owner does not run after
    // that owner is destroyed, provided the owner is passed here. Without a context it lasts as
    // long as the button.
    if (action)
        QObject::connect(button, &QPushButton::clicked, context ? context : button, [action = std::move(action)] {
            action();
        });
    return button;
}

QFont hudFont(int size, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

void setHudButtonFace(QPushButton* button, const QString& symbol, const QColor& tint, const QString& tooltip)
{
    // At least 1, so a button narrower than two pixels still asks for a valid glyph size.
    const int glyph = std::max(1, button->width() / 2);
    const QImage image = platform::symbolImage(symbol, glyph, tint, 2.0);
    // A symbol without an image clears the icon, so the previous face does not linger.
    button->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
    button->setIconSize(QSize(glyph, glyph));
    button->setToolTip(tooltip);
    // The button has no text, so the tooltip also names it for screen readers.
    button->setAccessibleName(tooltip);
    // The icon keeps only pixels; this property lets the symbol's name be read back from the
    // button.
    button->setProperty("symbol", symbol);
}

} // namespace nuvaro::overlays
