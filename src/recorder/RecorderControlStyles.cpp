/*
 * Computes and paints the looks of the recorder panel's controls and animates between them. A
 * style's look() maps a button state, and for most styles a colour scheme, to a RecorderLook.
 * RecorderStyledButton keeps two of these, m_from and m_to, and a progress between them that one
 * of three animations drives from 0 to 1. stateChanged() sets a new target, each animation tick
 * asks for a repaint, and paintEvent() draws the blend for the current progress.
 * RecorderHoverCapsule is simpler: it fades a single amount between two pill colours.
 */
#include "recorder/RecorderControlStyles.h"

#include "platform/desktop/Symbols.h"

#include <QEnterEvent>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace nuvaro::recorder {
namespace {

using Scheme = platform::ColorScheme::Scheme;

// Dynamic property holding a Scheme as an int. It is written by setRecorderScheme() and looked up
// by recorderSchemeFor().
const char* const kSchemeProperty = "nuvaroRecorderScheme";

// Replaces the alpha instead of multiplying it, so a caller that wants to fade an already
// translucent colour must pass the product itself.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// Blends two colours, alpha included. An invalid colour (a label that keeps its own) has no
// channels to blend, so the result switches from one to the other at t = 0.5.
QColor mix(const QColor& a, const QColor& b, qreal t)
{
    if (!a.isValid() || !b.isValid())
        return t < 0.5 ? a : b;
    const QColor x = a.toRgb();
    const QColor y = b.toRgb();
    // Premultiplied, so a fade from transparent does not flash its hue.
    const auto channel = [t](float p, float q, float pa, float qa) { return (p * pa) * (1 - t) + (q * qa) * t; };
    // Dividing by the blended alpha undoes the premultiplying. From transparent black to opaque
    // white at t = 0.5, alpha is 0.5 and each channel is 0.5 / 0.5 = 1, which gives white at half
    // strength, not grey. The test for zero alpha keeps the division defined.
    const qreal alpha = x.alphaF() * (1 - t) + y.alphaF() * t;
    if (alpha <= 0)
        return Qt::transparent;
    return QColor::fromRgbF(float(channel(x.redF(), y.redF(), x.alphaF(), y.alphaF()) / alpha),
                            float(channel(x.greenF(), y.greenF(), x.alphaF(), y.alphaF()) / alpha),
                            float(channel(x.blueF(), y.blueF(), x.alphaF(), y.alphaF()) / alpha), float(alpha));
}

qreal lerp(qreal a, qreal b, qreal t) { return a + (b - a) * t; }

// The outline shared by painting, shadows and hit testing. For a 120 by 32 rectangle, Circle gives
// a centred circle 32 across and Capsule rounds the ends with radius 16.
QPainterPath shapePath(const QRectF& r, RecorderButtonShape shape)
{
    QPainterPath path;
    if (shape == RecorderButtonShape::Circle) {
        const qreal d = std::min(r.width(), r.height());
        path.addEllipse(QRectF(r.center().x() - d / 2, r.center().y() - d / 2, d, d));
    } else {
        const qreal radius = std::min(r.width(), r.height()) / 2;
        path.addRoundedRect(r, radius, radius);
    }
    return path;
}

} // namespace

// Walks from the widget itself up through its parents, so the nearest forced scheme wins over one
// set further out. Any forced value other than Dark reads as Light.
Scheme recorderSchemeFor(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant forced = w->property(kSchemeProperty);
        if (forced.isValid())
            return forced.toInt() == int(Scheme::Dark) ? Scheme::Dark : Scheme::Light;
    }
    return platform::ColorScheme::shared().scheme();
}

void setRecorderScheme(QWidget* window, Scheme scheme)
{
    window->setProperty(kSchemeProperty, int(scheme));
    window->update();
}

// The light variant carries its own alpha of 0.85, which code that fades this colour further has
// to take into account.
QColor recorderPrimaryColor(Scheme scheme)
{
    return scheme == Scheme::Dark ? QColor(Qt::white) : QColor::fromRgbF(0, 0, 0, 0.85f);
}

