#pragma once

#include "overlays/HUDPanel.h"
#include "platform/capture/ScreenRegistry.h"

#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

namespace nuvaro::recorder {

// The window of one floating part of the recorder set-up panel: a
// head-up-display panel at the set-up level (above the HUD's panels, over
// full-screen windows, on every workspace), kept out of our recordings,
// drawn in the dark appearance whatever the desktop's, taking the keyboard
// focus only when made key (makeKey(), always allowed). The system adds no
// open or close animation; RecorderFloat animates it.
//
// X11 lets any client read any window, so "kept out of recordings" holds
// for our own recordings only.
//
// Its frame is kept in bottom-left points (platform::Geometry) and placed
// on the X screen rounded to whole pixels. Main thread only.
class RecorderGlassPanel : public overlays::HUDPanel {
    Q_OBJECT
public:
    RecorderGlassPanel(const QRectF& contentRect, const platform::capture::ScreenRegistry& screens);

    // Called after the user dragged the panel by its grip and let go.
    std::function<void()> onUserMoved;
    // Called when the user double-clicks the grip.
    std::function<void()> onResetPosition;

    // Bottom-left points.
    QRectF frame() const { return m_frame; }
    void setFrame(const QRectF& frame);
    void setFrameOrigin(const QPointF& origin) { setFrame(QRectF(origin, m_frame.size())); }

    // The monitor holding most of the panel; none when it is on no monitor.
    std::optional<platform::capture::ScreenInfo> screen() const;
    const platform::capture::ScreenRegistry& screens() const { return m_screens; }

private:
    const platform::capture::ScreenRegistry& m_screens;
    // Only setFrame() places the window: no window manager moves an
    // override-redirect window, and a background drag is off.
    QRectF m_frame;
};

// The dotted drag handle at the leading edge of a cluster. A press and
// drag moves its window, kept inside the visible frame of the monitor under
// the pointer (or the window's own), to whole points; letting go after a
// move plays the generic haptic and calls the panel's onUserMoved. A
// double-click plays the level-change haptic and calls onResetPosition. In
// a window that is not a RecorderGlassPanel it still moves the window but
// reports nothing.
class RecorderGrip : public QWidget {
    Q_OBJECT
public:
    RecorderGrip(const platform::capture::ScreenRegistry& screens, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {14, 30}; }

    // Where the window's origin goes when the pointer is at `pointer`
    // (bottom-left points) during a drag that started with the pointer at
    // `startPointer` and the window at `startOrigin`; `bounds` is the
    // visible frame that holds it, none for no bound.
    static QPointF dragOrigin(const QPointF& startOrigin, const QPointF& startPointer, const QPointF& pointer,
                              const QSizeF& windowSize, const std::optional<QRectF>& bounds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPointF pointer() const;
    QPointF windowOrigin() const;
    QSizeF windowSize() const;
    void setWindowOrigin(const QPointF& origin);

    const platform::capture::ScreenRegistry& m_screens;
    QPointF m_startMouse;
    QPointF m_startOrigin;
    bool m_moved = false;
    bool m_pressed = false;
};

} // namespace nuvaro::recorder
