/*
 * Paints the orb and turns pointer input into callbacks for its owner. The animated quantities
 * live in the shared platform::Animator under this view and a key path, not in members: the
 * setters and effects write there, its change callback asks for a repaint, and paintEvent() draws
 * what look() reads back at that moment. A pointer gesture runs through press(), moveTo() and
 * release() in that order, sharing m_dragStart, set only while a gesture is open, and m_dragged,
 * which tells a drag from a click.
 */
#include "assistant/panels/KovaOrbView.h"

#include "platform/Animator.h"
#include "platform/desktop/HapticFeedback.h"
#include "platform/desktop/ReduceMotion.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nuvaro::assistant {

namespace {

// The constructor gives each path its resting value and look() reads it back, so a new path needs
// a line in both.
constexpr const char* kScale = "scale";
constexpr const char* kHover = "hover";
constexpr const char* kGlowRadius = "glow.radius";
constexpr const char* kGlowOpacity = "glow.opacity";
constexpr const char* kRingOpacity = "ring.opacity";

// The fast start and long settle of the orb's flares and fades.
constexpr platform::TimingCurve kSettle{0.33, 1, 0.68, 1};

platform::Animator& animator() { return platform::Animator::shared(); }

// Sets `keyPath` of `target` to `to`, animated from what shows now.
void animateTo(const QObject* target, const QByteArray& key, const char* keyPath, double to, double seconds,
               platform::TimingCurve curve = platform::TimingCurve::linear())
{
    // Read before the model value moves, so the animation starts from what is on screen. A hover
    // left halfway, at 1.03, shrinks from 1.03 and not from 1.06.
    const QVariant shown = animator().presentationValue(target, keyPath);
    animator().setModelValue(target, keyPath, to);
    animator().add(target, key, platform::Animation::basic(keyPath, shown, to, seconds, curve));
}

// The soft edge of the glow disc of `radius` blurred by `blur` around
// `centre`: a Gaussian falloff (sigma half the blur) of the disc's edge.
void paintGlow(QPainter& painter, const QPointF& centre, double radius, double blur, double opacity)
{
    // Two blurs past the edge are four sigmas, where the falloff has all but vanished: radius 24
    // and blur 8 give sigma 4 and a reach of 40. The floor of 0.5 keeps sigma above zero, since it
    // is a divisor below.
    const double reach = radius + 2 * std::max(blur, 0.5);
    QRadialGradient gradient(centre, reach);
    const double sigma = std::max(blur, 0.5) / 2;
    constexpr int kStops = 10;
    gradient.setColorAt(0, QColor::fromRgbF(1.0, 0.42, 0.12, float(opacity)));
    for (int i = 0; i <= kStops; ++i) {
        const double distance = (reach - radius) * i / kStops;
        // On the disc's edge erfc(0) is 1, so the alpha there is half of `opacity`. With radius 24
        // and reach 40 that stop lies at 0.6, with alpha 0.35 for an opacity of 0.7.
        const double alpha = opacity * 0.5 * std::erfc(distance / (sigma * std::sqrt(2.0)));
        gradient.setColorAt((radius + distance) / reach, QColor::fromRgbF(1.0, 0.42, 0.12, float(alpha)));
    }
    painter.setBrush(gradient);
    painter.drawEllipse(centre, reach, reach);
}

// Scales the painter by `factor` about `centre`.
void scaleAbout(QPainter& painter, const QPointF& centre, double factor)
{
    // The painter applies the last transform to the points first: `centre` goes to the origin, is
    // scaled there and goes back. Nested calls multiply, so the hover factor adds to the orb's
    // scale.
    painter.translate(centre);
    painter.scale(factor, factor);
    painter.translate(-centre);
}

} // namespace

KovaOrbView::KovaOrbView(platform::ReduceMotion* reduceMotion, QWidget* parent)
    : QWidget(parent), m_reduceMotion(reduceMotion ? *reduceMotion : platform::ReduceMotion::shared())
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Kova assistant"));
    setAccessibleDescription(QStringLiteral("Opens the Nuvaro AI assistant. Drag to move."));
    setToolTip(QStringLiteral("Kova assistant"));
    setFocusPolicy(Qt::NoFocus);

    const Look still;
    platform::Animator& a = animator();
    a.setModelValue(this, kScale, still.scale);
    a.setModelValue(this, kHover, still.hover);
    a.setModelValue(this, kGlowRadius, still.glowRadius);
    a.setModelValue(this, kGlowOpacity, still.glowOpacity);
    a.setModelValue(this, kRingOpacity, still.ringOpacity);
    a.setOnChange(this, [this] { update(); });
    // Read once: a later change of Reduce Motion neither starts nor stops the breath. It must be
    // set before setBreathing(), which does nothing while it is false.
    m_breathes = !reducesMotion();
    setBreathing(true);
}

