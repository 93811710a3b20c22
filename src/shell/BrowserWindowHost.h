#pragma once

#include <QUrl>

#include <optional>

class QObject;
class QString;

namespace nuvaro::shell {

class BrowserWindowController;
struct PopupFeatures;
struct WebViewConfiguration;

// What a web window reports to the application that keeps it, and asks of
// it. The application's delegate implements it; a window holds its host
// weakly (through hostObject()) and works on alone when the host is gone.
// Main thread only.
class BrowserWindowHost {
public:
    virtual ~BrowserWindowHost() = default;

    // The object whose lifetime bounds the host: a window stops calling the
    // host once it is destroyed.
    virtual QObject* hostObject() = 0;

    // A page asked for a window that the rules let open: creates it, shows
    // it unless it is a pop-up (which shows itself once its page has come
    // from an address) and returns it (none when the host cannot).
    virtual BrowserWindowController* openWindow(const WebViewConfiguration& configuration, bool isPopup,
                                                const std::optional<PopupFeatures>& features) = 0;
    // The window really closed; the host forgets and deletes it.
    virtual void windowClosed(BrowserWindowController* controller) = 0;
    // The page's title (empty when it only shows its address) or URL changed.
    virtual void pageTitleChanged(BrowserWindowController* controller, const QString& title) = 0;
    virtual void pageURLChanged(BrowserWindowController* controller, const QUrl& url) = 0;
    // Runner routing: true when the host took the navigation to `url` over.
    virtual bool runnerIntercepts(const QUrl& url, bool linkActivated) = 0;
};

} // namespace nuvaro::shell
