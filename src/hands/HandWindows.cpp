/*
 * Finds the window under a point and moves, snaps or otherwise controls windows through
 * WindowControl. topWindow() lists the application's own unmanaged windows ahead of those from
 * WindowList and lets pickTop() choose; target() turns that hit into a window id, or falls back to
 * the active window, and apply() carries out an action on an id. Callers work in points with the
 * origin at the top left, and toPoints() and toPixels() convert to and from the native pixels of
 * WindowList and WindowControl. No window list is kept: each query reads it again.
 */
#include "hands/HandWindows.h"

#include "platform/capture/WindowList.h"
#include "platform/input/WindowControl.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <cmath>

namespace nuvaro::hands {

using platform::capture::ScreenInfo;
using platform::capture::WindowInfo;
using platform::capture::WindowList;

namespace {

// Our own unmanaged windows are above every managed one: nothing the
// window manager stacks can cover an override-redirect window mapped later.
constexpr int kOverlayLayer = 100;
// At this opacity or below a window can't be seen, and so isn't "under" the
// hand.
constexpr double kInvisibleOpacity = 0.01;
// How far a client window's frame may be from the window list's bounds and
// still be the same window.
constexpr double kMatchTolerance = 2.0;
// A snap took when the width is within this of the asked one.
constexpr double kSnapWidthTolerance = 40.0;

// Layer 0 is the one layer at which pickTop() accepts another application's window. Adding 1 keeps
// a window of any other kind off it, even when its type has the value 0.
int layerOf(const WindowInfo& w)
{
    return w.isLayerZero() ? 0 : 1 + static_cast<int>(w.type);
}

bool onScreen(const WindowInfo& w)
{
    // A sticky window counts whichever desktop is current. The desktop's own window is left out,
    // or it could be hit wherever no other window lies.
    return w.viewable && !w.hidden && (w.onCurrentDesktop || w.sticky) && w.type != WindowInfo::Type::Desktop;
}

bool within(double a, double b)
{
    return std::abs(a - b) <= kMatchTolerance;
}

// Our windows the window manager doesn't list: shown, and override-redirect
// (Qt makes tool tips and popups so too).
std::vector<QWindow*> ownUnmanagedWindows()
{
    std::vector<QWindow*> result;
    // topLevelWindows() belongs to a GUI application; with a plain QCoreApplication, or none, the
    // list is empty.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return result;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        const Qt::WindowFlags flags = window->flags();
        const Qt::WindowType type = window->type();
        if (window->isVisible() && (flags.testFlag(Qt::BypassWindowManagerHint) || type == Qt::ToolTip ||
                                    type == Qt::Popup))
            result.push_back(window);
    }
    return result;
}

} // namespace

// Rounds each edge outwards, so that the result covers r. A left of 10.6 and a width of 20.6 end
// at 31.2 and give 10 to 32; rounding up the width alone would give 21, end at 31 and cut the
// right edge off.
QRectF HandWindows::integral(const QRectF& r)
{
    const double left = std::floor(r.left()), top = std::floor(r.top());
    const double right = std::ceil(r.left() + r.width()), bottom = std::ceil(r.top() + r.height());
    return QRectF(left, top, right - left, bottom - top);
}

// Null when no top-level window of this process has the number. The predicate in topWindow() then
// answers false, so the window counts as one that takes the mouse.
QWindow* HandWindows::ownWindow(std::int64_t number)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (static_cast<std::int64_t>(window->winId()) == number)
            return window;
    }
    return nullptr;
}

HandWindows::HandWindows(const platform::capture::ScreenRegistry& screens, platform::input::WindowControl& control)
    : m_screens(screens), m_control(control)
{
}

// The first candidate that passes wins, so the order of the list decides. Another application's
// window wins at layer 0 only; its raised ones are passed over and the search goes on beneath
// them. One of ours wins at any layer, unless it is raised and the predicate says it ignores the
// mouse. Without a predicate, our raised windows count.
std::optional<HandWindowHit> HandWindows::pickTop(const std::vector<HandWindowCandidate>& frontToBack,
                                                  const QPointF& point, std::int64_t excludingWindow,
                                                  std::int64_t ownPid,
                                                  const std::function<bool(std::int64_t)>& ownWindowIgnoresMouse)
{
    for (const HandWindowCandidate& c : frontToBack) {
        const HandWindowHit& hit = c.hit;
        if (hit.number == excludingWindow || !hit.bounds.contains(point) || c.opacity <= kInvisibleOpacity)
            continue;
        if (hit.pid != ownPid) {
            // Other applications' menus, panels, notifications and docks
            // never count.
            if (hit.layer == 0)
                return hit;
            continue;
        }
        if (hit.layer == 0 || !ownWindowIgnoresMouse || !ownWindowIgnoresMouse(hit.number))
            return hit;
    }
    return std::nullopt;
}

