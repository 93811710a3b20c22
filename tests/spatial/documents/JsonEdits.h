#pragma once

#include <QJsonObject>
#include <QJsonValue>

// `object` with `key` set to `value`, or removed when `value` is undefined:
// one table row of a payload differs from a valid one by one member.
inline QJsonObject with(QJsonObject object, const char* key, const QJsonValue& value)
{
    if (value.isUndefined())
        object.remove(QLatin1String(key));
    else
        object.insert(QLatin1String(key), value);
    return object;
}

inline const QJsonValue kAbsent(QJsonValue::Undefined);
