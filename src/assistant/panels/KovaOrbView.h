#pragma once

#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

namespace nuvaro::assistant {

// The orb's face: the glow, the sphere, its shine and, while active, the
// ring, painted at any size (64 points in the orb's window). Pointer input
// becomes a click (press and release within 3 points, with haptic
// feedback), a drag of the window (from 3 points on) or, on a right click,
// the menu menuProvider builds. An accessible button "Kova assistant".
// Main thread only.
class KovaOrbView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDragThreshold = 3;

    explicit KovaOrbView(QWidget* parent = nullptr);

    std::function<void()> onClick;
    // A press began (a click or a drag may follow).
    std::function<void()> onPress;
    // A drag step: the window should move by `delta` (Qt's top-left
    // points) from where it was at the press.
    std::function<void(const QPointF& delta)> onDrag;
    std::function<void()> onDragEnd;
    std::function<QMenu*()> menuProvider;

    bool isActive() const { return m_active; }
    void setActive(bool on);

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

private:
    bool m_active = false;
    std::optional<QPointF> m_dragStart;
    bool m_dragged = false;
};

} // namespace nuvaro::assistant
