#include "shell/BrowserWindowController.h"

#include "platform/AppLog.h"
#include "platform/Defaults.h"
#include "platform/desktop/FileManager.h"
#include "shell/AppGlobals.h"
#include "shell/DownloadDestination.h"
#include "shell/LoadErrorText.h"
#include "shell/NavigationRules.h"
#include "shell/WebOrigins.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStackedWidget>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <algorithm>
#include <memory>

namespace nuvaro::shell {
namespace {

// Engine error codes that never show the load-error sheet: the load was
// aborted (cancelled, replaced, or turned into a download), refused by the
// navigation policy, or the URL cannot be shown.
bool isIgnoredLoadError(const QWebEngineLoadingInfo& info)
{
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        return true; // the server's own page for an HTTP error is shown
    switch (info.errorCode()) {
    case -3:   // ERR_ABORTED
    case -20:  // ERR_BLOCKED_BY_CLIENT
    case -301: // ERR_DISALLOWED_URL_SCHEME
    case -302: // ERR_UNKNOWN_URL_SCHEME
        return true;
    default:
        return false;
    }
}

// Schemes the engine loads itself (an accepted navigation to any other is
// passed to the desktop by the engine).
bool engineShowsScheme(const QString& scheme)
{
    static const QSet<QString> shown{QStringLiteral("http"),  QStringLiteral("https"),       QStringLiteral("about"),
                                     QStringLiteral("blob"),  QStringLiteral("data"),        QStringLiteral("file"),
                                     QStringLiteral("qrc"),   QStringLiteral("filesystem"),  QStringLiteral("chrome"),
                                     QStringLiteral("devtools"), QStringLiteral("view-source")};
    return scheme.isEmpty() || shown.contains(scheme);
}

bool webInspectorEnabled()
{
    return platform::Defaults::standard()
        .boolean(QString::fromLatin1(BrowserWindowController::kWebInspectorKey))
        .value_or(false);
}

// The engine reports a page without a title by its address.
bool isAddressTitle(const QString& title, const QUrl& url)
{
    if (title.isEmpty() || url.isEmpty())
        return title.isEmpty();
    const QString full = url.toString();
    QString bare = url.toString(QUrl::RemoveScheme);
    if (bare.startsWith(QLatin1String("//")))
        bare = bare.mid(2);
    for (const QString& form : {full, url.toDisplayString(), bare}) {
        if (title == form || title + QLatin1Char('/') == form || title == form + QLatin1Char('/'))
            return true;
    }
    return false;
}

// A web view whose context menu offers "Inspect" exactly when the
// WebInspector default is on.
class InspectableWebView : public QWebEngineView {
public:
    using QWebEngineView::QWebEngineView;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu* menu = createStandardContextMenu();
        QAction* inspect = page()->action(QWebEnginePage::InspectElement);
        if (webInspectorEnabled()) {
            ensureInspector(inspect);
            if (!menu->actions().contains(inspect))
                menu->addAction(inspect);
        } else {
            menu->removeAction(inspect);
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }

private:
    void ensureInspector(QAction* inspect)
    {
        if (inspector_)
            return;
        inspector_ = new QWebEngineView(this);
        inspector_->setWindowFlags(Qt::Window);
        inspector_->setWindowTitle(QStringLiteral("Web Inspector"));
        inspector_->resize(900, 600);
        auto* tools = new QWebEnginePage(page()->profile(), inspector_);
        inspector_->setPage(tools);
        page()->setDevToolsPage(tools);
        connect(inspect, &QAction::triggered, inspector_, [view = inspector_] { view->show(); });
    }

    QPointer<QWebEngineView> inspector_;
};

// How long a new window's page is held to learn which origin asked for it.
constexpr int kRequesterWaitMs = 10000;
// New windows held at once for one opener while their requesters are not
// known: a page asking for more gets none.
constexpr int kMaxUndecidedWindows = 4;

bool isShownScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http") || scheme == QLatin1String("blob");
}

// The page's top document came from an address: a load of it ended, or the
// server's or the engine's page for its error shows.
bool cameFromAddress(const QWebEngineLoadingInfo& info)
{
    if (!isShownScheme(info.url()))
        return false;
    return info.status() == QWebEngineLoadingInfo::LoadSucceededStatus
           || (info.status() == QWebEngineLoadingInfo::LoadFailedStatus
               && (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain || !isIgnoredLoadError(info)));
}

} // namespace

