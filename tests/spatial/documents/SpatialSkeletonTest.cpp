/*
 * Checks how a quoted passage is found again in a document's text. Text is first reduced to a
 * skeleton without case, accents, spaces and dashes, whose units remember the source characters
 * they came from. The matcher looks for candidates in that skeleton, tells them apart by word
 * boundary, geometry or context, and can piece together a quote that the page interrupts. The
 * resolver takes anchors into a list of text blocks and sorts them into found and missing.
 * Candidates run from unit lo up to but not including hi, whereas text ranges hold a start and a
 * length in the source.
 */
#include "spatial/documents/SpatialAnchorMatcher.h"
#include "spatial/documents/SpatialReadingResolver.h"
#include "spatial/documents/SpatialSkeleton.h"
#include "spatial/data/QtPrinters.h"
#include "DocPrinters.h"

#include <gtest/gtest.h>

using nuvaro::spatial::SpatialAnchorMatcher;
using nuvaro::spatial::SpatialCandidate;
using nuvaro::spatial::SpatialDocAnchor;
using nuvaro::spatial::SpatialDocResult;
using nuvaro::spatial::SpatialSkeletonText;
using nuvaro::spatial::SpatialTextRange;
namespace Skeleton = nuvaro::spatial::SpatialTextSkeleton;
namespace Reading = nuvaro::spatial::SpatialReadingResolver;

namespace nuvaro::spatial {
// Has to live in the candidate's own namespace, where GoogleTest finds it by argument-dependent
// lookup when it prints a failed comparison.
void PrintTo(const SpatialCandidate& c, std::ostream* os) { *os << "(" << c.lo << ", " << c.hi << ")"; }
} // namespace nuvaro::spatial

namespace {

// Scores each candidate 0, so geometry neither rejects one nor prefers one.
std::optional<double> perfect(SpatialCandidate) { return 0.0; }

// Leaves prefix and the other fields at their defaults; a test that needs context or another kind
// sets them afterwards.
SpatialDocAnchor readingAnchor(int i, std::optional<int> block, std::optional<QString> quote)
{
    SpatialDocAnchor a;
    a.i = i;
    a.kind = SpatialDocAnchor::Kind::Reading;
    a.block = block;
    a.quote = std::move(quote);
    return a;
}

} // namespace

