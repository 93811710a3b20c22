#include "shell/RunnerConfig.h"

#include "platform/Deployment.h"

namespace nuvaro::shell {
namespace {

// `url`'s path as the browser resolves it: percent escapes decoded (so
// "%2e%2e" is a dot segment; an encoded "/" separates too, the stricter
// reading), backslashes as slashes, "." and ".." segments removed.
QString resolvedPath(const QUrl& url)
{
    QString path = url.path(QUrl::FullyDecoded);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList segments = path.split(QLatin1Char('/'));
    QStringList kept;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& segment = segments[i];
        if (i == 0 && segment.isEmpty())
            continue; // the leading "/"
        if (segment == QLatin1String("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
        } else if (segment != QLatin1String(".")) {
            kept.append(segment);
        }
        // A final dot segment leaves a folder: "/a/b/.." is "/a/".
        if (i == segments.size() - 1 && (segment == QLatin1String(".") || segment == QLatin1String("..")))
            kept.append(QString());
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

} // namespace

QString RunnerConfig::scheme() const { return scheme(key); }

QString RunnerConfig::scheme(const QString& key) { return QStringLiteral("nuvaroapp-") + key; }

bool RunnerConfig::isInScope(const QUrl& url) const
{
    const QString host = url.host();
    if (host.isEmpty() || host.toLower() != portalHost())
        return false;
    const QString path = resolvedPath(url);
    QString scope = startUrl.path();
    if (scope.isEmpty())
        scope = QStringLiteral("/");
    if (path == scope)
        return true;
    const QString scopeFolder = scope.endsWith(QLatin1Char('/')) ? scope : scope + QLatin1Char('/');
    if (path.startsWith(scopeFolder))
        return true;
    return isLoginPath(path) || path == QLatin1String("/auth") || path.startsWith(QLatin1String("/auth/"));
}

bool RunnerConfig::isLoginPath(const QString& path)
{
    return path == QLatin1String("/login") || path.startsWith(QLatin1String("/login/"));
}

bool RunnerConfig::isLoginUrl(const QUrl& url) { return isLoginPath(resolvedPath(url)); }

QString RunnerConfig::portalHost() { return platform::Deployment::webAppHost(); }

} // namespace nuvaro::shell
