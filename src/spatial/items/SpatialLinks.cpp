/*
 * Builds web app URLs from ids and decides whether a card's link opens in the application or
 * outside it. The id builders trim and encode the id, append it to a path, and let a strict parse
 * decide whether a URL comes out. Routing in action() works the other way: it takes a link apart
 * and, for the framed web apps, puts it back together through frame().
 */
#include "spatial/items/SpatialLinks.h"

#include "platform/Deployment.h"

namespace nuvaro::spatial::SpatialLinks {
namespace {

// Percent-encoding with no characters excluded or added leaves exactly RFC
// 3986's unreserved set (A-Z a-z 0-9 - . _ ~) as it is.
QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

std::optional<QString> segment(const QString& id)
{
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return encoded(trimmed);
}

std::optional<QUrl> link(const QString& text)
{
    // Strict parsing rejects malformed text, where the default tolerant mode would try to repair
    // it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QUrl> page(const char* path, const QString& id)
{
    const std::optional<QString> part = segment(id);
    if (!part)
        return std::nullopt;
    return link(appBase() + QLatin1String(path) + *part);
}

struct FramedApp {
    QString host;
    const char* app;
    const char* root;
};

} // namespace

QString appHost() { return platform::Deployment::webAppHost(); }
QString appBase() { return QStringLiteral("https://") + appHost(); }

std::optional<QUrl> contact(const QString& id) { return page("/personal/crm/contacts/", id); }
std::optional<QUrl> invoice(const QString& id) { return page("/personal/invoices/", id); }
std::optional<QUrl> conversation(const QString& id) { return page("/personal/messages/", id); }

std::optional<QUrl> signDocument(const QString& id)
{
    const std::optional<QString> part = segment(id);
    if (!part)
        return std::nullopt;
    // The id "a/b" becomes "a%2Fb" here and "a%252Fb" once frame() encodes the path, so decoding p
    // once gives back a path whose slash is still escaped.
    return frame(QStringLiteral("sign"), QStringLiteral("/my/?doc=") + *part);
}

std::optional<QUrl> frame(const QString& app, const QString& path)
{
    return link(appBase() + QLatin1String("/personal/app/") + encoded(app) + QLatin1String("?p=") + encoded(path));
}

SpatialAction action(const QUrl& url)
{
    const action::OpenExternal external{url};
    if (url.scheme().toLower() != QLatin1String("https"))
        return external;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return external;
    if (host == appHost())
        return action::OpenInApp{url};

    const FramedApp framed[] = {
        {platform::Deployment::signingAppHost(), "sign", "/my"},
        {platform::Deployment::calendarAppHost(), "calendar", "/"},
        {platform::Deployment::driveAppHost(), "drive", "/"},
    };
    for (const FramedApp& app : framed) {
        if (host != app.host)
            continue;
        const QString root = QLatin1String(app.root);
        QString path = url.path(QUrl::FullyEncoded);
        if (path.isEmpty())
            path = QStringLiteral("/");
        // The added slash makes the test stop at a whole segment: "/my" and "/my/x" pass,
        // "/mybook" does not. For the root "/" the path passes as it is.
        if (path != root && !path.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/')))
            return external;
        if (root == QLatin1String("/my") && path == root)
            path = QStringLiteral("/my/");
        // Query and fragment join the path before frame() encodes it, so "/my/?doc=7#p2" travels
        // whole inside p and does not attach to the outer URL.
        if (url.hasQuery())
            path += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
        if (url.hasFragment())
            path += QLatin1Char('#') + url.fragment(QUrl::FullyEncoded);
        const std::optional<QUrl> inApp = frame(QLatin1String(app.app), path);
        if (!inApp)
            return external;
        return action::OpenInApp{*inApp};
    }
    return external;
}

std::optional<QUrl> openInApp(const SpatialItem& item)
{
    for (const SpatialAction& candidate : item.actions) {
        if (const auto* open = std::get_if<action::OpenInApp>(&candidate))
            return open->url;
    }
    return std::nullopt;
}

} // namespace nuvaro::spatial::SpatialLinks
