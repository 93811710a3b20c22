// The teleprompter's script rendering: how each line is classified, fences
// and line ends, the inline spans, and the document it builds (text, formats
// and the hanging indent).
#include "overlays/InlineMarkdown.h"
#include "overlays/TeleprompterMarkdown.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace nuvaro::test {
namespace {

namespace TM = overlays::TeleprompterMarkdown;
using Kind = TM::Block::Kind;
using overlays::InlineRun;
using overlays::parseInlineMarkdown;

// The base text size handed to blocks() and render(). Expected sizes and spacings are written as
// multiples of it, so a first-level heading is 1.42 * 20 = 28.4.
constexpr double v = 20;

// For inputs that must give exactly one block. It returns a value, so it can't use ASSERT, which
// needs a void function; value(0) yields a default block when the list is empty, and the caller's
// checks then fail without a crash.
TM::Block only(const QString& line)
{
    const QList<TM::Block> blocks = TM::blocks(line, v);
    EXPECT_EQ(blocks.size(), 1) << line.toStdString();
    return blocks.value(0);
}

TEST(TeleprompterMarkdown, LinesAreClassified)
{
    struct Case {
        QString line;
        Kind kind;
        QString text;
        QString marker;
        double size;
        int level;
    };
    const QString divider = QStringLiteral("\u2014 \u2014 \u2014");
    // Several lines fit more than one kind, and the order of the tests decides: "- - -" is a
    // divider before it is a bullet, and "- [ ]" a to-do before a bullet. A heading takes up to
    // six hashes and needs white space after them. "3)" gets the marker "3.", while leading zeros
    // stay. Two leading spaces or a tab make one level, so three spaces still give 1, and fourteen
    // stop at 6 instead of 7. A divider stays at level 0 even when indented.
    const Case cases[] = {
        {"# Title", Kind::Heading, "Title", "", 1.42 * v, 0},
        {"###### Six", Kind::Heading, "Six", "", 1.0 * v, 0},
        {"####### Seven", Kind::Paragraph, "####### Seven", "", v, 0},
        {"#NoSpace", Kind::Paragraph, "#NoSpace", "", v, 0},
        {"## Title ##", Kind::Heading, "Title ##", "", 1.28 * v, 0},
        {"---", Kind::Divider, "", divider, 0.8 * v, 0},
        {"***", Kind::Divider, "", divider, 0.8 * v, 0},
        {"___", Kind::Divider, "", divider, 0.8 * v, 0},
        {"- - -", Kind::Divider, "", divider, 0.8 * v, 0},
        {"  * * *", Kind::Divider, "", divider, 0.8 * v, 0},
        {"--", Kind::Paragraph, "--", "", v, 0},
        {"- [ ] call back", Kind::Todo, "call back", "\u2610", v, 0},
        {"* [x] sent", Kind::Todo, "sent", "\u2611", v, 0},
        {"+ [X] sent", Kind::Todo, "sent", "\u2611", v, 0},
        {"- [ ]", Kind::Todo, "", "\u2610", v, 0},
        {"-[ ] x", Kind::Paragraph, "-[ ] x", "", v, 0},
        {"- item", Kind::Bullet, "item", "\u2022", v, 0},
        {"* item", Kind::Bullet, "item", "\u2022", v, 0},
        {"+ item", Kind::Bullet, "item", "\u2022", v, 0},
        {"\u2022 item", Kind::Bullet, "item", "\u2022", v, 0},
        {"3) Third", Kind::Numbered, "Third", "3.", v, 0},
        {"007. Bond", Kind::Numbered, "Bond", "007.", v, 0},
        {"12345. x", Kind::Paragraph, "12345. x", "", v, 0},
        {"1.5 times faster", Kind::Paragraph, "1.5 times faster", "", v, 0},
        {"> said", Kind::Quote, "said", "\u258D", 0.92 * v, 0},
        {">said", Kind::Quote, "said", "\u258D", 0.92 * v, 0},
        {">", Kind::Quote, "", "\u258D", 0.92 * v, 0},
        // Unicode white space counts as \s; an Arabic-Indic digit as \d.
        {"#\u00A0Wide", Kind::Heading, "Wide", "", 1.42 * v, 0},
        {"\u0663. three", Kind::Numbered, "three", "\u0663.", v, 0},
        {"  - two spaces", Kind::Bullet, "two spaces", "\u2022", v, 1},
        {"\tone tab", Kind::Paragraph, "one tab", "", v, 1},
        {"              fourteen", Kind::Paragraph, "fourteen", "", v, 6},
        {"   trailing  ", Kind::Paragraph, "trailing  ", "", v, 1},
    };
    for (const Case& c : cases) {
        const TM::Block block = only(c.line);
        const std::string name = c.line.toStdString();
        EXPECT_EQ(block.kind, c.kind) << name;
        EXPECT_EQ(block.text, c.text) << name;
        EXPECT_EQ(block.marker, c.marker) << name;
        EXPECT_DOUBLE_EQ(block.size, c.size) << name;
        EXPECT_EQ(block.level, c.level) << name;
    }

    // A ticked item mutes its text but keeps the accent colour on its box, so the two colours are
    // checked apart.
    const TM::Block done = only(QStringLiteral("* [x] sent"));
    EXPECT_EQ(done.markerColor, TM::accentColor());
    EXPECT_EQ(done.color, TM::mutedColor());
    const TM::Block quote = only(QStringLiteral("> said"));
    EXPECT_TRUE(quote.italic);
    EXPECT_EQ(quote.color, TM::mutedColor());
    const TM::Block heading = only(QStringLiteral("# Title"));
    EXPECT_EQ(heading.weight, QFont::Bold);
    EXPECT_DOUBLE_EQ(heading.spacingBefore, 0.35 * v);
    EXPECT_TRUE(only(QStringLiteral("---")).centered);
}

TEST(TeleprompterMarkdown, FencesAndLineEnds)
{
    // Nine lines give six blocks, because the three fence lines leave none. Either fence mark
    // closes the other, so ~~~ ends what ``` began and "- after" is a bullet again.
    const QList<TM::Block> blocks =
        TM::blocks(QStringLiteral("intro\n  ``` swift\n  # not a heading\n**literal**\n~~~\n- after\n```\nrest\nof it"), v);
    // Has to stop the test here, as the indexes below would run past a shorter list.
    ASSERT_EQ(blocks.size(), 6);
    EXPECT_EQ(blocks[1].kind, Kind::Code);
    // Code keeps its leading spaces in the text, where other lines lose them to the level.
    EXPECT_EQ(blocks[1].text, QStringLiteral("  # not a heading"));
    EXPECT_TRUE(blocks[1].mono);
    EXPECT_EQ(blocks[1].level, 1);
    EXPECT_DOUBLE_EQ(blocks[1].size, 0.72 * v);
    EXPECT_EQ(blocks[2].text, QStringLiteral("**literal**"));
    EXPECT_EQ(blocks[3].kind, Kind::Bullet);
    // An unclosed fence makes the rest code.
    EXPECT_EQ(blocks[4].kind, Kind::Code);
    EXPECT_EQ(blocks[5].kind, Kind::Code);

    QTextDocument lf;
    QTextDocument crlf;
    TM::render(lf, QStringLiteral("A\n\nB\n- c"), v);
    TM::render(crlf, QStringLiteral("A\r\n\r\nB\r\n- c"), v);
    // The blank line stays as an empty paragraph, and a tab parts the marker from its text. The
    // wrapping test below relies on that tab to find where the text starts.
    EXPECT_EQ(lf.toPlainText(), QStringLiteral("A\n\nB\n\u2022\tc"));
    EXPECT_EQ(crlf.toPlainText(), lf.toPlainText());
    QTextDocument empty;
    TM::render(empty, QString(), v);
    EXPECT_TRUE(empty.toPlainText().isEmpty());
}

TEST(TeleprompterMarkdown, InlineSpans)
{
    // Flags come in the order strong, emphasis, code, strike, link; the rows pass 0 and 1 to stay
    // short.
    auto run = [](const char* text, bool strong, bool emphasis, bool code, bool strike, bool link,
                  const char* target = "") {
        return InlineRun{QString::fromUtf8(text), strong, emphasis, code, strike, link, QString::fromUtf8(target)};
    };
    struct Case {
        QString text;
        QList<InlineRun> runs;
    };
    // Marks nest by adding flags, so code inside a strike carries both. Inside code, stars are
    // plain text, and a double backtick lets a single one through. Stars work within a word but
    // underscores don't: 2*3*4 has an emphasised 3, while snake_case_name is left alone. A mark
    // with no partner, a lone ~ and an unfinished link stay as typed, joined to the plain text
    // beside them. A link's target may hold balanced parentheses, and its title is dropped.
    const Case cases[] = {
        {"plain", {run("plain", 0, 0, 0, 0, 0)}},
        {"a **b** c", {run("a ", 0, 0, 0, 0, 0), run("b", 1, 0, 0, 0, 0), run(" c", 0, 0, 0, 0, 0)}},
        {"*i* and _j_", {run("i", 0, 1, 0, 0, 0), run(" and ", 0, 0, 0, 0, 0), run("j", 0, 1, 0, 0, 0)}},
        {"***both***", {run("both", 1, 1, 0, 0, 0)}},
        {"`a *b* c`", {run("a *b* c", 0, 0, 1, 0, 0)}},
        {"`` a`b ``", {run("a`b", 0, 0, 1, 0, 0)}},
        {"~~gone~~ ~one~", {run("gone", 0, 0, 0, 1, 0), run(" ~one~", 0, 0, 0, 0, 0)}},
        {"~~`code`~~", {run("code", 0, 0, 1, 1, 0)}},
        {"**see [the docs](https://x.test/a_(b) \"t\")**", {run("see ", 1, 0, 0, 0, 0), run("the docs", 1, 0, 0, 0, 1, "https://x.test/a_(b)")}},
        {"[a *b*](u) [no link] [c](", {run("a ", 0, 0, 0, 0, 1, "u"), run("b", 0, 1, 0, 0, 1, "u"), run(" [no link] [c](", 0, 0, 0, 0, 0)}},
        // Two links side by side stay two runs; a target's escapes and angle brackets go.
        {"[a](x)[a](<y z>) [b](p\\(q)", {run("a", 0, 0, 0, 0, 1, "x"), run("a", 0, 0, 0, 0, 1, "y z"), run(" ", 0, 0, 0, 0, 0), run("b", 0, 0, 0, 0, 1, "p(q")}},
        {"\\*not\\* 2*3*4 snake_case_name", {run("*not* 2", 0, 0, 0, 0, 0), run("3", 0, 1, 0, 0, 0), run("4 snake_case_name", 0, 0, 0, 0, 0)}},
        {"**unclosed and `open", {run("**unclosed and `open", 0, 0, 0, 0, 0)}},
        {"<img src=/etc/passwd>", {run("<img src=/etc/passwd>", 0, 0, 0, 0, 0)}},
    };
    for (const Case& c : cases) {
        const QList<InlineRun> got = parseInlineMarkdown(c.text);
        EXPECT_EQ(got.size(), c.runs.size()) << c.text.toStdString();
        // Goes only as far as the shorter list, so a wrong count still shows which runs differ
        // without reading past the end.
        for (qsizetype i = 0; i < std::min(got.size(), c.runs.size()); ++i) {
            EXPECT_EQ(got[i].text, c.runs[i].text) << c.text.toStdString() << " run " << i;
            // Compares the flags and the target as well. The text has its own check above because
            // this one can only report true or false.
            EXPECT_TRUE(got[i] == c.runs[i]) << c.text.toStdString() << " run " << i;
        }
    }
}

// The character format at `position` of `document`'s text.
QTextCharFormat formatAt(const QTextDocument& document, int position)
{
    const QTextBlock block = document.findBlock(position);
    for (const QTextLayout::FormatRange& range : block.textFormats()) {
        // A range's start counts from its block, so the block's position is added to compare it
        // with a document position.
        const int start = block.position() + range.start;
        // The end is exclusive: a position right after a range belongs to the next one.
        if (position >= start && position < start + range.length)
            return range.format;
    }
    // No range covers the position, so the caller gets a format with nothing set.
    return {};
}

TEST(TeleprompterMarkdown, DocumentFormats)
{
    QTextDocument document;
    TM::render(document, QStringLiteral("**see [docs](u)** ~~`x`~~\n3) Third\n<b>raw</b>"), v);
    const QString text = document.toPlainText();
    // Stops on a mismatch, since the positions looked up below come from this text and are used as
    // document positions.
    ASSERT_EQ(text, QStringLiteral("see docs x\n3.\tThird\n<b>raw</b>"));

    // The link sits inside bold text and must show both: the weight from outside, the underline
    // and colour from the link.
    const QTextCharFormat link = formatAt(document, int(text.indexOf(QLatin1String("docs"))));
    EXPECT_EQ(link.font().weight(), QFont::Bold);
    EXPECT_TRUE(link.fontUnderline());
    EXPECT_EQ(link.foreground().color(), TM::linkColor());
    const QTextCharFormat struckCode = formatAt(document, int(text.indexOf(QLatin1Char('x'))));
    EXPECT_TRUE(struckCode.fontStrikeOut());
    EXPECT_EQ(struckCode.foreground().color(), TM::mutedColor());
    // Inline code is smaller than its surroundings: 0.88 * 20 = 17.6, rounded to 18 pixels.
    EXPECT_EQ(struckCode.font().pixelSize(), qRound(0.88 * v));
    EXPECT_EQ(struckCode.font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    const QTextCharFormat number = formatAt(document, int(text.indexOf(QLatin1String("3."))));
    EXPECT_EQ(number.font().weight(), QFont::DemiBold);
    EXPECT_EQ(number.foreground().color(), TM::mutedColor());
    // HTML in a script is text.
    EXPECT_EQ(document.lastBlock().text(), QStringLiteral("<b>raw</b>"));
}

TEST(TeleprompterMarkdown, WrappedLinesLineUpUnderTheText)
{
    QTextDocument document;
    // Narrow enough for both items to wrap; without a second line there would be no indent to
    // measure.
    document.setTextWidth(260);
    const QString script = QStringLiteral("  - a bulleted item long enough to wrap onto a second and a third line\n"
                                          "3. numbered, also long enough to wrap onto another line");
    TM::render(document, script, v);
    document.documentLayout(); // lays the document out
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        ASSERT_GE(layout->lineCount(), 2) << block.text().toStdString();
        // Skips the marker and its tab, so this is the index of the first character of the item's
        // own text.
        const int textStart = int(block.text().indexOf(QLatin1Char('\t'))) + 1;
        const qreal firstTextX = layout->lineAt(0).cursorToX(textStart);
        const qreal wrappedX = layout->lineAt(1).x();
        // The tab stop on the first line and the left margin of the later ones are separate
        // settings that have to agree, here to within a pixel.
        EXPECT_NEAR(firstTextX, wrappedX, 1.0) << block.text().toStdString();
        // The marker starts at the indent.
        const double indent = block.blockFormat().leftMargin() + block.blockFormat().textIndent();
        // The text indent applies to the first line only and is added to the margin, which puts
        // the marker to the left of the wrapped lines.
        EXPECT_NEAR(layout->lineAt(0).cursorToX(0), indent, 1.0);
    }
    // The first item is one level deep, so its margin has two parts: 21 + 19 = 40.
    EXPECT_NEAR(document.begin().blockFormat().leftMargin(), 1.05 * v + 0.95 * v, 0.01);

    // Writes a picture for looking at by eye, only when the variable names a folder. Nothing here
    // is checked, so it can't fail the test.
    if (const QByteArray dir = qgetenv("NUVARO_OVERLAYS_PNG_DIR"); !dir.isEmpty()) {
        QTextDocument sample;
        sample.setTextWidth(600);
        TM::render(sample,
                   QStringLiteral("# Launch plan\nWelcome, everyone. **Today** we look at *three* things:\n"
                                  "- the `roadmap` for Q3\n  - ~~old dates~~ new dates\n- [x] budget sent\n- [ ] call back\n"
                                  "3) see [the notes](https://x.test)\n> Keep it short.\n---\n```\nlet x = 1\n```"),
                   24);
        // The 600 wide text gets 20 on each side, and the height comes from the laid-out document,
        // so the text width has to be set before this.
        QImage image(QSize(640, int(sample.size().height()) + 40), QImage::Format_ARGB32);
        // A new QImage starts with undefined pixels, so it is filled before anything is drawn.
        image.fill(QColor(20, 20, 24));
        QPainter painter(&image);
        painter.translate(20, 20);
        sample.drawContents(&painter);
        // Ends painting before the image is saved, so the file holds everything drawn.
        painter.end();
        image.save(QString::fromLocal8Bit(dir) + QStringLiteral("/teleprompter-script.png"));
    }
}

} // namespace
} // namespace nuvaro::test
