/*
 * Checks how free text becomes an intent. A typed request is stripped of wake words and fillers
 * and tried against numbered rules, whose captures are cleaned into names, topics and statuses. A
 * second path starts from an AI's JSON reply and has to end in the same kinds of intent. The tests
 * are mostly tables of input and expected result, with small builders for the expected side, and
 * each table failure prints its input. No test depends on another.
 */
#include "spatial/data/SpatialIntentParser.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace Parser = nuvaro::spatial::SpatialIntentParser;
using nuvaro::spatial::SpatialIntent;

namespace {

// Read as UTF-8 because the inputs hold curly quotes and accented letters, which Latin-1 would
// turn into other characters.
QString q(const char* text) { return QString::fromUtf8(text); }

// No intent at all, which is not the same as an intent with an empty field such as contract("").
const std::optional<SpatialIntent> kNothing = std::nullopt;

// The builders pass their text on as it stands, so an expected name must be written in its cleaned
// form.
SpatialIntent contact(const char* s) { return SpatialIntent::contact(q(s)); }
SpatialIntent messages(const char* s) { return SpatialIntent::messages(q(s)); }
SpatialIntent contract(const char* s) { return SpatialIntent::contract(q(s)); }
// Null means that no topic was given. An empty string would be a topic that is present but empty,
// and would not compare equal.
SpatialIntent tasks(const char* s) { return SpatialIntent::tasks(s ? std::optional(q(s)) : std::nullopt); }
// Drafts have no optional topic: a request without one is expected as an empty string.
SpatialIntent email(const char* to, const char* topic) { return SpatialIntent::draftEmail(q(to), q(topic)); }
SpatialIntent chat(const char* to, const char* topic) { return SpatialIntent::draftMessage(q(to), q(topic)); }
// Status and party are independent, so either, both or neither may be null.
SpatialIntent invoices(const char* status, const char* party)
{
    return SpatialIntent::invoices(status ? std::optional(q(status)) : std::nullopt,
                                   party ? std::optional(q(party)) : std::nullopt);
}

} // namespace

// A pattern that doesn't compile gives no match rather than an error, so a typo in a rule would
// otherwise look like a request nobody understands.
TEST(SpatialIntentParser, EveryRuleAndPrefixCompiles) { EXPECT_TRUE(Parser::allPatternsCompile()); }

// Fillers at the front are stripped again and again: "please, please now and quickly" goes
// completely. At the end each one gets a single try. Letter case survives, runs of blanks and tabs
// shrink to one blank, and curly quotes become straight ones.
TEST(SpatialIntentParser, NormaliserStripsFillerInItsOrder)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Hey Nuvaro, can you show me Elena's contact please.", "show me Elena's contact"},
        {"I\u2019d like to see my tasks", "see my tasks"},
        {"show my tasks for me please", "show my tasks"},
        // Each suffix is tried once, in its order: " please" came too early.
        {"show my tasks please for me", "show my tasks please"},
        // A wake word alone keeps its place: the prefix needs its blank.
        {"hey nuvaro", "hey nuvaro"},
        {"  ...!?  ", ""},
        {"please, please now   and  quickly  SHOW\tinvoices  THANK YOU!", "SHOW invoices"},
        {"\u201cAcme\u201d", "\"Acme\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parser::normalize(q(c.in)), q(c.out)) << c.in;
}

