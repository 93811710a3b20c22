#pragma once

#include "spatial/documents/SpatialDocEffect.h"
#include "spatial/documents/SpatialDocResult.h"

#include <QJsonObject>
#include <QLatin1String>

// The document-effect members of the assistant's protocol. They live with the
// documents, which need nothing of the assistant; the assistant's engine and
// Spatial Mode's overlay call them.
namespace nuvaro::assistant::KovaProtocol {

// The "type" that marks a document effect.
inline constexpr QLatin1String docEffectType{"doc_effect"};

// Parses one "doc_effect" message, its size limit applied to its compact
// JSON form.
spatial::SpatialDocParsed parseDocEffect(const QJsonObject& message);

// The "doc_effect_result" message of `result`.
QJsonObject docEffectResult(const spatial::SpatialDocResult& result);

} // namespace nuvaro::assistant::KovaProtocol
