/*
 * Turns the JSON objects posted by the engine page into typed messages and builds the JSON objects
 * that go back. parse() picks a reader by the "type" text, and the readers fetch members through
 * textValue() and stringValue(), which turn a missing or wrongly typed member into nothing so that
 * a default can step in. A message fails as a whole only when its type is unknown or a member it
 * cannot do without is missing. On the way out, the id found by userId() goes into tokenRequest(),
 * which embeds sessionMetadata() as text.
 */
#include "assistant/KovaProtocol.h"

#include "platform/Deployment.h"
#include "platform/StrictText.h"
#include "platform/TextRules.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>

#include <cmath>

namespace nuvaro::assistant::KovaProtocol {
namespace {

QString text(const char* source) { return QCoreApplication::translate("KovaProtocol", source); }

// The member when it is a JSON string of at least one character.
std::optional<QString> textValue(const QJsonObject& object, QLatin1String key)
{
    // A missing member reads as Undefined, which is no string, so absence and a wrong type end the
    // same way. Empty text counts as missing too, which lets callers fall through to their next
    // source or default.
    const QJsonValue value = object.value(key);
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

// The member when it is a JSON string, empty allowed.
std::optional<QString> stringValue(const QJsonObject& object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QUrl> httpsLink(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    // Strict mode refuses malformed text instead of repairing it. Any scheme but https, plain http
    // included, yields no link, and the item or card is kept without one.
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return url;
}

// A JSON array whose elements are all objects; anything else is no list.
QList<QJsonObject> objectList(const QJsonValue& value)
{
    QList<QJsonObject> objects;
    if (!value.isArray())
        return objects;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        // One stray element also discards the objects already gathered: [{"id": 1}, 3] gives an
        // empty list, not a list of one.
        if (!element.isObject())
            return {};
        objects.append(element.toObject());
    }
    return objects;
}

// A JSON number with a whole value within 64 bits, exactly (a large integer
// is no double's approximation of it).
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number || std::fabs(number) >= 9.2e18)
        return std::nullopt;
    // The double serves the checks only; toInteger() returns an integer as it was stored.
    // 9007199254740993 stays exact here, although the double above has rounded it to
    // 9007199254740992.
    return value.toInteger(static_cast<qint64>(number));
}

// A JSON number as text: whole numbers without a decimal point, others in the
// shortest form that reads back the same.
QString numberText(const QJsonValue& value)
{
    if (const std::optional<qint64> whole = wholeNumber(value))
        return QString::number(*whole);
    // Reached by fractions and by whole numbers beyond the bound of wholeNumber(): 2.50 gives
    // "2.5" and 1e300 gives "1e+300".
    return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
}

// The textual form of any JSON value, for an item id.
QString anyText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Double: return numberText(value);
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default: return QStringLiteral("null");
    }
}

KovaResults::Item resultItem(const QJsonObject& object)
{
    KovaResults::Item item;
    // Presence decides, not type: 42 becomes "42" and a null becomes the text "null". Only an
    // absent id gets a UUID, so parsing the same object twice then gives two different ids.
    item.id = object.contains(QLatin1String("id"))
                  ? anyText(object.value(QLatin1String("id")))
                  : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    item.type = stringValue(object, QLatin1String("type")).value_or(QString());
    // An empty title passes through stringValue() and stays empty; the default covers only a
    // missing or non-text one.
    item.title = stringValue(object, QLatin1String("title")).value_or(text("Untitled"));
    item.subtitle = stringValue(object, QLatin1String("subtitle"));
    item.description = stringValue(object, QLatin1String("description"));
    item.url = httpsLink(stringValue(object, QLatin1String("url")));
    item.imageURL = httpsLink(stringValue(object, QLatin1String("image_url")));
    item.metadata = scalars(object.value(QLatin1String("metadata")));
    return item;
}

std::optional<KovaCard::Action> cardAction(const QJsonObject& object)
{
    // "action" is consulted only when "id" is absent or not text. With neither, the action is
    // dropped, since there would be nothing to name it by.
    std::optional<QString> id = stringValue(object, QLatin1String("id"));
    if (!id)
        id = stringValue(object, QLatin1String("action"));
    if (!id)
        return std::nullopt;
    KovaCard::Action action;
    action.id = *id;
    action.label = stringValue(object, QLatin1String("label")).value_or(platform::text::capitalizeWords(*id));
    action.style = stringValue(object, QLatin1String("style"));
    return action;
}

KovaResults results(const QJsonObject& object)
{
    KovaResults results;
    for (const QJsonObject& element : objectList(object.value(QLatin1String("items"))))
        results.items.append(resultItem(element));
    results.domain = textValue(object, QLatin1String("domain")).value_or(QString());
    results.query = textValue(object, QLatin1String("query"));
    // The service's total may exceed the items delivered: 3 items with a total of 250 keep 250. A
    // total that is absent, fractional or sent as text falls back to the 3.
    results.total = wholeNumber(object.value(QLatin1String("total"))).value_or(results.items.size());
    return results;
}

