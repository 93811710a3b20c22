// The writer's instructions, the mailto: link, the webmail endpoint rule
// and the pieces of repeat-safe sending, as pure functions.
#include "QtPrinters.h"

#include "spatial/data/SpatialDraftCards.h"

#include <gtest/gtest.h>

namespace nuvaro::spatial {
namespace {

// Literals go through fromUtf8 because one of them holds é, which has to arrive as a single
// character and not as two bytes.
QString q(const char* text) { return QString::fromUtf8(text); }

// Two concerns share this test: which characters get percent-encoded, and the longest link that is
// still returned.
TEST(SpatialDraftCards, TheMailtoLinkEncodesWhatWouldSplitItAndStopsAt32000)
{
    // In the subject, & would start another field and # a fragment, so both must become escapes.
    // The plus is escaped there as %2B yet stays literal in the address. The é leaves as its two
    // UTF-8 bytes, %C3%A9.
    const std::optional<QUrl> link = SpatialMap::mailtoURL(q("jo+x@x.example"), q("a&b+c=d?e#f g"), q("line\nnext é"));
    // ASSERT rather than EXPECT, since the next line dereferences the optional and must not run
    // when it is empty.
    ASSERT_TRUE(link);
    EXPECT_EQ(link->toEncoded(), QByteArray("mailto:jo+x@x.example?subject=a%26b%2Bc%3Dd%3Fe%23f%20g"
                                            "&body=line%0Anext%20%C3%A9"));

    const QString prefix = q("mailto:a@x.example?subject=S&body=");
    // The prefix is 34 characters, so the body gets 31,966 and the link lands exactly on 32,000,
    // which is still accepted. One more x gives an empty result, not a shortened link.
    const QString fits(32000 - prefix.size(), u'x');
    EXPECT_TRUE(SpatialMap::mailtoURL(q("a@x.example"), q("S"), fits));
    EXPECT_FALSE(SpatialMap::mailtoURL(q("a@x.example"), q("S"), fits + u'x'));
    // The length counts the encoded text: 10,667 spaces make 32,001.
    EXPECT_FALSE(SpatialMap::mailtoURL(q("a@x.example"), q("S"), QString((32000 - prefix.size()) / 3 + 1, u' ')));
}

TEST(SpatialDraftCards, WebmailOnlyOnTheDefaultHostOrTheServicesSubdomains)
{
    // A refused or absent value yields this URL with accepted set to false, so a caller can tell a
    // fallback from a configured choice.
    const QUrl fallback(q("https://mail.nuvaro.app/"));
    struct Case {
        std::optional<QString> value;
        const char* chosen;
        bool accepted;
    };
    // The host must end in a dot plus the service domain. That is why evilnuvaro.app and
    // nuvaro.app.elsewhere.example fail, and the bare nuvaro.app is refused too. Plain http and a
    // missing host also fall back. An accepted URL keeps its port and path, and the case of its
    // host does not matter.
    const Case cases[] = {
        {std::nullopt, "https://mail.nuvaro.app/", false},
        {q("http://webmail.nuvaro.app/"), "https://mail.nuvaro.app/", false},
        {q("https://"), "https://mail.nuvaro.app/", false},
        {q("not a url"), "https://mail.nuvaro.app/", false},
        {q("https://webmail.elsewhere.example/"), "https://mail.nuvaro.app/", false},
        {q("https://nuvaro.app.elsewhere.example/"), "https://mail.nuvaro.app/", false},
        {q("https://evilnuvaro.app/"), "https://mail.nuvaro.app/", false},
        {q("https://nuvaro.app/"), "https://mail.nuvaro.app/", false},
        {q("https://MAIL.nuvaro.app:8443/box"), "https://mail.nuvaro.app:8443/box", true},
        {q("https://webmail.eu.nuvaro.app/"), "https://webmail.eu.nuvaro.app/", true},
    };
    for (const Case& c : cases) {
        const SpatialMap::WebmailChoice choice = SpatialMap::webmailEndpoint(c.value, fallback, q("nuvaro.app"));
        EXPECT_EQ(choice.url, QUrl(q(c.chosen))) << c.value.value_or(q("(none)")).toStdString();
        EXPECT_EQ(choice.accepted, c.accepted) << c.value.value_or(q("(none)")).toStdString();
    }
    // Without a known service domain only the default host serves.
    EXPECT_FALSE(SpatialMap::webmailEndpoint(q("https://webmail.nuvaro.app/"), fallback, QString()).accepted);
}

TEST(SpatialDraftCards, DraftKeysAndSessionCookies)
{
    // Whitespace around the text does not change the key, so the same draft with a trailing
    // newline still counts as a repeat. A change in any one of the three arguments gives a
    // different key.
    EXPECT_EQ(SpatialMap::draftKey(q("card"), q("c1"), q("  Hi there\n")), SpatialMap::draftKey(q("card"), q("c1"), q("Hi there")));
    EXPECT_NE(SpatialMap::draftKey(q("card"), q("c1"), q("Hi there")), SpatialMap::draftKey(q("card"), q("c1"), q("Hi there!")));
    EXPECT_NE(SpatialMap::draftKey(q("card"), q("c1"), q("Hi")), SpatialMap::draftKey(q("card"), q("c2"), q("Hi")));
    EXPECT_NE(SpatialMap::draftKey(q("card"), q("c1"), q("Hi")), SpatialMap::draftKey(q("other"), q("c1"), q("Hi")));

    // From each entry only the name=value pair before the first semicolon is kept, trimmed.
    // Entries without an equals sign or with an empty name are dropped, and the rest are joined
    // with "; ".
    EXPECT_EQ(SpatialMap::cookieHeader({"sid=abc; Path=/; HttpOnly", " lang=en ", "broken", "=x; Path=/"}),
              QByteArray("sid=abc; lang=en"));
    EXPECT_TRUE(SpatialMap::cookieHeader({}).isEmpty());
}

TEST(SpatialDraftCards, TheWritersTopicIsCutAt1500Characters)
{
    const QString topic(1600, u't');
    const QStringList email = SpatialMap::emailWriterPrompt(q("me"), std::nullopt, q("Ana"), topic).split(u'\n');
    EXPECT_EQ(email.first(), q("Write an email from me to Ana about: ") + QString(1500, u't'));
    // The topic holds no newline, so the line count reflects the instructions alone: five lines
    // for an email, three for a chat message.
    EXPECT_EQ(email.size(), 5);
    const QStringList chat = SpatialMap::messageWriterPrompt(q("Mara Lind"), q("Team"), topic).split(u'\n');
    EXPECT_EQ(chat.first(), q("Write a chat message from Mara Lind to Team saying: ") + QString(1500, u't'));
    EXPECT_EQ(chat.size(), 3);
}

} // namespace
} // namespace nuvaro::spatial
