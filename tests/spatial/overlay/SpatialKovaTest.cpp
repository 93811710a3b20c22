/*
 * Checks how Kova's results, confirmations, free-form cards and answers become SpatialItem cards,
 * along with the text and date helpers behind them. The fixture sets the web app URL, the locale
 * and the time zone for the whole process before a test body runs, and the expected links and
 * dates rest on them. Result tests build an item with resultItem, pass it through
 * SpatialKova::items by way of only, and inspect the single card that returns. The other tests
 * call the SpatialKova functions directly. Actions and fields are compared as whole lists, so
 * their order counts.
 */
#include "spatial/overlay/SpatialKova.h"
#include "OverlayPrinters.h"

#include "platform/LocaleFormat.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace nuvaro::spatial;
using nuvaro::assistant::KovaCard;
using nuvaro::assistant::KovaConfirmation;
using nuvaro::assistant::KovaResults;

namespace {

// Decodes as UTF-8 because some literals here hold an ellipsis or emoji, which a Latin-1 reading
// would split into several wrong characters.
QString q(const char* text) { return QString::fromUtf8(text); }
QUrl url(const char* text) { return QUrl(q(text)); }

// Upper case matters: the contract test expects the id in lower case, and an input already in
// lower case would prove nothing.
constexpr const char* uuid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// Each case runs in a process of its own: the web app's host, US English
// and a zone far from UTC are set before anything is made.
class SpatialKovaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("NUVARO_WEB_APP_URL", "https://app.example.test/");
        // The expected dates use English month names and a 12-hour clock, so the locale of the
        // machine running the tests must not show through.
        nuvaro::platform::LocaleFormat::pinLocale(q("en_US"));
        qputenv("TZ", "America/Los_Angeles");
        // Makes the C library take up the new TZ value; a zone it had read earlier could otherwise
        // stay in use and shift the expected times.
        tzset();
    }
};

// Leaves url and imageURL unset, so a test that needs either adds it afterwards. Subtitle and
// description are filled so that a test can tell text that was kept from text that metadata
// replaced or removed.
KovaResults::Item resultItem(const char* type, QMap<QString, QString> metadata = {})
{
    KovaResults::Item item;
    item.id = q("item-1");
    item.type = q(type);
    item.title = q("Title");
    item.subtitle = q("Subtitle");
    item.description = q("Description");
    item.metadata = std::move(metadata);
    return item;
}

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value. If
// the list is empty, value(0, ...) hands back a placeholder card, so the test reports its failures
// instead of reading past the end.
SpatialItem only(const KovaResults::Item& item, const char* domain = "")
{
    KovaResults results;
    results.domain = q(domain);
    results.items = {item};
    const QList<SpatialItem> cards = SpatialKova::items(results);
    EXPECT_EQ(cards.size(), 1);
    return cards.value(0, SpatialItem(QString(), SpatialKind::generic, QString()));
}

SpatialAction openApp(const char* path) { return action::OpenInApp{url(path)}; }

} // namespace

// The lookup ignores case and matches parts of a type: "Student_Profile" gives contact,
// "contract_template" gives contract. With an empty type the domain decides, as in the first row,
// and "deal" without a domain falls through to generic.
TEST_F(SpatialKovaTest, KindsFollowTheTableInItsOrder)
{
    const struct {
        const char* type;
        const char* domain;
        SpatialKind kind;
    } cases[] = {
        {"", "crm", SpatialKind::contact},
        {"Student_Profile", "", SpatialKind::contact},
        {"email_thread", "", SpatialKind::messages},
        {"contract_template", "", SpatialKind::contract},
        {"document", "crm", SpatialKind::contract},       // the type wins over the domain
        {"invoice_person", "", SpatialKind::contact},     // "person" comes before "invoice" in the table
        {"lesson", "", SpatialKind::event},
        {"reminder", "", SpatialKind::task},
        {"deal", "", SpatialKind::generic},
        {"", "", SpatialKind::generic},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpatialKova::kind(q(c.type), q(c.domain)), c.kind) << c.type << " / " << c.domain;
}