// The page of a new window, held in a view that never shows. Until the
// origin of the frame that asked for the window is known (from the first
// request of the window's navigation or, for a window without one, from its
// first document, which has the origin of the frame that made it), `decide`
// waits; it gets that origin once and says whether the page is wanted: a
// wanted one's request goes on; any other is refused, and the page goes (as
// it does unanswered after kRequesterWaitMs). A wanted page is held on until
// it has come from an address (see cameFromAddress()), then handed to the
// whenReady() callback: a new window's first document, still blank, is any
// script's to write into, and drawing what it wrote there takes the engine
// (Qt WebEngine 6.4) and the application down. (Turning the renderer's
// threaded compositing off, --disable-threaded-compositing, avoids the fault
// too.) Held, the page hands nothing to the desktop and shows no outside
// page; its closing ends it.
class PendingWindow : public QObject, public WebPageClient {
public:
    using Decide = std::function<bool(PendingWindow* pending, const QUrl& requester)>;
    using Ready = std::function<void(PendingWindow* pending)>;

    // No `decide`: the page is wanted already.
    PendingWindow(const WebViewConfiguration& configuration, Decide decide, QObject* parent)
        : QObject(parent), decide_(std::move(decide)), wanted_(!decide_)
    {
        // In a view, as the engine wants a new window's page.
        view_ = std::make_unique<QWebEngineView>();
        page_ = new WebPage(configuration, view_.get());
        page_->setClient(this);
        view_->setPage(page_);
        connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            if (!cameFromAddress(info))
                return;
            loaded_ = true;
            handOver();
        });
        connect(page_, &QWebEnginePage::windowCloseRequested, this, [this] { finish(); });
        if (decide_) {
            QTimer::singleShot(kRequesterWaitMs, this, [this] {
                if (decide_)
                    finish();
            });
        }
    }
    ~PendingWindow() override
    {
        if (page_)
            page_->setClient(nullptr);
    }

    bool undecided() const { return bool(decide_); }

    // Makes the held page the window `request` asked for.
    void open(QWebEngineNewWindowRequest& request)
    {
        const QString scheme = request.requestedUrl().scheme().toLower();
        page_->openWindow(request);
        // A web address is always requested first, and its document has its
        // own origin: the request answers. Any other window's first document
        // keeps its maker's origin (the application's world sees it as the
        // engine does, whatever the page's scripts redefine).
        if (!decide_ || scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            return;
        QPointer<PendingWindow> self(this);
        page_->runJavaScript(QStringLiteral("self.origin"), QWebEngineScript::ApplicationWorld,
                             [self](const QVariant& origin) {
                                 if (self && self->decide_ && !origin.toString().isEmpty())
                                     self->answer(QUrl(origin.toString()));
                             });
    }

    // `ready` gets the wanted page's holder once the page has come from an
    // address (at once when it has) and takes the page (takePage()).
    void whenReady(Ready ready)
    {
        ready_ = std::move(ready);
        handOver();
    }

    // The page, for a window to show; the holder then goes.
    WebPage* takePage()
    {
        WebPage* page = std::exchange(page_, nullptr);
        if (page) {
            page->disconnect(this);
            page->setClient(nullptr);
        }
        deleteLater();
        return page;
    }

    bool acceptNavigation(const QUrl& url, QWebEnginePage::NavigationType, bool isMainFrame) override
    {
        return !isMainFrame || url.isEmpty() || (isInAppHost(url) && !handOffSchemes().contains(url.scheme()));
    }
    void javaScriptAlert(const QString&) override {}
    bool javaScriptConfirm(const QString&) override { return false; }
    std::optional<QString> javaScriptPrompt(const QString&, const QString&) override { return std::nullopt; }
    QStringList chooseFiles(QWebEnginePage::FileSelectionMode, const QStringList&) override { return {}; }
    bool acceptRequester(const QUrl&, const QUrl& requester) override
    {
        return decide_ ? answer(requester) : wanted_;
    }

private:
    bool answer(const QUrl& requester)
    {
        const Decide decide = std::exchange(decide_, {});
        wanted_ = decide(this, origins::of(requester));
        if (!wanted_)
            QTimer::singleShot(0, this, [this] { finish(); });
        return wanted_;
    }

    void handOver()
    {
        if (wanted_ && loaded_ && ready_ && page_)
            std::exchange(ready_, {})(this);
    }

    void finish()
    {
        decide_ = {};
        ready_ = {};
        if (page_)
            page_->triggerAction(QWebEnginePage::Stop);
        deleteLater();
    }

    std::unique_ptr<QWebEngineView> view_;
    WebPage* page_ = nullptr;
    Decide decide_;
    Ready ready_;
    bool wanted_ = false;
    bool loaded_ = false;
};


