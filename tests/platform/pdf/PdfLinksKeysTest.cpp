/*
 * Drives a PdfView inside a parent widget with mouse clicks and keys and checks where each input
 * ends up. Clicks go to the viewport at places worked out from page coordinates, and signal spies
 * count what the view reports. Keys go to the view itself, and what it leaves unhandled travels up
 * to the parent, which records the text.
 */
#include "PdfFixtures.h"
#include "shell/QtPrinters.h"

#include "platform/pdf/PdfView.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace nuvaro::platform::pdf;
using namespace nuvaro::platform::pdf::test;

namespace {

// The widget holding the view: the keys the view leaves reach it.
class Holder : public QWidget
{
public:
    Holder()
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        resize(500, 300);
    }
    // Set before the constructor's body runs, so the layout gets a real view; adding it makes this
    // widget its parent, which deletes it.
    PdfView* view = new PdfView;
    QStringList typed;

protected:
    // The text keys that arrive (modifier keys on their own carry none).
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!event->text().isEmpty())
            typed.append(event->text());
    }
};

} // namespace

TEST(PdfLinksKeys, ClickOnALinkIsReportedAndNotFollowed)
{
    Holder holder;
    holder.show();
    PdfView& view = *holder.view;
    ASSERT_TRUE(view.setDocumentData(linkedRotatedPdf()));
    // Page height 150 goes to the top edge, 50 pt below the top of the page, and the link at 60 to
    // 100 lies further down.
    view.goTo(0, QPointF(0, 150));
    const int scrolledTo = view.verticalScrollBar()->value();
    QSignalSpy clicked(&view, &PdfView::linkClicked);
    QSignalSpy selected(&view, &PdfView::selectionChanged);

    // The link covers [20 60 140 100] of the first page: inside it, then
    // just outside it.
    const QPoint onLink = view.viewFromPage(0, QPointF(80, 80)).toPoint();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, onLink);
    ASSERT_EQ(clicked.count(), 1);
    const auto link = clicked.first().first().value<PdfLink>();
    EXPECT_EQ(link.url, "https://example.com/");
    EXPECT_EQ(link.page, 0);
    EXPECT_EQ(view.verticalScrollBar()->value(), scrolledTo);
    EXPECT_EQ(selected.count(), 0);

    // Height 110 is 10 pt above the link's upper edge. The count is checked once, after the next
    // press and release, so it covers both cases.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                      view.viewFromPage(0, QPointF(80, 110)).toPoint());
    // Pressed on a link, released elsewhere: no click.
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, onLink);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                        view.viewFromPage(0, QPointF(200, 20)).toPoint());
    EXPECT_EQ(clicked.count(), 1);

    // On the turned page, the link's area turns with it.
    view.goTo(1, QPointF(20, 190));
    // On the turned page x runs down the screen, so x = 30 is 10 pt below the top edge at 20.
    // Height 95 is within the link's 60 to 100 and 110 is not, so the two clicks add one report.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.viewFromPage(1, QPointF(30, 95)).toPoint());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.viewFromPage(1, QPointF(30, 110)).toPoint());
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_EQ(clicked.last().first().value<PdfLink>().page, 1);
}

TEST(PdfLinksKeys, KeysCancelScrollOrGoToTheHolder)
{
    Holder holder;
    holder.show();
    PdfView& view = *holder.view;
    ASSERT_TRUE(view.setDocumentData(textPdf({{"One"}, {"Two"}, {"Three"}})));
    int cancelled = 0;
    view.onCancel = [&] { ++cancelled; };

    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);

    // Plain typing goes to the holder.
    QTest::keyClicks(&view, "a B");
    EXPECT_EQ(holder.typed, (QStringList{"a", " ", "B"}));

    QScrollBar& bar = *view.verticalScrollBar();
    // Without room to scroll, the key checks below would prove nothing.
    ASSERT_GT(bar.maximum(), 0);
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_GT(bar.value(), 0);
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(bar.value(), bar.maximum());
    QTest::keyClick(&view, Qt::Key_PageUp);
    // From the end, one page step back lands exactly here as long as the range is at least a page
    // step long; a shorter one would stop at 0.
    EXPECT_EQ(bar.value(), bar.maximum() - bar.pageStep());
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(holder.typed.size(), 3);
}
