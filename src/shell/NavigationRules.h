#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace nuvaro::shell {

// Which pages belong inside the application's windows, which links go to the
// desktop, and how page-opened windows are sized. Stateless; main thread.
//
// Host settings (each overridable for staging and tests):
// - the service's domain: the parent domain of the web app's host (the host
//   itself when it has fewer than three labels or is an IP address);
// - the identity provider's sign-in host: NUVARO_IDENTITY_HOST, else
//   "accounts.google.com", and its parent domain;
// - the call (meeting) host: the host of NUVARO_CALL_URL, else "meet." +
//   the service's domain.
namespace hosts {
QString serviceDomain();
QString identityProviderHost();
QString callHost();
// The three hosts whose pages, and whose subdomains' pages, stay in the
// application: service domain, identity provider host, its parent domain.
QStringList inAppHosts();
} // namespace hosts

// True when `url` belongs inside the application's windows: the schemes
// "about" and "data" (as written), a "blob" URL whose own origin (the URL it
// wraps) is in the application, or a host equal to one of
// hosts::inAppHosts() or a subdomain of one. No URL, or no host: false.
bool isInAppHost(const std::optional<QUrl>& url);

// Hands an http, https or hand-off URL (handOffSchemes()) to the desktop's
// handler for it; any other scheme is dropped with a log line. Not awaited.
// False when the URL was dropped or the desktop has no handler to start
// (no xdg-open, no browser named).
bool openExternally(const QUrl& url);

// True when pages of `origin` (scheme, host, port) may use the camera and
// microphone without asking: https on the web app's host or the call host.
bool isTrustedMediaOrigin(const QUrl& origin);

// A navigation a web window was asked to follow.
struct NavigationAction {
    QUrl url;
    // The navigation loads the window's top document (a new window's first
    // load counts as one).
    bool isMainFrame = true;
    // The engine calls it a link activation. It says the same of a script
    // setting a location, so this is no sign of the user.
    bool isLinkActivation = false;
    // The application chose the URL, not a page: the application's own
    // load, a reload, or a step back or forward through the window's
    // history (which holds only documents the window has shown).
    bool byApplication = false;
    // The window's current top document.
    QUrl documentUrl;
};

// Runner-mode interception: given a URL and whether a link was activated,
// true when dock-app handling took the navigation over.
using RunnerIntercept = std::function<bool(const QUrl& url, bool linkActivated)>;

struct NavigationVerdict {
    bool allow = false;
    // The URL goes to openExternally() (the navigation is cancelled).
    bool handOut = false;
};

// True when a document at `url` is the application's own: an http(s) or
// blob URL for which isInAppHost() holds. Only such a document may hand a
// URL to the desktop ("about" and "data" documents belong to whoever made
// them, which may be an outside frame).
bool isInAppDocument(const QUrl& url);

// The navigation policy of every frame of a web window, first rule that
// applies: no URL: allow; a hand-off scheme: hand out (any frame); a
// sub-frame: allow; the runner intercepts (when `intercept` is set): cancel;
// a URL into isInAppHost(): allow; one the application chose: allow; any
// other (an outside page for the top document, whether a link, a form, a
// script, a refresh or a redirect asks for it): hand out. An outside page is
// never shown in a window the page controls. Handing out is only ever
// proposed from an isInAppDocument() document; otherwise the navigation is
// just cancelled. (The window still decides whether the user acted, see
// HandOutGate.) Calls `intercept` at most once.
NavigationVerdict decideNavigation(const NavigationAction& action, const RunnerIntercept& intercept);

// A page's request for a new window.
struct PopupRequest {
    // The page to open; empty for a blank window.
    QUrl url;
    // The page asked for a width or a height.
    bool sized = false;
    // The request came with a user gesture (a click or key press).
    bool userInitiated = false;
    // The opening window's current main-frame URL.
    QUrl openerUrl;
    // The origin of the frame that asked (which may be a frame of another
    // site inside the opener's page); none while it is not known.
    std::optional<QUrl> requester;
};

enum class PopupOutcome {
    None,          // no window (the link was handed out or intercepted)
    LoadInOpener,  // load the URL in the opener's window instead
    OpenWindow,    // open a pop-up window
    AskRequester,  // learn which origin asked, then decide again
};

struct PopupVerdict {
    PopupOutcome outcome = PopupOutcome::None;
    // The URL goes to openExternally().
    bool handOut = false;
};

// True when `requester` is the opener's own: the origin of the opener's top
// document, which is an isInAppDocument() document.
bool isOpenersOwn(const QUrl& requester, const QUrl& openerUrl);

// The pop-up decision: an outside URL (not "about", not isInAppHost) opens
// no window and is handed out only on a user gesture from an
// isInAppDocument() opener. Without a user gesture, only the opener's own
// document (isOpenersOwn(), never a frame of another origin, nor any frame
// of an opener that is no isInAppDocument()) may open anything: while the
// requester is not known, the request is AskRequester, and a requester known
// to be another origin gets None. Then an unsized request for a URL is intercepted by the runner
// or, for http(s), loaded in the opener, which without a user gesture only
// an https URL of the requester's own origin may do (no frame can move the
// window elsewhere), else nothing opens; with no application left nothing
// opens; anything else opens a window (which, without a gesture, follows
// only requests of the opener's origin: see BrowserWindowController).
PopupVerdict decidePopup(const PopupRequest& request, const RunnerIntercept& intercept, bool applicationAlive);

// Content sizes of web windows, in device-independent pixels.
inline constexpr QSize kDefaultContentSize{1280, 820};
inline constexpr QSize kDefaultPopupSize{520, 640};
inline constexpr QSize kMinimumWindowSize{420, 480};

// The content size of a new window: the default for the main window and for
// pop-ups without a size; otherwise the requested dimensions (520 × 640 for
// a missing one), raised to the minimum and lowered to `screen` (the main
// screen's available size; the default size stands in when there is none).
QSize popupContentSize(bool isPopup, std::optional<int> width, std::optional<int> height,
                       std::optional<QSize> screen);

} // namespace nuvaro::shell
