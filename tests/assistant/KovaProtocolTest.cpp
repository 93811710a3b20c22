#include "assistant/KovaProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>
#include <gtest/gtest.h>

using namespace nuvaro::assistant;

namespace {

QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

QDateTime utc(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
}

KovaResults::Item item(QString id, QString title)
{
    KovaResults::Item made;
    made.id = std::move(id);
    made.title = std::move(title);
    return made;
}

KovaResults::Item withUrl(KovaResults::Item made, const char* url)
{
    made.url = QUrl(QString::fromUtf8(url));
    return made;
}

KovaResults results(QList<KovaResults::Item> items, qint64 total)
{
    KovaResults made;
    made.items = std::move(items);
    made.total = total;
    return made;
}

KovaConfirmation confirmation(QString id, std::optional<QString> details = {}, std::optional<QDateTime> expires = {})
{
    return KovaConfirmation{std::move(id), QStringLiteral("Kova wants to go ahead"), std::move(details),
                            QStringLiteral("tap"), expires};
}

KovaCard card(QList<KovaCard::Action> actions, bool hasFields = false)
{
    KovaCard made;
    made.id = QStringLiteral("c1");
    made.kind = QStringLiteral("link");
    made.title = QStringLiteral("Kova");
    made.actions = std::move(actions);
    made.hasFields = hasFields;
    return made;
}

KovaCard::Action action(const char* id, const char* label)
{
    return KovaCard::Action{QString::fromUtf8(id), QString::fromUtf8(label), std::nullopt};
}

struct ParseCase {
    const char* name;
    const char* object;
    std::optional<KovaMessage> expected;
};

} // namespace

