#include "PdfFixtures.h"

#include "platform/pdf/PdfView.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QTest>

namespace nuvaro::platform::pdf::test {

bool showDrawn(PdfView& view, const QByteArray& pdf, QSize size)
{
    view.resize(size);
    view.show();
    return view.setDocumentData(pdf) && drawn(view);
}

bool drawn(PdfView& view)
{
    return QTest::qWaitFor([&] {
        view.viewport()->repaint();
        return view.isViewportDrawn();
    }, 10000);
}

QByteArray textPdf(const QList<QStringList>& pages)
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
        for (qsizetype l = 0; l < pages[p].size(); ++l)
            painter.drawText(QPointF(40, 40 + 24 * l), pages[p][l]);
    }
    painter.end();
    return bytes;
}

QByteArray linkedRotatedPdf()
{
    QFile file(QStringLiteral(NUVARO_PDF_TEST_DATA "/linked-rotated.pdf"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace nuvaro::platform::pdf::test
