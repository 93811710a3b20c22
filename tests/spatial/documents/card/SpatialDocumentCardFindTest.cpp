/*
 * Checks how a loaded document card answers find queries, scroll keys, zoom, body keys and the
 * button that opens its PDF. A test sets the view the service will return, then makes a card and
 * loads it; a view set later reaches the card through its next request. Find runs on Return: it
 * fills the result ranges, the count label and the announcement, and its highlights stand in for
 * the marks until the bar closes. Glides and the age of a link follow the fixture's scheduler,
 * while mode switches and opened links are awaited in real time.
 */
#include "DocumentCardFixture.h"

#include "platform/pdf/PdfView.h"
#include "spatial/items/SpatialPillButton.h"
#include "support/UrlCatcher.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

using nuvaro::spatial::SpatialDocAnchor;
using nuvaro::spatial::SpatialDocEffect;
using nuvaro::spatial::SpatialDocumentCardView;
using nuvaro::test::Fault;
using namespace nuvaro::spatial::test;
using namespace std::chrono_literals;
using Mode = SpatialDocumentCardView::Mode;

namespace {

// Each text becomes one paragraph block in list order, so its index in the list is its block
// index: the third text is block 2 for an anchor.
QJsonArray blocksOf(const QStringList& texts)
{
    QJsonArray blocks;
    for (const QString& text : texts)
        blocks.append(QJsonObject{{"kind", "p"}, {"text", text}});
    return blocks;
}

// Clause numbers start at 1 and block indexes at 0, so an anchor for "Clause 2" has to name block
// 1.
QJsonArray clauses(int count)
{
    QStringList texts;
    for (int n = 1; n <= count; ++n)
        texts.append(QStringLiteral("Clause %1 says the tenant keeps the flat clean and pays on time.").arg(n));
    return blocksOf(texts);
}

void press(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(widget, key, modifiers);
}

SpatialDocEffect oneMark(int block, const QString& quote)
{
    SpatialDocAnchor anchor;
    anchor.kind = SpatialDocAnchor::Kind::Reading;
    anchor.block = block;
    anchor.quote = quote;
    SpatialDocEffect e;
    e.effectId = QStringLiteral("0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9");
    e.action = SpatialDocEffect::Action::Highlight;
    e.anchors = {anchor};
    return e;
}

// Hands the event straight to the card, because the return value is what the tests check: true
// when the card took the key, false when it is left to the caller.
bool scrollKey(SpatialDocumentCardView& card, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QKeyEvent event(QEvent::KeyPress, key, modifiers);
    return card.scrollKey(event);
}

} // namespace

