/*
 * Checks how a doc_effect message becomes an outcome and, when valid, an effect. The helpers build
 * a small valid message or anchor, and the table rows then change one member or so, which ties a
 * refusal to that member. Whole messages go through parseDocEffect, while rectangles and single
 * anchors also go straight to SpatialDocAnchor, and the lowest-level JSON and text readers have a
 * test of their own. The tests share nothing but the constant ids.
 */
#include "spatial/documents/KovaDocEffects.h"
#include "spatial/documents/SpatialDocWire.h"
#include "spatial/data/QtPrinters.h"
#include "JsonEdits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <functional>

using nuvaro::spatial::SpatialDocAnchor;
using nuvaro::spatial::SpatialDocEffect;
using nuvaro::spatial::SpatialDocParsed;
namespace KovaProtocol = nuvaro::assistant::KovaProtocol;
using Outcome = SpatialDocParsed::Outcome;

namespace {

// Lower case matters here: the parser is expected to return ids in lower case, so this constant
// serves both as input and as the expected value for upper-case input.
const QString kEffect = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kDoc = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// Builds the members shared by the actions. This is already a valid open or close message; a
// highlight also needs anchors, which highlight() adds.
QJsonObject message(const QString& action)
{
    return QJsonObject{{"type", "doc_effect"}, {"effect_id", kEffect}, {"v", 1}, {"action", action}, {"doc", kDoc}};
}

// A block number alone makes a valid reading anchor; quote, start and the rest are optional for
// this kind, unlike for pdf anchors.
QJsonObject readingAnchor(int block = 0) { return QJsonObject{{"kind", "reading"}, {"block", block}}; }

// Leaves out style and replace, so a test that does not add them sees the defaults, focus and
// true.
QJsonObject highlight(const QJsonArray& anchors)
{
    QJsonObject m = message(QStringLiteral("highlight"));
    m.insert("anchors", anchors);
    return m;
}

// Forwards to with(), so kAbsent removes the member here too. Calls can be nested to change
// several members, as in the rows that drop the quote and then set start and end.
QJsonObject anchorWith(QJsonObject a, const char* key, const QJsonValue& value) { return with(std::move(a), key, value); }

// Blocks run from 0 to count - 1, and no anchor carries an "i", so their indexes come from their
// positions and cannot clash. A count of 0 gives the empty array that a highlight must refuse.
QJsonArray readingAnchors(int count)
{
    QJsonArray anchors;
    for (int n = 0; n < count; ++n)
        anchors.append(readingAnchor(n));
    return anchors;
}

// Has a page and a quote because a pdf anchor needs both a page and some text to look for. A start
// and end pair can replace the quote, but start alone cannot.
QJsonObject pdfAnchor() { return QJsonObject{{"kind", "pdf"}, {"page", 1}, {"quote", "the term"}}; }

QString repeated(const QString& piece, int times) { return piece.repeated(times); }

// `m` with a "pad" member making its compact form exactly `bytes` long.
QJsonObject sized(QJsonObject m, qsizetype bytes)
{
    // The empty member goes in before measuring, so that its key, quotes and comma are part of the
    // base size.
    m.insert("pad", QString());
    // For the close message the base is 149 bytes, so a target of 16000 takes 15851 letters of
    // padding.
    const qsizetype base = QJsonDocument(m).toJson(QJsonDocument::Compact).size();
    // The letter x is one byte in UTF-8 and needs no JSON escape, so the size grows by exactly one
    // byte per letter. The target must not be below the base size.
    m.insert("pad", QString(bytes - base, QLatin1Char('x')));
    // Guards the helper itself: if the size were off, the limit rows at 16000 and 16001 bytes
    // would test something else.
    EXPECT_EQ(QJsonDocument(m).toJson(QJsonDocument::Compact).size(), bytes);
    return m;
}

} // namespace

