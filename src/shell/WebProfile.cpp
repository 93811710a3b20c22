#include "shell/WebProfile.h"

#include "platform/AppPaths.h"
#include "platform/Files.h"
#include "shell/AppGlobals.h"

#include <QCoreApplication>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace nuvaro::shell {

QString WebProfile::userAgentApplicationName()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral("1.0");
    QString name = QStringLiteral("Version/18.0 Safari/605.1.15 NuvaroDesktopMac/") + version;
    if (const RunnerConfig* runner = runnerConfig())
        name += QStringLiteral(" NuvaroAppMac/") + runner->key;
    return name;
}

QWebEngineProfile* WebProfile::create(const QString& name, QObject* parent)
{
    // The name becomes a folder: "..", a "/" or an empty name would put the
    // profile somewhere else (or share another's).
    const std::optional<platform::AppPaths> paths = platform::AppPaths::forBundle(name);
    if (!paths)
        return nullptr;
    const QString& storage = paths->webStorage;
    const QString& cache = paths->webCache;
    if (!platform::Files::ensurePrivateDir(storage) || !platform::Files::ensurePrivateDir(cache))
        return nullptr;

    auto* profile = new QWebEngineProfile(name, parent);
    profile->setPersistentStoragePath(storage);
    profile->setCachePath(cache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    profile->setHttpUserAgent(profile->httpUserAgent() + QLatin1Char(' ') + userAgentApplicationName());

    QWebEngineSettings* settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    // A link with a scheme the engine cannot show reaches the window's
    // navigation policy, which alone decides what leaves for the desktop,
    // only when the user activated it: a frame's script never hands one out.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
    return profile;
}

} // namespace nuvaro::shell
