// The card's pointer input: press, drag and release reported to the owner,
// the title click, hit testing through the card's depth and pinch, the
// wheel and the pinch.

#include "spatial/items/SpatialCardView.h"

#include "platform/Animator.h"
#include "spatial/items/SpatialDoubleTap.h"
#include "spatial/items/SpatialLinks.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace nuvaro::spatial {

namespace {

qreal distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// The frontmost descendant of `parent` under `point` (its coordinates)
// that takes mouse events, as the event delivery picks it; asked of the
// card's own tree, so that it answers the same on and off the screen.
QWidget* deepestChild(QWidget* parent, QPointF point)
{
    const QObjectList& children = parent->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto* child = qobject_cast<QWidget*>(*it);
        // Only a view hidden on purpose is passed over: one added to a
        // layout is shown on the next turn of the event loop.
        if (!child || child->isWindow() || (child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide))
            || child->testAttribute(Qt::WA_TransparentForMouseEvents))
            continue;
        const QPointF inside = point - QPointF(child->pos());
        if (!QRectF(child->rect()).contains(inside))
            continue;
        QWidget* deeper = deepestChild(child, inside);
        return deeper ? deeper : child;
    }
    return nullptr;
}

// One notch of Ctrl+wheel, the pinch of a mouse without a touchpad.
constexpr qreal kWheelPinch = 0.1;

} // namespace

QWidget* SpatialCardView::hitTest(QPointF point)
{
    const QPointF local = point - QPointF(pos());
    if (!QRectF(rect()).contains(local))
        return nullptr;
    QWidget* hit = deepestChild(this, local);
    if (!hit)
        return this;
    for (QWidget* view = hit; view && view != this; view = view->parentWidget()) {
        if (qobject_cast<SpatialPillButton*>(view) || qobject_cast<SpatialLinkView*>(view))
            return view;
        if (qobject_cast<QScrollBar*>(view))
            return hit;
        if (auto* text = qobject_cast<QTextEdit*>(view); text && !text->isReadOnly())
            return hit;
    }
    return this;
}

QPointF SpatialCardView::unproject(QPointF point, QPointF stageCenter) const
{
    const qreal f = (SpatialUI::perspective - m_depth) / SpatialUI::perspective;
    const QPointF flat = stageCenter + (point - stageCenter) * f;
    const QPointF centre = QRectF(geometry()).center();
    const qreal s = std::max<qreal>(m_pinchScale, 0.01);
    return centre + (flat - centre) / s;
}

QWidget* SpatialCardView::projectedHit(QPointF point, QPointF stageCenter)
{
    if (m_flung || m_dismissing || isHidden())
        return nullptr;
    const QPointF flat = unproject(point, stageCenter);
    if (!QRectF(geometry()).contains(flat))
        return nullptr;
    return hitTest(flat);
}

bool SpatialCardView::onTitleLink(const QMouseEvent& event) const
{
    return m_titleLink && !m_titleLink->isHidden()
           && QRectF(m_titleLink->rect()).contains(SpatialUI::spatialLocation(m_titleLink, event));
}

bool SpatialCardView::takesDoubleTap(const QMouseEvent& event) const { return !onTitleLink(event); }

void SpatialCardView::magnify(qreal magnification)
{
    if (m_flung || m_dismissing)
        return;
    m_pinchScale = std::clamp<qreal>((1 + magnification) * m_pinchScale, 0.7, 1.6);
    setTransform(m_grabbed ? grabTransform() : restTransform(), Motion::instant());
}

void SpatialCardView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    // The slop is the screen's: a pinched card must not need a longer drag.
    m_titlePress = onTitleLink(*event) ? std::optional(event->globalPosition()) : std::nullopt;
    if (onPointer)
        onPointer(this, PointerPhase::down, event);
}

void SpatialCardView::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() == Qt::NoButton) {
        setCursor(onTitleLink(*event) ? Qt::PointingHandCursor : Qt::ArrowCursor);
        if (onInteract)
            onInteract(this);
        return;
    }
    if (m_titlePress && distance(event->globalPosition(), *m_titlePress) > SpatialDoubleTap::dragSlop)
        m_titlePress.reset();
    if (onPointer)
        onPointer(this, PointerPhase::drag, event);
}

void SpatialCardView::mouseReleaseEvent(QMouseEvent* event)
{
    const std::optional<QPointF> press = std::exchange(m_titlePress, std::nullopt);
    QPointer<SpatialCardView> self(this);
    if (onPointer)
        onPointer(this, PointerPhase::up, event);
    if (!self || !press || distance(event->globalPosition(), *press) > SpatialDoubleTap::dragSlop
        || !onTitleLink(*event))
        return;
    if (const std::optional<QUrl> url = SpatialLinks::openInApp(item); url && onAction)
        onAction(this, action::OpenInApp{*url});
}

void SpatialCardView::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        magnify(event->angleDelta().y() / 120.0 * kWheelPinch);
        event->accept();
        return;
    }
    // The body takes the wheel only when it has more to show; otherwise the
    // stage gets it.
    if (m_bodyScroll && m_bodyScroll->widget()
        && m_bodyScroll->widget()->height() > m_bodyScroll->height() + 0.5) {
        QApplication::sendEvent(m_bodyScroll->verticalScrollBar(), event);
        event->accept();
        return;
    }
    event->ignore();
}

void SpatialCardView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (onInteract)
        onInteract(this);
}

bool SpatialCardView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            magnify(gesture->value());
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::Move:
        // The frame's origin is the model position; an animateOrigin runs on
        // from what is shown.
        platform::Animator::shared().setModelValue(this, "position", QPointF(pos()));
        updateStage();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

} // namespace nuvaro::spatial
