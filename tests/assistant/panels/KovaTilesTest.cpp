// The five tiles offscreen: what each shows for the agent's values, where
// clicks go, the confirmation's one answer, the reply's window and the
// reply's inline Markdown.
#include "assistant/panels/KovaStyle.h"
#include "assistant/panels/KovaTile.h"
#include "assistant/panels/PillButton.h"

#include "PanelTestSupport.h"

#include "platform/ManualScheduler.h"
#include "platform/desktop/ColorScheme.h"
#include "support/RecordingHaptics.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::assistant;
using namespace std::chrono_literals;
using platform::ManualScheduler;
using platform::Scheduler;

namespace {

// Drives the assistant's tiles offscreen: a test builds a tile from plain values, reads back its
// child widgets, sends mouse clicks straight to them and checks what the tile's callbacks
// recorded. The fixture installs a manual scheduler as the current one, so a timed state such as a
// flashing row changes only when the test advances the clock. It also forces the dark scheme,
// which the label colours and the saved pictures depend on. The Markdown test stands outside the
// fixture and formats a bare document, with no tile or panel.
class KovaTiles : public ::testing::Test {
protected:
    KovaTiles()
    {
        // Runs before the test body, so the tiles a test builds find this scheduler as the current
        // one.
        Scheduler::setCurrent(&scheduler);
        platform::ColorScheme::shared().setOverride(platform::ColorScheme::Scheme::Dark);
    }
    // A destructor's body runs before the members are destroyed, so the global pointer is cleared
    // while the scheduler it points to still exists.
    ~KovaTiles() override { Scheduler::setCurrent(nullptr); }

    // Shows the tile's panel at its fitting height (what the experience
    // does) and saves its picture.
    void show(KovaTile& tile, const QString& name)
    {
        // The height is read at the time of the call, so a tile whose content has changed gets a
        // frame that fits it now.
        tile.panel()->setFrame(QRectF(100, 100, KovaTile::kWidth, tile.height()));
        tile.panel()->orderFront();
        // Lets pending layout and paint events run before the picture is taken. The picture is
        // skipped when no output folder is set, but the panel is still framed and shown, which
        // later steps of a test can build on.
        QCoreApplication::processEvents();
        test::renderPanel(tile.panel(), name);
    }

    ManualScheduler scheduler;
    test::RecordingHaptics haptics;
};

// The title doubles as the id and as the end of the URL, so a single string identifies a row in
// its label, its tooltip and the item passed to onOpen.
KovaResults::Item item(const QString& title, std::optional<QString> subtitle = {},
                       std::optional<QString> description = {})
{
    KovaResults::Item i;
    i.id = title;
    i.title = title;
    i.subtitle = std::move(subtitle);
    i.description = std::move(description);
    i.url = QUrl(QStringLiteral("https://app.example.test/") + title);
    return i;
}

// Counts from 1, as the rows' labels do: 7 gives Person 1 to Person 7, and 0 gives an empty list.
QList<KovaResults::Item> items(int count)
{
    QList<KovaResults::Item> out;
    for (int i = 1; i <= count; ++i)
        out.append(item(QStringLiteral("Person %1").arg(i), QStringLiteral("person%1@example.test").arg(i)));
    return out;
}

// A trailing asterisk marks a primary button, so comparing one list checks the texts, their order
// and the emphasis together.
QStringList titles(const QList<PillButton*>& buttons)
{
    QStringList out;
    for (const PillButton* b : buttons)
        out << b->text() + (b->isPrimary() ? QStringLiteral("*") : QString());
    return out;
}

} // namespace