TEST_F(SpatialKovaTest, ResultItemsBecomeAtMostSixCardsWithTheirLink)
{
    KovaResults results;
    results.domain = q("crm");
    // Seven items are one more than the limit. The index as title shows both that the order is
    // kept and that the last item is the one dropped.
    for (int i = 0; i < 7; ++i) {
        KovaResults::Item item = resultItem("");
        item.title = QString::number(i);
        results.items.append(item);
    }
    // Only the first item gets a link of its own; the second card shows the fallback, the web
    // app's /personal page.
    results.items[0].url = url("https://app.example.test/personal/crm/contacts/1");
    const QList<SpatialItem> cards = SpatialKova::items(results);
    ASSERT_EQ(cards.size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(cards[i].title, QString::number(i));
        EXPECT_TRUE(cards[i].id().startsWith(u"kova-")) << cards[i].id();
        // Holds only if everything after the prefix is already in upper case: "kova-AB" becomes
        // "KOVA-AB" and then "kova-AB" again, while "kova-ab" would come back changed.
        EXPECT_EQ(cards[i].id(), cards[i].id().toUpper().replace(q("KOVA-"), q("kova-")));
        EXPECT_EQ(cards[i].kind, SpatialKind::contact);
    }
    // The items all carry the id "item-1", so a card id taken from that alone would collide here.
    EXPECT_NE(cards[0].id(), cards[1].id());
    EXPECT_EQ(cards[0].actions, QList<SpatialAction>{openApp("https://app.example.test/personal/crm/contacts/1")});
    EXPECT_EQ(cards[1].actions, QList<SpatialAction>{openApp("https://app.example.test/personal")});
    EXPECT_EQ(SpatialKova::items(KovaResults{}), QList<SpatialItem>{});
}

// A review action needs a contract whose id is a UUID, and it comes before the link. Its second
// value is "template" for the template type and "submission" for the plain contract.
TEST_F(SpatialKovaTest, ContractsWithAUuidGetAReviewBeforeTheLink)
{
    KovaResults::Item templ = resultItem("Contract_Template");
    templ.id = q(uuid);
    EXPECT_EQ(only(templ).actions,
              (QList<SpatialAction>{action::ReviewDocument{q(uuid).toLower(), q("template")},
                                    openApp("https://app.example.test/personal")}));

    KovaResults::Item submission = resultItem("contract");
    submission.id = q(uuid).toLower();
    // This host differs from the one in NUVARO_WEB_APP_URL, which turns the link from OpenInApp
    // into OpenExternal.
    submission.url = url("https://elsewhere.example.test/doc");
    EXPECT_EQ(only(submission).actions,
              (QList<SpatialAction>{action::ReviewDocument{q(uuid).toLower(), q("submission")},
                                    action::OpenExternal{url("https://elsewhere.example.test/doc")}}));

    KovaResults::Item notUuid = resultItem("contract");
    // An id that isn't a UUID drops the review but keeps the link to the web app.
    notUuid.id = q("C-1042");
    EXPECT_EQ(only(notUuid).actions, QList<SpatialAction>{openApp("https://app.example.test/personal")});
}

