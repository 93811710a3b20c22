// The cards built from service rows: what each builder shows for the rows'
// usual and odd shapes, in US English whatever the machine's locale.
#include "spatial/data/SpatialCards.h"
#include "QtPrinters.h"

#include "platform/LocaleFormat.h"
#include "spatial/items/SpatialLinks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <ctime>

namespace Map = nuvaro::spatial::SpatialMap;
using namespace nuvaro::spatial;

namespace {

// Decodes literals as UTF-8, so expected texts may hold characters such as "·", "€" and "ü".
QString q(const char* text) { return QString::fromUtf8(text); }

// Parses a literal into a service row. It uses EXPECT because fatal assertions need a function
// that returns void; a broken literal is reported and yields an empty object.
QJsonObject row(const char* json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_TRUE(document.isObject()) << json << ": " << error.errorString().toStdString();
    return document.object();
}

// The fields as "Label=value" (and "->link" when there is one).
QStringList fields(const SpatialItem& item)
{
    // Flattens the fields into strings so that one comparison covers labels, values, links, order
    // and missing rows. The link is printed fully encoded to show its exact form.
    QStringList out;
    for (const SpatialField& field : item.fields)
        out.append(field.label + u'=' + field.value +
                   (field.link ? QStringLiteral("->") + field.link->toString(QUrl::FullyEncoded) : QString()));
    return out;
}

// Checks an id of the form "contact:42#" plus eight upper-case hex digits. The ending differs
// between builds, so tests can pin just the part before it. The expected part is escaped, as a
// record id may hold characters that mean something in a pattern.
bool idIs(const SpatialItem& item, const char* kindAndRecord)
{
    return QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(q(kindAndRecord)) +
                              QStringLiteral("#[0-9A-F]{8}$"))
        .match(item.id())
        .hasMatch();
}

// Fixes the settings of the process that the expected texts rely on: locale, time zone and storage
// address.
class SpatialCards : public ::testing::Test {
protected:
    void SetUp() override
    {
        nuvaro::platform::LocaleFormat::pinLocale(QStringLiteral("en_US"));
        // Dates are compared as calendar days, which could shift by one in another zone. tzset
        // makes the C library take up the changed variable.
        qputenv("TZ", "UTC");
        tzset();
        qputenv("NUVARO_STORAGE_URL", "https://files.example.test/storage");
    }
};

// These helpers return the common action type, so the expected lists compare directly with a
// card's actions.
SpatialAction emailDraft(const QString& prompt) { return action::Draft{SpatialKind::emailDraft, prompt}; }
SpatialAction messageDraft(const QString& prompt) { return action::Draft{SpatialKind::messageDraft, prompt}; }
// value() throws when no link could be built, so a missing link fails the test instead of being
// compared as an empty address.
SpatialAction inApp(const std::optional<QUrl>& url) { return action::OpenInApp{url.value()}; }

} // namespace

// A card needs a usable id. A missing, empty or blank one and a boolean give no card, while a
// number is accepted as text, so 42 becomes "contact:42".
TEST_F(SpatialCards, ContactWithoutIdIsNoCard)
{
    for (const char* json : {R"({"name":"Elena"})", R"({"id":"","name":"Elena"})", R"({"id":"  \n","name":"E"})",
                             R"({"id":true,"name":"E"})"})
        EXPECT_FALSE(Map::contact(row(json))) << json;
    const std::optional<SpatialItem> numeric = Map::contact(row(R"({"id":42})"));
    ASSERT_TRUE(numeric);
    EXPECT_TRUE(idIs(*numeric, "contact:42")) << numeric->id().toStdString();
}

