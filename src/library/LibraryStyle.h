#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QRegion>
#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;

namespace nuvaro::library::style {

// The library's text styles, as sizes relative to the widget's own font so
// that they follow the desktop's font setting.
enum class TextStyle { Title, Title2, Title3, Body, Callout, Caption, Caption2 };

// `base` resized for the style; the weight is left as it is.
QFont font(TextStyle style, const QFont& base);
// Sets the widget's font to the style (semibold when asked).
void setTextStyle(QWidget* widget, TextStyle style, bool semibold = false);
// Sets the colour the widget draws its text (and a plain frame's line) in.
void setTextColour(QWidget* widget, const QColor& colour);

// Palette-derived fills that stand in for the system's materials and fill
// styles: semi-opaque, so they read on light and dark windows alike.
QColor secondaryText(const QWidget* widget);
QColor tertiaryText(const QWidget* widget);
QColor separator(const QWidget* widget);
QColor quaternaryFill(const QWidget* widget);
// A panel over black video (the stage's spinner and failure box).
QColor regularMaterial();
// The system's red and yellow.
QColor systemRed();
QColor systemYellow();

// A rounded rectangle's outline (the library's frames, posters and panels).
QPainterPath roundedRect(const QRectF& bounds, qreal radius);
// The same outline as a widget mask: it cuts what no painter can clip (the
// editor's canvas, a video surface that is a window of its own).
QRegion roundedMask(const QRectF& bounds, qreal radius);

// How a capsule button is filled: Prominent in its tint with white text,
// Bordered in the window's button colour with a hairline.
enum class ButtonStyle { Bordered, Prominent };

// Marks the style a capsule button should take; capsule() reads it.
void setButtonStyle(QAbstractButton* button, ButtonStyle style, const QColor& tint = {});
// Gives the button the capsule shape and the large control size, keeping
// the style set with setButtonStyle() (Bordered when none was set).
void capsule(QAbstractButton* button);

// The button's icon from the bundled symbol set, in the button's text
// colour (white on a prominent button).
void setSymbol(QAbstractButton* button, const QString& symbol);

} // namespace nuvaro::library::style
