// Pointer and window control: the pointer gestures of the gesture engine
// carried out with synthetic input, the window manager (other applications'
// windows) and Qt (ours).
#include "hands/HandActions.h"
#include "hands/HandControlSettings.h"
#include "hands/HandPosePipeline.h"
#include "hands/HandWindows.h"
#include "hands/control/HandControl.h"
#include "hands/control/HandControlHUD.h"
#include "platform/capture/ScreenRegistry.h"
#include "platform/input/InputInjector.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace nuvaro::hands {

namespace {

// Our window's frame (decorations included) in the bottom-left space.
QRectF ownFrame(QWindow& window, const platform::Geometry& geometry)
{
    return geometry.toBottomLeft(QRectF(window.frameGeometry()));
}

// Gives our window the frame `frame` (bottom-left space, decorations
// included).
void setOwnFrame(QWindow& window, const QRectF& frame, const platform::Geometry& geometry)
{
    // setGeometry() takes the area inside the decorations, so the frame margins come off first;
    // without that the window would grow by its title bar and borders at each call.
    const QRect outer = geometry.toTopLeft(frame).toRect();
    window.setGeometry(outer.marginsRemoved(window.frameMargins()));
}

} // namespace

// Works in top-left space, where y grows downwards. The edge opposite the grabbed corner stays
// put: the size is clamped first and the origin is then derived from it, so a window at its
// minimum stops instead of being pushed along. With start x 100 and width 800, a left grab and dx
// 50 give width 750 and x 150, and the right edge stays at 900 (if kMinWidth allows 750).
QRectF HandControl::resized(const QRectF& start, double dx, double dy, bool left, bool top)
{
    const double width = std::max(left ? start.width() - dx : start.width() + dx, kMinWidth);
    const double x = left ? start.x() + start.width() - width : start.x();
    const double height = std::max(top ? start.height() - dy : start.height() + dy, kMinHeight);
    const double y = top ? start.y() + start.height() - height : start.y();
    return HandWindows::integral(QRectF(x, y, width, height));
}

// The same rule in bottom-left space, where y is the lower edge and `up` is positive upwards. A
// top grab keeps y and only changes the height; a bottom grab has to move y to hold the top edge.
// With y 200, height 600 and `up` 40 on a bottom grab, the height becomes 560 and y 240, so the
// top stays at 800.
QRectF HandControl::ownResized(const QRectF& start, double dx, double up, bool left, bool top)
{
    const double width = std::max(left ? start.width() - dx : start.width() + dx, kMinWidth);
    const double x = left ? start.x() + start.width() - width : start.x();
    const double height = std::max(top ? start.height() + up : start.height() - up, kMinHeight);
    const double y = top ? start.y() : start.y() + start.height() - height;
    return HandWindows::integral(QRectF(x, y, width, height));
}

// The width is rounded before x is derived from it, so the right edges match exactly: an area 1366
// wide at x 0 gives 341.5, rounded to 342, and x 1024.
QRectF HandControl::rightQuarter(const QRectF& v)
{
    const double w = std::round(v.width() * 0.25);
    return QRectF(v.x() + v.width() - w, v.y(), w, v.height());
}

void HandControl::postMove(const QPointF& point)
{
    m_input.moveTo(point);
}

void HandControl::click(const QPointF& point)
{
    m_input.pressButton(point);
    // The release is scheduled rather than waited for, so the caller is not blocked during
    // kClickGap. The point is captured by value because the reference may be gone by then.
    platform::Scheduler::current().after(kClickGap, this, [this, point] { m_input.releaseButton(point); });
}

void HandControl::move(const QPointF& point)
{
    postMove(point);
    m_hud->show(point, m_pipeline->engine().isPinched());
}

