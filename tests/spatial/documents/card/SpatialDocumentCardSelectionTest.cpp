/*
 * Checks how a text selection in a document card becomes a passage for the assistant, and where
 * the chip with its actions appears. A selection counts once the mouse button is up and a short
 * delay on the scheduler has passed; then the payload changes from the whole contract to the
 * passage, the owner is told and the chip is placed. Tests therefore select, advance the scheduler
 * and then look. Clearing reverses these steps, and a body that scrolls hides the chip for a
 * while.
 */
#include "DocumentCardFixture.h"

#include "platform/pdf/PdfView.h"
#include "spatial/items/SpatialPillButton.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

using nuvaro::spatial::SpatialDocumentCardView;
using nuvaro::spatial::SpatialPillButton;
using nuvaro::spatial::SpatialSelectionChip;
using namespace nuvaro::spatial::test;
using namespace std::chrono_literals;
using Mode = SpatialDocumentCardView::Mode;
using ChipAction = SpatialDocumentCardView::ChipAction;

namespace {

QJsonArray clauses(int count)
{
    QJsonArray blocks;
    for (int n = 1; n <= count; ++n)
        blocks.append(QJsonObject{
            {"kind", "p"},
            {"text", QStringLiteral("Clause %1 says the tenant keeps the flat clean and pays on time.").arg(n)}});
    return blocks;
}

// Gives an empty string when there is no payload, no anchor in it or no such key, so an expected
// text that is not empty also proves that the anchor is there.
QString anchorText(const SpatialDocumentCardView& card, const char* key)
{
    return card.selectionPayload().value_or(QJsonObject()).value("anchor").toObject().value(key).toString();
}

class DocumentCardSelectionTest : public DocumentCardTest {
protected:
    // The hooks are set before loading and capture the fixture, which has to outlive the card. The
    // counter goes back to 0 after the load, so tests count just the changes they cause.
    std::unique_ptr<SpatialDocumentCardView> readingCard(const QJsonArray& blocks)
    {
        setView(viewJson("submission", "reading", "Lease", kRev, blocks));
        // Wide enough for the chip's five buttons.
        auto card = makeCard(QStringLiteral("submission"), QSize(1000, 860));
        card->mouseButtons = [this] { return held; };
        card->onSelectionChange = [this] { ++changes; };
        EXPECT_EQ(load(*card), std::nullopt);
        changes = 0;
        return card;
    }
    // Selects `length` characters from `offset` into reading block `block`.
    static void select(SpatialDocumentCardView& card, int block, int offset, int length)
    {
        // Block offsets are turned into document positions; keeping the anchor makes the second
        // move select. A length of 0 leaves a bare cursor, which removes the selection.
        QTextCursor cursor(card.textView()->document());
        cursor.setPosition(card.blockRanges().at(block).location + offset);
        cursor.setPosition(cursor.position() + length, QTextCursor::KeepAnchor);
        card.textView()->setTextCursor(cursor);
    }
    // The selection's first line, in the card's coordinates.
    static QRect firstLine(const SpatialDocumentCardView& card)
    {
        // The cursor may sit at either end of a selection, so the start is taken explicitly.
        // cursorRect answers in viewport coordinates, and the shift makes the result comparable
        // with the chip's position.
        QTextCursor start(card.textView()->document());
        start.setPosition(card.textView()->textCursor().selectionStart());
        const QRect line = card.textView()->cursorRect(start);
        return line.translated(card.textView()->viewport()->mapTo(&card, QPoint(0, 0)));
    }

    Qt::MouseButtons held = Qt::NoButton;
    int changes = 0;
};

} // namespace

