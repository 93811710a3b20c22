#pragma once

#include <QString>
#include <QUrl>

namespace nuvaro::shell {

// A dock app's configuration: the page it shows and its name. The process
// runs as a dock app exactly when one is set (see runnerConfig()). Only the
// fields and rules the shell's windows read live here; the dock-app
// subsystem reads and validates the configuration.
struct RunnerConfig {
    // The dock app's key (it names the app's URL scheme).
    QString key;
    // The display name: window titles and the log.
    QString label;
    // The start page; its path is the app's scope.
    QUrl startUrl;

    // "nuvaroapp-" + key.
    QString scheme() const;

    // True when `url`'s host, in lower case, is the web app's host and its
    // path (an empty path counts as "/"; "." and ".." segments, also
    // percent-encoded, resolved first) is the start page's path, lies below
    // it (the scope path gets a trailing "/" for that test), or is a login
    // or auth path ("/login", "/login/...", "/auth", "/auth/..."). A URL
    // without a host is out of scope.
    bool isInScope(const QUrl& url) const;

    // True for "/login" and any path beginning with "/login/".
    static bool isLoginPath(const QString& path);
    // isLoginPath of `url`'s path as the browser resolves it (dot segments,
    // also percent-encoded, removed), whatever its host.
    static bool isLoginUrl(const QUrl& url);

    // The web app's host in lower case.
    static QString portalHost();
};

} // namespace nuvaro::shell