// The smallest contact: the placeholder title also stands in the message prompt, and without an
// address there is no email action.
TEST_F(SpatialCards, ContactWithOnlyAnId)
{
    const SpatialItem card = Map::contact(row(R"({"id":"c7"})")).value();
    EXPECT_EQ(card.kind, SpatialKind::contact);
    EXPECT_EQ(card.title, q("Unnamed contact"));
    EXPECT_EQ(card.subtitle, std::nullopt);
    EXPECT_EQ(card.badge, std::nullopt);
    EXPECT_EQ(card.avatarURL, std::nullopt);
    EXPECT_TRUE(card.fields.isEmpty());
    EXPECT_EQ(card.body, std::nullopt);
    EXPECT_EQ(card.actions, (QList<SpatialAction>{messageDraft(q("Write a message to Unnamed contact")),
                                                  inApp(SpatialLinks::contact(q("c7")))}));
}

// A full row that also holds competing keys, to pin which one wins. The second argument is the
// topic, which is added to both prompts.
TEST_F(SpatialCards, ContactWithEverything)
{
    // The row's own "title" beats custom_fields.job_title, and "company_name" beats "company".
    // Amounts and tags come in mixed JSON types on purpose.
    const SpatialItem card = Map::contact(row(R"({
        "id": "c1", "name": "Elena Novak", "email": "elena@acme.example", "phone": "+4 (5) 6",
        "title": "CTO", "company_name": "Acme", "company": "ignored",
        "lifecycle_stage": "sales_qualified_lead", "open_deal_stage": "proposal_sent",
        "lifetime_minor": "250", "currency": "eur",
        "tags": [" ", "vip", 3, true, {"x": 1}],
        "custom_fields": {"job_title": "ignored", "city": "Berlin", "avatar": "/p/e.png"},
        "summary": "Met at the fair."
    })"),
                                             q("the renewal"))
                                 .value();
    EXPECT_EQ(card.title, q("Elena Novak"));
    EXPECT_EQ(card.subtitle, q("CTO · Acme"));
    // The badge turns the underscored stage into words, while the deal stage further down is shown
    // just as the service sent it.
    EXPECT_EQ(card.badge, q("Sales qualified lead"));
    EXPECT_EQ(card.avatarURL, QUrl(q("https://files.example.test/storage/p/e.png")));
    // The phone keeps its written form, but its link holds just the plus and the digits: "+4 (5)
    // 6" gives tel:+456. The text "250" in minor units of EUR becomes €2.50. Among the tags the
    // number is kept as "3", while the blank, the boolean and the object are dropped.
    EXPECT_EQ(fields(card), (QStringList{q("Email=elena@acme.example->mailto:elena@acme.example"),
                                         q("Phone=+4 (5) 6->tel:+456"), q("Location=Berlin"),
                                         q("Deal stage=proposal_sent"), q("Lifetime value=€2.50"),
                                         q("Tags=vip, 3")}));
    EXPECT_EQ(card.body, q("Met at the fair."));
    // The order counts as well: email first, then message, then the link into the app.
    EXPECT_EQ(card.actions,
              (QList<SpatialAction>{
                  emailDraft(q("Write an email to Elena Novak <elena@acme.example> about the renewal")),
                  messageDraft(q("Write a message to Elena Novak about the renewal")),
                  inApp(SpatialLinks::contact(q("c1")))}));
}

