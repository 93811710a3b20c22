#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace nuvaro::shell::origins {

// Web origins compared whole: scheme, host (in lower case) and port (the
// scheme's default when the URL names none). Pages, frames and messages are
// trusted by origin, never by host alone: another port or plain http on the
// same host is another site.

// The origin of `url`: scheme, host and port only. A blob: URL has the origin
// of the URL it wraps; any other URL without a host (data:, about:) has an
// opaque origin, returned as an invalid URL.
QUrl of(const QUrl& url);

// `url`'s origin as a browser writes it (location.origin): "https://host",
// with ":port" unless it is the scheme's default. Empty for an opaque origin.
QString serialized(const QUrl& url);

// True when both have the same, non-opaque origin.
bool same(const QUrl& a, const QUrl& b);

// The https origin of the web app (NUVARO_WEB_APP_URL) and of the share
// pages (NUVARO_SHARE_URL): the configured host and port, always https.
QUrl webApp();
QUrl share();
// The call (meeting) pages' https origin: hosts::callHost(), with the port
// of NUVARO_CALL_URL when that is set.
QUrl call();

// True when `url` is exactly on webApp() (or share()).
bool isWebApp(const QUrl& url);
bool isShare(const QUrl& url);

// The origins whose top documents may use the application's message bridge:
// the web app's, the share pages' and the call pages', serialized. Each
// handler still accepts only its own origins.
QStringList bridgeOrigins();

} // namespace nuvaro::shell::origins
