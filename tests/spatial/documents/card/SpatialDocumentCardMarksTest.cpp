/*
 * Checks how highlight effects become marks on a document card and what the reader sees and hears
 * of them. An effect's anchors are looked up in the reading text or the PDF; the result reports
 * found and missing ones, while the card keeps numbered marks, a cursor into them, tag widgets, a
 * bar and an announcement that have to agree. Stepping moves the cursor in document order,
 * although marks are stored by number. Scrolling to a mark may wait for the mouse button, so those
 * tests set the held buttons and advance the scheduler.
 */
#include "DocumentCardFixture.h"

#include "platform/Animator.h"
#include "platform/pdf/PdfView.h"
#include "spatial/items/SpatialKitSupport.h"
#include "spatial/items/SpatialPillButton.h"
#include "support/LogCapture.h"

#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

using nuvaro::spatial::SpatialDocAnchor;
using nuvaro::spatial::SpatialDocEffect;
using nuvaro::spatial::SpatialDocResult;
using nuvaro::spatial::SpatialDocumentCardView;
using namespace nuvaro::spatial::test;
using Mode = SpatialDocumentCardView::Mode;
using Status = SpatialDocResult::Status;
using Kind = SpatialDocAnchor::Kind;

namespace {

// The number shown on a mark comes from i, not from the anchor's place in the list: i = 0 gives
// mark 1 and i = 2 gives mark 3. The block counts from 0.
SpatialDocAnchor reading(int i, int block, const QString& quote, std::optional<QString> note = std::nullopt)
{
    SpatialDocAnchor anchor;
    anchor.i = i;
    anchor.kind = Kind::Reading;
    anchor.block = block;
    anchor.quote = quote;
    anchor.note = std::move(note);
    return anchor;
}

// Pages count from 1 here, whereas a mark on the card stores its page from 0, so an anchor for
// page 3 ends up as a mark with page 2.
SpatialDocAnchor pdf(int i, int page, const QString& quote, std::optional<QString> note = std::nullopt)
{
    SpatialDocAnchor anchor;
    anchor.i = i;
    anchor.kind = Kind::Pdf;
    anchor.page = page;
    anchor.quote = quote;
    anchor.note = std::move(note);
    return anchor;
}

SpatialDocEffect effect(QList<SpatialDocAnchor> anchors, bool replace = true,
                        SpatialDocEffect::Style style = SpatialDocEffect::Style::Focus)
{
    SpatialDocEffect e;
    e.effectId = QStringLiteral("0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9");
    e.action = SpatialDocEffect::Action::Highlight;
    e.doc = kDocId;
    e.anchors = std::move(anchors);
    e.replace = replace;
    e.style = style;
    return e;
}

QList<int> numbers(const SpatialDocumentCardView& card)
{
    QList<int> shown;
    for (const SpatialDocumentCardView::Mark& mark : card.marks())
        shown.append(mark.number);
    return shown;
}

// Tags are held by guarded pointers, which turn null when a widget is deleted. Such an entry is
// listed as "gone", so a stale tag shows up in a comparison instead of being skipped.
QStringList tagNames(const SpatialDocumentCardView& card)
{
    QStringList names;
    for (const QPointer<QWidget>& tag : card.tags())
        names.append(tag ? tag->objectName() : QStringLiteral("gone"));
    return names;
}

QWidget* tagNamed(const SpatialDocumentCardView& card, const QString& name)
{
    for (const QPointer<QWidget>& tag : card.tags())
        if (tag && tag->objectName() == name)
            return tag;
    return nullptr;
}

// Thirty paragraphs, each naming its number, so that the text scrolls.
QJsonArray longBlocks()
{
    // The title takes block 0, which lines up the rest: block n holds "Clause n", as in reading(0,
    // 29, "Clause 29").
    QJsonArray blocks{QJsonObject{{"kind", "title"}, {"text", "Lease agreement"}}};
    for (int n = 1; n <= 30; ++n)
        blocks.append(QJsonObject{
            {"kind", "p"},
            {"text", QStringLiteral("Clause %1 says the tenant keeps the flat clean and pays on time.").arg(n)}});
    return blocks;
}

SpatialDocResult run(SpatialDocumentCardView& card, const SpatialDocEffect& e)
{
    return QCoro::waitFor(card.highlight(e));
}

class DocumentCardMarksTest : public DocumentCardTest {
protected:
    // Puts the mouse hook in place before loading, so the card asks the test which buttons are
    // down. The hook captures the fixture, which must therefore outlive the card. A failed load is
    // an EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<SpatialDocumentCardView> readingCard()
    {
        setView(viewJson("submission", "reading", "Lease", kRev, longBlocks()));
        auto card = makeCard();
        card->mouseButtons = [this] { return held; };
        EXPECT_EQ(load(*card), std::nullopt);
        return card;
    }
    int scrolled(const SpatialDocumentCardView& card) const { return card.textView()->verticalScrollBar()->value(); }

