#include "PdfFixtures.h"
#include "shell/QtPrinters.h"

#include "platform/pdf/PdfView.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro::platform::pdf;
using namespace nuvaro::platform::pdf::test;

namespace {

// A view of `size` shown on the offscreen screen, holding `pdf`, its first
// tiles drawn.
struct ShownView {
    explicit ShownView(const QByteArray& pdf, QSize size = QSize(600, 400)) { EXPECT_TRUE(showDrawn(view, pdf, size)); }
    bool drawn() { return test::drawn(view); }
    PdfView view;
};

int countDark(const QImage& image, const QRect& area)
{
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            dark += qGray(image.pixel(x, y)) < 100;
    }
    return dark;
}

} // namespace

TEST(PdfView, RejectsWhatIsNoPdf)
{
    PdfView view;
    EXPECT_FALSE(view.setDocumentData(QByteArray("not a pdf")));
    EXPECT_FALSE(view.setDocumentData(QByteArray()));
    EXPECT_FALSE(view.hasDocument());
    EXPECT_EQ(view.pageCount(), 0);
}

TEST(PdfView, RendersAtFitWidthAndRefitsOnResize)
{
    ShownView shown(textPdf({{"The quick brown fox", "jumps over the lazy dog"}, {"Second page"}}));
    PdfView& view = shown.view;
    ASSERT_EQ(view.pageCount(), 2);
    EXPECT_TRUE(view.autoScale());
    const QRectF page = view.viewFromPage(0, view.pageBounds(0));
    // The page fills the width but for the margins and the scroll bar.
    EXPECT_NEAR(page.width(), view.viewport()->width() - 32, 1.5);
    EXPECT_NEAR(view.scaleFactor() * 400, page.width(), 0.01);

    const QImage image = view.viewport()->grab().toImage();
    image.save(QStringLiteral(NUVARO_PDF_TEST_OUTPUT "/fit-width.png"));
    const double s = view.scaleFactor();
    const QPointF topLeft = page.topLeft();
    // Text where the first line was written, paper between the lines and to
    // the right of them, the clear background beside the page.
    const QRect firstLine = QRectF(topLeft + QPointF(40, 28) * s, QSizeF(140, 14) * s).toRect();
    EXPECT_GT(countDark(image, firstLine), 50);
    const QRect paper = QRectF(topLeft + QPointF(300, 100) * s, QSizeF(60, 60) * s).toRect();
    EXPECT_EQ(countDark(image, paper), 0);
    EXPECT_EQ(qGray(image.pixel(paper.center())), 255);
    EXPECT_LT(qAlpha(image.pixel(2, int(page.center().y()))), 40);

    QSignalSpy scaled(&view, &PdfView::scaleChanged);
    view.resize(800, 400);
    EXPECT_EQ(scaled.count(), 1);
    const QRectF wider = view.viewFromPage(0, view.pageBounds(0));
    EXPECT_NEAR(wider.width(), view.viewport()->width() - 32, 1.5);
    EXPECT_TRUE(shown.drawn());

    // A scale of its own stops following the width. Until its tiles come,
    // the page is blank paper, never the old tiles stretched.
    view.setScaleFactor(2);
    EXPECT_FALSE(view.autoScale());
    const QImage blank = view.viewport()->grab().toImage();
    const QRectF paperShown = view.viewFromPage(0, view.pageBounds(0)).intersected(QRectF(blank.rect()));
    EXPECT_EQ(countDark(blank, paperShown.toRect().adjusted(1, 1, -1, -1)), 0);
    EXPECT_TRUE(shown.drawn());
    EXPECT_GT(countDark(view.viewport()->grab().toImage(), paperShown.toRect()), 50);
    view.resize(700, 400);
    EXPECT_DOUBLE_EQ(view.scaleFactor(), 2);
    EXPECT_TRUE(shown.drawn());
    view.setAutoScale(true);
    EXPECT_NEAR(view.viewFromPage(0, view.pageBounds(0)).width(), view.viewport()->width() - 32, 1.5);
}

