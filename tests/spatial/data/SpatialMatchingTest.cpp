// Which rows the user meant: contracts and invoices by words, numbers and
// parties, contacts by exact name, invoice order, and where an address is
// written on a card or in a request.
#include "spatial/data/SpatialMatching.h"
#include "QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace Map = nuvaro::spatial::SpatialMap;
using namespace nuvaro::spatial;

namespace {

// Decodes as UTF-8, so accented letters in the literals reach the matcher as they are written.
QString q(const char* text) { return QString::fromUtf8(text); }

// Malformed JSON gives an empty object, not an error, so a typo in a row shows only in the
// expectation that reads it.
QJsonObject row(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// Keeps the order of the rows, so a comparison checks the order as well as the choice. A row
// without a name gives an empty string.
QStringList names(const QList<QJsonObject>& rows)
{
    QStringList out;
    for (const QJsonObject& r : rows)
        out.append(r.value(QLatin1String("name")).toString());
    return out;
}

} // namespace

TEST(SpatialMatching, Contracts)
{
    // One submitter has just a name and the other just an address, so a hit on either can be
    // traced to one field.
    const QJsonObject acme = row(R"({"document_name":"Acme GmbH contract",
        "submitters":[{"name":"René Dubois"},{"email":"legal@globex.example"}]})");
    const struct {
        const char* query;
        bool matches;
    } cases[] = {
        {"ACME  gmbh", true}, {"rene", true}, {"GLOBEX", true}, {"legal@globex.example", true},
        {"initech", false},   {"dubois rene", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Map::contractMatches(acme, q(c.query)), c.matches) << c.query;
    // Here the accent and the double space are in the query, so both sides have to be folded. The
    // raw string needs its own delimiter because the text holds a bracket followed by a quote,
    // which would end a plain one.
    EXPECT_TRUE(Map::contractMatches(row(R"json({"document_name":"cafe nda (final)"})json"), q("Café  NDA")));
    // Submitters that aren't a list are passed over, even where the text would match.
    EXPECT_FALSE(Map::contractMatches(row(R"({"submitters":"René"})"), q("rene")));
}

TEST(SpatialMatching, ContractState)
{
    // The first link is only white space, so the usable one has to be found behind it.
    const QList<QJsonObject> links = {row(R"({"signingUrl":"  "})"), row(R"({"signingUrl":"https://s.example"})")};
    EXPECT_EQ(Map::contractState(q("Completed"), {}), q("Signed"));
    EXPECT_EQ(Map::contractState(q("pending"), links), q("Awaiting signature"));
    // The same links as above: an expired status outweighs a link that could still be signed.
    EXPECT_EQ(Map::contractState(q("EXPIRED"), links), q("Expired"));
    EXPECT_EQ(Map::contractState(std::nullopt, {}), q("Draft"));
    // A link that isn't text counts as no link.
    EXPECT_EQ(Map::contractState(std::nullopt, {row(R"({"signingUrl":false})")}), q("Draft"));
}

TEST(SpatialMatching, InvoicesByNumber)
{
    // A row matches by its whole text, with "#" and case ignored, or by the value of its digits:
    // "INV-0042" and "42" are both 42. Values are compared whole, so 1042 doesn't find 10420. A
    // query without digits, such as "INV" or an empty one, has no value to compare. The last case
    // matches as text, which is why its length does no harm.
    const struct {
        const char* row;
        const char* number;
        bool matches;
    } cases[] = {
        {R"({"display_number":"inv-0042"})", "#INV-0042", true},
        {R"({"display_number":"INV-0042"})", "42", true},
        {R"({"display_number":"INV-0042"})", "##42#", true},
        {R"({"number":42})", "42", true},
        {R"({"number":"42"})", "#42", true},
        {R"({"display_number":"INV-0042"})", "INV", false},
        {R"({"display_number":"0017"})", "R-17", true},
        {R"({"display_number":"10420"})", "1042", false},
        {R"({"display_number":"INV-1042"})", "10420", false},
        {R"({"number":7})", "", false},
        {R"({})", "42", false},
        // Arabic-Indic digits are numbers too.
        {R"({"display_number":"INV-42"})", "\u0664\u0662", true},
        // Digit runs beyond 64 bits never match, even when equal.
        {R"({"display_number":"INV-99999999999999999999"})", "99999999999999999999x", false},
        {R"({"display_number":"99999999999999999999"})", "99999999999999999999", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Map::invoiceMatchesNumber(row(c.row), q(c.number)), c.matches) << c.row << " / " << c.number;
}

TEST(SpatialMatching, InvoicesByParty)
{
    // The names, user names and addresses inside the party objects are searched, and the invoice's
    // display number too. A counterparty that is plain text instead of an object isn't looked
    // into.
    const struct {
        const char* row;
        const char* party;
        bool matches;
    } cases[] = {
        {R"({"counterparty":{"first_name":"Jonas","last_name":"Müller"}})", "müller", true},
        {R"({"counterparty":{"business_name":"MULLER GMBH"}})", "Müller", true},
        {R"({"recipient_email":"ap@acme.example"})", "acme", true},
        {R"({"display_number":"ACME-7"})", "acme", true},
        {R"({"issuer":{"legal_name":"Globex Corporation"}})", "globex", true},
        {R"({"recipient":{"username":"initech_ap"}})", "INITECH", true},
        {R"({"recipient":{"email":"billing@hooli.example"}})", "hooli", true},
        {R"({"counterparty":"Müller GmbH"})", "müller", false},
        {R"({"business_name":"Acme"})", "globex", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Map::invoiceMatchesParty(row(c.row), q(c.party)), c.matches) << c.row << " / " << c.party;
}

TEST(SpatialMatching, ExactContacts)
{
    // A whole name that fits shuts out mere first names, so "Elena Fischer" is dropped here. The
    // rows come back untouched, trailing space included.
    const QList<QJsonObject> mixed = {row(R"({"name":"Elena Fischer"})"), row(R"({"name":"elena"})"),
                                      row(R"({"name":"Élena "})")};
    EXPECT_EQ(names(Map::exactContacts(mixed, q("Elena"))), (QStringList{q("elena"), q("Élena ")}));
    // Nobody is called just "Elena", so first names decide. The article and the possessive are
    // taken off the query first.
    const QList<QJsonObject> full = {row(R"({"name":"Elena Fischer"})"), row(R"({"name":"Jonas"})"),
                                     row(R"({"name":"Elena  Weber"})"), row(R"({})")};
    EXPECT_EQ(names(Map::exactContacts(full, q("the Elena's"))), (QStringList{q("Elena Fischer"), q("Elena  Weber")}));
    EXPECT_TRUE(Map::exactContacts({row(R"({"name":"Helena"})")}, q("Elena")).isEmpty());
    // Nothing is left of this query once its punctuation goes, and it must not match the row that
    // has no name.
    EXPECT_TRUE(Map::exactContacts(full, q(" ?! ")).isEmpty());
}

TEST(SpatialMatching, InvoiceRowsNewestFirstUndatedLast)
{
    // Rows 1 and 5 share a date and keep their order. Row 4's date can't be read, so it counts as
    // undated and stays behind row 2.
    QList<QJsonObject> rows = {row(R"({"n":1,"created_at":"2024-03-01"})"), row(R"({"n":2})"),
                               row(R"({"n":3,"created_at":"2024-05-01T00:00:00Z"})"), row(R"({"n":4,"created_at":"x"})"),
                               row(R"({"n":5,"created_at":"2024-03-01"})")};
    Map::sortInvoiceRows(rows);
    QList<int> order;
    for (const QJsonObject& r : rows)
        order.append(r.value(QLatin1String("n")).toInt());
    EXPECT_EQ(order, (QList<int>{3, 1, 5, 2, 4}));

    // Sorted by the number alone, whether or not an item came with it: 2, 0, 1 becomes 0, 1, 2.
    QList<Map::DetailResult> details = {{2, std::nullopt}, {0, SpatialItem::loading(q("a"))}, {1, std::nullopt}};
    Map::sortDetailResults(details);
    EXPECT_EQ(details.value(0).first, 0);
    EXPECT_EQ(details.value(2).first, 2);
}

TEST(SpatialMatching, AddressesOnCardsAndInRequests)
{
    SpatialItem card(q("c"), SpatialKind::contact, q("Jonas"));
    // The label decides, not the value: the phone field is skipped although it holds an address.
    // The address loses its name and brackets but keeps its capitals.
    card.fields = {{q("Phone"), q("jonas@phone.example"), std::nullopt}, {q("Email"), q("Jonas <Jonas@Acme.example>"), std::nullopt},
                   {q("To"), q("other@x.example"), std::nullopt}};
    EXPECT_EQ(Map::emailField(card), q("Jonas@Acme.example"));
    // The first field with a fitting label settles it. "nobody" is no address, and the Email field
    // after it isn't tried.
    card.fields = {{q("To"), q("nobody"), std::nullopt}, {q("Email"), q("jonas@acme.example"), std::nullopt}};
    EXPECT_EQ(Map::emailField(card), std::nullopt);
    card.fields.clear();
    EXPECT_EQ(Map::emailField(card), std::nullopt);

    EXPECT_EQ(Map::nameBefore(q("jonas@acme.example"), q("Jonas Weber <jonas@acme.example> about x")), q("Jonas Weber"));
    // Quotes, article and possessive are stripped from the name.
    EXPECT_EQ(Map::nameBefore(q("jonas@acme.example"), q("\"the boss's\" (jonas@acme.example)")), q("boss"));
    EXPECT_EQ(Map::nameBefore(q("jonas@acme.example"), q("<jonas@acme.example>")), std::nullopt);
    // The address is looked up with its case, so the capitals here hide it and there is no name to
    // take.
    EXPECT_EQ(Map::nameBefore(q("jonas@acme.example"), q("Jonas <JONAS@acme.example>")), std::nullopt);
}
