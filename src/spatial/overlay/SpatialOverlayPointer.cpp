// The overlay's pointer input: grabbing, dragging and releasing cards with
// the mouse and the hand, the hand ring, and the double click on empty
// stage that wakes the voice input.

#include "spatial/overlay/SpatialOverlayController.h"

#include "overlays/HUDPanel.h"
#include "platform/AppLog.h"
#include "platform/media/HostClock.h"
#include "spatial/items/SpatialKind.h"
#include "spatial/items/SpatialLinkViews.h"
#include "spatial/items/SpatialPillButton.h"
#include "spatial/overlay/SpatialCommandBar.h"
#include "spatial/overlay/SpatialOverlayViews.h"

#include <QGraphicsProxyWidget>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace nuvaro::spatial {

namespace {

// The one clock of mouse and hand input, in seconds.
double inputTime()
{
    // The double keeps fractions of a second. Grab velocities and tap intervals come from
    // differences between these readings, so every stamp handed to the tracker or the taps has to
    // come from here.
    return std::chrono::duration<double>(platform::media::HostClock::current().now()).count();
}

qreal distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// A device of its own for the press the double click shows a card: an event
// made on the real mouse takes part in Qt's tracking of its points and
// spoils the delivery of the press under way.
const QPointingDevice& askingDevice()
{
    // Built on the first call and kept until the program ends, because the events made in
    // noteMouseTap carry a pointer to it.
    static const QPointingDevice device(QStringLiteral("spatial double-click"), 0x5a71,
                                        QInputDevice::DeviceType::Mouse, QPointingDevice::PointerType::Generic,
                                        QInputDevice::Capability::Position, 1, 3);
    return device;
}

// The panel's window sees every mouse event before a view takes it, as the
// controller must note them: presses for the focused card, left clicks for
// the double click. It never consumes one.
class PointerNotes final : public QObject {
public:
    PointerNotes(SpatialOverlayController* controller, QObject* parent) : QObject(parent), m_controller(controller)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_controller)
            return QObject::eventFilter(watched, event);
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Every button moves the card focus, but only the left one goes on to the double
            // click. The focus is noted first.
            m_controller->noteMouseDown(mouse);
            if (mouse->button() == Qt::LeftButton)
                m_controller->noteMouseTap(mouse);
            break;
        }
        case QEvent::MouseMove:
            // A move event has no button of its own, so the held buttons are looked at instead.
            if (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)
                m_controller->noteMouseTap(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseButtonRelease:
            // On a release the button has already left the held set, so here it is button() that
            // names it.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                m_controller->noteMouseTap(static_cast<QMouseEvent*>(event));
            break;
        default:
            break;
        }
        // The base filter returns false, which lets the event go on to the window.
        return QObject::eventFilter(watched, event);
    }

private:
    // Reads null once the controller is being destroyed. The filter then passes events on without
    // noting them.
    QPointer<SpatialOverlayController> m_controller;
};

} // namespace

// The filter belongs to the controller and goes with it. Call this once: a second filter would
// report each press and release twice, and one click could then count as two.
void SpatialOverlayController::installPointerInput()
{
    // The panel has its native window from construction.
    if (QWindow* window = m_panel->windowHandle())
        window->installEventFilter(new PointerNotes(this, this));
}

// Compares addresses and never reads the card, so it also answers for a card that has left the
// stage.
bool SpatialOverlayController::onStage(const SpatialCardView* card) const
{
    return std::find(m_cards.begin(), m_cards.end(), card) != m_cards.end();
}

// Takes an origin in stage coordinates, where y grows upwards. The whole rectangle is converted,
// not just the point, because the corner a widget is moved by is a different one from the stage
// origin.
void SpatialOverlayController::moveCard(SpatialCardView* card, QPointF origin)
{
    card->move(geometry().toView(QRectF(origin, QSizeF(card->size()))).topLeft().toPoint());
}

QPointF SpatialOverlayController::stagePoint(const QMouseEvent& event) const
{
    // Through the global position: a card's own events come mapped through
    // its projection, and a held card moves under the pointer.
    return geometry().fromView(QPointF(m_stage->mapFromGlobal(event.globalPosition())));
}