TEST(KovaProtocol, ParsesEachTypeWithItsDefaultsAndRefusals)
{
    KovaResults richItem;
    richItem.domain = QStringLiteral("contacts");
    richItem.query = QStringLiteral("ana");
    richItem.total = 1;
    KovaResults::Item full = item(QStringLiteral("42"), QStringLiteral("Ana"));
    full.type = QStringLiteral("contact");
    full.subtitle = QString();
    full.url = QUrl(QStringLiteral("HTTPS://app.example.test/c/42"));
    full.metadata = {{QStringLiteral("city"), QStringLiteral("Porto")},
                     {QStringLiteral("vip"), QStringLiteral("true")},
                     {QStringLiteral("zero"), QStringLiteral("0")},
                     {QStringLiteral("ratio"), QStringLiteral("1.5")}};
    richItem.items = {full};

    KovaCard described = card({action("open", "Open it")});
    described.kind = QStringLiteral("invoice");
    described.title = QStringLiteral("Invoice 7");
    described.body = QStringLiteral("Due Friday");
    described.url = QUrl(QStringLiteral("https://app.example.test/i/7"));
    described.actions[0].style = QStringLiteral("primary");

    const ParseCase cases[] = {
        {"no type", R"({})", std::nullopt},
        {"numeric type", R"({"type": 3})", std::nullopt},
        {"type in other letter case", R"({"type": "Text_Chunk", "chunk": "x"})", std::nullopt},
        {"unknown type", R"({"type": "_state"})", std::nullopt},

        {"empty chunk", R"({"type": "text_chunk", "chunk": ""})", message::TextChunk{}},
        {"chunk with stream", R"({"type": "text_chunk", "stream_id": "s1", "chunk": "Hi"})",
         message::TextChunk{QStringLiteral("s1"), QStringLiteral("Hi")}},
        {"missing chunk", R"({"type": "text_chunk", "stream_id": "s1"})", std::nullopt},
        {"numeric chunk", R"({"type": "text_chunk", "chunk": 5})", std::nullopt},
        {"bare text_complete", R"({"type": "text_complete"})", message::TextComplete{}},
        {"text_complete", R"({"type": "text_complete", "stream_id": "s1", "full_text": "Hello"})",
         message::TextComplete{QStringLiteral("s1"), QStringLiteral("Hello")}},

        {"busy with empty label takes the tool",
         R"({"type": "agent_busy", "label": "", "tool_name": "search_contacts"})",
         message::Busy{QStringLiteral("search_contacts")}},
        {"busy label first", R"({"type": "agent_busy", "label": "Looking", "tool_name": "t"})",
         message::Busy{QStringLiteral("Looking")}},
        {"busy without either", R"({"type": "agent_busy", "tool_name": 3})", message::Busy{QStringLiteral("Working…")}},
        {"done", R"({"type": "agent_done", "label": "x"})", message::Done{}},

        {"results without items", R"({"type": "rich_response"})", KovaResults{}},
        {"items with one non-object", R"({"type": "rich_response", "items": [{"id": "a"}, 3], "total": 7})",
         results({}, 7)},
        {"whole total kept", R"({"type": "rich_response", "items": [{"id": "a"}, {"id": "b"}, {"id": "c"}],
                                 "total": 12})",
         results({item("a", "Untitled"), item("b", "Untitled"), item("c", "Untitled")}, 12)},
        {"fractional total", R"({"type": "rich_response", "items": [{"id": "a"}], "total": 12.5})",
         results({item("a", "Untitled")}, 1)},
        {"text total", R"({"type": "rich_response", "items": [{"id": "a"}, {"id": "b"}, {"id": "c"}],
                           "total": "12"})",
         results({item("a", "Untitled"), item("b", "Untitled"), item("c", "Untitled")}, 3)},
        {"full item", R"({"type": "rich_response", "domain": "contacts", "query": "ana",
                          "items": [{"id": 42, "type": "contact", "title": "Ana", "subtitle": "",
                                     "description": 5, "url": "HTTPS://app.example.test/c/42",
                                     "image_url": "http://app.example.test/a.png",
                                     "metadata": {"city": "Porto", "empty": "", "vip": true, "zero": 0,
                                                  "ratio": 1.5, "none": null, "list": [1]}}]})",
         richItem},
        {"links other than https", R"({"type": "rich_response", "query": "",
                                       "items": [{"id": "m", "url": "mailto:a@example.test", "image_url": "/a.png"},
                                                 {"id": "h", "url": "https://x.example.test/", "metadata": [1]}]})",
         results({item("m", "Untitled"), withUrl(item("h", "Untitled"), "https://x.example.test/")}, 2)},

        {"confirmation without id", R"({"type": "confirmation_request", "confirmation_id": ""})", std::nullopt},
        {"details as object", R"({"type": "confirmation_request", "confirmation_id": "k",
                                  "details": {"to": "Ana", "amount": 12}})",
         confirmation(QStringLiteral("k"), QStringLiteral("{\n    \"amount\": 12,\n    \"to\": \"Ana\"\n}"))},
        {"details as array", R"({"type": "confirmation_request", "confirmation_id": "k", "details": [1]})",
         confirmation(QStringLiteral("k"), QStringLiteral("[\n    1\n]"))},
        {"details empty", R"({"type": "confirmation_request", "confirmation_id": "k", "details": ""})",
         confirmation(QStringLiteral("k"))},
        {"details a number", R"({"type": "confirmation_request", "confirmation_id": "k", "details": 4})",
         confirmation(QStringLiteral("k"))},
        {"expiry without fraction", R"({"type": "confirmation_request", "confirmation_id": "k",
                                        "expires_at": "2026-03-01T10:20:30Z"})",
         confirmation(QStringLiteral("k"), {}, utc(2026, 3, 1, 10, 20, 30))},
        {"expiry with fraction and offset", R"({"type": "confirmation_request", "confirmation_id": "k",
                                                "expires_at": "2026-03-01T10:20:30.25+02:00"})",
         confirmation(QStringLiteral("k"), {}, utc(2026, 3, 1, 8, 20, 30, 250))},
        {"expiry a bare date", R"({"type": "confirmation_request", "confirmation_id": "k",
                                   "expires_at": "2026-03-01"})",
         confirmation(QStringLiteral("k"))},
        {"summary and mode", R"({"type": "confirmation_request", "confirmation_id": "k", "summary": "Send it",
                                 "mode": "voice"})",
         KovaConfirmation{QStringLiteral("k"), QStringLiteral("Send it"), {}, QStringLiteral("voice"), {}}},

        {"card without id", R"({"type": "ui_card", "title": "x"})", std::nullopt},
        {"six actions, the second malformed",
         R"({"type": "ui_card", "card_id": "c1", "actions": [{"id": "a", "label": "A"}, {"label": "B"},
             {"id": "c", "label": "C"}, {"id": "d", "label": "D"}, {"id": "e"}, {"id": "f"}]})",
         card({action("a", "A"), action("c", "C"), action("d", "D")})},
        {"an action-only element", R"({"type": "ui_card", "card_id": "c1", "actions": [{"action": "approve"}]})",
         card({action("approve", "Approve")})},
        {"an id that is no text", R"({"type": "ui_card", "card_id": "c1",
                                      "actions": [{"id": 3, "action": "send_NOW later"}]})",
         card({action("send_NOW later", "Send_now Later")})},
        {"actions not all objects", R"({"type": "ui_card", "card_id": "c1", "actions": [{"id": "a"}, "b"]})",
         card({})},
        {"fields empty", R"({"type": "ui_card", "card_id": "c1", "fields": []})", card({}, false)},
        {"fields with one object", R"({"type": "ui_card", "card_id": "c1", "fields": [{"label": "x"}]})",
         card({}, true)},
        {"fields an object", R"({"type": "ui_card", "card_id": "c1", "fields": {"label": "x"}})", card({}, false)},
        {"card with everything", R"({"type": "ui_card", "card_id": "c1", "kind": "invoice", "title": "Invoice 7",
                                     "body": "Due Friday", "url": "https://app.example.test/i/7",
                                     "actions": [{"id": "open", "label": "Open it", "style": "primary"}]})",
         described},
        {"card with an http link", R"({"type": "ui_card", "card_id": "c1", "url": "http://app.example.test/"})",
         card({})},

        {"error message", R"({"type": "error", "message": "No access", "error": "e"})",
         message::Failure{QStringLiteral("No access")}},
        {"error text", R"({"type": "error", "message": "", "error": "Rate limited"})",
         message::Failure{QStringLiteral("Rate limited")}},
        {"error with neither", R"({"type": "error"})", message::Failure{QStringLiteral("Kova hit a problem")}},
    };
    for (const ParseCase& c : cases) {
        const QJsonObject object = json(c.object);
        ASSERT_TRUE(!object.isEmpty() || QByteArray(c.object) == "{}") << c.name << ": the fixture is no JSON";
        EXPECT_EQ(KovaProtocol::parse(object), c.expected) << c.name;
    }
}

