/*
 * Opens PDFs built in memory and checks the reason given when opening fails, the page geometry,
 * and that text and its boxes agree in both directions. The round trip takes a line's box from the
 * page text and must read the same text back through it.
 */
#include "PdfFixtures.h"
#include "shell/QtPrinters.h"

#include "platform/pdf/PdfDocument.h"

#include <gtest/gtest.h>

using namespace nuvaro::platform::pdf;
using namespace nuvaro::platform::pdf::test;

TEST(PdfDocument, TellsUnreadableFromLocked)
{
    const struct {
        const char* what;
        QByteArray bytes;
        PdfOpenFailure failure;
    } rows[] = {
        {"nothing", QByteArray(), PdfOpenFailure::Unreadable},
        {"no PDF", QByteArray("%PDF-1.4 not really"), PdfOpenFailure::Unreadable},
        {"a password", lockedPdf(), PdfOpenFailure::Locked},
    };
    for (const auto& row : rows) {
        // Starts from the value the row does not expect, so the comparison passes only if open()
        // really wrote the failure.
        PdfOpenFailure failure = row.failure == PdfOpenFailure::Locked ? PdfOpenFailure::Unreadable
                                                                       : PdfOpenFailure::Locked;
        EXPECT_FALSE(PdfDocument::open(row.bytes, &failure)) << row.what;
        EXPECT_EQ(failure, row.failure) << row.what;
    }
    EXPECT_TRUE(PdfDocument::open(emptyPagesPdf({QStringLiteral("0 0 200 100")})));
}

TEST(PdfDocument, PagesTextAndTheTextUnderARectangle)
{
    const auto document = PdfDocument::open(linkedRotatedPdf());
    ASSERT_TRUE(document);
    ASSERT_EQ(document->pageCount(), 2);
    const PdfPageGeometry plain = document->geometry(0);
    EXPECT_EQ(plain.rotation, 0);
    EXPECT_EQ(plain.cropBox(), QRectF(0, 0, 300, 200));
    const PdfPageGeometry turned = document->geometry(1);
    EXPECT_EQ(turned.rotation, 90);
    EXPECT_EQ(turned.size, QSizeF(180, 260));
    // The crop box stays in the unturned page's coordinates, 260 by 180, while the size above is
    // as displayed, with the sides swapped by the 90 degree rotation.
    EXPECT_EQ(turned.cropBox(), QRectF(20, 10, 260, 180));

    // Read again under the boxes of the text, on either page; on the turned
    // page the line runs down the display.
    for (int page = 0; page < 2; ++page) {
        const PdfPageTextPtr text = document->text(page);
        const QList<QRectF> lines = text->lineBoxes(0, text->size());
        ASSERT_EQ(lines.size(), 1) << page;
        EXPECT_EQ(document->textIn(page, lines[0]), text->text()) << page;
        const auto under = text->rangeIn(lines[0]);
        ASSERT_TRUE(under) << page;
        EXPECT_EQ(text->text().mid(under->first, under->second), text->text()) << page;
        // Page 0 must give false on both sides and page 1 true: only the turned line is taller
        // than wide.
        EXPECT_EQ(page == 1, lines[0].height() > lines[0].width()) << page;
    }
    EXPECT_EQ(document->textIn(0, QRectF()), QString());
    EXPECT_EQ(document->textIn(0, QRectF(0, 0, 5, 5)), QString());
    EXPECT_FALSE(document->text(0)->rangeIn(QRectF(0, 0, 5, 5)));
    // The document has two pages. An index past the end still gives a text object that can be
    // dereferenced, and it is empty.
    EXPECT_TRUE(document->text(7)->isEmpty());
}
