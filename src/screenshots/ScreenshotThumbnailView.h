#pragma once

#include <QImage>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QMimeData;

namespace nuvaro::screenshots {

// A screenshot picture that turns clicks, drags, hover, trackpad swipes and
// right-clicks into callbacks. The floating thumbnail shows it framed; the
// film strip's tiles and the recordings' drag area use it bare.
//
// - A left press and release that moves the pointer by 4 points or less is
//   a click (onClick); moving further starts a drag (onWillDrag first).
// - A drag carries what dragWriter gives (giving null cancels it), else the
//   file: its URL as "text/uri-list" and, when it reads as a PNG, its bytes as
//   "image/png". Copy is the only action offered. The drag picture is what
//   dragImage gives, else the picture, else the file's icon.
// - With onSwipeAway set, wheel events with a pixel delta (trackpads) add up
//   their mostly horizontal movement; beyond 40 points either way the swipe
//   runs onSwipeAway. The sum starts again with each gesture (a begin phase,
//   or 300 ms without scroll events, since X11 gives no reliable phases).
//   Other wheel events are swallowed. Without onSwipeAway every wheel event
//   goes to the parent.
// Main thread only.
class ScreenshotThumbnailView : public QWidget {
    Q_OBJECT
public:
    ScreenshotThumbnailView(std::optional<QImage> image, QString file, bool framed, QWidget* parent = nullptr);
    ~ScreenshotThumbnailView() override;

    const std::optional<QImage>& image() const { return m_image; }
    // Repaints.
    void setImage(std::optional<QImage> image);
    const QString& file() const { return m_file; }
    void setFile(QString file) { m_file = std::move(file); }
    bool isFramed() const { return m_framed; }
    // The picture's opacity (the film strip fades new thumbnails in).
    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

    std::function<void()> onClick;
    // Every left press.
    std::function<void()> onMouseDown;
    std::function<void()> onWillDrag;
    // What a drag carries; null cancels the drag.
    std::function<std::unique_ptr<QMimeData>()> dragWriter;
    // The drag picture; a null image falls back to the picture.
    std::function<QImage()> dragImage;
    // Pointer entered (true) or left (false; not reported during a drag).
    std::function<void(bool)> onHover;
    std::function<void()> onDragBegan;
    // True when the drop was accepted.
    std::function<void(bool)> onDragEnded;
    std::function<void()> onSwipeAway;
    // The context menu; null for none. The caller of the provider owns it.
    std::function<std::unique_ptr<QMenu>()> menuProvider;

    bool isDragging() const { return m_dragging; }
    qreal swipeDistance() const { return m_swipeX; }

    // The picture scaled to fit the widget and centred; the whole widget
    // without a picture.
    QRectF imageRect() const;

    // The default drag contents of `file` (see above).
    static std::unique_ptr<QMimeData> fileDragData(const QString& file);

    // How many points a press may move and still be a click.
    static constexpr qreal kClickSlop = 4;
    // How far a swipe must travel to dismiss.
    static constexpr qreal kSwipeThreshold = 40;
    // Wheel events further apart than this start a new swipe.
    static constexpr int kSwipeGapMs = 300;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void startDrag(const QPointF& at);

    std::optional<QImage> m_image;
    QString m_file;
    bool m_framed = false;
    qreal m_opacity = 1;
    std::optional<QPointF> m_mouseDownAt;
    bool m_dragging = false;
    qreal m_swipeX = 0;
    std::optional<quint64> m_lastWheelAt;
};

} // namespace nuvaro::screenshots
