#pragma once

#include "shell/AppDelegate.h"
#include "QtPrinters.h"
#include "support/FakeService.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>

class QWebEnginePage;
class QWebEngineView;

namespace nuvaro::test {

// A web-app world for shell tests: the fake service over HTTPS answering as
// app.nuvaro.test (the web app), share.nuvaro.test (share pages),
// docs.nuvaro.test and meet.nuvaro.test (other hosts of the service's domain)
// and www.outside.test (a site outside the application), the deployment
// pointed at it, and a keychain service of this test's own.
class FakeWebApp {
public:
    FakeWebApp();

    FakeService& service() { return *service_; }
    int port() const { return service_->port(); }
    // "https://<host>:<port><path>"
    QUrl url(const QString& host, const QString& path = QStringLiteral("/")) const;
    QUrl appUrl(const QString& path = QStringLiteral("/")) const { return url(QStringLiteral("app.nuvaro.test"), path); }

    // Serves `html` as text/html at GET `path` on every host.
    void page(const QString& path, const QString& html);

    // A second server with the same host names on another port (started on
    // first use; its certificate is trusted too): another origin on the web
    // app's host.
    FakeService& otherPortService();
    // "https://<host>:<other port><path>"
    QUrl otherPortUrl(const QString& host, const QString& path = QStringLiteral("/"));
    // Serves `html` at GET `path` on every host of the second server.
    void otherPortPage(const QString& path, const QString& html);

    // The keychain service of this test.
    QString keychainService() const { return keychainService_; }
    // An application delegate on this world's keychain service and a web
    // profile called `profileName`.
    std::unique_ptr<shell::AppDelegate> makeDelegate(const QString& profileName = QStringLiteral("main")) const;

private:
    std::unique_ptr<FakeService> service_;
    std::unique_ptr<FakeService> otherPort_;
    QString caBundle_;
    QString keychainService_;
};

// Receives what the application hands to the desktop for some schemes
// (QDesktopServices URL handlers) while it lives.
class DesktopOpens : public QObject {
    Q_OBJECT
public:
    explicit DesktopOpens(const QStringList& schemes);
    ~DesktopOpens() override;
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }

private:
    QStringList schemes_;
};

// Clicks, with the mouse, the centre of the element `selector` selects in
// `view`'s page.
bool clickElement(QWebEngineView* view, const QString& selector);

// Waits (running the event loop) until `condition` holds; false on timeout.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// Seeds the sign-in `value` and waits until it is written to the keychain
// (pages loaded afterwards see it); false when refused or on timeout.
bool seedSignIn(shell::AppDelegate& delegate, const QString& value);

// Loads `url` in `page` and waits for the load to end; its success.
bool loadAndWait(QWebEnginePage* page, const QUrl& url);

// Waits until `page` shows a fully loaded document from `url`'s origin. A
// document with frames can take a while on a loaded machine under the
// sanitizers, hence the longer bound.
bool waitForDocument(QWebEnginePage* page, const QUrl& url,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs `script` in `page` (in `world`) and waits for its result; an invalid
// value when none came within `timeout` (an answer that comes later is
// dropped).
QVariant runScript(QWebEnginePage* page, const QString& script, quint32 world = 0,
                   std::chrono::milliseconds timeout = std::chrono::seconds(15));

} // namespace nuvaro::test
