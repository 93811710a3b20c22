#include "spatial/documents/SpatialReadingText.h"

#include "spatial/items/SpatialUI.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace nuvaro::spatial::SpatialReadingText {

QList<SpatialTextRange> placeholders(const QString& text)
{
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
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    int counter = 0;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const SpatialDocView::Block& block = blocks[i];
        QTextCharFormat text;
        if (block.kind == QLatin1String("title"))
            text.setFont(SpatialUI::font(28 * scale, QFont::DemiBold));
        else if (block.kind == QLatin1String("h"))
            text.setFont(SpatialUI::font(22 * scale, QFont::DemiBold));
        else
            text.setFont(SpatialUI::font(19 * scale, QFont::Normal));
        text.setForeground(SpatialUI::primary());
        text.setProperty(blockProperty, int(i));

        QTextBlockFormat paragraph;
        paragraph.setLineHeight(135, QTextBlockFormat::ProportionalHeight);
        paragraph.setBottomMargin(14 * scale);
        QString marker;
        if (block.kind == QLatin1String("li")) {
            if (block.ordered) {
                ++counter;
                marker = QString::number(counter) + QStringLiteral(". ");
            } else {
                marker = QStringLiteral("\u2022  ");
                counter = 0;
            }
            // Wrapped lines hang under the text, not under the marker.
            paragraph.setLeftMargin(28 * scale);
            paragraph.setTextIndent(4 * scale - 28 * scale);
        } else {
            counter = 0;
        }
        // The break before a block carries the previous block's formats.
        if (i == 0)
            cursor.setBlockFormat(paragraph);
        else
            cursor.insertBlock(paragraph, text);
        cursor.setBlockCharFormat(text);
        if (!marker.isEmpty()) {
            QTextCharFormat dim = text;
            dim.setForeground(SpatialUI::secondary());
            cursor.insertText(marker, dim);
        }
        const int start = cursor.position();
        // A line feed inside a block would start a text block of its own;
        // a line separator breaks the line alike and keeps the offsets.
        cursor.insertText(QString(block.text).replace(QLatin1Char('\n'), QChar::LineSeparator), text);
        ranges.append({start, int(block.text.size())});
        if (isTemplate) {
            QTextCharFormat tint;
            QColor purple(175, 82, 222);
            purple.setAlphaF(0.25);
            tint.setBackground(purple);
            for (const SpatialTextRange& r : placeholders(block.text)) {
                QTextCursor mark(&document);
                mark.setPosition(start + r.location);
                mark.setPosition(start + r.end(), QTextCursor::KeepAnchor);
                mark.mergeCharFormat(tint);
            }
        }
    }
    cursor.endEditBlock();
    return ranges;
}

std::optional<int> blockAt(const QTextDocument& document, int position)
{
    const QTextBlock block = document.findBlock(position);
    if (!block.isValid() || position < 0 || position >= document.characterCount() - 1)
        return std::nullopt;
    // Its paragraph break: one text block per reading block.
    if (position == block.position() + block.length() - 1)
        return block.blockNumber();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (position >= fragment.position() && position < fragment.position() + fragment.length())
            return fragment.charFormat().property(blockProperty).toInt();
    }
    return std::nullopt;
}

} // namespace nuvaro::spatial::SpatialReadingText