TEST_F(DocumentCardSelectionTest, AReadingSelectionBecomesAPassageOnceReleased)
{
    const auto card = readingCard(someBlocks());
    EXPECT_EQ(card->selectionPayload()->value("kind"), QStringLiteral("contract"));
    EXPECT_FALSE(card->hasSelection());

    // Dragging for 3 s: nothing until the button is up.
    held = Qt::LeftButton;
    select(*card, 1, 5, 15); // "enant pays the "
    scheduler.advance(3s);
    EXPECT_FALSE(card->hasSelection());
    EXPECT_FALSE(card->chip());
    held = Qt::NoButton;
    scheduler.advance(80ms);
    ASSERT_TRUE(card->hasSelection());
    EXPECT_EQ(changes, 1);
    // The quote loses the trailing space that was selected, while Copy further down puts the raw
    // selection, space included, on the clipboard.
    EXPECT_EQ(card->selectionPayload()->value("quote"), QStringLiteral("enant pays the"));
    // The context stops at the block's edges.
    EXPECT_EQ(anchorText(*card, "prefix"), QStringLiteral("The t"));
    EXPECT_EQ(anchorText(*card, "suffix"), QStringLiteral("rent on the first day."));
    EXPECT_EQ(card->selectionPayload()->value("anchor").toObject().value("block"), 1);
    ASSERT_TRUE(card->chip());
    EXPECT_TRUE(card->chip()->isVisible());
    QStringList titles;
    for (const auto& [action, button] : card->chip()->buttons())
        titles.append(button->title());
    EXPECT_EQ(titles, QStringList({"Ask Kova", "Amend…", "Message…", "Email…", "Copy"}));
    scheduler.advance(1s);
    render(*card, "doc-card-chip");

    // The same passage again: placed again, not announced again.
    select(*card, 1, 0, 0);
    // The scheduler does not move between the two selections, so the card finds the same passage
    // when it looks and has nothing new to report.
    select(*card, 1, 5, 15);
    scheduler.advance(250ms);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(card->hasSelection());

    // The chip's actions: the assistant's go to the owner, Copy copies.
    QList<ChipAction> chosen;
    card->onChip = [&](ChipAction action) { chosen.append(action); };
    // Buttons are picked by position in the order checked above: 1 is Amend and 4 is Copy.
    card->chip()->buttons().at(1).second->onPress();
    EXPECT_EQ(chosen, QList<ChipAction>({ChipAction::Amend}));
    card->chip()->buttons().at(4).second->onPress();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("enant pays the "));
    EXPECT_EQ(toastText(*card), QStringLiteral("Copied"));
    EXPECT_EQ(chosen.size(), 1);

    // Gone: the contract payload again, announced once.
    card->clearSelection();
    EXPECT_FALSE(card->chip());
    EXPECT_FALSE(card->hasSelection());
    EXPECT_FALSE(card->textView()->textCursor().hasSelection());
    EXPECT_EQ(changes, 2);
    // Clearing also changes the text cursor. The extra second shows that this does not lead to a
    // second, late report.
    scheduler.advance(1s);
    EXPECT_EQ(changes, 2);

    // Too short for a passage: the contract payload and no chip.
    select(*card, 2, 0, 1);
    scheduler.advance(250ms);
    EXPECT_FALSE(card->hasSelection());
    EXPECT_FALSE(card->chip());
    EXPECT_EQ(changes, 2);

    // No document: nothing to fall back to.
    const auto empty = makeCard();
    int emptyChanges = 0;
    empty->onSelectionChange = [&] { ++emptyChanges; };
    empty->clearSelection();
    EXPECT_EQ(empty->selectionPayload(), std::nullopt);
    EXPECT_EQ(emptyChanges, 0);
}

TEST_F(DocumentCardSelectionTest, TheChipWhenOfflineAndWhileScrolling)
{
    const auto card = readingCard(clauses(30));
    card->kovaAvailable = [] { return false; };
    select(*card, 3, 0, 9);
    scheduler.advance(250ms);
    ASSERT_TRUE(card->chip());
    for (const auto& [action, button] : card->chip()->buttons()) {
        // One flag drives both checks: Copy works offline and needs no tooltip, while the other
        // buttons are disabled and have one that says why.
        const bool copy = action == SpatialSelectionChip::Action::Copy;
        EXPECT_EQ(button->isEnabled(), copy) << button->title().toStdString();
        EXPECT_EQ(button->toolTip().isEmpty(), copy) << button->title().toStdString();
    }
    EXPECT_EQ(card->chip()->buttons().front().second->toolTip(),
              QStringLiteral("Kova is offline — copy the text instead"));
    card->chip()->buttons().back().second->onPress();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Clause 4 "));

    // Hidden while the body scrolls, back 0.3 s after the last scroll.
    QScrollBar* bar = card->textView()->verticalScrollBar();
    // Each scroll restarts the 300 ms wait. The second comes at 200 ms, so at 400 ms just 200 have
    // passed since and the chip is still hidden; at 500 ms it is back.
    bar->setValue(40);
    EXPECT_FALSE(card->chip()->isVisible());
    scheduler.advance(200ms);
    bar->setValue(60);
    scheduler.advance(200ms);
    EXPECT_FALSE(card->chip()->isVisible());
    scheduler.advance(100ms);
    EXPECT_TRUE(card->chip()->isVisible());
    // The place is worked out again after the scroll: 10 points above the line where it is now,
    // not where it was selected.
    EXPECT_EQ(card->chip()->y(), firstLine(*card).top() - 10 - card->chip()->height());
}

