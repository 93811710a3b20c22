#pragma once

#include "shell/ContentController.h"

#include <QPointer>
#include <QString>
#include <QWebEngineProfile>


namespace nuvaro::shell {

// What a web view is made from: the persistent profile (cookies, local
// storage, cache, user agent, settings) and the shared content controller
// (user scripts and script-message handlers). Every web window of the process
// uses the same two objects.
struct WebViewConfiguration {
    QPointer<QWebEngineProfile> profile;
    QPointer<ContentController> contentController;

    bool isValid() const { return profile && contentController; }
};

class WebProfile {
public:
    // The application name appended to the engine's standard user agent:
    // "Version/18.0 Safari/605.1.15 NuvaroDesktopMac/<version>" (the
    // application's version, "1.0" when it has none), followed in a dock app
    // by " NuvaroAppMac/<key>".
    static QString userAgentApplicationName();

    // A named profile kept on disk, private to the user: storage and cache
    // in AppPaths::forBundle(name)'s folders (both mode 0700); the user
    // agent above; pages may open windows without a user gesture, use
    // element full screen and play media without a user action; the
    // engine's own error pages are off; links with schemes the engine cannot
    // show go through the page's navigation policy when the user activated
    // them, and are dropped otherwise (the policy must refuse what it does
    // not hand out itself: an accepted one is opened by the engine). Null
    // when `name` is not one safe path component (Files::isSafeComponent) or
    // the folders cannot be made private.
    static QWebEngineProfile* create(const QString& name, QObject* parent);
};

} // namespace nuvaro::shell
