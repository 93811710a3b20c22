#include "screenshots/ThumbnailPanel.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>

namespace nuvaro::screenshots {

ThumbnailPanel::ThumbnailPanel(const QRect& frame)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(frame);
    // The native window now, so that its first map already carries the hints.
    winId();
}

ThumbnailPanel::~ThumbnailPanel() = default;

void ThumbnailPanel::orderFront()
{
    m_orderedFront = true;
    applyAlpha();
}

void ThumbnailPanel::orderOut()
{
    m_orderedFront = false;
    hide();
}

void ThumbnailPanel::setAlphaValue(double alpha)
{
    m_alpha = std::clamp(alpha, 0.0, 1.0);
    applyAlpha();
}

void ThumbnailPanel::applyAlpha()
{
    if (!m_orderedFront)
        return;
    if (m_alpha <= 0) {
        hide();
        return;
    }
    setWindowOpacity(m_alpha);
    if (!isVisible())
        show();
}

void ThumbnailPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only X11 cuts windows to shape; elsewhere (offscreen) there is nothing to cut.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

} // namespace nuvaro::screenshots
