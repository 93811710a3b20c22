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

QByteArray emptyPagesPdf(const QStringList& mediaBoxes, const QByteArray& trailer)
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    QByteArray kids;
    for (qsizetype i = 0; i < mediaBoxes.size(); ++i)
        kids += QByteArray::number(i + 3) + " 0 R ";
    objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(mediaBoxes.size()) + " >>");
    for (const QString& box : mediaBoxes)
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [" + box.toLatin1() + "] >>");
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " + trailer + " >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray lockedPdf()
{
    // Standard security with a user password: the owner and user keys are
    // made up, so the empty password opens nothing.
    const QByteArray key = QByteArray(32, '\x5a').toHex();
    return emptyPagesPdf({QStringLiteral("0 0 200 100")},
                         "/Encrypt << /Filter /Standard /V 1 /R 2 /O <" + key + "> /U <" + key +
                             "> /P -4 >> /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
}

} // namespace nuvaro::platform::pdf::test