TEST(SpatialSkeleton, EquivalentTextsShareASkeleton)
{
    // Dashes and white space vanish, as do soft hyphens and zero-width spaces. Curly quotes become
    // straight ones, and ligatures, full-width letters and superscripts become their plain forms.
    // Other punctuation stays, as the section sign, the full stop and the comma show.
    const struct {
        QString a;
        QString b;
    } rows[] = {
        {"Re-Use", "reuse"},
        {QStringLiteral("multi\u00ADline"), "multiline"},
        {"a b", "ab"},
        {"co-operate", QStringLiteral("co\u2013operate")},
        {QStringLiteral("\u2018word\u2019"), "'word'"},
        {QStringLiteral("\u201Cword\u201D"), "\"word\""},
        {QStringLiteral("Caf\u00E9"), "cafe"},
        {"CAFE", "cafe"},
        {QStringLiteral("cafe\u0301"), "cafe"},
        {QStringLiteral("\uFB01ne"), "fine"},
        {QStringLiteral("one\r\ntwo\u200B"), "onetwo"},
        {QStringLiteral("\uFF21\u00B2"), "a2"},
        {QStringLiteral("\u00A7 4.2,"), QStringLiteral("\u00A74.2,")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Skeleton::of(row.a), Skeleton::of(row.b)) << row.a.toStdString() << " / " << row.b.toStdString();
    // The pairs above would also agree if both sides came out empty, so one result is compared
    // with its literal text.
    EXPECT_EQ(Skeleton::of(QStringLiteral("\u00A7 4.2,")), QStringLiteral("\u00A74.2,"));
    EXPECT_EQ(Skeleton::of(QStringLiteral("\u2014 - \u2212")), QString());
    EXPECT_TRUE(Skeleton::isDash(QStringLiteral("\u2212")));
    // A hyphen with a combining accent is one character to the reader, and no longer a dash.
    EXPECT_FALSE(Skeleton::isDash(QStringLiteral("-\u0301")));
}

TEST(SpatialSkeleton, MapsBackToWholeCharacters)
{
    // The braces matter: with parentheses around QString() this line would declare a function.
    const SpatialSkeletonText empty{QString()};
    EXPECT_TRUE(empty.units.isEmpty());
    EXPECT_TRUE(empty.src.isEmpty());

    // The source holds the accent as a separate character at index 4. Unit 3, the e, therefore
    // covers two source characters from 3, and unit 4, the exclamation mark, starts at 5.
    const SpatialSkeletonText accent(QStringLiteral("Cafe\u0301!"));
    EXPECT_EQ(accent.units, "cafe!");
    EXPECT_EQ(accent.src[3], (SpatialTextRange{3, 2}));
    EXPECT_EQ(accent.src[4], (SpatialTextRange{5, 1}));

    // One source character can yield two units: f and i both point back to the ligature at index
    // 2, so a match on either one selects it whole.
    const SpatialSkeletonText ligature(QStringLiteral("a \uFB01"));
    EXPECT_EQ(ligature.units, "afi");
    EXPECT_EQ(ligature.src[1], (SpatialTextRange{2, 1}));
    EXPECT_EQ(ligature.src[2], (SpatialTextRange{2, 1}));

    const SpatialSkeletonText spaced("a b");
    // Units 0 to 2 are a and b, but the source range between them takes in the dropped space,
    // hence length 3.
    EXPECT_EQ(spaced.sourceRange(0, 2), (SpatialTextRange{0, 3}));
    EXPECT_EQ(spaced.sourceRange(1, 2), (SpatialTextRange{2, 1}));
    // Outside the units: clamped, and an empty range for lo >= hi.
    EXPECT_EQ(spaced.sourceRange(-4, 9), (SpatialTextRange{0, 3}));
    EXPECT_EQ(spaced.sourceRange(1, 1).length, 0);
    EXPECT_EQ(spaced.sourceRange(2, 0).length, 0);
}

TEST(SpatialSkeleton, Occurrences)
{
    // Matches may overlap, so "aa" starts at 0, 1 and 2. The third argument limits how many are
    // returned, and an empty needle matches nowhere.
    EXPECT_EQ(Skeleton::occurrences(u"aa", u"aaaa"), (QList<int>{0, 1, 2}));
    EXPECT_EQ(Skeleton::occurrences(u"aa", u"aaaa", 2), (QList<int>{0, 1}));
    EXPECT_TRUE(Skeleton::occurrences(u"", u"aaaa").isEmpty());
    EXPECT_TRUE(Skeleton::occurrences(u"aaaaa", u"aaaa").isEmpty());
    // contains() takes the text first and the needle second, the reverse of occurrences().
    EXPECT_TRUE(Skeleton::contains(u"abc", u"bc"));
    EXPECT_FALSE(Skeleton::contains(u"abc", u"cb"));
}

TEST(SpatialAnchorMatcher, Candidates)
{
    // The spaces drop out, leaving 300 units of x in a row. The search stops at 256 candidates, so
    // the last one is (255, 256).
    const SpatialSkeletonText many(QStringLiteral("x ").repeated(300));
    const SpatialAnchorMatcher matcher(many);
    const QList<SpatialCandidate> found = matcher.candidates(u"x");
    ASSERT_EQ(found.size(), 256);
    EXPECT_EQ(found.front(), (SpatialCandidate{0, 1}));
    EXPECT_EQ(found.back(), (SpatialCandidate{255, 256}));
    EXPECT_TRUE(matcher.candidates(u"").isEmpty());

    // Starts at 10 and 5000, ends at 20 and 30000: the second start's end
    // lies 25003 units on.
    QString spread(30010, QLatin1Char('q'));
    // Each replacement has the length of what it replaces, so the later offsets stay valid. The
    // pair from 10 ends after the three letters at 20, which gives hi = 23.
    spread.replace(10, 3, "sss").replace(5000, 3, "sss").replace(20, 3, "eee").replace(30000, 3, "eee");
    const SpatialSkeletonText far(spread);
    EXPECT_EQ(SpatialAnchorMatcher(far).candidates(u"sss", u"eee"), (QList<SpatialCandidate>{{10, 23}}));

    // An end that begins inside its start does not end it.
    const SpatialSkeletonText overlapping("qqaabzqq");
    EXPECT_TRUE(SpatialAnchorMatcher(overlapping).candidates(u"aab", u"abz").isEmpty());
    // The first "abz" at 3 overlaps the start at 2 to 5 and is passed over; the one at 8 ends the
    // match at 11.
    const SpatialSkeletonText later("qqaabzqqabzq");
    EXPECT_EQ(SpatialAnchorMatcher(later).candidates(u"aab", u"abz"), (QList<SpatialCandidate>{{2, 11}}));
    EXPECT_TRUE(SpatialAnchorMatcher(later).candidates(u"aab", u"").isEmpty());
}

TEST(SpatialAnchorMatcher, WordBoundaries)
{
    // Boundaries are judged in the source, as the skeleton has no spaces. "art" fails at its start
    // and "part" at its end, since both lie inside "party". A quote that ends in punctuation may
    // touch a letter. Chinese and Thai are written without spaces, so a match in mid-run is
    // accepted. In the last row the accent before "sum" belongs to the word and does not end it.
    const struct {
        QString text;
        QString quote;
        bool onBoundary;
    } rows[] = {
        {"a party here", "art", false},
        {"a party here", "part", false},
        {"a party here", "party", true},
        {"a party here", "a party", true},
        {"the end.Next", "end.", true},
        {"(see) it", "(see", true},
        {"a (seed", "(see", false},
        {QStringLiteral("\u6211\u4EEC\u7684\u5408\u540C"), QStringLiteral("\u7684\u5408"), true},
        {QStringLiteral("\u0E2A\u0E31\u0E0D\u0E0D\u0E32\u0E40\u0E0A\u0E48\u0E32"), QStringLiteral("\u0E0D\u0E32\u0E40"), true},
        {QStringLiteral("re\u0301sume\u0301"), "sum", false},
    };
    for (const auto& row : rows) {
        const SpatialSkeletonText text(row.text);
        const SpatialAnchorMatcher matcher(text);
        const QList<SpatialCandidate> found = matcher.candidates(Skeleton::of(row.quote));
        // Must be fatal, because front() on an empty list is undefined.
        ASSERT_FALSE(found.isEmpty()) << row.quote.toStdString();
        EXPECT_EQ(matcher.onWordBoundary(found.front()), row.onBoundary) << row.text.toStdString() << " / "
                                                                         << row.quote.toStdString();
    }
    EXPECT_TRUE(SpatialAnchorMatcher::isSpacelessScript(0x0E01));
    EXPECT_TRUE(SpatialAnchorMatcher::isSpacelessScript(0x30A2));
    EXPECT_FALSE(SpatialAnchorMatcher::isSpacelessScript(0xAC00)); // Hangul is spaced
}

TEST(SpatialAnchorMatcher, PickByGeometryOrContext)
{
    // "term" at (0, 4) and (5, 9); the prefix "x" is the second's context.
    const SpatialSkeletonText text("term x term");
    const SpatialAnchorMatcher matcher(text);
    const QList<SpatialCandidate> both = matcher.candidates(u"term");
    ASSERT_EQ(both.size(), 2);
    const auto scored = [](double first, double second) {
        return [=](SpatialCandidate c) -> std::optional<double> { return c.lo == 0 ? first : second; };
    };
    // Lower scores are better. A lead of 2.1 settles it by geometry, while a lead of 1.9 leaves it
    // to the context, which favours the second. Scores over 3.0 are dropped, and when both are
    // over, nothing is picked. Without rectangles the scores neither rank nor drop a candidate.
    const struct {
        const char* what;
        double first;
        double second;
        bool hasRects;
        std::optional<int> picked; // lo
    } rows[] = {
        {"0.5 and 2.6: geometry", 0.5, 2.6, true, 0},
        {"2.6 and 0.5: geometry", 2.6, 0.5, true, 5},
        {"0.5 and 2.4: context", 0.5, 2.4, true, 5},
        {"no rectangles: context", 0.5, 2.6, false, 5},
        {"3.5 dropped", 0.5, 3.5, true, 0},
        {"3.0 kept", 1.5, 3.0, true, 5},
        {"both over the gate", 3.1, 3.5, true, std::nullopt},
        {"over the gate without rectangles", 3.1, 9.0, false, 5},
    };
    for (const auto& row : rows) {
        const auto picked = matcher.pick(both, u"x", u"", row.hasRects, scored(row.first, row.second));
        EXPECT_EQ(picked ? std::optional(picked->lo) : std::nullopt, row.picked) << row.what;
    }
    // A rejected candidate is never picked.
    const auto onlySecond = matcher.pick(both, u"", u"", false, [](SpatialCandidate c) -> std::optional<double> {
        // With no context the first candidate would win, so picking 5 shows that an empty score
        // rejects even when there are no rectangles.
        return c.lo == 0 ? std::nullopt : std::optional(0.0);
    });
    ASSERT_TRUE(onlySecond);
    EXPECT_EQ(onlySecond->lo, 5);

    // Context: ties go to the earlier, no context to the first.
    const SpatialSkeletonText tie("a term b a term b");
    const SpatialAnchorMatcher tied(tie);
    const QList<SpatialCandidate> twice = tied.candidates(u"term");
    EXPECT_EQ(tied.bestByContext(twice, u"a", u"b")->lo, twice[0].lo);
    EXPECT_EQ(tied.bestByContext(twice, u"", u"")->lo, twice[0].lo);
    // Only the second term has "ba" before it; the first has just "a", so the longer agreement
    // wins over the earlier position.
    EXPECT_EQ(tied.bestByContext(twice, u"ba", u"")->lo, twice[1].lo);
    EXPECT_FALSE(tied.bestByContext({}, u"a", u""));
    EXPECT_TRUE(tied.pick(twice, u"", u"", false, perfect));
}

TEST(SpatialAnchorMatcher, SplitMatch)
{
    const auto run = [](QChar c, int n) { return QString(n, c); };
    const QString a12 = run('a', 12), b12 = run('b', 12), c12 = run('c', 12), d12 = run('d', 12), e12 = run('e', 12);
    // A quote needs 24 units in all, here 12 + 12, and splits into at most four pieces. The first
    // piece must be unique on the page, and one of 11 units is refused. A tail may be as short as
    // 4. A quote found whole is not a split and gives nothing. The bar is one unit, so the second
    // piece starts at 13; with 100 units between two bars it starts at 50 + 1 + 100 + 1 = 152.
    const struct {
        const char* what;
        QString page;
        QString quote;
        std::optional<QList<SpatialCandidate>> pieces;
    } rows[] = {
        {"23 units", a12 + " | " + run('b', 11), a12 + run('b', 11), std::nullopt},
        {"two pieces", a12 + " | " + b12, a12 + b12, QList<SpatialCandidate>{{0, 12}, {13, 25}}},
        {"an ambiguous first piece", a12 + " | " + a12 + " | " + b12, a12 + b12, std::nullopt},
        {"four pieces", a12 + "|" + b12 + "|" + c12 + "|" + d12, a12 + b12 + c12 + d12,
         QList<SpatialCandidate>{{0, 12}, {13, 25}, {26, 38}, {39, 51}}},
        {"five pieces", a12 + "|" + b12 + "|" + c12 + "|" + d12 + "|" + e12, a12 + b12 + c12 + d12 + e12,
         std::nullopt},
        {"a tail of 4", a12 + "|" + b12 + "|" + run('c', 4), a12 + b12 + run('c', 4),
         QList<SpatialCandidate>{{0, 12}, {13, 25}, {26, 30}}},
        {"a tail of 3", a12 + "|" + b12 + "|" + run('c', 3), a12 + b12 + run('c', 3), std::nullopt},
        {"a short first piece", run('a', 11) + "|" + run('b', 13), run('a', 11) + run('b', 13), std::nullopt},
        {"whole", a12 + b12, a12 + b12, std::nullopt},
        {"5000 apart", run('a', 50) + "|" + run('z', 5000) + "|" + run('b', 50), run('a', 50) + run('b', 50),
         std::nullopt},
        {"100 apart", run('a', 50) + "|" + run('z', 100) + "|" + run('b', 50), run('a', 50) + run('b', 50),
         QList<SpatialCandidate>{{0, 50}, {152, 202}}},
    };
    for (const auto& row : rows) {
        const SpatialSkeletonText page(row.page);
        EXPECT_EQ(SpatialAnchorMatcher(page).splitMatch(Skeleton::of(row.quote)), row.pieces) << row.what;
    }
    // A later piece found twice: the one nearest the previous piece.
    const SpatialSkeletonText twice(run('x', 12) + "|" + b12 + "|" + a12 + "|" + b12);
    // The b run at (13, 25) lies before the a run, which ends at 38; the copy at 39 is one unit
    // away.
    EXPECT_EQ(SpatialAnchorMatcher(twice).splitMatch(a12 + b12), (QList<SpatialCandidate>{{26, 38}, {39, 51}}));
}

TEST(SpatialAnchorMatcher, FirstWords)
{
    // A text of exactly eight words has nothing beyond them, so no shortened form is returned; the
    // ninth word in the next case makes the difference.
    EXPECT_EQ(SpatialAnchorMatcher::firstWords("one two three four five six seven eight", 8), std::nullopt);
    EXPECT_EQ(SpatialAnchorMatcher::firstWords(" one\ttwo  three\nfour five six seven eight nine ", 8),
              QStringLiteral("one two three four five six seven eight"));
    EXPECT_EQ(SpatialAnchorMatcher::firstWords("", 0), std::nullopt);
}

TEST(SpatialReadingResolver, Outcomes)
{
    const QStringList blocks{QStringLiteral("The tenant pays the rent. The tenant keeps the keys."),
                             QStringLiteral("Second block")};
    // Block and quote would both match, but the kind is Pdf, so the resolver must report it as
    // missing.
    SpatialDocAnchor pdf = readingAnchor(5, 0, QStringLiteral("tenant"));
    pdf.kind = SpatialDocAnchor::Kind::Pdf;
    pdf.page = 1;
    // "The tenant" occurs at 0 and at 26 of the first block. The prefix stands right before the
    // second, so the expected range is {26, 10}.
    SpatialDocAnchor withContext = readingAnchor(6, 0, QStringLiteral("THE TENANT"));
    withContext.prefix = QStringLiteral("the rent.");
    // A valid block is enough to be found: if the quote is absent, missing from the block or made
    // of dashes and spaces alone, the hit falls back to the block without a range. Anchor 0 names
    // block 2 of a list that ends at 1, and anchor 7 names none; its quote is not searched for in
    // the other blocks.
    const QList<SpatialDocAnchor> anchors{
        readingAnchor(0, 2, QStringLiteral("Second")),
        readingAnchor(1, 1, QStringLiteral("block")),
        readingAnchor(2, 1, QStringLiteral("nowhere")),
        readingAnchor(3, 0, QStringLiteral(" - \u2013 ")),
        readingAnchor(4, 1, std::nullopt),
        pdf,
        withContext,
        readingAnchor(7, std::nullopt, QStringLiteral("block")),
    };
    const Reading::Resolution result = Reading::resolve(anchors, blocks);
    EXPECT_EQ(result.found, (QList<Reading::Hit>{
                                {1, 1, SpatialTextRange{7, 5}, "exact"},
                                {2, 1, std::nullopt, "block"},
                                {3, 0, std::nullopt, "block"},
                                {4, 1, std::nullopt, "block"},
                                {6, 0, SpatialTextRange{26, 10}, "exact"},
                            }));
    EXPECT_EQ(result.missing, (QList<SpatialDocResult::Missing>{{0, "not_found", std::nullopt},
                                                                 {5, "not_found", std::nullopt},
                                                                 {7, "not_found", std::nullopt}}));
}