    // Read anew whenever the card asks, so a test can press or release the button after the card
    // was made.
    Qt::MouseButtons held = Qt::NoButton;
};

} // namespace

TEST_F(DocumentCardMarksTest, ReadingHighlightsAddOrReplaceMarks)
{
    nuvaro::test::LogCapture log;
    const auto card = readingCard();
    SpatialDocEffect first = effect({reading(0, 1, "tenant keeps the flat", "Cleaning duty"),
                                     reading(1, 2, "Clause 2"), reading(2, 3, "pays on time")});
    first.rev = kRev;
    SpatialDocResult result = run(*card, first);
    EXPECT_EQ(result.status, Status::Shown);
    EXPECT_EQ(result.doc, kDocId);
    EXPECT_EQ(result.found.size(), 3);
    EXPECT_FALSE(result.staleRev);
    EXPECT_EQ(numbers(*card), QList<int>({1, 2, 3}));
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("Kova highlighted 3 passages. Passage 1: Cleaning duty"));
    EXPECT_TRUE(log.messages("app").contains(
        QStringLiteral("spatial doc: highlight focus found 3 missing 0 tiers exact,exact,exact")));
    // The mark covers the quote in the reading text; the text is not edited.
    const SpatialDocumentCardView::Mark& mark = card->marks().first();
    ASSERT_TRUE(mark.storageRange);
    EXPECT_EQ(card->textView()->toPlainText().mid(mark.storageRange->location, mark.storageRange->length),
              QStringLiteral("tenant keeps the flat"));
    EXPECT_EQ(card->textView()->extraSelections().size(), 3);
    EXPECT_EQ(tagNames(*card), QStringList({"tag-1", "tag-2", "tag-3"}));
    // Being children of the viewport, tags have their geometry in its coordinates, which the
    // visibility check further down relies on.
    EXPECT_EQ(tagNamed(*card, "tag-1")->parentWidget(), card->textView()->viewport());
    EXPECT_FALSE(card->highlightBar()->isHidden());
    EXPECT_EQ(card->highlightText()->text(), QStringLiteral("◎ 3 passages · 1: Cleaning duty"));
    EXPECT_EQ(card->highlightBar()->accessibleDescription(), QStringLiteral("Highlight 1 of 3: Cleaning duty"));
    EXPECT_EQ(card->highlightBar()->accessibleName(), QStringLiteral("Kova's highlights"));

    // Added after the shown ones, a stale revision only reported; the card
    // scrolls to the first new mark, whose tag sits on its line.
    SpatialDocEffect added = effect({reading(0, 29, "Clause 29"), reading(1, 30, "Clause 30")}, false,
                                    SpatialDocEffect::Style::Risk);
    // Changing the first two characters gives a revision other than the loaded one. The marks are
    // still placed; the mismatch is just reported, along with the revision the card holds.
    added.rev = QString(kRev).replace(0, 2, "ff");
    result = run(*card, added);
    EXPECT_TRUE(result.staleRev);
    EXPECT_EQ(result.loadedRev, kRev);
    // With replace off, numbering goes on after the highest mark shown: i = 0 and i = 1 become 3 +
    // 1 and 3 + 2.
    EXPECT_EQ(numbers(*card), QList<int>({1, 2, 3, 4, 5}));
    EXPECT_EQ(card->markCursor(), 3);
    EXPECT_GT(scrolled(*card), 0);
    QWidget* tag = tagNamed(*card, "tag-4");
    ASSERT_TRUE(tag);
    EXPECT_TRUE(tag->isVisible());
    EXPECT_TRUE(card->textView()->viewport()->rect().contains(tag->geometry().center()));
    // The bar counts all five marks and takes the style of the newest effect, while the
    // announcement below counts the two just added. Without a note the bar ends after the colon,
    // and the announcement leaves the colon out.
    EXPECT_EQ(card->highlightText()->text(), QStringLiteral("⚠ 5 risky passages · 4: "));
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("Kova highlighted 2 passages. Passage 4"));
    scheduler.advance(std::chrono::seconds(1)); // the overlay's fade and the tag's pulse
    render(*card, "doc-card-marks");

    // In their place, sorted by number: the card scrolls back to mark 1.
    result = run(*card, effect({reading(2, 3, "pays on time"), reading(0, 1, "Clause 1")}));
    // The anchors came as i = 2, then i = 0. Marks are sorted by number and the gap stays, so the
    // second mark is still number 3, not 2.
    EXPECT_EQ(numbers(*card), QList<int>({1, 3}));
    EXPECT_EQ(card->markCursor(), 0);
    EXPECT_EQ(scrolled(*card), 0);
    EXPECT_EQ(tagNames(*card), QStringList({"tag-1", "tag-3"}));

    // Nothing placed: every anchor missing, the old marks gone, no cursor,
    // nothing announced.
    card->announce(QStringLiteral("before"));
    // Block 99 lies past the 31 blocks and this document has no PDF, so neither anchor can be
    // placed. The status is still Shown: it tells that the effect was carried out, not that
    // something was found. The text "before" would be overwritten by a new announcement.
    result = run(*card, effect({reading(0, 99, "nowhere"), pdf(1, 1, "no PDF here")}));
    EXPECT_EQ(result.status, Status::Shown);
    EXPECT_TRUE(result.found.isEmpty());
    EXPECT_EQ(result.missing.size(), 2);
    EXPECT_FALSE(card->hasHighlights());
    EXPECT_EQ(card->markCursor(), std::nullopt);
    EXPECT_TRUE(card->highlightBar()->isHidden());
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("before"));
}