QColor recorderSecondaryColor(Scheme scheme)
{
    return scheme == Scheme::Dark ? QColor::fromRgbF(1, 1, 1, 0.55f) : QColor::fromRgbF(0, 0, 0, 0.5f);
}

QColor recorderTertiaryColor(Scheme scheme)
{
    return scheme == Scheme::Dark ? QColor::fromRgbF(1, 1, 1, 0.3f) : QColor::fromRgbF(0, 0, 0, 0.28f);
}

// The ends are returned untouched, so a finished animation shows exactly its target, and t outside
// 0 to 1 never extrapolates.
RecorderLook RecorderLook::blend(const RecorderLook& from, const RecorderLook& to, qreal t)
{
    if (t <= 0)
        return from;
    if (t >= 1)
        return to;
    RecorderLook out;
    out.fill = mix(from.fill, to.fill, t);
    out.label = mix(from.label, to.label, t);
    out.whiteVeil = mix(from.whiteVeil, to.whiteVeil, t);
    out.blackVeil = mix(from.blackVeil, to.blackVeil, t);
    out.shadow = mix(from.shadow, to.shadow, t);
    out.shadowBlur = lerp(from.shadowBlur, to.shadowBlur, t);
    out.shadowOffset = from.shadowOffset + (to.shadowOffset - from.shadowOffset) * t;
    out.scale = lerp(from.scale, to.scale, t);
    out.opacity = lerp(from.opacity, to.opacity, t);
    return out;
}

// The label is left invalid, so the fill, scale and opacity are all that tell the states apart.
RecorderLook RecorderPillButtonStyle::look(RecorderButtonState state, Scheme scheme) const
{
    RecorderLook look;
    look.fill = (state.hovered || state.pressed ? hover : fill).resolved(scheme);
    look.scale = state.pressed ? 0.98 : 1.0;
    look.opacity = state.enabled ? 1.0 : 0.5;
    return look;
}

RecorderLook RecorderCircleButtonStyle::look(RecorderButtonState state, Scheme scheme) const
{
    RecorderLook look;
    look.fill = (state.hovered || state.pressed ? hover : fill).resolved(scheme);
    look.scale = state.pressed ? 0.94 : 1.0;
    return look;
}

RecorderLook RecorderIconButtonStyle::look(RecorderButtonState state, Scheme scheme) const
{
    const QColor primary = recorderPrimaryColor(scheme);
    RecorderLook look;
    look.fill = withAlpha(primary, state.pressed ? 0.12 : state.hovered ? 0.07 : 0.0);
    // Scales the colour's own alpha: in light the resting label is 0.85 * 0.75, about 0.64.
    // Pressing alone does not brighten the label; only hover does.
    look.label = state.hovered ? primary : withAlpha(primary, primary.alphaF() * 0.75);
    return look;
}

RecorderLook RecorderPrimaryButtonStyle::look(RecorderButtonState state) const
{
    // The brand colour is resolved for Light whatever the panel's scheme, which is why this look
    // takes no scheme.
    const QColor brand = RecorderPalette::brand().resolved(Scheme::Light);
    RecorderLook look;
    look.fill = brand;
    look.label = Qt::white;
    look.whiteVeil = withAlpha(Qt::white, state.hovered && state.enabled ? 0.10 : 0.0);
    look.blackVeil = withAlpha(Qt::black, state.pressed ? 0.12 : 0.0);
    look.shadow = withAlpha(brand, state.hovered ? 0.42 : 0.26);
    look.shadowBlur = state.hovered ? 12 : 8;
    look.shadowOffset = QPointF(0, 4);
    look.scale = state.pressed ? 0.98 : 1.0;
    look.opacity = state.enabled ? 1.0 : 0.7;
    return look;
}

