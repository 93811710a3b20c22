#pragma once

#include "hands/HandActions.h"
#include "platform/Geometry.h"
#include "platform/capture/ScreenRegistry.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QWindow;

namespace nuvaro::platform::input {
class WindowControl;
}

namespace nuvaro::hands {

// One window found under the hand.
struct HandWindowHit {
    std::int64_t pid = 0;
    // The X window id.
    std::int64_t number = 0;
    // 0 for ordinary application windows; anything else is a dock, menu,
    // notification, panel or one of our own overlays.
    int layer = 0;
    // Global top-left space, points.
    QRectF bounds;

    bool operator==(const HandWindowHit&) const = default;
};

// A window on the way to topWindow's choice, front to back.
struct HandWindowCandidate {
    HandWindowHit hit;
    // 0..1; at 0.01 or below a window is invisible and passed over.
    double opacity = 1.0;
};

// A client window of one application, as matching sees it.
struct HandClientWindow {
    std::uint32_t id = 0;
    QRectF frame; // global top-left space, points
};

// Finds the window under the hand pointer and changes other applications'
// windows (through the window manager, platform::input::WindowControl): the
// top window at a point, its client window, activation, position and size,
// minimise, close, full screen and snapping to a half, a quarter or the
// whole of its screen. A "window" here is another application's client
// window id; this application's own windows are never targeted.
//
// Points are in the global top-left space (Qt's), except where a rule
// speaks of screen space: the bottom-left space of ScreenInfo's frames.
// Main thread only.
class HandWindows {
public:
    HandWindows(const platform::capture::ScreenRegistry& screens, platform::input::WindowControl& control);

    // The first window on screen, front to back, whose bounds hold `point`
    // and that is not `excludingWindow`: another application's ordinary
    // window, or one of ours (ours at any layer, unless it lets the mouse
    // through). Our own unmanaged windows (overlays, the ring) count as in
    // front of every managed one.
    std::optional<HandWindowHit> topWindow(const QPointF& point, std::int64_t excludingWindow) const;
    // The client window of process `pid` whose frame matches `rect` within 2
    // points on each edge, else the first one holding `point`.
    std::optional<std::uint32_t> axWindow(std::int64_t pid, const QRectF& rect, const QPointF& point) const;
    // Another application's window under `point`, else the active window
    // when it is another application's; none otherwise.
    std::optional<std::uint32_t> target(const QPointF& point, std::int64_t excludingWindow) const;

    std::optional<QPointF> position(std::uint32_t window) const;
    std::optional<QSizeF> size(std::uint32_t window) const;
    // Best effort, not waited for.
    void setPosition(std::uint32_t window, const QPointF& topLeft) const;
    void activate(std::uint32_t window) const;
    // Asks for the frame `frame` (position and size at once) and waits for
    // the window manager's answer at most WindowControl::kAnswerTimeout;
    // the frame the window then has, none when refused or gone.
    std::optional<QRectF> setFrame(std::uint32_t window, const QRectF& frame) const;

    // Moves and resizes the window to `rule` applied to the visible frame of
    // the screen holding its centre (both in screen space), made integral;
    // true when the window then is within 40 points of the asked width.
    using FrameRule = std::function<QRectF(const QRectF& visibleFrame)>;
    bool snap(std::uint32_t window, const FrameRule& rule) const;
    // Minimise, close, full screen (toggled) and the snaps; true when the
    // window took the change. Any other kind does nothing and answers false.
    bool apply(HandActionKind kind, std::uint32_t window) const;

    // This application's top-level window of that X id, or null.
    static QWindow* ownWindow(std::int64_t number);

    // The rules behind them, pure.
    static std::optional<HandWindowHit> pickTop(const std::vector<HandWindowCandidate>& frontToBack,
                                                const QPointF& point, std::int64_t excludingWindow,
                                                std::int64_t ownPid,
                                                const std::function<bool(std::int64_t number)>& ownWindowIgnoresMouse);
    static std::optional<std::uint32_t> matchWindow(const std::vector<HandClientWindow>& windows, const QRectF& rect,
                                                    const QPointF& point);
    // The rule of a snapping kind; none for any other kind.
    static std::optional<FrameRule> snapRule(HandActionKind kind);
    // Where a window with frame `window` (global space) snaps to: the rule
    // on the visible frame of the first screen whose frame holds the
    // window's centre, else the primary screen's, made integral, in global
    // space. None without screens.
    static std::optional<QRectF> snapTarget(const QRectF& window, const std::vector<platform::capture::ScreenInfo>& screens,
                                            const platform::Geometry& geometry, const FrameRule& rule);
    // `r` with its origin rounded down and its far edges up, as whole points.
    static QRectF integral(const QRectF& r);

private:
    QRectF toPoints(const QRect& pixels) const;
    QRect toPixels(const QRectF& points) const;

    const platform::capture::ScreenRegistry& m_screens;
    platform::input::WindowControl& m_control;
};

} // namespace nuvaro::hands
