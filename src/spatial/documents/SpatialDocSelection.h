#pragma once

#include "spatial/documents/SpatialDocEffect.h"
#include "spatial/documents/SpatialDocView.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>

namespace nuvaro::spatial {

// What the assistant is told the user is looking at: the docked document
// ("contract") or a passage selected in it ("contract_passage"), the latter
// in the anchor vocabulary of the assistant's own highlights. Pure.
namespace SpatialDocSelection {

// Characters.
inline constexpr int maxQuote = 2000;
inline constexpr int maxLabel = 80;
inline constexpr int maxContext = 32;

// {"kind": "contract", "id", "label" (the name, at most maxLabel
// characters), "source", "status", "rev"}.
QJsonObject contract(const SpatialDocView& view);

// The contract payload with "kind" "contract_passage", plus "anchor" {"kind"
// "pdf"|"reading", "quote", "prefix", "suffix", ["block"], ["page"]}, "quote"
// and "truncated". The quote is normalised (line ends to line feeds, tabs to
// spaces, invisible characters removed, ends trimmed) and shortened by cut();
// prefix and suffix are cleaned of line breaks too and keep their last and
// first maxContext characters. None when the quote has fewer than two
// characters that are not white space.
std::optional<QJsonObject> passage(const SpatialDocView& view, SpatialDocAnchor::Kind anchorKind,
                                   std::optional<int> block, std::optional<int> page, const QString& quote,
                                   const QString& prefix, const QString& suffix);

// `text` within `max` characters, and whether it was shortened. A longer
// text ends at its last white space within the first `max` characters,
// trimmed, unless that keeps half of `max` or less: then the first `max`
// characters are taken as they are. No ellipsis is added.
std::pair<QString, bool> cut(const QString& text, int max);

} // namespace SpatialDocSelection
} // namespace nuvaro::spatial
