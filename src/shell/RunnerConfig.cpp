#include "shell/RunnerConfig.h"

#include "platform/Deployment.h"

namespace nuvaro::shell {

QString RunnerConfig::scheme() const { return QStringLiteral("nuvaroapp-") + key; }

bool RunnerConfig::isInScope(const QUrl& url) const
{
    const QString host = url.host();
    if (host.isEmpty() || host.toLower() != portalHost())
        return false;
    QString path = url.path();
    if (path.isEmpty())
        path = QStringLiteral("/");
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

QString RunnerConfig::portalHost() { return platform::Deployment::webAppHost(); }

} // namespace nuvaro::shell