TEST_F(SpatialCards, ContactPiecesLeftOut)
{
    // An empty title means that the row does not check it. "n/a" has no digits, so it is shown
    // without a link. A lifetime value of zero or below gives no field, the row's own location
    // beats the custom one, and tags that are text instead of a list are ignored.
    const struct {
        const char* json;
        std::optional<QString> title;
        std::optional<QString> subtitle;
        QStringList fields;
    } cases[] = {
        // No name: the address is the title, and is named twice in the prompt (checked below).
        {R"({"id":"c","email":"x@y.example"})", q("x@y.example"), std::nullopt,
         {q("Email=x@y.example->mailto:x@y.example")}},
        {R"({"id":"c","phone":"n/a"})", q("n/a"), std::nullopt, {q("Phone=n/a")}},
        {R"({"id":"c","custom_fields":{"title":"CFO"}})", std::nullopt, q("CFO"), {}},
        {R"({"id":"c","company":"Acme"})", std::nullopt, q("Acme"), {}},
        // custom_fields as a string: none of its keys is looked at.
        {R"({"id":"c","custom_fields":"{\"title\":\"CFO\",\"city\":\"Rome\"}"})", std::nullopt, std::nullopt, {}},
        {R"({"id":"c","lifetime_minor":0})", std::nullopt, std::nullopt, {}},
        {R"({"id":"c","lifetime_minor":-5})", std::nullopt, std::nullopt, {}},
        {R"({"id":"c","location":"Rome","custom_fields":{"location":"Oslo"},"tags":"vip"})", std::nullopt,
         std::nullopt, {q("Location=Rome")}},
    };
    for (const auto& c : cases) {
        const SpatialItem card = Map::contact(row(c.json)).value();
        // Looked at only where the row names a title; the other rows are about the subtitle and
        // the fields.
        if (c.title) {
            EXPECT_EQ(card.title, *c.title) << c.json;
        }
        EXPECT_EQ(card.subtitle, c.subtitle) << c.json;
        EXPECT_EQ(fields(card), c.fields) << c.json;
    }
    const SpatialItem unnamed = Map::contact(row(R"({"id":"c","email":"x@y.example"})")).value();
    // value(0) returns a default action if the list is empty, so the comparison fails instead of
    // reading past the end.
    EXPECT_EQ(unnamed.actions.value(0), emailDraft(q("Write an email to x@y.example <x@y.example>")));
}

// The title keeps the name as it was sent, but the prompt drops the bracketed address and uses the
// one from the email key. Otherwise the draft would hold two addresses and might go to the old
// one.
TEST_F(SpatialCards, ANameHoldingAnAddressNeverRedirectsTheDraft)
{
    const SpatialItem card =
        Map::contact(row(R"({"id":"c","name":"Bob <bob@old.example>","email":"bob@new.example"})")).value();
    EXPECT_EQ(card.title, q("Bob <bob@old.example>"));
    EXPECT_EQ(card.actions.value(0), emailDraft(q("Write an email to Bob <bob@new.example>")));
}

// Two cards of one record must be told apart, yet still be traceable to the record: the part
// before "#" is equal and the part after it differs.
TEST_F(SpatialCards, TwoBuildsOfOneRowDifferAfterTheHash)
{
    const QJsonObject contact = row(R"({"id":"c1"})");
    const QString a = Map::contact(contact)->id(), b = Map::contact(contact)->id();
    EXPECT_NE(a, b);
    // section with 0, 0 takes the text before the first "#", here "contact:c1".
    EXPECT_EQ(a.section(u'#', 0, 0), b.section(u'#', 0, 0));
    const QJsonObject task = row(R"({"id":"t1"})");
    EXPECT_NE(Map::task(task)->id(), Map::task(task)->id());
    EXPECT_TRUE(idIs(*Map::task(task), "task:t1"));
    const QJsonObject contract = row(R"({"id":"d1"})");
    EXPECT_NE(Map::contract(contract)->id(), Map::contract(contract)->id());
    EXPECT_TRUE(idIs(*Map::contract(contract), "contract:d1"));
}

