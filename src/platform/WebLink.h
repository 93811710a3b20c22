#pragma once

#include <QUrl>

namespace nuvaro::platform {

// True for an address a browser may be handed for a link the service gave
// (a share link, a page): a valid http or https URL with a host. A local
// file, a script or a custom scheme never passes, whatever the service said.
inline bool isWebLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

} // namespace nuvaro::platform
