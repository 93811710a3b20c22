#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace nuvaro::dockapps {

// The text under `name` in `object`; none when it is missing or not text.
inline std::optional<QString> textMember(const QJsonObject& object, const char* name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace nuvaro::dockapps