TEST(KovaProtocol, AnItemWithoutIdGetsANewUpperCaseUuidEachTime)
{
    const QJsonObject object = json(R"({"type": "rich_response", "items": [{"title": "Ana"}]})");
    QStringList ids;
    for (int i = 0; i < 2; ++i) {
        const auto parsed = KovaProtocol::parse(object);
        ASSERT_TRUE(parsed && std::holds_alternative<KovaResults>(*parsed));
        const KovaResults& results = std::get<KovaResults>(*parsed);
        ASSERT_EQ(results.items.size(), 1);
        ids << results.items[0].id;
    }
    for (const QString& id : ids) {
        EXPECT_EQ(id, id.toUpper());
        EXPECT_FALSE(QUuid::fromString(id).isNull()) << id.toStdString();
        EXPECT_EQ(id.size(), 36);
    }
    EXPECT_NE(ids[0], ids[1]);
}

TEST(KovaProtocol, ScalarsOfAnythingButAnObjectAreEmpty)
{
    EXPECT_TRUE(KovaProtocol::scalars(QJsonValue()).isEmpty());
    EXPECT_TRUE(KovaProtocol::scalars(QJsonValue(QJsonValue::Undefined)).isEmpty());
    EXPECT_TRUE(KovaProtocol::scalars(QJsonArray{1, 2}).isEmpty());
    EXPECT_TRUE(KovaProtocol::scalars(QStringLiteral("x")).isEmpty());
    // Large whole numbers stay exact; huge ones take the exponent form.
    const QJsonObject numbers = json(R"({"big": 9007199254740993, "huge": 1e300, "neg": -2.25})");
    const QMap<QString, QString> flat = KovaProtocol::scalars(numbers);
    EXPECT_EQ(flat.value(QStringLiteral("big")), QStringLiteral("9007199254740993"));
    EXPECT_EQ(flat.value(QStringLiteral("huge")), QStringLiteral("1e+300"));
    EXPECT_EQ(flat.value(QStringLiteral("neg")), QStringLiteral("-2.25"));
}

namespace {

// A token with `payload` (JSON text) as its second piece, base64url without
// padding as issuers write it.
QString token(const QByteArray& payload)
{
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.")
           + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
           + QStringLiteral(".c2ln");
}

} // namespace

