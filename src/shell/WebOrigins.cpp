/*
 * Reduces URLs to origins and compares them in serialized form. The configured addresses go
 * through httpsOriginOf() and arbitrary URLs through of(); both drop the default port and lower
 * the host's case, so equal origins give equal text. An unusable address yields an empty URL,
 * which same() matches with nothing.
 */
#include "shell/WebOrigins.h"

#include "platform/Deployment.h"
#include "shell/NavigationRules.h"

namespace nuvaro::shell::origins {
namespace {

int defaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return 443;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return 80;
    return -1;
}

QUrl httpsOriginOf(const QUrl& configured)
{
    if (!configured.isValid() || configured.host().isEmpty())
        return {};
    QUrl origin;
    origin.setScheme(QStringLiteral("https"));
    origin.setHost(configured.host().toLower());
    // A configured URL of another scheme keeps its explicit port only.
    const int port = configured.port();
    if (port != -1 && port != 443)
        origin.setPort(port);
    return origin;
}

} // namespace

QUrl of(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("blob")) {
        const QUrl inner(url.path(QUrl::FullyEncoded), QUrl::StrictMode);
        // blob:blob:... has no origin of its own.
        if (inner.scheme().toLower() == QLatin1String("blob"))
            return {};
        return of(inner);
    }
    if (scheme.isEmpty() || url.host().isEmpty() || !url.isValid())
        return {};
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host().toLower());
    const int port = url.port();
    if (port != -1 && port != defaultPort(scheme))
        origin.setPort(port);
    return origin;
}

QString serialized(const QUrl& url)
{
    const QUrl origin = of(url);
    return origin.isValid() && !origin.isEmpty() ? origin.toString(QUrl::FullyEncoded) : QString();
}

bool same(const QUrl& a, const QUrl& b)
{
    const QString left = serialized(a);
    // Opaque origins serialize to empty text, so without the first test two of them would count as
    // the same.
    return !left.isEmpty() && left == serialized(b);
}

QUrl webApp() { return httpsOriginOf(platform::Deployment::webAppUrl()); }

QUrl share() { return httpsOriginOf(platform::Deployment::shareUrl()); }

QUrl call()
{
    const QUrl configured(QString::fromUtf8(qgetenv("NUVARO_CALL_URL")));
    // The variable's host replaces callHost() too, not just the port.
    if (configured.isValid() && !configured.host().isEmpty())
        return httpsOriginOf(configured);
    QUrl origin;
    origin.setScheme(QStringLiteral("https"));
    origin.setHost(hosts::callHost());
    return origin;
}

bool isWebApp(const QUrl& url) { return same(url, webApp()); }

bool isShare(const QUrl& url) { return same(url, share()); }

QStringList bridgeOrigins()
{
    QStringList list;
    for (const QUrl& origin : {webApp(), share(), call()}) {
        const QString text = serialized(origin);
        // Skips unusable origins and lists a shared one once.
        if (!text.isEmpty() && !list.contains(text))
            list.append(text);
    }
    return list;
}

} // namespace nuvaro::shell::origins
