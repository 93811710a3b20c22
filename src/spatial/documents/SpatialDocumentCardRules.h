#pragma once

#include "spatial/documents/SpatialDocView.h"
#include "spatial/documents/SpatialDocumentLoader.h"

#include <QString>

#include <optional>

namespace nuvaro::spatial {

// The document card's texts and choices, without a widget.
namespace SpatialDocumentCardRules {

// The status pill's label: "Draft", "Awaiting signature", "Signed",
// "Declined", "Cancelled", "Expired", "Template", else the value with each
// word capitalised.
QString statusText(const QString& status);

// "Contract document, <name>, <status>, <n> pages" ("Template…" for a
// template; "Opening" without a view; the status and the pages only when
// there are any).
QString accessibilityLabel(const QString& source, const std::optional<SpatialDocView>& view,
                           std::optional<int> pageCount);

// The title of a view: its name, else "Untitled template" or "Untitled
// contract".
QString title(const QString& source, const SpatialDocView& view);

// What the error overlay offers for an error.
enum class ErrorButton {
    None,
    Retry,     // signed out, rate limited, offline, failed
    OpenInApp, // submissions only: source unavailable, too large, encrypted, invalid
};
ErrorButton errorButton(SpatialDocLoadError error, const QString& source);

// The error's case name for the log ("offline", "linkExpired").
QString errorName(SpatialDocLoadError error);

} // namespace SpatialDocumentCardRules
} // namespace nuvaro::spatial