// In these rows, metadata that yields at least one field pushes out the item's own subtitle and
// description, and only other metadata can fill those places: "Ana" becomes a subtitle, "Bring
// slides" a body. Without a field both texts stay, even when a badge or a hero is set.
TEST_F(SpatialKovaTest, MetadataFillsTheCardByItsKind)
{
    using Fields = QList<SpatialField>;
    const auto none = std::optional<QString>();
    const struct Case {
        const char* name;
        const char* type;
        // QMap sorts its keys, so "location" comes before "start_at". The expected When before
        // Where therefore can't come from the metadata's own order.
        QMap<QString, QString> metadata;
        std::optional<QString> subtitle;
        // The status is trimmed and capitalised word by word, so " in progress " reads "In
        // Progress". An active contact gets no badge.
        std::optional<QString> badge;
        // A filled amount_due wins over total, giving "$80.00" rather than "$120.00". One made of
        // spaces counts as missing and lets the total through.
        std::optional<QString> hero;
        std::optional<QString> body;
        Fields fields;
    } cases[] = {
        {"active contact: no badge", "contact", {{q("status"), q("active")}}, q("Subtitle"), none, none,
         q("Description"), {}},
        {"task in progress", "task", {{q("status"), q(" in progress ")}}, q("Subtitle"), q("In Progress"), none,
         q("Description"), {}},
        {"deal: at most the badge", "deal", {{q("status"), q("won")}, {q("phone"), q("1")}}, q("Subtitle"), q("Won"),
         none, q("Description"), {}},
        {"phone shown as given, linked by digits", "contact", {{q("phone"), q("+1 (555) 010-2000")}}, none, none, none,
         none, {{q("Phone"), q("+1 (555) 010-2000"), url("tel:+15550102000")}}},
        {"username without stage", "person", {{q("company"), q("Acme")}, {q("username"), q("elena")}}, q("@elena"),
         none, none, none, {{q("Company"), q("Acme"), std::nullopt}}},
        {"stage before username", "person",
         {{q("company"), q("Acme")}, {q("username"), q("elena")}, {q("lifecycle_stage"), q("LEAD customer")}},
         q("Lead Customer"), none, none, none, {{q("Company"), q("Acme"), std::nullopt}}},
        {"contact without rows keeps subtitle and body", "contact", {{q("username"), q("elena")}}, q("Subtitle"),
         none, none, q("Description"), {}},
        {"invoice total as hero", "invoice", {{q("total"), q("$120.00")}, {q("amount_due"), q("  ")}}, q("Subtitle"),
         none, q("$120.00"), q("Description"), {}},
        {"invoice rows", "invoice",
         {{q("amount_due"), q("$80.00")}, {q("total"), q("$120.00")}, {q("recipient"), q("Acme")},
          {q("due_date"), q("next week")}},
         none, none, q("$80.00"), none,
         {{q("Billed to"), q("Acme"), std::nullopt}, {q("Due"), q("next week"), std::nullopt}}},
        {"http meeting link: no row", "meeting", {{q("online_url"), q("http://meet.example.test/x")}}, q("Subtitle"),
         none, none, q("Description"), {}},
        {"https meeting link shows the host", "event",
         {{q("online_url"), q("https://meet.example.test/x?y=1")}, {q("organizer_name"), q("Ana")}}, q("Ana"), none,
         none, none, {{q("Join"), q("meet.example.test"), url("https://meet.example.test/x?y=1")}}},
        {"event rows in table order", "calendar_event",
         {{q("location"), q("Room 4")}, {q("start_at"), q("soon")}, {q("description"), q("Bring slides")}}, none, none,
         none, q("Bring slides"), {{q("When"), q("soon"), std::nullopt}, {q("Where"), q("Room 4"), std::nullopt}}},
    };
    for (const Case& c : cases) {
        const SpatialItem card = only(resultItem(c.type, c.metadata));
        EXPECT_EQ(card.subtitle, c.subtitle) << c.name;
        EXPECT_EQ(card.badge, c.badge) << c.name;
        EXPECT_EQ(card.hero, c.hero) << c.name;
        EXPECT_EQ(card.body, c.body) << c.name;
        EXPECT_EQ(card.fields, c.fields) << c.name;
        // Checked for each row: result cards carry no messages and can't be edited, whatever their
        // kind.
        EXPECT_TRUE(card.messages.isEmpty()) << c.name;
        EXPECT_FALSE(card.editable) << c.name;
    }
}

TEST_F(SpatialKovaTest, ContactsCarryTheirPictureAndAMailLink)
{
    KovaResults::Item item = resultItem("contact", {{q("email"), q("elena@example.test")}});
    item.imageURL = url("https://img.example.test/e.png");
    const SpatialItem card = only(item);
    EXPECT_EQ(card.avatarURL, url("https://img.example.test/e.png"));
    ASSERT_EQ(card.fields.size(), 1);
    EXPECT_EQ(card.fields[0].value, q("elena@example.test"));
    // Stops the test before the lines below dereference an empty optional.
    ASSERT_TRUE(card.fields[0].link);
    EXPECT_EQ(card.fields[0].link->scheme(), q("mailto"));
    // Compared fully decoded, so it makes no difference whether the link stores the @ as it is or
    // percent-encoded.
    EXPECT_EQ(card.fields[0].link->path(QUrl::FullyDecoded), q("elena@example.test"));

    // A description equal to the subtitle is not repeated as the body.
    KovaResults::Item same = resultItem("note");
    same.description = same.subtitle;
    EXPECT_EQ(only(same).body, std::nullopt);
}