TEST_F(DocumentCardSelectionTest, TheChipsPlace)
{
    const auto card = readingCard(clauses(30));
    const QRect body = card->body()->geometry();
    // A line near the top of the body: the chip goes below it.
    select(*card, 0, 0, 9);
    scheduler.advance(250ms);
    ASSERT_TRUE(card->chip());
    QRect line = firstLine(*card);
    // Guards the setup: this close to the top there is no room above the line. A change of layout
    // stops the test here instead of failing the placement below.
    ASSERT_LT(line.top() - body.top(), 60);
    // Top plus height is used because QRect's bottom() is one less than the true edge for
    // historical reasons.
    EXPECT_EQ(card->chip()->y(), line.top() + line.height() + 10);
    EXPECT_EQ(card->chip()->x(), std::max(line.left(), body.left() + 8));

    // Further down: above it.
    select(*card, 4, 0, 9);
    scheduler.advance(250ms);
    line = firstLine(*card);
    ASSERT_GT(line.top() - body.top(), 150);
    EXPECT_EQ(card->chip()->y(), line.top() - 10 - card->chip()->height());
}

TEST_F(DocumentCardSelectionTest, APdfSelection)
{
    setView(viewJson("submission", "pdf", "Lease", kRev, {}, storePdf(leasePdf(2), 2)));
    const auto card = makeCard(QStringLiteral("submission"), QSize(1000, 860));
    int changes = 0;
    card->onSelectionChange = [&] { ++changes; };
    ASSERT_EQ(load(*card), std::nullopt);
    changes = 0;
    // Page index 1 is the second page, which the payload reports as page 2. Offsets are taken from
    // the page's own text, and the check below catches the -1 of a failed search.
    const QString page = card->pdfView()->pageText(1)->text();
    const int at = int(page.indexOf("pays"));
    ASSERT_GT(at, 0);
    card->pdfView()->setSelection({{{1, at, 8}}});
    scheduler.advance(250ms);
    ASSERT_TRUE(card->hasSelection());
    EXPECT_EQ(changes, 1);
    const QJsonObject anchor = card->selectionPayload()->value("anchor").toObject();
    EXPECT_EQ(anchor.value("kind"), QStringLiteral("pdf"));
    EXPECT_EQ(anchor.value("page"), 2);
    EXPECT_EQ(anchor.value("quote"), QStringLiteral("pays the"));
    // The 32 characters before, across the line above.
    EXPECT_EQ(anchor.value("prefix").toString(), QStringLiteral("se agreement, page 2The tenant "));
    ASSERT_TRUE(card->chip());
    EXPECT_TRUE(card->body()->geometry().contains(card->chip()->geometry()));
    card->chip()->buttons().front().second->onPress(); // no owner: nothing
    card->chip()->buttons().back().second->onPress();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("pays the"));

    // At the right edge: kept 8 points inside the body.
    card->pdfView()->setScaleFactor(2.5);
    const int last = int(page.indexOf("monthly"));
    card->pdfView()->setSelection({{{1, last, 7}}});
    scheduler.advance(250ms);
    ASSERT_TRUE(card->chip());
    const QRect body = card->body()->geometry();
    // Enlarged to 2.5, the word at the line's end would carry the chip past the body, so its right
    // edge is held at the margin.
    EXPECT_EQ(card->chip()->x() + card->chip()->width(), body.left() + body.width() - 8);

    card->clearSelection();
    EXPECT_TRUE(card->pdfView()->selection().isEmpty());
    // One change for each of the two passages and one for the clearing.
    EXPECT_EQ(changes, 3);
}
