/*
 * Looks for a passage in a page's skeleton units and narrows the places found down to one. The
 * caller gets candidates from a whole quote or from its start and end, then hands them to pick(),
 * which drops those cutting through a word, asks the caller's check for a score and decides by
 * score or by surrounding text. Searches and context run on the page's units, while word
 * boundaries are judged on its text, reached through sourceRange(). splitMatch() is a separate
 * route for quotes that occur only in parts; its pieces do not pass through pick().
 */
#include "spatial/documents/SpatialAnchorMatcher.h"

#include <algorithm>
#include <cstdlib>

namespace nuvaro::spatial {

namespace Skeleton = SpatialTextSkeleton;

QList<SpatialCandidate> SpatialAnchorMatcher::candidates(QStringView quote) const
{
    QList<SpatialCandidate> found;
    if (quote.isEmpty())
        return found;
    const int length = int(quote.size());
    for (const int p : Skeleton::occurrences(quote, m_page->units, 256))
        found.append({p, p + length});
    return found;
}

QList<SpatialCandidate> SpatialAnchorMatcher::candidates(QStringView start, QStringView end) const
{
    QList<SpatialCandidate> found;
    if (start.isEmpty() || end.isEmpty())
        return found;
    // The end positions must be in ascending order for the binary search below. With a start of 5
    // units at 10 and a 4-unit end at 40, the search asks for an end at 15 or later and yields
    // [10, 44).
    const QList<int> ends = Skeleton::occurrences(end, m_page->units, 1024);
    const QList<int> starts = Skeleton::occurrences(start, m_page->units, 256);
    const int startLength = int(start.size());
    const int endLength = int(end.size());
    for (const int s : starts) {
        // An end that begins inside the start text is no end of it.
        const auto e = std::lower_bound(ends.begin(), ends.end(), s + startLength);
        // Later starts may still be reached, but they find no end either and are skipped the same
        // way.
        if (e == ends.end())
            continue;
        const int hi = *e + endLength;
        if (hi - s <= maxSpan)
            found.append({s, hi});
    }
    return found;
}

bool SpatialAnchorMatcher::isSpacelessScript(char32_t c)
{
    return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF)
        || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF)
        || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9F);
}

// The index counts in the page's text, not in skeleton units. Positions outside the text are no
// word units, which makes both edges of the text boundaries. Half a surrogate pair cannot be
// classified alone and also counts as a boundary.
bool SpatialAnchorMatcher::isWordUnit(int index) const
{
    const QString& text = m_page->text;
    if (index < 0 || index >= text.size())
        return false;
    const QChar c = text.at(index);
    if (c.isSurrogate())
        return false;
    // Letters, marks and numbers of every script.
    if (!c.isLetterOrNumber() && !c.isMark())
        return false;
    return !isSpacelessScript(c.unicode());
}

bool SpatialAnchorMatcher::onWordBoundary(SpatialCandidate candidate) const
{
    const SpatialTextRange range = m_page->sourceRange(candidate.lo, candidate.hi);
    const int s = range.location;
    const int e = range.end();
    // A start is bad only when the units on both sides of it belong to a word. For "cat" in
    // "category" the start passes, but "t" and "e" around the end are both word units, so the
    // candidate is dropped.
    if (isWordUnit(s) && isWordUnit(s - 1))
        return false;
    if (!isWordUnit(e - 1))
        return true;
    return !isWordUnit(e);
}

std::optional<SpatialCandidate> SpatialAnchorMatcher::pick(const QList<SpatialCandidate>& candidates,
                                                           QStringView prefix, QStringView suffix, bool hasRects,
                                                           const SpatialVerify& verify) const
{
    struct Scored {
        SpatialCandidate candidate;
        double score;
    };
    QList<Scored> kept;
    for (const SpatialCandidate& c : candidates) {
        if (!onWordBoundary(c))
            continue;
        const std::optional<double> score = verify(c);
        // Without rectangles the score's size is ignored; only a missing score rejects.
        if (!score || (hasRects && *score > gate))
            continue;
        kept.append({c, *score});
    }
    if (kept.isEmpty())
        return std::nullopt;
    if (hasRects && kept.size() > 1) {
        // Sorts a copy, because bestByContext() settles ties by the text order of `kept`. Scores
        // 0.5 and 2.9 differ by 2.4, so the first wins; 0.5 and 2.0 differ by 1.5, and context
        // then decides among all kept candidates.
        QList<Scored> byScore = kept;
        std::stable_sort(byScore.begin(), byScore.end(),
                         [](const Scored& a, const Scored& b) { return a.score < b.score; });
        if (byScore[1].score - byScore[0].score > geometryMargin)
            return byScore[0].candidate;
    }
    QList<SpatialCandidate> inOrder;
    inOrder.reserve(kept.size());
    for (const Scored& s : kept)
        inOrder.append(s.candidate);
    return bestByContext(inOrder, prefix, suffix);
}