TEST_F(SpatialKovaTest, ConfirmationsAndTheirDoneCard)
{
    KovaConfirmation confirmation{q("c1"), q("Send the invoice"), q("To Acme"), q("voice_or_tap"), std::nullopt};
    SpatialItem card = SpatialKova::confirmation(confirmation);
    EXPECT_EQ(card.id(), q("kova-confirm-c1"));
    EXPECT_EQ(card.kind, SpatialKind::confirmation);
    EXPECT_EQ(card.title, q("Send the invoice"));
    EXPECT_EQ(card.subtitle, q("Kova needs your OK. Say yes or no, or tap."));
    EXPECT_EQ(card.body, q("To Acme"));
    // The action awaiting the answer sits in pending, while the list of ordinary actions stays
    // empty.
    EXPECT_EQ(card.pending, SpatialAction(action::KovaConfirm{q("c1"), true}));
    EXPECT_TRUE(card.actions.isEmpty());

    // Nothing but the mode changes, so the shorter subtitle, without the hint about tapping, is
    // due to it alone.
    confirmation.mode = q("voice");
    EXPECT_EQ(SpatialKova::confirmation(confirmation).subtitle, q("Kova needs your OK"));

    // The title of the request moves down to the subtitle, and the id gets a prefix of its own, so
    // the done card can't share an id with the confirmation it follows.
    const SpatialItem done = SpatialKova::approved(confirmation);
    EXPECT_TRUE(done.id().startsWith(u"kova-done-")) << done.id();
    EXPECT_EQ(done.kind, SpatialKind::result);
    EXPECT_EQ(done.title, q("Done"));
    EXPECT_EQ(done.subtitle, q("Send the invoice"));
    EXPECT_TRUE(done.actions.isEmpty());
}

TEST_F(SpatialKovaTest, FreeFormCardsOpenTheirLinkOrTheWebApp)
{
    const auto card = [](std::optional<QUrl> link, bool hasFields, QStringList actionIds) {
        KovaCard k;
        k.id = q("k7");
        k.kind = q("Task");
        k.title = q("Pick a time");
        k.body = q("Body");
        k.url = std::move(link);
        k.hasFields = hasFields;
        for (const QString& id : actionIds)
            k.actions.append({id, q("Label"), std::nullopt});
        return SpatialKova::item(k);
    };
    // A card's own link wins even though this one has fields and an action besides "open": it gets
    // no request for input and no second link.
    const SpatialItem linked = card(url("https://app.example.test/personal/tasks/7"), true, {q("pick")});
    EXPECT_EQ(linked.id(), q("kova-card-k7"));
    EXPECT_EQ(linked.kind, SpatialKind::task);
    EXPECT_EQ(linked.body, q("Body"));
    EXPECT_EQ(linked.subtitle, std::nullopt);
    EXPECT_EQ(linked.actions, QList<SpatialAction>{openApp("https://app.example.test/personal/tasks/7")});

    // Without a link, a card wants input when it has fields or an action other than "open". Two
    // "open" actions still don't count, but "open" with "approve" does. Only then do the subtitle
    // and the link to the web app appear.
    const struct {
        bool hasFields;
        QStringList actions;
        bool wantsInput;
    } cases[] = {
        {false, {}, false},
        {false, {q("open"), q("open")}, false},
        {true, {}, true},
        {false, {q("open"), q("approve")}, true},
    };
    for (const auto& c : cases) {
        const SpatialItem item = card(std::nullopt, c.hasFields, c.actions);
        EXPECT_EQ(item.subtitle, c.wantsInput ? std::optional(q("Answer this in Nuvaro")) : std::nullopt);
        EXPECT_EQ(item.actions, c.wantsInput ? QList<SpatialAction>{openApp("https://app.example.test/personal")}
                                             : QList<SpatialAction>{});
    }
}

