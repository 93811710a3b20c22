/*
 * Checks how quotes, start and end words or rectangles are located in a PDF's text. Most tests
 * draw a small PDF, create a resolver from its bytes, resolve a list of anchors and compare the
 * hits, each with the tier that found it, and the anchors reported missing. Anchors count pages
 * from one, hits and the PDF document from zero. Ranges are checked by reading the text back from
 * a separately opened document, and rectangles by converting between page coordinates and
 * percentages of the page as displayed.
 */
#include "support/DrawnPdf.h"

#include "platform/pdf/PdfDocument.h"
#include "spatial/documents/SpatialPDFResolver.h"
#include "spatial/data/QtPrinters.h"
#include "spatial/documents/DocPrinters.h"
#include "support/PdfBytes.h"

#include <QCoroTask>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <cmath>

using nuvaro::platform::pdf::PdfDocument;
using nuvaro::platform::pdf::PdfPageGeometry;
using nuvaro::spatial::SpatialDocAnchor;
using nuvaro::spatial::SpatialDocResult;
using nuvaro::spatial::SpatialPDFHit;
using nuvaro::spatial::SpatialPDFResolution;
using nuvaro::spatial::SpatialPDFResolver;
using nuvaro::spatial::SpatialTextRange;
using nuvaro::test::column;
using nuvaro::test::drawnPdf;
using Missing = SpatialDocResult::Missing;

namespace nuvaro::spatial {
// GoogleTest finds this through the argument's namespace, so it has to stay in the namespace of
// SpatialPDFHit.
void PrintTo(const SpatialPDFHit& h, std::ostream* os)
{
    *os << "{i " << h.i << ", " << h.tier.toStdString() << ", page " << h.page << ", " << h.ranges.size()
        << " ranges, " << h.boxes.size() << " boxes}";
}
} // namespace nuvaro::spatial

namespace {

// The page counts from one. Without a quote the anchor can still be found by start and end words
// or by rectangles, which the caller fills in.
SpatialDocAnchor pdfAnchor(int i, int page, std::optional<QString> quote)
{
    SpatialDocAnchor a;
    a.i = i;
    a.kind = SpatialDocAnchor::Kind::Pdf;
    a.page = page;
    a.quote = std::move(quote);
    return a;
}

// The document's page text at a range.
QString textAt(const QByteArray& pdf, int page, const SpatialTextRange& range)
{
    // Opens the PDF anew for each call, so ranges are held against text that did not come through
    // the resolver. The page counts from zero here, as in a hit.
    return PdfDocument::open(pdf)->text(page)->text().mid(range.location, range.length);
}

QStringList textsOf(const QByteArray& pdf, const SpatialPDFHit& hit)
{
    QStringList texts;
    for (const SpatialTextRange& r : hit.ranges)
        texts.append(textAt(pdf, hit.page, r));
    return texts;
}

// The last line is written with the single character U+FB01 for "fi", so a quote spelling "final"
// with two letters matches only if the ligature is treated as equal to them.
const QStringList kLease{
    QStringLiteral("The tenant shall pay the monthly rent on the first"),
    QStringLiteral("day of each month to the landlord in full. This"),
    QStringLiteral("agreement is \uFB01nal and binding on both parties."),
};

} // namespace

