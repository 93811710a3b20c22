#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>

namespace nuvaro::bench {

// The text PDF the PDF benchmarks read: A4 pages of 46 lines of DejaVu Sans
// 11 pt, line 20 of each "Page <n> holds a needle in its text" and the
// others "<line> Lorem ipsum…".
inline QByteArray loremPdf(int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    painter.setFont(font);
    const QString line = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
                                        "tempor incididunt ut labore");
    for (int p = 0; p < pages; ++p) {
        if (p > 0)
            writer.newPage();
        for (int l = 0; l < 46; ++l) {
            const QString text = l == 20 ? QStringLiteral("Page %1 holds a needle in its text").arg(p)
                                         : QStringLiteral("%1 %2").arg(l).arg(line);
            painter.drawText(QPointF(56, 60 + 16 * l), text);
        }
    }
    painter.end();
    return bytes;
}

} // namespace nuvaro::bench
