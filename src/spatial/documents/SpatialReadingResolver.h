#pragma once

#include "spatial/documents/SpatialDocEffect.h"
#include "spatial/documents/SpatialDocResult.h"
#include "spatial/documents/SpatialSkeleton.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace nuvaro::spatial {

// Places the anchors of a highlight effect in the reading text of a
// document: each quote in its block, by skeleton and context.
namespace SpatialReadingResolver {

// One anchor placed: in `block`, at `range` of that block's text ("exact"),
// or the whole block when its quote is absent or not found there ("block").
struct Hit {
    int i = 0;
    int block = 0;
    std::optional<SpatialTextRange> range;
    QString tier;
    bool operator==(const Hit&) const = default;
};

struct Resolution {
    QList<Hit> found;
    QList<SpatialDocResult::Missing> missing;
};

// One entry per anchor, in one of the two lists, both in the anchors'
// order. An anchor of kind pdf, or with a block outside `blocks`, is
// missing ("not_found").
Resolution resolve(const QList<SpatialDocAnchor>& anchors, const QStringList& blocks);

} // namespace SpatialReadingResolver
} // namespace nuvaro::spatial