BrowserWindowController::BrowserWindowController(BrowserWindowHost* host, const WebViewConfiguration& configuration,
                                                 bool isPopup, const std::optional<PopupFeatures>& features)
    : host_(host), hostObject_(host ? host->hostObject() : nullptr), isPopup_(isPopup)
{
    webView_ = new InspectableWebView;
    page_ = new WebPage(configuration, webView_);
    page_->setClient(this);
    webView_->setPage(page_);
    // A window that a page opened on its own is the page's to drive: it
    // never hands anything to the desktop.
    handOuts_ = new HandOutGate(webView_, !isPopup || (features && features->userInitiated), this);
    downloadGestures_ = new HandOutGate(webView_, true, this);
    popupGestures_ = new HandOutGate(webView_, true, this);
    navigationGestures_ = new HandOutGate(webView_, true, this);
    if (features)
        openerOrigin_ = origins::of(features->openerOrigin);

    std::optional<QSize> screenSize;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        screenSize = screen->availableGeometry().size();
    const QSize contentSize = popupContentSize(isPopup, features ? features->width : std::nullopt,
                                               features ? features->height : std::nullopt, screenSize);

    setWindowTitle(appDisplayName());
    setMinimumSize(kMinimumWindowSize);
    stack_ = new QStackedWidget;
    stack_->addWidget(webView_);
    setCentralWidget(stack_);
    resize(contentSize);
    if (isPopup) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    } else {
        restoreFrame(contentSize);
    }

    frameSaveTimer_.setSingleShot(true);
    frameSaveTimer_.setInterval(300);
    connect(&frameSaveTimer_, &QTimer::timeout, this, &BrowserWindowController::saveFrame);

    connectPage();
}

void BrowserWindowController::connectPage()
{
    connect(page_, &QWebEnginePage::titleChanged, this, &BrowserWindowController::onTitleChanged);
    if (runnerConfig()) {
        connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
            if (BrowserWindowHost* host = this->host(); host && !url.isEmpty())
                host->pageURLChanged(this, url);
        });
    }
    connect(page_, &QWebEnginePage::loadingChanged, this, &BrowserWindowController::onLoadingChanged);
    connect(page_, &QWebEnginePage::newWindowRequested, this, &BrowserWindowController::onNewWindowRequested);
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
            &BrowserWindowController::onRenderProcessTerminated);
    connect(page_, &QWebEnginePage::featurePermissionRequested, this,
            &BrowserWindowController::onFeaturePermissionRequested);
    connect(page_, &QWebEnginePage::windowCloseRequested, this, [this] {
        closingDirectly_ = true;
        close();
    });
    connect(page_, &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest request) {
        if (!readyToShow()) {
            request.reject();
            return;
        }
        request.accept();
        if (request.toggleOn())
            showFullScreen();
        else
            showNormal();
    });
}

