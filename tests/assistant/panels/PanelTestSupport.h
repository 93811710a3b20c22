#pragma once

#include "assistant/panels/KovaStyle.h"

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace nuvaro::test {

// Saves `panel` drawn over a backdrop (translucent glass is judged over a
// desktop: a dark band and a light one) as NAME.png in
// $NUVARO_ASSISTANT_PNG_DIR, when set.
inline void renderPanel(QWidget* panel, const QString& name)
{
    const QByteArray folder = qgetenv("NUVARO_ASSISTANT_PNG_DIR");
    if (folder.isEmpty())
        return;
    const int pad = 16;
    QImage image(panel->size() + QSize(2 * pad, 2 * pad), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(70, 90, 120));
    QPainter painter(&image);
    painter.fillRect(QRect(0, image.height() / 2, image.width(), image.height() / 2), QColor(225, 228, 220));
    painter.end();
    panel->render(&image, QPoint(pad, pad), QRegion(), QWidget::DrawChildren);
    image.save(QDir(QString::fromLocal8Bit(folder)).filePath(name + QStringLiteral(".png")));
}

} // namespace nuvaro::test