void paintRecorderLook(QPainter& painter, const QRectF& bounds, RecorderButtonShape shape, const RecorderLook& look,
                       const std::function<void(QPainter&, const QColor&)>& drawLabel)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplies into the painter's opacity, so a caller's own fade still applies.
    painter.setOpacity(painter.opacity() * look.opacity);
    const QPointF centre = bounds.center();
    // Moving the centre to the origin, scaling and moving back keeps the control in place while it
    // shrinks.
    painter.translate(centre);
    painter.scale(look.scale, look.scale);
    painter.translate(-centre);
    const QPainterPath path = shapePath(bounds, shape);
    if (look.shadow.alpha() > 0 && look.shadowBlur > 0) {
        // A soft shadow from a few widening, fading copies of the shape:
        // cheap and enough at these sizes.
        const int steps = 6;
        // Drawn from widest to narrowest, so the copies pile up toward the middle. With a blur of
        // 12 they grow by 12, 10, down to 2, half of it on each side. A shadow alpha of 0.42 gives
        // each copy 0.42 / 6 * 0.9 = 0.063, about 0.32 where all six overlap.
        for (int i = steps; i >= 1; --i) {
            const qreal grow = look.shadowBlur * i / steps;
            QColor c = look.shadow;
            c.setAlphaF(float(look.shadow.alphaF() / steps * 0.9));
            painter.fillPath(shapePath(bounds.adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), shape)
                                 .translated(look.shadowOffset),
                             c);
        }
    }
    // The veils tint the shape, not the label drawn over it.
    painter.fillPath(path, look.fill);
    painter.fillPath(path, look.whiteVeil);
    painter.fillPath(path, look.blackVeil);
    if (drawLabel)
        drawLabel(painter, look.label);
    painter.restore();
}

void paintRecorderSymbol(QPainter& painter, const QString& name, const QRectF& box, int size, const QColor& ink)
{
    // Asks for the image at the device's pixel ratio but draws it into a box of logical size,
    // which keeps it sharp on scaled screens.
    const QImage image = platform::symbolImage(name, size, ink, painter.device()->devicePixelRatioF());
    if (image.isNull())
        return;
    painter.drawImage(QRectF(box.center().x() - size / 2.0, box.center().y() - size / 2.0, size, size), image);
}

// The response must be above zero because it is a divisor. For 0.25 s and 0.7, omega is about
// 25.1, the stiffness about 632 and the damping about 35.2. A fraction of 1 gives 2 * omega, the
// critical damping of a unit mass.
overlays::SpringAnimator::Spring recorderSpring(double response, double dampingFraction)
{
    // A unit mass: the stiffness gives the swing, the damping its decay.
    const double omega = 2 * M_PI / response;
    return {omega * omega, 2 * dampingFraction * omega, 1.0};
}

RecorderStyledButton::RecorderStyledButton(RecorderButtonShape shape, LookFn look, QWidget* parent)
    : QAbstractButton(parent), m_shape(shape), m_look(std::move(look)), m_pressSpring(recorderSpring(0.25, 0.7)),
      m_valueSpring(recorderSpring(0.25, 0.8))
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    // Equal ends with progress at 1 mean the first paint shows the current state without an
    // animation.
    m_from = m_to = targetLook();
    // All three animations write the same m_progress, so only one may run at a time;
    // stateChanged() and setLook() stop them all before going on.
    for (QVariantAnimation* animation : {static_cast<QVariantAnimation*>(&m_animation),
                                         static_cast<QVariantAnimation*>(&m_pressSpring),
                                         static_cast<QVariantAnimation*>(&m_valueSpring)}) {
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            // A spring's overshoot past the new look is not drawn.
            m_progress = std::min(value.toReal(), 1.0);
            update();
        });
    }
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(this, &QAbstractButton::pressed, this, [this] { stateChanged(Change::Press); });
    connect(this, &QAbstractButton::released, this, [this] { stateChanged(Change::Press); });
    connect(&platform::ColorScheme::shared(), &platform::ColorScheme::changed, this, [this] {
        // A new scheme is shown at once. With both ends equal, an animation still running has
        // nothing left to change.
        m_from = m_to = targetLook();
        update();
    });
}

// Switches without a transition: running animations are stopped first so that no later tick moves
// the progress away from 1.
void RecorderStyledButton::setLook(LookFn look)
{
    m_look = std::move(look);
    m_animation.stop();
    m_pressSpring.stop();
    m_valueSpring.stop();
    m_from = m_to = targetLook();
    m_progress = 1.0;
    update();
}

