/*
 * Supplies the service's addresses and a few related settings from environment variables, most
 * with a built-in default. The getters keep no state: the environment is read again on each call.
 * Most go through urlSetting(); the web app, share and embedded app host getters then reduce the
 * URL to its host, and rpcUrl() builds on apiBase().
 */
#include "platform/Deployment.h"

#include <QtGlobal>

namespace nuvaro::platform {
namespace {

// A variable that is set but empty counts as unset, so it selects the default and cannot blank an
// address.
QUrl urlSetting(const char* variable, const char* builtIn)
{
    const QByteArray override = qgetenv(variable);
    return QUrl(QString::fromUtf8(override.isEmpty() ? QByteArray(builtIn) : override));
}

// The base URL with exactly one trailing slash, so that relative paths resolve
// under it.
QUrl withTrailingSlash(QUrl url)
{
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        url.setPath(path + QLatin1Char('/'));
    return url;
}

} // namespace

QUrl Deployment::apiBase() { return urlSetting("NUVARO_API_BASE", "https://api.nuvaro.app"); }
QUrl Deployment::webAppUrl() { return urlSetting("NUVARO_WEB_APP_URL", "https://app.nuvaro.app/"); }
QString Deployment::webAppHost() { return webAppUrl().host().toLower(); }
QUrl Deployment::shareUrl() { return urlSetting("NUVARO_SHARE_URL", "https://share.nuvaro.app/"); }
QString Deployment::shareHost() { return shareUrl().host().toLower(); }
QUrl Deployment::webmailUrl() { return urlSetting("NUVARO_WEBMAIL_URL", "https://mail.nuvaro.app/"); }
QUrl Deployment::signingUrl() { return urlSetting("NUVARO_SIGNING_URL", "https://sign.nuvaro.app/"); }
QString Deployment::signingAppHost()
{
    return urlSetting("NUVARO_SIGNING_APP_URL", "https://esign.nuvaro.app/").host().toLower();
}
QString Deployment::calendarAppHost()
{
    return urlSetting("NUVARO_CALENDAR_APP_URL", "https://calendar.nuvaro.app/").host().toLower();
}
QString Deployment::driveAppHost()
{
    return urlSetting("NUVARO_DRIVE_APP_URL", "https://drive.nuvaro.app/").host().toLower();
}
QUrl Deployment::realtimeUrl() { return urlSetting("NUVARO_REALTIME_URL", "wss://live.nuvaro.app"); }
QUrl Deployment::storageBaseUrl()
{
    return withTrailingSlash(urlSetting("NUVARO_STORAGE_URL", "https://api.nuvaro.app/storage/v1/object/public/"));
}
QString Deployment::avatarServiceHost()
{
    const QByteArray override = qgetenv("NUVARO_AVATAR_HOST");
    // Unlike the other host getters, this one takes a bare host name; the override is not parsed
    // as a URL.
    return QString::fromUtf8(override.isEmpty() ? QByteArrayLiteral("api.dicebear.com") : override).toLower();
}
QUrl Deployment::updateFeedUrl()
{
    return urlSetting("NUVARO_UPDATE_FEED_URL", "https://updates.nuvaro.app/desktop/linux/appcast.xml");
}
QUrl Deployment::installerUrl() { return urlSetting("NUVARO_INSTALLER_URL", "https://nuvaro.app/download/desktop"); }
// There is no default here: an unset variable gives an empty array. Trimming drops a newline or
// spaces around the key text.
QByteArray Deployment::updatePublicKey() { return qgetenv("NUVARO_UPDATE_PUBLIC_KEY").trimmed(); }
QString Deployment::extraCaFile() { return QString::fromLocal8Bit(qgetenv("NUVARO_EXTRA_CA_FILE")); }

QUrl Deployment::rpcUrl(const QString& name)
{
    // resolved() drops what follows the last slash of the base path. With base path /v1 and name
    // ping, the added slash gives /v1/rpc/ping; without it the result would be /rpc/ping.
    return withTrailingSlash(apiBase()).resolved(QUrl(QStringLiteral("rpc/") + name));
}

} // namespace nuvaro::platform