// A matching frame anywhere in the list beats one that merely holds the point, so the first window
// holding it is only remembered while the search goes on. For a rect at (100, 50) of 800 by 600, a
// frame at (101, 50) of 800 by 602 matches, as no value is off by more than 2.
std::optional<std::uint32_t> HandWindows::matchWindow(const std::vector<HandClientWindow>& windows, const QRectF& rect,
                                                      const QPointF& point)
{
    std::optional<std::uint32_t> fallback;
    for (const HandClientWindow& w : windows) {
        const QRectF& f = w.frame;
        if (within(f.x(), rect.x()) && within(f.y(), rect.y()) && within(f.width(), rect.width()) &&
            within(f.height(), rect.height()))
            return w.id;
        if (!fallback && f.contains(point))
            fallback = w.id;
    }
    return fallback;
}

// Each rule maps a screen's visible frame to the window's new frame. For a frame starting at x 100
// and 1600 wide, the right half starts at 900 and the right quarter at 1300. The halves and
// quarters keep the top and height, so they work whichever way y grows.
std::optional<HandWindows::FrameRule> HandWindows::snapRule(HandActionKind kind)
{
    switch (kind) {
    case HandActionKind::snapLeftHalf:
        return [](const QRectF& v) { return QRectF(v.left(), v.top(), v.width() * 0.5, v.height()); };
    case HandActionKind::snapRightHalf:
        return [](const QRectF& v) { return QRectF(v.center().x(), v.top(), v.width() * 0.5, v.height()); };
    case HandActionKind::snapLeftQuarter:
        return [](const QRectF& v) { return QRectF(v.left(), v.top(), v.width() * 0.25, v.height()); };
    case HandActionKind::snapRightQuarter:
        return [](const QRectF& v) {
            return QRectF(v.left() + v.width() - v.width() * 0.25, v.top(), v.width() * 0.25, v.height());
        };
    case HandActionKind::maximizeWindow:
        return [](const QRectF& v) { return v; };
    default:
        return std::nullopt;
    }
}

std::optional<QRectF> HandWindows::snapTarget(const QRectF& window, const std::vector<ScreenInfo>& screens,
                                              const platform::Geometry& geometry, const FrameRule& rule)
{
    if (screens.empty())
        return std::nullopt;
    // In screen space (QRectF's top() is the lower edge there).
    const QPointF centre = geometry.toBottomLeft(window.center());
    // The screen holding the window's centre is used, so a window lying across two goes to the one
    // with its middle. A centre outside every screen falls back to the first, which is why the
    // list must not be empty.
    const ScreenInfo* screen = &screens.front();
    for (const ScreenInfo& s : screens) {
        if (s.frame.contains(centre)) {
            screen = &s;
            break;
        }
    }
    // Rounded outwards while still in screen space, then turned back to a top-left origin for the
    // caller.
    return geometry.toTopLeft(integral(rule(screen->visibleFrame)));
}

// Scales the offset from the corner of the screen that holds the centre. On a screen at scale 2
// whose corner is at 3840 in pixels and 1920 in points, x 4040 becomes 1920 + 200 / 2 = 2020. A
// rectangle centred on no screen keeps its numbers unscaled.
QRectF HandWindows::toPoints(const QRect& pixels) const
{
    const platform::Geometry geometry = m_screens.geometry();
    for (const ScreenInfo& s : m_screens.screens()) {
        if (!s.nativeGeometry.contains(pixels.center()) || s.scale <= 0)
            continue;
        const QPointF origin = geometry.toTopLeft(s.frame).topLeft();
        return QRectF(origin + QPointF(pixels.topLeft() - s.nativeGeometry.topLeft()) / s.scale,
                      QSizeF(pixels.size()) / s.scale);
    }
    return QRectF(pixels);
}

// The reverse of toPoints(), except that it rounds to whole pixels. At scale 1.5 a width of 101
// becomes 152 pixels, which reads back as about 101.33, so compare frames with a tolerance.
QRect HandWindows::toPixels(const QRectF& points) const
{
    const platform::Geometry geometry = m_screens.geometry();
    for (const ScreenInfo& s : m_screens.screens()) {
        const QRectF frame = geometry.toTopLeft(s.frame);
        if (!frame.contains(points.center()))
            continue;
        const QPointF offset = (points.topLeft() - frame.topLeft()) * s.scale;
        return QRect(s.nativeGeometry.topLeft() + offset.toPoint(),
                     QSize(qRound(points.width() * s.scale), qRound(points.height() * s.scale)));
    }
    return points.toRect();
}

