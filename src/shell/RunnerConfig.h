#pragma once

#include "platform/AppIdentity.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace nuvaro::shell {

// A dock app's configuration: the page it shows, its name and the host
// application that built it. The process runs as a dock app exactly when one
// is set (see runnerConfig()). Only the fields and rules the shell's windows
// read live here; the dock-app subsystem reads and validates the
// configuration (dockapps/RunnerMode.h).
struct RunnerConfig {
    // The dock app's key (it names the app's bundle identifier and URL
    // scheme).
    QString key;
    // The display name, trimmed: window titles and the log.
    QString label;
    // The start page; its path is the app's scope.
    QUrl startUrl;
    // The bundle identifier of the host application.
    QString hostBundleId = QString::fromLatin1(platform::AppIdentity::kDefaultBundleIdentifier);
    // The host's version that built this dock app; empty when not recorded.
    QString hostVersion = {};
    // Where the host application's bundle lay when it built this dock app.
    std::optional<QString> hostPath = {};

    bool operator==(const RunnerConfig&) const = default;

    // "nuvaroapp-" + key.
    QString scheme() const;
    static QString scheme(const QString& key);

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
