#pragma once

// The camera bubble's own views: private to CameraBubble.cpp and
// CameraBubbleChrome.cpp.

#include "overlays/CameraBubble.h"
#include "platform/media/VideoFrame.h"

#include <QEasingCurve>
#include <QWidget>

#include <functional>
#include <optional>

namespace nuvaro::overlays {

namespace bubble {

// The system's ease-out timing curve, of the bubble's and its chrome's fades.
inline QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

} // namespace bubble

// A view that reports the pointer entering and leaving it, and hands
// presses, drags and releases to its owner. A press never moves its window.
class CameraBubble::HoverView : public QWidget {
public:
    explicit HoverView(QWidget* parent = nullptr);

    std::function<void(bool inside)> onHover;
    // Double clicks come here too (QEvent::MouseButtonDblClick).
    std::function<void(QMouseEvent* event)> onMouseDown;
    std::function<void()> onMouseDragged;
    std::function<void()> onMouseUp;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The bubble's content: the newest camera frame, mirrored and filling the
// shape (cropped, never letterboxed), dark grey until the first frame,
// inside a white ring. Shows the resize cursors over the edges of the
// rectangles.
class CameraBubble::BubbleView final : public HoverView {
public:
    BubbleView(HUDPanel* panel, CameraBubbleShape shape);

    CameraBubbleShape shape() const { return m_shape; }
    void setShape(CameraBubbleShape shape);
    // A radius that an animation sets on each step; none: the shape's rule.
    std::optional<double> cornerOverride() const { return m_cornerOverride; }
    void setCornerOverride(std::optional<double> radius);
    // The radius shown: the override or the rule, at most half the short side.
    double radius() const;

    // Keeps `frame` as the picture to paint next (older ones are dropped).
    void setPicture(const platform::media::VideoFrame& frame);
    bool hasPicture() const { return m_picture.isValid(); }

    // The edges within 10 points of `point` (view coordinates, y down) for
    // the rectangles; none for the circle or outside the view.
    static BubbleEdges edgesAt(const QPointF& point, const QSizeF& size, CameraBubbleShape shape);
    // The resize cursor for `edges`; the diagonal ones at corners.
    static Qt::CursorShape cursorFor(BubbleEdges edges);

    // Lays out again after a change of size, shape or radius: the
    // window's shape (where nothing composites) and the picture.
    void relayout();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    HUDPanel* m_panel;
    CameraBubbleShape m_shape;
    std::optional<double> m_cornerOverride;
    bool m_cursorShown = false;
    double m_shapedRadius = -1;
    QSize m_shapedSize;
    platform::media::VideoFrame m_picture;
};

// The dark rounded background of the controls bar.
class CameraBubble::ChromeView final : public HoverView {
public:
    explicit ChromeView(QWidget* parent = nullptr) : HoverView(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The round resize grip with its arrows. The arrows are painted, so the
// whole knob takes the pointer.
class CameraBubble::GripView final : public HoverView {
public:
    explicit GripView(QWidget* parent = nullptr) : HoverView(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace nuvaro::overlays