// Decides what this pinch holds and stores it in m_grab; drag() and pinchUp() act on that alone
// and do not look up the window again.
void HandControl::pinchDown(const QPointF& p, bool resize)
{
    // Zero lets the first step of the new drag through the interval checks in drag(), whenever the
    // previous pinch last moved a window.
    m_lastMoveTime = 0;
    m_announcedDrag = false;
    // Stays in force when no window is found or its frame can't be read: drag() then only moves
    // the pointer, and a click in pinchUp() still goes out.
    m_grab = GrabNone{};
    const std::int64_t ownPid = QCoreApplication::applicationPid();
    const auto hit = m_windows->topWindow(p, m_hud->windowNumber());
    // Has to come before the plain test for our process, which would otherwise take the panels too
    // and move them as windows.
    if (hit && hit->pid == ownPid && hit->layer != 0) {
        // One of our panels: the pinch is a real press on it.
        m_grab = GrabMouse{};
        m_input.pressButton(p);
    } else if (hit && hit->pid == ownPid) {
        if (QWindow* window = HandWindows::ownWindow(hit->number)) {
            window->raise();
            window->requestActivate();
            const platform::Geometry geometry = m_screens->geometry();
            const QRectF f = ownFrame(*window, geometry);
            if (resize) {
                // The corner nearest the pinch is the one that follows it. The vertical test is
                // done in bottom-left space, so a larger y is higher: for a frame from 200 to 800
                // the centre is 500, and a pinch at 650 takes the top.
                const bool left = f.center().x() > p.x();
                const bool top = geometry.toBottomLeft(p).y() > f.center().y();
                m_grab = GrabOwnResize{window, f, p, left, top};
            } else {
                // This offset is in top-left space, unlike `f`, because drag() hands the result to
                // setFramePosition().
                m_grab = GrabOwnWindow{window, p - QPointF(window->frameGeometry().topLeft())};
            }
        }
    } else if (hit && hit->layer == 0) {
        const auto element = m_windows->axWindow(hit->pid, hit->bounds, p);
        const auto position = element ? m_windows->position(*element) : std::nullopt;
        const auto size = element ? m_windows->size(*element) : std::nullopt;
        // Both values are needed: without them there is no offset or start frame to drag from, so
        // the window is neither activated nor grabbed.
        if (position && size) {
            m_windows->activate(*element);
            if (resize) {
                const QRectF r(*position, *size);
                // Position and size are compared with the pinch in top-left space here, so the top
                // is grabbed when the centre's y is the larger one.
                m_grab = GrabResize{*element, r, p, r.center().x() > p.x(), r.center().y() > p.y()};
            } else {
                m_grab = GrabWindow{*element, hit->pid, p - *position};
            }
        }
    }
    m_hud->show(p, true);
}

// Called on every drag step but flashes once per pinch, as pinchDown() resets the flag. A pinch
// that never drags shows no label.
void HandControl::announce(bool resize)
{
    if (m_announcedDrag)
        return;
    m_announcedDrag = true;
    if (resize)
        m_hud->flash(QStringLiteral("Resize"), QStringLiteral("arrow.up.left.and.arrow.down.right"));
    else
        m_hud->flash(QStringLiteral("Move"), QStringLiteral("arrow.up.and.down.and.arrow.left.and.right"));
}

void HandControl::drag(const QPointF& p, double t)
{
    if (std::holds_alternative<GrabMouse>(m_grab) || std::holds_alternative<GrabNone>(m_grab)) {
        // With the button held this is a drag.
        postMove(p);
    } else if (const auto* g = std::get_if<GrabWindow>(&m_grab)) {
        announce(false);
        // Moves of another application's window are limited to one per kMoveInterval. A skipped
        // step adds no error to later ones, since each position comes from the current point: at
        // (500, 300) with offset (120, 10) the window goes to (380, 290).
        if (t - m_lastMoveTime >= kMoveInterval) {
            m_lastMoveTime = t;
            m_windows->setPosition(g->window, p - g->offset);
        }
        postMove(p);
    } else if (const auto* g = std::get_if<GrabResize>(&m_grab)) {
        announce(true);
        if (t - m_lastMoveTime >= kResizeInterval) {
            m_lastMoveTime = t;
            // The change is measured from where the pinch began and applied to the frame of that
            // moment, so rounding and the minimum size never add up over the steps. The pointer
            // itself is not moved while resizing.
            m_windows->setFrame(g->window, resized(g->start, p.x() - g->down.x(), p.y() - g->down.y(), g->left, g->top));
        }
    } else if (const auto* g = std::get_if<GrabOwnWindow>(&m_grab)) {
        announce(false);
        if (g->window)
            g->window->setFramePosition((p - g->offset).toPoint());
        postMove(p);
    } else if (const auto* g = std::get_if<GrabOwnResize>(&m_grab)) {
        announce(true);
        // The vertical difference is reversed because ownResized() expects upward motion as
        // positive: from y 400 to y 360 gives 40.
        if (g->window)
            setOwnFrame(*g->window,
                        ownResized(g->start, p.x() - g->down.x(), g->down.y() - p.y(), g->left, g->top),
                        m_screens->geometry());
    }
    m_hud->show(p, true);
}

