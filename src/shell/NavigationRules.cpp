/*
 * Judges URLs for web windows: whether a navigation proceeds, what a pop-up request leads to, and
 * which URLs go to the desktop. The decide functions only return verdicts; the caller carries them
 * out, calling openExternally() when handOut is set. Both rest on isInAppHost() for the target and
 * on the narrower isInAppDocument() for the page that asks. Environment overrides are read again
 * on each call, so no host setting is cached here.
 */
#include "shell/NavigationRules.h"

#include "platform/AppLog.h"
#include "platform/Deployment.h"
#include "shell/AppGlobals.h"
#include "shell/WebOrigins.h"

#include <QDesktopServices>
#include <QHostAddress>

#include <algorithm>

namespace nuvaro::shell {
namespace {

// `host` without its first label, when it has at least three labels and is
// not an IP address; else `host` itself.
QString parentDomain(const QString& host)
{
    // "app.example.com" becomes "example.com", but "example.com" stays whole: cut down to "com",
    // it would make isInAppHost() accept the hosts of a whole top-level domain.
    if (host.isEmpty() || !QHostAddress(host).isNull() || host.count(QLatin1Char('.')) < 2)
        return host;
    return host.mid(host.indexOf(QLatin1Char('.')) + 1);
}

// An unset variable and a blank one both give the fallback. The value is lowercased because the
// host comparisons are case-sensitive.
QString envHost(const char* variable, const QString& fallback)
{
    const QString value = QString::fromUtf8(qgetenv(variable)).trimmed().toLower();
    return value.isEmpty() ? fallback : value;
}

bool isWebScheme(const QString& lowerScheme)
{
    return lowerScheme == QLatin1String("http") || lowerScheme == QLatin1String("https");
}

} // namespace

namespace hosts {

QString serviceDomain() { return parentDomain(platform::Deployment::webAppHost()); }

QString identityProviderHost() { return envHost("NUVARO_IDENTITY_HOST", QStringLiteral("accounts.google.com")); }

QString callHost()
{
    // The variable must hold a full URL: "meet.example.com" without a scheme parses as a path, has
    // no host and so gives the fallback.
    const QUrl call(QString::fromUtf8(qgetenv("NUVARO_CALL_URL")));
    if (call.isValid() && !call.host().isEmpty())
        return call.host().toLower();
    return QStringLiteral("meet.") + serviceDomain();
}

QStringList inAppHosts()
{
    const QString identity = identityProviderHost();
    return {serviceDomain(), identity, parentDomain(identity)};
}

} // namespace hosts

bool isInAppHost(const std::optional<QUrl>& url)
{
    if (!url)
        return false;
    const QString scheme = url->scheme();
    if (scheme == QLatin1String("about") || scheme == QLatin1String("data"))
        return true;
    // A blob belongs to whoever made it: an outside frame's blob is outside.
    if (scheme == QLatin1String("blob")) {
        const QUrl origin = origins::of(*url);
        return !origin.isEmpty() && isInAppHost(origin);
    }
    const QString host = url->host().toLower();
    if (host.isEmpty())
        return false;
    const QStringList entries = hosts::inAppHosts();
    return std::any_of(entries.begin(), entries.end(), [&](const QString& entry) {
        // The added dot keeps "notexample.com" from matching "example.com", while "a.example.com"
        // does match.
        return !entry.isEmpty() && (host == entry || host.endsWith(QLatin1Char('.') + entry));
    });
}

bool openExternally(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (isWebScheme(scheme) || handOffSchemes().contains(scheme))
        return QDesktopServices::openUrl(url);
    appLog(QStringLiteral("dropped external open, scheme '") + scheme + QLatin1Char('\''));
    return false;
}

bool isTrustedMediaOrigin(const QUrl& origin)
{
    if (origin.scheme() != QLatin1String("https"))
        return false;
    const QString host = origin.host().toLower();
    // Exact hosts only: unlike in isInAppHost(), a subdomain does not count.
    return !host.isEmpty() && (host == platform::Deployment::webAppHost() || host == hosts::callHost());
}

bool isInAppDocument(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return (isWebScheme(scheme) || scheme == QLatin1String("blob")) && isInAppHost(url);
}

NavigationVerdict decideNavigation(const NavigationAction& action, const RunnerIntercept& intercept)
{
    const QUrl& url = action.url;
    if (url.isEmpty())
        return {.allow = true};
    const bool mayHandOut = isInAppDocument(action.documentUrl);
    // Tested before the sub-frame rule, which would otherwise let a frame's hand-off URL through
    // as an ordinary load.
    if (handOffSchemes().contains(url.scheme().toLower()))
        return {.allow = false, .handOut = mayHandOut};
    if (!action.isMainFrame)
        return {.allow = true};
    // The runner is asked before the in-app test, so it can also take over URLs that would be
    // allowed below.
    if (intercept && intercept(url, action.isLinkActivation))
        return {.allow = false};
    if (isInAppHost(url) || action.byApplication)
        return {.allow = true};
    return {.allow = false, .handOut = mayHandOut};
}

bool isOpenersOwn(const QUrl& requester, const QUrl& openerUrl)
{
    return isInAppDocument(openerUrl) && origins::same(requester, openerUrl);
}

PopupVerdict decidePopup(const PopupRequest& request, const RunnerIntercept& intercept, bool applicationAlive)
{
    const QUrl& url = request.url;
    const bool hasUrl = !url.isEmpty() && !url.toString().isEmpty();
    // Outside URLs are settled before the requester matters, so they never lead to AskRequester.
    if (hasUrl && url.scheme() != QLatin1String("about") && !isInAppHost(url))
        return {.outcome = PopupOutcome::None, .handOut = request.userInitiated && isInAppDocument(request.openerUrl)};
    const bool web = isWebScheme(url.scheme().toLower());
    if (!request.userInitiated) {
        // Checked first, since no requester could make such an opener acceptable and asking would
        // be pointless.
        if (!isInAppDocument(request.openerUrl))
            return {.outcome = PopupOutcome::None};
        if (!request.requester)
            return {.outcome = PopupOutcome::AskRequester};
        if (!isOpenersOwn(*request.requester, request.openerUrl))
            return {.outcome = PopupOutcome::None};
    }
    // Blank and sized requests skip this block, and so the runner, and go straight to the window
    // rule.
    if (!request.sized && hasUrl) {
        if (intercept && intercept(url, true))
            return {.outcome = PopupOutcome::None};
        if (web) {
            // The requester may still be unknown after a user gesture, hence the test before it is
            // dereferenced.
            const bool ownOrigin = url.scheme().toLower() == QLatin1String("https") && request.requester
                                   && origins::same(url, *request.requester);
            if (request.userInitiated || ownOrigin)
                return {.outcome = PopupOutcome::LoadInOpener};
            return {.outcome = PopupOutcome::None};
        }
    }
    // Tested last: loading in the opener needs no new window and stays possible without the
    // application.
    if (!applicationAlive)
        return {.outcome = PopupOutcome::None};
    return {.outcome = PopupOutcome::OpenWindow};
}

QSize popupContentSize(bool isPopup, std::optional<int> width, std::optional<int> height, std::optional<QSize> screen)
{
    if (!isPopup || (!width && !height))
        return kDefaultContentSize;
    const QSize limit = screen.value_or(kDefaultContentSize);
    // A width of 100 with no height on a 1920 × 1080 screen gives 420 × 640. The screen limit is
    // applied last, so a screen narrower than 420 wins over the minimum.
    const int w = std::min(std::max(width.value_or(kDefaultPopupSize.width()), kMinimumWindowSize.width()),
                           limit.width());
    const int h = std::min(std::max(height.value_or(kDefaultPopupSize.height()), kMinimumWindowSize.height()),
                           limit.height());
    return {w, h};
}

} // namespace nuvaro::shell
