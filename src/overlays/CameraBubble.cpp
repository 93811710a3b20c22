/*
 * Places, resizes and paints the camera bubble and feeds it camera frames. A frame delivered by
 * the broker lands in BubbleView::setPicture() on the main thread and is painted, cropped and
 * mirrored, on the next repaint. The panel's geometry is the one record of where the bubble is:
 * frame() reads it back, and setFrame() writes it and brings the view, its shape and the chrome
 * along. resizeToward() and setShape() work out a clamped target and store it before anything
 * moves, then hand it to animateTo() or straight to setFrame(). While an animation runs, the
 * view's corner override carries the radius; without one the radius follows from shape and size.
 */
#include "overlays/CameraBubble.h"

#include "overlays/CameraBubbleViews.h"
#include "overlays/HUDPanel.h"
#include "platform/AppLog.h"
#include "platform/camera/CameraBroker.h"
#include "platform/overlay/ChildWindowGroup.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace nuvaro::overlays {

using bubble::easeOut;

namespace {

constexpr auto kAnimationTick = 8ms; // about 1/120 s
constexpr auto kShowFade = 250ms;
constexpr auto kHideFade = 180ms;
// The width, in points, of the band inside each border where a press counts as grabbing that edge;
// where two bands meet, both edges are grabbed.
constexpr double kEdgeZone = 10;

// The radius of a bubble of `shape` and `size`; the animation's target.
double ruleRadius(CameraBubbleShape shape, const QSizeF& size)
{
    return CameraBubbleShapes::cornerRadius(shape, size);
}

} // namespace

// ---- views

CameraBubble::HoverView::HoverView(QWidget* parent) : QWidget(parent)
{
    // Enter and leave on every view; moves only where a view asks for them.
    setAttribute(Qt::WA_Hover);
}

void CameraBubble::HoverView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (onHover)
        onHover(true);
}

void CameraBubble::HoverView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (onHover)
        onHover(false);
}

void CameraBubble::HoverView::mousePressEvent(QMouseEvent* event)
{
    // Other buttons, and presses on a view without a handler, go on to QWidget, which ignores them
    // so that they reach the parent widget.
    if (onMouseDown && event->button() == Qt::LeftButton) {
        event->accept();
        onMouseDown(event);
        return;
    }
    QWidget::mousePressEvent(event);
}

void CameraBubble::HoverView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the second press of a double click as this event instead of a press. Passing it on
    // lets onMouseDown see both presses, and the event's type tells them apart.
    mousePressEvent(event);
}

void CameraBubble::HoverView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    // In a move event button() is always NoButton, so the held buttons have to be read from
    // buttons().
    if ((event->buttons() & Qt::LeftButton) && onMouseDragged)
        onMouseDragged();
}

void CameraBubble::HoverView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton && onMouseUp)
        onMouseUp();
}

CameraBubble::BubbleView::BubbleView(HUDPanel* panel, CameraBubbleShape shape)
    : HoverView(panel), m_panel(panel), m_shape(shape)
{
    // Without tracking Qt reports moves only while a button is held, and the resize cursors need
    // them while the pointer merely hovers.
    setMouseTracking(true);
}

void CameraBubble::BubbleView::setShape(CameraBubbleShape shape)
{
    m_shape = shape;
    relayout();
}

void CameraBubble::BubbleView::setCornerOverride(std::optional<double> radius)
{
    m_cornerOverride = radius;
    relayout();
}

double CameraBubble::BubbleView::radius() const
{
    const QSizeF bounds(size());
    const double rule = m_cornerOverride ? *m_cornerOverride : ruleRadius(m_shape, bounds);
    // No corner can be rounder than half the short side: in a 240×192 view a radius of 200 becomes
    // 96. The limit also covers an override, which animates separately from the size and may not
    // suit it at every step.
    return std::max(0.0, std::min(std::min(bounds.width(), bounds.height()) / 2, rule));
}

void CameraBubble::BubbleView::relayout()
{
    const double r = radius();
    // Without a compositing manager the window's mask is the shape; it
    // follows the radius as it animates.
    if (r != m_shapedRadius || size() != m_shapedSize) {
        m_shapedRadius = r;
        m_shapedSize = size();
        m_panel->setRoundedShape(r);
    }
    update();
}

void CameraBubble::BubbleView::setPicture(const platform::media::VideoFrame& frame)
{
    m_picture = frame;
    update();
}