// Finds the frontmost card under a stage point. The list runs from back to front, as restack()
// numbers it, so the search starts at its end. The hit is tested on the projected card, which
// needs the stage's centre as well as the point.
SpatialCardView* SpatialOverlayController::cardAt(QPointF stagePoint) const
{
    const QPointF view = geometry().toView(stagePoint);
    const QPointF centre = QRectF(QPointF(), QSizeF(m_stage->size())).center();
    for (auto it = m_cards.rbegin(); it != m_cards.rend(); ++it) {
        if ((*it)->projectedHit(view, centre))
            return *it;
    }
    return nullptr;
}

void SpatialOverlayController::beginGrab(SpatialCardView* card, GrabSource source, QPointF point, double time)
{
    // One grab at a time, whichever of mouse and hand came first. A card that is leaving or
    // sending can't be picked up.
    if (m_grab || !onStage(card) || card->isFlung() || card->isDismissing() || card->isSending())
        return;
    bringToFront(card);
    m_focusedCard = card;
    const QPointF origin = frameOf(card).topLeft();
    Grab grab;
    grab.card = card;
    grab.source = source;
    // Keeps the held spot of the card under the pointer. Grabbed at (300, 200) with its origin at
    // (250, 150), the offset is (50, 50), and a move to (320, 210) puts the origin at (270, 160).
    grab.offset = point - origin;
    grab.startOrigin = origin;
    grab.startPoint = point;
    grab.tracker.add(point, time);
    m_grab = std::move(grab);
    card->beginGrab();
    touchAutoClose(card);
}

void SpatialOverlayController::moveGrab(QPointF point, double time)
{
    // The card can leave the stage while it is held. Moves are then ignored until endGrab clears
    // the grab.
    if (!m_grab || !onStage(m_grab->card))
        return;
    Grab& grab = *m_grab;
    grab.tracker.add(point, time);
    // Once set this stays set, so a drag that comes back to its starting point still counts as a
    // drag and not as a click.
    if (distance(point, grab.startPoint) > SpatialDoubleTap::dragSlop)
        grab.travelled = true;
    // Not clamped while dragged: the release decides.
    const QPointF origin = point - grab.offset;
    moveCard(grab.card, {SpatialStageGeometry::rnd(origin.x()), SpatialStageGeometry::rnd(origin.y())});
    // The new sample is already in the tracker, so the tilt follows the latest movement.
    grab.card->tiltToward(grab.tracker.velocity(time));
    touchAutoClose(grab.card);
}

void SpatialOverlayController::endGrab(bool allowFling, std::optional<double> time)
{
    if (!m_grab)
        return;
    // The grab is taken out and cleared before anything else, so even a card that has gone leaves
    // the way free for the next grab.
    const Grab grab = std::move(*m_grab);
    m_grab.reset();
    SpatialCardView* card = grab.card;
    if (!onStage(card))
        return;
    // A press that never passed the slop has no velocity, however quick its small jitter was.
    const QPointF velocity = grab.travelled ? grab.tracker.velocity(time.value_or(inputTime())) : QPointF();
    switch (SpatialGrabRules::release(grab.travelled, allowFling, velocity)) {
    case SpatialGrabRules::Release::putBack:
        // Undoes the small shifts moveGrab made, so the card lies exactly where it lay before the
        // press.
        moveCard(card, grab.startOrigin);
        card->settle();
        break;
    case SpatialGrabRules::Release::fling:
        fling(card, velocity, true);
        break;
    case SpatialGrabRules::Release::settle: {
        card->settle();
        const QRectF frame = frameOf(card);
        // A card dropped where the rule allows stays there. Otherwise it glides to the clamped
        // origin, converted to view coordinates because the animation moves the widget itself.
        if (SpatialGrabRules::pullsBack(frame, QRectF(QPointF(), QSizeF(m_stage->size())))) {
            const QPointF origin = clamped(frame.topLeft(), frame.size());
            card->animateOrigin(geometry().toView(QRectF(origin, frame.size())).topLeft().toPoint());
        }
        break;
    }
    }
}