std::optional<KovaConfirmation> confirmation(const QJsonObject& object)
{
    const std::optional<QString> id = textValue(object, QLatin1String("confirmation_id"));
    if (!id)
        return std::nullopt;
    KovaConfirmation confirmation;
    confirmation.id = *id;
    confirmation.details = textValue(object, QLatin1String("details"));
    const QJsonValue details = object.value(QLatin1String("details"));
    // Text details win. Structured ones are shown as indented JSON, trimmed because toJson() ends
    // with a line break; a number or Boolean leaves the details unset.
    if (!confirmation.details && (details.isObject() || details.isArray())) {
        const QJsonDocument document =
            details.isObject() ? QJsonDocument(details.toObject()) : QJsonDocument(details.toArray());
        confirmation.details = QString::fromUtf8(document.toJson(QJsonDocument::Indented)).trimmed();
    }
    // Strict internet date-time only: a bare date gives no expiry.
    if (const std::optional<QString> expires = textValue(object, QLatin1String("expires_at")))
        confirmation.expires = platform::StrictText::timestamp(*expires);
    confirmation.summary = textValue(object, QLatin1String("summary")).value_or(text("Kova wants to go ahead"));
    confirmation.mode = textValue(object, QLatin1String("mode")).value_or(QStringLiteral("tap"));
    return confirmation;
}

std::optional<KovaCard> card(const QJsonObject& object)
{
    const std::optional<QString> id = textValue(object, QLatin1String("card_id"));
    if (!id)
        return std::nullopt;
    KovaCard card;
    card.id = *id;
    // Only the first four elements are looked at; a malformed one among them
    // leaves a gap that later elements do not fill.
    const QList<QJsonObject> actions = objectList(object.value(QLatin1String("actions")));
    // With five well-formed objects of which the second has neither "id" nor "action", the card
    // ends up with three actions: the first, third and fourth.
    for (qsizetype i = 0; i < std::min<qsizetype>(actions.size(), 4); ++i) {
        if (std::optional<KovaCard::Action> action = cardAction(actions[i]))
            card.actions.append(*action);
    }
    card.kind = textValue(object, QLatin1String("kind")).value_or(QStringLiteral("link"));
    card.title = textValue(object, QLatin1String("title")).value_or(QStringLiteral("Kova"));
    card.body = textValue(object, QLatin1String("body"));
    card.url = httpsLink(textValue(object, QLatin1String("url")));
    const QJsonValue fields = object.value(QLatin1String("fields"));
    // Only the presence of fields is recorded; their contents are not kept in the card.
    card.hasFields = fields.isArray() && !fields.toArray().isEmpty();
    return card;
}

} // namespace

QUrl api() { return platform::Deployment::apiBase(); }
QUrl livekitURL() { return platform::Deployment::realtimeUrl(); }

QStringList capabilities() { return {QStringLiteral("avatar_emotion"), QStringLiteral("auth_rpc")}; }
QStringList desktopCapabilities() { return capabilities() << QString(docViewCapability); }

std::optional<KovaMessage> parse(const QJsonObject& object)
{
    const QJsonValue typeValue = object.value(QLatin1String("type"));
    if (!typeValue.isString())
        return std::nullopt;
    const QString type = typeValue.toString();
    // A stream id is optional: without one the message carries an empty id and is still delivered.
    const auto streamId = [&] { return textValue(object, QLatin1String("stream_id")).value_or(QString()); };

    if (type == QLatin1String("text_chunk")) {
        // stringValue() rather than textValue(), so an empty chunk is still a valid piece of the
        // stream and only a missing or non-text one is refused.
        const std::optional<QString> chunk = stringValue(object, QLatin1String("chunk"));
        if (!chunk)
            return std::nullopt;
        return message::TextChunk{streamId(), *chunk};
    }
    if (type == QLatin1String("text_complete"))
        return message::TextComplete{streamId(), textValue(object, QLatin1String("full_text")).value_or(QString())};
    if (type == QLatin1String("agent_busy")) {
        // The service's own label comes first, then the tool's name, then a translated default, so
        // a busy message always has something to show.
        std::optional<QString> label = textValue(object, QLatin1String("label"));
        if (!label)
            label = textValue(object, QLatin1String("tool_name"));
        return message::Busy{label.value_or(text("Working…"))};
    }
    if (type == QLatin1String("agent_done"))
        return message::Done{};
    if (type == QLatin1String("rich_response"))
        return results(object);
    if (type == QLatin1String("confirmation_request")) {
        std::optional<KovaConfirmation> request = confirmation(object);
        if (!request)
            return std::nullopt;
        // What is returned is the content of the optional, not the local itself, so without the
        // explicit move it would be copied into the message.
        return std::move(*request);
    }
    if (type == QLatin1String("ui_card")) {
        std::optional<KovaCard> shown = card(object);
        if (!shown)
            return std::nullopt;
        return std::move(*shown);
    }
    if (type == QLatin1String("error")) {
        std::optional<QString> message = textValue(object, QLatin1String("message"));
        if (!message)
            message = textValue(object, QLatin1String("error"));
        return message::Failure{message.value_or(text("Kova hit a problem"))};
    }
    return std::nullopt;
}