void KovaOrbView::setBreathing(bool on)
{
    // A repeated call changes nothing, so a running breath is not started over.
    if (!m_breathes || on == isBreathing())
        return;
    if (!on) {
        animator().remove(this, "breathe");
        return;
    }
    // The glow's radius runs from 6 to 12 and back without end. The 24 steps of the way out move
    // it 0.25 points each on average. The model value stays at 8.
    platform::Animation breathe =
        platform::Animation::basic(kGlowRadius, 6.0, 12.0, 2.4, platform::TimingCurve::easeInEaseOut());
    breathe.autoreverses = true;
    breathe.repeatCount = std::numeric_limits<double>::infinity();
    breathe.stepSeconds = kBreathStepSeconds;
    animator().add(this, "breathe", breathe);
}

// The animator is shared and the breath repeats for ever, so this view's animations have to be
// taken out here.
KovaOrbView::~KovaOrbView() { animator().removeAll(this); }

bool KovaOrbView::reducesMotion() const { return m_reduceMotion.isOn(); }

bool KovaOrbView::isBreathing() const { return animator().has(this, "breathe"); }

KovaOrbView::Look KovaOrbView::look() const
{
    const platform::Animator& a = animator();
    Look look;
    look.scale = a.presentationValue(this, kScale).toDouble();
    look.hover = a.presentationValue(this, kHover).toDouble();
    look.glowRadius = a.presentationValue(this, kGlowRadius).toDouble();
    look.glowOpacity = a.presentationValue(this, kGlowOpacity).toDouble();
    look.ringOpacity = a.presentationValue(this, kRingOpacity).toDouble();
    return look;
}

void KovaOrbView::setActive(bool on)
{
    // Without this a repeated call would start the fade again.
    if (m_active == on)
        return;
    m_active = on;
    animateTo(this, "ring", kRingOpacity, on ? 1.0 : 0.0, 0.2);
    update();
}

void KovaOrbView::setHover(bool on)
{
    if (reducesMotion())
        return;
    animateTo(this, "hover", kHover, on ? 1.06 : 1.0, 0.18, platform::TimingCurve::easeOut());
}

void KovaOrbView::popIn()
{
    if (reducesMotion())
        return;
    // Only an animation is added; the model scale stays 1, which is also where the spring ends.
    animator().add(this, "pop",
                   platform::Animation::springy(kScale, 0.4, 1.0, platform::Spring{.stiffness = 200, .damping = 11}));
}

void KovaOrbView::pulse()
{
    // Both ring animations end at the state m_active asks for: the flash falls from 1 to 0 on an
    // idle orb and leaves a lit ring lit. They come before the Reduce Motion check because the
    // ring still answers under it.
    const double ring = m_active ? 1.0 : 0.0;
    animateTo(this, "ring", kRingOpacity, ring, 0.2);
    animator().add(this, "wake.ring", platform::Animation::basic(kRingOpacity, 1.0, ring, 0.6));
    if (reducesMotion())
        return;
    // At 64 points the sphere's radius of 24 starts at 30, still inside the window's half width of
    // 32.
    animator().add(this, "wake",
                   platform::Animation::springy(kScale, 1.25, 1.0, platform::Spring{.stiffness = 220, .damping = 9}));
    // Glow radius and opacity end at 8 and 0.7, their resting values in Look.
    animator().add(this, "wake.glow", platform::Animation::basic(kGlowRadius, 14.0, 8.0, 0.7, kSettle));
    animator().add(this, "wake.glowOpacity", platform::Animation::basic(kGlowOpacity, 1.0, 0.7, 0.7));
}

QRegion KovaOrbView::opaqueShape(const QSize& size, bool active)
{
    const QRect bounds(QPoint(0, 0), size);
    // These insets must match paintEvent(): 8 for the sphere, and 2 to 4 for the ring, whose
    // 2-point pen is centred on an inset of 3. At 64 points the sphere is 48 wide and the ring's
    // band lies between 60 and 56. The scale and hover factors are not followed.
    QRegion shape(bounds.adjusted(8, 8, -8, -8), QRegion::Ellipse);
    if (active)
        shape += QRegion(bounds.adjusted(2, 2, -2, -2), QRegion::Ellipse)
                 - QRegion(bounds.adjusted(4, 4, -4, -4), QRegion::Ellipse);
    return shape;
}

void KovaOrbView::setGlowShown(bool shown)
{
    if (m_glowShown == shown)
        return;
    m_glowShown = shown;
    update();
}

