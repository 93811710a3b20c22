/*
 * Turns a note's block JSON into Markdown lines in three passes. markdown() first reduces its
 * input, whether text, object or array, to one array of blocks. A Renderer then walks the blocks
 * depth first and appends to a single list of lines, adding empty lines freely around blocks that
 * need distance. cleaned() afterwards folds those empty lines, so no block has to know what came
 * before it. Wrongly typed values inside a block fall back to defaults through the small readers
 * at the top.
 */
#include "capture/client/NoteMarkdown.h"

#include "platform/TextRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <map>

namespace nuvaro::capture::NoteMarkdown {

namespace {

using platform::text::isHorizontallyBlank;
using platform::text::isHorizontalSpace;
using platform::text::trimHorizontal;

const QLatin1Char kLineFeed('\n');
// The teleprompter indents at most six levels (two spaces each): deeper
// blocks, and lines lined up under a long list marker, get no more leading
// spaces than that, which keeps the output within a small multiple of the
// note however deep it nests.
constexpr qsizetype kMaxLeadingSpaces = 12;

QString leadingSpaces(qsizetype count) { return QString(std::min(count, kMaxLeadingSpaces), QLatin1Char(' ')); }

// An array whose every element is an object; anything else is missing as a
// whole.
std::optional<QJsonArray> objects(const QJsonValue& value)
{
    // An empty array is still present: it comes back as an empty array, not as nothing.
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return std::nullopt;
    }
    return array;
}

// A JSON number with an integral value.
std::optional<qint64> integer(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 3.0 passes and 3.5 does not. The bound lies just under 2^53, up to which a double holds
    // every whole number exactly, so the conversion loses nothing.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

// Only a real JSON true counts; a missing key, the number 1 or the text "true" does not.
bool isTrue(const QJsonObject& object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() && value.toBool();
}

// A missing or wrongly typed "data" becomes an empty object, so later lookups simply find nothing
// and take their defaults.
QJsonObject dataOf(const QJsonObject& block) { return block.value(QLatin1String("data")).toObject(); }

QJsonArray childrenOf(const QJsonObject& block)
{
    return objects(block.value(QLatin1String("children"))).value_or(QJsonArray());
}

// The spaces and tabs at the start of `s` (from `fromEnd`: at its end).
qsizetype spacesAndTabs(const QString& s, bool fromEnd)
{
    // On a text of only blanks both directions would count all of it; style() therefore calls this
    // only once it knows the core is not empty.
    qsizetype count = 0;
    while (count < s.size()) {
        const QChar c = fromEnd ? s.at(s.size() - 1 - count) : s.at(count);
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            break;
        ++count;
    }
    return count;
}

bool isLink(const QJsonObject& attributes)
{
    const QJsonValue href = attributes.value(QLatin1String("href"));
    return href.isString() && !href.toString().isEmpty();
}

// One line's piece of a run, with the run's attributes as markers around
// its core; the spaces and tabs at its ends stay outside them. A link's
// target is `target` (the run's, for its first piece; empty for the rest,
// so that a long target is written once however many lines the run has).
QString style(const QString& piece, const QJsonObject& attributes, const QString& target)
{
    // Markdown does not read "** hi **" as bold, so the markers have to touch the text: a bold "
    // hi " becomes " **hi** ".
    QString core = trimHorizontal(piece);
    if (core.isEmpty() || attributes.isEmpty())
        return piece;
    const qsizetype lead = spacesAndTabs(piece, false);
    const qsizetype trail = spacesAndTabs(piece, true);

    // Code excludes the other three styles, since their markers would show literally inside a code
    // span. A core that holds a backtick gets the double fence with inner spaces: a`b becomes ``
    // a`b ``.
    if (isTrue(attributes, QLatin1String("code"))) {
        core = core.contains(QLatin1Char('`')) ? QStringLiteral("`` ") + core + QStringLiteral(" ``")
                                               : QLatin1Char('`') + core + QLatin1Char('`');
    } else {
        // Applied from the inside out, so a run with all three styles reads ***~~x~~***.
        if (isTrue(attributes, QLatin1String("strikethrough")))
            core = QStringLiteral("~~") + core + QStringLiteral("~~");
        if (isTrue(attributes, QLatin1String("italic")))
            core = QLatin1Char('*') + core + QLatin1Char('*');
        if (isTrue(attributes, QLatin1String("bold")))
            core = QStringLiteral("**") + core + QStringLiteral("**");
    }
    // The link goes on last and encloses the style markers, for code as well.
    if (isLink(attributes))
        core = QLatin1Char('[') + core + QStringLiteral("](") + target + QLatin1Char(')');
    return piece.left(lead) + core + piece.right(trail);
}

// A delta as styled text; every marker stays within one line.
QString inlineText(const QJsonValue& delta)
{
    const auto runs = objects(delta);
    if (!runs)
        return {};
    QString text;
    for (const QJsonValue& value : *runs) {
        const QJsonObject run = value.toObject();
        const QJsonValue insert = run.value(QLatin1String("insert"));
        if (!insert.isString() || insert.toString().isEmpty())
            continue;
        const QJsonObject attributes = run.value(QLatin1String("attributes")).toObject();
        QString target;
        if (isLink(attributes)) {
            target = attributes.value(QLatin1String("href")).toString();
            // A bare space would end the target early in Markdown.
            target.replace(QLatin1Char(' '), QStringLiteral("%20"));
        }
        QStringList pieces = insert.toString().split(kLineFeed);
        for (QString& piece : pieces) {
            // Worked out before `piece` is overwritten. A blank line does not use up the target:
            // with the target u, the run "\nab\ncd" becomes an empty line, [ab](u) and [cd]().
            const bool linked = !target.isEmpty() && !trimHorizontal(piece).isEmpty();
            piece = style(piece, attributes, target);
            if (linked)
                target.clear();
        }
        text += pieces.join(kLineFeed);
    }
    return text;
}

// A delta as unstyled text.
QString plainText(const QJsonValue& delta)
{
    // Serves code blocks, where style markers would appear as part of the code.
    const auto runs = objects(delta);
    if (!runs)
        return {};
    QString text;
    for (const QJsonValue& value : *runs) {
        const QJsonValue insert = value.toObject().value(QLatin1String("insert"));
        if (insert.isString())
            text += insert.toString();
    }
    return text;
}

// Collects the output of one document. `lines` only grows, so each document needs a fresh
// Renderer, and its raw content has to pass through cleaned() before use.
class Renderer {
public:
    QStringList lines;

    void render(const QJsonArray& blocks, int depth)
    {
        // Each list of siblings numbers its own items; any other block
        // restarts the count.
        qint64 counter = 0;
        for (const QJsonValue& value : blocks) {
            const QJsonObject block = value.toObject();
            const QJsonValue typeValue = block.value(QLatin1String("type"));
            const QString type = typeValue.isString() ? typeValue.toString() : QStringLiteral("paragraph");
            // Counted before the block is rendered, so an empty numbered item that renderBlock()
            // drops still uses up its number.
            counter = type == QLatin1String("numbered_list") ? counter + 1 : 0;
            renderBlock(block, type, counter, depth);
        }
    }

private:
    void blank() { lines.append(QString()); }

    // `text` after `prefix`; its later lines line up under the first's text.
    void emitLines(const QString& indent, const QString& prefix, const QString& text)
    {
        const QStringList pieces = text.split(kLineFeed);
        // split() yields at least one piece, so an empty text still gets its prefix line. With an
        // indent of 2 and the prefix "10. ", later lines start after 6 spaces; empty ones get
        // none.
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i == 0)
                lines.append(indent + prefix + pieces[i]);
            else if (pieces[i].isEmpty())
                lines.append(QString());
            else
                lines.append(leadingSpaces(indent.size() + prefix.size()) + pieces[i]);
        }
    }