TEST_F(DocumentCardMarksTest, SteppingClearingAndTheBar)
{
    const auto card = readingCard();
    // Numbers against the text's order: mark 1 is last in the text.
    run(*card, effect({reading(0, 20, "Clause 20", "Late fees"), reading(1, 10, "Clause 10"),
                       reading(2, 5, "Clause 5")}));
    ASSERT_EQ(card->markCursor(), 0);
    EXPECT_FALSE(card->prevButton()->isHidden());
    card->stepHighlight(+1); // past the end of the text: wraps to clause 5
    // The cursor is an index into marks sorted by number, but stepping follows the text: clause 5
    // (mark 3), clause 10 (mark 2), clause 20 (mark 1). A step on from mark 1 therefore wraps to
    // mark 3.
    EXPECT_EQ(card->marks().at(*card->markCursor()).number, 3);
    EXPECT_EQ(card->highlightText()->text(), QStringLiteral("◎ 3 passages · 3: "));
    card->nextButton()->onPress();
    EXPECT_EQ(card->marks().at(*card->markCursor()).number, 2);
    // From mark 2 back to mark 3, then past the start of the text to mark 1.
    card->prevButton()->onPress();
    card->prevButton()->onPress();
    EXPECT_EQ(card->marks().at(*card->markCursor()).number, 1);
    EXPECT_EQ(card->highlightBar()->accessibleDescription(), QStringLiteral("Highlight 1 of 3: Late fees"));

    run(*card, effect({reading(0, 4, "Clause 4")}));
    EXPECT_EQ(card->highlightText()->text(), QStringLiteral("◎ 1 passage · 1: "));
    EXPECT_TRUE(card->prevButton()->isHidden());
    EXPECT_TRUE(card->nextButton()->isHidden());

    card->clearMarksButton()->onPress();
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("Highlights cleared"));
    EXPECT_TRUE(card->tags().isEmpty());
    EXPECT_TRUE(card->textView()->extraSelections().isEmpty());
    card->announce(QStringLiteral("before"));
    // With no marks left, clearing again stays silent and the planted announcement survives.
    card->clearHighlights();
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("before"));
    card->stepHighlight(1); // no marks: nothing
    EXPECT_EQ(card->markCursor(), std::nullopt);
}