TEST_F(DocumentCardTest, FindInTheReadingText)
{
    setView(viewJson("submission", "reading", "Lease", kRev,
                     blocksOf({"The Café opens at nine.", "A CAFE   of its own, the cafe says.", "Nothing here."})));
    const auto card = makeCard();
    ASSERT_EQ(load(*card), std::nullopt);
    QCoro::waitFor(card->highlight(oneMark(2, "Nothing here")));
    ASSERT_TRUE(card->hasHighlights());

    card->findButton()->onPress();
    EXPECT_TRUE(card->isFindOpen());
    EXPECT_FALSE(card->findField()->isHidden());
    EXPECT_TRUE(card->highlightBar()->isHidden());
    // The query is remembered as typed, yet the ranges found hold bare words: matching drops the
    // outer spaces, ignores case and lets "cafe" match "Café".
    card->findField()->setText(QStringLiteral("  cafe  "));
    press(card->findField(), Qt::Key_Return);
    EXPECT_EQ(card->lastFindQuery(), QStringLiteral("  cafe  "));
    ASSERT_EQ(card->findReading().size(), 3);
    // The ranges are offsets into the text as shown, so cutting them out gives back the original
    // spelling, accent and capitals included.
    const QString text = card->textView()->toPlainText();
    QStringList found;
    for (const auto& range : card->findReading())
        found.append(text.mid(range.location, range.length));
    EXPECT_EQ(found, QStringList({"Café", "CAFE", "cafe"}));
    EXPECT_EQ(card->findCount()->text(), QStringLiteral("1 of 3"));
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("3 results"));
    // The results take the marks' place, and their tags go.
    EXPECT_TRUE(card->tags().isEmpty());
    EXPECT_GE(card->textView()->extraSelections().size(), 3);
    scheduler.advance(1s);
    render(*card, "doc-card-find");

    // Return on the same query steps; Shift+Return goes back, wrapping.
    press(card->findField(), Qt::Key_Return);
    EXPECT_EQ(card->findCount()->text(), QStringLiteral("2 of 3"));
    // From 2 of 3, the first step back gives 1 and the second wraps to 3.
    press(card->findField(), Qt::Key_Return, Qt::ShiftModifier);
    press(card->findField(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(card->findCount()->text(), QStringLiteral("3 of 3"));
    // A new query starts over.
    card->findField()->setText(QStringLiteral("opens"));
    press(card->findField(), Qt::Key_Return);
    EXPECT_EQ(card->findCount()->text(), QStringLiteral("1 of 1"));
    card->findField()->setText(QStringLiteral("absent"));
    press(card->findField(), Qt::Key_Return);
    EXPECT_EQ(card->findCount()->text(), QStringLiteral("No results"));
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("No results"));
    card->findNext(false);
    EXPECT_EQ(card->findCount()->text(), QStringLiteral("No results"));

    // Escape closes the bar and gives the body the keyboard; the marks and
    // the bar come back, the query stays.
    card->activateWindow();
    // QApplication::focusWidget reports a widget of the active window, so without the activation
    // above, the focus check below would find none.
    press(card->findField(), Qt::Key_Escape);
    EXPECT_FALSE(card->isFindOpen());
    EXPECT_TRUE(card->findField()->isHidden());
    EXPECT_TRUE(card->findCount()->isHidden());
    EXPECT_EQ(QApplication::focusWidget(), card->textView());
    EXPECT_EQ(card->tags().size(), 1);
    EXPECT_EQ(card->textView()->extraSelections().size(), 1);
    EXPECT_FALSE(card->highlightBar()->isHidden());
    card->findNext(false); // closed: opens, keeps the query, searches nothing
    EXPECT_TRUE(card->isFindOpen());
    // The query survives closing but its outcome does not: the count stays hidden until a search
    // runs again.
    EXPECT_EQ(card->findField()->text(), QStringLiteral("absent"));
    EXPECT_TRUE(card->findCount()->isHidden());
    card->toggleFind();
    EXPECT_FALSE(card->isFindOpen());

    // A card without a document opens no find bar.
    const auto empty = makeCard();
    empty->openFind();
    EXPECT_FALSE(empty->isFindOpen());
}

TEST_F(DocumentCardTest, FindStopsAtAThousandResults)
{
    QStringList texts;
    // Fifteen blocks of 100 words give 1500 matches, 500 more than the limit. One block holds just
    // 100, so the limit has to count across blocks.
    for (int b = 0; b < 15; ++b)
        texts.append(QStringList(100, QStringLiteral("rent")).join(QLatin1Char(' ')));
    setView(viewJson("submission", "reading", "Lease", kRev, blocksOf(texts)));
    const auto card = makeCard();
    ASSERT_EQ(load(*card), std::nullopt);
    card->openFind();
    card->findField()->setText(QStringLiteral("RENT"));
    press(card->findField(), Qt::Key_Return);
    EXPECT_EQ(card->findReading().size(), 1000);
    EXPECT_EQ(card->findCount()->text(), QStringLiteral("1 of 1000"));
}

