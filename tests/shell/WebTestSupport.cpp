/*
 * Runs the shell tests against a local HTTPS service that answers under several host names, and
 * drives pages through the real event loop. Building a FakeWebApp starts the service and points
 * the application's environment at it, so it has to exist before makeDelegate() builds the
 * delegate under test. The page helpers rest on runScript(), which turns the engine's asynchronous
 * answer into a return value, and on waitFor(), which polls a condition until a timeout.
 */
#include "WebTestSupport.h"

#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QDesktopServices>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <optional>

namespace nuvaro::test {

namespace {

FakeService::Options webOptions()
{
    FakeService::Options options;
    options.scheme = FakeService::Scheme::Https;
    options.hostNames = {QStringLiteral("app.nuvaro.test"), QStringLiteral("share.nuvaro.test"),
                         QStringLiteral("docs.nuvaro.test"), QStringLiteral("meet.nuvaro.test"),
                         QStringLiteral("www.outside.test")};
    return options;
}

// The path is escaped because the service matches it as a regular expression. The handler holds
// its own copy of the body, as it runs long after this call has returned.
void serveHtml(FakeService& service, const QString& path, const QString& html)
{
    const QByteArray body = html.toUtf8();
    service.on("GET", QRegularExpression::escape(path), [body](const FakeRequest&) {
        return FakeReply::raw(body, "text/html; charset=utf-8");
    });
}

} // namespace

FakeWebApp::FakeWebApp()
{
    // Comes first: url() below asks the running service for its port.
    service_ = std::make_unique<FakeService>(webOptions());
    qputenv("NUVARO_WEB_APP_URL", url(QStringLiteral("app.nuvaro.test")).toString().toUtf8());
    qputenv("NUVARO_SHARE_URL", url(QStringLiteral("share.nuvaro.test")).toString().toUtf8());
    qputenv("NUVARO_CALL_URL", url(QStringLiteral("meet.nuvaro.test")).toString().toUtf8());
    qputenv("NUVARO_API_BASE", url(QStringLiteral("app.nuvaro.test")).toString().toUtf8());
    qputenv("NUVARO_EXTRA_CA_FILE", service_->caCertificatePath().toUtf8());
    keychainService_ = uniqueName(QStringLiteral("com.corby.works.nuvarodesktop.test"));
}

QUrl FakeWebApp::url(const QString& host, const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPort(service_->port());
    url.setPath(path);
    return url;
}

void FakeWebApp::page(const QString& path, const QString& html) { serveHtml(*service_, path, html); }

// Started on first use, so tests that need a single origin run one server. Later calls return the
// same one and leave the environment as it is.
FakeService& FakeWebApp::otherPortService()
{
    if (!otherPort_) {
        otherPort_ = std::make_unique<FakeService>(webOptions());
        // One file that trusts both servers' authorities.
        caBundle_ = otherPort_->dataDir() + QStringLiteral("/both-ca.pem");
        QFile bundle(caBundle_);
        if (bundle.open(QIODevice::WriteOnly))
            bundle.write(fileContents(service_->caCertificatePath()) + fileContents(otherPort_->caCertificatePath()));
        // The variable names a single file, so the bundle replaces the first server's certificate
        // while still containing it.
        qputenv("NUVARO_EXTRA_CA_FILE", caBundle_.toUtf8());
    }
    return *otherPort_;
}

QUrl FakeWebApp::otherPortUrl(const QString& host, const QString& path)
{
    // Built with the first server's port, which is then swapped. This may start the second server,
    // which is why the method is not const.
    QUrl url = this->url(host, path);
    url.setPort(otherPortService().port());
    return url;
}

void FakeWebApp::otherPortPage(const QString& path, const QString& html) { serveHtml(otherPortService(), path, html); }

std::unique_ptr<shell::AppDelegate> FakeWebApp::makeDelegate(const QString& profileName) const
{
    return std::make_unique<shell::AppDelegate>(
        shell::AppDelegate::Options{.keychainService = keychainService_, .profileName = profileName});
}

// The desktop services call the handler by its slot name, so the string must match the open()
// slot.
DesktopOpens::DesktopOpens(const QStringList& schemes) : schemes_(schemes)
{
    for (const QString& scheme : schemes_)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

// The handlers are process-wide and refer to this object, so they have to go before it does.
DesktopOpens::~DesktopOpens()
{
    for (const QString& scheme : schemes_)
        QDesktopServices::unsetUrlHandler(scheme);
}

// Measures the element in the page, then clicks its centre: a box at left 10 with width 100 gives
// x = 60. The selector is pasted between single quotes, so it must not contain one itself.
bool clickElement(QWebEngineView* view, const QString& selector)
{
    const QVariantList centre =
        runScript(view->page(), QStringLiteral("(function () { var r = document.querySelector(%1).getBoundingClientRect();"
                                               " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                                    .arg(QStringLiteral("'") + selector + QStringLiteral("'")))
            .toList();
    // When nothing matches, the script throws and the result converts to an empty list.
    if (centre.size() != 2)
        return false;
    // The web view shows its page in a child widget, its focus proxy, and that child is what takes
    // mouse input.
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(centre[0].toInt(), centre[1].toInt()));
    return true;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return waitUntil(condition, timeout);
}

bool seedSignIn(shell::AppDelegate& delegate, const QString& value)
{
    shell::SessionPersistence* store = delegate.sessionPersistence();
    return store->seed(value) && waitFor([&] { return store->currentValue() == value; });
}

bool loadAndWait(QWebEnginePage* page, const QUrl& url)
{
    // The spy is connected before the load starts, so an early end is not missed.
    QSignalSpy finished(page, &QWebEnginePage::loadFinished);
    // As the application loads its pages.
    if (auto* own = qobject_cast<shell::WebPage*>(page))
        own->loadDocument(url);
    else
        page->load(url);
    if (!finished.wait(15000))
        return false;
    return finished.last().value(0).toBool();
}

bool waitForDocument(QWebEnginePage* page, const QUrl& url, std::chrono::milliseconds timeout)
{
    const QString origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    return waitFor(
        [&] {
            return runScript(page, QStringLiteral("location.origin + ' ' + document.readyState"), 1).toString()
                   == origin + QStringLiteral(" complete");
        },
        timeout);
}

QVariant runScript(QWebEnginePage* page, const QString& script, quint32 world, std::chrono::milliseconds timeout)
{
    // The answer may come after the wait gave up, when this frame is gone:
    // it lands in state of its own.
    auto answer = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, world, [answer](const QVariant& value) { *answer = value; });
    // Ends on any answer, even an undefined one, because the outer optional records that the
    // callback ran and not what it delivered.
    waitFor([&] { return answer->has_value(); }, timeout);
    return answer->value_or(QVariant());
}

} // namespace nuvaro::test