void CameraBubble::BubbleView::resizeEvent(QResizeEvent* event)
{
    HoverView::resizeEvent(event);
    relayout();
}

void CameraBubble::BubbleView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(rect());
    const double r = radius();
    QPainterPath shape;
    shape.addRoundedRect(bounds, r, r);
    painter.setClipPath(shape);
    painter.fillRect(bounds, QColor::fromRgbF(0.1f, 0.1f, 0.1f));
    if (m_picture.isValid()) {
        // The image wraps the frame's pixels without copying them, so m_picture must stay
        // unchanged until the drawing is done. The stride is passed because rows may be padded.
        const QImage image(m_picture.pixels(), m_picture.width(), m_picture.height(), m_picture.stride(),
                           QImage::Format_RGB32);
        // Fill the bubble, cropping the overflow evenly; mirrored, as a
        // mirror shows the user.
        const double k = std::max(bounds.width() / image.width(), bounds.height() / image.height());
        // The larger of the two ratios covers both dimensions. A 640×480 picture in a 240×240
        // bubble gives k = max(0.375, 0.5) = 0.5 and is drawn 320×240 at x = -40, so 40 points are
        // cut off on each side.
        const QSizeF drawn(image.width() * k, image.height() * k);
        painter.save();
        // Together these map x to width - x. The shift has to come before the flip; the other way
        // round the picture would land outside the view.
        painter.translate(bounds.width(), 0);
        painter.scale(-1, 1);
        painter.drawImage(QRectF(QPointF((bounds.width() - drawn.width()) / 2, (bounds.height() - drawn.height()) / 2),
                                 drawn),
                          image);
        painter.restore();
    }
    // The ring, inside the edge.
    painter.setClipping(false);
    // A pen is centred on its path, so the path is inset by half the width to keep the whole ring
    // inside the view. The radius shrinks by the same half, which leaves the ring's outer edge
    // with radius r.
    const double half = borderWidth / 2;
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(half, half, -half, -half), std::max(0.0, r - half),
                            std::max(0.0, r - half));
}

// Tells which edges a press at `point`, in the view's own top-left space, would drag. A circle has
// none and is resized by the grip alone. In a view too narrow for two bands, left wins over right
// and bottom over top.
BubbleEdges CameraBubble::BubbleView::edgesAt(const QPointF& point, const QSizeF& size, CameraBubbleShape shape)
{
    if (shape == CameraBubbleShape::Circle || !QRectF(QPointF(0, 0), size).contains(point))
        return {};
    BubbleEdges edges;
    if (point.x() < kEdgeZone)
        edges.raw |= BubbleEdges::Left;
    else if (point.x() > size.width() - kEdgeZone)
        edges.raw |= BubbleEdges::Right;
    // y grows upwards in the bubble's rules.
    const double up = size.height() - point.y();
    // For example, (236, 4) in a 240×192 view has x above 230 and up = 188 above 182, so it grabs
    // Right and Top.
    if (up < kEdgeZone)
        edges.raw |= BubbleEdges::Bottom;
    else if (up > size.height() - kEdgeZone)
        edges.raw |= BubbleEdges::Top;
    return edges;
}

// Expects at least one edge: an empty set would come out as the vertical cursor, which is why
// mouseMoveEvent() checks isEmpty() first.
Qt::CursorShape CameraBubble::BubbleView::cursorFor(BubbleEdges edges)
{
    const bool sideways = edges.contains(BubbleEdges::Left) || edges.contains(BubbleEdges::Right);
    const bool upDown = edges.contains(BubbleEdges::Top) || edges.contains(BubbleEdges::Bottom);
    if (!sideways)
        return Qt::SizeVerCursor;
    if (!upDown)
        return Qt::SizeHorCursor;
    // Top-left and bottom-right share one diagonal.
    const bool falling = edges.contains(BubbleEdges::Left) == edges.contains(BubbleEdges::Top);
    // Left and Top are both set at the top-left corner and both clear at the bottom-right one; at
    // the other two corners exactly one of them is set.
    return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
}

void CameraBubble::BubbleView::mouseMoveEvent(QMouseEvent* event)
{
    // The cursor is left alone while the left button is held, so a drag keeps the one it began
    // with even when the pointer drifts off the edge.
    if (!(event->buttons() & Qt::LeftButton)) {
        const BubbleEdges edges = edgesAt(event->position(), QSizeF(size()), m_shape);
        if (!edges.isEmpty()) {
            m_cursorShown = true;
            setCursor(cursorFor(edges));
        } else if (m_cursorShown) {
            setCursor(Qt::ArrowCursor);
            m_cursorShown = false;
        }
    }
    HoverView::mouseMoveEvent(event);
}

