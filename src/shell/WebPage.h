#pragma once

#include "shell/WebProfile.h"

#include <QPointer>
#include <QStringList>
#include <QWebEnginePage>

#include <optional>

namespace nuvaro::shell {

// What a web page asks of the window that shows it.
class WebPageClient {
public:
    virtual ~WebPageClient() = default;
    // The policy for one navigation: true to follow it.
    virtual bool acceptNavigation(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) = 0;
    // The page's JavaScript panels.
    virtual void javaScriptAlert(const QString& message) = 0;
    virtual bool javaScriptConfirm(const QString& message) = 0;
    // The entered text, or none when the user cancelled.
    virtual std::optional<QString> javaScriptPrompt(const QString& message, const QString& defaultText) = 0;
    // An <input type=file>: the chosen files (empty when cancelled).
    virtual QStringList chooseFiles(QWebEnginePage::FileSelectionMode mode, const QStringList& acceptedMimeTypes) = 0;
    // A navigation of the top document, already accepted by the policy, is
    // about to request `url` for the document whose origin is `requester`
    // (empty when the application or the engine itself asked, as for a
    // typed load or a reload): true to let it go. Each request of a server's
    // redirect is asked about again.
    virtual bool acceptRequester(const QUrl& url, const QUrl& requester) = 0;
};

// A page of one of the application's web windows, made from the shared
// configuration: it joins the content controller's message relay, answers
// certificate errors (only a chain that the extra test/staging authority of
// the deployment verifies for the page's host is accepted; every other
// error is refused), and passes its policy and panel questions to its
// client. Without a client it follows every navigation and answers panels
// negatively. The page's console messages go nowhere.
//
// The engine's policy question does not say which frame asked for a
// navigation; the request that follows does, and the page asks its client
// about it (acceptRequester()). A request refused there is turned into a
// redirect that the policy always refuses: the navigation ends as cancelled
// and the document shown stays, where a blocked request would replace it
// with an error page.
class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebPage(const WebViewConfiguration& configuration, QObject* parent = nullptr);

    const WebViewConfiguration& configuration() const { return configuration_; }
    void setClient(WebPageClient* client) { client_ = client; }

    // Loads `url` in the main frame. The application's own loads go through
    // here: the page takes the scripts of `url`'s origin before the engine
    // picks the renderer for it (it may do so before asking the navigation
    // policy), so no other site's renderer is given them.
    void loadDocument(const QUrl& url);

    // Makes this page the window `request` asked for (the engine's page of
    // the new window replaces this one's, keeping what the page watches).
    void openWindow(QWebEngineNewWindowRequest& request);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& message, const QString& defaultValue,
                          QString* result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;
    // Dropped: a page's console may carry its secrets, and it is not ours to
    // log.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceId) override;

private:
    class RequestWatch;

    WebViewConfiguration configuration_;
    WebPageClient* client_ = nullptr;
    RequestWatch* requests_ = nullptr;
};

} // namespace nuvaro::shell
