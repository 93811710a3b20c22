#pragma once

#include "spatial/items/SpatialItem.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace nuvaro::spatial {

// Links from Spatial cards into the service's web app, and where any link on
// a card opens: in the application's main window (openInApp) or in the
// system's handler (openExternal). Ids and paths are percent-encoded with
// RFC 3986's unreserved set, so "/", "?", "=", "&", "%", blanks and every
// non-ASCII byte become "%XX". None means no link.
namespace SpatialLinks {

// The web app's host (lower case) and "https://<host>", no trailing slash.
QString appHost();
QString appBase();

// appBase + "/personal/crm/contacts/" + the id, trimmed and encoded; none for
// an id that is blank.
std::optional<QUrl> contact(const QString& id);
// appBase + "/personal/invoices/" + id, by the same rules.
std::optional<QUrl> invoice(const QString& id);
// appBase + "/personal/messages/" + id, by the same rules.
std::optional<QUrl> conversation(const QString& id);
// The signing web app's "/my/?doc=<id>" framed in the web app; the id is
// encoded once as a segment and once more inside the framed path.
std::optional<QUrl> signDocument(const QString& id);
// appBase + "/personal/app/<app>?p=<path>", both encoded, neither trimmed.
std::optional<QUrl> frame(const QString& app, const QString& path);

// Where a link on a card opens. Only https reaches the application: the web
// app's own host opens as it is; the signing ("/my" and below), calendar and
// drive web apps' hosts open framed in the web app, their path, query and
// fragment kept. Everything else, other schemes and hosts included, goes to
// openExternal unchanged; that action's executor decides which schemes it
// opens at all. Scheme and host are compared in lower case, paths as
// percent-encoded.
SpatialAction action(const QUrl& url);

// The URL of the item's first openInApp action; none without one.
std::optional<QUrl> openInApp(const SpatialItem& item);

} // namespace SpatialLinks
} // namespace nuvaro::spatial