// The wording around a name decides which rule takes it: "email Jonas" is a draft, yet "email
// address of Elena" must reach the contact rules. Moving or widening one rule can therefore change
// rows that belong to another.
TEST(SpatialIntentParser, RequestsBecomeIntents)
{
    // Names lose their article or possessive, so "my boss" gives "boss" and "Acme's invoices"
    // gives "Acme". The topic of a draft keeps its article, as in "the delay", while a task topic
    // loses it. Status words are mapped as well: "unpaid" gives "open" and "cancelled" gives
    // "void".
    const struct {
        const char* request;
        std::optional<SpatialIntent> intent;
    } cases[] = {
        {"", kNothing},
        {" . ! ? ", kNothing},
        {"hey nuvaro", kNothing},
        // Contacts: rules 7, 26 to 29.
        {"Hey Nuvaro, can you show me Elena's contact please.", contact("Elena")},
        {"show Elena's contact", contact("Elena")},
        {"phone number of Jonas Weber", contact("Jonas Weber")},
        {"email address of Elena", contact("Elena")},
        {"e-mail address of Elena", contact("Elena")},
        {"Elena’s email", contact("Elena")},
        {"contacts at Acme", contact("at Acme")},
        {"who is Jonas", contact("Jonas")},
        {"call Elena", contact("Elena")},
        // "contract" is not "contact".
        {"contract with Acme", contract("Acme")},
        {"contact card for the Acme office", contact("Acme office")},
        // E-mail drafts: rules 1, 2, 8.
        {"write an email to Jonas about the delay", email("Jonas", "the delay")},
        {"Please draft a short e-mail for my boss letting him know I'm late", email("boss", "I'm late")},
        {"compose mail to Elena", email("Elena", "")},
        {"email Jonas about the invoice", email("Jonas", "the invoice")},
        {"email Jonas", email("Jonas", "")},
        {"email the Acme team lead Jonas", email("Acme team lead Jonas", "")},
        // Rule 8 takes four words at most, and nothing later matches.
        {"email my colleague from the berlin office", kNothing},
        // Chat drafts: rules 3 to 6, 9.
        {"send a message to Elena saying see you at 5", chat("Elena", "see you at 5")},
        {"text Elena that I'm running late", chat("Elena", "I'm running late")},
        {"text Elena: running late", chat("Elena", "running late")},
        {"tell Jonas the build is green", chat("Jonas", "the build is green")},
        {"ping Elena Novak", chat("Elena Novak", "")},
        {"dm my boss", chat("boss", "")},
        // Messages: rules 10 to 13; rules 4, 5 and 9 need a blank after "message".
        {"messages with Elena", messages("Elena")},
        {"show me my latest chats with the design team", messages("design team")},
        {"what did Jonas say about the launch", messages("Jonas")},
        {"what's new with Elena", messages("Elena")},
        {"open Elena's messages", messages("Elena")},
        // Invoices: rules 14 to 19.
        {"invoice 1042", SpatialIntent::invoiceNumber(q("1042"))},
        {"pull up invoice #1042 for me", SpatialIntent::invoiceNumber(q("1042"))},
        {"find invoice number INV-2024/7", SpatialIntent::invoiceNumber(q("INV-2024/7"))},
        {"who still owes me money", invoices("open", nullptr)},
        {"unpaid invoices for Acme", invoices("open", "Acme")},
        {"show cancelled invoices", invoices("void", nullptr)},
        {"invoices for Acme that are overdue", invoices("overdue", "Acme")},
        {"invoices from Acme GmbH", invoices(nullptr, "Acme GmbH")},
        {"show me all my invoices", invoices(nullptr, nullptr)},
        {"Acme's invoices", invoices(nullptr, "Acme")},
        // Contracts: rules 20 to 22.
        {"show me all contracts", contract("")},
        {"pending agreements", contract("")},
        {"documents to sign from Acme", contract("Acme")},
        {"the Acme NDA", contract("Acme")},
        // Tasks: rules 23 to 25.
        {"my tasks", tasks(nullptr)},
        {"I\u2019d like to see my tasks", tasks(nullptr)},
        {"tasks about the launch", tasks("launch")},
        {"open launch todos", tasks("launch")},
        // Nothing matches.
        {"the weather in Berlin", kNothing},
    };
    // Comparing whole optionals checks the kind and the fields together, so a right name found by
    // the wrong rule still fails.
    for (const auto& c : cases)
        EXPECT_EQ(Parser::parse(q(c.request)), c.intent) << c.request;
}

TEST(SpatialIntentParser, MatchTrimsCapturesAndDropsEmptyOnesAtTheEnd)
{
    // Groups b and c took no part in the match, and both empty entries at the end are dropped.
    EXPECT_EQ(Parser::match(q(R"(^(a)\s*(b)?\s*(c)?$)"), q("a")), QStringList{q("a")});
    // An empty capture before a filled one stays, so y keeps its position as the second capture.
    EXPECT_EQ(Parser::match(q(R"(^(x)?(y))"), q("y")), (QStringList{q(""), q("y")}));
    EXPECT_EQ(Parser::match(q(R"(^(.*)$)"), q("\t Acme  ")), QStringList{q("Acme")});
    // The dropping stops at the first capture: a lone empty one is kept.
    EXPECT_EQ(Parser::match(q(R"(^(x)?$)"), q("")), QStringList{q("")});
    // An empty list means a match by a pattern without groups, and no value means no match.
    // Callers have to keep the two apart. Case is ignored.
    EXPECT_EQ(Parser::match(q("^abc"), q("ABC")), QStringList{});
    EXPECT_EQ(Parser::match(q("^abc"), q("xabc")), std::nullopt);
    // A broken pattern is reported the same way as text that doesn't match.
    EXPECT_EQ(Parser::match(q("(unclosed"), q("unclosed")), std::nullopt);
    // \w is Unicode: a name with accents is one word.
    EXPECT_EQ(Parser::match(q(R"(^(\w+)$)"), q("Zoë")), QStringList{q("Zoë")});
}