TEST(PdfView, GoesToAPagePointAndMapsTheRotatedPage)
{
    ShownView shown(linkedRotatedPdf(), QSize(500, 300));
    PdfView& view = shown.view;
    ASSERT_EQ(view.pageCount(), 2);
    // The display box of the rotated page is its crop box, in page space.
    EXPECT_EQ(view.pageBounds(0), QRectF(0, 0, 300, 200));
    EXPECT_EQ(view.pageBounds(1), QRectF(20, 10, 260, 180));

    // The rotated page shows its crop box turned a quarter clockwise: its
    // bottom left corner at the top left, its top left at the top right.
    const QRectF shownPage = view.viewFromPage(1, view.pageBounds(1));
    EXPECT_NEAR(shownPage.width() / shownPage.height(), 180.0 / 260.0, 0.01);
    struct Corner {
        QPointF shown;
        QPointF page;
    };
    for (const Corner& c : {Corner{shownPage.topLeft(), {20, 10}}, Corner{shownPage.topRight(), {20, 190}},
                            Corner{shownPage.bottomLeft(), {280, 10}}}) {
        const QPointF mapped = view.pageFromView(1, c.shown);
        EXPECT_NEAR(mapped.x(), c.page.x(), 0.01) << c.page.x() << "," << c.page.y();
        EXPECT_NEAR(mapped.y(), c.page.y(), 0.01) << c.page.x() << "," << c.page.y();
        const QPointF back = view.viewFromPage(1, c.page);
        EXPECT_NEAR(back.x(), c.shown.x(), 0.01);
        EXPECT_NEAR(back.y(), c.shown.y(), 0.01);
    }

    // Going to a point puts it at the top edge, on either page.
    for (const auto& [page, point] : {std::pair{1, QPointF(40, 100)}, std::pair{0, QPointF(0, 120)}}) {
        view.goTo(page, point);
        EXPECT_NEAR(view.viewFromPage(page, point).y(), 0, 0.51) << page;
    }
    // The rotated page's text was drawn: dark pixels where it reads.
    view.goTo(1, QPointF(20, 190));
    EXPECT_TRUE(shown.drawn());
    const QImage image = view.viewport()->grab().toImage();
    image.save(QStringLiteral(NUVARO_PDF_TEST_OUTPUT "/rotated.png"));
    // "Rotated page" at x = 40 .. 160 of the unturned page, baseline y = 150.
    const QRectF text = view.viewFromPage(1, QRectF(40, 148, 110, 14)).intersected(QRectF(view.viewport()->rect()));
    EXPECT_GT(countDark(image, text.toRect()), 30);
}

TEST(PdfView, PagesOfNoSizeOrHugeSizeAreShownWithoutFault)
{
    // Sizes straight from the file: none, a needle a million points long,
    // and an ordinary page after them.
    ShownView shown(emptyPagesPdf({"0 0 0 0", "0 0 1 1000000", "0 0 1000000 1", "0 0 200 100"}));
    PdfView& view = shown.view;
    ASSERT_EQ(view.pageCount(), 4);
    for (int page = 0; page < 4; ++page) {
        view.goTo(page, QPointF(0, 1e300));
        EXPECT_TRUE(shown.drawn()) << page;
        view.goTo(page, QPointF(-1e300, -1e300));
        EXPECT_TRUE(shown.drawn()) << page;
    }
    view.setScaleFactor(1e9);
    EXPECT_DOUBLE_EQ(view.scaleFactor(), 10);
    view.goTo(3, QPointF(0, 100));
    EXPECT_TRUE(shown.drawn());
    EXPECT_GE(view.verticalScrollBar()->maximum(), view.verticalScrollBar()->value());
}

TEST(PdfView, KeepsTheTilesItShowsWithinItsBudget)
{
    QList<QStringList> pages;
    for (int i = 0; i < 12; ++i)
        pages.append({QStringLiteral("Page %1").arg(i)});
    const QByteArray pdf = textPdf(pages);
    // A budget too small for even one tile: what the view shows is kept
    // all the same, and nothing else.
    PdfView tight;
    tight.setTileBudget(1);
    ASSERT_TRUE(showDrawn(tight, pdf));
    tight.verticalScrollBar()->setValue(tight.verticalScrollBar()->maximum() / 2);
    EXPECT_TRUE(drawn(tight));

    // A budget of three times the first screenful, scrolled through: never
    // above it.
    PdfView view;
    ASSERT_TRUE(showDrawn(view, pdf));
    const qint64 page = view.tileBytes();
    ASSERT_GT(page, 0);
    view.setTileBudget(3 * page);
    QScrollBar& bar = *view.verticalScrollBar();
    while (bar.value() < bar.maximum()) {
        bar.setValue(bar.value() + bar.pageStep() / 2);
        ASSERT_TRUE(drawn(view));
        EXPECT_LE(view.tileBytes(), 3 * page);
    }
}