void BrowserWindowController::adoptPage(WebPage* page)
{
    QPointer<WebPage> previous = page_;
    page_->disconnect(this);
    page_->setClient(nullptr);
    page->setParent(webView_);
    page->setClient(this);
    page_ = page;
    webView_->setPage(page);
    connectPage();
    if (previous)
        previous->deleteLater();
    // The page has come from an address: it may show.
    firstDocumentLoaded_ = true;
    show();
}

BrowserWindowController::~BrowserWindowController() { page_->setClient(nullptr); }

void BrowserWindowController::setPlaceholder(QWidget* view)
{
    QWidget* wanted = view ? view : webView_;
    if (stack_->currentWidget() == wanted)
        return;
    QPointer<QWidget> previous = placeholder_;
    if (view) {
        stack_->addWidget(view);
        placeholder_ = view;
    } else {
        placeholder_ = nullptr;
    }
    stack_->setCurrentWidget(wanted);
    if (previous && previous != wanted) {
        stack_->removeWidget(previous);
        previous->deleteLater();
    }
}

RunnerIntercept BrowserWindowController::runnerIntercept() const
{
    if (!host())
        return {};
    return [host = host_, guard = hostObject_](const QUrl& target, bool linkActivated) {
        return guard && host->runnerIntercepts(target, linkActivated);
    };
}

QWidget* BrowserWindowController::contentView() const { return stack_->currentWidget(); }

bool BrowserWindowController::acceptNavigation(const QUrl& url, QWebEnginePage::NavigationType type,
                                               bool isMainFrame)
{
    const RunnerIntercept intercept = runnerIntercept();
    // Only these are the application's choice. A page's script reports as a
    // link click, and location.replace() or a meta refresh as a redirect,
    // like a server's.
    const bool byApplication = type == QWebEnginePage::NavigationTypeTyped
                               || type == QWebEnginePage::NavigationTypeReload
                               || type == QWebEnginePage::NavigationTypeBackForward;
    const NavigationVerdict verdict = decideNavigation({.url = url,
                                                        .isMainFrame = isMainFrame,
                                                        .isLinkActivation = type == QWebEnginePage::NavigationTypeLinkClicked,
                                                        .byApplication = byApplication,
                                                        .documentUrl = page_->url()},
                                                       intercept);
    if (verdict.handOut && handOuts_->take())
        openExternally(url);
    // The engine hands an accepted URL of a scheme it cannot show to the
    // desktop by itself; only openExternally() may do that.
    return verdict.allow && engineShowsScheme(url.scheme().toLower());
}

bool BrowserWindowController::acceptRequester(const QUrl&, const QUrl& requester)
{
    // The application's own load, or the engine's.
    if (requester.isEmpty())
        return true;
    // A pop-up's first document is what the rules let its opener ask for.
    if (isPopup_ && !firstDocumentLoaded_)
        return true;
    if (origins::same(requester, page_->url()) || (isPopup_ && origins::same(requester, openerOrigin_)))
        return true;
    // A frame of another origin moves the top document only as the user's
    // act (the redirects of that navigation included).
    if (origins::same(requester, gestureRequester_))
        return true;
    if (!navigationGestures_->take())
        return false;
    gestureRequester_ = origins::of(requester);
    return true;
}

void BrowserWindowController::onNewWindowRequested(QWebEngineNewWindowRequest& request)
{
    const QRect geometry = request.requestedGeometry();
    PopupFeatures features;
    // The engine's word that the requesting frame had the user's gesture,
    // and the window's own: each gesture opens one window.
    features.userInitiated = request.isUserInitiated() && popupGestures_->take();
    if (geometry.width() > 0)
        features.width = geometry.width();
    if (geometry.height() > 0)
        features.height = geometry.height();
    if (isInAppDocument(page_->url()))
        features.openerOrigin = origins::of(page_->url());
    decideWindow(request.requestedUrl(), features, std::nullopt, &request, nullptr);
}

