/*
 * Paints a picture and translates raw Qt input events into the view's callbacks. A left press is
 * remembered in m_mouseDownAt; from there either a release makes it a click, or enough movement
 * hands over to startDrag, which blocks in the drag's own event loop until the drop. m_dragging is
 * set for that whole time, so the hover and click handlers stay quiet while the drag runs. Wheel
 * events follow a separate path and add up in m_swipeX until they count as a swipe.
 */
#include "screenshots/ScreenshotThumbnailView.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace nuvaro::screenshots {

namespace {
constexpr qreal kFramedRadius = 8;
constexpr qreal kBareRadius = 5;
constexpr int kIconSize = 64;
} // namespace

ScreenshotThumbnailView::ScreenshotThumbnailView(std::optional<QImage> image, QString file, bool framed,
                                                 QWidget* parent)
    : QWidget(parent), m_image(std::move(image)), m_file(std::move(file)), m_framed(framed)
{
    setAttribute(Qt::WA_Hover);
    setAccessibleName(tr("Screenshot preview. Click to edit, drag into an app to share."));
    setFocusPolicy(Qt::NoFocus);
}

ScreenshotThumbnailView::~ScreenshotThumbnailView() = default;

void ScreenshotThumbnailView::setImage(std::optional<QImage> image)
{
    m_image = std::move(image);
    update();
}

void ScreenshotThumbnailView::setOpacity(qreal opacity)
{
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    update();
}

QRectF ScreenshotThumbnailView::imageRect() const
{
    const QRectF bounds = rect();
    // A present but null image has width and height 0; it must stop here, before the divisions
    // below.
    if (!m_image || m_image->width() <= 0 || m_image->height() <= 0)
        return bounds;
    // The smaller ratio lets the whole picture fit: 400 × 200 in a 200 × 130 widget gives min(0.5,
    // 0.65) = 0.5, so 200 × 100 with 15 points free above and below.
    const qreal scale = std::min(bounds.width() / m_image->width(), bounds.height() / m_image->height());
    QSizeF size(m_image->width() * scale, m_image->height() * scale);
    return {bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2, size.width(),
            size.height()};
}

void ScreenshotThumbnailView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    QPainterPath clip;
    clip.addRoundedRect(bounds, m_framed ? kFramedRadius : kBareRadius, m_framed ? kFramedRadius : kBareRadius);
    if (m_framed)
        painter.fillPath(clip, QColor::fromRgbF(0.15f, 0.15f, 0.15f));
    // Clip and opacity concern the picture alone; the restore below drops both, so the border is
    // drawn at full strength even while the picture fades in.
    painter.save();
    painter.setClipPath(clip);
    if (m_image && !m_image->isNull()) {
        painter.setOpacity(m_opacity);
        painter.drawImage(imageRect(), *m_image);
    }
    painter.restore();
    if (m_framed) {
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.55f), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-point inset puts the middle of the 1-point pen inside the widget; on the bounds
        // themselves its outer half would be cut off.
        painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), kFramedRadius, kFramedRadius);
    }
}

void ScreenshotThumbnailView::enterEvent(QEnterEvent*)
{
    if (onHover)
        onHover(true);
}

void ScreenshotThumbnailView::leaveEvent(QEvent*)
{
    // Leaving is what a drag does as it starts; the drag's end decides then.
    if (!m_dragging && onHover)
        onHover(false);
}

void ScreenshotThumbnailView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_mouseDownAt = event->scenePosition();
    if (onMouseDown)
        onMouseDown();
}

void ScreenshotThumbnailView::mouseMoveEvent(QMouseEvent* event)
{
    // Without a remembered press there is nothing to measure from, as after a drag, which clears
    // it.
    if (m_dragging || !m_mouseDownAt || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF moved = event->scenePosition() - *m_mouseDownAt;
    // The straight-line distance counts: a move by (3, 2) is 3.6 points and still a click, (3, 3)
    // is 4.2 and starts a drag.
    if (std::hypot(moved.x(), moved.y()) <= kClickSlop)
        return;
    startDrag(event->position());
}

void ScreenshotThumbnailView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Decided before the press is forgotten, and the state is settled before onClick runs, since
    // nothing of the view is used after it.
    const bool click = !m_dragging && m_mouseDownAt;
    m_mouseDownAt.reset();
    if (click && onClick)
        onClick();
}