// Separates the two ways to fail. A wrong type or unusable effect id is Invalid, while a message
// with a good type and id but some other problem is Unsupported and still names its effect, so
// that it can be answered.
TEST(SpatialDocEffect, MessagesToOutcomes)
{
    // Expected to be accepted and lowered, since the check below compares the parsed id with the
    // lower-case constant.
    const QString upperEffect = kEffect.toUpper();
    // Limits are tested on both sides: 8 anchors pass and 9 fail, 600 scalars pass and 601 fail, a
    // rev of 128 digits passes and 129 fails. In the clash row the first anchor claims index 3
    // while the fourth gets 3 from its position, and the whole message is refused. One bad anchor
    // is enough to refuse a highlight.
    const struct {
        const char* what;
        // Stored as a QJsonObject, so wrong JSON types such as v as text or true reach the parser
        // as they are. The number 1.0 counts as 1, but the string and the boolean do not.
        QJsonObject message;
        // A null source or replace acts like a missing one and keeps the message valid, whereas a
        // value of the wrong type makes it Unsupported.
        Outcome outcome;
        bool withDoc; // for Unsupported
    } rows[] = {
        {"type with a trailing blank", with(message("close"), "type", "doc_effect "), Outcome::Invalid, false},
        {"type in another case", with(message("close"), "type", "Doc_effect"), Outcome::Invalid, false},
        {"no type", with(message("close"), "type", kAbsent), Outcome::Invalid, false},
        {"no effect id", with(message("close"), "effect_id", kAbsent), Outcome::Invalid, false},
        {"35-character effect id", with(message("close"), "effect_id", kEffect.left(35)), Outcome::Invalid, false},
        {"braced effect id", with(message("close"), "effect_id", "{" + kEffect + "}"), Outcome::Invalid, false},
        {"effect id without hyphens", with(message("close"), "effect_id", QString(kEffect).remove('-')),
         Outcome::Invalid, false},
        {"effect id in upper case", with(message("close"), "effect_id", upperEffect), Outcome::Effect, false},
        {"v 1.0", with(message("close"), "v", 1.0), Outcome::Effect, false},
        {"v \"1\"", with(message("close"), "v", "1"), Outcome::Unsupported, true},
        {"v true", with(message("close"), "v", true), Outcome::Unsupported, true},
        {"v 2", with(message("close"), "v", 2), Outcome::Unsupported, true},
        {"no v", with(message("close"), "v", kAbsent), Outcome::Unsupported, true},
        {"unknown action", with(message("close"), "action", "Close"), Outcome::Unsupported, true},
        {"16000 bytes", sized(message("close"), 16000), Outcome::Effect, false},
        {"16001 bytes", sized(message("close"), 16001), Outcome::Unsupported, true},
        {"open without doc", with(message("open"), "doc", kAbsent), Outcome::Unsupported, false},
        {"close without doc", with(message("close"), "doc", kAbsent), Outcome::Effect, false},
        {"clear with a bad doc", with(message("clear"), "doc", "nope"), Outcome::Unsupported, false},
        {"clear with doc null", with(message("clear"), "doc", QJsonValue()), Outcome::Effect, false},
        {"source Template", with(message("open"), "source", "Template"), Outcome::Unsupported, true},
        {"source 3", with(message("open"), "source", 3), Outcome::Unsupported, true},
        {"source null", with(message("open"), "source", QJsonValue()), Outcome::Effect, false},
        {"style RISK", with(highlight(readingAnchors(1)), "style", "RISK"), Outcome::Unsupported, true},
        {"style ignored by open", with(message("open"), "style", 5), Outcome::Effect, false},
        {"rev of 15 digits", with(message("open"), "rev", repeated("a", 15)), Outcome::Unsupported, true},
        {"rev of 129 digits", with(message("open"), "rev", repeated("a", 129)), Outcome::Unsupported, true},
        {"rev with a g", with(message("open"), "rev", repeated("a", 15) + "g"), Outcome::Unsupported, true},
        {"rev of full-width digits", with(message("open"), "rev", repeated(QStringLiteral("\uFF11"), 16)),
         Outcome::Unsupported, true},
        {"rev of 128 digits", with(message("open"), "rev", repeated("f", 128)), Outcome::Effect, false},
        {"highlight without doc", with(highlight(readingAnchors(1)), "doc", kAbsent), Outcome::Unsupported, false},
        {"0 anchors", highlight(readingAnchors(0)), Outcome::Unsupported, true},
        {"8 anchors", highlight(readingAnchors(8)), Outcome::Effect, false},
        {"9 anchors", highlight(readingAnchors(9)), Outcome::Unsupported, true},
        {"anchors not an array", with(message("highlight"), "anchors", readingAnchor()), Outcome::Unsupported, true},
        {"an anchor that is no object", highlight(QJsonArray{readingAnchor(), 3}), Outcome::Unsupported, true},
        {"an empty anchor", highlight(QJsonArray{QJsonObject{}}), Outcome::Unsupported, true},
        {"anchor kind PDF", highlight(QJsonArray{anchorWith(pdfAnchor(), "kind", "PDF")}), Outcome::Unsupported,
         true},
        {"i 3 clashes with position 3",
         highlight(QJsonArray{anchorWith(readingAnchor(), "i", 3), readingAnchor(), readingAnchor(), readingAnchor()}),
         Outcome::Unsupported, true},
        {"i 8", highlight(QJsonArray{anchorWith(readingAnchor(), "i", 8)}), Outcome::Unsupported, true},
        {"i -1", highlight(QJsonArray{anchorWith(readingAnchor(), "i", -1)}), Outcome::Unsupported, true},
        {"page 0", highlight(QJsonArray{anchorWith(pdfAnchor(), "page", 0)}), Outcome::Unsupported, true},
        {"no page", highlight(QJsonArray{anchorWith(pdfAnchor(), "page", kAbsent)}), Outcome::Unsupported, true},
        {"start without end", highlight(QJsonArray{anchorWith(anchorWith(pdfAnchor(), "quote", kAbsent), "start", "a")}),
         Outcome::Unsupported, true},
        {"start and end",
         highlight(QJsonArray{
             anchorWith(anchorWith(anchorWith(pdfAnchor(), "quote", kAbsent), "start", "a"), "end", "b")}),
         Outcome::Effect, false},
        {"block -1", highlight(QJsonArray{readingAnchor(-1)}), Outcome::Unsupported, true},
        {"block 1.5", highlight(QJsonArray{anchorWith(readingAnchor(), "block", 1.5)}), Outcome::Unsupported, true},
        {"no block", highlight(QJsonArray{anchorWith(readingAnchor(), "block", kAbsent)}), Outcome::Unsupported, true},
        {"a quote that is a number", highlight(QJsonArray{anchorWith(readingAnchor(), "quote", 4)}),
         Outcome::Unsupported, true},
        {"600 scalars",
         highlight(QJsonArray{anchorWith(readingAnchor(), "quote", repeated(QStringLiteral("e\u0301"), 300))}),
         Outcome::Effect, false},
        {"601 scalars",
         highlight(QJsonArray{anchorWith(readingAnchor(), "quote", repeated(QStringLiteral("e\u0301"), 300) + "a")}),
         Outcome::Unsupported, true},
        {"start of 241 scalars", highlight(QJsonArray{anchorWith(readingAnchor(), "start", repeated("a", 241))}),
         Outcome::Unsupported, true},
        {"a PDF quote of zero-width spaces only",
         highlight(QJsonArray{anchorWith(pdfAnchor(), "quote", QStringLiteral("\u200B\u200B"))}),
         Outcome::Unsupported, true},
        {"replace 1", with(highlight(readingAnchors(1)), "replace", 1), Outcome::Unsupported, true},
        {"replace \"true\"", with(highlight(readingAnchors(1)), "replace", "true"), Outcome::Unsupported, true},
    };
    // Invalid rows are checked for their outcome only; the other two outcomes have further checks
    // on what the result carries.
    for (const auto& row : rows) {
        const SpatialDocParsed parsed = KovaProtocol::parseDocEffect(row.message);
        EXPECT_EQ(parsed.outcome, row.outcome) << row.what;
        if (row.outcome == Outcome::Unsupported) {
            // The id must survive refusal, even for a message over the size limit, because an
            // answer has to say which effect it is about.
            EXPECT_EQ(parsed.effectId, kEffect) << row.what;
            // The document id is reported only if the message had a usable one: a missing doc or
            // "nope" gives no value, while a bad style or anchor leaves the doc readable.
            EXPECT_EQ(parsed.doc, row.withDoc ? std::optional(kDoc) : std::nullopt) << row.what;
            EXPECT_FALSE(parsed.effect) << row.what;
        }
        if (row.outcome == Outcome::Effect) {
            // Must be an ASSERT because the next line dereferences the optional. A failure here
            // ends the test, so the later rows are not run.
            ASSERT_TRUE(parsed.effect) << row.what;
            EXPECT_EQ(parsed.effect->effectId, kEffect) << row.what;
        }
    }
}

