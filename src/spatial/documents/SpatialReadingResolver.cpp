/*
 * Checks that an anchor names an existing block, then looks for its quote in that block's skeleton
 * and maps the match back to the block's text; without a match the hit stays on the whole block.
 */
#include "spatial/documents/SpatialReadingResolver.h"

#include "spatial/documents/SpatialAnchorMatcher.h"

namespace nuvaro::spatial::SpatialReadingResolver {

Resolution resolve(const QList<SpatialDocAnchor>& anchors, const QStringList& blocks)
{
    Resolution result;
    for (const SpatialDocAnchor& anchor : anchors) {
        if (anchor.kind != SpatialDocAnchor::Kind::Reading || !anchor.block || *anchor.block < 0
            || *anchor.block >= blocks.size()) {
            result.missing.append({anchor.i, QStringLiteral("not_found"), std::nullopt});
            continue;
        }
        const int block = *anchor.block;
        Hit hit{anchor.i, block, std::nullopt, QStringLiteral("block")};
        if (anchor.quote && !anchor.quote->isEmpty()) {
            const SpatialSkeletonText text(blocks.at(block));
            const SpatialAnchorMatcher matcher(text);
            const QString quote = SpatialTextSkeleton::of(*anchor.quote);
            const QString prefix = SpatialTextSkeleton::of(anchor.prefix.value_or(QString()));
            const QString suffix = SpatialTextSkeleton::of(anchor.suffix.value_or(QString()));
            // Plain text has no rectangles and no second reading to compare with, so the check
            // accepts any candidate with score 0 and the choice rests on prefix and suffix.
            const auto picked = matcher.pick(matcher.candidates(quote), prefix, suffix, false,
                                             [](SpatialCandidate) { return std::optional<double>(0.0); });
            if (picked) {
                // The range counts from the start of the block's own text, not from the start of a
                // document holding several blocks.
                hit.range = text.sourceRange(picked->lo, picked->hi);
                hit.tier = QStringLiteral("exact");
            }
        }
        result.found.append(hit);
    }
    return result;
}

} // namespace nuvaro::spatial::SpatialReadingResolver
