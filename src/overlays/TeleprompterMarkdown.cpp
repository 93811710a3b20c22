/*
 * Turns a Markdown script into the styled paragraphs of a QTextDocument, one for each line that is
 * not a code fence. blocks() splits the script, follows the fences and passes the other lines to
 * classify, which picks a kind and its look; render() then has appendBlock write the marker and
 * the inline spans of each block that is not blank. Only the fence state carries over from one
 * line to the next, so neighbouring lines are never joined into one paragraph. Sizes and indents
 * derive from the font size passed in, so a new size needs a new render. The character formats are
 * shared through a Looks that lives for one render.
 */
#include "overlays/TeleprompterMarkdown.h"

#include "overlays/InlineMarkdown.h"
#include "platform/TextRules.h"

#include <QFontDatabase>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

namespace nuvaro::overlays::TeleprompterMarkdown {

namespace {

// The line patterns. The script is anyone's text: \s and \d must mean what
// they mean in Unicode, which PCRE2 does only with Unicode properties on.
QRegularExpression compiled(const char* source)
{
    QRegularExpression expression(QString::fromUtf8(source), QRegularExpression::UseUnicodePropertiesOption);
    // The patterns are constants, so one that does not compile is a programming error. It ends the
    // program at the first use, since an invalid expression would just match nothing.
    if (!expression.isValid())
        qFatal("teleprompter: a line pattern does not compile");
    return expression;
}

// Every pattern covers the whole line and expects its leading blanks to be gone. Some lines fit
// more than one, and then the order of the tests in classify decides.
struct Patterns {
    // The blank after the signs is required, so "#tag" stays a paragraph, and so does a line with
    // seven signs.
    QRegularExpression heading = compiled(R"(^(?:(#{1,6})\s+(.*))$)");
    // Three or more of one sign, with or without blanks between: "---" and "* * *" fit, "--" and
    // "-*-" do not.
    QRegularExpression divider = compiled(R"(^(?:(?:-\s*){3,}|(?:\*\s*){3,}|(?:_\s*){3,})$)");
    QRegularExpression todo = compiled(R"(^(?:[-*+]\s+\[([ xX])\]\s*(.*))$)");
    QRegularExpression bullet = compiled(R"(^(?:[-*+•]\s+(.*))$)");
    // At most four digits, so "12345. x" stays a paragraph.
    QRegularExpression numbered = compiled(R"(^(?:(\d{1,4})[.)]\s+(.*))$)");
    QRegularExpression quote = compiled(R"(^(?:>\s?(.*))$)");
};

const Patterns& patterns()
{
    // Compiled on the first call and kept, as compiling for every line would be wasteful.
    static const Patterns built;
    return built;
}

// The capture groups 1..n of `line` (a group that took no part: empty), or
// none when it does not match.
std::optional<QStringList> match(const QRegularExpression& expression, const QString& line)
{
    const QRegularExpressionMatch found = expression.match(line);
    if (!found.hasMatch())
        return std::nullopt;
    // The first group lands at index 0, which is where callers count from. The divider's pattern
    // has no groups: its match is an empty list, which still differs from no match.
    QStringList groups;
    for (int i = 1; i <= expression.captureCount(); ++i)
        groups.append(found.captured(i));
    return groups;
}

// One sign gives 1.42 times the text size and six give the text size itself; the clamp keeps other
// counts inside the table.
double headingFactor(qsizetype hashes)
{
    static const double factors[] = {1.42, 1.28, 1.16, 1.08, 1.04, 1.0};
    return factors[std::clamp<qsizetype>(hashes, 1, 6) - 1];
}

// The starting point for every block but a blank one: medium weight, the plain text colour and no
// marker. Callers then change what differs for their kind.
Block lineBlock(Block::Kind kind, const QString& text, double size, int level)
{
    Block block;
    block.kind = kind;
    block.text = text;
    block.size = size;
    block.weight = QFont::Medium;
    block.color = textColor();
    block.level = level;
    return block;
}

// Which line patterns could match a line starting with `first`: each
// begins with one of a few characters, so most lines need no pattern
// tried. A numbered item starts with a decimal digit of any script, which
// only the pattern itself decides for a character outside ASCII.
struct Candidates {
    bool heading = false;
    bool divider = false;
    bool listItem = false;
    bool numbered = false;
    bool quote = false;
};

// The flags are given in the order of the fields of Candidates, so the two must change together. A
// "-" sets both divider and list item and leaves the choice to classify.
Candidates candidatesFor(QChar first)
{
    const char16_t c = first.unicode();
    return {c == u'#', c == u'-' || c == u'*' || c == u'_', c == u'-' || c == u'*' || c == u'+' || c == u'\u2022',
            c >= 0x80 || (c >= u'0' && c <= u'9'), c == u'>'};
}

// The order of the tests settles lines that fit several patterns: "- - -" is a divider before it
// can be a bullet, and "- [ ] Call" is a to-do before the bullet's pattern could take its box as
// text.
Block classify(const QString& body, int level, double v)
{
    // Covers lines of nothing but spaces and tabs too, since the caller has cut those off. It also
    // lets candidatesFor read the first character.
    if (body.isEmpty()) {
        Block blank;
        blank.kind = Block::Kind::Blank;
        return blank;
    }
    const Candidates could = candidatesFor(body.front());
    if (!could.heading && !could.divider && !could.listItem && !could.numbered && !could.quote)
        return lineBlock(Block::Kind::Paragraph, body, v, level);
    if (const auto groups = could.heading ? match(patterns().heading, body) : std::nullopt) {
        // At a text size of 40, "## Intro" gets 1.28 × 40 = 51.2 and a space of 0.35 × 40 = 14
        // above it.
        const qsizetype hashes = groups->at(0).size();
        Block block = lineBlock(Block::Kind::Heading, groups->at(1), headingFactor(hashes) * v, level);
        block.weight = QFont::Bold;
        block.spacingBefore = 0.35 * v;
        return block;
    }
    if (could.divider && match(patterns().divider, body)) {
        // The signs are drawn as the marker, with no text. Level 0 keeps them centred on the page
        // however far the line was indented.
        Block block = lineBlock(Block::Kind::Divider, QString(), 0.8 * v, 0);
        block.marker = QStringLiteral("\u2014 \u2014 \u2014");
        block.markerColor = mutedColor();
        block.centered = true;
        return block;
    }
    if (const auto groups = could.listItem ? match(patterns().todo, body) : std::nullopt) {
        // The box holds a space, "x" or "X", so anything but the space means done.
        const bool done = groups->at(0) != QLatin1String(" ");
        Block block = lineBlock(Block::Kind::Todo, groups->at(1), v, level);
        block.marker = done ? QStringLiteral("\u2611") : QStringLiteral("\u2610");
        block.markerColor = done ? accentColor() : mutedColor();
        block.color = done ? mutedColor() : textColor();
        return block;
    }
    if (const auto groups = could.listItem ? match(patterns().bullet, body) : std::nullopt) {
        Block block = lineBlock(Block::Kind::Bullet, groups->at(0), v, level);
        block.marker = QStringLiteral("\u2022");
        block.markerColor = accentColor();
        return block;
    }
    if (const auto groups = could.numbered ? match(patterns().numbered, body) : std::nullopt) {
        Block block = lineBlock(Block::Kind::Numbered, groups->at(1), v, level);
        // The number stays as it was written, but "3)" also becomes "3.": Looks::marker knows a
        // number by this final dot.
        block.marker = groups->at(0) + QLatin1Char('.');
        block.markerColor = mutedColor();
        return block;
    }
    if (const auto groups = could.quote ? match(patterns().quote, body) : std::nullopt) {
        Block block = lineBlock(Block::Kind::Quote, groups->at(0), 0.92 * v, level);
        block.marker = QStringLiteral("\u258D");
        block.markerColor = accentColor();
        block.color = mutedColor();
        block.italic = true;
        return block;
    }
    // Reached when the first character hinted at a pattern and none fitted, as with "#tag" or "-5
    // degrees".
    return lineBlock(Block::Kind::Paragraph, body, v, level);
}

// The system's fonts, looked up once per render (each lookup takes the font
// database's lock).
struct SystemFonts {
    QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    const QFont& of(QFontDatabase::SystemFont kind) const { return kind == QFontDatabase::FixedFont ? fixed : general; }
};

QFont fontAt(const SystemFonts& fonts, QFontDatabase::SystemFont kind, double size, QFont::Weight weight)
{
    QFont font = fonts.of(kind);
    // A font's pixel size is a whole number above zero, so the size is rounded (21.6 gives 22) and
    // kept at 1 or more.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(weight);
    return font;
}

QTextCharFormat charFormat(const QFont& font, const QColor& color)
{
    QTextCharFormat format;
    // Writes all of the font's properties into the format, including those that were never set on
    // the font.
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(color);
    return format;
}

// One run's look: the later colour wins where several spans meet.
QTextCharFormat runFormat(const SystemFonts& fonts, const InlineRun& run, const QFont& blockFont,
                          const QColor& blockColor, double size)
{
    QFont font = blockFont;
    QColor color = blockColor;
    if (run.strong)
        font.setWeight(QFont::Bold);
    if (run.emphasis)
        font.setItalic(true);
    QTextCharFormat format;
    if (run.code) {
        // Replaces the whole font, so bold and italic set above do not apply inside code.
        font = fontAt(fonts, QFontDatabase::FixedFont, 0.88 * size, QFont::Normal);
        color = codeColor();
        format.setBackground(QColor::fromRgbF(1, 1, 1, 0.08f));
    }
    if (run.strikethrough)
        color = mutedColor();
    if (run.link)
        color = linkColor();
    // The order counts: the merged format brings the font's own strike-out and underline, both
    // off, and would undo the two settings below if it came after them.
    format.merge(charFormat(font, color));
    format.setFontStrikeOut(run.strikethrough);
    format.setFontUnderline(run.link);
    return format;
}

// The character formats of one look of block (its font and colour), made
// on first use: a script has few looks however many lines it has.
struct Look {
    QFont font;
    QTextCharFormat plain;
    // By combination of spans (see appendBlock).
    std::array<std::optional<QTextCharFormat>, 32> runs;
    // By whether the marker is a number, and its colour.
    std::map<std::pair<bool, quint64>, QTextCharFormat> markers;
};

class Looks {
public:
    Look& of(const Block& block)
    {
        // The key holds all that the font and colour are made from. Whatever else comes to change
        // them must join it, or a block would get the look of an earlier one. Monospaced blocks
        // ignore their weight here as they do in the font.
        const auto key = std::make_tuple(block.mono, block.size, block.mono ? QFont::Normal : block.weight,
                                         block.italic, quint64(block.color.rgba64()));
        auto found = m_looks.find(key);
        if (found == m_looks.end()) {
            Look look;
            look.font = fontAt(m_fonts, block.mono ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont, block.size,
                               block.mono ? QFont::Normal : block.weight);
            look.font.setItalic(block.italic);
            look.plain = charFormat(look.font, block.color);
            found = m_looks.emplace(key, std::move(look)).first;
        }
        return found->second;
    }

