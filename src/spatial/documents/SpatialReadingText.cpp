/*
 * Writes reading blocks into a text document through one cursor and later maps a character
 * position back to its block. build() stamps the block's index on the characters it inserts and
 * returns where each block's own text lies; blockAt() reads that stamp, or the text block's number
 * at a paragraph break. Both rest on one text block per reading block, so paragraphs inserted by
 * other means would break the mapping.
 */
#include "spatial/documents/SpatialReadingText.h"

#include "spatial/items/SpatialUI.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace nuvaro::spatial::SpatialReadingText {

QList<SpatialTextRange> placeholders(const QString& text)
{
    // Braces are excluded inside, so a match takes the innermost pair: "{{{name}}}" gives location
    // 1 and length 8, and "Dear {{name}}," gives location 5 and length 8.
    static const QRegularExpression placeholder(QStringLiteral("\\{\\{[^{}\\n]{1,80}\\}\\}"));
    QList<SpatialTextRange> found;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        found.append({int(match.capturedStart()), int(match.capturedLength())});
    }
    return found;
}

QList<SpatialTextRange> build(QTextDocument& document, const QList<SpatialDocView::Block>& blocks, qreal scale,
                              bool isTemplate)
{
    document.clear();
    document.setUndoRedoEnabled(false);
    QList<SpatialTextRange> ranges;
    ranges.reserve(blocks.size());

    // The formats of the three sizes, made once; each block's copy differs
    // only by its index.
    const auto textFormat = [&](qreal size, QFont::Weight weight) {
        QTextCharFormat format;
        format.setFont(SpatialUI::font(size * scale, weight));
        format.setForeground(SpatialUI::primary());
        return format;
    };
    const QTextCharFormat titleFormat = textFormat(28, QFont::DemiBold);
    const QTextCharFormat headingFormat = textFormat(22, QFont::DemiBold);
    const QTextCharFormat bodyFormat = textFormat(19, QFont::Normal);
    QTextBlockFormat plainParagraph;
    plainParagraph.setLineHeight(135, QTextBlockFormat::ProportionalHeight);
    plainParagraph.setBottomMargin(14 * scale);
    // Wrapped lines of a list item hang under its text, not under its marker.
    QTextBlockFormat listParagraph = plainParagraph;
    listParagraph.setLeftMargin(28 * scale);
    // The indent is relative to the left margin: -24 × scale puts the marker at 4 × scale, while
    // wrapped lines start at 28 × scale.
    listParagraph.setTextIndent(4 * scale - 28 * scale);
    QColor purple(175, 82, 222);
    purple.setAlphaF(0.25f);

    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    int counter = 0;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const SpatialDocView::Block& block = blocks[i];
        QTextCharFormat text = block.kind == QLatin1String("title") ? titleFormat
            : block.kind == QLatin1String("h")                       ? headingFormat
                                                                     : bodyFormat;
        text.setProperty(blockProperty, int(i));
        QString marker;
        const bool item = block.kind == QLatin1String("li");
        if (item && block.ordered) {
            ++counter;
            marker = QString::number(counter) + QStringLiteral(". ");
        } else {
            counter = 0;
            if (item)
                marker = QStringLiteral("\u2022  ");
        }
        const QTextBlockFormat& paragraph = item ? listParagraph : plainParagraph;
        // The break before a block carries the previous block's formats.
        if (i == 0) {
            // A cleared document already has one empty block, which the first reading block takes
            // over. Inserting here would leave an empty paragraph in front and shift the block
            // numbers.
            cursor.setBlockFormat(paragraph);
            cursor.setBlockCharFormat(text);
        } else {
            cursor.insertBlock(paragraph, text);
        }
        if (!marker.isEmpty()) {
            QTextCharFormat dim = text;
            dim.setForeground(SpatialUI::secondary());
            cursor.insertText(marker, dim);
        }
        const int start = cursor.position();
        // A line feed inside a block would start a text block of its own;
        // a line separator breaks the line alike and keeps the offsets.
        QString body = block.text;
        if (body.contains(QLatin1Char('\n')))
            body.replace(QLatin1Char('\n'), QChar::LineSeparator);
        // Offsets found in the original text also fit the body, because a line feed and its
        // replacement are one character each.
        const QList<SpatialTextRange> marked = isTemplate ? placeholders(block.text) : QList<SpatialTextRange>();
        cursor.insertText(body, text);
        if (!marked.isEmpty()) {
            QTextCharFormat tint;
            tint.setBackground(purple);
            // A second cursor does the selecting, so the writing cursor stays at the end. Merging
            // adds the background and keeps the font and the block index.
            QTextCursor mark(cursor);
            for (const SpatialTextRange& r : marked) {
                mark.setPosition(start + r.location);
                mark.setPosition(start + r.end(), QTextCursor::KeepAnchor);
                mark.mergeCharFormat(tint);
            }
        }
        ranges.append({start, int(block.text.size())});
    }
    cursor.endEditBlock();
    return ranges;
}

std::optional<int> blockAt(const QTextDocument& document, int position)
{
    const QTextBlock block = document.findBlock(position);
    // A document's last character is its closing paragraph break and counts as outside. For two
    // plain blocks "ab" and "cd", characterCount() is 6: position 2 is the first block's break and
    // gives 0, position 3 gives 1, and position 5 gives none.
    if (!block.isValid() || position < 0 || position >= document.characterCount() - 1)
        return std::nullopt;
    // Its paragraph break: one text block per reading block.
    if (position == block.position() + block.length() - 1)
        return block.blockNumber();
    // A marker or a tinted placeholder splits the text block into several fragments, which carry
    // the same index.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (position >= fragment.position() && position < fragment.position() + fragment.length())
            return fragment.charFormat().property(blockProperty).toInt();
    }
    return std::nullopt;
}

} // namespace nuvaro::spatial::SpatialReadingText
