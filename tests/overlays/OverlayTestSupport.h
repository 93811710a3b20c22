#pragma once

#include <QApplication>
#include <QByteArray>
#include <QMouseEvent>
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>

#include "support/UrlCatcher.h"

namespace nuvaro::test {

// Saves `widget` drawn over a backdrop (translucent overlays are judged
// over a desktop) as NAME.png in $NUVARO_OVERLAYS_PNG_DIR, when set.
inline void renderOverlay(QWidget* widget, const QString& name, const QColor& backdrop = QColor(90, 110, 140))
{
    const QByteArray folder = qgetenv("NUVARO_OVERLAYS_PNG_DIR");
    if (folder.isEmpty())
        return;
    const int pad = 16;
    QImage image(widget->size() + QSize(2 * pad, 2 * pad), QImage::Format_ARGB32_Premultiplied);
    image.fill(backdrop);
    QPainter painter(&image);
    // A light stripe shows how translucent the overlay is.
    painter.fillRect(QRect(0, image.height() / 2, image.width(), image.height() / 2), QColor(235, 235, 225));
    painter.end();
    widget->render(&image, QPoint(pad, pad), QRegion(), QWidget::DrawChildren);
    image.save(QString::fromLocal8Bit(folder) + u'/' + name + QStringLiteral(".png"));
}

// Sends `widget` a mouse event at `at`, given in the widget's bottom-left
// coordinates (origin at its bottom-left corner, y upwards), as overlay
// views that keep that space are driven.
inline void sendMouseBottomLeft(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
                                Qt::MouseButtons buttons)
{
    const QPointF local(at.x(), widget->height() - at.y());
    QMouseEvent event(type, local, widget->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The schemes whose links the overlays' tests catch.
inline QStringList caughtSchemes()
{
    return {QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("file"), QStringLiteral("javascript")};
}

} // namespace nuvaro::test
