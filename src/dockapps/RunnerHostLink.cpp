#include "dockapps/RunnerHostLink.h"

#include "platform/desktop/AppBundle.h"
#include "platform/desktop/AppLaunch.h"
#include "platform/desktop/SingleInstance.h"
#include "shell/RunnerConfig.h"
#include "shell/WebOrigins.h"

#include <QCoroTimer>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QTimer>
#include <QUrlQuery>

#include <qcoro/qcorosignal.h>

#include <cerrno>

namespace nuvaro::dockapps {
namespace {

// Waits until `name` has an owner on `bus`, at most `wait`.
QCoro::Task<bool> waitForName(QDBusConnection bus, QString name, std::chrono::milliseconds wait)
{
    QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForRegistration);
    QTimer timer;
    timer.setSingleShot(true);
    bool registered = false;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &timer, [&] {
        registered = true;
        timer.start(0);
    });
    // Owned before the watch began: no signal will come.
    if (bus.interface() && bus.interface()->isServiceRegistered(name).value())
        co_return true;
    timer.start(wait);
    // Not qCoro(&timer, &QTimer::timeout): the signal's private tag reaches
    // that awaiter as a null reference.
    co_await timer;
    co_return registered || (bus.interface() && bus.interface()->isServiceRegistered(name).value());
}

QCoro::Task<> askHost(QDBusConnection bus, QString busName, QString executable, QUrl url,
                         std::chrono::milliseconds startWait, std::function<void(int)> done)
{
    const QList<QUrl> urls{url};
    const QString noActivation;
    bool answered = co_await platform::apps::open(bus, busName, busName, urls, noActivation);
    if (answered) {
        done(0);
        co_return;
    }
    const QString token;
    const int started = platform::apps::startDetached(executable, {}, token);
    if (started != 0) {
        done(started);
        co_return;
    }
    const bool up = co_await waitForName(bus, busName, startWait);
    if (!up) {
        done(ETIMEDOUT);
        co_return;
    }
    answered = co_await platform::apps::open(bus, busName, busName, urls, noActivation);
    done(answered ? 0 : EIO);
}

} // namespace

RunnerHostLink::RunnerHostLink(QString hostBundleId, QString hostBundlePath, QDBusConnection bus)
    : hostBundleId_(std::move(hostBundleId)), hostBundlePath_(std::move(hostBundlePath)), bus_(std::move(bus))
{
}

QString RunnerHostLink::busName() const { return platform::SingleInstance::busNameFor(hostBundleId_); }

RunnerAuth::HostOpener RunnerHostLink::opener(std::chrono::milliseconds startWait) const
{
    return [bus = bus_, name = busName(), executable = platform::bundles::executableIn(hostBundlePath_),
            startWait](const QUrl& request, std::function<void(int)> done) {
        askHost(bus, name, executable, request, startWait, std::move(done));
    };
}

QCoro::Task<> RunnerHostLink::openInHost(QUrl url, QString token, std::function<void(const QUrl&)> elsewhere) const
{
    // Copied before the first wait: the link may be gone when it ends.
    const QString name = busName();
    const QString bundle = hostBundlePath_;
    const QList<QUrl> urls{url};
    QDBusConnection bus = bus_;
    const bool opened = co_await platform::apps::open(bus, name, name, urls, token);
    if (opened)
        co_return;
    if (!bundle.isEmpty()
        && platform::apps::startDetached(platform::bundles::executableIn(bundle),
                                         {url.toString(QUrl::FullyEncoded)}, token)
               == 0)
        co_return;
    elsewhere(url);
}

QCoro::Task<> RunnerHostLink::openHostApp(QString token) const
{
    const QString name = busName();
    const QString bundle = hostBundlePath_;
    QDBusConnection bus = bus_;
    const bool activated = co_await platform::apps::activate(bus, name, token);
    if (!activated && !bundle.isEmpty())
        platform::apps::startDetached(platform::bundles::executableIn(bundle), {}, token);
}

QUrl emailLoginUrl(const QUrl& startUrl)
{
    QString next = startUrl.path(QUrl::FullyEncoded);
    if (startUrl.hasQuery())
        next += QLatin1Char('?') + startUrl.query(QUrl::FullyEncoded);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("standalone"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("next"), QString::fromLatin1(QUrl::toPercentEncoding(next)));
    // The web app's origin: its port too where it has its own (tests).
    QUrl url = shell::origins::webApp();
    url.setPath(QStringLiteral("/login"));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

} // namespace nuvaro::dockapps