// Follows accepted messages into the fields of the effect: which values are lowered, cut, stripped
// or filled in with defaults.
TEST(SpatialDocEffect, ValidEffectsCarryWhatWasSent)
{
    // The rev is "AB" eight times, 16 digits and so the shortest accepted length; both it and the
    // document id are sent in upper case.
    const auto open = KovaProtocol::parseDocEffect(
        with(with(with(message("open"), "source", "template"), "rev", repeated("AB", 8)), "doc", kDoc.toUpper()));
    ASSERT_TRUE(open.effect);
    EXPECT_EQ(open.effect->action, SpatialDocEffect::Action::Open);
    EXPECT_EQ(open.effect->doc, kDoc);
    EXPECT_EQ(open.effect->source, QStringLiteral("template"));
    // Hex digits come back in lower case, so revs that differ only in case compare equal.
    EXPECT_EQ(open.effect->rev, repeated("ab", 8));
    EXPECT_TRUE(open.effect->anchors.isEmpty());
    // Replacing is the default when the member is missing, even for an action that has no anchors.
    EXPECT_TRUE(open.effect->replace);

    const auto plain = KovaProtocol::parseDocEffect(message("close"));
    ASSERT_TRUE(plain.effect);
    // The source falls back to submission when the message has none.
    EXPECT_EQ(plain.effect->source, QStringLiteral("submission"));
    EXPECT_EQ(plain.effect->rev, std::nullopt);

    // The four anchors cover a missing index, an index of the wrong type, overlong context strings
    // and a quote with nothing visible in it.
    const QJsonArray anchors{
        readingAnchor(2),
        anchorWith(anchorWith(readingAnchor(), "i", "2"), "quote", QStringLiteral("two\nwords\u200B")),
        anchorWith(anchorWith(anchorWith(readingAnchor(), "note", repeated("n", 200)), "prefix", repeated("p", 40)),
                   "suffix", repeated(QStringLiteral("e\u0301"), 20)),
        anchorWith(readingAnchor(), "quote", QStringLiteral("\u200B\u200B")),
    };
    // Sends replace as a real false, since 1 or "true" would refuse the message.
    const auto marked = KovaProtocol::parseDocEffect(
        with(with(highlight(anchors), "style", "risk"), "replace", false));
    ASSERT_TRUE(marked.effect);
    // Refers into the optional held by marked, so marked has to stay alive and unchanged for the
    // checks below.
    const SpatialDocEffect& effect = *marked.effect;
    EXPECT_EQ(effect.style, SpatialDocEffect::Style::Risk);
    EXPECT_FALSE(effect.replace);
    // An ASSERT, because the indexing below would run out of bounds on a shorter list.
    ASSERT_EQ(effect.anchors.size(), 4);
    // Without an "i" the anchor takes its position in the array. Its block, 2 here, plays no part
    // in that.
    EXPECT_EQ(effect.anchors[0].i, 0);
    EXPECT_EQ(effect.anchors[0].block, 2);
    EXPECT_EQ(effect.anchors[0].page, std::nullopt);
    // A string "i" falls back to the position.
    EXPECT_EQ(effect.anchors[1].i, 1);
    // Both the line break and the zero-width space are removed rather than replaced by a space, so
    // the two words join.
    EXPECT_EQ(effect.anchors[1].quote, QStringLiteral("twowords"));
    // Overlong notes are cut and do not refuse the anchor: 200 letters become 140. Quotes and
    // starts behave differently, as too many scalars there refuse the message.
    EXPECT_EQ(effect.anchors[2].note, repeated("n", 140));
    // The prefix is cut in the same way, from 40 characters to 32.
    EXPECT_EQ(effect.anchors[2].prefix, repeated("p", 32));
    // 40 scalars but 20 characters: kept whole.
    EXPECT_EQ(effect.anchors[2].suffix, repeated(QStringLiteral("e\u0301"), 20));
    // Invisible only: no quote, and the block is meant.
    EXPECT_EQ(effect.anchors[3].quote, std::nullopt);

    // A null replace counts as missing and gives the default, unlike the number 1, which is
    // refused.
    const auto replacing = KovaProtocol::parseDocEffect(with(highlight(readingAnchors(1)), "replace", QJsonValue()));
    ASSERT_TRUE(replacing.effect);
    EXPECT_TRUE(replacing.effect->replace);
    EXPECT_EQ(replacing.effect->style, SpatialDocEffect::Style::Focus);
}