void CameraBubble::BubbleView::leaveEvent(QEvent* event)
{
    if (m_cursorShown) {
        setCursor(Qt::ArrowCursor);
        m_cursorShown = false;
    }
    HoverView::leaveEvent(event);
}

// ---- the bubble

double CameraBubble::side(Size size)
{
    switch (size) {
    case Size::Small: return 150;
    case Size::Medium: return 240;
    case Size::Large: return 340;
    }
    // Reached only by a value outside the enum; it falls back to the small preset.
    return 150;
}

double CameraBubble::shortSide(Size size, CameraBubbleShape shape)
{
    return shape == CameraBubbleShape::Circle ? side(size) : side(size) * 0.8;
}

// The registry and the store are kept by reference, so both must outlive the bubble. The bar and
// the grip have to be built before updateSelection() and layoutChrome() run at the end of the
// window setup.
CameraBubble::CameraBubble(const platform::capture::ScreenRegistry& registry,
                           const platform::camera::CameraSubscription* camera,
                           const platform::capture::ScreenInfo& screen, Options options, QObject* parent)
    : QObject(parent),
      m_registry(registry),
      m_labels(std::move(options.labels)),
      m_shape(options.shape),
      m_shapeSwitching(options.shapeSwitching),
      m_store(options.store ? *options.store : platform::Defaults::standard()),
      m_pointer(std::move(options.pointer))
{
    const platform::Geometry geometry = m_registry.geometry();
    // The remembered frame is in bottom-left space, while window geometry is in top-left space,
    // hence the flip before the panel is made.
    const QRectF start = CameraBubblePrefs(m_store).frame(screen, m_shape);
    m_panel = std::make_unique<HUDPanel>(geometry.toTopLeft(start).toRect(), HUDPanel::Options{.movable = false});
    // The one overlay that recordings must show.
    m_panel->setExcludedFromCapture(false);

    m_host = new BubbleView(m_panel.get(), m_shape);
    m_host->setGeometry(QRect(QPoint(0, 0), m_panel->size()));
    m_host->setAccessibleName(m_labels.cameraShow);
    m_panel->installEventFilter(this);

    m_controls = std::make_unique<HUDPanel>(QRect(0, 0, 140, 32), HUDPanel::Options{.movable = false});
    m_grip = std::make_unique<HUDPanel>(QRect(0, 0, 22, 22), HUDPanel::Options{.movable = false});
    buildControls();
    buildGrip();
    // show() puts both chrome windows on screen before the pointer has entered, so until they are
    // revealed they must be transparent and also let the pointer through.
    for (HUDPanel* chrome : {m_controls.get(), m_grip.get()}) {
        chrome->setAlphaValue(0);
        chrome->setIgnoresMouseEvents(true);
    }

    QPointer<CameraBubble> self(this);
    m_host->onHover = [self](bool inside) {
        if (self)
            self->hover(inside);
    };
    m_host->onMouseDown = [self](QMouseEvent* event) {
        if (self)
            self->mouseDown(event);
    };
    m_host->onMouseDragged = [self] {
        if (self)
            self->mouseDragged();
    };
    m_host->onMouseUp = [self] {
        if (self)
            self->mouseUp();
    };
    m_children = new platform::ChildWindowGroup(m_panel->windowHandle(), this);
    updateSelection();
    layoutChrome();

    if (camera) {
        // The picture comes on the main thread; while a delivery waits there,
        // newer frames replace the one it carries, so a slow paint drops
        // frames instead of falling behind.
        QPointer<BubbleView> view(m_host);
        auto joined = camera->broker().subscribe(
            camera->deviceId(),
            QSize(platform::camera::CameraBroker::kMaxWidth, platform::camera::CameraBroker::kMaxHeight),
            [](std::function<void()> work) {
                // The call is queued even when made on the main thread, so a delivery never runs
                // inside its caller. Its receiver is the application, not the bubble, so one may
                // still be waiting when the bubble is gone; the callbacks therefore check `view`
                // first.
                QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
            },
            [view](const platform::media::VideoFrame& frame) {
                if (view)
                    view->setPicture(frame);
            },
            [view](const QString& reason) {
                // No frozen picture of a camera that is gone: back to grey.
                platform::appLog(QStringLiteral("camera bubble: the camera went: %1").arg(reason));
                if (view)
                    view->setPicture({});
            });
        // A failed join is only logged: m_camera stays null, and the bubble works on with its
        // plain fill.
        if (joined.ok())
            m_camera = std::move(joined).value();
        else
            platform::appLog(QStringLiteral("camera bubble: cannot show the camera: %1").arg(joined.error().message()));
    }
}

