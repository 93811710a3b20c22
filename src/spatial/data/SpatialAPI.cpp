/*
 * Runs the service calls as coroutines down one path: rpc(), get() and insert() build a request,
 * exchange() fetches a token and sends it, and the outcome becomes a value or a SpatialDataError.
 * Reads go on through exchangeJson(), which turns a failed status into an error. insert() hands
 * most statuses back with their body, so that its caller can tell refusals apart with
 * chatSendError(). The operations are const and copy what they need before they wait, which lets
 * calls overlap. The two namespaces at the end read the user id from a token and word a refused
 * chat message.
 */
#include "spatial/data/SpatialAPI.h"

#include "spatial/data/SpatialIntentParser.h"
#include "spatial/data/SpatialJSON.h"

#include "platform/AppLog.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>

namespace nuvaro::spatial {
namespace {

using platform::CancelToken;
using platform::HttpError;
using platform::JsonResult;

// The longest service "message" a status error quotes.
constexpr qsizetype kMaxDetail = 120;
// The longest filter term.
constexpr qsizetype kMaxTerm = 80;

QByteArray jsonObjectBytes(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

} // namespace

SpatialAPI::SpatialAPI(TokenProvider token, QUrl base) : m_token(std::move(token)), m_service(std::move(base)) {}

QCoro::Task<SpatialResult<QString>> SpatialAPI::jwt() const
{
    // A copy: the client may go away while the provider runs.
    const TokenProvider provider = m_token;
    // Stays empty when there is no provider, so that case falls into the signed-out check below;
    // calling an empty std::function would throw.
    std::optional<QString> token;
    if (provider)
        token = co_await provider();
    if (!token || token->isEmpty())
        co_return SpatialDataError::signedOut();
    QString value = *token;
    co_return value;
}

QCoro::Task<SpatialResult<QJsonValue>> SpatialAPI::rpc(QString name, QJsonObject params,
                                                       std::chrono::milliseconds timeout, CancelToken cancel) const
{
    platform::HttpRequest request;
    request.method = "POST";
    request.url = QUrl(QStringLiteral("rpc/") + name);
    request.headers.set("Content-Type", "application/json");
    // Empty `params` still give a body, "{}", so the declared content type holds.
    request.body = jsonObjectBytes(params);
    request.idleTimeout = timeout;
    request.cancel = std::move(cancel);
    // The user's words for the procedure, not its name, go into error texts and the log.
    const QString what = label(name);
    co_return co_await exchangeJson(std::move(request), what);
}

QCoro::Task<SpatialResult<QJsonValue>> SpatialAPI::get(QString table, QueryPairs query,
                                                       std::chrono::milliseconds timeout, CancelToken cancel) const
{
    // Joined by hand from a list, not a map: the order is kept, and a key given twice (two bounds
    // on one column) stays as two pairs.
    QStringList pairs;
    pairs.reserve(query.size());
    for (const auto& [key, value] : query)
        pairs.append(encode(key) + QLatin1Char('=') + encode(value));

    QUrl url;
    // Set as a path, so a "?" or "#" in the name is encoded and cannot start a query or fragment.
    url.setPath(table);
    // encode() has already escaped the pairs. Strict mode takes them as they are and makes the URL
    // invalid on a malformed query, where tolerant mode would try to repair it.
    url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    // An empty table would address the service's base itself, so it ends here, before a token is
    // asked for.
    if (!url.isValid() || table.isEmpty())
        co_return SpatialDataError::server(QStringLiteral("Bad request."));

    platform::HttpRequest request;
    request.url = url;
    request.idleTimeout = timeout;
    request.cancel = std::move(cancel);
    const QString what = label(table);
    co_return co_await exchangeJson(std::move(request), what);
}

QCoro::Task<SpatialResult<SpatialAPI::Answer>> SpatialAPI::insert(QString table, QJsonObject row, QString prefer,
                                                                  CancelToken cancel,
                                                                  std::chrono::milliseconds timeout) const
{
    QUrl url;
    url.setPath(table);
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Prefer", prefer.toUtf8());
    request.body = jsonObjectBytes(row);
    request.idleTimeout = timeout;
    request.cancel = std::move(cancel);
    // Naming what is sent makes exchange() report unclear outcomes as maybeSent, so the user is
    // not told that a message failed when it may have been stored.
    const std::optional<QString> sending = QStringLiteral("message");
    SpatialResult<platform::JsonResponse> answer = co_await exchange(std::move(request), sending);
    if (!answer.ok())
        co_return std::move(answer).error();
    // The one status turned into an error here; a 403 or 400, say, goes back as an Answer whose
    // status and body fit chatSendError().
    if (answer.value().status == 401)
        co_return SpatialDataError::signedOut();
    Answer reply{answer.value().status, std::move(answer.value().raw)};
    co_return reply;
}

// Shared by reads and sends. An ok result means only that an answer came: callers must still look
// at its status. Without `sending`, gateway statuses such as 502 pass through like the others.
QCoro::Task<SpatialResult<platform::JsonResponse>> SpatialAPI::exchange(platform::HttpRequest request,
                                                                       std::optional<QString> sending) const
{
    // Copies first: the client may go away while this call waits.
    platform::ServiceClient service = m_service;
    SpatialResult<QString> token = co_await jwt();
    if (!token.ok())
        co_return std::move(token).error();
    // The provider may take a while, and a cancel during that wait must stop the request before it
    // leaves. The token has to be read here, as `request` is moved away below.
    if (request.cancel.isCancelled())
        co_return SpatialDataError::cancelled();

    const std::optional<QString> bearer = token.value();
    JsonResult result = co_await service.send(std::move(request), bearer);
    if (!result.ok())
        co_return transportError(result.error(), sending);
    // Only a send needs this doubt; a read that met a 502 can simply be repeated, and httpError()
    // words it.
    if (sending && isUncertain(result.value().status))
        co_return SpatialDataError::maybeSent(*sending);
    platform::JsonResponse response = std::move(result).value();
    co_return response;
}

QCoro::Task<SpatialResult<QJsonValue>> SpatialAPI::exchangeJson(platform::HttpRequest request, QString what) const
{
    SpatialResult<platform::JsonResponse> answer = co_await exchange(std::move(request), std::nullopt);
    if (!answer.ok())
        co_return std::move(answer).error();
    const platform::JsonResponse& reply = answer.value();
    if (!reply.isSuccess()) {
        // Logs the label and status only, leaving out the body, which may hold user data.
        platform::appLog(QStringLiteral("Spatial: %1 HTTP %2").arg(what).arg(reply.status));
        co_return httpError(reply.status, reply.raw, what);
    }
    // A success status does not prove a usable body, so one that did not parse is an error and not
    // an empty result.
    if (reply.notJson)
        co_return SpatialDataError::server(QStringLiteral("Nuvaro sent an unreadable answer for %1.").arg(what));
    // Callers get an explicit null in place of Qt's undefined value, which stands for a missing
    // entry.
    QJsonValue value = reply.json.isUndefined() ? QJsonValue(QJsonValue::Null) : reply.json;
    co_return value;
}

// Statuses such as 500 and 503 are not counted: a send that meets them gets its answer back as a
// plain failure.
bool SpatialAPI::isUncertain(int status) { return status == 502 || status == 504 || status == 520 || status == 524; }

// The order of the tests decides the result. Cancelled, unreachable and invalid requests come
// first because they keep their meaning for a send too; after them `sending` turns whatever is
// left into maybeSent. A time-out is therefore timedOut for a read but maybeSent for a message.
SpatialDataError SpatialAPI::transportError(const HttpError& error, const std::optional<QString>& sending)
{
    if (error.kind == HttpError::Kind::Cancelled)
        return SpatialDataError::cancelled();
    if (error.kind == HttpError::Kind::Network && error.cause == HttpError::Cause::Unreachable)
        return SpatialDataError::offline();
    // Refused before anything left: nothing can have been sent.
    if (error.kind == HttpError::Kind::InvalidRequest)
        return SpatialDataError::server(QStringLiteral("Bad request."));
    if (sending)
        return SpatialDataError::maybeSent(*sending);
    if (error.kind == HttpError::Kind::Timeout)
        return SpatialDataError::timedOut();
    if (error.kind == HttpError::Kind::Network && error.cause == HttpError::Cause::ConnectionLost)
        return SpatialDataError::offline();
    return SpatialDataError::server(QStringLiteral("Network error (%1). Try again.").arg(error.networkCode));
}

// Statuses with a fixed meaning are picked first, so 504 is a time-out and never reaches the
// general text for 500 and above. Only what remains, such as 400 or 409, may quote the service's
// own message.
SpatialDataError SpatialAPI::httpError(int status, const QByteArray& body, const QString& what)
{
    switch (status) {
    case 401:
        return SpatialDataError::signedOut();
    case 403:
        return SpatialDataError::refused(QStringLiteral("Nuvaro didn't allow access to %1.").arg(what));
    case 404:
        return SpatialDataError::server(QStringLiteral("Nuvaro can't find %1 on the server.").arg(what));
    case 408:
    case 504:
        return SpatialDataError::timedOut();
    case 429:
        return SpatialDataError::server(QStringLiteral("Nuvaro is busy right now. Try again in a moment."));
    default:
        break;
    }
    if (status >= 500)
        return SpatialDataError::server(
            QStringLiteral("Nuvaro couldn't load %1 right now (HTTP %2).").arg(what).arg(status));

    QString detail;
    const platform::ParsedJson parsed = platform::parseJsonBody(body);
    if (parsed.value.isObject()) {
        const std::optional<QString> message = SpatialJSON::str(parsed.value.toObject().value(QLatin1String("message")));
        // A longer message is dropped whole, not cut: 120 characters are quoted, 121 leave just
        // the status.
        if (message && message->size() <= kMaxDetail)
            detail = QStringLiteral(": ") + *message;
    }
    // `detail` is filled in last, so a "%1" inside the service's message is not taken for a
    // placeholder by a later arg().
    return SpatialDataError::server(QStringLiteral("Nuvaro couldn't load %1 (HTTP %2)%3.").arg(what).arg(status).arg(detail));
}

// The phrases must fit in mid-sentence, as in "Nuvaro couldn't load your tasks (HTTP 400)." The
// match is exact and case-sensitive, so a new table or procedure reads as "that" until it is
// listed.
QString SpatialAPI::label(const QString& name)
{
    static const QList<QPair<QStringList, QString>> labels = {
        {{QStringLiteral("crm_contacts_search"), QStringLiteral("crm_contacts_quick_search")},
         QStringLiteral("your contacts")},
        {{QStringLiteral("invoice_list"), QStringLiteral("invoice_get")}, QStringLiteral("your invoices")},
        {{QStringLiteral("document_submissions")}, QStringLiteral("your contracts")},
        {{QStringLiteral("tasks")}, QStringLiteral("your tasks")},
        {{QStringLiteral("api_conversation_summaries"), QStringLiteral("chat_messages")}, QStringLiteral("your chats")},
        {{QStringLiteral("users")}, QStringLiteral("people")},
        {{QStringLiteral("ai_generate_reply")}, QStringLiteral("the AI writer")},
    };
    for (const auto& [names, text] : labels)
        if (names.contains(name))
            return text;
    return QStringLiteral("that");
}

// Works on UTF-8 bytes, so a character outside ASCII gives several escapes: "a&é" becomes
// "a%26%C3%A9".
QString SpatialAPI::encode(const QString& text)
{
    static const QByteArray kept = QByteArrayLiteral("-._~!$'()*,;:@/");
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString out;
    // Three characters for each byte is the worst case, so the string need not grow.
    out.reserve(bytes.size() * 3);
    for (const char byte : bytes) {
        // Unsigned, because a plain char may be negative and the shift below would then index
        // outside `hex`. For 0xC3 the two halves are 12 and 3, written "C3".
        const auto c = static_cast<unsigned char>(byte);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || (c < 0x80 && kept.contains(byte));
        if (plain) {
            out.append(QLatin1Char(byte));
        } else {
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[c >> 4]));
            out.append(QLatin1Char(hex[c & 0x0F]));
        }
    }
    return out;
}