void BrowserWindowController::decideWindow(const QUrl& url, const PopupFeatures& features,
                                           const std::optional<QUrl>& requester, QWebEngineNewWindowRequest* request,
                                           PendingWindow* pending)
{
    const RunnerIntercept intercept = runnerIntercept();
    const PopupVerdict verdict = decidePopup({.url = url,
                                              .sized = features.width || features.height,
                                              .userInitiated = features.userInitiated,
                                              .openerUrl = page_->url(),
                                              .requester = requester},
                                             intercept, host() != nullptr);
    if (verdict.handOut && handOuts_->take())
        openExternally(url);
    switch (verdict.outcome) {
    case PopupOutcome::None:
        return;
    case PopupOutcome::LoadInOpener:
        page_->loadDocument(url);
        return;
    case PopupOutcome::AskRequester:
        if (request)
            askRequester(*request, features);
        return;
    case PopupOutcome::OpenWindow:
        if (request) {
            // The user's gesture asked for it: wanted already.
            pending = new PendingWindow(page_->configuration(), {}, this);
            pending->open(*request);
        }
        if (pending) {
            QPointer<BrowserWindowController> self(this);
            pending->whenReady([self, features](PendingWindow* held) {
                if (!self || self->closed_ || !self->host())
                    return;
                if (BrowserWindowController* popup = self->host()->openWindow(self->page_->configuration(), true,
                                                                              features))
                    popup->adoptPage(held->takePage());
            });
        }
        return;
    }
}

void BrowserWindowController::askRequester(QWebEngineNewWindowRequest& request, const PopupFeatures& features)
{
    // A page that keeps asking gets no more pages held for it (the engine
    // drops a window nobody takes).
    pendingWindows_.removeAll(nullptr);
    const auto undecided = std::count_if(pendingWindows_.begin(), pendingWindows_.end(),
                                         [](const QPointer<PendingWindow>& held) { return held->undecided(); });
    if (undecided >= kMaxUndecidedWindows)
        return;
    const QUrl url = request.requestedUrl();
    QPointer<BrowserWindowController> self(this);
    auto* pending = new PendingWindow(
        page_->configuration(),
        [self, url, features](PendingWindow* pending, const QUrl& requester) {
            if (!self || self->closed_)
                return false;
            const PopupVerdict verdict =
                decidePopup({.url = url,
                             .sized = features.width || features.height,
                             .userInitiated = features.userInitiated,
                             .openerUrl = self->page_->url(),
                             .requester = requester},
                            self->runnerIntercept(), self->host() != nullptr);
            // The engine may be asking from inside a request: act on the
            // next turn.
            QPointer<PendingWindow> held(pending);
            QTimer::singleShot(0, self, [self, url, features, requester, held] {
                if (!self->closed_)
                    self->decideWindow(url, features, requester, nullptr, held);
            });
            return verdict.outcome == PopupOutcome::OpenWindow;
        },
        this);
    pendingWindows_.append(pending);
    pending->open(request);
}

void BrowserWindowController::onTitleChanged(const QString& rawTitle)
{
    const QString title = isAddressTitle(rawTitle, page_->url()) ? QString() : rawTitle;
    setWindowTitle(title.isEmpty() ? appDisplayName() : title);
    if (BrowserWindowHost* host = this->host())
        host->pageTitleChanged(this, title);
}

void BrowserWindowController::onLoadingChanged(const QWebEngineLoadingInfo& info)
{
    if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
        gestureRequester_.clear();
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || isIgnoredLoadError(info))
        return;
    showLoadError(loadErrorText(info.errorDomain(), info.errorCode()));
}