TEST_F(DocumentCardMarksTest, AScrollWaitsForTheMouseButton)
{
    const auto card = readingCard();
    const bool reduce = nuvaro::spatial::SpatialUI::reduceMotion();
    held = Qt::LeftButton;
    // The highlight completes although the button is down; just the scroll is put off, so a drag
    // does not have the text moved under it.
    run(*card, effect({reading(0, 30, "Clause 30")}));
    EXPECT_EQ(scrolled(*card), 0);
    scheduler.advance(std::chrono::seconds(3));
    EXPECT_EQ(scrolled(*card), 0);
    held = Qt::NoButton;
    scheduler.advance(std::chrono::milliseconds(100));
    const int after = scrolled(*card);
    EXPECT_GT(after, 0);
    QWidget* tag = tagNamed(*card, "tag-1");
    ASSERT_TRUE(tag);
    EXPECT_EQ(nuvaro::platform::Animator::shared().has(tag, "glow"), !reduce);

    // Held for good: the scroll goes ahead after 10 s, once.
    held = Qt::LeftButton;
    run(*card, effect({reading(0, 1, "Clause 1")}));
    // The two waits add up to 10 s and check both sides of the limit: at 9.9 s the text has not
    // moved, at 10 s it has jumped back to the top.
    scheduler.advance(std::chrono::milliseconds(9900));
    EXPECT_EQ(scrolled(*card), after);
    scheduler.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(scrolled(*card), 0);
}

TEST_F(DocumentCardMarksTest, WithReducedMotionTheTagDoesNotPulse)
{
    // Switching the desktop setting can fail, and then the test is skipped, since a pulse would
    // prove nothing. It is switched back at the end for the tests that follow.
    if (!nuvaro::test::setReduceMotion(true))
        GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    const auto card = readingCard();
    run(*card, effect({reading(0, 30, "Clause 30")}));
    EXPECT_GT(scrolled(*card), 0);
    EXPECT_FALSE(nuvaro::platform::Animator::shared().has(tagNamed(*card, "tag-1"), "glow"));
    nuvaro::test::setReduceMotion(false);
}

TEST_F(DocumentCardMarksTest, PdfHighlightsAndPageBands)
{
    nuvaro::test::LogCapture log;
    setView(viewJson("submission", "pdf", "Lease", kRev, {}, storePdf(leasePdf(3), 3)));
    const auto card = makeCard();
    ASSERT_EQ(load(*card), std::nullopt);
    ASSERT_TRUE(card->resolver());

    // Anchor 0 names a page that exists but words that are not there, so it falls back to a band
    // over the whole page. Anchor 1 is found in the text. The first counts as missing, yet both
    // become marks.
    const SpatialDocResult result =
        run(*card, effect({pdf(0, 3, "nothing of the sort is written"), pdf(1, 2, "The tenant pays the rent monthly.")},
                          true, SpatialDocEffect::Style::Risk));
    EXPECT_EQ(result.status, Status::Shown);
    ASSERT_EQ(result.found.size(), 1);
    EXPECT_EQ(result.found.first().i, 1);
    ASSERT_EQ(result.missing.size(), 1);
    EXPECT_EQ(result.missing.first().fallback, QStringLiteral("page"));
    EXPECT_EQ(numbers(*card), QList<int>({1, 2}));
    EXPECT_TRUE(card->marks().first().pageOnly);
    EXPECT_EQ(card->marks().first().page, 2);
    // The page-only mark is not counted, and the first placed mark is named.
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("Kova highlighted 1 passage. Passage 2, page 2"));
    // A page-only mark has no text to highlight, so one highlight stands against two marks. It
    // does get a tag, plus the band named page-1.
    EXPECT_EQ(card->pdfView()->highlights().size(), 1);
    EXPECT_EQ(tagNames(*card), QStringList({"page-1", "tag-1", "tag-2"}));
    EXPECT_EQ(card->highlightText()->text(), QStringLiteral("⚠ 2 risky passages · 1: page 3"));
    // The card scrolled to page 3's band; mark 2's tag sits left of its line.
    QWidget* band = tagNamed(*card, "page-1");
    EXPECT_TRUE(band->isVisible());
    EXPECT_TRUE(band->geometry().intersects(card->body()->rect()));
    // Mark 1 is on page 3 and mark 2 on page 2, so the step back in document order leads to the
    // higher number.
    card->stepHighlight(-1);
    EXPECT_EQ(card->marks().at(*card->markCursor()).number, 2);
    QWidget* tag = tagNamed(*card, "tag-2");
    EXPECT_TRUE(tag->isVisible());
    EXPECT_GE(tag->x(), 2);
    // Pages are drawn in the background. Repainting inside the wait keeps asking for them until
    // the viewport is complete, so the picture below shows no empty pages.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        card->pdfView()->viewport()->repaint();
        return card->pdfView()->isViewportDrawn();
    }, 10000));
    scheduler.advance(std::chrono::seconds(1));
    render(*card, "doc-card-pdf-marks");

    // A reload while the anchors are resolved: nothing drawn, load_failed,
    // the reading anchors' entries kept. The pages asked for are not in the
    // resolver's cache yet, so the answer comes after the reload began.
    setView(viewJson("submission", "pdf", "Lease", QString(kRev).replace(0, 2, "aa"), {}, storePdf(leasePdf(30), 30)));
    ASSERT_EQ(load(*card), std::nullopt);
    // One reading anchor, which can be judged without the PDF, and seven for pages 3, 6 and so on
    // to 21, which need page text that has to be fetched first.
    QList<SpatialDocAnchor> slow{reading(0, 1, "not a reading document")};
    for (int i = 1; i < 8; ++i)
        slow.append(pdf(i, 3 * i, QStringLiteral("words found on no page at all, number %1").arg(i)));
    // The order matters: the highlight has to be under way, and not awaited, when the reload
    // begins. Waiting for it first would let it finish on the old document.
    auto pending = card->highlight(effect(slow, false));
    auto reloading = card->load();
    const SpatialDocResult dropped = QCoro::waitFor(std::move(pending));
    EXPECT_EQ(dropped.status, Status::LoadFailed);
    EXPECT_TRUE(dropped.found.isEmpty());
    // The seven PDF anchors are in neither list, because their search was cut short; the reading
    // anchor had already been settled as missing.
    ASSERT_EQ(dropped.missing.size(), 1);
    EXPECT_EQ(dropped.missing.first().i, 0);
    EXPECT_EQ(numbers(*card), QList<int>());
    // Waited for so that no load is still running on the card when it is destroyed.
    QCoro::waitFor(std::move(reloading));
}

