#pragma once

#include "spatial/documents/SpatialDocView.h"
#include "spatial/documents/SpatialSkeleton.h"

#include <QList>
#include <QTextFormat>

class QTextDocument;

namespace nuvaro::spatial {

// The reading text of a document card: its blocks one after another as
// plain text with character formats (never HTML or Markdown), each block's
// index on every character of it.
namespace SpatialReadingText {

// The character-format property ("nuvaro.spatialBlock") holding the index
// of the block a character belongs to: its list marker, its text and the
// paragraph break after it.
inline constexpr int blockProperty = QTextFormat::UserProperty + 0x5B;

// Replaces `document`'s text with `blocks` at `scale`: titles 28, headings
// 22, the rest 19 points (× scale); line height 1.35 and paragraph spacing
// 14 × scale; ordered list items numbered from 1 again after any other
// block, unordered ones with a bullet, both hanging under their marker.
// In a template, placeholders ("{{name}}") get a purple background. Gives
// each block's range in the document (its text only: no marker, no break).
QList<SpatialTextRange> build(QTextDocument& document, const QList<SpatialDocView::Block>& blocks, qreal scale,
                              bool isTemplate);

// The placeholders of `text`: two opening braces, 1 to 80 characters that
// are neither braces nor line breaks, two closing braces.
QList<SpatialTextRange> placeholders(const QString& text);

// The block a character at `position` of a built document belongs to;
// none outside the text.
std::optional<int> blockAt(const QTextDocument& document, int position);

} // namespace SpatialReadingText
} // namespace nuvaro::spatial
