#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineLoadingInfo>

namespace nuvaro::shell {

// What a web window tells the user when a page fails to load: the engine's
// error in plain words, by its kind (no connection, an untrusted
// connection, an error answer), never the engine's own name for it
// ("net::ERR_NAME_NOT_RESOLVED").
QString loadErrorText(QWebEngineLoadingInfo::ErrorDomain domain, int code);

// The page a window shows once the user cancels the error of a load that
// showed nothing: the same words and a "Try Again" link to `home`, so the
// window is never left blank with no way on.
QString loadErrorPageHtml(const QString& text, const QUrl& home);

} // namespace nuvaro::shell
