#pragma once

#include <QPointF>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

namespace nuvaro::platform {
class ReduceMotion;
}

namespace nuvaro::assistant {

// The orb's face: the glow, the sphere, its shine and, while active, the
// ring, painted at any size (64 points in the orb's window). Pointer input
// becomes a click (press and release within 3 points, with haptic
// feedback), a drag of the window (from 3 points on) or, on a right click,
// the menu menuProvider builds. An accessible button "Kova assistant".
//
// Motion runs on platform::Animator (the view repaints itself only): the
// glow breathes for the view's life, a step every 0.1 s, unless Reduce
// Motion was on when it was built; hovering swells glow, sphere and shine;
// popIn() and pulse() play the orb's entrance and its wake. Under Reduce
// Motion only the ring's fades remain. Main thread only.
class KovaOrbView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDragThreshold = 3;
    // The breath's step: its glow's edge moves under 0.4 points a step.
    static constexpr double kBreathStepSeconds = 0.1;

    // Reduce Motion is read from `reduceMotion` (the desktop's when null).
    explicit KovaOrbView(platform::ReduceMotion* reduceMotion = nullptr, QWidget* parent = nullptr);
    ~KovaOrbView() override;

    std::function<void()> onClick;
    // A press began (a click or a drag may follow).
    std::function<void()> onPress;
    // A drag step: the window should move by `delta` (Qt's top-left
    // points) from where it was at the press.
    std::function<void(const QPointF& delta)> onDrag;
    std::function<void()> onDragEnd;
    std::function<QMenu*()> menuProvider;

    bool isActive() const { return m_active; }
    // Lights the ring (or puts it out) over 0.2 s.
    void setActive(bool on);
    void setHover(bool on);
    // The entrance: the orb springs from 0.4 of its size (nothing under
    // Reduce Motion).
    void popIn();
    // The wake: the ring flashes; unless Reduce Motion is on, the orb
    // springs from 1.25 of its size and the glow flares.
    void pulse();
    // Pauses the breath while the orb is ordered out (nothing ticks for a
    // hidden orb) and takes it up again.
    void setBreathing(bool on);
    bool isBreathing() const;

    // What shows now.
    struct Look {
        double scale = 1;      // the whole orb, about its centre
        double hover = 1;      // glow, sphere and shine, each about its own centre
        double glowRadius = 8; // the glow's blur radius
        double glowOpacity = 0.7;
        double ringOpacity = 0;
    };
    Look look() const;

    // Where the orb is opaque at `size` while nothing composites (the
    // window's mask): the sphere, and the ring while active; no glow.
    static QRegion opaqueShape(const QSize& size, bool active);
    // Paints the orb without its glow from now on (no compositing manager).
    void setGlowShown(bool shown);

    // Feeds the pointer in global (top-left) points; the mouse events call these.
    void press(const QPointF& global);
    void moveTo(const QPointF& global);
    void release();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool reducesMotion() const;

    platform::ReduceMotion& m_reduceMotion;
    // Reduce Motion was off when the view was built.
    bool m_breathes = false;
    bool m_active = false;
    bool m_glowShown = true;
    std::optional<QPointF> m_dragStart;
    bool m_dragged = false;
};

} // namespace nuvaro::assistant