    // The look must be the one that of() returned for this block, because the cached formats rest
    // on its size and font. Numbers get a monospaced font, so that their digits have equal widths;
    // other markers share the font of the text.
    const QTextCharFormat& marker(Look& look, const Block& block)
    {
        const bool numbered = block.marker.endsWith(QLatin1Char('.'));
        auto found = look.markers.find({numbered, quint64(block.markerColor.rgba64())});
        if (found == look.markers.end()) {
            const QFont font =
                numbered ? fontAt(m_fonts, QFontDatabase::FixedFont, block.size, QFont::DemiBold) : look.font;
            found = look.markers.emplace(std::make_pair(numbered, quint64(block.markerColor.rgba64())),
                                         charFormat(font, block.markerColor))
                        .first;
        }
        return found->second;
    }

    const QTextCharFormat& run(Look& look, const Block& block, const InlineRun& run)
    {
        // Packs the five flags into an index of 0 … 31: strong and link together give 1 + 16 = 17.
        const std::size_t spans = (run.strong ? 1 : 0) | (run.emphasis ? 2 : 0) | (run.code ? 4 : 0)
                                  | (run.strikethrough ? 8 : 0) | (run.link ? 16 : 0);
        std::optional<QTextCharFormat>& format = look.runs[spans];
        if (!format)
            format = runFormat(m_fonts, run, look.font, block.color, block.size);
        return *format;
    }

private:
    const SystemFonts m_fonts;
    // A std::map leaves its elements in place, so a Look handed out stays valid while others are
    // added.
    std::map<std::tuple<bool, double, QFont::Weight, bool, quint64>, Look> m_looks;
};

// Writes one block into the paragraph at the cursor, which must be new and empty. With v = 40, a
// bullet at level 1 has an indent of 42 and a marker width of 38: the bullet stands at 42 and its
// text, wrapped lines included, at 80.
void appendBlock(QTextCursor& cursor, Looks& looks, const Block& block, double v)
{
    const double indent = block.level * v * 1.05;
    double markerWidth = 0;
    if (!block.marker.isEmpty() && !block.centered)
        markerWidth = block.marker == QStringLiteral("\u2022") ? 0.95 * v : 1.4 * v;

    QTextBlockFormat paragraph;
    // The extra distance between lines follows the block's own size, so a heading that wraps is
    // spaced more widely than plain text.
    paragraph.setLineHeight(block.size * 0.3, QTextBlockFormat::LineDistanceHeight);
    paragraph.setTopMargin(block.spacingBefore);
    paragraph.setAlignment(block.centered ? Qt::AlignHCenter : Qt::AlignLeading);
    // The marker starts at the indent, its tab carries the text to the
    // hanging indent, and wrapped lines line up under the text.
    paragraph.setLeftMargin(indent + markerWidth);
    paragraph.setTextIndent(-markerWidth);
    // Qt measures a block's tab positions from where its first line starts
    // (the indent here), not from the page's edge.
    paragraph.setTabPositions({QTextOption::Tab(markerWidth, QTextOption::LeftTab)});
    cursor.setBlockFormat(paragraph);

    Look& look = looks.of(block);
    if (!block.marker.isEmpty()) {
        // A centred marker has no text after it and so needs no tab.
        const QString marker = block.centered ? block.marker : block.marker + QLatin1Char('\t');
        cursor.insertText(marker, looks.marker(look, block));
    }
    // Code goes in as it stands, without the inline parser, so asterisks and backticks in it stay
    // visible.
    if (block.mono) {
        cursor.insertText(block.text, look.plain);
        return;
    }
    for (const InlineRun& run : parseInlineMarkdown(block.text))
        cursor.insertText(run.text, looks.run(look, block, run));
}

} // namespace

QColor textColor() { return QColor::fromRgbF(0.97f, 0.97f, 0.97f); }
QColor mutedColor() { return QColor::fromRgbF(0.66f, 0.66f, 0.66f); }
QColor codeColor() { return QColor::fromRgbF(0.86f, 0.88f, 0.95f); }
QColor linkColor() { return QColor::fromRgbF(0.55f, 0.75f, 1.0f); }
QColor accentColor() { return QColor::fromRgbF(1.0f, 0.42f, 0.12f, 0.9f); }

// An empty script gives one blank block, because splitting an empty string yields one empty line;
// a line break at the very end adds a blank block in the same way.
QList<Block> blocks(const QString& script, double fontSize)
{
    const double v = fontSize;
    QString text = script;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QList<Block> out;
    bool inCode = false;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = platform::text::trimHorizontal(line);
        // A fence line makes no block, and words after its signs are not shown. A fence that is
        // never closed leaves the rest of the script as code.
        if (trimmed.startsWith(QLatin1String("```")) || trimmed.startsWith(QLatin1String("~~~"))) {
            inCode = !inCode;
            continue;
        }
        if (inCode) {
            // Takes the untrimmed line, so the code keeps its own indentation on top of the one
            // level that sets it off.
            Block code = lineBlock(Block::Kind::Code, line, 0.72 * v, 1);
            code.color = codeColor();
            code.weight = QFont::Normal;
            code.mono = true;
            out.append(code);
            continue;
        }
        // Counts the indent in spaces, a tab as two, apart from the characters to skip. Two make a
        // level, an odd one is dropped and the level stops at 6: five spaces give 5 / 2 = 2, and
        // so does a tab with three spaces.
        int count = 0;
        qsizetype start = 0;
        for (; start < line.size(); ++start) {
            if (line.at(start) == QLatin1Char(' '))
                count += 1;
            else if (line.at(start) == QLatin1Char('\t'))
                count += 2;
            else
                break;
        }
        out.append(classify(line.mid(start), std::min(count / 2, 6), v));
    }
    return out;
}

void render(QTextDocument& document, const QString& script, double fontSize)
{
    // The script is shown, never edited: no undo history is kept of it,
    // and the layout is worked out once, at the end.
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    document.clear();
    QTextOption option = document.defaultTextOption();
    // Serves tabs within the text, such as those in code lines; the tab after a marker has a stop
    // of its own in appendBlock.
    option.setTabStopDistance(2 * fontSize);
    document.setDefaultTextOption(option);

    Looks looks;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    // A cleared document already has one paragraph, which the first block fills; a break before it
    // would leave an empty line at the top.
    bool first = true;
    for (const Block& block : blocks(script, fontSize)) {
        // The line break belongs to no paragraph's style.
        if (!first)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        first = false;
        // A blank line's paragraph was already made by the break above, so there is nothing to
        // write into it.
        if (block.kind != Block::Kind::Blank)
            appendBlock(cursor, looks, block, fontSize);
    }
    cursor.endEditBlock();
    document.setUndoRedoEnabled(undo);
}

} // namespace nuvaro::overlays::TeleprompterMarkdown