    // Writes one block and then its children one level deeper. Branches that return early are
    // those whose children must not be rendered that way.
    void renderBlock(const QJsonObject& block, const QString& type, qint64 number, int depth)
    {
        const QString indent = leadingSpaces(2 * qsizetype(depth));
        const QJsonObject data = dataOf(block);
        const QString text = inlineText(data.value(QLatin1String("delta")));
        const QJsonArray children = childrenOf(block);

        const bool isList = type == QLatin1String("bulleted_list") || type == QLatin1String("numbered_list") ||
                            type == QLatin1String("todo_list");
        // A blank item that has children stays, so that they keep a parent line above them.
        if (isList && isHorizontallyBlank(text) && children.isEmpty())
            return;

        if (type == QLatin1String("heading")) {
            // A missing level counts as 1; 0 is raised to 1 and 9 lowered to 6.
            const qint64 level = std::clamp<qint64>(integer(data.value(QLatin1String("level"))).value_or(1), 1, 6);
            blank();
            emitLines(indent, QString(int(level), QLatin1Char('#')) + QLatin1Char(' '), text);
            blank();
        } else if (type == QLatin1String("bulleted_list")) {
            emitLines(indent, QStringLiteral("- "), text);
        } else if (type == QLatin1String("numbered_list")) {
            // A number stored in the block is shown in place of the counted one but does not move
            // the count: an item stored as 5, then one without a number, read 5 and 2.
            const qint64 shown = integer(data.value(QLatin1String("number"))).value_or(number);
            emitLines(indent, QString::number(shown) + QStringLiteral(". "), text);
        } else if (type == QLatin1String("todo_list")) {
            emitLines(indent, isTrue(data, QLatin1String("checked")) ? QStringLiteral("- [x] ") : QStringLiteral("- [ ] "),
                 text);
        } else if (type == QLatin1String("quote") || type == QLatin1String("callout")) {
            blank();
            // Every line needs its own mark to stay in the quote. An empty line becomes a bare
            // ">", which cleaned() does not take for an empty line.
            for (const QString& piece : text.split(kLineFeed))
                lines.append(piece.isEmpty() ? indent + QLatin1Char('>') : indent + QStringLiteral("> ") + piece);
            blank();
        } else if (type == QLatin1String("code")) {
            const QJsonValue language = data.value(QLatin1String("language"));
            blank();
            lines.append(indent + QStringLiteral("```") + (language.isString() ? language.toString() : QString()));
            // The delta is read again without styles; `text` holds the styled form and is not used
            // here.
            for (const QString& piece : plainText(data.value(QLatin1String("delta"))).split(kLineFeed))
                lines.append(indent + piece);
            lines.append(indent + QStringLiteral("```"));
            blank();
        } else if (type == QLatin1String("divider")) {
            blank();
            lines.append(indent + QStringLiteral("---"));
            blank();
        } else if (type == QLatin1String("table")) {
            blank();
            // table() reads the cells itself, hence the return: render() would otherwise visit the
            // same children again.
            table(children, indent);
            blank();
            return;
        } else if (type == QLatin1String("image") || type == QLatin1String("audio") ||
                   type == QLatin1String("video") || type == QLatin1String("file") ||
                   type == QLatin1String("table/cell")) {
            // Returning here skips the recursion, so whatever is nested inside goes too. A cell
            // reaches this branch only when it stands outside a table.
            return;
        } else if (!text.isEmpty()) {
            // Paragraphs and every type not named above end up here, so an unknown block still
            // shows its text.
            blank();
            emitLines(indent, QString(), text);
            blank();
        } else {
            blank();
        }
        render(children, depth + 1);
    }

