#pragma once

#include "dockapps/RunnerAuth.h"

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace nuvaro::dockapps {

// How a dock app reaches its host, on the session bus only (a command line
// is readable by every local process, and a sign-in request must not be):
// Open([url]) on the host's bus name, without activation, so that the host
// stays where it is; with no host running, its executable is started
// without arguments and given up to 20 s to take its name, then asked.
class RunnerHostLink {
public:
    RunnerHostLink(QString hostBundleId, QString hostBundlePath, QDBusConnection bus = QDBusConnection::sessionBus());

    // RunnerAuth's opener: `done` gets 0, or an errno value (ENOENT when
    // the host cannot be started, ETIMEDOUT when it never took its name,
    // EIO when it did not answer).
    RunnerAuth::HostOpener opener(std::chrono::milliseconds startWait = kStartWait) const;

    static constexpr std::chrono::milliseconds kStartWait{20000};

    // A link for the host's windows: given to the running host with
    // `token` (so that it comes forward), else the host started with the
    // link as its argument, else `elsewhere` (the desktop's browser).
    QCoro::Task<> openInHost(QUrl url, QString token, std::function<void(const QUrl&)> elsewhere) const;
    // The host brought forward with `token`, else started without
    // arguments; nothing when there is no host to start. Both may outlive
    // the link.
    QCoro::Task<> openHostApp(QString token) const;

    // The host's bus name.
    QString busName() const;

private:
    QString hostBundleId_;
    QString hostBundlePath_;
    QDBusConnection bus_;
};

// The web app's own sign-in page for a dock app whose start page is
// `startUrl`: https on the web app's host, "/login", with "standalone" = "1"
// and "next" = the start page's path and, when it has one, "?" and its query.
QUrl emailLoginUrl(const QUrl& startUrl);

} // namespace nuvaro::dockapps