void BrowserWindowController::showLoadError(const QString& description)
{
    if (closed_)
        return;
    if (loadErrorSheet_)
        loadErrorSheet_->close();
    auto* sheet = new QMessageBox(QMessageBox::Warning, QString(), QStringLiteral("Couldn't reach Nuvaro"),
                                  QMessageBox::NoButton, this);
    sheet->setTextFormat(Qt::PlainText);
    sheet->setInformativeText(description);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* tryAgain = sheet->addButton(QStringLiteral("Try Again"), QMessageBox::AcceptRole);
    sheet->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    sheet->setDefaultButton(tryAgain);
    QPointer<BrowserWindowController> self(this);
    connect(sheet, &QMessageBox::buttonClicked, this, [self, tryAgain, description](QAbstractButton* button) {
        if (!self)
            return;
        // Nothing of ours shown yet: no page, or only the error's own page.
        const QUrl shown = self->page_->url();
        const bool nothingShown = !self->page_->history()->currentItem().isValid() || shown.isEmpty()
            || shown.scheme() == QLatin1String("data");
        if (button != tryAgain) {
            // A window left blank would give no reason and no way on.
            if (nothingShown)
                self->page_->setHtml(loadErrorPageHtml(description, homeUrl()));
            return;
        }
        if (nothingShown)
            self->page_->loadDocument(homeUrl());
        else
            self->page_->triggerAction(QWebEnginePage::Reload);
    });
    loadErrorSheet_ = sheet;
    sheet->open();
}

void BrowserWindowController::onRenderProcessTerminated()
{
    if (closed_)
        return;
    const bool again = lastRendererEnd_.isValid() && lastRendererEnd_.elapsed() < kCrashLoopWindowMs;
    lastRendererEnd_.start();
    if (again) {
        // A page that keeps taking its renderer down is not reloaded for ever.
        showLoadError(QStringLiteral("The page stopped working several times in a row."));
        return;
    }
    QPointer<WebPage> page = page_;
    QTimer::singleShot(0, this, [page] {
        if (page)
            page->triggerAction(QWebEnginePage::Reload);
    });
}

void BrowserWindowController::onFeaturePermissionRequested(const QUrl& origin, QWebEnginePage::Feature feature)
{
    const bool media = feature == QWebEnginePage::MediaAudioCapture || feature == QWebEnginePage::MediaVideoCapture
                       || feature == QWebEnginePage::MediaAudioVideoCapture;
    if (!media) {
        page_->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
        return;
    }
    if (isTrustedMediaOrigin(origin)) {
        page_->setFeaturePermission(origin, feature, QWebEnginePage::PermissionGrantedByUser);
        return;
    }
    const QString what = feature == QWebEnginePage::MediaAudioCapture   ? QStringLiteral("your microphone")
                         : feature == QWebEnginePage::MediaVideoCapture ? QStringLiteral("your camera")
                                                                        : QStringLiteral("your camera and microphone");
    auto* prompt = new QMessageBox(QMessageBox::Question, QString(),
                                   QStringLiteral("Allow \u201c%1\u201d to use %2?").arg(origin.host(), what),
                                   QMessageBox::NoButton, this);
    prompt->setTextFormat(Qt::PlainText);
    prompt->setWindowModality(Qt::WindowModal);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* allow = prompt->addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
    prompt->addButton(QStringLiteral("Don't Allow"), QMessageBox::RejectRole);
    QPointer<WebPage> page = page_;
    connect(prompt, &QMessageBox::buttonClicked, this, [page, origin, feature, allow](QAbstractButton* button) {
        if (page)
            page->setFeaturePermission(origin, feature,
                                       button == allow ? QWebEnginePage::PermissionGrantedByUser
                                                       : QWebEnginePage::PermissionDeniedByUser);
    });
    prompt->open();
}