// Covers a single rectangle first, then the list inside an anchor, where a bad rectangle is
// skipped instead of refusing the anchor.
TEST(SpatialDocEffect, Rectangles)
{
    // The third number may not be below the first, nor the fourth below the second, though equal
    // ones pass, as in 5, 5, 5, 5. The values may run from -1 to 101, so -1.5 and 101.5 fail.
    // There must be exactly four real numbers: true and "2" are not converted.
    const struct {
        QJsonValue rect;
        bool kept;
    } rows[] = {
        {QJsonArray{10, 10, 20, 20}, true},
        {QJsonArray{-1, -1, 101, 101}, true},
        {QJsonArray{5, 5, 5, 5}, true},
        {QJsonArray{10, 10, 5, 20}, false},
        {QJsonArray{10, 30, 20, 20}, false},
        {QJsonArray{-1.5, 0, 10, 10}, false},
        {QJsonArray{0, 0, 10, 101.5}, false},
        {QJsonArray{1, true, 3, 4}, false},
        {QJsonArray{1, "2", 3, 4}, false},
        {QJsonArray{1, 2, 3, 4, 5}, false},
        {QJsonArray{1, 2, 3}, false},
        {QJsonObject{}, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SpatialDocAnchor::rect(row.rect).has_value(), row.kept) << QJsonDocument(QJsonArray{row.rect}).toJson().toStdString();

    // Bad ones are dropped without refusing the anchor; 12 of 13 good ones
    // stay; nothing past the 64th entry is read.
    QJsonArray rects{QJsonArray{10, 10, 5, 20}, QJsonArray{1, true, 3, 4}};
    // The first number of a good rectangle is its n, which later shows which ones were kept and in
    // what order.
    for (int n = 0; n < 13; ++n)
        rects.append(QJsonArray{n, 0, 50, 50});
    const auto anchor = SpatialDocAnchor::parse(anchorWith(pdfAnchor(), "rects", rects), 0);
    ASSERT_TRUE(anchor);
    // Two bad and 13 good entries go in. Bad ones do not use up a place, so n from 0 to 11 fill
    // the 12 places and n = 12 is dropped.
    ASSERT_EQ(anchor->rects.size(), 12);
    EXPECT_EQ(anchor->rects.front()[0], 0);
    EXPECT_EQ(anchor->rects.back()[0], 11);

    QJsonArray late;
    // These 64 entries are refused because 200 is beyond the upper bound. They still count towards
    // the reading limit, although none is kept.
    for (int n = 0; n < 64; ++n)
        late.append(QJsonArray{0, 0, 200, 0});
    // A good rectangle at index 64, the first one past the limit. If it were read, the list would
    // have one entry.
    late.append(QJsonArray{1, 1, 2, 2});
    const auto unread = SpatialDocAnchor::parse(anchorWith(pdfAnchor(), "rects", late), 0);
    ASSERT_TRUE(unread);
    EXPECT_TRUE(unread->rects.isEmpty());
    // Even a rects member that is no array leaves the anchor valid, since its page and quote are
    // enough.
    EXPECT_TRUE(SpatialDocAnchor::parse(anchorWith(pdfAnchor(), "rects", "x"), 0));
}

// Pins the strictness on which the parsers' results depend: no conversion between numbers and
// booleans, and no rounding.
TEST(SpatialDocWire, Readers)
{
    namespace Wire = nuvaro::spatial::SpatialDocWire;
    EXPECT_EQ(Wire::integer(1.0), 1);
    // A fraction gives no value instead of 2 or 3.
    EXPECT_EQ(Wire::integer(2.5), std::nullopt);
    // The magnitude must stay below 1e9; -999999999 on the next line is still accepted.
    EXPECT_EQ(Wire::integer(1e9), std::nullopt);
    EXPECT_EQ(Wire::integer(-999999999), -999999999);
    EXPECT_EQ(Wire::integer(true), std::nullopt);
    EXPECT_EQ(Wire::boolean(1), std::nullopt);
    EXPECT_EQ(Wire::boolean(false), false);
    EXPECT_EQ(Wire::number(false), std::nullopt);
    // With true, line breaks are kept and CRLF becomes a single one. The tab, the U+0085 control,
    // the zero-width joiner, the direction marks and the byte order mark vanish, while the
    // ordinary space stays.
    EXPECT_EQ(Wire::clean(QStringLiteral("a\r\n\tb\u0085c\u200Dd\u202Ee\u2066f\uFEFF g"), true), QStringLiteral("a\nbcdef g"));
    // With false the line break goes too. The emoji must come through whole, although QString
    // stores it as a surrogate pair.
    EXPECT_EQ(Wire::clean(QStringLiteral("a\nb \U0001F600"), false), QStringLiteral("ab \U0001F600"));
    // Counts the letter, the combining accent and the emoji as 3. QString::size() would give 4 and
    // a count of visible characters 2.
    EXPECT_EQ(Wire::scalarCount(QStringLiteral("e\u0301\U0001F600")), 3);
}