TEST_F(DocumentCardMarksTest, AScanGivesPageBandsOnly)
{
    setView(viewJson("submission", "scan", "Scan", kRev, {}, storePdf(leasePdf(10), 10)));
    const auto card = makeCard();
    ASSERT_EQ(load(*card), std::nullopt);
    ASSERT_TRUE(card->isScan());
    // The PDF's pages do have text, but a document served as a scan is not searched. Page 2 exists
    // and gets a band as fallback; page 99 lies past the ten pages, so it gets no fallback and no
    // mark.
    const SpatialDocResult result = run(*card, effect({pdf(0, 2, "rent"), pdf(1, 99, "rent")}));
    EXPECT_EQ(result.status, Status::NoText);
    ASSERT_EQ(result.missing.size(), 2);
    EXPECT_EQ(result.missing.at(0).reason, QStringLiteral("no_text"));
    EXPECT_EQ(result.missing.at(0).fallback, QStringLiteral("page"));
    EXPECT_EQ(result.missing.at(1).reason, QStringLiteral("no_text"));
    EXPECT_EQ(result.missing.at(1).fallback, std::nullopt);
    EXPECT_EQ(tagNames(*card), QStringList({"page-1", "tag-1"}));
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("Kova highlighted 0 passages."));
}

TEST_F(DocumentCardMarksTest, TheModeFollowsTheAnchors)
{
    setView(viewJson("submission", "reading", "Lease", kRev, someBlocks(), storePdf(leasePdf(1), 1)));
    const auto card = makeCard();
    ASSERT_EQ(load(*card), std::nullopt);
    // The PDF of a reading document is only shown: its anchors are missing,
    // and reading anchors bring the reading text back.
    card->switchMode(Mode::Pdf);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->mode() == Mode::Pdf; }, 10000));
    SpatialDocResult result = run(*card, effect({reading(0, 1, "pays the rent")}));
    EXPECT_EQ(card->mode(), Mode::Reading);
    result = run(*card, effect({pdf(0, 1, "The tenant pays the rent monthly.")}));
    // The anchor's kind alone decides the mode: the card moves to the PDF even though the quote is
    // then reported missing, with no page band either.
    EXPECT_EQ(card->mode(), Mode::Pdf);
    ASSERT_EQ(result.missing.size(), 1);
    EXPECT_EQ(result.missing.first().reason, QStringLiteral("not_found"));
    EXPECT_EQ(result.missing.first().fallback, std::nullopt);
    EXPECT_EQ(result.status, Status::Shown);

    // Without a loaded view: load_failed.
    const auto empty = makeCard();
    EXPECT_EQ(run(*empty, effect({reading(0, 1, "rent")})).status, Status::LoadFailed);
}
