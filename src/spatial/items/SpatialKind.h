#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace nuvaro::spatial {

// The kind of a Spatial card: it decides the card's icon, label, accent
// colour, width and auto-close rule. Declaration order is the order of
// allSpatialKinds().
enum class SpatialKind {
    contact,
    invoice,
    contract,
    messages,
    emailDraft,
    messageDraft,
    task,
    event,
    note,
    confirmation,
    result,
    error,
    loading,
    generic,
    answer,
};

// Every kind, in declaration order.
const QList<SpatialKind>& allSpatialKinds();

// The kind's stored and wire name: the case name as written above
// ("emailDraft").
QString rawValue(SpatialKind kind);
// The kind whose raw value is exactly `raw`; none otherwise ("Contact" is
// none).
std::optional<SpatialKind> spatialKind(const QString& raw);

// The symbol name of the card's header icon (resources/icons).
QString symbol(SpatialKind kind);
// The kind's display name; the card header shows it upper-cased.
QString label(SpatialKind kind);
QColor accent(SpatialKind kind);

// The fixed colours of Spatial Mode. The cards sit on dark glass, so the
// system colours are the dark appearance's.
namespace SpatialColors {
QColor brandOrange(); // red 1.0, green 0.42, blue 0.12: the document card and the overlay use it too
QColor green();
QColor purple();
QColor blue();
QColor red();
} // namespace SpatialColors

} // namespace nuvaro::spatial
