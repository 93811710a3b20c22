#include "shell/WebPage.h"

#include "platform/net/ExtraCaTrust.h"

#include <QWebEngineCertificateError>

namespace nuvaro::shell {

WebPage::WebPage(const WebViewConfiguration& configuration, QObject* parent)
    : QWebEnginePage(configuration.profile, parent), configuration_(configuration)
{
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

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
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