std::unique_ptr<QMimeData> ScreenshotThumbnailView::fileDragData(const QString& file)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(file)});
    // A file that can't be opened still travels as its URL; only the image bytes are left out.
    QFile reading(file);
    if (reading.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = reading.readAll();
        // Only PNG bytes may be called PNG: a receiver trusts the type.
        if (bytes.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n")))
            data->setData(QStringLiteral("image/png"), bytes);
    }
    return data;
}

void ScreenshotThumbnailView::startDrag(const QPointF& at)
{
    // Runs before the contents are asked for, so it is also called for a drag that dragWriter then
    // cancels.
    if (onWillDrag)
        onWillDrag();
    std::unique_ptr<QMimeData> data = dragWriter ? dragWriter() : fileDragData(m_file);
    if (!data)
        return;
    // Set before the drag's event loop starts, so that the leave event the drag causes is not
    // reported as hover.
    m_dragging = true;

    QImage picture;
    if (dragImage)
        picture = dragImage();
    if (picture.isNull() && m_image)
        picture = *m_image;
    // The drag picture takes the size the picture has on screen, at least 1 × 1, whatever the size
    // of the image dragImage gave.
    const QRectF frame = imageRect();
    QPixmap pixmap;
    if (!picture.isNull())
        pixmap = QPixmap::fromImage(picture.scaled(frame.size().toSize().expandedTo({1, 1}), Qt::IgnoreAspectRatio,
                                                   Qt::SmoothTransformation));
    else
        pixmap = QFileIconProvider().icon(QFileInfo(m_file)).pixmap(kIconSize);

    // A drag runs its own event loop; the callbacks may drop this view.
    QPointer<ScreenshotThumbnailView> self(this);
    // The drag is a child of the view and goes with it, so `drag` may be used after onDragBegan
    // only while `self` is still set.
    auto* drag = new QDrag(this);
    drag->setMimeData(data.release());
    if (!pixmap.isNull()) {
        drag->setPixmap(pixmap);
        // Keeps the grabbed spot under the pointer. A grab in the empty margin is clamped to the
        // picture's edge: at y 10 with the picture starting at 15, -5 becomes 0.
        const QPointF inside = at - frame.topLeft();
        drag->setHotSpot(QPoint(int(std::clamp(inside.x(), 0.0, qreal(pixmap.width()))),
                                int(std::clamp(inside.y(), 0.0, qreal(pixmap.height())))));
    }
    if (onDragBegan)
        onDragBegan();
    const Qt::DropAction action = self ? drag->exec(Qt::CopyAction) : Qt::IgnoreAction;
    // The view may also have gone during exec; no member may be touched then, and onDragEnded is
    // not called.
    if (!self)
        return;
    m_dragging = false;
    // Forgets the press, or a later move with the button held would start another drag from it.
    m_mouseDownAt.reset();
    if (onDragEnded)
        onDragEnded(action != Qt::IgnoreAction);
}

void ScreenshotThumbnailView::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu belongs to this function and is destroyed when it returns, after exec has closed
    // it.
    std::unique_ptr<QMenu> menu = menuProvider ? menuProvider() : nullptr;
    if (!menu) {
        event->ignore();
        return;
    }
    menu->exec(event->globalPos());
}

void ScreenshotThumbnailView::wheelEvent(QWheelEvent* event)
{
    if (!onSwipeAway) {
        event->ignore();
        return;
    }
    event->accept();
    const QPoint delta = event->pixelDelta();
    if (delta.isNull())
        return; // a classic wheel never swipes
    const quint64 at = event->timestamp();
    // Times are in milliseconds: events at 1000 and 1200 belong to one swipe, one at 1600 starts a
    // new sum. A timestamp that runs backwards starts a new sum too.
    if (event->phase() == Qt::ScrollBegin || (m_lastWheelAt && at - *m_lastWheelAt > quint64(kSwipeGapMs)) ||
        (m_lastWheelAt && at < *m_lastWheelAt))
        m_swipeX = 0;
    m_lastWheelAt = at;
    // Mostly vertical events add nothing but do not reset the sum. Movement back the other way
    // subtracts, so -25 and -20 reach -45 and dismiss, while -25 and +20 leave -5.
    if (std::abs(delta.x()) > std::abs(delta.y()))
        m_swipeX += event->inverted() ? -delta.x() : delta.x();
    if (std::abs(m_swipeX) > kSwipeThreshold) {
        // Cleared before the callback, so events still arriving from the same gesture need another
        // full distance, and no member is used after it.
        m_swipeX = 0;
        onSwipeAway();
    }
}

} // namespace nuvaro::screenshots
