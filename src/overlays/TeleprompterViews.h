#pragma once

#include <QMarginsF>
#include <QPoint>
#include <QRect>
#include <QSizeF>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <optional>

namespace nuvaro::overlays {

// The teleprompter's text: a QTextEdit without a frame or background whose
// text sits inside insets that scroll with it (the document's root frame
// margins), so the script can start below the controls and scroll out
// past the bottom edge.
//
// While the fade is on, the text fades out towards the top and bottom
// edges: it is painted into a layer that a vertical gradient (clear,
// opaque, opaque, clear) masks with DestinationIn, so the panel's surface
// beneath shows through unchanged. While it is not editable, a drag on it
// moves its window and the pointer never selects. Escape calls onEscape.
class TeleprompterTextView final : public QTextEdit {
    Q_OBJECT
public:
    explicit TeleprompterTextView(QWidget* parent = nullptr);

    // Called on the Escape key.
    std::function<void()> onEscape;

    // Left, top, right, bottom: the space around the text inside the
    // scrolled area. Kept across content changes (applyInsets() after
    // replacing the document's content).
    void setInsets(const QMarginsF& insets);
    QMarginsF insets() const { return m_insets; }
    void applyInsets();

    void setFadeEnabled(bool enabled);
    bool isFadeEnabled() const { return m_fade; }
    // The fraction of the height over which each edge fades; see fadeEdge().
    void setFadeEdge(double edge);
    double currentFadeEdge() const { return m_fadeEdge; }
    // 32 points of a `height`-point view, at most 18 % of it (18 % for a
    // height of 1 or less).
    static double fadeEdge(double height);

    // The height of the whole text, insets included, laid out at the
    // view's width; and the height of the part shown.
    double documentHeight() const;
    double clipHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QMarginsF m_insets;
    bool m_fade = false;
    double m_fadeEdge = 0.18;
    // Where a drag of the window started: the pointer minus the window's corner.
    std::optional<QPoint> m_dragOffset;
};

// The corner grip that resizes the teleprompter's window (no window
// manager resizes an override-redirect window): three diagonal strokes in
// its bottom-right corner, the crosshair cursor, and a drag that keeps the
// window's top-left corner.
class ResizeGrip final : public QWidget {
    Q_OBJECT
public:
    explicit ResizeGrip(QSizeF minSize, QWidget* parent = nullptr);

    // The area the window may grow into (top-left space): the visible
    // frame of the window's screen; none: no limit but the minimum size.
    std::function<std::optional<QRectF>()> bounds;

    // The window's frame (top-left space) after the pointer moved by
    // `delta` since a press on `start`: the size grows with the pointer,
    // is raised to `minSize`, then lowered so that the right and bottom
    // edges stay inside `bounds` (where both can't hold, the bounds win);
    // the top-left corner stays.
    static QRect resized(const QRect& start, QPoint delta, const std::optional<QRectF>& bounds, QSizeF minSize);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QSizeF m_minSize;
    std::optional<QPoint> m_startMouse;
    QRect m_startFrame;
};

} // namespace nuvaro::overlays