CameraBubble::~CameraBubble()
{
    // The windows go after this body: a leave they cause must not reach a
    // bubble half taken down.
    for (HoverView* view : std::initializer_list<HoverView*>{m_host, m_chromeView, m_gripView}) {
        // The QPointer guards inside these callbacks would not help here: Qt clears them in
        // ~QObject(), which runs only after the members, windows included, have been destroyed.
        view->onHover = nullptr;
        view->onMouseDown = nullptr;
        view->onMouseDragged = nullptr;
        view->onMouseUp = nullptr;
    }
    // The animation's tick captures a bare `this`, so it has to end before the members it uses go.
    stopAnimation();
    m_hideCheck.cancel();
    if (m_camera)
        m_camera->unsubscribe();
    // Override cursors form one stack for the whole application. If the bubble goes in the middle
    // of a drag, the cursor it pushed would otherwise stay in force everywhere.
    if (m_cursorPushed)
        QGuiApplication::restoreOverrideCursor();
    // The filter uses m_host, a child of the panel, and so must not be called while the panel is
    // being destroyed.
    if (m_panel)
        m_panel->removeEventFilter(this);
}

QWidget* CameraBubble::bubbleView() const { return m_host; }
QWidget* CameraBubble::controlsView() const { return m_chromeView; }
QWidget* CameraBubble::gripView() const { return m_gripView; }
bool CameraBubble::hasPicture() const { return m_host->hasPicture(); }

// Read from the window each time, so during an animation this is the current step, not the target.
QRectF CameraBubble::frame() const { return m_registry.geometry().toBottomLeft(QRectF(m_panel->geometry())); }

double CameraBubble::cornerRadius() const
{
    // The override comes first so that an animation begun in the middle of another starts from the
    // radius on screen and does not jump.
    if (const auto radius = m_host->cornerOverride())
        return *radius;
    return ruleRadius(m_host->shape(), QSizeF(m_host->size()));
}

std::vector<std::uint32_t> CameraBubble::chromeWindowNumbers() const
{
    return {m_controls->windowNumber(), m_grip->windowNumber()};
}

