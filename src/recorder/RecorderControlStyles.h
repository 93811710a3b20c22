#pragma once

#include "overlays/SpringAnimator.h"
#include "recorder/RecorderPalette.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointF>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class QPainter;

namespace nuvaro::recorder {

// The appearance a widget of the recorder panel is drawn in: a window may
// force one (the glass panel is always dark, as its glass is), else the
// application's scheme.
platform::ColorScheme::Scheme recorderSchemeFor(const QWidget* widget);
// Makes `window` and everything in it draw in `scheme`.
void setRecorderScheme(QWidget* window, platform::ColorScheme::Scheme scheme);
// The label colour of an appearance: dark text in light, light text in dark.
QColor recorderPrimaryColor(platform::ColorScheme::Scheme scheme);
QColor recorderSecondaryColor(platform::ColorScheme::Scheme scheme);
// The faintest label colour (counts, placeholder symbols).
QColor recorderTertiaryColor(platform::ColorScheme::Scheme scheme);

// What a button looks like in one state: the shape behind its label, the
// veils over it, its shadow, the label's colour, and the scale and opacity
// of the whole control. Transparent colours draw nothing.
struct RecorderLook {
    QColor fill = Qt::transparent;
    // Invalid: the label keeps its own colour.
    QColor label;
    QColor whiteVeil = Qt::transparent;
    QColor blackVeil = Qt::transparent;
    QColor shadow = Qt::transparent;
    qreal shadowBlur = 0;
    QPointF shadowOffset;
    qreal scale = 1.0;
    qreal opacity = 1.0;

    // `from` at t = 0, `to` at t = 1, every value in between.
    static RecorderLook blend(const RecorderLook& from, const RecorderLook& to, qreal t);
    bool operator==(const RecorderLook&) const = default;
};

// The inputs of a look: the pointer over the control, the button held
// down, the control enabled.
struct RecorderButtonState {
    bool hovered = false;
    bool pressed = false;
    bool enabled = true;
};

enum class RecorderButtonShape { Capsule, Circle };

// The four button styles of the panel. Each is a pure look; a
// RecorderStyledButton animates between looks and paints them.
//
// Pill: capsule in `hover` while hovered or pressed, else `fill`; 0.98
// while pressed; half opacity when disabled (and no other change).
struct RecorderPillButtonStyle {
    RecorderColor fill = RecorderPalette::pill();
    RecorderColor hover = RecorderPalette::pillHover();
    RecorderLook look(RecorderButtonState state, platform::ColorScheme::Scheme scheme) const;
};

// Circle: circle in `hover` while hovered or pressed, else `fill`; 0.94
// while pressed; disabling changes nothing.
struct RecorderCircleButtonStyle {
    RecorderColor fill;
    RecorderColor hover;
    RecorderLook look(RecorderButtonState state, platform::ColorScheme::Scheme scheme) const;
};

// Icon: a circle of the primary colour at 0.12 pressed, 0.07 hovered, else
// none; the label in the primary colour, at 0.75 unless hovered.
struct RecorderIconButtonStyle {
    RecorderLook look(RecorderButtonState state, platform::ColorScheme::Scheme scheme) const;
};

// Primary (Start): white label on a brand capsule; a white veil at 0.10
// when hovered and enabled, a black one at 0.12 when pressed; a brand
// shadow that follows hover even when disabled; 0.98 while pressed; 0.7
// opacity when disabled.
struct RecorderPrimaryButtonStyle {
    RecorderLook look(RecorderButtonState state) const;
};

// Paints a look in `bounds`: shadow, shape, veils, then the label through
// `drawLabel` (handed the label colour, invalid when unchanged), all
// scaled about the centre and at the look's opacity.
void paintRecorderLook(QPainter& painter, const QRectF& bounds, RecorderButtonShape shape, const RecorderLook& look,
                       const std::function<void(QPainter&, const QColor&)>& drawLabel);

// Draws the symbol `name` (platform::symbolImage) `size` points square,
// centred in `box`, in `ink`; nothing for an unknown symbol.
void paintRecorderSymbol(QPainter& painter, const QString& name, const QRectF& box, int size, const QColor& ink);

// The spring of a response (seconds per swing, undamped) and a damping
// fraction (1: no overshoot), as the panel's animations are given.
overlays::SpringAnimator::Spring recorderSpring(double response, double dampingFraction);

// A button drawn in one of the styles: tracks hover over the whole control,
// eases hover changes out (0.12 s, the primary style 0.15 s) and springs
// press changes (response 0.25 s, damping 0.7; the icon style snaps).
// Subclasses draw the label. The whole shape is the hit area.
class RecorderStyledButton : public QAbstractButton {
    Q_OBJECT
public:
    using LookFn = std::function<RecorderLook(RecorderButtonState, platform::ColorScheme::Scheme)>;

    RecorderStyledButton(RecorderButtonShape shape, LookFn look, QWidget* parent = nullptr);

    void setLook(LookFn look);
    // The animation of press changes: a spring, or an immediate change.
    void setPressAnimated(bool animated) { m_pressAnimated = animated; }
    void setHoverDuration(int milliseconds) { m_hoverDuration = milliseconds; }

    RecorderButtonState buttonState() const;
    // The look of the current state (where the animation is heading) and
    // the one drawn now.
    RecorderLook targetLook() const;
    RecorderLook shownLook() const;
    RecorderButtonShape shape() const { return m_shape; }

protected:
    virtual void paintLabel(QPainter& painter, const QRectF& bounds, const QColor& labelColor) = 0;

    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    // What changed, which picks the animation toward the new look: hover
    // and enabled ease out, a press springs (or snaps, see
    // setPressAnimated), a subclass's own value springs a little stiffer.
    enum class Change { Hover, Press, Value };
    // Restarts the animation toward the look of the current state.
    void stateChanged(Change change);

private:
    RecorderButtonShape m_shape;
    LookFn m_look;
    bool m_hovered = false;
    bool m_pressAnimated = true;
    int m_hoverDuration = 120;
    RecorderLook m_from;
    RecorderLook m_to;
    qreal m_progress = 1.0;
    QVariantAnimation m_animation;
    overlays::SpringAnimator m_pressSpring;
    overlays::SpringAnimator m_valueSpring;
};

// A capsule that lights up while the pointer is over it (pill colours),
// fading in 0.12 s; placed behind other content, it fills its widget.
class RecorderHoverCapsule : public QWidget {
    Q_OBJECT
public:
    explicit RecorderHoverCapsule(QWidget* parent = nullptr);
    bool isHovering() const { return m_hovering; }
    // The fill drawn now.
    QColor shownFill() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);
    bool m_hovering = false;
    qreal m_amount = 0.0;
    QVariantAnimation m_animation;
};

} // namespace nuvaro::recorder