    // A table's cells as rows of " | "-joined texts, by row and column; a
    // later cell at a position replaces an earlier one.
    void table(const QJsonArray& cells, const QString& indent)
    {
        // The maps sort by position, so cells may arrive in any order. Gaps are closed, not
        // filled: columns 0 and 2 give two texts side by side.
        std::map<qint64, std::map<qint64, QString>> grid;
        for (const QJsonValue& value : cells) {
            const QJsonObject cell = value.toObject();
            const QJsonObject data = dataOf(cell);
            // A cell without a usable position falls to 0, where it can replace another cell.
            const qint64 row = integer(data.value(QLatin1String("rowPosition"))).value_or(0);
            const qint64 column = integer(data.value(QLatin1String("colPosition"))).value_or(0);
            QStringList parts;
            for (const QJsonValue& child : childrenOf(cell)) {
                QString part = inlineText(dataOf(child.toObject()).value(QLatin1String("delta")));
                // A line feed inside a cell would split the table row.
                part.replace(kLineFeed, QLatin1Char(' '));
                if (!part.isEmpty())
                    parts.append(part);
            }
            grid[row][column] = parts.join(QLatin1Char(' '));
        }
        for (const auto& [row, columns] : grid) {
            QStringList texts;
            for (const auto& [column, text] : columns)
                texts.append(text);
            const QString joined = texts.join(QStringLiteral(" | "));
            if (!isHorizontallyBlank(joined))
                lines.append(indent + joined);
        }
    }
};

// At most one empty line in a row, none first or last; a line of only
// spaces counts as empty (inside code blocks too).
QStringList cleaned(const QStringList& lines)
{
    QStringList kept;
    for (const QString& line : lines) {
        if (!isHorizontallyBlank(line))
            kept.append(line);
        else if (!kept.isEmpty() && !kept.last().isEmpty())
            kept.append(QString());
    }
    while (!kept.isEmpty() && kept.last().isEmpty())
        kept.removeLast();
    return kept;
}

bool isBlank(const QString& text)
{
    // Also true for an empty text, which is what a note without any visible block leaves.
    // isSpace() covers line feeds too.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

} // namespace

std::optional<QString> markdown(const QJsonValue& document)
{
    QJsonValue value = document;
    if (value.isString()) {
        QJsonParseError error;
        const QJsonDocument parsed = QJsonDocument::fromJson(value.toString().toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !(parsed.isObject() || parsed.isArray()))
            return std::nullopt;
        value = parsed.isObject() ? QJsonValue(parsed.object()) : QJsonValue(parsed.array());
    }
    // Each step leaves `value` in the form the next one expects: text becomes an object or array,
    // an object becomes its children, and the array check below serves all three inputs.
    if (value.isObject()) {
        const QJsonObject outer = value.toObject();
        const QJsonValue inner = outer.value(QLatin1String("document"));
        const QJsonObject page = inner.isObject() ? inner.toObject() : outer;
        if (!page.contains(QLatin1String("children")))
            return std::nullopt;
        value = page.value(QLatin1String("children"));
    }
    const auto blocks = objects(value);
    if (!blocks)
        return std::nullopt;

    Renderer renderer;
    // Top-level blocks have depth 0 and so no indent.
    renderer.render(*blocks, 0);
    const QString text = cleaned(renderer.lines).join(kLineFeed);
    if (isBlank(text))
        return std::nullopt;
    return text;
}

} // namespace nuvaro::capture::NoteMarkdown
