/*
 * Checks the builder that lays a document's blocks out as rich text. Building fills a
 * QTextDocument, one text block for each input block, and returns where each block's own text
 * lies; a lookup leads back from a character position to its block. The two must agree, with
 * markers and breaks belonging to a block but not to its returned range. Placeholders in double
 * braces are found on plain strings and tinted on request during a build.
 */
#include "spatial/documents/SpatialReadingText.h"
#include "spatial/data/QtPrinters.h"
#include "spatial/documents/DocPrinters.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

using nuvaro::spatial::SpatialDocView;
using nuvaro::spatial::SpatialTextRange;
namespace Reading = nuvaro::spatial::SpatialReadingText;
using Block = SpatialDocView::Block;

namespace {

QStringList lines(const QTextDocument& document)
{
    QStringList texts;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        texts.append(b.text());
    return texts;
}

// The background of the character at `position`.
bool tinted(QTextDocument& document, int position)
{
    QTextCursor cursor(&document);
    // A cursor's charFormat() describes the character before it, so the cursor has to stand one
    // past the character asked about.
    cursor.setPosition(position + 1);
    return cursor.charFormat().hasProperty(QTextFormat::BackgroundBrush);
}

} // namespace

TEST(SpatialReadingText, MarkersRangesAndBlockIndices)
{
    // Numbering restarts whenever the run of numbered items is broken: "two" gets 2, but "again"
    // after a paragraph and "after" behind a bullet both get 1. The empty item still counts and
    // shows "2. ".
    const QList<Block> blocks{
        {"title", "Lease", false}, {"li", "one", true},     {"li", "two", true},  {"p", "Between", false},
        {"li", "again", true},     {"li", "bullet", false}, {"li", "after", true}, {"li", "", true},
        {"h", "Line\nbreak", false},
    };
    QTextDocument document;
    const QList<SpatialTextRange> ranges = Reading::build(document, blocks, 1.0, false);
    EXPECT_EQ(lines(document), (QStringList{"Lease", "1. one", "2. two", "Between", "1. again",
                                            QStringLiteral("\u2022  bullet"), "1. after", "2. ",
                                            QStringLiteral("Line\u2028break")}));
    // Fatal on a mismatch, since the loop below indexes both lists.
    ASSERT_EQ(ranges.size(), blocks.size());
    const QString text = document.toPlainText();
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        // The block's own text: no marker, no break (the plain text gives
        // its line separator back as a line feed).
        EXPECT_EQ(text.mid(ranges[i].location, ranges[i].length), blocks[i].text) << i;
    }
    EXPECT_EQ(ranges.back().end(), document.characterCount() - 1); // no break after the last block

    // Every character, the markers and breaks included, names its block.
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        // A block's length includes its closing separator. That position belongs to the block too,
        // except in the last block, where it is left out.
        for (int p = b.position(); p < b.position() + b.length() - (b.next().isValid() ? 0 : 1); ++p)
            EXPECT_EQ(Reading::blockAt(document, p), b.blockNumber()) << p;
    }
    EXPECT_EQ(Reading::blockAt(document, -1), std::nullopt);
    EXPECT_EQ(Reading::blockAt(document, document.characterCount()), std::nullopt);
    // List items hang under their marker.
    EXPECT_EQ(document.findBlockByNumber(1).blockFormat().leftMargin(), 28);
    EXPECT_EQ(document.findBlockByNumber(1).blockFormat().textIndent(), -24);
    EXPECT_EQ(document.findBlockByNumber(3).blockFormat().leftMargin(), 0);
    EXPECT_EQ(document.findBlockByNumber(0).blockFormat().lineHeight(), 135);

    // Zoomed: the sizes follow the scale.
    Reading::build(document, blocks, 2.0, false);
    EXPECT_EQ(document.findBlockByNumber(0).blockFormat().bottomMargin(), 28);
    // Twice the 28 points seen at scale 1.
    EXPECT_EQ(document.findBlockByNumber(1).blockFormat().leftMargin(), 56);
}

TEST(SpatialReadingText, PlaceholdersOfTemplates)
{
    // Ranges are start and length, braces included: "{{name}}" starts at 5 and is 2 + 4 + 2 = 8
    // long. Up to 80 characters may stand between the braces, 84 in all. An empty name, a brace or
    // a line feed inside rules a match out.
    const struct {
        QString text;
        QList<SpatialTextRange> found;
    } rows[] = {
        {"Dear {{name}},", {{5, 8}}},
        {"{{}}", {}},
        {"{{" + QString(80, 'x') + "}}", {{0, 84}}},
        {"{{" + QString(81, 'x') + "}}", {}},
        {"{{a{b}}", {}},
        {"{{a\nb}}", {}},
        {"{{a}} and {{b}}", {{0, 5}, {10, 5}}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Reading::placeholders(row.text), row.found) << row.text.toStdString();

    const QList<Block> blocks{{"p", "Dear {{name}}, hello", false}};
    QTextDocument document;
    // With the last argument true, the placeholder's characters 5 to 12 are tinted; 4 and 13 are
    // its neighbours outside.
    Reading::build(document, blocks, 1.0, true);
    EXPECT_TRUE(tinted(document, 5));
    EXPECT_TRUE(tinted(document, 12));
    EXPECT_FALSE(tinted(document, 4));
    EXPECT_FALSE(tinted(document, 13));
    // Building again into the same document without the flag must leave no tint behind.
    Reading::build(document, blocks, 1.0, false);
    EXPECT_FALSE(tinted(document, 5));
}