QMap<QString, QString> scalars(const QJsonValue& value)
{
    QMap<QString, QString> flat;
    if (!value.isObject())
        return flat;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue member = it.value();
        // {"price": 12.0, "open": true, "note": "", "tags": []} becomes price "12" and open
        // "true". The empty note fails this test and matches no later branch, so its key is absent
        // from the map.
        if (member.isString() && !member.toString().isEmpty())
            flat.insert(it.key(), member.toString());
        else if (member.isBool())
            flat.insert(it.key(), member.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        else if (member.isDouble())
            flat.insert(it.key(), numberText(member));
    }
    return flat;
}

std::optional<QString> userId(const QString& jwt)
{
    // Empty pieces are not counted, and the second remaining one is taken as the payload. A third
    // piece, the signature, is neither needed nor looked at.
    const QStringList pieces = jwt.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    QByteArray payload = pieces[1].toLatin1();
    // Tokens use the URL alphabet without padding. The text is rewritten to the standard alphabet
    // and filled up to a multiple of four: 6 characters get two "=". A length such as 5 would get
    // three, which the decoder refuses.
    payload.replace('-', '+').replace('_', '/');
    while (payload.size() % 4 != 0)
        payload.append('=');
    // Without the abort option Qt skips characters outside the alphabet and would hand back bytes
    // from a damaged payload.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(payload, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(decoded.decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    // The hyphenated form only: QUuid would also take braces.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    const QJsonObject claims = document.object();
    // A claim that is present but no UUID does not end the search: with "user_id" set to "42" and
    // a UUID in "sub", the latter is used.
    for (const char* key : {"user_id", "sub", "id"}) {
        const QJsonValue claim = claims.value(QLatin1String(key));
        // Lower case gives one user one spelling, whatever the token uses; the text goes into the
        // room name and the identity.
        if (claim.isString() && uuid.match(claim.toString()).hasMatch())
            return claim.toString().toLower();
    }
    return std::nullopt;
}

QJsonObject selectionUpdate(const std::optional<QJsonObject>& selection)
{
    // An absent selection is sent as an explicit null, so the member is there in both cases.
    // Wrapping both branches in QJsonValue gives the conditional a single type.
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("selection_update")},
                       {QStringLiteral("selection"), selection ? QJsonValue(*selection) : QJsonValue(QJsonValue::Null)}};
}

QJsonObject confirmationResponse(const KovaConfirmation& confirmation, bool confirmed)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("confirmation_response")},
                       {QStringLiteral("confirmation_id"), confirmation.id},
                       {QStringLiteral("confirmed"), confirmed}};
}

QJsonObject cardResponse(const KovaCard& card, const QString& action)
{
    // The id and kind are echoed from the card, so a card that arrived without a kind answers with
    // the default "link" that card() gave it. "values" is sent as an empty object.
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("card_response")},
                       {QStringLiteral("version"), 1},
                       {QStringLiteral("card_id"), card.id},
                       {QStringLiteral("kind"), card.kind},
                       {QStringLiteral("action"), action},
                       {QStringLiteral("values"), QJsonObject()}};
}

QJsonObject sessionMetadata()
{
    return QJsonObject{{QStringLiteral("timezone"), QString::fromUtf8(QTimeZone::systemTimeZoneId())},
                       {QStringLiteral("client"), QStringLiteral("desktop")},
                       {QStringLiteral("persist_turns"), true},
                       {QStringLiteral("capabilities"), QJsonArray::fromStringList(desktopCapabilities())}};
}

QJsonObject tokenRequest(const QString& userId, const QDateTime& now)
{
    // The metadata travels as a string inside the request, so it is serialised here first;
    // inserting the object itself would change the member's JSON type.
    const QString metadata = QString::fromUtf8(QJsonDocument(sessionMetadata()).toJson(QJsonDocument::Compact));
    // The time in the room name separates sessions: user "u" at 1700000000000 ms gets
    // "kova-agent-u-1700000000000", and a request one millisecond later names another room. Both
    // values go into one arg() call, so a percent sign in the first is not taken for a
    // placeholder.
    return QJsonObject{
        {QStringLiteral("p_room_name"),
         QStringLiteral("kova-agent-%1-%2").arg(userId, QString::number(now.toMSecsSinceEpoch()))},
        {QStringLiteral("p_participant_identity"), QStringLiteral("user-") + userId},
        // The service may rely on this name: it stays as the first clients sent it.
        {QStringLiteral("p_participant_name"), QStringLiteral("Mac")},
        {QStringLiteral("p_expires_in"), 3600},
        {QStringLiteral("p_can_publish"), true},
        {QStringLiteral("p_can_subscribe"), true},
        {QStringLiteral("p_can_publish_data"), true},
        {QStringLiteral("p_metadata"), metadata},
    };
}

} // namespace nuvaro::assistant::KovaProtocol