TEST_F(DocumentCardTest, FindInThePdf)
{
    setView(viewJson("submission", "pdf", "Lease", kRev, {}, storePdf(leasePdf(3), 3)));
    const auto card = makeCard();
    ASSERT_EQ(load(*card), std::nullopt);
    card->openFind();
    card->findField()->setText(QStringLiteral("TENANT pays"));
    press(card->findField(), Qt::Key_Return);
    EXPECT_EQ(card->findCount()->text(), QStringLiteral("1 of 3"));
    ASSERT_EQ(card->pdfView()->highlights().size(), 3);
    // The phrase stands once on each of the three pages. Highlights follow page order and
    // firstPage counts from 0, so the third result is on page index 2.
    EXPECT_EQ(card->pdfView()->highlights().at(2).selection.firstPage(), 2);
    press(card->findField(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(card->findCount()->text(), QStringLiteral("3 of 3"));
    card->closeFind();
    EXPECT_TRUE(card->pdfView()->highlights().isEmpty());
}

TEST_F(DocumentCardTest, ScrollKeys)
{
    setView(viewJson("submission", "reading", "Lease", kRev, clauses(40)));
    // Bodies of 500 and of 90 points.
    const struct {
        int height;
        // How far one page key moves the text: 60 less than the tall body (500 - 60 = 440), but 40
        // for the short one, where the same sum would leave just 30.
        int page;
    } rows[] = {{500, 440}, {90, 40}};
    for (const auto& row : rows) {
        // What surrounds the body takes 116 points, so a card 616 high has a body of 500. The
        // viewport check below stops the test if that share changes, before the scroll numbers can
        // mislead. A new card for each row starts at 0.
        const auto card = makeCard(QStringLiteral("submission"), QSize(720, row.height + 116));
        ASSERT_EQ(load(*card), std::nullopt);
        ASSERT_EQ(card->textView()->viewport()->height(), row.height);
        QScrollBar* bar = card->textView()->verticalScrollBar();
        EXPECT_TRUE(scrollKey(*card, Qt::Key_PageDown));
        scheduler.advance(300ms);
        EXPECT_EQ(bar->value(), row.page) << row.height;
        EXPECT_TRUE(scrollKey(*card, Qt::Key_Space));
        EXPECT_TRUE(scrollKey(*card, Qt::Key_Space)); // during the glide: counts from its end
        scheduler.advance(300ms);
        // Both presses count in full though no time passed between them: 440 + 2 * 440 = 1320, or
        // 120 for the short body.
        EXPECT_EQ(bar->value(), 3 * row.page);
        EXPECT_TRUE(scrollKey(*card, Qt::Key_Space, Qt::ShiftModifier));
        EXPECT_TRUE(scrollKey(*card, Qt::Key_Down));
        scheduler.advance(300ms);
        // One page back and one line of 48 down, again summed during a glide: 1320 - 440 + 48 =
        // 928.
        EXPECT_EQ(bar->value(), 2 * row.page + 48);
        EXPECT_TRUE(scrollKey(*card, Qt::Key_End)); // at once
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_TRUE(scrollKey(*card, Qt::Key_Up));
        scheduler.advance(300ms);
        EXPECT_EQ(bar->value(), bar->maximum() - 48);
        EXPECT_TRUE(scrollKey(*card, Qt::Key_Home));
        EXPECT_EQ(bar->value(), 0);
        EXPECT_FALSE(scrollKey(*card, Qt::Key_Left));
        EXPECT_FALSE(scrollKey(*card, Qt::Key_A));
    }
    // Nothing to scroll: the overlay keeps the key.
    const auto empty = makeCard();
    EXPECT_FALSE(scrollKey(*empty, Qt::Key_PageDown));
}

TEST_F(DocumentCardTest, Zoom)
{
    setView(viewJson("submission", "reading", "Lease", kRev, clauses(3), storePdf(leasePdf(1), 1)));
    const auto card = makeCard();
    ASSERT_EQ(load(*card), std::nullopt);
    QCoro::waitFor(card->highlight(oneMark(1, "Clause 2")));
    const QString before = card->textView()->toPlainText();
    // A step is 0.1 from a start of 1.0. Eight steps up would give 1.8 but stop at 1.6; seven down
    // from there give 0.9, which shows that presses beyond the limit are not stored up.
    for (int step = 0; step < 8; ++step)
        card->zoom(+1);
    EXPECT_DOUBLE_EQ(card->readingScale(), 1.6);
    for (int step = 0; step < 7; ++step)
        card->zoom(-1);
    EXPECT_DOUBLE_EQ(card->readingScale(), 0.9);
    card->zoom(-1);
    card->zoom(-1);
    EXPECT_DOUBLE_EQ(card->readingScale(), 0.8);
    card->zoom(0);
    EXPECT_DOUBLE_EQ(card->readingScale(), 1.0);
    EXPECT_EQ(card->textView()->toPlainText(), before);
    EXPECT_EQ(card->marks().size(), 1);
    EXPECT_EQ(card->textView()->extraSelections().size(), 1);

    card->switchMode(Mode::Pdf);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->mode() == Mode::Pdf; }, 10000));
    card->pdfView()->setScaleFactor(1);
    // PDF steps multiply by 1.15 where reading steps add: 1.15, then its square 1.3225, then its
    // cube 1.520875.
    const double expected[] = {1.15, 1.3225, 1.520875};
    for (const double scale : expected) {
        card->zoom(+1);
        EXPECT_NEAR(card->pdfView()->scaleFactor(), scale, 1e-9);
    }
    EXPECT_FALSE(card->pdfView()->autoScale());
    // 0.55 / 1.15 is about 0.478, below the lower limit, so the scale ends at 0.5.
    card->pdfView()->setScaleFactor(0.55);
    card->zoom(-1);
    EXPECT_DOUBLE_EQ(card->pdfView()->scaleFactor(), 0.5);
    card->zoom(0);
    EXPECT_TRUE(card->pdfView()->autoScale());
}

