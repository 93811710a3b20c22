#pragma once

#include "platform/desktop/ReduceMotion.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWidget>

namespace nuvaro::test {

// Switches the desktop's reduce-motion preference and waits until the
// process's shared reader sees it; false when the desktop's schema is
// missing (the reader then stays off).
inline bool setReduceMotion(bool on)
{
    if (!setDesktopAnimations(!on))
        return false;
    auto& shared = platform::ReduceMotion::shared();
    if (!shared.isBacked())
        return false;
    return QTest::qWaitFor([&] { return shared.isOn() == on; }, 10000);
}

// Sends `widget` a left-button press, drag or release at `at` (its own coordinates).
inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF at)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapTo(widget->window(), at), widget->mapToGlobal(at), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Saves `widget` over a dark desk as NAME.png in $NUVARO_SPATIAL_PNG_DIR, when set.
inline void renderSpatial(QWidget* widget, const QString& name)
{
    const QByteArray folder = qgetenv("NUVARO_SPATIAL_PNG_DIR");
    if (folder.isEmpty())
        return;
    const int pad = 16;
    QImage image((widget->size() + QSize(2 * pad, 2 * pad)) * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(QColor(28, 34, 48));
    QPainter painter(&image);
    painter.fillRect(QRect(0, (widget->height() + 2 * pad) / 2, widget->width() + 2 * pad, widget->height()),
                     QColor(200, 205, 215));
    // Drawn at the origin first: Qt 6.4 offsets opacity effects twice when
    // rendering at an offset.
    QImage view(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    view.setDevicePixelRatio(2);
    view.fill(Qt::transparent);
    widget->render(&view, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.drawImage(QPoint(pad, pad), view);
    painter.end();
    image.save(QString::fromLocal8Bit(folder) + u'/' + name + QStringLiteral(".png"));
}

} // namespace nuvaro::test
