#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

namespace nuvaro::overlays {

// The dark rounded background of the head-up display's pills and bars: a
// fill of grey 0.13 at `alpha` with a hairline border of white at 0.08.
// The owner sizes it (geometry or a layout). Draws only its own pixels, so
// its panel needs a translucent background (HUDPanel has one).
class HUDSurface : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kDefaultAlpha = 0.92;
    explicit HUDSurface(qreal radius, qreal alpha = kDefaultAlpha, QWidget* parent = nullptr);

    qreal radius() const { return m_radius; }
    qreal alpha() const { return m_alpha; }
    // The fill colour, alpha included.
    QColor fillColor() const;
    // Replaces the grey 0.13 of the fill (its alpha is the colour's own).
    void setFillColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
    qreal m_alpha;
    QColor m_fill;
};

// The glass chrome of the control bar and the recorder's floating
// clusters. X11 has no blurred-glass material, so glass here is a dark
// tinted translucent fill in a rounded shape with a light hairline on top,
// which the content shows through where it leaves pixels empty.
class HUDGlass {
public:
    // A glass view holding `content` (which it adopts and stretches to fill
    // it), with `radius` corners; the caller installs it (as a panel's
    // content, in a layout).
    static QWidget* make(qreal radius, QWidget* content, QWidget* parent = nullptr);

    // The glass's paint: a fill and a border of `borderWidth` on top.
    struct Look {
        QColor fill = tint();
        QColor border = hairline();
        qreal borderWidth = 1;
    };
    // As make(), painted with `look`.
    static QWidget* make(qreal radius, QWidget* content, const Look& look, QWidget* parent = nullptr);
    // Repaints a glass view of make() with `look` (a light or dark
    // appearance); false, changing nothing, for any other widget.
    static bool setLook(QWidget* glass, const Look& look);

    // A (2·radius + 1)-pixel square, black inside a rounded rectangle of
    // `radius`, transparent outside: the nine-slice mask whose middle row
    // and column stretch to any size. A 1 × 1 black image for radius 0.
    static QImage roundedMask(qreal radius);

    // The glass's fill and its hairline colour.
    static QColor tint();
    static QColor hairline();
};

// The system font at `size` points (Qt's device-independent pixels, as the
// design's point sizes are) and `weight`: the overlays' text font.
QFont hudFont(int size, QFont::Weight weight);

// The borderless icon button of the head-up display: the bundled symbol
// `symbol` at half of `size`, drawn in `tint`, in a `size` × `size` square
// button (an unknown symbol leaves it without an image, still of that
// size). `tooltip` is its tooltip and its accessible name. Clicking calls
// `action` for as long as `context` lives (the connection goes with it;
// null: as long as the button lives). The button never takes the keyboard
// focus (a head-up display doesn't).
QPushButton* hudButton(const QString& symbol, const QString& tooltip, const QColor& tint, const QObject* context,
                       std::function<void()> action, int size = 28, QWidget* parent = nullptr);

// Gives a head-up display button a new face: the symbol at half of the
// button's width in `tint`, `tooltip` as its tooltip and accessible name.
// The symbol's name stays on the button as its "symbol" property.
void setHudButtonFace(QPushButton* button, const QString& symbol, const QColor& tint, const QString& tooltip);

} // namespace nuvaro::overlays
