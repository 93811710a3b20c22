/*
 * Selects text in a shown two-page PDF by sending mouse events to the viewport, then checks the
 * selected text, its line boxes, the clipboard and the highlight colours. The fixture turns
 * character positions into view points, flipping the text boxes' downward y into page space on the
 * way. Colour checks grab the viewport as an image and measure how much of a word's box has the
 * highlight's colour.
 */
#include "PdfFixtures.h"
#include "shell/QtPrinters.h"

#include "platform/pdf/PdfView.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro::platform::pdf;
using namespace nuvaro::platform::pdf::test;

namespace {

// The first line has 19 characters, so with the line break "jumps" starts at index 20 of the
// page's text.
const QStringList twoLines{"The quick brown fox", "jumps over the lazy dog"};

class PdfSelectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test's body, so the tests can count on a
        // document that is drawn.
        ASSERT_TRUE(showDrawn(view, textPdf({twoLines, {"Second page"}})));
    }
    // The view point at the middle of character `i` of the first page's
    // text, or at its right edge (the fixture's pages are 300 pt high and
    // unturned: page space is display space upside down).
    QPointF pointOf(int i, bool rightEdge = false)
    {
        // Half a point inside the right edge still falls on this character and not on the next
        // one.
        const QRectF box = view.pageText(0)->charAt(i).box;
        const double x = rightEdge ? box.right() - 0.5 : box.center().x();
        return view.viewFromPage(0, QPointF(x, 300 - box.center().y()));
    }
    QRect viewBoxOf(const QString& word)
    {
        // The word must be on the first page, and its first occurrence counts. The box's bottom
        // becomes the lower y of page space: a line from 28 to 44 down the page gives 256 to 272.
        // Rounding outwards keeps the word's edge pixels in.
        const PdfPageTextPtr text = view.pageText(0);
        const int at = int(text->text().indexOf(word));
        const QRectF line = text->lineBoxes(at, int(word.size())).first();
        return view.viewFromPage(0, QRectF(line.left(), 300 - line.bottom(), line.width(), line.height()))
            .toAlignedRect();
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
    {
        // The event is handled before sendEvent returns, so a test can look at the selection
        // straight away. `buttons` is what is still held after the event, hence none for a
        // release.
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
    PdfView view;
};

// The share of the area's pixels whose colour is `colour`, within a margin.
double shareOf(const QImage& image, const QRect& area, QRgb colour)
{
    int hits = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Each channel may be off by up to 39, so (216, 39, 39) still counts as red. The area
            // has to lie within the image and must not be empty, as its size is the divisor.
            const QRgb p = image.pixel(x, y);
            hits += std::abs(qRed(p) - qRed(colour)) < 40 && std::abs(qGreen(p) - qGreen(colour)) < 40 &&
                    std::abs(qBlue(p) - qBlue(colour)) < 40;
        }
    }
    return double(hits) / (area.width() * area.height());
}

} // namespace

TEST_F(PdfSelectionTest, PageTextHasItsLinesAndWords)
{
    EXPECT_EQ(view.pageText(0)->text(), "The quick brown fox\njumps over the lazy dog");
    EXPECT_EQ(view.pageText(1)->text(), "Second page");
    // A page number past the end gives an empty text that can be used like the others, not a null
    // pointer.
    EXPECT_EQ(view.pageText(5)->text(), "");
}

