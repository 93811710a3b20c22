/*
 * Gets a PDF into a view with its tiles drawn, and supplies the documents the view tests load,
 * either drawn from lines of text or read from the data folder.
 */
#include "PdfFixtures.h"

#include "platform/pdf/PdfView.h"
#include "support/DrawnPdf.h"

#include <QFile>
#include <QTest>

namespace nuvaro::platform::pdf::test {

bool showDrawn(PdfView& view, const QByteArray& pdf, QSize size)
{
    view.resize(size);
    view.show();
    // A document the view refuses gives false at once, without the wait of up to 10 s.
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
    QList<QList<nuvaro::test::DrawnLine>> drawn;
    for (const QStringList& lines : pages)
        drawn.append(nuvaro::test::column(lines));
    return nuvaro::test::drawnPdf(drawn);
}

QByteArray linkedRotatedPdf()
{
    QFile file(QStringLiteral(NUVARO_PDF_TEST_DATA "/linked-rotated.pdf"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace nuvaro::platform::pdf::test