std::optional<platform::capture::ScreenInfo> CameraBubble::panelScreen() const
{
    // The monitor holding most of the bubble.
    const QRectF bubble = frame();
    std::optional<platform::capture::ScreenInfo> best;
    double bestArea = 0;
    for (const auto& screen : m_registry.screens()) {
        const QRectF common = screen.frame.intersected(bubble);
        const double area = common.width() * common.height();
        // Rectangles that do not meet give an area of 0, which never beats the initial 0, so a
        // bubble off every monitor yields none. On a tie the screen listed first wins.
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    return best;
}

QRectF CameraBubble::visibleFrame() const
{
    if (const auto screen = panelScreen())
        return screen->visibleFrame;
    if (const auto primary = m_registry.primary())
        return primary->visibleFrame;
    // With no monitor known the bubble's own frame is returned, so callers still have a rectangle
    // to clamp to.
    return frame();
}

void CameraBubble::setFrame(const QRectF& target)
{
    const QRect placed = m_registry.geometry().toTopLeft(target).toRect();
    if (placed != m_panel->geometry())
        m_panel->setGeometry(placed);
    // The view follows at once, not on the window's next resize event, so
    // the picture and the ring change with the frame.
    m_host->setGeometry(QRect(QPoint(0, 0), placed.size()));
    // Called outright because Qt sends no resize event when the size is unchanged, and puts it off
    // for a hidden widget until that is shown.
    m_host->relayout();
    layoutChrome();
}

void CameraBubble::save(const QRectF& target)
{
    // The screen is the one the bubble is on now, not the one `target` lies on. The callers here
    // save before moving, with a target already clamped to that same screen's visible frame.
    auto screen = panelScreen();
    if (!screen)
        screen = m_registry.primary();
    if (!screen)
        return;
    CameraBubblePrefs(m_store).save(target, *screen, m_shape);
}

bool CameraBubble::eventFilter(QObject* watched, QEvent* event)
{
    // A panel resized from elsewhere (a window manager would not; the
    // group's move does not) still keeps its view filling it.
    if (watched == m_panel.get() && event->type() == QEvent::Resize)
        m_host->setGeometry(QRect(QPoint(0, 0), m_panel->size()));
    // The base class returns false, so the panel still handles the event itself.
    return QObject::eventFilter(watched, event);
}

void CameraBubble::show()
{
    // Set before anything else because the completion of a hide() still fading checks it and must
    // then leave the windows alone.
    m_isShown = true;
    m_panel->setAlphaValue(0);
    m_panel->orderFront();
    for (HUDPanel* chrome : {m_controls.get(), m_grip.get()}) {
        chrome->orderFront();
        // After a show() that interrupts a hide(), or a second show() in a row, the chrome is
        // still in the group and must not be added twice.
        if (!m_children->contains(chrome->windowHandle()))
            m_children->add(chrome->windowHandle());
    }
    layoutChrome();
    m_panel->fadeTo(1, kShowFade, easeOut());
}

void CameraBubble::hide()
{
    m_isShown = false;
    // The chrome goes at once, without a fade of its own, while the bubble fades out.
    setChrome(false, false);
    QPointer<CameraBubble> self(this);
    m_panel->fadeTo(0, kHideFade, easeOut(), [self] {
        if (!self || self->m_isShown)
            return;
        for (HUDPanel* chrome : {self->m_controls.get(), self->m_grip.get()}) {
            self->m_children->remove(chrome->windowHandle());
            chrome->orderOut();
        }
        self->m_panel->orderOut();
    });
}

void CameraBubble::close()
{
    m_isShown = false;
    stopAnimation();
    m_hideCheck.cancel();
    for (HUDPanel* chrome : {m_controls.get(), m_grip.get()}) {
        m_children->remove(chrome->windowHandle());
        chrome->orderOut();
    }
    // A hide's fade still running ends here, without its completion.
    m_panel->setAlphaValue(m_panel->alphaValue());
    m_panel->orderOut();
}

// Keeps the current aspect a = width / height. An upright 120×160 bubble has a = 0.75, so Medium
// gives 192 × 192 / 0.75 = 192×256; a wide 240×192 one has a = 1.25, so Small gives 150×120. A
// frame without height counts as square, and the floor of 0.01 keeps a frame without width from
// causing a division by zero.
QSizeF CameraBubble::presetSize(Size size) const
{
    const QSizeF current = frame().size();
    const double a = current.height() > 0 ? current.width() / current.height() : 1.0;
    switch (m_shape) {
    case CameraBubbleShape::Circle: return {side(size), side(size)};
    case CameraBubbleShape::Vertical: {
        const double v = shortSide(size, m_shape);
        return {v, roundPoint(v / std::max(a, 0.01))};
    }
    case CameraBubbleShape::Horizontal: {
        const double v = shortSide(size, m_shape);
        return {roundPoint(a * v), v};
    }
    }
    return {side(size), side(size)};
}

void CameraBubble::setSize(Size size) { resizeToward(presetSize(size), true); }

void CameraBubble::setSide(double side, bool animated)
{
    const QSizeF current = frame().size();
    // The short side is taken as at least 1 to avoid dividing by zero. With a 240×192 frame and a
    // side of 120, the new size is 240 × 120 / 192 = 150 by 120.
    const double m = std::max(1.0, std::min(current.width(), current.height()));
    resizeToward(QSizeF(current.width() * side / m, side * current.height() / m), animated);
}

void CameraBubble::resizeToward(const QSizeF& size, bool animated)
{
    const QRectF visible = visibleFrame();
    // The shape's own limits are applied first and the screen's room second, so the fit to the
    // screen has the last word on size. Only then is the position clamped, which may shift the
    // centre.
    const QSizeF s = CameraBubblePrefs::fit(CameraBubbleShapes::clamp(m_shape, size), visible);
    QRectF target(QPointF(0, 0), s);
    target.moveCenter(frame().center());
    target = integral(CameraBubblePrefs::clamp(target, visible));
    // Stored before the move, so the target is remembered even if the animation is cut short.
    save(target);
    if (animated) {
        animateTo(target, cornerRadius());
        return;
    }
    // An animation left running would overwrite the new frame on its next tick, and a leftover
    // override would hold the corners at a radius from the middle of that animation.
    stopAnimation();
    m_host->setCornerOverride(std::nullopt);
    setFrame(target);
    updateSelection();
}

void CameraBubble::setShape(CameraBubbleShape shape)
{
    if (shape == m_shape)
        return;
    // Read before the shape changes, since cornerRadius() asks the view for its shape and would
    // then answer for the new one.
    const double fromRadius = cornerRadius();
    m_shape = shape;
    m_host->setShape(shape);
    CameraBubblePrefs prefs(m_store);
    // Only the choice of shape depends on this flag; save() below stores the size and place for
    // the shape either way.
    if (m_shapeSwitching)
        prefs.setShape(shape);
    const QRectF visible = visibleFrame();
    QRectF target(QPointF(0, 0), CameraBubblePrefs::fit(prefs.size(shape), visible));
    target.moveCenter(frame().center());
    target = integral(CameraBubblePrefs::clamp(target, visible));
    save(target);
    animateTo(target, fromRadius);
    updateSelection(target.size());
    // Reported last, when shape() and the store already hold the new state; the animation has only
    // just begun, so frame() is still the old one.
    if (onShapeChanged)
        onShapeChanged(shape);
}

void CameraBubble::stopAnimation() { m_animation.cancel(); }

void CameraBubble::clearCornerOverride() { m_host->setCornerOverride(std::nullopt); }

void CameraBubble::animateTo(const QRectF& target, double fromRadius)
{
    stopAnimation();
    platform::Scheduler& scheduler = platform::Scheduler::current();
    const QRectF from = frame();
    const double toRadius = ruleRadius(m_shape, target.size());
    const auto start = scheduler.now();
    // The target size is passed because the frame still has the old one; the marks change at the
    // start of the animation instead of its end.
    updateSelection(target.size());
    // The frame and the ring's radius move together, tick by tick, along a
    // critically damped spring.
    m_animation = scheduler.every(kAnimationTick, this, [this, &scheduler, from, target, fromRadius, toRadius, start] {
        // Progress comes from the elapsed time, not from a count of ticks, so late ticks make the
        // steps coarser but do not lengthen the animation.
        const double t = std::chrono::duration<double>(scheduler.now() - start).count();
        if (scheduler.now() - start >= kAnimation) {
            m_animation.cancel();
            // With the override gone the radius follows the shape's rule again, so later resizes
            // round the corners correctly.
            m_host->setCornerOverride(std::nullopt);
            setFrame(target);
            updateSelection();
            return;
        }
        // Rises from 0 without overshooting: about 0.47 after 0.1 s and 0.9993 at 0.6 s, so the
        // final jump to the exact target covers less than a thousandth of the way.
        const double p = 1 - std::exp(-16 * t) * (1 + 16 * t);
        const auto step = [p](double a, double b) { return roundPoint(a + (b - a) * p); };
        m_host->setCornerOverride(fromRadius + (toRadius - fromRadius) * p);
        setFrame(QRectF(step(from.x(), target.x()), step(from.y(), target.y()), step(from.width(), target.width()),
                        step(from.height(), target.height())));
    });
}

void CameraBubble::keepInside(const QRectF& bounds)
{
    const QRectF current = frame();
    if (bounds.contains(current))
        return;
    // Leaves a 16-point margin on both sides. Writing the test below as !(a > 40) turns away a NaN
    // as well.
    const double a = std::min(bounds.width(), bounds.height()) - 32;
    if (!(a > 40))
        return;
    const double longSide = std::max(current.width(), current.height());
    // This limits the long side. In an 800×532 area a = 500, so a 340-point circle shrinks to 500
    // / 2.5 = 200; in an area 132 high a = 100 would give 40, and the floor makes it 80. A bubble
    // already smaller than the limit keeps its size.
    const double wanted = std::min(longSide, std::max(a / 2.5, 80.0));
    const double k = longSide > 0 ? wanted / longSide : 1.0;
    // In bottom-left space QRectF's top() is the smallest y, so this is the area's lower edge.
    const QRectF target = integral(QRectF(bounds.left() + 16, bounds.top() + 16, roundPoint(current.width() * k),
                                          roundPoint(current.height() * k)));
    stopAnimation();
    m_host->setCornerOverride(std::nullopt);
    setFrame(target);
    updateSelection();
}

} // namespace nuvaro::overlays
