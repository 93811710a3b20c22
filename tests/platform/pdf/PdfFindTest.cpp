/*
 * Checks text search in two layers: the folding that makes strings comparable, and PdfView's
 * find(), which returns a ticket and later answers through findFinished with that ticket and the
 * matches. A newer find or a new document silences the one still running.
 */
#include "PdfFixtures.h"
#include "shell/QtPrinters.h"

#include "platform/pdf/PdfFind.h"
#include "platform/pdf/PdfView.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro::platform::pdf;
using namespace nuvaro::platform::pdf::test;

namespace {

// Writes each match as its zero-based first page and its original text, such as "2:near\nthe
// café".
QStringList textsOf(PdfView& view, const QList<PdfSelection>& matches)
{
    QStringList texts;
    for (const PdfSelection& m : matches)
        texts.append(QString::number(m.firstPage()) + ":" + view.text(m));
    return texts;
}

} // namespace

TEST(PdfFind, FoldsCaseAccentsLigaturesAndSpace)
{
    QList<int> origin;
    EXPECT_EQ(foldForFind(QStringLiteral("Crème\n  Brûlée"), &origin), "creme brulee");
    // One source index for each folded character. The line break and two spaces at 5 to 7 become a
    // single space that keeps index 5, so the B follows with 8.
    EXPECT_EQ(origin, (QList<int>{0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(foldForFind(QStringLiteral("ﬁne ÆON"), &origin), "fine æon");
    // The ligature unfolds into two characters that both point at index 0.
    EXPECT_EQ(origin.mid(0, 3), (QList<int>{0, 0, 1}));
}

TEST(PdfFind, FindsInDocumentOrderIgnoringCaseAccentsAndLineBreaks)
{
    PdfView view;
    view.resize(500, 300);
    ASSERT_TRUE(view.setDocumentData(
        textPdf({{"Café au lait", "the CAFE is open"}, {"no match here"}, {"a cafe near", "the café"}})));
    QSignalSpy finished(&view, &PdfView::findFinished);

    struct Case {
        QString query;
        QStringList found;
    };
    const QList<Case> cases{
        {"cafe", {"0:Café", "0:CAFE", "2:cafe", "2:café"}},
        {"  LAIT   THE ", {"0:lait\nthe"}},
        {"near the cafe", {"2:near\nthe café"}},
        {"missing", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        finished.clear();
        const quint64 ticket = view.find(c.query);
        // wait() counts only signals that arrive after it starts, so find() must answer from the
        // event loop, even for a blank query.
        ASSERT_TRUE(finished.wait(10000)) << c.query.toStdString();
        EXPECT_EQ(finished.first().at(0).toULongLong(), ticket);
        EXPECT_EQ(textsOf(view, finished.first().at(1).value<QList<PdfSelection>>()), c.found)
            << c.query.toStdString();
    }
    // A limit keeps the first matches.
    finished.clear();
    // The document holds four matches, so a limit of 3 really cuts one off.
    view.find("cafe", 3);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.first().at(1).value<QList<PdfSelection>>().size(), 3);
}

TEST(PdfFind, ANewerFindOrDocumentDropsTheOlder)
{
    QList<QStringList> pages;
    for (int i = 0; i < 40; ++i)
        pages.append({QStringLiteral("page %1 holds the word needle").arg(i)});
    PdfView view;
    ASSERT_TRUE(view.setDocumentData(textPdf(pages)));
    QSignalSpy finished(&view, &PdfView::findFinished);

    view.find("needle");
    const quint64 second = view.find("page 39");
    ASSERT_TRUE(finished.wait(10000));
    // Leaves the dropped find time to answer wrongly before the signals are counted.
    QTest::qWait(50);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().at(0).toULongLong(), second);
    EXPECT_EQ(textsOf(view, finished.first().at(1).value<QList<PdfSelection>>()), QStringList{"39:page 39"});

    // The texts the find built are kept.
    EXPECT_EQ(view.pageText(20)->text(), "page 20 holds the word needle");

    // A find cut short by a new document never answers.
    finished.clear();
    view.find("needle");
    ASSERT_TRUE(view.setDocumentData(textPdf({{"other"}})));
    QTest::qWait(100);
    EXPECT_EQ(finished.count(), 0);
    // The new document lacks the word, so any match here would come from the old pages.
    view.find("needle");
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(finished.first().at(1).value<QList<PdfSelection>>().isEmpty());
}
