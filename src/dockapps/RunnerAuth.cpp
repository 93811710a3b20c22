#include "dockapps/RunnerAuth.h"

#include "dockapps/DockAppsApi.h"
#include "dockapps/HandoffQuery.h"
#include "dockapps/Pkce.h"
#include "dockapps/RunnerMode.h"
#include "platform/Async.h"
#include "platform/AppLog.h"

#include <QCoreApplication>
#include <QUrlQuery>
#include <QUuid>

namespace nuvaro::dockapps {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("RunnerAuth", text); }

constexpr qsizetype kMaxLoggedWord = 40;


qint64 ageMs(const QDateTime& since) { return since.msecsTo(platform::Clock::current().now()); }

} // namespace

RunnerAuth::RunnerAuth(shell::RunnerConfig config)
    : config_(std::move(config)), self_(std::make_shared<RunnerAuth*>(this))
{
    findHost = [config = config_] { return hostAppUrl(config); };
}

RunnerAuth::~RunnerAuth() { delete view_.data(); }

QString RunnerAuth::messageFor(const QString& error)
{
    if (error == QLatin1String("signed_out_cancelled"))
        return tr("Sign in to Nuvaro Desktop, then try again.");
    if (error == QLatin1String("too_many_apps"))
        return tr("Too many Nuvaro apps are signed in. Remove one in Nuvaro Desktop \u203a File \u203a Nuvaro Apps in "
                  "the Dock, then try again.");
    if (error == QLatin1String("rate_limited"))
        return tr("Too many sign-ins at once. Try again in a minute.");
    return tr("Nuvaro Desktop could not sign this app in. Try again.");
}

QUrl RunnerAuth::requestUrl(const QString& challenge, const QString& state) const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("key"), config_.key);
    query.addQueryItem(QStringLiteral("challenge"), challenge);
    query.addQueryItem(QStringLiteral("state"), state);
    query.addQueryItem(QStringLiteral("bundle"), bundleIdFor(config_.key));
    QUrl url;
    url.setScheme(QStringLiteral("nuvarodesktop"));
    url.setHost(QStringLiteral("app-auth"));
    url.setQuery(query);
    return url;
}

void RunnerAuth::start()
{
    if (hasStoredSession && hasStoredSession()) {
        if (loadStart)
            loadStart();
        return;
    }
    lastAutomatic_ = platform::Clock::current().now();
    beginHandoff();
}

void RunnerAuth::beginHandoff()
{
    if (emailFallback_ || redeeming_)
        return;
    if (pending_ && ageMs(pending_->created) < std::chrono::milliseconds(kRepeatAfter).count())
        return;
    RunnerAuthView* view = placeholder();
    const std::optional<QUrl> host = findHost ? findHost() : std::nullopt;
    if (!host) {
        view->showState(RunnerAuthView::HostMissing{});
        appLog(QStringLiteral("dockapp: host not installed"));
        return;
    }
    const std::optional<QString> verifier = pkce::makeVerifier();
    if (!verifier) {
        failed(tr("This computer could not create a sign-in key. Try again."));
        return;
    }
    const QString state = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    pending_ = Pending{*verifier, state, platform::Clock::current().now()};
    view->showState(RunnerAuthView::Waiting{});
    const QUrl request = requestUrl(pkce::challenge(*verifier), state);
    if (!request.isValid() || !openHost)
        return;
    appLog(QStringLiteral("dockapp: sign-in requested from host"));
    std::weak_ptr<RunnerAuth*> weak = self_;
    openHost(request, [weak, state](int error) {
        const auto self = weak.lock();
        if (!self || error == 0)
            return;
        RunnerAuth& auth = **self;
        if (!auth.pending_ || auth.pending_->state != state)
            return;
        appLog(QStringLiteral("dockapp: host open failed: %1").arg(error));
        if (auth.view_)
            auth.failed(tr("Nuvaro Desktop did not answer. Update Nuvaro Desktop, then try again."));
    });
}