std::optional<HandWindowHit> HandWindows::topWindow(const QPointF& point, std::int64_t excludingWindow) const
{
    const std::int64_t ownPid = QCoreApplication::applicationPid();
    // Our unmanaged windows go in first because pickTop() takes the first match. Qt gives their
    // geometry in points already, while the listed windows need toPoints().
    std::vector<HandWindowCandidate> candidates;
    for (QWindow* window : ownUnmanagedWindows()) {
        candidates.push_back(
            {{ownPid, static_cast<std::int64_t>(window->winId()), kOverlayLayer, QRectF(window->frameGeometry())},
             window->opacity()});
    }
    for (const WindowInfo& w : WindowList::read()) {
        if (onScreen(w))
            candidates.push_back({{w.pid, w.id, layerOf(w), toPoints(w.frame)}, w.opacity});
    }
    return pickTop(candidates, point, excludingWindow, ownPid, [](std::int64_t number) {
        const QWindow* window = HandWindows::ownWindow(number);
        return window && window->flags().testFlag(Qt::WindowTransparentForInput);
    });
}

std::optional<std::uint32_t> HandWindows::axWindow(std::int64_t pid, const QRectF& rect, const QPointF& point) const
{
    std::vector<HandClientWindow> windows;
    for (const WindowInfo& w : WindowList::read()) {
        // With a pid of 0 nothing is collected and the result is none, even if listed windows have
        // that pid too.
        if (w.pid == pid && pid != 0)
            windows.push_back({w.id, toPoints(w.frame)});
    }
    return matchWindow(windows, rect, point);
}

// A hit on one of our windows, or no hit at all, leads to the active window and not to whatever
// lies beneath. The active window is taken only if its information can be read and it isn't ours,
// so actions never land on our own windows by this route.
std::optional<std::uint32_t> HandWindows::target(const QPointF& point, std::int64_t excludingWindow) const
{
    const std::int64_t ownPid = QCoreApplication::applicationPid();
    if (const auto hit = topWindow(point, excludingWindow); hit && hit->layer == 0 && hit->pid != ownPid) {
        if (const auto window = axWindow(hit->pid, hit->bounds, point))
            return window;
    }
    const auto active = m_control.activeWindow();
    if (!active)
        return std::nullopt;
    const auto info = WindowList::window(*active);
    if (!info || info->pid == ownPid)
        return std::nullopt;
    return *active;
}

std::optional<QPointF> HandWindows::position(std::uint32_t window) const
{
    const auto frame = m_control.frame(window);
    return frame ? std::optional(toPoints(*frame).topLeft()) : std::nullopt;
}

std::optional<QSizeF> HandWindows::size(std::uint32_t window) const
{
    const auto frame = m_control.frame(window);
    return frame ? std::optional(toPoints(*frame).size()) : std::nullopt;
}

void HandWindows::setPosition(std::uint32_t window, const QPointF& topLeft) const
{
    const auto frame = m_control.frame(window);
    if (!frame)
        return;
    // The size isn't changed; it is there because toPixels() picks the screen, and with it the
    // scale, by the rectangle's centre.
    const QRectF moved(topLeft, toPoints(*frame).size());
    m_control.setPosition(window, toPixels(moved).topLeft());
}

std::optional<QRectF> HandWindows::setFrame(std::uint32_t window, const QRectF& frame) const
{
    // The answer is the frame that WindowControl reports back, which may differ from the one asked
    // for.
    const auto now = m_control.setFrame(window, toPixels(frame));
    return now ? std::optional(toPoints(*now)) : std::nullopt;
}

void HandWindows::activate(std::uint32_t window) const
{
    m_control.activate(window);
}

bool HandWindows::snap(std::uint32_t window, const FrameRule& rule) const
{
    const auto frame = m_control.frame(window);
    if (!frame)
        return false;
    const auto target = snapTarget(toPoints(*frame), m_screens.screens(), m_screens.geometry(), rule);
    if (!target)
        return false;
    const auto now = m_control.setFrame(window, toPixels(*target));
    // Judged by the width alone: with 960 asked for, a reported 1000 still counts as taken and
    // 1001 doesn't.
    return now && std::abs(toPoints(*now).width() - target->width()) <= kSnapWidthTolerance;
}

bool HandWindows::apply(HandActionKind kind, std::uint32_t window) const
{
    switch (kind) {
    case HandActionKind::minimizeWindow:
        return m_control.minimize(window);
    case HandActionKind::closeWindow:
        return m_control.close(window);
    case HandActionKind::fullScreenWindow:
        // Works as a toggle: a window that is already full screen leaves it.
        return m_control.setFullScreen(window, !m_control.isFullScreen(window));
    default:
        // Kinds without a snap rule end in false with the window untouched.
        if (const auto rule = snapRule(kind))
            return snap(window, *rule);
        return false;
    }
}

} // namespace nuvaro::hands