// Returns whether the fling was carried out; on false pinchUp() goes on and may still send a
// click. Every fling other than down snaps to the right quarter.
bool HandControl::flingOwnWindow(QWindow* window, HandFling fling)
{
    if (fling == HandFling::down) {
        window->showMinimized();
        m_hud->flash(QStringLiteral("Minimise"), QStringLiteral("arrow.down.to.line"));
        return true;
    }
    const QScreen* screen = window->screen();
    if (!screen)
        return false;
    const platform::Geometry geometry = m_screens->geometry();
    // The available geometry leaves out areas the system reserves, such as a task bar, so the
    // snapped window does not go under them.
    const QRectF visible = geometry.toBottomLeft(QRectF(screen->availableGeometry()));
    setOwnFrame(*window, rightQuarter(visible), geometry);
    m_hud->flash(QStringLiteral("Snap right · 25%"), QStringLiteral("rectangle.trailinghalf.inset.filled"));
    return true;
}

// Flings act only on a window grabbed for moving; with a resize or a pressed button they are
// ignored.
void HandControl::pinchUp(const QPointF& p, bool isClick, std::optional<HandFling> fling)
{
    bool handled = false;
    if (const auto* g = std::get_if<GrabWindow>(&m_grab); g && fling) {
        const HandActionKind kind =
            *fling == HandFling::down ? HandActionKind::minimizeWindow : HandActionKind::snapRightQuarter;
        if (m_windows->apply(kind, g->window))
            m_hud->flash(*fling == HandFling::down ? QStringLiteral("Minimise") : QStringLiteral("Snap right · 25%"),
                         symbol(kind));
        else
            m_hud->flash(QStringLiteral("Can't do that to this window"), QStringLiteral("exclamationmark.triangle"));
        // Set even when the window refused the action, so that the fling is not sent to it as a
        // click as well.
        handled = true;
    } else if (const auto* g = std::get_if<GrabOwnWindow>(&m_grab); g && fling && g->window) {
        handled = flingOwnWindow(g->window, *fling);
    }
    // The button has been down since pinchDown(), so it is released however the pinch ended;
    // isClick only decides about the label.
    if (std::holds_alternative<GrabMouse>(m_grab)) {
        m_input.releaseButton(p);
        if (isClick)
            m_hud->flash(QStringLiteral("Click"), QStringLiteral("cursorarrow.click"));
    } else if (!handled && isClick) {
        // For the other grabs nothing was pressed during the pinch, so the whole click is made
        // now, and a drag never presses a button in the window under it.
        click(p);
        m_hud->flash(QStringLiteral("Click"), QStringLiteral("cursorarrow.click"));
    }
    m_grab = GrabNone{};
    m_hud->show(p, false);
}

void HandControl::scrollBegin(const QPointF& p)
{
    m_hud->show(p, false);
    m_hud->flash(QStringLiteral("Scroll"), QStringLiteral("arrow.up.and.down"));
}

void HandControl::scroll(double delta)
{
    // The direction is reversed before the conversion to pixels. A delta that converts to 0 sends
    // no event.
    const std::int32_t n = platform::input::InputInjector::wheelPixels(m_settings.scrollReversed() ? -delta : delta);
    if (n != 0)
        m_input.scroll(n);
}

void HandControl::lost()
{
    // The hand may vanish in the middle of a pinch; a button left down would turn the user's next
    // mouse movement into a drag.
    releaseHeldButton();
    m_hud->hide();
}

} // namespace nuvaro::hands