std::optional<SpatialCandidate> SpatialAnchorMatcher::bestByContext(const QList<SpatialCandidate>& candidates,
                                                                    QStringView prefix, QStringView suffix) const
{
    if (candidates.isEmpty())
        return std::nullopt;
    if (candidates.size() == 1 || (prefix.isEmpty() && suffix.isEmpty()))
        return candidates.front();
    const QString& units = m_page->units;
    const int count = int(units.size());
    std::optional<SpatialCandidate> best;
    // Below any real score, so the first candidate is taken even when nothing around it matches.
    int bestScore = -1;
    for (const SpatialCandidate& c : candidates) {
        int before = 0;
        // Stops the backward walk at the start of the units.
        const int reach = std::min(int(prefix.size()), c.lo);
        while (before < reach && units.at(c.lo - 1 - before) == prefix.at(prefix.size() - 1 - before))
            ++before;
        int after = 0;
        while (after < suffix.size() && c.hi + after < count && units.at(c.hi + after) == suffix.at(after))
            ++after;
        if (before + after > bestScore) {
            bestScore = before + after;
            best = c;
        }
    }
    return best;
}

std::optional<QList<SpatialCandidate>> SpatialAnchorMatcher::splitMatch(QStringView quote) const
{
    const int length = int(quote.size());
    if (length < 24)
        return std::nullopt;
    const QString& units = m_page->units;
    QList<SpatialCandidate> pieces;
    int c = 0;
    while (c < length) {
        if (pieces.size() >= maxPieces)
            return std::nullopt;
        const int rest = length - c;
        int low = 0;
        int high = rest;
        // Bisection works because whenever a prefix occurs, every shorter one does too. Rounding
        // `mid` up is needed: with high = low + 1, rounding down would give mid = low and never
        // finish.
        while (low < high) {
            const int mid = (low + high + 1) / 2;
            if (Skeleton::contains(units, quote.mid(c, mid)))
                low = mid;
            else
                high = mid - 1;
        }
        const int piece = low;
        // In a 30-unit quote whose first 24 units match, the remaining 6 are accepted only if all
        // 6 are found together.
        if (piece < minPiece && !(piece == rest && piece >= 4 && !pieces.isEmpty()))
            return std::nullopt;
        const QList<int> at = Skeleton::occurrences(quote.mid(c, piece), units, 256);
        if (at.isEmpty())
            return std::nullopt;
        int p = at.front();
        if (at.size() > 1) {
            if (pieces.isEmpty())
                return std::nullopt; // the first piece must be unique on the page
            // Distance runs from the previous piece's end to the candidate's start in either
            // direction, so a later piece may lie earlier on the page.
            const int previousEnd = pieces.back().hi;
            for (const int candidate : at) {
                if (std::abs(candidate - previousEnd) < std::abs(p - previousEnd))
                    p = candidate;
            }
        }
        pieces.append({p, p + piece});
        c += piece;
    }
    if (pieces.size() < 2)
        return std::nullopt;
    // Pieces need not be in page order, so the span is taken over all of them. A 30-unit quote may
    // spread over at most 290 units.
    int lowest = pieces.front().lo;
    int highest = pieces.front().hi;
    for (const SpatialCandidate& piece : pieces) {
        lowest = std::min(lowest, piece.lo);
        highest = std::max(highest, piece.hi);
    }
    if (highest - lowest > 3 * length + 200)
        return std::nullopt;
    return pieces;
}

std::optional<QString> SpatialAnchorMatcher::firstWords(const QString& text, int count)
{
    QStringList words;
    qsizetype start = -1;
    // Running one step past the last character closes a word that ends the text. Collecting stops
    // at count + 1 words, enough to prove that more follow: with count 2, "a  b c" gives "a b" and
    // "a b" gives none.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text.at(i).isSpace();
        if (space && start >= 0) {
            words.append(text.mid(start, i - start));
            start = -1;
            if (words.size() > count)
                break;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    if (words.size() <= count)
        return std::nullopt;
    return QStringList(words.mid(0, count)).join(QLatin1Char(' '));
}

} // namespace nuvaro::spatial
