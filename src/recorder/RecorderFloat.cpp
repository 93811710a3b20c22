/*
 * Places one panel, animates its frame and alpha, and stores its corner for each screen. show()
 * and an animated hide() or move() go through animate(), which drives the panel with a repeating
 * tick and a single end callback; refit() and a plain move() set the frame directly. show() and
 * hide() also bump m_token, so callbacks left from an earlier request can tell they are outdated.
 * A user's drag comes back through the panel's onUserMoved into savePosition(), and savedTopLeft()
 * reads it again. Frames use bottom-left points, so QRectF's y() is the lower edge on screen and
 * bottom() the upper one.
 */
#include "recorder/RecorderFloat.h"

#include "overlays/CameraBubblePrefs.h"
#include "overlays/HUDChrome.h"
#include "overlays/ScreenKeys.h"
#include "overlays/StringForms.h"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace nuvaro::recorder {

using namespace std::chrono_literals;

namespace {

// About one frame of a 60 Hz screen.
constexpr auto kFrameStep = 16ms;
// How far outside the visible frame a saved corner may lie: on a frame from x 0 to 1920, corners
// from -20 to 1940 are accepted.
constexpr qreal kSavedSlack = 20;

// The curve runs from (0, 0) to (1, 1) with two free control points. A y1 above 1, as show() and
// move() pass, carries the value past 1 before it settles.
QEasingCurve cubic(qreal x1, qreal y1, qreal x2, qreal y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

// t is not clamped, so an overshooting curve goes past the target: a width going from 180 to 200
// is 202 at t = 1.1.
QRectF lerpRect(const QRectF& a, const QRectF& b, qreal t)
{
    return {a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t, a.width() + (b.width() - a.width()) * t,
            a.height() + (b.height() - a.height()) * t};
}

} // namespace

RecorderFloat::RecorderFloat(QString id, qreal radius, QWidget* root, bool remembers,
                             const platform::capture::ScreenRegistry& screens, platform::Defaults& defaults,
                             QObject* parent)
    : QObject(parent), m_id(std::move(id)), m_root(root), m_remembers(remembers), m_screens(screens),
      m_defaults(defaults), m_panel(std::make_unique<RecorderGlassPanel>(QRectF(0, 0, 200, 100), screens))
{
    // A float always hosts something, if only an empty view.
    if (!m_root)
        m_root = new QWidget;
    // The float sizes the window; the content only fills it.
    QWidget* glass = overlays::HUDGlass::make(radius, m_root);
    auto* layout = new QVBoxLayout(m_panel.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Stops the layout from forcing the content's minimum size on the window, since the hide
    // animation shrinks it to a quarter.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(glass);
    m_panel->setRoundedShape(radius);
    // The callbacks hold a guarded pointer, so one that is called after the float is gone does
    // nothing.
    QPointer<RecorderFloat> self(this);
    m_panel->onUserMoved = [self] {
        if (self)
            self->savePosition();
    };
    // Reads the float's own onResetPosition at call time, so it may be set or replaced after
    // construction.
    m_panel->onResetPosition = [self] {
        if (self && self->onResetPosition)
            self->onResetPosition();
    };
}

// The scheduled callbacks use m_panel, so they are cancelled while it still exists.
RecorderFloat::~RecorderFloat()
{
    m_delayed.cancel();
    stopAnimation();
}

QString RecorderFloat::defaultsKey() const
{
    return QStringLiteral("recorder.cluster.") + m_id;
}

// An invalid size (-1 × -1), which fittingSize() passes once the hosted widget is gone, gives 40 ×
// 30; 40.2 × 51.5 gives 41 × 52.
QSizeF RecorderFloat::fittingSizeFor(const QSizeF& measured)
{
    const qreal width = measured.width() <= 40 ? 40 : std::ceil(measured.width());
    const qreal height = std::ceil(std::max<qreal>(30, measured.height()));
    return {width, height};
}

QSizeF RecorderFloat::fittingSize() const
{
    return fittingSizeFor(m_root ? QSizeF(m_root->sizeHint()) : QSizeF());
}

void RecorderFloat::refit()
{
    if (!m_panel->isOrderedFront())
        return;
    const QSizeF size = fittingSize();
    const QRectF current = m_panel->frame();
    if (std::abs(current.width() - size.width()) <= 0.5 && std::abs(current.height() - size.height()) <= 0.5)
        return;
    // The upper edge stays put and the lower one moves: y 100 and height 60 put the top at 160, so
    // a new height of 90 gives y 70.
    QRectF next(current.x(), current.bottom() - size.height(), size.width(), size.height());
    if (const auto screen = m_panel->screen())
        next = overlays::CameraBubblePrefs::clamp(next, screen->visibleFrame);
    // Rounds outward, so the content is never cut: x 10.4 with width 40 becomes 10 to 51, a width
    // of 41.
    next = QRectF(std::floor(next.x()), std::floor(next.y()), std::ceil(next.right()) - std::floor(next.x()),
                  std::ceil(next.bottom()) - std::floor(next.y()));
    m_panel->setFrame(next);
}

// A 200 × 100 frame at (0, 0) starts as 180 × 90 at (10, -5): 5 % off each side, then 10 points
// down.
QRectF RecorderFloat::showStartFrame(const QRectF& frame)
{
    const qreal dx = frame.width() * 0.05;
    const qreal dy = frame.height() * 0.05;
    return frame.adjusted(dx, dy, -dx, -dy).translated(0, -10);
}

// Without a point, 200 × 100 shrinks in place to 184 × 92; with one, to 50 × 25 centred on it.
QRectF RecorderFloat::hideTargetFrame(const QRectF& current, std::optional<QPointF> toward)
{
    if (!toward) {
        const qreal dx = current.width() * 0.04;
        const qreal dy = current.height() * 0.04;
        return current.adjusted(dx, dy, -dx, -dy);
    }
    const QSizeF size(current.width() * 0.25, current.height() * 0.25);
    return {toward->x() - size.width() / 2, toward->y() - size.height() / 2, size.width(), size.height()};
}

// The start frame and zero alpha are set before ordering front, so the panel does not flash at its
// old place.
void RecorderFloat::show(const QRectF& frame, std::chrono::milliseconds delay)
{
    const int token = ++m_token;
    m_delayed.cancel();
    stopAnimation();
    m_panel->setFrame(showStartFrame(frame));
    // Ordered front at alpha 0: mapped where a compositor fades it, else
    // mapped by the first frame of the animation.
    m_panel->setAlphaValue(0);
    m_panel->orderFront();
    m_delayed = platform::Scheduler::current().after(delay, this, [this, token, frame] {
        if (token != m_token)
            return;
        animate(frame, 1.0, 420ms, cubic(0.32, 1.3, 0.6, 1.0), {});
    });
}

void RecorderFloat::hide(bool animated, std::optional<QPointF> toward)
{
    // Also outdates a show still waiting for its delay.
    const int token = ++m_token;
    m_delayed.cancel();
    if (!animated || !m_panel->isOrderedFront()) {
        stopAnimation();
        m_panel->orderOut();
        return;
    }
    const auto duration = toward ? 260ms : 160ms;
    animate(hideTargetFrame(m_panel->frame(), toward), 0.0, duration, cubic(0.33, 0, 0.67, 1), [this, token] {
        if (token != m_token)
            return;
        m_panel->orderOut();
    });
}

// An animated move passes no alpha, so the opacity stays as it is.
void RecorderFloat::move(const QPointF& origin, bool animated)
{
    if (!animated) {
        // Otherwise the next tick would overwrite the new origin.
        stopAnimation();
        m_panel->setFrameOrigin(origin);
        return;
    }
    animate(QRectF(origin, m_panel->frame().size()), std::nullopt, 380ms, cubic(0.32, 1.2, 0.6, 1.0), {});
}

void RecorderFloat::animate(const QRectF& to, std::optional<double> alpha, std::chrono::milliseconds duration,
                            const QEasingCurve& curve, std::function<void()> done)
{
    // A new animation replaces a running one, from where that one got to.
    stopAnimation();
    platform::Scheduler& scheduler = platform::Scheduler::current();
    const QRectF from = m_panel->frame();
    const double fromAlpha = m_panel->alphaValue();
    const auto start = scheduler.now();
    // Progress comes from elapsed time, not from counting ticks, so late ticks make the motion
    // coarser but not longer.
    m_tick = scheduler.every(kFrameStep, this, [this, &scheduler, from, to, fromAlpha, alpha, start, duration, curve] {
        const double progress =
            std::clamp(double((scheduler.now() - start).count()) / double(duration.count()), 0.0, 1.0);
        const qreal eased = curve.valueForProgress(progress);
        m_panel->setFrame(lerpRect(from, to, eased));
        // Position may overshoot but alpha may not: an eased value of 1.05 would otherwise give an
        // alpha above 1.
        if (alpha)
            m_panel->setAlphaValue(std::clamp(fromAlpha + (*alpha - fromAlpha) * eased, 0.0, 1.0));
    });
    // The last tick can fall short of the end, so this sets the exact target. `done` runs last and
    // finds the panel in its final state.
    m_end = scheduler.after(duration, this, [this, to, alpha, done] {
        m_tick.cancel();
        m_panel->setFrame(to);
        if (alpha)
            m_panel->setAlphaValue(*alpha);
        if (done)
            done();
    });
}

// Both handles must go: a leftover m_end would snap the panel to the old target and run the old
// `done`, ordering out a panel that was just shown again.
void RecorderFloat::stopAnimation()
{
    m_tick.cancel();
    m_end.cancel();
}

// One value that is not a string makes the whole map count as empty, and the next save then
// replaces it.
QVariantMap RecorderFloat::positions() const
{
    const std::optional<QVariantMap> stored = m_defaults.dictionary(defaultsKey());
    if (!stored)
        return {};
    for (auto it = stored->cbegin(); it != stored->cend(); ++it)
        if (it.value().typeId() != QMetaType::QString)
            return {};
    return *stored;
}

void RecorderFloat::savePosition()
{
    if (!m_remembers)
        return;
    const auto screen = m_panel->screen();
    if (!screen)
        return;
    QVariantMap map = positions();
    const QRectF frame = m_panel->frame();
    // bottom() is the upper edge here. The top-left corner is stored because refit() keeps it when
    // the height changes.
    const QPointF topLeft(std::round(frame.left()), std::round(frame.bottom()));
    map.insert(overlays::screenDefaultsKey(*screen), overlays::pointString(topLeft));
    m_defaults.setValue(defaultsKey(), map);
}

// Tests just the corner, not the whole window, so the caller gets a point that may still need
// clamping for its size.
std::optional<QPointF> RecorderFloat::savedTopLeft(const platform::capture::ScreenInfo& screen) const
{
    if (!m_remembers)
        return std::nullopt;
    const QVariantMap map = positions();
    const auto it = map.constFind(overlays::screenDefaultsKey(screen));
    if (it == map.cend())
        return std::nullopt;
    // Text that is no point reads as the zero point, as it always has.
    const QPointF point = overlays::pointFromString(it.value().toString());
    const QRectF allowed = screen.visibleFrame.adjusted(-kSavedSlack, -kSavedSlack, kSavedSlack, kSavedSlack);
    // Edges count as inside.
    if (point.x() < allowed.left() || point.x() > allowed.right() || point.y() < allowed.top() ||
        point.y() > allowed.bottom())
        return std::nullopt;
    return point;
}

void RecorderFloat::forgetPosition(const platform::capture::ScreenInfo& screen)
{
    QVariantMap map = positions();
    map.remove(overlays::screenDefaultsKey(screen));
    m_defaults.setValue(defaultsKey(), map);
}

} // namespace nuvaro::recorder