// Removes the characters instead of escaping them: "50% off (new)" becomes "50 off new".
QString SpatialAPI::term(const QString& text)
{
    static const QString removed = QStringLiteral("*%_,()\"\\:;{}[]");
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text)
        if (!removed.contains(c))
            kept.append(c);
    // Collapsing comes after the removal, which can leave double spaces: "a * b" turns into "a b".
    // The cut is last, so the limit counts only characters that are kept.
    return kept.simplified().left(kMaxTerm);
}

namespace SpatialJWT {

std::optional<QString> userId(const QString& token)
{
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    QByteArray payload = pieces.at(1).toLatin1();
    // A token's payload uses the URL alphabet without padding. It is turned into standard Base64
    // and filled up to a multiple of four: 22 characters get two "=".
    payload.replace('-', '+').replace('_', '/');
    while (payload.size() % 4 != 0)
        payload.append('=');
    // Stops at the first bad character; the default decoding would skip it and yield different
    // bytes.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const platform::ParsedJson parsed = platform::parseJsonBody(*decoded);
    if (!parsed.value.isObject())
        return std::nullopt;
    const QJsonObject claims = parsed.value.toObject();
    const QLatin1String userIdKey("user_id");
    // Decided by presence, not by value: a "user_id" that is no UUID ends in none, even when "sub"
    // holds a good one.
    const std::optional<QString> claim = claims.contains(userIdKey) ? SpatialJSON::str(claims.value(userIdKey))
                                                                     : SpatialJSON::str(claims.value(QLatin1String("sub")));
    if (!claim)
        return std::nullopt;
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!uuid.match(*claim).hasMatch())
        return std::nullopt;
    // One spelling, so that ids which differ only in letter case compare equal.
    return claim->toLower();
}

} // namespace SpatialJWT

