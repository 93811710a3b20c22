#include "spatial/documents/KovaDocEffects.h"

#include <QJsonDocument>

namespace nuvaro::assistant::KovaProtocol {

spatial::SpatialDocParsed parseDocEffect(const QJsonObject& message)
{
    // Qt's compact form: no blanks, "/" unescaped, non-ASCII text as UTF-8.
    const qsizetype bytes = QJsonDocument(message).toJson(QJsonDocument::Compact).size();
    return spatial::SpatialDocEffects::parse(message, bytes);
}

QJsonObject docEffectResult(const spatial::SpatialDocResult& result) { return result.json(); }

} // namespace nuvaro::assistant::KovaProtocol