TEST_F(SpatialKovaTest, AnswersClipTheRequestAndShowPlainText)
{
    const SpatialItem empty = SpatialKova::answer(q("a1"), std::nullopt, QString());
    EXPECT_EQ(empty.id(), q("a1"));
    EXPECT_EQ(empty.kind, SpatialKind::answer);
    EXPECT_EQ(empty.title, q("Kova"));
    EXPECT_EQ(empty.body, q("…"));

    // The ellipsis counts towards the limit of 120: 300 characters become 119 and the "…".
    const SpatialItem longRequest = SpatialKova::answer(q("a2"), QString(300, u'x'), q("**Yes**"));
    EXPECT_EQ(longRequest.title, QString(119, u'x') + q("…"));
    EXPECT_EQ(longRequest.body, q("Yes"));
    // An empty request is not the same as no request: it leaves the title empty, where
    // std::nullopt above gives "Kova".
    EXPECT_EQ(SpatialKova::answer(q("a3"), QString(), q("x")).title, QString());

    // User-perceived characters: a family emoji counts once, and is never cut.
    const QString family = q("👨‍👩‍👧");
    EXPECT_EQ(SpatialKova::clip(QString(119, u'a') + family, 120), QString(119, u'a') + family);
    // One character too many, 119 + 2 = 121, so the ellipsis replaces both emoji. In the line
    // above, 119 + 1 = 120 just fits, although the emoji takes several UTF-16 units.
    EXPECT_EQ(SpatialKova::clip(QString(119, u'a') + family + family, 120), QString(119, u'a') + q("…"));
    EXPECT_EQ(SpatialKova::clip(q("  \n padded \t"), 120), q("padded"));
}

// Markers go only in matching pairs, so a lone asterisk stays, and an escaped one loses just its
// backslash. Links keep their label. Spaces, tabs and line breaks must come through unchanged, at
// the ends too.
TEST_F(SpatialKovaTest, PlainDropsInlineMarkdown)
{
    const struct {
        const char* text;
        const char* plain;
    } cases[] = {
        {"**bold** and *soft* and ~~gone~~", "bold and soft and gone"},
        {"run `ls  -l` now", "run ls  -l now"},
        {"see [the contract](https://x.example.test/c) here", "see the contract here"},
        {"2 \\* 3", "2 * 3"},
        {"an *unbalanced mark", "an *unbalanced mark"},
        {"  first  line  \n\tsecond *line*  ", "  first  line  \n\tsecond line  "},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpatialKova::plain(q(c.text)), q(c.plain)) << c.text;
}

// Los Angeles is eight hours behind UTC on this day, so 10:30Z shows as 2:30 AM. With +01:00 the
// same clock time is 09:30Z and shows as 1:30 AM. The character before AM is a narrow no-break
// space; an ordinary space would not match.
TEST_F(SpatialKovaTest, DatesInTheLocaleAndZone)
{
    const struct {
        const char* text;
        // Empty means the text can't be read as a date, which includes a well-formed one with an
        // impossible month such as 13.
        std::optional<const char*> shown;
    } cases[] = {
        // A day stays that day, even eight hours behind UTC.
        {"2025-03-04", "Mar 4"},
        {"2025-03-04 10:30", "Mar 4"},
        {"2025-03-04T10:30:00.250Z", "Mar 4, 2:30\u202fAM"},
        {"2025-03-04T10:30:00Z", "Mar 4, 2:30\u202fAM"},
        {"2025-03-04T10:30:00+01:00", "Mar 4, 1:30\u202fAM"},
        {"2025-03-04T10:30:00", "Mar 4"}, // no zone: the day only
        {"next week", std::nullopt},
        {"2025-13-40", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QString> shown = SpatialKova::date(q(c.text));
        if (c.shown)
            EXPECT_EQ(shown, q(*c.shown)) << c.text;
        else
            EXPECT_EQ(shown, std::nullopt) << c.text;
    }
    // A due date reads through it; a text it can't read is shown as given.
    const SpatialItem invoice = only(resultItem("invoice", {{q("due_date"), q("2025-03-04")}}));
    EXPECT_EQ(invoice.fields, (QList<SpatialField>{{q("Due"), q("Mar 4"), std::nullopt}}));
}