namespace SpatialMap {

// Goes from the most specific cause to the most general. A 403 that carries a privacy code must be
// worded as a privacy refusal, so the body patterns are tried before the status.
SpatialDataError chatSendError(int status, const QByteArray& body, const QString& recipient)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(body);
    // Text that is not valid UTF-8 matches none of the patterns, which leaves the status alone to
    // decide. The error flag is set by the decoding above.
    if (decoder.hasError())
        text.clear();

    static const QRegularExpression tos(QStringLiteral("tos_violation surface=([a-z_]+) category=([a-z_]+)"),
                                        QRegularExpression::CaseInsensitiveOption);
    // Both groups must be there before the second is read. Underscores become spaces for the user:
    // "hate_speech" is shown as "hate speech".
    if (const std::optional<QStringList> groups = SpatialIntentParser::match(tos, text); groups && groups->size() >= 2) {
        const QString category = QString(groups->at(1)).replace(QLatin1Char('_'), QLatin1Char(' ')).toLower();
        return SpatialDataError::refused(
            QStringLiteral("Nuvaro didn't send this message: it looks like it breaks the Terms of Service (%1). "
                           "Edit it and try again.")
                .arg(category));
    }
    static const QRegularExpression privacy(QStringLiteral(
        R"("code"\s*:\s*"QXP0[1-5]"|privacy_(message|call|add_to_group|voice_video|invite)_restricted)"));
    if (privacy.match(text).hasMatch())
        return SpatialDataError::refused(recipient + QStringLiteral("'s privacy settings don't allow messages from you."));
    // The body counts as much as the status here: a 400 that mentions row-level security is
    // refused too.
    if (status == 403 || text.contains(QLatin1String("42501")) || text.contains(QLatin1String("row-level security")))
        return SpatialDataError::refused(QStringLiteral("You can't post in this chat."));
    return SpatialAPI::httpError(status, body, QStringLiteral("the chat"));
}

} // namespace SpatialMap

} // namespace nuvaro::spatial