void KovaOrbView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const QRectF r = bounds.adjusted(8, 8, -8, -8);
    const Look now = look();
    painter.setPen(Qt::NoPen);
    // This scale holds for everything below. Hover is applied inside save() and restore() for
    // glow, sphere and shine, each about its own centre, so the ring does not swell with it.
    scaleAbout(painter, bounds.center(), now.scale);

    if (m_glowShown) {
        painter.save();
        scaleAbout(painter, r.center(), now.hover);
        paintGlow(painter, r.center(), r.width() / 2, now.glowRadius, std::clamp(now.glowOpacity, 0.0, 1.0));
        painter.restore();
    }

    // The body, lit from the upper left (the gradient's start point is
    // given bottom-up).
    painter.save();
    scaleAbout(painter, r.center(), now.hover);
    // At 64 points the light sits at (26.24, 26.24) and the gradient's radius is about 48.9, the
    // distance to a point beyond the sphere's lower right.
    QRadialGradient sphere(QPointF(r.left() + 0.38 * r.width(), r.top() + (1 - 0.62) * r.height()),
                           std::hypot((1.1 - 0.38) * r.width(), (0.62 + 0.1) * r.height()));
    sphere.setColorAt(0.0, QColor::fromRgbF(1.0, 206 / 255.0, 84 / 255.0));
    sphere.setColorAt(0.7, QColor::fromRgbF(1.0, 107 / 255.0, 31 / 255.0));
    sphere.setColorAt(1.0, QColor::fromRgbF(0.85, 0.30, 0.08));
    painter.setBrush(sphere);
    painter.drawEllipse(r);
    painter.restore();

    // The shine: inset by 18 % and moved left and up.
    QRectF shine = r.adjusted(0.18 * r.width(), 0.18 * r.height(), -0.18 * r.width(), -0.18 * r.height());
    shine.translate(-0.08 * r.width(), -0.1 * r.height());
    painter.save();
    scaleAbout(painter, shine.center(), now.hover);
    // The gradient reaches past the ellipse by a factor of 1.41, so the shine still has an alpha
    // of about 0.16 at its edge and ends in a visible rim.
    QRadialGradient highlight(shine.center(), shine.width() / 2 * std::sqrt(2.0));
    highlight.setColorAt(0.0, QColor::fromRgbF(1, 1, 1, 0.55));
    highlight.setColorAt(1.0, QColor::fromRgbF(1, 1, 1, 0.0));
    painter.setBrush(highlight);
    painter.drawEllipse(shine);
    painter.restore();

    if (now.ringOpacity > 0.001) {
        painter.setOpacity(std::clamp(now.ringOpacity, 0.0, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor::fromRgbF(1.0, 206 / 255.0, 84 / 255.0, 0.9), 2));
        painter.drawEllipse(bounds.adjusted(3, 3, -3, -3));
    }
}

void KovaOrbView::press(const QPointF& global)
{
    m_dragStart = global;
    m_dragged = false;
    // Called once the gesture is recorded; the owner can note the window's place here, as later
    // deltas count from this point.
    if (onPress)
        onPress();
}

void KovaOrbView::moveTo(const QPointF& global)
{
    // Moves without a left press before them are ignored.
    if (!m_dragStart)
        return;
    // Measured from the press in global points, because the window moves under the pointer and
    // local positions would shift with it. The delta is the whole way, not the last step.
    const QPointF delta = global - *m_dragStart;
    // A move of (2, 2) is 2.83 points and still a click; (3, 0) starts a drag. Once started,
    // coming back within the threshold stays a drag.
    if (!m_dragged && std::hypot(delta.x(), delta.y()) < kDragThreshold)
        return;
    m_dragged = true;
    if (onDrag)
        onDrag(delta);
}

void KovaOrbView::release()
{
    if (!m_dragStart)
        return;
    // Closed before the callbacks run, so a second release finds no gesture and does nothing.
    m_dragStart.reset();
    if (m_dragged) {
        if (onDragEnd)
            onDragEnd();
        return;
    }
    platform::HapticFeedback::current().perform(platform::HapticFeedback::Pattern::Generic);
    if (onClick)
        onClick();
}

void KovaOrbView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        press(event->globalPosition());
    event->accept();
}

void KovaOrbView::mouseMoveEvent(QMouseEvent* event)
{
    moveTo(event->globalPosition());
    event->accept();
}

void KovaOrbView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        release();
    event->accept();
}

void KovaOrbView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHover(true);
}

void KovaOrbView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHover(false);
}

void KovaOrbView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = menuProvider ? menuProvider() : nullptr;
    if (!menu)
        return;
    // The menu deletes itself when closed, and popup() returns at once, so menuProvider must give
    // a heap-made menu, a new one for each call.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace nuvaro::assistant
