#pragma once

#include "platform/Scheduler.h"
#include "platform/capture/CaptureExclusion.h"
#include "platform/overlay/LevelStack.h"

#include <QEasingCurve>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace nuvaro::overlays {

// The floating window every head-up display overlay lives in (countdown,
// control bar, toast, camera bubble, teleprompter, area frame).
//
// On X11 it is a frameless override-redirect window with a translucent
// background, so no window manager decorates, moves, focuses or hides it:
// - it shows on every workspace and over full-screen windows, and stays
//   above other programs' windows in the order of its level (LevelStack);
// - clicking it leaves the keyboard focus where it was, unless allowsKey()
//   is set: then a click gives it the focus (it sets the input focus
//   itself, as an override-redirect window must);
// - a movable panel moves when the user drags its background (a press that
//   no child widget took);
// - it is kept out of our captures (CaptureExclusion) from construction,
//   unless setExcludedFromCapture(false) (the camera bubble, which must be
//   recorded).
//
// Created hidden, with its native window (so windowNumber() is valid at
// once); the owner orders it in and out and keeps it for the overlay's life.
//
// Alpha and fades: with a compositing manager the panel's alpha is its
// window opacity and fades animate it on the Scheduler. Without one there
// is no translucency: fades snap to their end, a panel at alpha 0 is
// unmapped (so "invisible" holds and it takes no clicks) and mapped again
// at any other alpha, and the shape set by setShape() becomes a window mask
// (else transparent corners would show black). Main thread only.
class HUDPanel : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // Moves by a drag on its background.
        bool movable = true;
        // Clicks pass through to the window beneath (X input shape empty).
        bool ignoresMouseEvents = false;
        int level = static_cast<int>(platform::WindowLevel::Hud);
    };

    // `contentRect` is in Qt's global (top-left) space; callers holding a
    // bottom-left rectangle convert it with platform::Geometry first.
    explicit HUDPanel(const QRect& contentRect, Options options);
    explicit HUDPanel(const QRect& contentRect) : HUDPanel(contentRect, Options{}) {}
    ~HUDPanel() override;

    // Whether the panel may take the keyboard focus (false after
    // construction). The teleprompter sets it while its text is edited.
    bool allowsKey() const { return m_allowsKey; }
    void setAllowsKey(bool allows) { m_allowsKey = allows; }
    // Takes the keyboard focus now, when allowsKey() is set and the panel is
    // shown; false otherwise.
    bool makeKey();

    bool isMovable() const { return m_options.movable; }
    bool ignoresMouseEvents() const { return m_options.ignoresMouseEvents; }
    // Lets clicks through to the window beneath (or takes them again).
    void setIgnoresMouseEvents(bool ignores);

    int level() const { return m_level; }
    void setLevel(int level);
    void setLevel(platform::WindowLevel level) { setLevel(static_cast<int>(level)); }

    // The X window id (what an excluder or a capture filter takes).
    std::uint32_t windowNumber() const;
    bool isExcludedFromCapture() const { return m_excluded.windowId() != 0; }
    void setExcludedFromCapture(bool excluded);

    // Shows the panel above the others of its level without taking the
    // focus, and hides it. Hiding keeps the panel (and its window id).
    void orderFront();
    void orderOut();
    // Ordered front by orderFront() and not ordered out since; the window
    // may still be unmapped at alpha 0 without a compositing manager.
    bool isOrderedFront() const { return m_orderedFront; }

    // 0 (invisible) … 1 (opaque); 1 after construction.
    double alphaValue() const { return m_alpha; }
    // Sets the alpha at once, stopping a running fade.
    void setAlphaValue(double alpha);
    // Animates the alpha to `alpha` over `duration` (replacing a running
    // fade), then calls `done` (not when another fade or setAlphaValue()
    // replaced this one first). Snaps at once, `done` included, without a
    // compositing manager or for a duration of 0.
    void fadeTo(double alpha, std::chrono::milliseconds duration, QEasingCurve curve = QEasingCurve::Linear,
                std::function<void()> done = {});
    bool isFading() const { return m_fadeEnd.isActive(); }

    // The panel's visible shape for a size (a rounded rectangle, a circle),
    // used as the window mask where nothing composites; none: the whole
    // rectangle.
    using Shape = std::function<QRegion(const QSize&)>;
    void setShape(Shape shape);
    // A rounded rectangle of `radius` over the whole panel.
    void setRoundedShape(qreal radius);

    // True while the panel relies on a compositing manager (translucent
    // pixels, fades); read when it is ordered front.
    bool isComposited() const { return m_composited; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyAlpha();
    void applyShape();

    Options m_options;
    int m_level = 0;
    bool m_allowsKey = false;
    bool m_orderedFront = false;
    bool m_composited = false;
    double m_alpha = 1.0;
    platform::Scheduler::Handle m_fade;
    platform::Scheduler::Handle m_fadeEnd;
    platform::capture::ExcludedWindow m_excluded;
    Shape m_shape;
    // Where a background drag started: the pointer minus the window's corner.
    std::optional<QPoint> m_dragOffset;
};

} // namespace nuvaro::overlays
