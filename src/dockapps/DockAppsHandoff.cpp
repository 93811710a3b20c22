// The host's side of the dock apps' sign-in handoff: requests checked,
// throttled, parked while the host is signed out, one code request per dock
// app at a time, the replies, and revocation at sign-out.
#include "dockapps/DockApps.h"

#include "dockapps/DockAppsApi.h"
#include "dockapps/HandoffQuery.h"
#include "dockapps/Pkce.h"
#include "dockapps/RunnerMode.h"
#include "platform/Async.h"
#include "platform/AppLog.h"
#include "platform/Scheduler.h"
#include "platform/desktop/AppLaunch.h"
#include "platform/desktop/SingleInstance.h"
#include "shell/RunnerConfig.h"

#include <QFileInfo>
#include <QUrlQuery>
#include <QUuid>

namespace nuvaro::dockapps {
namespace {

constexpr std::chrono::seconds kThrottleWindow{60};
constexpr qsizetype kMaxLoggedWord = 40;


// An unparsable text yields the null UUID, so the all-zero UUID is refused as well.
bool isUuid(const QString& text)
{
    return !QUuid::fromString(text).isNull();
}

// Negative when `since` lies after `now`, as when the clock was set back; such a time counts as
// recent in the checks below.
qint64 ageMs(const QDateTime& since, const QDateTime& now) { return since.msecsTo(now); }

} // namespace

// Lets a request through a chain of checks, then the throttle, and then either mints a code at
// once or parks the request until the host signs in. A URL for another host is ignored silently,
// and a failed check gets a log line but no reply.
void DockApps::handleAuthURL(const QUrl& url, const QString& sender)
{
    if (url.host() != QLatin1String("app-auth"))
        return;
    const std::optional<QString> key = handoffItem(url, QStringLiteral("key"));
    // An entry exists only if the key was present and valid, so `*key` may be read wherever
    // `entry` has been tested first. The && chain below relies on that order.
    const std::optional<DockAppEntry> entry = key && isValidKey(*key) ? registry_.entry(*key) : std::nullopt;
    const std::optional<QString> challenge = handoffItem(url, QStringLiteral("challenge"));
    const std::optional<QString> state = handoffItem(url, QStringLiteral("state"));
    // In order: the format, the dock app, that it asked itself (the owner
    // of its bus name, running from its bundle), then the proof key.
    const bool accepted = handoffItem(url, QStringLiteral("v")) == QLatin1String("1") && entry
                          && handoffItem(url, QStringLiteral("bundle")) == entry->bundleId()
                          && QFileInfo(entry->path()).isDir() && !sender.isEmpty() && ownerOfApp(*key) == sender
                          && runsFromBundle(sender, entry->path()) && challenge && pkce::isToken43(*challenge)
                          && state && isUuid(*state);
    if (!accepted) {
        appLog(QStringLiteral("dockapps: auth request dropped"));
        return;
    }
    const QDateTime now = platform::Clock::current().now();
    const QList<QDateTime> minted = mintTimes_.value(*key);
    // Counts this dock app's mints of the last 60 seconds: one 59,999 ms old counts, one 60,000 ms
    // old does not. The times are recorded in mint(), so a parked or queued request adds nothing
    // until it is minted.
    const auto recent = std::count_if(minted.begin(), minted.end(), [&now](const QDateTime& time) {
        return ageMs(time, now) < std::chrono::milliseconds(kThrottleWindow).count();
    });
    if (recent >= kMaxMintsPerMinute) {
        appLog(QStringLiteral("dockapps: ") + *key + QStringLiteral(" sign-in requests throttled"));
        return;
    }
    const AuthRequest request{*key, *challenge, *state, now, sender};
    if (isSignedIn && isSignedIn())
        mint(request);
    else
        park(request);
}

// Starts the code request for a dock app unless one is already running. The entry is read again
// because a parked or queued request may outlast its dock app; without an entry the request ends
// here.
void DockApps::mint(const AuthRequest& request)
{
    const std::optional<DockAppEntry> entry = registry_.entry(request.key);
    if (!entry)
        return;
    if (inFlight_.contains(request.key)) {
        // The insert replaces a request already waiting under this key, so only the latest one is
        // kept for mintTask to pick up.
        queued_.insert(request.key, request);
        return;
    }
    inFlight_.insert(request.key);
    const QDateTime now = platform::Clock::current().now();
    QList<QDateTime>& times = mintTimes_[request.key];
    times.append(now);
    // Drops the times that have left the window, so the list doesn't grow with each mint.
    times.erase(std::remove_if(times.begin(), times.end(),
                               [&now](const QDateTime& time) {
                                   return ageMs(time, now) >= std::chrono::milliseconds(kThrottleWindow).count();
                               }),
                times.end());
    mintTask(self_, request, *entry);
}

// Parameters are taken by value because the coroutine outlives its caller's frame. The manager may
// go during the wait, hence the weak pointer, locked again afterwards.
QCoro::Task<> DockApps::mintTask(std::weak_ptr<DockApps*> weak, AuthRequest request, DockAppEntry entry)
{
    co_await mintNow(weak, request, entry, false);
    const auto self = weak.lock();
    if (!self)
        co_return;
    DockApps& apps = **self;
    // The mark must be cleared before the queued request is minted, or mint() would only queue it
    // again.
    apps.inFlight_.remove(request.key);
    if (!apps.queued_.contains(request.key))
        co_return;
    const AuthRequest next = apps.queued_.take(request.key);
    // The host may have signed out while the request was queued, so the sign-in is asked for anew.
    if (apps.isSignedIn && apps.isSignedIn())
        apps.mint(next);
    else
        apps.park(next);
}

// Keeps a request until sessionChanged() takes it up or its timer answers with
// "signed_out_cancelled". Asks for the host's sign-in window each time.
void DockApps::park(const AuthRequest& request)
{
    QList<AuthRequest>& list = parked_[request.key];
    list.append(request);
    // The oldest requests give way first. The timer of a dropped one later finds no matching state
    // and does nothing.
    while (list.size() > kMaxParked)
        list.removeFirst();
    if (showSignIn)
        showSignIn();
    appLog(QStringLiteral("dockapps: ") + request.key + QStringLiteral(" sign-in waits for host sign-in"));
    std::weak_ptr<DockApps*> weak = self_;
    // The timer holds key and state instead of a position in the list, because the list can change
    // or be cleared before it fires.
    platform::Scheduler::current().after(kParkedFor, nullptr, [weak, key = request.key, state = request.state] {
        const auto self = weak.lock();
        if (!self)
            return;
        DockApps& apps = **self;
        auto found = apps.parked_.find(key);
        if (found == apps.parked_.end())
            return;
        QList<AuthRequest>& waiting = found.value();
        const auto it = std::find_if(waiting.begin(), waiting.end(),
                                     [&state](const AuthRequest& parked) { return parked.state == state; });
        if (it == waiting.end())
            return;
        // Copied before the erase, which invalidates `it`.
        const QString sender = it->sender;
        waiting.erase(it);
        if (waiting.isEmpty())
            apps.parked_.erase(found);
        // Looked up only now, since the dock app may have been removed during the wait.
        if (const std::optional<DockAppEntry> entry = apps.registry_.entry(key)) {
            apps.replyTo(*entry, {{QStringLiteral("error"), QStringLiteral("signed_out_cancelled")},
                                  {QStringLiteral("state"), state}},
                         sender);
        }
    });
}

// Gets the host's token, asks the server for a code and turns the answer into a reply, a renewed
// parking or one retry. The manager is locked afresh after each wait whose result needs it, and
// `retried` limits the repeat to one.
QCoro::Task<> DockApps::mintNow(std::weak_ptr<DockApps*> weak, AuthRequest request, DockAppEntry entry, bool retried)
{
    std::function<QCoro::Task<std::optional<QString>>()> tokenHook;
    // The hook is copied into this frame, so it stays alive while its own coroutine runs even if
    // the manager goes meanwhile.
    if (const auto self = weak.lock())
        tokenHook = (*self)->token;
    if (!tokenHook)
        co_return;
    const std::optional<QString> token = co_await tokenHook();
    {
        const auto self = weak.lock();
        if (!self)
            co_return;
        // No token is treated as signed out: the request waits for a sign-in and gets no error.
        if (!token) {
            (*self)->park(request);
            co_return;
        }
    }
    const QJsonObject body{
        {QStringLiteral("p_app_key"), request.key},
        {QStringLiteral("p_code_challenge"), request.challenge},
        {QStringLiteral("p_app_label"), entry.label},
    };
    const QString name = QStringLiteral("desktop_app_handoff_begin");
    const api::RpcResult answer = co_await api::rpc(name, body, token);
    const auto self = weak.lock();
    if (!self)
        co_return;
    DockApps& apps = **self;
    // The state goes back unchanged, so the dock app can match the reply to its request.
    const auto replyWith = [&](const QString& itemName, const QString& value) {
        apps.replyTo(entry, {{itemName, value}, {QStringLiteral("state"), request.state}}, request.sender);
    };
    if (!answer.ok()) {
        appLog(QStringLiteral("dockapps: begin ") + request.key + QStringLiteral(" network error"));
        replyWith(QStringLiteral("error"), QStringLiteral("network"));
        co_return;
    }
    const api::Response& response = answer.value();
    if (response.status == 401) {
        apps.park(request);
        co_return;
    }
    // Anything but a JSON object becomes an empty one, so the lookups below find undefined values
    // and the answer ends as a refusal.
    const QJsonObject object = response.json && response.json->isObject() ? response.json->toObject() : QJsonObject();
    const QJsonValue code = object.value(QLatin1String("code"));
    if (response.status >= 200 && response.status <= 299 && response.json && response.json->isObject()
        && object.value(QLatin1String("success")) == QJsonValue(true) && code.isString()
        && pkce::isToken43(code.toString())) {
        appLog(QStringLiteral("dockapps: begin ") + request.key + QStringLiteral(" ok"));
        replyWith(QStringLiteral("code"), code.toString());
        co_return;
    }
    const QJsonValue error = object.value(QLatin1String("error"));
    // Without an error text the status stands in: a 500 gives "HTTP 500", which matches none of
    // the words below and is answered with "denied". A 2xx answer with a malformed code ends the
    // same way.
    const QString word = error.isString() ? error.toString() : QStringLiteral("HTTP %1").arg(response.status);
    appLog(QStringLiteral("dockapps: begin ") + request.key + QStringLiteral(" refused: ") + word.left(kMaxLoggedWord));
    if (word == QLatin1String("auth_required")) {
        apps.park(request);
    } else if (word == QLatin1String("session_unknown") && !retried) {
        const std::chrono::milliseconds wait = kSessionUnknownRetry;
        co_await platform::Clock::current().sleep(wait);
        co_await mintNow(weak, request, entry, true);
    } else if (word == QLatin1String("too_many_apps") || word == QLatin1String("rate_limited")) {
        replyWith(QStringLiteral("error"), word);
    } else {
        replyWith(QStringLiteral("error"), QStringLiteral("denied"));
    }
}

void DockApps::replyTo(const DockAppEntry& entry, const QMap<QString, QString>& items, const QString& sender)
{
    // Sorted by name: "code" or "error", then "state".
    QUrlQuery query;
    // QUrlQuery leaves "+" alone and reads "%" as the start of an encoded character, so values are
    // encoded beforehand: "a+b" travels as "a%2Bb".
    for (auto it = items.begin(); it != items.end(); ++it)
        query.addQueryItem(it.key(), QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
    QUrl url;
    url.setScheme(shell::RunnerConfig::scheme(entry.key));
    url.setHost(QStringLiteral("auth"));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!url.isValid())
        return;
    // Only to the connection that asked, and only while it still holds the
    // dock app's name: a reply carries a code that signs in.
    if (sender.isEmpty() || ownerOfApp(entry.key) != sender) {
        appLog(QStringLiteral("dockapps: reply to ") + entry.key + QStringLiteral(" failed: the app left"));
        return;
    }
    const QString busName = platform::SingleInstance::busNameFor(entry.bundleId());
    const QString token = platform::apps::newActivationToken(env_.hostBundleId);
    // The lambda captures nothing and takes everything as by-value parameters: the closure dies at
    // the end of this statement, while the coroutine may still be waiting and owns only its
    // parameters. The task isn't awaited, so a failed delivery is only logged.
    [](QDBusConnection bus, QString destination, QString name, QList<QUrl> urls, QString activation,
       QString key) -> QCoro::Task<> {
        const bool delivered = co_await platform::apps::open(bus, destination, name, urls, activation);
        if (!delivered)
            appLog(QStringLiteral("dockapps: reply to ") + key + QStringLiteral(" failed: no answer"));
    }(env_.bus, sender, busName, {url}, token, entry.key);
}

// A session value means signed in: the token is remembered and parked requests go on. No value
// means signed out: the dock apps are revoked with the remembered token.
void DockApps::sessionChanged(const std::optional<QString>& value, const std::optional<QString>& accessToken)
{
    if (value) {
        // A change without a token keeps the earlier one, which the revocation at sign-out needs.
        if (accessToken)
            lastToken_ = accessToken;
        QList<AuthRequest> waiting;
        for (const QList<AuthRequest>& list : std::as_const(parked_))
            waiting.append(list);
        // Requests are copied out and the map cleared before minting, because mint() can lead back
        // to park(), which would change the map during the loop.
        parked_.clear();
        const QDateTime now = platform::Clock::current().now();
        for (const AuthRequest& request : std::as_const(waiting)) {
            // Age runs from the request's arrival, so being parked again doesn't extend it.
            if (ageMs(request.received, now) < std::chrono::milliseconds(kParkedFor).count())
                mint(request);
        }
        return;
    }
    if (!lastToken_ || registry_.all().isEmpty())
        return;
    // Taking the token out makes a repeated sign-out notice do nothing.
    revokeAll(*std::exchange(lastToken_, std::nullopt));
}

// Tries at most twice, with a pause between; the result of the second try is not looked at beyond
// its log line.
QCoro::Task<> DockApps::revokeAll(QString token)
{
    const std::optional<QString> everyApp;
    const bool revoked = co_await revokeRpc(everyApp, token);
    if (revoked)
        co_return;
    const std::chrono::milliseconds wait = kRevokeRetry;
    co_await platform::Clock::current().sleep(wait);
    co_await revokeRpc(everyApp, token);
}

// Without a key the body carries an explicit JSON null and the log says "all". A network error and
// a status outside 200 to 299 both return false, so revokeAll() retries after either.
QCoro::Task<bool> DockApps::revokeRpc(std::optional<QString> key, QString token)
{
    const QJsonObject body{{QStringLiteral("p_app_key"), key ? QJsonValue(*key) : QJsonValue(QJsonValue::Null)}};
    const QString name = QStringLiteral("desktop_app_handoff_revoke");
    const std::optional<QString> bearer = token;
    const api::RpcResult answer = co_await api::rpc(name, body, bearer);
    if (!answer.ok()) {
        appLog(QStringLiteral("dockapps: revoke network error"));
        co_return false;
    }
    const int status = answer.value().status;
    appLog(QStringLiteral("dockapps: revoke %1 HTTP %2").arg(key.value_or(QStringLiteral("all"))).arg(status));
    co_return status >= 200 && status <= 299;
}

} // namespace nuvaro::dockapps