void SpatialOverlayController::cardPointer(SpatialCardView* card, SpatialCardView::PointerPhase phase,
                                           QMouseEvent* event)
{
    // Stamped as it arrives: X server times run on another clock.
    const double time = inputTime();
    const QPointF point = stagePoint(*event);
    // Drags and releases count only for the card the mouse itself took hold of. While the hand
    // holds a card, mouse events must neither move nor drop it.
    const bool ours = m_grab && m_grab->source == GrabSource::mouse && m_grab->card == card;
    switch (phase) {
    case SpatialCardView::PointerPhase::down:
        // A press during another grab does nothing at all, not even move the keyboard focus.
        if (m_grab)
            return;
        m_stage->setFocus(Qt::MouseFocusReason);
        if (!m_grab)
            beginGrab(card, GrabSource::mouse, point, time);
        break;
    case SpatialCardView::PointerPhase::drag:
        if (ours)
            moveGrab(point, time);
        break;
    case SpatialCardView::PointerPhase::up:
        if (ours) {
            // The release position goes in as the last sample with the same time stamp, so the
            // velocity and the final place both include it.
            moveGrab(point, time);
            endGrab(true, time);
        }
        break;
    }
}

void SpatialOverlayController::handle(const SpatialHandEvent& event)
{
    // Handled before the check for an active overlay, since this event must also open a hidden
    // one.
    if (std::holds_alternative<hand::Toggle>(event)) {
        if (m_isActive)
            hide(true);
        else
            show();
        return;
    }
    if (std::holds_alternative<hand::Lost>(event)) {
        // A hand that is lost didn't let go on purpose, so its last speed must not throw the card.
        // A mouse grab carries on untouched.
        if (m_grab && m_grab->source == GrabSource::hand)
            endGrab(false);
        // The next pinching event then counts as the start of a new pinch, not as the rest of the
        // lost one.
        m_lastPinching = false;
        m_handRing->fadeOutRing(0.2);
        return;
    }
    const auto& pointer = std::get<hand::Pointer>(event);
    if (!m_isActive || !m_screen)
        return;
    // Screen to panel to stage, all y up: the panel covers the screen and
    // the stage the panel.
    const QPointF p = pointer.position - m_screen->frame.topLeft();
    const double now = inputTime();
    m_handRing->pointAt(geometry().toView(p), pointer.pinching);

    // A card the hand merely points at counts as in use, which touches its auto-close even without
    // a pinch.
    if (SpatialCardView* hovered = cardAt(p))
        touchAutoClose(hovered);

    // The previous state turns a stream of positions into steps: pinching now and before is a
    // drag, now only is a start, before only is a release.
    const bool was = m_lastPinching;
    const bool handGrab = m_grab && m_grab->source == GrabSource::hand;
    if (pointer.pinching && was) {
        if (handGrab)
            moveGrab(p, now);
    } else if (pointer.pinching) {
        // A card is looked for only on the first event of a pinch. A pinch begun on empty stage
        // and then moved over a card doesn't pick it up.
        if (!m_grab) {
            if (SpatialCardView* card = cardAt(p))
                beginGrab(card, GrabSource::hand, p, now);
        }
    } else if (was) {
        if (handGrab)
            endGrab(true, now);
    }
    m_lastPinching = pointer.pinching;
}

// Returns the innermost widget under a global point, looking through the stage's scene as well,
// and the root where there is none. Callers climb from it by parentWidget().
QWidget* SpatialOverlayController::pressedView(QPointF global) const
{
    QWidget* hit = m_root->childAt(m_root->mapFromGlobal(global).toPoint());
    if (hit == m_stage || (hit && hit->parentWidget() == m_stage)) {
        // The stage's own widgets are its viewport: what it shows lives in
        // the scene, and a press on empty stage falls through to the root.
        const QPointF scene = m_stage->mapToScene(m_stage->mapFromGlobal(global.toPoint()));
        hit = m_stage->stageHit(scene);
    }
    return hit ? hit : m_root;
}