RecorderButtonState RecorderStyledButton::buttonState() const
{
    return {m_hovered, isDown(), isEnabled()};
}

RecorderLook RecorderStyledButton::targetLook() const
{
    // An empty look function yields the default look, which paints no shape.
    return m_look ? m_look(buttonState(), recorderSchemeFor(this)) : RecorderLook{};
}

RecorderLook RecorderStyledButton::shownLook() const
{
    return RecorderLook::blend(m_from, m_to, m_progress);
}

// Retargets the animation when the state's look differs from the current target. When it does not,
// as when a circle style is disabled, a running animation is left to finish.
void RecorderStyledButton::stateChanged(Change change)
{
    const RecorderLook next = targetLook();
    if (next == m_to)
        return;
    // Must come before m_to and m_progress change, since shownLook() reads both. Starting from
    // what is on screen avoids a jump: a fade reversed at 0.4 continues from that 40% blend.
    m_from = shownLook();
    m_to = next;
    m_animation.stop();
    m_pressSpring.stop();
    m_valueSpring.stop();
    if (change == Change::Press && !m_pressAnimated) {
        // Progress 1 makes shownLook() return m_to itself, so the press snaps.
        m_progress = 1.0;
        update();
        return;
    }
    QVariantAnimation& animation = change == Change::Press ? static_cast<QVariantAnimation&>(m_pressSpring)
                                   : change == Change::Value ? static_cast<QVariantAnimation&>(m_valueSpring)
                                                             : m_animation;
    // The duration is applied at each start, so setHoverDuration() takes effect from the next
    // hover change.
    if (&animation == &m_animation)
        m_animation.setDuration(m_hoverDuration);
    m_progress = 0.0;
    animation.start();
    update();
}

void RecorderStyledButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintRecorderLook(painter, QRectF(rect()), m_shape, shownLook(),
                      [this](QPainter& p, const QColor& label) { paintLabel(p, QRectF(rect()), label); });
}

bool RecorderStyledButton::hitButton(const QPoint& pos) const
{
    // Tests the centre of the pixel against the painted outline, so the corners outside a capsule
    // or circle do not click. Hover still follows the whole widget rectangle.
    return shapePath(QRectF(rect()), m_shape).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void RecorderStyledButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    stateChanged(Change::Hover);
    QAbstractButton::enterEvent(event);
}

void RecorderStyledButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    stateChanged(Change::Hover);
    QAbstractButton::leaveEvent(event);
}

void RecorderStyledButton::changeEvent(QEvent* event)
{
    // Enabling or disabling fades like a hover change; the other change events only go to the base
    // class.
    if (event->type() == QEvent::EnabledChange)
        stateChanged(Change::Hover);
    QAbstractButton::changeEvent(event);
}

RecorderHoverCapsule::RecorderHoverCapsule(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    m_animation.setDuration(120);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_amount = value.toReal();
        update();
    });
    connect(&platform::ColorScheme::shared(), &platform::ColorScheme::changed, this, qOverload<>(&QWidget::update));
}

// Resolves the scheme on every call, so the repaint requested on a scheme change is enough to pick
// up the new colours.
QColor RecorderHoverCapsule::shownFill() const
{
    const Scheme scheme = recorderSchemeFor(this);
    return mix(RecorderPalette::pill().resolved(scheme), RecorderPalette::pillHover().resolved(scheme), m_amount);
}

void RecorderHoverCapsule::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_animation.stop();
    // Starts from the amount now shown, so a pointer that leaves halfway fades back from there.
    // The duration stays 120 ms even for such a shorter way.
    m_animation.setStartValue(m_amount);
    m_animation.setEndValue(hovering ? 1.0 : 0.0);
    m_animation.start();
}

void RecorderHoverCapsule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shapePath(QRectF(rect()), RecorderButtonShape::Capsule), shownFill());
}

void RecorderHoverCapsule::enterEvent(QEnterEvent* event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void RecorderHoverCapsule::leaveEvent(QEvent* event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

} // namespace nuvaro::recorder