// Most anchors ask for page 2, the middle one, so that a quote can also be found on the page
// before or after. Each anchor is built to miss the stricter ways of matching and to be caught by
// the one expected.
TEST(SpatialPDFResolver, TiersInOrder)
{
    const QByteArray pdf = drawnPdf({
        column({"Notices go to the landlord's address in writing", "within five working days."}),
        // A running footer read between the two halves of a sentence.
        column(kLease + QStringList{"The deposit is returned within", "Page 2 of 9", "thirty days after the end."}),
        column({"Repairs are made by the landlord.", "Notices go to both parties."}),
    });
    const auto resolver = SpatialPDFResolver::create(pdf);
    ASSERT_TRUE(resolver);
    EXPECT_EQ(resolver->pageCount(), 3);
    EXPECT_FALSE(resolver->looksScanned());

    // No quote: the hit runs from the start of "tenant shall" to the end of "monthly rent", taking
    // in the words between.
    SpatialDocAnchor byEnds = pdfAnchor(5, 2, std::nullopt);
    byEnds.start = QStringLiteral("tenant shall");
    byEnds.end = QStringLiteral("monthly rent");
    SpatialDocAnchor dashes = byEnds;
    dashes.i = 6;
    // A quote made only of dashes and spaces counts as none, so this anchor gives the same hit as
    // the one it was copied from.
    dashes.quote = QStringLiteral(" - \u2013 ");
    // Anchors 0 to 2 differ from the page in case, in a line break and in the ligature, none of
    // which costs them the exact tier. Anchors 10 and 11 ask for pages 0 and 4 of a document of
    // three.
    const QList<SpatialDocAnchor> anchors{
        pdfAnchor(0, 2, QStringLiteral("MONTHLY rent")),
        pdfAnchor(1, 2, QStringLiteral("on the first day of each month")),
        pdfAnchor(2, 2, QStringLiteral("final and binding")),
        pdfAnchor(3, 2, QStringLiteral("the deposit is returned within thirty days after the end.")),
        pdfAnchor(4, 2, QStringLiteral("Repairs are made by the landlord")),
        byEnds,
        dashes,
        pdfAnchor(7, 2, QStringLiteral("Notices go to")),
        pdfAnchor(8, 2, QStringLiteral("The tenant shall pay the monthly rent on the fifteenth")),
        pdfAnchor(9, 2, QStringLiteral("nowhere to be found")),
        pdfAnchor(10, 0, QStringLiteral("tenant")),
        pdfAnchor(11, 4, QStringLiteral("tenant")),
        [] {
            // Names a block and no page, so it is reported as not found rather than as out of
            // range.
            SpatialDocAnchor reading;
            reading.i = 12;
            reading.block = 0;
            reading.quote = QStringLiteral("tenant");
            return reading;
        }(),
    };
    const SpatialPDFResolution result = resolver->resolve(anchors);

    // Flattens each hit to index, tier, page and texts, with a bar between ranges, so that one
    // comparison covers everything and a failure prints in readable form.
    QStringList tiers;
    for (const SpatialPDFHit& hit : result.found)
        tiers.append(QString::number(hit.i) + ":" + hit.tier + ":" + QString::number(hit.page) + ":" +
                     textsOf(pdf, hit).join('|'));
    // Anchor 8 ends in "fifteenth" where the page has "first", so its first eight words stand in
    // for the whole; the hit stops after "on" although the ninth word would match too. In anchor 3
    // the footer between the halves is left out, which gives two ranges.
    EXPECT_EQ(tiers, (QStringList{
                         "0:exact:1:monthly rent",
                         // Qt's shaping writes "fi" as the ligature.
                         QStringLiteral("1:exact:1:on the \uFB01rst\nday of each month"),
                         QStringLiteral("2:exact:1:\uFB01nal and binding"),
                         "3:split:1:The deposit is returned within|thirty days after the end.",
                         "4:near_page:2:Repairs are made by the landlord",
                         "5:exact:1:tenant shall pay the monthly rent",
                         "6:exact:1:tenant shall pay the monthly rent",
                         // On both neighbours: the page before wins.
                         "7:near_page:0:Notices go to",
                         "8:first_words:1:The tenant shall pay the monthly rent on",
                     }))
        << tiers.join('\n').toStdString();
    // Only anchor 9 was searched for on a valid page, which is why it alone carries "page".
    EXPECT_EQ(result.missing, (QList<Missing>{{9, "not_found", "page"},
                                              {10, "page_out_of_range", std::nullopt},
                                              {11, "page_out_of_range", std::nullopt},
                                              {12, "not_found", std::nullopt}}));
}

