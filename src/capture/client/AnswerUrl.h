#pragma once

#include "platform/WebLink.h"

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
    if (!platform::isWebLink(url))
        return std::nullopt;
    return url;
}

} // namespace nuvaro::capture
