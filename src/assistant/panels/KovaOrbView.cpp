#include "assistant/panels/KovaOrbView.h"

#include "platform/desktop/HapticFeedback.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace nuvaro::assistant {

KovaOrbView::KovaOrbView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Kova assistant"));
    setAccessibleDescription(QStringLiteral("Opens the Nuvaro AI assistant. Drag to move."));
    setToolTip(QStringLiteral("Kova assistant"));
    setFocusPolicy(Qt::NoFocus);
}

void KovaOrbView::setActive(bool on)
{
    if (m_active == on)
        return;
    m_active = on;
    update();
}

void KovaOrbView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const QRectF r = bounds.adjusted(8, 8, -8, -8);

    // The halo: the orange disc with a soft glow around it.
    const QPointF centre = r.center();
    const double radius = r.width() / 2;
    QRadialGradient glow(centre, radius + 8);
    glow.setColorAt(radius / (radius + 8), QColor::fromRgbF(1.0, 0.42, 0.12, 0.7));
    glow.setColorAt(1.0, QColor::fromRgbF(1.0, 0.42, 0.12, 0.0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, radius + 8, radius + 8);

    // The body, lit from the upper left (the gradient's start point is
    // given bottom-up).
    QRadialGradient sphere(QPointF(r.left() + 0.38 * r.width(), r.top() + (1 - 0.62) * r.height()),
                           std::hypot((1.1 - 0.38) * r.width(), (0.62 + 0.1) * r.height()));
    sphere.setColorAt(0.0, QColor::fromRgbF(1.0, 206 / 255.0, 84 / 255.0));
    sphere.setColorAt(0.7, QColor::fromRgbF(1.0, 107 / 255.0, 31 / 255.0));
    sphere.setColorAt(1.0, QColor::fromRgbF(0.85, 0.30, 0.08));
    painter.setBrush(sphere);
    painter.drawEllipse(r);

    // The shine: inset by 18 % and moved left and up.
    QRectF shine = r.adjusted(0.18 * r.width(), 0.18 * r.height(), -0.18 * r.width(), -0.18 * r.height());
    shine.translate(-0.08 * r.width(), -0.1 * r.height());
    QRadialGradient highlight(shine.center(), shine.width() / 2 * std::sqrt(2.0));
    highlight.setColorAt(0.0, QColor::fromRgbF(1, 1, 1, 0.55));
    highlight.setColorAt(1.0, QColor::fromRgbF(1, 1, 1, 0.0));
    painter.setBrush(highlight);
    painter.drawEllipse(shine);

    if (m_active) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor::fromRgbF(1.0, 206 / 255.0, 84 / 255.0, 0.9), 2));
        painter.drawEllipse(bounds.adjusted(3, 3, -3, -3));
    }
}

void KovaOrbView::press(const QPointF& global)
{
    m_dragStart = global;
    m_dragged = false;
    if (onPress)
        onPress();
}

void KovaOrbView::moveTo(const QPointF& global)
{
    if (!m_dragStart)
        return;
    const QPointF delta = global - *m_dragStart;
    if (!m_dragged && std::hypot(delta.x(), delta.y()) < kDragThreshold)
        return;
    m_dragged = true;
    if (onDrag)
        onDrag(delta);
}

void KovaOrbView::release()
{
    if (!m_dragStart)
        return;
    m_dragStart.reset();
    if (m_dragged) {
        if (onDragEnd)
            onDragEnd();
        return;
    }
    platform::HapticFeedback::current().perform(platform::HapticFeedback::Pattern::Generic);
    if (onClick)
        onClick();
}

void KovaOrbView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        press(event->globalPosition());
    event->accept();
}

void KovaOrbView::mouseMoveEvent(QMouseEvent* event)
{
    moveTo(event->globalPosition());
    event->accept();
}

void KovaOrbView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        release();
    event->accept();
}

void KovaOrbView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = menuProvider ? menuProvider() : nullptr;
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace nuvaro::assistant
