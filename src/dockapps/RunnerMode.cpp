#include "dockapps/RunnerMode.h"

#include "dockapps/DockAppsRules.h"
#include "dockapps/JsonText.h"
#include "platform/TextRules.h"
#include "platform/desktop/AppBundle.h"
#include "shell/WebOrigins.h"

#include <QDir>

namespace nuvaro::dockapps {
namespace {

constexpr int kMaxKeyLength = 40;

bool isKeyCharacter(QChar c, bool first)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || (!first && u == u'-');
}

} // namespace

bool isValidKey(const QString& key)
{
    if (key.isEmpty() || key.size() > kMaxKeyLength)
        return false;
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (!isKeyCharacter(key.at(i), i == 0))
            return false;
    }
    return true;
}

QString bundleIdFor(const QString& key) { return QLatin1String(kBundlePrefix) + key; }

bool isHostBundleId(const QString& bundleId)
{
    const QString base = QLatin1String(kHostBundleIdDefault);
    if (bundleId == base)
        return true;
    const QString variantPrefix = base + QLatin1Char('.');
    return bundleId.startsWith(variantPrefix) && !bundleId.startsWith(QLatin1String(kBundlePrefix))
           && isValidKey(bundleId.mid(variantPrefix.size()));
}

bool isStartUrl(const QUrl& url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        return false;
    if (url.host().isEmpty() || url.host().toLower() != shell::RunnerConfig::portalHost())
        return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasFragment())
        return false;
    // The product's web app is on https's own port; a test's or staging's
    // web app may be configured on one of its own.
    const int webAppPort = shell::origins::webApp().port();
    if (url.port() != -1 && (webAppPort == -1 || url.port() != webAppPort))
        return false;
    const QString path = url.path();
    return path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("//"));
}

RunnerMode RunnerMode::of(const std::optional<QJsonObject>& info, const std::optional<QString>& bundleId)
{
    if (!info || info->isEmpty())
        return host();
    const std::optional<QString> key = textMember(*info, "NuvaroAppKey");
    if (!key)
        return host();
    if (!isValidKey(*key))
        return invalid(QStringLiteral("bad key"));
    if (!bundleId || *bundleId != bundleIdFor(*key))
        return invalid(QStringLiteral("bundle id mismatch"));

    const QString label = textMember(*info, "NuvaroAppLabel").value_or(QString()).trimmed();
    if (label.isEmpty() || platform::text::graphemeCount(label) > rules::kMaxLabelLength)
        return invalid(QStringLiteral("bad label"));

    const std::optional<QString> start = textMember(*info, "NuvaroAppStartURL");
    const QUrl startUrl = start ? QUrl(*start, QUrl::StrictMode) : QUrl();
    if (!start || !isStartUrl(startUrl))
        return invalid(QStringLiteral("bad start url"));

    const QString hostId =
        textMember(*info, "NuvaroHostBundleID").value_or(QString::fromLatin1(kHostBundleIdDefault));
    if (!isHostBundleId(hostId))
        return invalid(QStringLiteral("bad host id"));

    shell::RunnerConfig config;
    config.key = *key;
    config.label = label;
    config.startUrl = startUrl;
    config.hostBundleId = hostId;
    config.hostVersion = textMember(*info, "NuvaroHostVersion").value_or(QString());
    config.hostPath = textMember(*info, "NuvaroHostPath");
    return runner(std::move(config));
}

RunnerMode RunnerMode::ofBundle(const QString& bundlePath)
{
    const std::optional<QJsonObject> info = platform::bundles::infoOf(bundlePath);
    const std::optional<QString> id = info ? platform::bundles::identifierOf(*info) : std::nullopt;
    return of(info, id);
}

const RunnerMode& RunnerMode::current()
{
    static const RunnerMode mode = [] {
        const std::optional<QString> bundle = platform::bundles::mainBundle();
        return bundle ? ofBundle(*bundle) : host();
    }();
    return mode;
}

std::optional<QUrl> hostAppUrl(const shell::RunnerConfig& config)
{
    const auto directoryUrl = [](const QString& path) {
        return QUrl::fromLocalFile(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'));
    };
    if (config.hostPath && QDir::isAbsolutePath(*config.hostPath)) {
        const std::optional<QJsonObject> info = platform::bundles::infoOf(*config.hostPath);
        if (info && platform::bundles::identifierOf(*info) == config.hostBundleId)
            return directoryUrl(*config.hostPath);
    }
    if (const std::optional<QString> installed = platform::bundles::installedApplication(config.hostBundleId))
        return directoryUrl(*installed);
    return std::nullopt;
}

} // namespace nuvaro::dockapps