void BrowserWindowController::javaScriptAlert(const QString& message)
{
    QMessageBox box(QMessageBox::NoIcon, appDisplayName(), message, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool BrowserWindowController::javaScriptConfirm(const QString& message)
{
    QMessageBox box(QMessageBox::NoIcon, appDisplayName(), message, QMessageBox::Ok | QMessageBox::Cancel);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Ok;
}

std::optional<QString> BrowserWindowController::javaScriptPrompt(const QString& message, const QString& defaultText)
{
    QInputDialog dialog;
    dialog.setWindowTitle(appDisplayName());
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setLabelText(message);
    dialog.setTextValue(defaultText);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Cancel"));
    for (QLabel* label : dialog.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    if (auto* field = dialog.findChild<QLineEdit*>()) {
        field->setMinimumSize(280, 24);
        field->setFocus();
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

QStringList BrowserWindowController::chooseFiles(QWebEnginePage::FileSelectionMode mode, const QStringList&)
{
    QFileDialog dialog(isVisible() ? this : nullptr);
    dialog.setWindowModality(isVisible() ? Qt::WindowModal : Qt::ApplicationModal);
    switch (mode) {
    case QWebEnginePage::FileSelectOpen:
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case QWebEnginePage::FileSelectOpenMultiple:
        dialog.setFileMode(QFileDialog::ExistingFiles);
        break;
    case QWebEnginePage::FileSelectUploadFolder:
        dialog.setFileMode(QFileDialog::Directory);
        break;
    case QWebEnginePage::FileSelectSave:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        break;
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

void BrowserWindowController::handleDownload(QWebEngineDownloadRequest* download)
{
    // A file arrives only as the user's act: one for each gesture.
    if (!downloadGestures_->take()) {
        appLog(QStringLiteral("download refused: not asked for by the user"));
        download->cancel();
        return;
    }
    const std::optional<QString> folder = DownloadDestination::folder();
    const std::optional<QString> path =
        folder ? DownloadDestination::reserve(*folder, download->suggestedFileName()) : std::nullopt;
    if (!path) {
        appLog(QStringLiteral("download failed: no folder to save it in"));
        download->cancel();
        return;
    }
    const QFileInfo target(*path);
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    downloadDestinations_.insert(download->id(), *path);
    connect(download, &QWebEngineDownloadRequest::stateChanged, this,
            [this, download] { finishDownload(download); });
    download->accept();
}

void BrowserWindowController::finishDownload(QWebEngineDownloadRequest* download)
{
    const auto state = download->state();
    if (state == QWebEngineDownloadRequest::DownloadRequested || state == QWebEngineDownloadRequest::DownloadInProgress)
        return;
    if (!downloadDestinations_.contains(download->id()))
        return; // already handled
    const std::optional<QString> path = downloadDestinations_.contains(download->id())
                                            ? std::optional(downloadDestinations_.take(download->id()))
                                            : std::nullopt;
    if (state == QWebEngineDownloadRequest::DownloadCompleted) {
        if (path) {
            // A downloaded file is data, never a program.
            QFile::setPermissions(*path, QFile::permissions(*path)
                                             & ~(QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther));
            platform::FileManager::reveal(*path);
        }
        return;
    }
    // Cancelled or interrupted: a failure. Nothing is resumed or retried.
    const QString reason = download->interruptReasonString();
    if (state == QWebEngineDownloadRequest::DownloadInterrupted)
        download->cancel();
    // The reserved name is freed when nothing was written to it.
    if (path && QFileInfo(*path).size() == 0)
        QFile::remove(*path);
    appLog(QStringLiteral("download failed: ") + reason);
}

void BrowserWindowController::closeEvent(QCloseEvent* event)
{
    if (hidesOnClose_ && !closingDirectly_) {
        saveFrame();
        hide();
        event->ignore();
        return;
    }
    event->accept();
    willClose();
}

void BrowserWindowController::willClose()
{
    if (closed_)
        return;
    closed_ = true;
    saveFrame();
    page_->disconnect(this);
    page_->triggerAction(QWebEnginePage::Stop);
    page_->setHtml(QString());
    if (BrowserWindowHost* host = this->host())
        host->windowClosed(this);
}

void BrowserWindowController::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (!isPopup_ && isVisible())
        frameSaveTimer_.start();
}

void BrowserWindowController::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (!isPopup_ && isVisible())
        frameSaveTimer_.start();
}

void BrowserWindowController::restoreFrame(const QSize& contentSize)
{
    const auto saved = platform::Defaults::standard().data(QString::fromLatin1(kFrameDefaultsKey));
    if (saved && restoreGeometry(*saved))
        return;
    resize(contentSize);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void BrowserWindowController::saveFrame()
{
    frameSaveTimer_.stop();
    if (isPopup_ || !isVisible())
        return;
    platform::Defaults::standard().setValue(QString::fromLatin1(kFrameDefaultsKey), saveGeometry());
}

} // namespace nuvaro::shell