TEST_F(PdfSelectionTest, DragAcrossTwoLinesSelectsTheirText)
{
    QSignalSpy changed(&view, &PdfView::selectionChanged);
    const QString text = view.pageText(0)->text();
    const int quick = int(text.indexOf("quick"));
    const int jumps = int(text.indexOf("jumps"));
    mouse(QEvent::MouseButtonPress, pointOf(quick) - QPointF(2, 0), Qt::LeftButton);
    EXPECT_EQ(changed.count(), 0);
    // Index 4 + 7 = 11 is the "r" of "brown". The character under the pointer is included, which
    // makes eight characters, 4 to 11.
    mouse(QEvent::MouseMove, pointOf(quick + 7), Qt::LeftButton);
    EXPECT_EQ(view.text(view.selection()), "quick br");
    mouse(QEvent::MouseMove, pointOf(jumps + 4, true), Qt::LeftButton);
    mouse(QEvent::MouseMove, pointOf(jumps + 4, true), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, pointOf(jumps + 4, true), Qt::NoButton);
    // One report for each of the two moves that changed the selection; the repeated move and the
    // release add none.
    EXPECT_EQ(changed.count(), 2);

    const PdfSelection selection = view.selection();
    EXPECT_EQ(selection.pages(), QList<int>{0});
    EXPECT_EQ(view.text(selection), "quick brown fox\njumps");
    ASSERT_EQ(selection.spans.size(), 1);
    EXPECT_EQ(selection.spans[0].start, quick);
    // One box per line, the first line's above the second's (page space: y up).
    const QList<QRectF> lines = view.lineBounds(selection, 0);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_GT(lines[0].bottom(), lines[1].bottom());
    EXPECT_GT(lines[0].width(), lines[1].width());

    // Ctrl+C puts it on the clipboard; a click elsewhere clears it.
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "quick brown fox\njumps");
    // Press and release at the same point leave an empty selection, which is the third change
    // reported.
    mouse(QEvent::MouseButtonPress, pointOf(2), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, pointOf(2), Qt::NoButton);
    EXPECT_TRUE(view.selection().isEmpty());
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(PdfSelectionTest, DragOverTwoPagesSelectsOnBoth)
{
    const int dog = int(view.pageText(0)->text().indexOf("dog"));
    mouse(QEvent::MouseButtonPress, pointOf(dog) - QPointF(3, 0), Qt::LeftButton);
    // Down into the second page's first word, past its "d".
    view.viewport()->repaint();
    // Index 5 is the "d" that ends "Second".
    const QRectF second = view.pageText(1)->charAt(5).box;
    const QPointF target = view.viewFromPage(1, QPointF(second.right() - 0.5, 300 - second.center().y()));
    // No move comes before this, so the release itself has to extend the selection to the second
    // page.
    mouse(QEvent::MouseButtonRelease, target, Qt::NoButton);
    EXPECT_EQ(view.selection().pages(), (QList<int>{0, 1}));
    EXPECT_EQ(view.text(view.selection()), "dog\nSecond");
}

TEST_F(PdfSelectionTest, HighlightsColourTheirCharactersOnly)
{
    const QRgb red = qRgb(255, 0, 0);
    const QRgb blue = qRgb(0, 0, 255);
    const auto selectionOf = [&](const QString& word) {
        const int at = int(view.pageText(0)->text().indexOf(word));
        return PdfSelection{{{0, at, int(word.size())}}};
    };
    view.setHighlights({{selectionOf("brown"), QColor(red)}});
    QImage image = view.viewport()->grab().toImage();
    image.save(QStringLiteral(NUVARO_PDF_TEST_OUTPUT "/highlight.png"));
    // The paper under "brown" is red; its glyphs stay dark; its neighbours
    // and the line below carry no red.
    EXPECT_GT(shareOf(image, viewBoxOf("brown").adjusted(1, 1, -1, -1), red), 0.4);
    // Exactly zero: not one pixel of the box may come near red, its outward-rounded edges
    // included.
    EXPECT_EQ(shareOf(image, viewBoxOf("quick"), red), 0);
    EXPECT_EQ(shareOf(image, viewBoxOf("fox"), red), 0);
    EXPECT_EQ(shareOf(image, viewBoxOf("over"), red), 0);

    // A new list replaces the earlier one, so "brown" has to lose its red; the empty list further
    // down clears the blue too.
    view.setHighlights({{selectionOf("lazy"), QColor(blue)}});
    image = view.viewport()->grab().toImage();
    EXPECT_EQ(shareOf(image, viewBoxOf("brown"), red), 0);
    EXPECT_GT(shareOf(image, viewBoxOf("lazy").adjusted(1, 1, -1, -1), blue), 0.4);
    view.setHighlights({});
    EXPECT_EQ(shareOf(view.viewport()->grab().toImage(), viewBoxOf("lazy"), blue), 0);
}