// The badge comes from the status first and from the signing links second.
TEST_F(SpatialCards, ContractBadges)
{
    // Status is compared without regard to case, and "expired" wins even while a signing link
    // exists. An unknown status such as "Voided" falls back to "Draft". One usable signingUrl is
    // enough for "Awaiting signature": the blank one is passed over, the number 7 counts as text
    // and the boolean does not.
    const struct {
        const char* json;
        const char* badge;
    } cases[] = {
        {R"({"id":"d","status":"COMPLETED"})", "Signed"},
        {R"({"id":"d","status":"signed"})", "Signed"},
        {R"({"id":"d","status":"Declined"})", "Declined"},
        {R"({"id":"d","status":"expired","submitters":[{"signingUrl":"https://s.example/x"}]})", "Expired"},
        {R"({"id":"d","status":"Voided"})", "Draft"},
        {R"({"id":"d","status":"pending","submitters":[{"signingUrl":"  "},{"signingUrl":"https://s.example/x"}]})",
         "Awaiting signature"},
        {R"({"id":"d","submitters":[{"signingUrl":7}]})", "Awaiting signature"},
        {R"({"id":"d","submitters":[{"signingUrl":true}]})", "Draft"},
        {R"({"id":"d"})", "Draft"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Map::contract(row(c.json))->badge, q(c.badge)) << c.json;
}

// A contract with a UUID and a secure PDF link offers all three actions; the second one, with
// neither, keeps just the link into the app.
TEST_F(SpatialCards, ContractRowsAndActions)
{
    const SpatialItem card = Map::contract(row(R"({
        "id": "6B1F0E2A-AB12-4CDE-8F00-0000000000AF", "document_name": "Acme NDA",
        "sent_at": "2024-05-01T10:00:00Z", "completed_at": "soon",
        "signed_pdf_url": "HTTPS://files.example/nda.pdf",
        "submitters": [
            {"email": "jo@acme.example", "signingStatus": "awaiting_signature", "status": "sent"},
            {"name": "Elena"},
            {"status": "completed"},
            {"name": "Ana", "status": "completed"}
        ]
    })"))
                                 .value();
    EXPECT_EQ(card.kind, SpatialKind::contract);
    EXPECT_EQ(card.title, q("Acme NDA"));
    // The completion date "soon" cannot be parsed, so it gets no field. A signer is named by name
    // or else by email, signingStatus beats status, and Elena has no status to show. The signer
    // with neither name nor email is left out, although it has a status.
    EXPECT_EQ(fields(card), (QStringList{q("Sent=May 1, 2024"),
                                         q("Signers=jo@acme.example (awaiting signature), Elena, Ana (completed)")}));
    // The review action carries the UUID in lower case, while the signing link keeps the case of
    // the row's id.
    EXPECT_EQ(card.actions,
              (QList<SpatialAction>{action::ReviewDocument{q("6b1f0e2a-ab12-4cde-8f00-0000000000af"), q("submission")},
                                    action::OpenExternal{QUrl(q("https://files.example/nda.pdf"))},
                                    inApp(SpatialLinks::signDocument(q("6B1F0E2A-AB12-4CDE-8F00-0000000000AF")))}));

    // The id 1042 is no UUID, so there is nothing to review, and a PDF over plain http is not
    // offered. The empty submitter gives no Signers field.
    const SpatialItem plain =
        Map::contract(row(R"({"id":1042,"signed_pdf_url":"http://files.example/nda.pdf","submitters":[{}]})")).value();
    EXPECT_EQ(plain.title, q("Untitled contract"));
    EXPECT_TRUE(plain.fields.isEmpty());
    EXPECT_EQ(plain.actions, QList<SpatialAction>{inApp(SpatialLinks::signDocument(q("1042")))});
}

// A task can just be copied: its one action holds the title, and for a task without a title that
// is the placeholder.
TEST_F(SpatialCards, Tasks)
{
    const SpatialItem full = Map::task(row(R"({"id":"t1","title":"Send the deck","status":"in_progress",
        "due_date":"2024-05-01","priority":"very_high","description":"Slides 1-12"})"))
                                 .value();
    EXPECT_EQ(full.kind, SpatialKind::task);
    EXPECT_EQ(full.title, q("Send the deck"));
    EXPECT_EQ(full.badge, q("In progress"));
    // The date without a time is still shown as that same day, and "very_high" becomes "Very
    // high".
    EXPECT_EQ(fields(full), (QStringList{q("Due=May 1, 2024"), q("Priority=Very high")}));
    EXPECT_EQ(full.body, q("Slides 1-12"));
    EXPECT_EQ(full.actions, QList<SpatialAction>{action::Copy{q("Send the deck")}});

    const SpatialItem bare = Map::task(row(R"({"id":"t2"})")).value();
    EXPECT_EQ(bare.title, q("Untitled task"));
    EXPECT_EQ(bare.badge, std::nullopt);
    EXPECT_TRUE(bare.fields.isEmpty());
    EXPECT_EQ(bare.actions, QList<SpatialAction>{action::Copy{q("Untitled task")}});
    // As with contacts, a row without an id gives no card.
    EXPECT_FALSE(Map::task(row(R"({"title":"x"})")));
}

// An issued invoice with competing and broken keys. Amounts are in minor units, and
// "amount_due_minor" comes as text.
TEST_F(SpatialCards, InvoiceIssued)
{
    const SpatialItem card = Map::invoice(row(R"({
        "id": "inv-1", "display_number": "#42", "number": "7", "currency": "usd",
        "total_minor": 125000, "amount_due_minor": "50000", "status": "overdue",
        "business_name": "Nuvaro Studio", "recipient": "not an object",
        "counterparty": {"first_name": "Jonas", "last_name": "Müller", "email": "j@m.example"},
        "issue_date": "2024-04-01", "due_date": "2024-05-01T12:00:00Z", "paid_at": null,
        "lines": [
            {"quantity": 2.5, "unit": "h", "description": "Design", "total_minor": 25000},
            {},
            "not a line"
        ],
        "public_url": "https://pay.example/i/42"
    })"))
                                 .value();
    EXPECT_EQ(card.kind, SpatialKind::invoice);
    EXPECT_TRUE(idIs(card, "invoice:inv-1"));
    // The display number wins over "number" and brings its own "#", which must not be doubled.
    EXPECT_EQ(card.title, q("Invoice #42"));
    // 125000 minor units in a currency with two decimals are $1,250.00.
    EXPECT_EQ(card.hero, q("$1,250.00"));
    EXPECT_EQ(card.badge, q("Overdue"));
    EXPECT_EQ(card.subtitle, q("From Nuvaro Studio"));
    // The recipient is text and not an object, so the counterparty's first and last name are used.
    // The null payment date gives no field. The amount due is shown because $500.00 is positive
    // and differs from the total.
    EXPECT_EQ(fields(card), (QStringList{q("Recipient=Jonas Müller"), q("Issued=Apr 1, 2024"), q("Due=May 1, 2024"),
                                         q("Amount due=$500.00")}));
    // The empty line object falls back to a quantity of 1 and the name "Item", with no unit and no
    // amount. The entry that is no object is skipped.
    EXPECT_EQ(card.body, q("2.5 h × Design — $250.00\n1 × Item"));
    // Opening and copying both rest on the same public address; the app link depends on the id
    // alone.
    EXPECT_EQ(card.actions, (QList<SpatialAction>{action::OpenExternal{QUrl(q("https://pay.example/i/42"))},
                                                  action::Copy{q("https://pay.example/i/42")},
                                                  inApp(SpatialLinks::invoice(q("inv-1")))}));
}

TEST_F(SpatialCards, InvoiceOddShapes)
{
    // An amount due equal to the total, or a negative one, is hidden, while 300 without a total is
    // shown as 3.00. Any role other than exactly "issuer" makes the invoice a received one, which
    // then shows who it is from. For JPY with zero decimals, 1500 minor units are ¥1,500 and not
    // ¥15.00.
    const struct {
        const char* json;
        const char* title;
        const char* hero;
        std::optional<QString> subtitle;
        QStringList fields;
    } cases[] = {
        // Neither number key: the id's first eight characters.
        {R"({"id":"abcdef123456"})", "Invoice #abcdef12", "0.00", std::nullopt, {}},
        {R"({"id":"i","number":1042,"total_minor":500,"amount_due_minor":500})", "Invoice #1042", "5.00",
         std::nullopt, {}},
        // No total: zero, and a positive amount due shows. No currency: plain decimals.
        {R"({"id":"i","amount_due_minor":300})", "Invoice #i", "0.00", std::nullopt, {q("Amount due=3.00")}},
        {R"({"id":"i","total_minor":500,"amount_due_minor":-1})", "Invoice #i", "5.00", std::nullopt, {}},
        {R"({"id":"i","recipient_email":"ap@acme.example"})", "Invoice #i", "0.00", std::nullopt,
         {q("Recipient=ap@acme.example")}},
        {R"({"id":"i","recipient":{"business_name":"Acme GmbH","first_name":"x"},"recipient_email":"ap@acme.example"})",
         "Invoice #i", "0.00", std::nullopt, {q("Recipient=Acme GmbH")}},
        // "Issuer" is not "issuer": a received invoice.
        {R"({"id":"i","role":"Issuer","issuer":{"email":"billing@vendor.example"},"business_name":"Mine"})",
         "Invoice #i", "0.00", q("Received"), {q("From=billing@vendor.example")}},
        {R"({"id":"i","role":"recipient","issuer":"Vendor","counterparty":{"name":"Vendor Ltd"}})", "Invoice #i",
         "0.00", q("Received"), {q("From=Vendor Ltd")}},
        {R"({"id":"i","role":"recipient","recipient_email":"me@x.example"})", "Invoice #i", "0.00", q("Received"), {}},
        {R"({"id":"i","currency":"JPY","total_minor":1500,"decimals":"0","display_status":"part_paid","status":"open"})",
         "Invoice #i", "¥1,500", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const SpatialItem card = Map::invoice(row(c.json)).value();
        EXPECT_EQ(card.title, q(c.title)) << c.json;
        EXPECT_EQ(card.hero, q(c.hero)) << c.json;
        EXPECT_EQ(card.subtitle, c.subtitle) << c.json;
        EXPECT_EQ(fields(card), c.fields) << c.json;
        // None of these rows has lines, so none of the cards may have a body.
        EXPECT_EQ(card.body, std::nullopt) << c.json;
    }
    // The display status wins over the plain status.
    EXPECT_EQ(Map::invoice(row(R"({"id":"i","display_status":"part_paid","status":"open"})"))->badge, q("Part paid"));
    EXPECT_FALSE(Map::invoice(row(R"({"number":"42"})")));

    // A plain-web public page gives neither open nor copy.
    const SpatialItem http = Map::invoice(row(R"({"id":"i","public_url":"http://pay.example/i","lines":[]})")).value();
    EXPECT_EQ(http.actions, QList<SpatialAction>{inApp(SpatialLinks::invoice(q("i")))});
    EXPECT_EQ(http.body, std::nullopt);
}

// Accepts an address only with the https scheme and a host.
TEST_F(SpatialCards, HttpsLinks)
{
    // The scheme is matched without regard to case, and QUrl lowers the scheme and the host while
    // the path keeps its case.
    EXPECT_EQ(Map::httpsURL(q("HTTPS://Files.example/a.pdf")), QUrl(q("https://files.example/a.pdf")));
    // The rejected forms: plain http, no host in two spellings, no scheme, a space in the host,
    // and another scheme.
    for (const char* text : {"http://files.example/a.pdf", "https://", "https:///a.pdf", "files.example/a.pdf",
                             "https://exa mple/a", "mailto:a@b.example"})
        EXPECT_EQ(Map::httpsURL(q(text)), std::nullopt) << text;
    EXPECT_EQ(Map::httpsURL(std::nullopt), std::nullopt);
}

// Eight service rows become five lines in reading order. The rows cover who is named as the
// author, which messages are hidden and how attachments are shown.
TEST_F(SpatialCards, MessagesCard)
{
    SpatialConversation chat;
    chat.id = q("chat-9");
    chat.type = q("group");
    chat.name = q("Launch");
    chat.peerName = q("Elena");
    chat.peerAvatar = q("/a/e.png");
    // The members give the "3 people" of the subtitle and are a source of author names.
    chat.memberNames = {{q("u1"), q("Jonas")}, {q("u2"), q("Ana")}, {q("u3"), q("Elena")}};
    const QString me = q("6b1f0e2a-ab12-4cde-8f00-0000000000af");
    // Names looked up apart from the chat win over the member names, so u1 is "Jonas Weber" and
    // not "Jonas". The user's own entry is here to show that it is not used: own messages say
    // "You".
    const QHash<QString, QString> names = {{q("u1"), q("Jonas Weber")}, {me, q("Me Myself")}};
    // Newest first, as the service answers.
    const QJsonArray rows = QJsonDocument::fromJson(R"([
        {"sender_id": "6B1F0E2A-AB12-4CDE-8F00-0000000000AF", "content": "Thanks!", "created_at": "2024-05-01T10:05:00Z"},
        {"message_type": "system", "content": "Jonas joined"},
        {"sender_id": "u9", "content": "Deleted for me", "deleted_for_users": ["6B1F0E2A-AB12-4CDE-8F00-0000000000AF"]},
        {"sender_id": "u9", "content": "Deleted for another", "deleted_for_users": ["u1", 7, true]},
        {"sender_id": "u1", "message_type": "text", "content": "   "},
        {"sender_id": "u1", "message_type": "image", "content": "https://cdn.example/p.jpg"},
        {"sender_id": "u5", "message_type": "file", "content": "report.pdf", "sender_display_name": "Lena"},
        {"sender_id": "u1", "content": "Is it ready?", "created_at": "yesterday"}
    ])").array();
    // The builder takes a list of objects, so the parsed array is converted first, in the same
    // order.
    QList<QJsonObject> list;
    for (const QJsonValue& value : rows)
        list.append(value.toObject());

    const SpatialItem card = Map::messages(chat, list, me, names);
    EXPECT_EQ(card.kind, SpatialKind::messages);
    EXPECT_TRUE(idIs(card, "messages:chat-9")) << card.id().toStdString();
    EXPECT_EQ(card.title, q("Launch"));
    EXPECT_EQ(card.subtitle, q("Group · 3 people"));
    EXPECT_EQ(card.avatarURL, QUrl(q("https://files.example.test/storage/a/e.png")));
    // The rows come out reversed, oldest first. The system row, the blank text and the message
    // deleted for this user are gone; ids match whatever their case. A list of deletions that
    // names others hides nothing. Lena's name comes from the row itself, and the unknown u9 gets
    // the chat's peer name. An image shows no address, a file keeps its name, and the unreadable
    // time "yesterday" stays empty.
    const QList<SpatialMessage> expected = {
        {q("Jonas Weber"), q("Is it ready?"), std::nullopt, false},
        {q("Lena"), q("[File] report.pdf"), std::nullopt, false},
        {q("Jonas Weber"), q("[Photo]"), std::nullopt, false},
        {q("Elena"), q("Deleted for another"), std::nullopt, false},
        {q("You"), q("Thanks!"), QDateTime::fromString(q("2024-05-01T10:05:00Z"), Qt::ISODate), true},
    };
    EXPECT_EQ(card.messages, expected);
    EXPECT_EQ(card.body, std::nullopt);
    EXPECT_EQ(card.actions, (QList<SpatialAction>{messageDraft(q("Write a message to Launch")),
                                                  inApp(SpatialLinks::conversation(q("chat-9")))}));
}

// A chat with neither a name nor a peer name takes its title from the one member, and the prompt
// uses that title as well.
TEST_F(SpatialCards, MessagesCardWithoutLines)
{
    SpatialConversation chat;
    chat.id = q("c1");
    chat.memberNames = {{q("u1"), q("Jonas")}};
    // The only row is a system message. Once it is filtered out the card has no lines, so the body
    // says so instead.
    const SpatialItem card = Map::messages(chat, {row(R"({"message_type":"system","content":"x"})")}, q("me"), {});
    EXPECT_EQ(card.title, q("Jonas"));
    EXPECT_EQ(card.subtitle, std::nullopt);
    EXPECT_TRUE(card.messages.isEmpty());
    EXPECT_EQ(card.body, q("No messages yet."));
    EXPECT_EQ(card.actions, (QList<SpatialAction>{messageDraft(q("Write a message to Jonas")),
                                                  inApp(SpatialLinks::conversation(q("c1")))}));
    // One line from someone unknown in a chat without a peer.
    const SpatialItem someone = Map::messages(chat, {row(R"({"sender_id":"u7","content":"Hi"})")}, q("me"), {});
    // u7 is not a member, the row carries no display name and the chat has no peer name, so the
    // last fallback applies.
    EXPECT_EQ(someone.messages.value(0).author, q("Someone"));
}
