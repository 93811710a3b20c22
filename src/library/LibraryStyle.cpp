/*
 * Supplies the fonts, colours, outlines and button looks that the library's widgets share. Nothing
 * is kept here: results are computed from the widget passed in, and a button's chosen style, tint
 * and symbol travel on the button as dynamic properties. For a capsule button the order is
 * setButtonStyle(), then capsule(), because the style sheet and icon colour are fixed from those
 * properties at the time of the call. Colours taken from a palette are likewise snapshots.
 */
#include "library/LibraryStyle.h"

#include "status/Symbols.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include <algorithm>

namespace nuvaro::library::style {

namespace {

constexpr const char* kStyleProperty = "nuvaroButtonStyle";
constexpr const char* kTintProperty = "nuvaroButtonTint";
constexpr int kLargeHeight = 32;
constexpr int kIconSize = 15;

QColor withAlpha(QColor colour, float alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

bool prominent(const QAbstractButton* button)
{
    // A button without the property reads as 0, which is Bordered; this relies on Bordered staying
    // the first enumerator.
    return button->property(kStyleProperty).toInt() == int(ButtonStyle::Prominent);
}

} // namespace

QFont font(TextStyle style, const QFont& base)
{
    // Ratios of the desktop's text styles to its body text.
    qreal scale = 1.0;
    switch (style) {
    case TextStyle::Title: scale = 1.7; break;
    case TextStyle::Title2: scale = 1.4; break;
    case TextStyle::Title3: scale = 1.2; break;
    case TextStyle::Body: scale = 1.0; break;
    case TextStyle::Callout: scale = 0.95; break;
    case TextStyle::Caption: scale = 0.85; break;
    case TextStyle::Caption2: scale = 0.8; break;
    }
    QFont result = base;
    // A font sized in pixels reports a point size of -1, so it is scaled in pixels, rounded and
    // kept at 1 or more: 13 pixels as Title2 is 18.2, which becomes 18.
    if (base.pointSizeF() > 0)
        result.setPointSizeF(base.pointSizeF() * scale);
    else
        result.setPixelSize(std::max(1, int(base.pixelSize() * scale + 0.5)));
    return result;
}

void setTextStyle(QWidget* widget, TextStyle style, bool semibold)
{
    // The base is the parent's font, not the widget's own, so a second call does not scale an
    // already scaled size. The widget should be in its parent first; without one the application
    // font is used.
    QFont styled = font(style, widget->parentWidget() ? widget->parentWidget()->font() : QFont());
    styled.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
    widget->setFont(styled);
}

void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    // Without a colour group this sets the active, inactive and disabled colours alike, so the
    // text does not dim when the widget is disabled.
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// The alpha is replaced, not multiplied: asking again for a label already drawn in this colour
// gives 0.55 once more.
QColor secondaryText(const QWidget* widget) { return withAlpha(widget->palette().color(QPalette::WindowText), 0.55f); }
QColor tertiaryText(const QWidget* widget) { return withAlpha(widget->palette().color(QPalette::WindowText), 0.3f); }
QColor separator(const QWidget* widget) { return withAlpha(widget->palette().color(QPalette::WindowText), 0.2f); }
QColor quaternaryFill(const QWidget* widget) { return withAlpha(widget->palette().color(QPalette::WindowText), 0.08f); }
QColor regularMaterial() { return QColor::fromRgbF(0.22f, 0.22f, 0.24f, 0.88f); }
QColor systemRed() { return QColor::fromRgb(255, 59, 48); }
QColor systemYellow() { return QColor::fromRgb(255, 204, 0); }

QPainterPath roundedRect(const QRectF& bounds, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(bounds, radius, radius);
    return path;
}

QRegion roundedMask(const QRectF& bounds, qreal radius)
{
    // A mask works in whole pixels, so the curve is rounded to integer points and its edge is not
    // antialiased.
    return QRegion(roundedRect(bounds, radius).toFillPolygon().toPolygon());
}

void setButtonStyle(QAbstractButton* button, ButtonStyle style, const QColor& tint)
{
    // Only records the choice. A button that already has its capsule keeps its old look until
    // capsule() runs again.
    button->setProperty(kStyleProperty, int(style));
    button->setProperty(kTintProperty, tint);
}

void capsule(QAbstractButton* button)
{
    const int radius = kLargeHeight / 2;
    QString sheet;
    if (prominent(button)) {
        QColor tint = button->property(kTintProperty).value<QColor>();
        // No tint given means the desktop's highlight colour.
        if (!tint.isValid())
            tint = button->palette().color(QPalette::Highlight);
        // name() drops the tint's alpha, so the normal fill is opaque; the disabled fill needs
        // HexArgb to carry its 0.45 alpha into the style sheet.
        sheet = QStringLiteral("QAbstractButton { color: white; background: %1; border: none;"
                               " border-radius: %2px; padding: 0 16px; min-height: %3px; }"
                               "QAbstractButton:pressed { background: %4; }"
                               "QAbstractButton:disabled { background: %5; color: rgba(255,255,255,0.7); }")
                    .arg(tint.name(), QString::number(radius), QString::number(kLargeHeight),
                         tint.darker(115).name(), withAlpha(tint, 0.45f).name(QColor::HexArgb));
    } else {
        // The sheet's min-height leaves out the border, so 30 plus a 1 pixel line above and below
        // comes to the same 32 as the prominent button.
        sheet = QStringLiteral("QAbstractButton { border: 1px solid palette(mid); border-radius: %1px;"
                               " padding: 0 16px; min-height: %2px; background: palette(button); }"
                               "QAbstractButton:pressed { background: palette(midlight); }"
                               "QAbstractButton:disabled { color: palette(mid); }")
                    .arg(QString::number(radius), QString::number(kLargeHeight - 2));
    }
    button->setStyleSheet(sheet);
    button->setMinimumHeight(kLargeHeight);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(kIconSize, kIconSize));
    // A symbol set before the style was chosen may have the wrong ink, so it is drawn again now.
    const QString symbol = button->property("nuvaroSymbol").toString();
    if (!symbol.isEmpty())
        setSymbol(button, symbol);
}

void setSymbol(QAbstractButton* button, const QString& symbol)
{
    // Remembered so that capsule() can redraw the icon later.
    button->setProperty("nuvaroSymbol", symbol);
    const QColor ink = prominent(button) ? QColor(Qt::white) : button->palette().color(QPalette::ButtonText);
    const qreal ratio = button->devicePixelRatioF();
    QIcon icon(status::symbolPixmap(symbol, kIconSize, ink, ratio));
    // The disabled look is the enabled one faded, as the text is.
    icon.addPixmap(status::symbolPixmap(symbol, kIconSize, withAlpha(ink, 0.45f), ratio), QIcon::Disabled);
    button->setIcon(icon);
    button->setIconSize(QSize(kIconSize, kIconSize));
}

} // namespace nuvaro::library::style