TEST_F(DocumentCardTest, BodyKeysAndFocus)
{
    setView(viewJson("submission", "reading", "Lease", kRev, someBlocks()));
    const auto card = makeCard();
    ASSERT_EQ(load(*card), std::nullopt);
    int cancels = 0;
    card->onBodyCancel = [&] { ++cancels; };
    press(card->textView(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    // Typing is not the text's: it goes on to the widgets around it.
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // Sent by hand because the accepted flag is read afterwards, which keyClick does not give
    // back. Still false, it means that neither the text view nor a widget above it took the
    // letter.
    QApplication::sendEvent(card->textView(), &letter);
    EXPECT_FALSE(letter.isAccepted());
    QKeyEvent arrow(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(card->textView(), &arrow);
    EXPECT_TRUE(arrow.isAccepted());

    EXPECT_TRUE(card->holdsFocus(card->textView()));
    EXPECT_TRUE(card->holdsFocus(card.get()));
    EXPECT_FALSE(card->holdsFocus(nullptr));
    // A focus object need not be a widget, so a plain QObject has to give false as well.
    QObject plain;
    EXPECT_FALSE(card->holdsFocus(&plain));
    QWidget stranger;
    EXPECT_FALSE(card->holdsFocus(&stranger));
}

TEST_F(DocumentCardTest, OpenPdfFetchesAFreshLinkWhenOld)
{
    nuvaro::test::UrlCatcher catcher;
    // For the whole process, https links now go to the catcher's open slot instead of a browser.
    // The last line removes the handler again, since the catcher lives no longer than this test.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    const QJsonObject first = storePdf(leasePdf(1), 1);
    setView(viewJson("submission", "pdf", "Lease", kRev, {}, first));
    const auto card = makeCard();
    ASSERT_EQ(load(*card), std::nullopt);
    const QUrl firstUrl(first.value("url").toString());

    card->openPDFButton()->onPress();
    ASSERT_TRUE(QTest::qWaitFor([&] { return catcher.opened.size() == 1; }, 5000));
    EXPECT_EQ(catcher.opened.last(), firstUrl);

    // Eleven minutes on, the link is asked for anew.
    const QJsonObject fresh =
        nuvaro::test::FakeSigning::storePdf(service, QStringLiteral("fresh.pdf"), leasePdf(1), 1);
    setView(viewJson("submission", "pdf", "Lease", kRev, {}, fresh));
    scheduler.advance(11min);
    // Counted before the press, so the comparison below proves exactly one further request.
    const qsizetype asked = service.requestsTo(viewPath()).size();
    card->openPDFButton()->onPress();
    ASSERT_TRUE(QTest::qWaitFor([&] { return catcher.opened.size() == 2; }, 5000));
    EXPECT_EQ(catcher.opened.last(), QUrl(fresh.value("url").toString()));
    EXPECT_EQ(service.requestsTo(viewPath()).size(), asked + 1);

    // The refresh fails: a toast, nothing opened.
    service.injectFault(viewPath(), Fault::withStatus(500));
    // The scheduler has not moved since the last fetch, yet this press has to ask the service
    // again; otherwise the injected 500 would go unseen and the link would open once more.
    card->openPDFButton()->onPress();
    ASSERT_TRUE(QTest::qWaitFor([&] { return toastText(*card) == "Couldn't get a download link"; }, 5000));
    EXPECT_EQ(catcher.opened.size(), 2);

    // A link inside the PDF is never followed.
    Q_EMIT card->pdfView()->linkClicked(nuvaro::platform::pdf::PdfLink{0, QStringLiteral("https://example.com"), -1});
    EXPECT_EQ(toastText(*card), QStringLiteral("Links in documents don't open here"));
    EXPECT_EQ(catcher.opened.size(), 2);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}
