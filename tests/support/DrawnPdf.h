#pragma once

#include <QBuffer>
#include <QFont>
#include <QList>
#include <QPainter>
#include <QPdfWriter>
#include <QPointF>
#include <QString>

namespace nuvaro::test {

// A line of text drawn at its baseline's left end, in points from the page's
// top left.
struct DrawnLine {
    QPointF at;
    QString text;
};

// A PDF of 400 × 300 pt pages holding their lines in DejaVu Sans 14 pt
// (header only: the suites that include it link Qt Gui).
inline QByteArray drawnPdf(const QList<QList<DrawnLine>>& pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(400, 300), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    painter.setFont(font);
    for (qsizetype p = 0; p < pages.size(); ++p) {
        if (p > 0)
            writer.newPage();
        for (const DrawnLine& line : pages[p])
            painter.drawText(line.at, line.text);
    }
    painter.end();
    return bytes;
}

// Lines from the top left, 24 pt apart.
inline QList<DrawnLine> column(const QStringList& lines, double x = 40, double top = 40)
{
    QList<DrawnLine> drawn;
    for (qsizetype i = 0; i < lines.size(); ++i)
        drawn.append({QPointF(x, top + 24 * i), lines[i]});
    return drawn;
}

} // namespace nuvaro::test
