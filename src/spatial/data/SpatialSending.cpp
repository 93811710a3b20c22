/*
 * Sends a drafted chat message or email and answers with a card for the result or an error value.
 * A message goes from the user's id and chat list to one chosen chat and a single inserted row. An
 * email goes from a checked address and a token to a webmail session, which is opened, used for
 * one send and closed; without a mailbox the draft goes to the user's mail app instead. Both share
 * `cache`, which keeps message ids between attempts and the webmail base between emails. Steps run
 * strictly in sequence, and the first failure that matters ends the call.
 */
#include "spatial/data/SpatialDrafts.h"

#include "spatial/data/SpatialDraftCards.h"
#include "spatial/data/SpatialIntentParser.h"
#include "spatial/data/SpatialJSON.h"
#include "spatial/data/SpatialQueries.h"

#include "platform/AppLog.h"
#include "platform/net/ServiceClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <chrono>

namespace nuvaro::spatial::SpatialDrafts {

namespace Map = SpatialMap;

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kMailTimeout = 30s;
// Shorter than the mail timeout because sendEmail awaits the close before it reports the outcome
// of the send.
constexpr std::chrono::milliseconds kCloseAfterSend = 5s;

bool isSuccess(int status) { return status >= 200 && status < 300; }

// `path` under the webmail base, which may itself have a path.
QUrl under(const QUrl& base, const QString& path)
{
    // setPath replaces the whole path, so the base's own is carried over: "/mail" and
    // "api/session" give "/mail/api/session". `path` must come without a leading slash, and the
    // base's query and fragment are dropped.
    QUrl url = base;
    QString prefix = url.path();
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    url.setPath(prefix + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// Sets neither cookie nor cancel token; callers add them where wanted, and closeSession
// deliberately leaves the token out.
platform::HttpRequest mailRequest(const QUrl& base, QByteArray method, const QString& path,
                                  std::chrono::milliseconds timeout)
{
    platform::HttpRequest request;
    request.method = std::move(method);
    request.url = under(base, path);
    request.headers.set("Accept", "application/json");
    request.idleTimeout = timeout;
    return request;
}

QByteArray jsonBytes(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// Ends the mailbox session; its outcome changes nothing (the session runs
// out on the server's side anyway), and it is sent even when the caller
// cancelled.
QCoro::Task<void> closeSession(platform::ServiceClient webmail, QUrl base, QByteArray cookie,
                               std::chrono::milliseconds timeout)
{
    platform::HttpRequest request = mailRequest(base, "DELETE", QStringLiteral("api/session"), timeout);
    if (!cookie.isEmpty())
        request.headers.set("Cookie", cookie);
    co_await webmail.send(std::move(request));
}

// Used when the session answer names no mailbox. Nothing is sent from here, so the resulting card
// speaks of a handover, not of a sent email.
Query<SpatialItem> handToMailApp(Outside outside, QString email, QString subject, QString body)
{
    const std::optional<QUrl> link = Map::mailtoURL(email, subject, body);
    if (!link)
        co_return SpatialDataError::refused(QStringLiteral("This email is too long to hand to your mail app."));
    // The callback may be empty; that and a false return end in the same error.
    if (!outside.openUrl || !outside.openUrl(*link))
        co_return SpatialDataError::server(QStringLiteral("Couldn't open your mail app."));
    platform::appLog(QStringLiteral("Spatial: email handed to mailto (no Nuvaro mailbox)"));
    co_return Map::emailHandedOffItem(email);
}

} // namespace

Query<SpatialItem> sendMessage(SpatialAPI api, Cache cache, std::optional<QString> chatId, QString recipient,
                               QString body, std::optional<QString> source, CancelToken cancel)
{
    // Trimming comes first, so a draft of blanks is refused before any request, and the same
    // trimmed text goes into the draft key, the row and the card.
    const QString text = body.trimmed();
    if (text.isEmpty())
        co_return SpatialDataError::refused(QStringLiteral("The message is empty."));
    SpatialResult<QString> me = co_await SpatialQueries::userId(api);
    if (!me.ok())
        co_return std::move(me).error();
    // The list is needed even when a chat id is given: the id must be found in it, and the chosen
    // entry supplies the name for errors and the card.
    SpatialResult<QList<SpatialConversation>> chats = co_await SpatialQueries::conversations(api, cancel);
    if (!chats.ok())
        co_return std::move(chats).error();

    std::optional<SpatialConversation> chat;
    if (chatId && !chatId->isEmpty()) {
        for (const SpatialConversation& listed : chats.value())
            if (listed.id == *chatId)
                chat = listed;
        // A given id that is not listed ends the call. Falling back to the recipient's name could
        // deliver the text to a different chat.
        if (!chat)
            co_return SpatialDataError::notFound(QStringLiteral("That chat isn't available any more."));
    } else {
        // By name, exactly one match is required: two or more give the ambiguity error and none
        // gives noChat, so the code never picks between namesakes.
        const QList<SpatialConversation> exact = SpatialConversation::exact(chats.value(), recipient, false);
        if (exact.size() > 1)
            co_return ambiguousChat(recipient, exact);
        if (exact.isEmpty())
            co_return noChat(recipient);
        chat = exact.first();
    }

    // One id per draft until the service has it: a retry after an uncertain
    // failure is then dropped by the service's duplicate rule.
    const std::optional<QString> key =
        source ? std::optional<QString>(Map::draftKey(*source, chat->id, text)) : std::nullopt;
    // Without a source there is no key, and each attempt gets a random id, so a repeated call
    // counts as a new message.
    const QString id =
        key ? cache->messageId(*key) : QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QJsonObject row{{QStringLiteral("id"), id},
                          {QStringLiteral("conversation_id"), chat->id},
                          {QStringLiteral("sender_id"), me.value()},
                          {QStringLiteral("content"), text},
                          {QStringLiteral("message_type"), QStringLiteral("text")}};
    const QString table = QStringLiteral("chat_messages");
    // Asks the service to skip a row whose id it already has instead of reporting a conflict, so a
    // retry of a message that did arrive ends as a success.
    const QString prefer = QStringLiteral("resolution=ignore-duplicates,return=representation");
    SpatialResult<SpatialAPI::Answer> answer = co_await api.insert(table, row, prefer, cancel);
    // Both failure exits leave the cached id in place, which is what allows a later attempt to
    // reuse it.
    if (!answer.ok())
        co_return std::move(answer).error();
    if (!isSuccess(answer.value().status)) {
        platform::appLog(QStringLiteral("Spatial: send message failed status=%1").arg(answer.value().status));
        co_return Map::chatSendError(answer.value().status, answer.value().body, chat->displayName());
    }
    // Forgotten only after success; otherwise the same text sent again on purpose could be dropped
    // as a duplicate.
    if (key)
        cache->forgetMessageId(*key);
    platform::appLog(QStringLiteral("Spatial: message sent"));
    co_return Map::messageSentItem(*chat, text);
}

// Returns a plain URL, not a result: when the setting can't be read, webmailEndpoint chooses
// without a configured value. A base already in the cache is returned without a request.
QCoro::Task<QUrl> webmailBase(SpatialAPI api, Cache cache, Outside outside, CancelToken cancel)
{
    if (cache->webmailBase) {
        QUrl known = *cache->webmailBase;
        co_return known;
    }
    const SpatialAPI::QueryPairs query{{QStringLiteral("key"), QStringLiteral("eq.endpoint_webmail")},
                                       {QStringLiteral("select"), QStringLiteral("value")}};
    const QString table = QStringLiteral("system_config");
    SpatialResult<QJsonValue> reply = co_await api.get(table, query, SpatialAPI::kTimeout, cancel);
    const QList<QJsonObject> rows = reply.ok() ? SpatialJSON::dicts(reply.value()) : QList<QJsonObject>();
    // value(0) on an empty list gives an empty object, so a failed query and a missing row both
    // end as "not configured".
    const std::optional<QString> configured = SpatialJSON::str(rows.value(0).value(QLatin1String("value")));
    const Map::WebmailChoice choice = Map::webmailEndpoint(configured, outside.webmailDefault, outside.serviceDomain);
    // Logged only when a configured value was turned down; having none at all is an ordinary case.
    if (configured && !choice.accepted)
        platform::appLog(QStringLiteral("Spatial: webmail endpoint outside the service, using the default"));
    QUrl chosen = choice.url;
    cache->webmailBase = chosen;
    co_return chosen;
}

Query<SpatialItem> sendEmail(SpatialAPI api, Cache cache, Outside outside, QString to, QString subject, QString body,
                             CancelToken cancel)
{
    // Checked before the token is fetched, so a mistyped recipient costs no request. Later steps
    // use the parsed address, not the raw input.
    const std::optional<QString> address = SpatialIntentParser::emailAddress(to);
    if (!address)
        co_return SpatialDataError::refused(QStringLiteral("\u201c%1\u201d isn't an email address.").arg(to));
    const QString email = *address;
    SpatialResult<QString> token = co_await api.jwt();
    if (!token.ok())
        co_return std::move(token).error();
    const QUrl base = co_await webmailBase(api, cache, outside, cancel);
    // webmailBase can't report a cancellation, so it is checked here, before a session is opened
    // that would then have to be closed.
    if (cancel.isCancelled())
        co_return SpatialDataError::cancelled();

    // The transport keeps no cookies: the session's own go back by hand, on
    // this call's requests only.
    platform::ServiceClient webmail(base);
    platform::HttpRequest open = mailRequest(base, "POST", QStringLiteral("api/session"), kMailTimeout);
    open.headers.set("Content-Type", "application/json");
    open.body = jsonBytes(QJsonObject{{QStringLiteral("token"), token.value()}});
    open.cancel = cancel;
    platform::JsonResult session = co_await webmail.send(std::move(open));
    if (!session.ok()) {
        co_return SpatialAPI::transportError(session.error());
    }
    const int sessionStatus = session.value().status;
    if (!isSuccess(sessionStatus)) {
        if (sessionStatus == 403)
            co_return SpatialDataError::refused(QStringLiteral("This Nuvaro account can't send email from here."));
        if (sessionStatus == 401)
            co_return SpatialDataError::signedOut();
        platform::appLog(QStringLiteral("Spatial: mail session failed status=%1").arg(sessionStatus));
        co_return SpatialDataError::server(
            QStringLiteral("Nuvaro Mail isn't reachable right now (HTTP %1).").arg(sessionStatus));
    }
    // The answer may carry several Set-Cookie headers; they become one Cookie value. It may be
    // empty, and the header is then left out of later requests.
    const QByteArray cookie = Map::cookieHeader(session.value().headers.values("Set-Cookie"));
    // A reply that isn't a JSON object gives an undefined value, which takes the same path as an
    // account without a mailbox.
    const QJsonValue mailbox = session.value().json.isObject()
                                   ? session.value().json.toObject().value(QLatin1String("mailbox"))
                                   : QJsonValue(QJsonValue::Undefined);

    if (!mailbox.isObject()) {
        // The session is of no use without a mailbox, so it is closed before the mail app takes
        // over.
        co_await closeSession(webmail, base, cookie, kMailTimeout);
        co_return co_await handToMailApp(outside, email, subject, body);
    }

    platform::HttpRequest send = mailRequest(base, "POST", QStringLiteral("api/compose/send"), kMailTimeout);
    send.headers.set("Content-Type", "application/json");
    if (!cookie.isEmpty())
        send.headers.set("Cookie", cookie);
    send.body = jsonBytes(QJsonObject{{QStringLiteral("to"), QJsonArray{email}},
                                      {QStringLiteral("subject"), subject},
                                      {QStringLiteral("text"), body}});
    send.cancel = cancel;
    platform::JsonResult sent = co_await webmail.send(std::move(send));
    // Closed before the send result is looked at, so each return below leaves after the close
    // request, whether the send failed, was cancelled or went through.
    co_await closeSession(webmail, base, cookie, kCloseAfterSend);

    const std::optional<QString> sending = QStringLiteral("email");
    // The "email" argument is passed here but not for the session request, because only at this
    // point may a message already have left.
    if (!sent.ok())
        co_return SpatialAPI::transportError(sent.error(), sending);
    const int status = sent.value().status;
    // Must come before the general failure check: an uncertain status is reported as possibly
    // sent, so that the user doesn't take it for a plain failure and send twice.
    if (SpatialAPI::isUncertain(status))
        co_return SpatialDataError::maybeSent(*sending);
    if (!isSuccess(status)) {
        platform::appLog(QStringLiteral("Spatial: email send failed status=%1").arg(status));
        if (status == 400)
            co_return SpatialDataError::refused(
                QStringLiteral("The mail server refused this email. Check the address and subject."));
        co_return SpatialDataError::server(
            QStringLiteral("Nuvaro Mail couldn't send this email right now (HTTP %1). It may be in Drafts.").arg(status));
    }
    platform::appLog(QStringLiteral("Spatial: email sent"));
    // The sender's address for the card comes from the mailbox in the session answer, not from the
    // reply to the send.
    co_return Map::emailSentItem(email, subject, SpatialJSON::str(mailbox.toObject().value(QLatin1String("email"))));
}

} // namespace nuvaro::spatial::SpatialDrafts
