#include "shell/WebPage.h"

#include "platform/net/ExtraCaTrust.h"

#include <QWebEngineCertificateError>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineUrlRequestInterceptor>

namespace nuvaro::shell {
namespace {

// Where a refused request is sent: the policy refuses every navigation to
// it (and the name never resolves, should one get through).
const QUrl& refusalUrl()
{
    static const QUrl url(QStringLiteral("https://refused.invalid/"));
    return url;
}

} // namespace

// The page's own request interceptor (the engine calls it on the main
// thread): it asks the client about every top-document request.
class WebPage::RequestWatch : public QWebEngineUrlRequestInterceptor {
public:
    explicit RequestWatch(WebPage* page) : QWebEngineUrlRequestInterceptor(page), page_(page) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            return;
        if (page_->client_ && !page_->client_->acceptRequester(info.requestUrl(), info.initiator()))
            info.redirect(refusalUrl());
    }

private:
    WebPage* page_;
};

WebPage::WebPage(const WebViewConfiguration& configuration, QObject* parent)
    : QWebEnginePage(configuration.profile, parent), configuration_(configuration)
{
    requests_ = new RequestWatch(this);
    setUrlRequestInterceptor(requests_);
    if (configuration_.contentController)
        configuration_.contentController->attachPage(this);
    connect(this, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& error) {
        QWebEngineCertificateError answer = error;
        if (answer.type() == QWebEngineCertificateError::CertificateAuthorityInvalid && answer.isOverridable()
            && platform::ExtraCaTrust::verifies(answer.certificateChain(), answer.url().host()))
            answer.acceptCertificate();
        else
            answer.rejectCertificate();
    });
}

void WebPage::loadDocument(const QUrl& url)
{
    if (configuration_.contentController)
        configuration_.contentController->documentWillLoad(this, url);
    load(url);
}

void WebPage::openWindow(QWebEngineNewWindowRequest& request)
{
    request.openIn(this);
    // The interceptor belongs to the engine's page, which was just replaced.
    setUrlRequestInterceptor(requests_);
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (url == refusalUrl())
        return false;
    const bool accepted = client_ ? client_->acceptNavigation(url, type, isMainFrame) : true;
    // The next main-frame document gets the scripts of its own origin, and
    // the renderer of another site never gets those of the web app.
    if (accepted && isMainFrame && configuration_.contentController)
        configuration_.contentController->documentWillLoad(this, url);
    return accepted;
}

void WebPage::javaScriptAlert(const QUrl&, const QString& message)
{
    if (client_)
        client_->javaScriptAlert(message);
}

bool WebPage::javaScriptConfirm(const QUrl&, const QString& message)
{
    return client_ && client_->javaScriptConfirm(message);
}

bool WebPage::javaScriptPrompt(const QUrl&, const QString& message, const QString& defaultValue, QString* result)
{
    if (!client_)
        return false;
    const std::optional<QString> text = client_->javaScriptPrompt(message, defaultValue);
    if (!text)
        return false;
    *result = *text;
    return true;
}

QStringList WebPage::chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList& acceptedMimeTypes)
{
    return client_ ? client_->chooseFiles(mode, acceptedMimeTypes) : QStringList();
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {}

} // namespace nuvaro::shell
