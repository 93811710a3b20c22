/*
 * Keeps a panel's frame in bottom-left points, converts it for the screen, and lets a grip widget
 * drag the window. A press on the grip records the pointer and the window origin, each move
 * computes a new origin from those two through dragOrigin(), and the release reports through
 * onUserMoved. A double-click reports through onResetPosition instead. Both classes hold a
 * reference to the screen registry, which must outlive them.
 */
#include "recorder/RecorderGlassPanel.h"

#include "overlays/RecorderChoice.h"
#include "recorder/RecorderControlStyles.h"

#include <QAccessibleWidget>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace nuvaro::recorder {
namespace {

using platform::capture::ScreenInfo;

// Position and size are rounded separately, halves away from zero: x 10.5 with width 20.4 becomes
// 11 and 20.
QRect placed(const QRectF& topLeft)
{
    return {int(std::lround(topLeft.x())), int(std::lround(topLeft.y())), int(std::lround(topLeft.width())),
            int(std::lround(topLeft.height()))};
}

overlays::HUDPanel::Options panelOptions()
{
    overlays::HUDPanel::Options options;
    // The grip moves it, not a press on its background.
    options.movable = false;
    options.level = static_cast<int>(platform::WindowLevel::SetupFloat);
    return options;
}

// Assistive technologies announce the grip as a handle, not a plain pane.
class GripAccessible : public QAccessibleWidget {
public:
    explicit GripAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Grip) {}
};

// Returning null lets Qt go on to its other factories. The string must match the grip's full class
// name, namespace included, so renaming either without the other loses the handle role.
QAccessibleInterface* gripAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("nuvaro::recorder::RecorderGrip") && object && object->isWidgetType())
        return new GripAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

RecorderGlassPanel::RecorderGlassPanel(const QRectF& contentRect, const platform::capture::ScreenRegistry& screens)
    : overlays::HUDPanel(placed(screens.geometry().toTopLeft(contentRect)), panelOptions()), m_screens(screens),
      m_frame(contentRect)
{
    setAllowsKey(true);
    setRecorderScheme(this, platform::ColorScheme::Scheme::Dark);
}

// m_frame keeps the unrounded value, so an animation or a drag that reads it back does not pick up
// rounding from the window. It is set first, so code that runs during setGeometry() sees the new
// frame.
void RecorderGlassPanel::setFrame(const QRectF& frame)
{
    m_frame = frame;
    setGeometry(placed(m_screens.geometry().toTopLeft(frame)));
}

// Compares overlap areas: a 200 × 100 panel with 150 points of its width on one monitor and 50 on
// the next scores 15000 against 5000. On a tie the first monitor listed wins, and zero overlap
// never counts.
std::optional<ScreenInfo> RecorderGlassPanel::screen() const
{
    std::optional<ScreenInfo> best;
    qreal bestArea = 0;
    for (const ScreenInfo& s : m_screens.screens()) {
        const QRectF overlap = s.frame.intersected(m_frame);
        const qreal area = overlap.width() * overlap.height();
        if (area > bestArea) {
            bestArea = area;
            best = s;
        }
    }
    return best;
}

RecorderGrip::RecorderGrip(const platform::capture::ScreenRegistry& screens, QWidget* parent)
    : QWidget(parent), m_screens(screens)
{
    // A function-local static, so the factory is installed once however many grips are made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(gripAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAccessibleName(tr("Move these controls"));
    setToolTip(tr("Drag to move · double-click to put back"));
    setCursor(Qt::OpenHandCursor);
    // The gaps between the dots take presses too, whatever mask the widget is given.
    setAttribute(Qt::WA_MouseNoMask);
}

// Works from the start of the drag, not from the last move, so clamping and rounding do not add
// up. With bounds from 0 to 1000 and a window 300 wide that started at 600, a pointer 200 to the
// right gives 800, clamped to 700; back at 50 to the right it gives 650.
QPointF RecorderGrip::dragOrigin(const QPointF& startOrigin, const QPointF& startPointer, const QPointF& pointer,
                                 const QSizeF& size, const std::optional<QRectF>& bounds)
{
    QPointF origin = startOrigin + (pointer - startPointer);
    if (bounds) {
        // Right and top edges win when the window is larger than the frame.
        origin.setX(std::min(std::max(origin.x(), bounds->left()), bounds->right() - size.width()));
        // bottom() is the upper edge here: a window 900 high in bounds from 0 to 800 gets y -100,
        // so its top stays at 800 and the overflow goes below.
        origin.setY(std::min(std::max(origin.y(), bounds->top()), bounds->bottom() - size.height()));
    }
    // Whole points, halves away from zero.
    return {std::round(origin.x()), std::round(origin.y())};
}