namespace {

QByteArray rotatedPdf()
{
    QFile file(QStringLiteral(NUVARO_ROTATED_PDF));
    // Empty when the file cannot be opened; the test using it then stops at its check that the
    // document opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// An anchor's rectangles limit which matches count: text too far below them is refused even if the
// quote fits. When no quote matches, the text under the rectangles can still give a hit.
TEST(SpatialPDFResolver, GeometricGate)
{
    const QByteArray pdf = drawnPdf({column({"The rent is due monthly."}, 40, 150)});
    const auto document = PdfDocument::open(pdf);
    ASSERT_TRUE(document);
    const PdfPageGeometry geometry = document->geometry(0);
    const auto text = document->text(0);
    const QList<QRectF> lines = text->lineBoxes(int(text->text().indexOf("rent")), 4);
    // Fatal, as the first box is used right after.
    ASSERT_EQ(lines.size(), 1);
    // The line boxes are in display coordinates, so they are taken back to page coordinates first
    // and then turned into percentages.
    const QPointF centre =
        SpatialPDFResolver::pctRect(geometry, geometry.pageToDisplay.inverted().mapRect(lines[0])).center();

    const auto resolver = SpatialPDFResolver::create(pdf);
    ASSERT_TRUE(resolver);
    const struct {
        double below; // the line's centre under the rectangle's bottom, in percent of the page's height
        bool found;
    } rows[] = {{0, true}, {4.0, true}, {4.1, false}};
    for (const auto& row : rows) {
        SpatialDocAnchor anchor = pdfAnchor(0, 1, QStringLiteral("rent"));
        // Percentages grow downwards, so subtracting lifts the rectangle above the line. With 4.0
        // it spans from 9 to 4 percent above the line's centre and still counts; at 4.1 the match
        // is refused.
        const double bottom = centre.y() - row.below;
        anchor.rects = {{centre.x() - 2, bottom - 5, centre.x() + 2, bottom}};
        const SpatialPDFResolution result = resolver->resolve({anchor});
        EXPECT_EQ(result.found.size(), row.found ? 1 : 0) << row.below;
        // The size check above does not stop the test, so an empty result must not be indexed
        // here.
        if (row.found && !result.found.isEmpty()) {
            EXPECT_EQ(result.found[0].tier, QStringLiteral("exact"));
        }
    }
    // Rectangles over printed text that no quote matches: the text under them.
    SpatialDocAnchor under = pdfAnchor(1, 1, QStringLiteral("late fee"));
    under.rects = {{centre.x() - 20, centre.y() - 2, centre.x() + 20, centre.y() + 2}};
    SpatialDocAnchor blank = under;
    blank.i = 2;
    // The same quote over an empty corner of the page: with no text under the rectangle there is
    // nothing to fall back on.
    blank.rects = {{5, 5, 20, 20}};
    const SpatialPDFResolution result = resolver->resolve({under, blank});
    ASSERT_EQ(result.found.size(), 1);
    EXPECT_EQ(result.found[0].tier, QStringLiteral("rects"));
    // A hit from rectangles has no place in the text, only boxes: the anchor's own rectangle in
    // page coordinates.
    EXPECT_TRUE(result.found[0].ranges.isEmpty());
    ASSERT_EQ(result.found[0].boxes.size(), 1);
    EXPECT_EQ(result.found[0].boxes[0], SpatialPDFResolver::pageRect(geometry, under.rects[0]));
    EXPECT_EQ(result.missing, (QList<Missing>{{2, "not_found", "page"}}));
}

// A document looks scanned when its first pages hold too little text: 15 characters a page are too
// few, 20 are enough.
TEST(SpatialPDFResolver, LooksScanned)
{
    // `pages` pages of `printed` characters, then `blank` empty ones.
    const auto pagesOf = [](int pages, int printed, int blank = 0) {
        QList<QList<nuvaro::test::DrawnLine>> drawn(pages, column({QString(printed, QLatin1Char('x'))}));
        // Growing the list appends pages with no lines drawn on them.
        drawn.resize(pages + blank);
        return drawnPdf(drawn);
    };
    EXPECT_TRUE(SpatialPDFResolver::create(pagesOf(10, 15))->looksScanned());
    EXPECT_FALSE(SpatialPDFResolver::create(pagesOf(10, 20))->looksScanned());
    // Only the first ten pages count.
    EXPECT_FALSE(SpatialPDFResolver::create(pagesOf(10, 20, 5))->looksScanned());
    // Blank pages within the first ten do count: 20 characters on two pages make 10 a page. In the
    // case before, counting all fifteen pages would give 200 / 15, about 13, and the document
    // would wrongly pass for a scan.
    EXPECT_TRUE(SpatialPDFResolver::create(pagesOf(1, 20, 1))->looksScanned());

    // A PDF without pages still opens and gives a resolver; bytes that are no PDF give none, as
    // the last check shows.
    const auto pageless = SpatialPDFResolver::create(nuvaro::test::emptyPagesPdf({}));
    ASSERT_TRUE(pageless);
    EXPECT_EQ(pageless->pageCount(), 0);
    EXPECT_TRUE(pageless->looksScanned());
    EXPECT_EQ(pageless->resolve({pdfAnchor(0, 1, QStringLiteral("x"))}).missing,
              (QList<Missing>{{0, "page_out_of_range", std::nullopt}}));
    EXPECT_FALSE(SpatialPDFResolver::create(QByteArray("%PDF-1.4 nothing")));
}

// The resolver keeps page texts for reuse, at most 40 of them, and drops the page whose last use
// lies furthest back. With 41 pages a single one too many is enough to see which goes.
TEST(SpatialPDFResolver, KeepsTheFortyPagesUsedLast)
{
    QList<QList<nuvaro::test::DrawnLine>> pages;
    for (int p = 0; p < 41; ++p)
        pages.append(column({QStringLiteral("page %1 of the lease").arg(p)}));
    const auto resolver = SpatialPDFResolver::create(drawnPdf(pages));
    ASSERT_TRUE(resolver);
    // The index p counts from zero, the anchor's page from one. The closing "of" keeps the quote
    // for page 4 from matching "page 40".
    const auto onPage = [](int p) { return pdfAnchor(p, p + 1, QStringLiteral("page %1 of").arg(p)); };
    QList<SpatialDocAnchor> first40;
    for (int p = 0; p < 40; ++p)
        first40.append(onPage(p));
    EXPECT_EQ(resolver->resolve(first40).found.size(), 40);
    EXPECT_EQ(resolver->cachedPages().size(), 40);
    // Page 0 used again, then a 41st page: page 1 leaves.
    EXPECT_EQ(resolver->resolve({onPage(0), onPage(40)}).found.size(), 2);
    // Listed from the longest unused to the latest used. Using page 0 again moved it behind page
    // 39, so page 1 was the oldest when page 40 came in, and page 2 now leads.
    const QList<int> cached = resolver->cachedPages();
    ASSERT_EQ(cached.size(), 40);
    EXPECT_FALSE(cached.contains(1));
    EXPECT_EQ(cached.mid(38), (QList<int>{0, 40}));
    EXPECT_EQ(cached.front(), 2);
}

TEST(SpatialPDFResolver, PercentRectanglesFollowTheDisplay)
{
    const QByteArray pdf = rotatedPdf();
    const auto document = PdfDocument::open(pdf);
    ASSERT_TRUE(document);
    // The conversions divide and multiply doubles, so edges are compared within a small tolerance
    // instead of exactly.
    const auto near = [](const QRectF& a, const QRectF& b) {
        return std::abs(a.left() - b.left()) < 1e-6 && std::abs(a.top() - b.top()) < 1e-6 &&
               std::abs(a.right() - b.right()) < 1e-6 && std::abs(a.bottom() - b.bottom()) < 1e-6;
    };
    // Covers an upright and a turned page: the whole crop box is 0 to 100 percent both ways, and
    // converting there and back returns the same rectangle.
    for (int page = 0; page < 2; ++page) {
        const PdfPageGeometry g = document->geometry(page);
        EXPECT_TRUE(near(SpatialPDFResolver::pctRect(g, g.cropBox()), QRectF(0, 0, 100, 100))) << page;
        EXPECT_TRUE(near(SpatialPDFResolver::pageRect(g, {0, 0, 100, 100}), g.cropBox())) << page;
        const QRectF some = SpatialPDFResolver::pageRect(g, {10, 20, 30, 60});
        // Anchor rectangles are left, top, right, bottom while QRectF takes a width and height, so
        // {10, 20, 30, 60} comes back as 20 wide and 40 high.
        EXPECT_TRUE(near(SpatialPDFResolver::pctRect(g, some), QRectF(10, 20, 20, 40))) << page;
    }
    // The turned page (crop box [20 10 280 190], /Rotate 90) shows its crop
    // box's bottom left corner at the top left: 10 % of the shown width is
    // 10 % of the crop box's height.
    const PdfPageGeometry turned = document->geometry(1);
    EXPECT_EQ(turned.rotation, 90);
    // The crop box is 260 by 180, shown as 180 by 260. Ten percent of the shown height is 26 along
    // the page's x axis, ten percent of the shown width 18 along its y axis, both from the corner
    // (20, 10).
    EXPECT_TRUE(near(SpatialPDFResolver::pageRect(turned, {0, 0, 10, 10}), QRectF(20, 10, 26, 18)))
        << SpatialPDFResolver::pageRect(turned, {0, 0, 10, 10}).x();

    // Its text is found and read again as shown.
    const auto resolver = SpatialPDFResolver::create(pdf);
    const SpatialPDFResolution result = resolver->resolve({pdfAnchor(0, 2, QStringLiteral("rotated PAGE"))});
    ASSERT_EQ(result.found.size(), 1);
    EXPECT_EQ(result.found[0].tier, QStringLiteral("exact"));
    EXPECT_EQ(textsOf(pdf, result.found[0]), QStringList{"Rotated page"});
}

// Text in two columns is read across, so a quote running down one column is interrupted by lines
// of the other and must be put together from several ranges.
TEST(SpatialPDFResolver, TwoColumnsInPopplersReadingOrder)
{
    QStringList left;
    QStringList right;
    for (int n = 0; n < 10; ++n) {
        left.append(QStringLiteral("left line %1 of words").arg(n));
        right.append(QStringLiteral("right row %1 of text").arg(n));
    }
    // Both columns start at the same height, which puts left line n and right line n on one row.
    const QByteArray pdf = drawnPdf({column(left, 20, 30) + column(right, 230, 30)});
    // Poppler reads these columns row by row, each row's two halves as
    // lines of their own.
    ASSERT_TRUE(PdfDocument::open(pdf)->text(0)->text().startsWith(
        "left line 0 of words\nright row 0 of text\nleft line 1 of words\n"));
    const auto resolver = SpatialPDFResolver::create(pdf);
    ASSERT_TRUE(resolver);
    const SpatialPDFResolution result = resolver->resolve({
        pdfAnchor(0, 1, QStringLiteral("right row 3 of text")),
        // Down the left column, over the right row read between.
        pdfAnchor(1, 1, QStringLiteral("left line 4 of words left line 5 of words")),
    });
    QStringList found;
    for (const SpatialPDFHit& hit : result.found)
        found.append(hit.tier + ":" + textsOf(pdf, hit).join('|'));
    EXPECT_EQ(found, (QStringList{"exact:right row 3 of text", "split:left line 4 of words|left line 5 of words"}));
    EXPECT_TRUE(result.missing.isEmpty());
}

// The asynchronous call must resume its caller once, on the calling thread, with the same answer
// as the synchronous one.
TEST(SpatialPDFResolver, ResolvesOffTheMainThreadAndResumesOnIt)
{
    const QByteArray pdf = drawnPdf({column(kLease)});
    const auto resolver = SpatialPDFResolver::create(pdf);
    ASSERT_TRUE(resolver);
    const QList<SpatialDocAnchor> anchors{pdfAnchor(0, 1, QStringLiteral("monthly rent")),
                                          pdfAnchor(1, 3, QStringLiteral("rent"))};
    // Null until the coroutine has resumed, so a coroutine that never got that far cannot pass the
    // comparison below.
    QThread* resumedOn = nullptr;
    int resumed = 0;
    SpatialPDFResolution answer;
    // Named: the coroutine reads its captures from the lambda object.
    const auto run = [&]() -> QCoro::Task<> {
        answer = co_await resolver->resolveAsync(anchors);
        resumedOn = QThread::currentThread();
        ++resumed;
    };
    // Runs this thread's event loop until the coroutine ends; blocking the thread instead would
    // leave nothing to resume it here.
    QCoro::waitFor(run());
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(resumedOn, QThread::currentThread());
    EXPECT_EQ(answer.found, resolver->resolve(anchors).found);
    // The document has one page, so the anchor for page 3 is out of range.
    EXPECT_EQ(answer.missing, (QList<Missing>{{1, "page_out_of_range", std::nullopt}}));
}
