#pragma once

#include "spatial/documents/SpatialSkeleton.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace nuvaro::spatial {

// A stretch [lo, hi) of skeleton units of the text searched.
struct SpatialCandidate {
    int lo = 0;
    int hi = 0;
    bool operator==(const SpatialCandidate&) const = default;
};

// The caller's check of a candidate: none rejects it, else its score
// (lower is better, 0 is perfect).
using SpatialVerify = std::function<std::optional<double>(SpatialCandidate)>;

// Finds where an anchor's passage lies in one text (a reading block or a
// PDF page), in skeleton units: the candidates where the quote, or its
// start and end, occur; those that start or end inside a word dropped; one
// picked by the caller's score when the anchor has page rectangles, else by
// the text around it. All searches are bounded. Pure; `page` must outlive
// the matcher.
class SpatialAnchorMatcher
{
public:
    // The highest geometric score a candidate may have with rectangles.
    static constexpr double gate = 3.0;
    // The best score wins on geometry alone only when the second best is
    // worse by more than this.
    static constexpr double geometryMargin = 2.0;
    // The shortest ordinary piece of a split match, and the most pieces.
    static constexpr int minPiece = 12;
    static constexpr int maxPieces = 4;
    // The longest start-to-end candidate.
    static constexpr int maxSpan = 12000;

    explicit SpatialAnchorMatcher(const SpatialSkeletonText& page)
        : m_page(&page)
    {
    }

    // Every occurrence of the quote, the first 256 in text order.
    QList<SpatialCandidate> candidates(QStringView quote) const;
    // From each of the first 256 start occurrences to the first end
    // occurrence (of the first 1024) that begins after the start text, at
    // most maxSpan units long.
    QList<SpatialCandidate> candidates(QStringView start, QStringView end) const;
    // Whether the candidate starts and ends on word boundaries of the text.
    bool onWordBoundary(SpatialCandidate candidate) const;
    // Thai, Lao, Myanmar, Khmer, kana and CJK ideographs: written without
    // spaces, so every position is a boundary.
    static bool isSpacelessScript(char32_t c);

    // The candidate chosen among those on word boundaries that `verify`
    // accepts (within `gate` when `hasRects`): with rectangles, the best
    // score when it beats the second by more than geometryMargin; else the
    // best context.
    std::optional<SpatialCandidate> pick(const QList<SpatialCandidate>& candidates, QStringView prefix,
                                         QStringView suffix, bool hasRects, const SpatialVerify& verify) const;
    // The candidate whose surroundings match the most units of the prefix
    // (backwards from its end) and the suffix (forwards from its start);
    // the earlier one on a tie, the first without prefix and suffix.
    std::optional<SpatialCandidate> bestByContext(const QList<SpatialCandidate>& candidates, QStringView prefix,
                                                  QStringView suffix) const;
    // A quote of 24 units or more that does not occur whole, as two to
    // maxPieces pieces that do, in quote order: each the longest prefix of
    // the rest found on the page (a first piece only when unique there, a
    // later one nearest to the previous), at least minPiece units but for a
    // last piece of 4 or more; the pieces within 3 × the quote's length +
    // 200 units. None otherwise.
    std::optional<QList<SpatialCandidate>> splitMatch(QStringView quote) const;
    // The first `count` words of `text` joined by single spaces; none when
    // it has no more than `count`.
    static std::optional<QString> firstWords(const QString& text, int count);

private:
    bool isWordUnit(int index) const;

    const SpatialSkeletonText* m_page;
};

} // namespace nuvaro::spatial