void SpatialOverlayController::noteMouseDown(QMouseEvent* event)
{
    if (!m_isActive)
        return;
    QWidget* hit = pressedView(event->globalPosition());
    QWidget* docked = m_stage->dockedProvider();
    // Set anew by each press, so a press anywhere outside the docked document clears it.
    m_docLastClicked = docked && (hit == docked || docked->isAncestorOf(hit));
    SpatialCardView* card = nullptr;
    // Climbs from the pressed widget to the card around it. A press off every card ends with null
    // and so takes the card focus away.
    for (QWidget* view = hit; view && !card; view = view->parentWidget())
        card = qobject_cast<SpatialCardView*>(view);
    m_focusedCard = card;
}

void SpatialOverlayController::noteMouseTap(QMouseEvent* event)
{
    if (!m_isActive)
        return;
    const QPointF point = event->globalPosition();
    const double time = inputTime();
    switch (event->type()) {
    case QEvent::MouseMove:
        m_mouseTaps.move(point);
        return;
    case QEvent::MouseButtonRelease:
        // The wake comes on a release, once up() reports the double click complete, and not on the
        // second press.
        if (m_mouseTaps.up(point, time))
            wakeFromGesture(QStringLiteral("double-click"));
        return;
    case QEvent::MouseButtonPress:
        break;
    default:
        return;
    }
    QWidget* docked = m_stage->dockedProvider();
    // Goes from the innermost widget outwards, so a text field or scroll bar inside a card cancels
    // the taps before the card itself is asked.
    for (QWidget* view = pressedView(point); view; view = view->parentWidget()) {
        if (auto* card = qobject_cast<SpatialCardView*>(view)) {
            // The card reads the press in its own coordinates, through its
            // projection.
            const QPointF centre = QRectF(QPointF(), QSizeF(m_stage->size())).center();
            const QPointF scene = m_stage->mapToScene(m_stage->mapFromGlobal(point.toPoint()));
            const QPointF local = card->unproject(scene, centre) - QPointF(card->pos());
            // A copy of the press with the position turned back through the card's projection. The
            // original event is neither changed nor delivered here.
            const QMouseEvent onCard(QEvent::MouseButtonPress, local, card->mapTo(card->window(), local), point,
                                     Qt::LeftButton, Qt::LeftButton, event->modifiers(), &askingDevice());
            if (!card->takesDoubleTap(onCard)) {
                m_mouseTaps.cancel();
                return;
            }
            break;
        }
        // The docked provider may be null, but view never is inside the loop, so that comparison
        // can't match by accident. Double clicks on these widgets have a use of their own.
        if (view == docked || qobject_cast<SpatialCommandBar*>(view) || qobject_cast<SpatialPillButton*>(view)
            || qobject_cast<SpatialLinkView*>(view) || qobject_cast<QTextEdit*>(view)
            || qobject_cast<QPlainTextEdit*>(view) || qobject_cast<QScrollBar*>(view)) {
            m_mouseTaps.cancel();
            return;
        }
    }
    // Read at each press, so a changed system setting holds from the next click on.
    m_mouseTaps.interval = SpatialDoubleTap::systemDoubleClickInterval();
    m_mouseTaps.down(point, time);
}

void SpatialOverlayController::wakeFromGesture(const QString& gesture)
{
    // Needs the assistant or the dictation. With neither there is nothing to wake.
    if (!m_isActive || (!m_kova && !m_voice))
        return;
    // The callback is optional, so it is tested before it is called.
    const bool listening = (isKovaListening && isKovaListening()) || m_isListening;
    const bool sending = std::ranges::any_of(m_cards, [](const SpatialCardView* card) { return card->isSending(); });
    const SpatialGestureWake wake = SpatialGestureWake::decide(gesture, listening, sending, m_route.usesKova());
    // Logged for a refusal too, so the log also tells why a double click did nothing.
    appLog(wake.logLine);
    if (wake.wakes)
        voiceRequest(false);
}

} // namespace nuvaro::spatial
