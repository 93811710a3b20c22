/*
 * Finds one named item in a URL's query, splitting it while still encoded so that "%26" inside a
 * value does not end the item.
 */
#include "dockapps/HandoffQuery.h"

#include <QUrlQuery>

namespace nuvaro::dockapps {

std::optional<QString> handoffItem(const QUrl& url, const QString& name)
{
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    for (const auto& pair : query.queryItems(QUrl::FullyDecoded)) {
        // An empty first match ends the search: "a=&a=x" gives none.
        if (pair.first == name)
            return pair.second.isEmpty() ? std::nullopt : std::optional(pair.second);
    }
    return std::nullopt;
}

} // namespace nuvaro::dockapps