void RunnerAuth::handleReply(const QUrl& url)
{
    if (url.scheme().toLower() != config_.scheme())
        return;
    if (url.host() != QLatin1String("auth"))
        return;
    const std::optional<QString> state = handoffItem(url, QStringLiteral("state"));
    if (!pending_ || !state || *state != pending_->state
        || ageMs(pending_->created) >= std::chrono::milliseconds(kReplyWithin).count()) {
        appLog(QStringLiteral("dockapp: reply dropped (no matching request)"));
        return;
    }
    if (const std::optional<QString> error = handoffItem(url, QStringLiteral("error"))) {
        pending_.reset();
        appLog(QStringLiteral("dockapp: host answered ") + error->left(kMaxLoggedWord));
        failed(messageFor(*error));
        return;
    }
    const std::optional<QString> code = handoffItem(url, QStringLiteral("code"));
    if (code && pkce::isToken43(*code) && !redeeming_) {
        const QString verifier = pending_->verifier;
        pending_.reset();
        redeeming_ = true;
        placeholder()->showState(RunnerAuthView::SigningIn{});
        redeem(self_, *code, verifier);
    }
}

QCoro::Task<> RunnerAuth::redeem(std::weak_ptr<RunnerAuth*> weak, QString code, QString verifier)
{
    shell::RunnerConfig config;
    int generation = 0;
    if (const auto self = weak.lock()) {
        config = (*self)->config_;
        generation = (*self)->generation_;
    }
    const QJsonObject body{
        {QStringLiteral("p_code"), code},
        {QStringLiteral("p_code_verifier"), verifier},
        {QStringLiteral("p_app_key"), config.key},
        {QStringLiteral("p_app_version"), config.hostVersion},
    };
    const QString name = QStringLiteral("desktop_app_handoff_redeem");
    const api::RpcResult answer = co_await api::rpc(name, body);
    const auto self = weak.lock();
    if (!self)
        co_return;
    RunnerAuth& auth = **self;
    auth.redeeming_ = false;
    if (auth.generation_ != generation)
        co_return;
    if (!answer.ok()) {
        appLog(QStringLiteral("dockapp: redeem network error"));
        if (auth.view_)
            auth.failed(tr("Check your connection, then try again."));
        co_return;
    }
    const api::Response& response = answer.value();
    const std::optional<QByteArray> session =
        response.status >= 200 && response.status <= 299 ? api::sessionJson(response.json) : std::nullopt;
    if (session && auth.seed && auth.seed(*session)) {
        appLog(QStringLiteral("dockapp: signed in"));
        if (auth.view_) {
            auth.dropView();
            if (auth.loadStart)
                auth.loadStart();
        }
        co_return;
    }
    appLog(QStringLiteral("dockapp: redeem refused (HTTP %1)").arg(response.status));
    if (auth.view_)
        auth.failed(tr("The sign-in expired. Try again."));
}

void RunnerAuth::sessionArrived()
{
    emailFallback_ = false;
    pending_.reset();
    if (view_) {
        dropView();
        if (loadStart)
            loadStart();
    }
}

void RunnerAuth::sessionLost()
{
    if (emailFallback_)
        return;
    if (lastAutomatic_ && ageMs(*lastAutomatic_) < std::chrono::milliseconds(kLostAgainWithin).count()) {
        appLog(QStringLiteral("dockapp: session lost again, waiting for Try Again"));
        failed(tr("Nuvaro couldn't keep this app signed in. Try again."));
        return;
    }
    lastAutomatic_ = platform::Clock::current().now();
    beginHandoff();
}

void RunnerAuth::useEmail()
{
    ++generation_;
    emailFallback_ = true;
    pending_.reset();
    dropView();
    if (loadEmailLogin)
        loadEmailLogin();
}

void RunnerAuth::appBecameActive()
{
    if (view_ && std::holds_alternative<RunnerAuthView::HostMissing>(view_->state()))
        beginHandoff();
}

RunnerAuthView* RunnerAuth::placeholder()
{
    if (view_)
        return view_;
    auto* view = new RunnerAuthView(config_.label);
    std::weak_ptr<RunnerAuth*> weak = self_;
    view->onRetry = [weak] {
        if (const auto self = weak.lock())
            (*self)->beginHandoff();
    };
    view->onUseEmail = [weak] {
        if (const auto self = weak.lock())
            (*self)->useEmail();
    };
    view->onDownload = [weak] {
        if (const auto self = weak.lock(); self && (*self)->openDownload)
            (*self)->openDownload();
    };
    view_ = view;
    if (showPlaceholder)
        showPlaceholder(view);
    return view;
}

void RunnerAuth::dropView()
{
    if (view_)
        view_->deleteLater();
    view_.clear();
    if (showPlaceholder)
        showPlaceholder(nullptr);
}

void RunnerAuth::failed(const QString& message) { placeholder()->showState(RunnerAuthView::Failed{message}); }

} // namespace nuvaro::dockapps