TEST(KovaProtocol, UserIdIsTheFirstClaimHoldingAHyphenatedUuid)
{
    const QString upper = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    const QString lower = upper.toLower();
    struct Case {
        const char* name;
        QString token;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"user_id before sub, whatever the text's order",
         token(R"({"sub": "11111111-2222-3333-4444-555555555555", "user_id": ")" + upper.toUtf8() + R"("})"), lower},
        {"a non-UUID sub before an upper-case id",
         token(R"({"sub": "service-account", "id": ")" + upper.toUtf8() + R"("})"), lower},
        {"a numeric user_id is passed over", token(R"({"user_id": 7, "sub": ")" + lower.toUtf8() + R"("})"), lower},
        {"braces are refused", token(R"({"sub": "{)" + upper.toUtf8() + R"(}"})"), std::nullopt},
        {"no UUID without hyphens", token(R"({"sub": "3F2504E04F8911D39A0C0305E82C3301"})"), std::nullopt},
        {"none of the three claims", token(R"({"uid": ")" + upper.toUtf8() + R"("})"), std::nullopt},
        {"a payload that is no object", token(R"([")" + upper.toUtf8() + R"("])"), std::nullopt},
        {"one piece", QStringLiteral("eyJzdWIiOiIxIn0"), std::nullopt},
        {"empty pieces are dropped", token(R"({"id": ")" + upper.toUtf8() + R"("})").replace(".", ".."), lower},
        {"bad base64", QStringLiteral("a.e30*!.c"), std::nullopt},
        {"payload not JSON", QStringLiteral("a.") + QString::fromLatin1(QByteArray("not json").toBase64()),
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KovaProtocol::userId(c.token), c.expected) << c.name;

    // base64url's "-" and "_" are read as "+" and "/".
    const QString urlSafe = token(R"({"x": "??>>~", "sub": ")" + upper.toUtf8() + R"("})");
    ASSERT_TRUE(urlSafe.section(QLatin1Char('.'), 1, 1).contains(QRegularExpression(QStringLiteral("[-_]"))));
    EXPECT_EQ(KovaProtocol::userId(urlSafe), lower);
}

TEST(KovaProtocol, TokenRequestHasExactlyTheServicesParameters)
{
    const QString user = QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC);
    const QJsonObject body = KovaProtocol::tokenRequest(user, now);

    EXPECT_EQ(body.keys(), (QStringList{"p_can_publish", "p_can_publish_data", "p_can_subscribe", "p_expires_in",
                                        "p_metadata", "p_participant_identity", "p_participant_name",
                                        "p_room_name"}));
    EXPECT_EQ(body.value("p_room_name"), QJsonValue("kova-agent-" + user + "-1767225600123"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^kova-agent-[0-9a-f-]{36}-[0-9]+$"))
                    .match(body.value("p_room_name").toString())
                    .hasMatch());
    EXPECT_EQ(body.value("p_participant_identity"), QJsonValue("user-" + user));
    EXPECT_EQ(body.value("p_participant_name"), QJsonValue("Mac"));
    EXPECT_TRUE(body.value("p_expires_in").isDouble());
    EXPECT_EQ(body.value("p_expires_in").toInteger(), 3600);
    for (const char* flag : {"p_can_publish", "p_can_subscribe", "p_can_publish_data"})
        EXPECT_EQ(body.value(QLatin1String(flag)), QJsonValue(true)) << flag;

    // The metadata travels as compact JSON text, not as an object.
    ASSERT_TRUE(body.value("p_metadata").isString());
    const QByteArray metadataText = body.value("p_metadata").toString().toUtf8();
    EXPECT_FALSE(metadataText.contains('\n'));
    EXPECT_FALSE(metadataText.contains(": "));
    const QJsonObject metadata = QJsonDocument::fromJson(metadataText).object();
    EXPECT_EQ(metadata, (QJsonObject{{"timezone", QString::fromUtf8(QTimeZone::systemTimeZoneId())},
                                     {"client", "desktop"},
                                     {"persist_turns", true},
                                     {"capabilities", QJsonArray{"avatar_emotion", "auth_rpc", "doc_view"}}}));
}

TEST(KovaProtocol, OutgoingObjectsHaveTheirExactKeys)
{
    KovaCard shown = card({});
    shown.kind = QStringLiteral("invoice");
    EXPECT_EQ(KovaProtocol::cardResponse(shown, QStringLiteral("open")),
              (QJsonObject{{"type", "card_response"},
                           {"version", 1},
                           {"card_id", "c1"},
                           {"kind", "invoice"},
                           {"action", "open"},
                           {"values", QJsonObject()}}));
    EXPECT_EQ(KovaProtocol::confirmationResponse(confirmation(QStringLiteral("k")), false),
              (QJsonObject{{"type", "confirmation_response"}, {"confirmation_id", "k"}, {"confirmed", false}}));
    const QJsonObject none = KovaProtocol::selectionUpdate(std::nullopt);
    EXPECT_TRUE(none.contains("selection"));
    EXPECT_TRUE(none.value("selection").isNull());
    EXPECT_EQ(KovaProtocol::selectionUpdate(QJsonObject{{"text", "clause"}}),
              (QJsonObject{{"type", "selection_update"}, {"selection", QJsonObject{{"text", "clause"}}}}));
}