TEST_F(KovaTiles, ResultsShowTheirTitleAndAtMostFiveRows)
{
    struct Case {
        const char* name;
        QString domain;
        qint64 total;
        int count;
        QString title;
        int rows;
    };
    // The title carries the total only when it exceeds the items delivered: 12 with 5 items shows
    // the count, while 7 with 7 items shows none although two rows are cut. The domain's words are
    // capitalised, so "OPEN deals" becomes "Open Deals", and an empty domain falls back to
    // "Results".
    const Case cases[] = {
        {"fewer than the total", QStringLiteral("contacts"), 12, 5, QStringLiteral("Contacts \u00B7 12"), 5},
        {"all of them", QStringLiteral("contacts"), 5, 5, QStringLiteral("Contacts"), 5},
        {"seven", QStringLiteral("OPEN deals"), 7, 7, QStringLiteral("Open Deals"), 5},
        {"none", QString(), 0, 0, QStringLiteral("Results"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KovaResults results;
        results.domain = c.domain;
        results.total = c.total;
        results.items = items(c.count);
        ResultsTile tile(results);
        EXPECT_EQ(tile.title(), c.title);
        // Has to stop the test on a mismatch, because the loop below indexes the rows up to the
        // expected count.
        ASSERT_EQ(tile.rows().size(), c.rows);
        for (int i = 0; i < c.rows; ++i) {
            EXPECT_EQ(tile.rows()[i]->accessibleName(), QStringLiteral("%1. Person %1").arg(i + 1));
            // The tooltip is the item's URL in readable form: the space in the title stays a space
            // and is not percent-encoded.
            EXPECT_EQ(tile.rows()[i]->toolTip(), QStringLiteral("https://app.example.test/Person %1").arg(i + 1));
        }
        EXPECT_EQ(tile.closingLine()->fullText(), c.count ? QStringLiteral("Say \u201Copen the first one\u201D or click a row.")
                                                          : QStringLiteral("Nothing found."));
        // The same label serves as an 11-pixel hint below the rows and as the 13-pixel message of
        // an empty tile.
        EXPECT_EQ(tile.closingLine()->font().pixelSize(), c.count ? 11 : 13);
    }

    // Rows: 40 high with a detail line (the subtitle, else the description), else 28.
    KovaResults mixed;
    mixed.domain = QStringLiteral("invoices");
    mixed.query = QStringLiteral("unpaid invoices for Acme");
    // One item for each detail case: both texts, a description only, and neither. They give the
    // heights 40, 40 and 28 checked below.
    mixed.items = {item(QStringLiteral("INV-1"), QStringLiteral("Acme Corp"), QStringLiteral("ignored")),
                   item(QStringLiteral("INV-2"), std::nullopt, QStringLiteral("Due in 3 days")),
                   item(QStringLiteral("INV-3"))};
    // item() always sets a URL, so it is cleared here to get a row without one, whose tooltip must
    // be empty.
    mixed.items[2].url.reset();
    mixed.total = 3;
    ResultsTile tile(mixed);
    ASSERT_EQ(tile.rows().size(), 3);
    EXPECT_EQ(tile.rows()[0]->height(), 40);
    EXPECT_EQ(tile.rows()[1]->height(), 40);
    EXPECT_EQ(tile.rows()[2]->height(), 28);
    EXPECT_TRUE(tile.rows()[2]->toolTip().isEmpty());
    show(tile, QStringLiteral("tile-results"));

    std::vector<QString> opened;
    tile.onOpen = [&](const KovaResults::Item& i) { opened.push_back(i.title); };
    QTest::mouseClick(tile.rows()[1], Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("INV-2")});

    // Flashing lights a row for 0.6 s; past the last row it does nothing.
    tile.flash(3);
    // With three rows, 3 is the first index past the end and -1 lies before the start.
    tile.flash(-1);
    // Row 2 is the last one, so this also shows that the index 3 was dropped and not clamped to
    // it.
    EXPECT_FALSE(tile.isFlashing(2));
    tile.flash(2);
    EXPECT_TRUE(tile.isFlashing(2));
    // One millisecond short of 0.6 s the row is still lit; the next advance reaches 600 ms exactly
    // and must already clear it.
    scheduler.advance(599ms);
    EXPECT_TRUE(tile.isFlashing(2));
    scheduler.advance(1ms);
    EXPECT_FALSE(tile.isFlashing(2));
}

TEST_F(KovaTiles, CardButtonsFollowTheFieldsAndTheActions)
{
    const KovaCard::Action submit{QStringLiteral("submit"), QStringLiteral("Send"), std::nullopt};
    // An action whose third value is absent comes out as a primary button below; "secondary" makes
    // it a plain one.
    const KovaCard::Action later{QStringLiteral("later"), QStringLiteral("Remind me later"), QStringLiteral("secondary")};
    const KovaCard::Action open{QStringLiteral("open"), QStringLiteral("View"), std::nullopt};
    struct Case {
        const char* name;
        bool hasFields;
        QList<KovaCard::Action> actions;
        std::optional<QUrl> url;
        QStringList buttons; // "*" marks a primary one
        QStringList ids;
    };
    // With fields, the submit action gives way to a primary "Open in Nuvaro" that reports
    // open_in_nuvaro. Without fields the same action keeps its own title and id. A card without
    // actions gets one "Open" button if it has a URL, and no button otherwise.
    const Case cases[] = {
        {"fields with submit and another", true, {submit, later}, std::nullopt,
         {QStringLiteral("Open in Nuvaro*"), QStringLiteral("Remind me later")},
         {QStringLiteral("open_in_nuvaro"), QStringLiteral("later")}},
        {"open and another without fields", false, {open, later}, std::nullopt,
         {QStringLiteral("View*"), QStringLiteral("Remind me later")}, {QStringLiteral("open"), QStringLiteral("later")}},
        {"submit without fields", false, {submit}, std::nullopt, {QStringLiteral("Send*")}, {QStringLiteral("submit")}},
        {"no actions, a URL", false, {}, QUrl(QStringLiteral("https://app.example.test/c/1")), {QStringLiteral("Open*")},
         {QStringLiteral("open")}},
        {"no actions, no URL", false, {}, std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KovaCard card;
        card.id = QStringLiteral("card-1");
        card.title = QStringLiteral("Follow up with Dana");
        card.body = QStringLiteral("Dana asked for the signed contract by Friday.");
        card.hasFields = c.hasFields;
        card.actions = c.actions;
        card.url = c.url;
        CardTile tile(card);
        QStringList ids;
        // Assigned after construction, so the tile has to look the callback up at the click and
        // not keep the empty one it was built with.
        tile.onAction = [&](const QString& id) { ids << id; };
        EXPECT_EQ(titles(tile.buttons()), c.buttons);
        // The buttons are clicked in order, so ids lines up with them. A click leaves the other
        // buttons usable, unlike the confirmation's pair.
        for (PillButton* button : tile.buttons())
            QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(ids, c.ids);
        // Only the first case has fields, so the picture is written once and no later case
        // replaces it.
        if (c.hasFields)
            show(tile, QStringLiteral("tile-card"));
    }
    // One haptic for each click over all the cases: 2 + 2 + 1 + 1 + 0 = 6.
    EXPECT_EQ(haptics.performed.size(), 6u);
}

TEST_F(KovaTiles, AConfirmationTakesOneAnswerUntilItFailed)
{
    struct Case {
        QString mode;
        QString note;
    };
    // Only voice_or_tap offers a spoken answer; an empty mode reads the same as tap.
    for (const Case& c : {Case{QStringLiteral("voice_or_tap"), QStringLiteral("Say yes or no, or click.")},
                          Case{QStringLiteral("tap"), QStringLiteral("Click to approve.")},
                          Case{QString(), QStringLiteral("Click to approve.")}}) {
        KovaConfirmation confirmation;
        confirmation.id = QStringLiteral("c1");
        confirmation.summary = QStringLiteral("Send the invoice to Acme?");
        confirmation.mode = c.mode;
        // The temporary tile lives until the end of the full expression, so its note can still be
        // read here.
        EXPECT_EQ(ConfirmationTile(confirmation).note()->fullText(), c.note) << c.mode.toStdString();
    }

    KovaConfirmation confirmation;
    confirmation.id = QStringLiteral("c2");
    confirmation.summary = QStringLiteral("Email the signed contract to Dana Whitfield?");
    confirmation.details = QStringLiteral("To: dana@example.test\nSubject: Signed contract\nAttachment: contract.pdf");
    confirmation.mode = QStringLiteral("voice_or_tap");
    // One tile goes through the whole sequence below, so each step relies on the state the one
    // before it left.
    ConfirmationTile tile(confirmation);
    show(tile, QStringLiteral("tile-confirmation"));
    EXPECT_EQ(tile.approve()->text(), QStringLiteral("Approve"));
    EXPECT_TRUE(tile.approve()->isPrimary() && tile.approve()->hasImage());
    EXPECT_FALSE(tile.decline()->isPrimary() || tile.decline()->hasImage());
    std::vector<bool> answers;
    tile.onAnswer = [&](bool yes) { answers.push_back(yes); };

    // A second press while the first answer is pending does nothing.
    QTest::mouseClick(tile.approve(), Qt::LeftButton);
    // The opposite answer is tried as well as a repeat: the first click must block both, so the
    // list keeps its single true.
    QTest::mouseClick(tile.decline(), Qt::LeftButton);
    QTest::mouseClick(tile.approve(), Qt::LeftButton);
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_FALSE(tile.approve()->isEnabled() || tile.decline()->isEnabled());

    // A failed answer brings both back.
    tile.answered(true, false);
    // The first argument is the answer and the second tells whether it got through, so (true,
    // false) is an approval that failed.
    EXPECT_EQ(tile.note()->fullText(), QStringLiteral("Could not send. Try again."));
    EXPECT_TRUE(tile.approve()->isEnabled() && tile.decline()->isEnabled());
    QTest::mouseClick(tile.decline(), Qt::LeftButton);
    // After a failure the answer is open again: a no is accepted although the failed answer was a
    // yes.
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    tile.answered(false, true);
    EXPECT_EQ(tile.note()->fullText(), QStringLiteral("Declined"));
    EXPECT_FALSE(tile.approve()->isEnabled() || tile.decline()->isEnabled());
    // No click precedes this call, so the note follows the arguments alone and the earlier
    // "Declined" does not stick.
    tile.answered(true, true);
    EXPECT_EQ(tile.note()->fullText(), QStringLiteral("Approved"));
}

TEST_F(KovaTiles, NoticesPillsAndTheCloseButton)
{
    int opened = 0;
    NoticeTile notice(QStringLiteral("AI consent needed"), QStringLiteral("Turn on AI features to talk to Kova."),
                      QStringLiteral("Open settings"), [&] { ++opened; });
    // Ends the test when there is no button, since the next lines dereference it.
    ASSERT_NE(notice.button(), nullptr);
    EXPECT_TRUE(notice.button()->isPrimary());
    QTest::mouseClick(notice.button(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    show(notice, QStringLiteral("tile-notice"));
    // The glass and the labels follow the appearance.
    platform::ColorScheme::shared().setOverride(platform::ColorScheme::Scheme::Light);
    // No events are processed after the switch, so a tile that already exists must take the new
    // colours before setOverride returns.
    EXPECT_EQ(notice.body()->palette().color(QPalette::WindowText), labelColor(LabelRole::Primary));
    // The comparison above would also hold if both sides had kept the dark scheme's colour. The
    // lightness bounds, under 60 in light and over 200 in dark, rule that out.
    EXPECT_LT(labelColor(LabelRole::Primary).lightness(), 60);
    show(notice, QStringLiteral("tile-notice-light"));
    // The scheme is shared by the whole process, so this restores what the fixture set, besides
    // testing the change in the other direction.
    platform::ColorScheme::shared().setOverride(platform::ColorScheme::Scheme::Dark);
    EXPECT_GT(notice.body()->palette().color(QPalette::WindowText).lightness(), 200);
    // A button needs both a label and an action; each of these two notices lacks one of them and
    // gets none.
    EXPECT_EQ(NoticeTile(QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("Go")).button(), nullptr);
    EXPECT_EQ(NoticeTile(QStringLiteral("t"), QStringLiteral("b"), std::nullopt, [] {}).button(), nullptr);

    int dismissed = 0;
    notice.onDismiss = [&] { ++dismissed; };
    EXPECT_EQ(notice.closeButton()->accessibleName(), QStringLiteral("Dismiss"));
    QTest::mouseClick(notice.closeButton(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);

    // An unknown symbol leaves the title alone.
    PillButton plain(QStringLiteral("Later"), QStringLiteral("no.such.symbol"));
    PillButton marked(QStringLiteral("Later"), QStringLiteral("checkmark"));
    EXPECT_FALSE(plain.hasImage());
    EXPECT_TRUE(marked.hasImage());
    EXPECT_EQ(plain.sizeHint().height(), 30);
    // Both buttons carry the same text, so the difference in width is the room the symbol takes.
    EXPECT_EQ(marked.sizeHint().width() - plain.sizeHint().width(), 16);
    EXPECT_EQ(plain.accessibleName(), QStringLiteral("Later"));
}

TEST_F(KovaTiles, TheReplyStreamsIntoAWindowOfAtMost360Points)
{
    ConversationTile tile(QStringLiteral("What did Dana say about the contract?"));
    QTextBrowser* reply = tile.reply();
    // Empty: "…" one line high.
    EXPECT_EQ(reply->toPlainText(), QStringLiteral("\u2026"));
    // Kept as the measure of one line, which the short reply further down must match exactly. The
    // value depends on the font, so only loose bounds are checked here.
    const int oneLine = reply->height();
    EXPECT_LT(oneLine, 30);
    EXPECT_GT(oneLine, 14);

    // Spoken text stands in until written text arrives: it shows here, but the second setSpoken,
    // after appendReply, must change nothing.
    tile.setSpoken(QStringLiteral("She said"));
    EXPECT_EQ(reply->toPlainText(), QStringLiteral("She said"));
    tile.appendReply(QStringLiteral("Dana **signed** it"));
    tile.appendReply(QStringLiteral(" on *Tuesday*."));
    // The pieces are joined exactly as sent: text() keeps the Markdown source with its asterisks,
    // while the document holds the formatted result.
    EXPECT_EQ(tile.text(), QStringLiteral("Dana **signed** it on *Tuesday*."));
    tile.setSpoken(QStringLiteral("ignored"));
    // An empty reply passed with true keeps the text gathered from the pieces and does not blank
    // the tile.
    tile.setReply(QString(), true);
    EXPECT_EQ(reply->toPlainText(), QStringLiteral("Dana signed it on Tuesday."));
    EXPECT_EQ(reply->height(), oneLine);
    show(tile, QStringLiteral("tile-conversation"));

    // A reply far taller than 360 points: a 360-point window at its end.
    QStringList lines;
    // Even at 14 pixels a line, 40 lines come to 560, well past both the 360 limit and the 500
    // checked below.
    for (int i = 1; i <= 40; ++i)
        lines << QStringLiteral("Line %1 of a long answer with `code` and [a link](https://example.test/%1).").arg(i);
    tile.setReply(lines.join(QLatin1Char('\n')), true);
    EXPECT_EQ(reply->height(), 360);
    EXPECT_GT(reply->document()->documentLayout()->documentSize().height(), 500);
    QScrollBar* scroll = reply->verticalScrollBar();
    // With nothing to scroll, value and maximum would both be 0 and the next check would pass
    // without proving anything.
    EXPECT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum());
    show(tile, QStringLiteral("tile-conversation-long"));
    // Checked again because show() sets the frame and processes events, which must not move the
    // window away from the end.
    EXPECT_EQ(scroll->value(), scroll->maximum());
}

TEST_F(KovaTiles, ReplyLinksGoToOnLink)
{
    ConversationTile tile(std::nullopt);
    tile.setReply(QStringLiteral("See [the invoice](https://app.example.test/invoices/7) now."), true);
    show(tile, QStringLiteral("tile-link"));
    std::vector<QUrl> links;
    tile.onLink = [&](const QUrl& url) { links.push_back(url); };
    QTextCursor cursor(tile.reply()->document());
    // The document reads "See the invoice now.", so the link covers positions 4 to 15, and 7 is
    // the space between its two words.
    cursor.setPosition(7);
    // cursorRect gives a thin caret in viewport coordinates, so the point is moved 2 pixels right
    // onto the character after it, and the click goes to the viewport and not to the browser
    // widget.
    const QPoint at = tile.reply()->cursorRect(cursor).center() + QPoint(2, 0);
    QTest::mouseClick(tile.reply()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(links, std::vector<QUrl>{QUrl(QStringLiteral("https://app.example.test/invoices/7"))});
}

TEST(KovaReplyMarkdown, InlineSpansOnlyAndBlockSyntaxLiteral)
{
    // No fixture sets the scheme for this test, and the expected colours below follow it.
    platform::ColorScheme::shared().setOverride(platform::ColorScheme::Scheme::Dark);
    // A run of text with one format. An expected span names only what differs from plain text; the
    // rest defaults to off.
    struct Span {
        QString text;
        bool strong = false, italic = false, code = false;
        QString href = {};
    };
    struct Case {
        QString markdown;
        QString plain;
        std::vector<Span> spans;
    };
    // Closed inline markers vanish and become formatting, while an unclosed pair, block syntax and
    // HTML tags stay as typed. Asterisks inside code are literal. The struck-out case expects no
    // span, because Span has no member for it; it checks that the tildes go and the double spaces
    // stay.
    const Case cases[] = {
        {QStringLiteral("a **b** c"), QStringLiteral("a b c"), {{QStringLiteral("b"), true}}},
        {QStringLiteral("*it* and _too_"), QStringLiteral("it and too"),
         {{QStringLiteral("it"), false, true}, {QStringLiteral("too"), false, true}}},
        {QStringLiteral("run `ls *x*`"), QStringLiteral("run ls *x*"), {{QStringLiteral("ls *x*"), false, false, true}}},
        {QStringLiteral("[docs](https://x.test/d)"), QStringLiteral("docs"),
         {{QStringLiteral("docs"), false, false, false, QStringLiteral("https://x.test/d")}}},
        {QStringLiteral("# heading"), QStringLiteral("# heading"), {}},
        {QStringLiteral("1. item"), QStringLiteral("1. item"), {}},
        {QStringLiteral("**unclosed"), QStringLiteral("**unclosed"), {}},
        {QStringLiteral("~~gone~~  two  spaces"), QStringLiteral("gone  two  spaces"), {}},
        {QStringLiteral("<b>raw</b>"), QStringLiteral("<b>raw</b>"), {}},
        {QStringLiteral("one\ntwo"), QStringLiteral("one\ntwo"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown.toStdString());
        QTextDocument document;
        ConversationTile::markdown(document, c.markdown);
        EXPECT_EQ(document.toPlainText(), c.plain);
        std::vector<Span> found;
        // Visits the fragments in reading order, so found can be compared with the expected spans
        // index by index.
        for (QTextBlock block = document.begin(); block != document.end(); block = block.next()) {
            EXPECT_EQ(block.blockFormat().bottomMargin(), 4);
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                EXPECT_EQ(f.foreground().color(), f.isAnchor() ? accent() : labelColor(LabelRole::Primary));
                // Code is recognised by its font: a fixed pitch or a family other than the default
                // one is enough, since the font a system supplies need not report both.
                const bool code = f.font().fixedPitch() || f.font().family() != QFont().family();
                const Span span{it.fragment().text(), f.font().weight() == QFont::DemiBold, f.font().italic(), code,
                                f.anchorHref()};
                // Plain fragments are left out of found, but their colour and size are checked all
                // the same.
                if (span.strong || span.italic || span.code || !span.href.isEmpty())
                    found.push_back(span);
                EXPECT_EQ(f.font().pixelSize(), code ? 13 : 14);
            }
        }
        // Has to stop on a mismatch, as the loop below indexes both lists by the same number.
        ASSERT_EQ(found.size(), c.spans.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].text, c.spans[i].text);
            EXPECT_EQ(found[i].strong, c.spans[i].strong);
            EXPECT_EQ(found[i].italic, c.spans[i].italic);
            EXPECT_EQ(found[i].code, c.spans[i].code);
            EXPECT_EQ(found[i].href, c.spans[i].href);
        }
    }
}
