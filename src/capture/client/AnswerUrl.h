#pragma once

#include <QJsonValue>
#include <QUrl>

#include <optional>

namespace nuvaro::capture {

// An absolute http(s) URL from a service answer: presigned URLs go to the
// storage client, which takes nothing else, and a share link is opened and
// copied, so no other scheme may pass. None for anything else.
inline std::optional<QUrl> httpUrl(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QUrl url(value.toString(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return url;
}

} // namespace nuvaro::capture