// Uses the global cursor position, because positions relative to the grip shift as the window
// moves under the pointer.
QPointF RecorderGrip::pointer() const
{
    return m_screens.geometry().toBottomLeft(QPointF(QCursor::pos()));
}

// topLeft() is the lower-left corner in bottom-left points. A RecorderGlassPanel gives its own
// unrounded frame; other windows are converted from their screen geometry.
QPointF RecorderGrip::windowOrigin() const
{
    if (auto* panel = qobject_cast<RecorderGlassPanel*>(window()))
        return panel->frame().topLeft();
    return m_screens.geometry().toBottomLeft(QRectF(window()->frameGeometry())).topLeft();
}

QSizeF RecorderGrip::windowSize() const
{
    if (auto* panel = qobject_cast<RecorderGlassPanel*>(window()))
        return panel->frame().size();
    return QSizeF(window()->frameGeometry().size());
}

void RecorderGrip::setWindowOrigin(const QPointF& origin)
{
    if (auto* panel = qobject_cast<RecorderGlassPanel*>(window())) {
        panel->setFrameOrigin(origin);
        return;
    }
    // The conversion needs the height as well, because the origin is the lower corner while move()
    // takes the upper one.
    const QRectF topLeft = m_screens.geometry().toTopLeft(QRectF(origin, windowSize()));
    window()->move(QPoint(int(std::lround(topLeft.x())), int(std::lround(topLeft.y()))));
}

// Two columns of three dots, 8 × 13 points in all, centred in the widget.
void RecorderGrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.38f));
    const QPointF c = QRectF(rect()).center();
    for (qreal dx : {-2.5, 2.5})
        for (qreal dy : {-5.0, 0.0, 5.0})
            painter.drawEllipse(QPointF(c.x() + dx, c.y() + dy), 1.5, 1.5);
}

// Other buttons are ignored, so the event goes on to the parent. Both anchors are taken here and
// stay fixed for the whole drag.
void RecorderGrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_startMouse = pointer();
    m_startOrigin = window() ? windowOrigin() : QPointF();
    m_moved = false;
    m_pressed = true;
    setCursor(Qt::ClosedHandCursor);
    overlays::recorderHaptic(platform::HapticFeedback::Pattern::Generic);
    event->accept();
}

void RecorderGrip::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_pressed || !window())
        return;
    const QPointF at = pointer();
    // The monitor under the pointer comes first, so a drag can cross to another one. If neither it
    // nor the panel's own is found, the move is unbounded.
    std::optional<QRectF> bounds;
    if (const auto under = m_screens.screenAt(at))
        bounds = under->visibleFrame;
    else if (auto* panel = qobject_cast<RecorderGlassPanel*>(window()); panel && panel->screen())
        bounds = panel->screen()->visibleFrame;
    // Counts as a move even if clamping leaves the window where it was.
    m_moved = true;
    setWindowOrigin(dragOrigin(m_startOrigin, m_startMouse, at, windowSize(), bounds));
}

void RecorderGrip::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    setCursor(Qt::OpenHandCursor);
    // Also catches the release that ends a double-click, so putting the panel back is not reported
    // as a drag.
    if (!m_pressed)
        return;
    m_pressed = false;
    if (!m_moved)
        return;
    overlays::recorderHaptic(platform::HapticFeedback::Pattern::Generic);
    if (auto* panel = qobject_cast<RecorderGlassPanel*>(window()); panel && panel->onUserMoved)
        panel->onUserMoved();
}

// Qt sends this in place of the second press, after the first press and release have been handled.
void RecorderGrip::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    // The second press of a double-click starts no drag.
    m_pressed = false;
    overlays::recorderHaptic(platform::HapticFeedback::Pattern::LevelChange);
    if (auto* panel = qobject_cast<RecorderGlassPanel*>(window()); panel && panel->onResetPosition)
        panel->onResetPosition();
}

} // namespace nuvaro::recorder