TEST(SpatialIntentParser, CleanSearchTermsAndEmailAddress)
{
    // Closing punctuation goes before the possessive: "Elena's." loses the full stop, then the 's.
    // A lone "the" stays, because removing it would leave no name.
    const struct {
        const char* in;
        const char* out;
    } cleaned[] = {
        {"Elena's.", "Elena"},
        {"the launch", "launch"},
        {"the", "the"},
        {"\"Acme\"!", "Acme"},
        // Each article is tried once, in its order: "the " came before "my " went.
        {"My The Boss'", "The Boss"},
        {"an apple's'", "apple"},
        {"  , ", ""},
    };
    for (const auto& c : cleaned)
        EXPECT_EQ(Parser::clean(q(c.in)), q(c.out)) << c.in;

    // Command words and fillers go from the ends, but a possessive inside the text stays, as in
    // "Elena's number". A request made only of such words gives an empty text.
    const struct {
        const char* in;
        const char* out;
    } terms[] = {
        {"show me the Acme invoices please", "Acme invoices"},
        {"Please find   Elena's   number", "Elena's number"},
        {"show me all", ""},
        {"Nuvaro, look up the launch plan", "launch plan"},
    };
    for (const auto& c : terms)
        EXPECT_EQ(Parser::searchTerms(q(c.in)), q(c.out)) << c.in;

    // The address is cut out of the sentence with its case, its plus part and every label of the
    // domain intact.
    EXPECT_EQ(Parser::emailAddress(q("please send it to Jonas.Weber+work@Example.CO.uk today")),
              q("Jonas.Weber+work@Example.CO.uk"));
    EXPECT_EQ(Parser::emailAddress(q("send it to Jonas")), std::nullopt);
    // A domain without a dot doesn't count as an address.
    EXPECT_EQ(Parser::emailAddress(q("jonas@localhost")), std::nullopt);
}

TEST(SpatialIntentParser, InvoiceStatusWords)
{
    // No word in, no status out: a missing status must not turn into a default.
    EXPECT_EQ(Parser::invoiceStatus(std::nullopt), std::nullopt);
    EXPECT_EQ(Parser::invoiceStatus(q("Outstanding")), q("open"));
    EXPECT_EQ(Parser::invoiceStatus(q("LATE")), q("overdue"));
    EXPECT_EQ(Parser::invoiceStatus(q("settled")), q("paid"));
    EXPECT_EQ(Parser::invoiceStatus(q("drafts")), q("draft"));
    EXPECT_EQ(Parser::invoiceStatus(q("canceled")), q("void"));
    // The whole text has to be a status word; merely containing one isn't enough. The same empty
    // result for an ordinary name leaves room for reading it as a party.
    EXPECT_EQ(Parser::invoiceStatus(q("overdue invoices")), std::nullopt);
}

// Text around the JSON object is ignored, even the brackets of an array. Without a complete pair
// of braces in the right order, or with invalid JSON inside, there is no intent.
TEST(SpatialIntentParser, AiRepliesBecomeIntents)
{
    // Fields fill in for each other: a draft without an entity is an e-mail, and query stands in
    // for a missing recipient. An invoice query is a number for "1042", a status for "overdue" and
    // otherwise a party, so "1042 Acme" is a party. A missing or non-text entity leads to a plain
    // search.
    const struct {
        const char* reply;
        std::optional<SpatialIntent> intent;
    } cases[] = {
        {R"(Sure! {"action":"draft","entity":"email","recipient":"Jonas","topic":"the delay"} Hope that helps.)",
         email("Jonas", "the delay")},
        {R"({"action":"draft","entity":"email","recipient":"Jonas")", kNothing},
        {R"(} {"action":"show")", kNothing},
        {"no JSON at all", kNothing},
        {R"({not json})", kNothing},
        {R"([{"entity":"contact","query":"Elena"}])", contact("Elena")},
        {R"({"action":"draft","entity":"email"})", kNothing},
        {R"({"action":"DRAFT","query":"my boss","topic":" the plan "})", email("boss", "the plan")},
        {R"({"entity":"message","recipient":"Elena's","topic":"lunch"})", chat("Elena", "lunch")},
        {R"({"action":"draft","entity":"messages","query":"Elena"})", chat("Elena", "")},
        {R"({"entity":"invoice","query":"1042"})", SpatialIntent::invoiceNumber(q("1042"))},
        {R"({"entity":"invoice","query":1042})", SpatialIntent::invoiceNumber(q("1042"))},
        {R"({"entity":"invoice","query":"overdue"})", invoices("overdue", nullptr)},
        {R"({"entity":"invoice","query":"Acme"})", invoices(nullptr, "Acme")},
        {R"({"entity":"invoice","query":"1042 Acme"})", invoices(nullptr, "1042 Acme")},
        {R"({"entity":"invoice"})", invoices(nullptr, nullptr)},
        {R"({"entity":"contact","query":""})", kNothing},
        {R"({"entity":"contract"})", contract("")},
        {R"({"entity":"messages","query":"  "})", kNothing},
        {R"({"entity":"task"})", tasks(nullptr)},
        {R"({"entity":"Task","query":"the launch"})", tasks("launch")},
        {R"({"query":"the launch"})", SpatialIntent::search(q("launch"))},
        {R"({"entity":"weather","query":""})", kNothing},
        {R"({"entity":true,"query":"Acme"})", SpatialIntent::search(q("Acme"))},
    };
    // The quoted and the unquoted 1042 must give equal intents, since a reply may use either form.
    for (const auto& c : cases)
        EXPECT_EQ(Parser::fromAIJSON(q(c.reply)), c.intent) << c.reply;
}
