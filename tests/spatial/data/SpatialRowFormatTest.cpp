/*
 * Checks the text and addresses that rows turn into: amounts, quantities, days, names, media
 * labels and picture links. Most tests run a table of inputs through one formatter and compare the
 * exact result, so a changed separator or space fails. The fixture sets locale, zone and the two
 * picture settings before a test body runs, and the expected texts depend on all of them.
 * Formatters are kept between calls, which one test observes through their keys. The contact photo
 * cases rest on the same address rules as the avatar cases before them.
 */
#include "spatial/data/SpatialRowFormat.h"
#include "QtPrinters.h"

#include "platform/LocaleFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <ctime>
#include <limits>

namespace Map = nuvaro::spatial::SpatialMap;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

QJsonObject row(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// Every case pins US English, whatever the machine's locale, and a zone far
// from UTC; each test runs in a process of its own, before any formatter is
// made.
class SpatialRowFormat : public ::testing::Test {
protected:
    // Setting TZ alone may not reach the C library's time functions, hence the call to tzset. The
    // storage URL is the base for relative picture references. The avatar host is written with
    // capitals on purpose, since the cases below give it in other spellings.
    void SetUp() override
    {
        nuvaro::platform::LocaleFormat::pinLocale(QStringLiteral("en_US"));
        qputenv("TZ", "Asia/Tokyo");
        tzset();
        qputenv("NUVARO_STORAGE_URL", "https://files.example.test/storage");
        qputenv("NUVARO_AVATAR_HOST", "Avatars.Example.test");
    }
};

} // namespace

TEST_F(SpatialRowFormat, Money)
{
    // Amounts are whole numbers of the smallest unit. Decimals come from the currency when none
    // are given, so 500 JPY stays 500, and are two without a currency. Given decimals are held to
    // a range: 9 acts as 6, turning 5 into 0.000005, and -1 acts as 0. The two extremes need exact
    // digits, which a double can't hold, and the smallest value has no positive counterpart in 64
    // bits.
    const struct {
        qint64 amount;
        std::optional<QString> currency;
        std::optional<int> decimals;
        const char* text;
    } cases[] = {
        {123456, q("eur"), std::nullopt, "€1,234.56"},
        {500, q("JPY"), std::nullopt, "¥500"},
        {-250, std::nullopt, std::nullopt, "-2.50"},
        {5, q("USD"), 9, "$0.000005"},
        {12345, q("usd"), -1, "$12,345"},
        {7, q("USD"), 3, "$0.007"},
        {0, q("USD"), std::nullopt, "$0.00"},
        {std::numeric_limits<qint64>::min(), q("USD"), std::nullopt, "-$92,233,720,368,547,758.08"},
        {std::numeric_limits<qint64>::max(), std::nullopt, 0, "9,223,372,036,854,775,807"},
        // A code ICU can't take: the plain decimal and the code.
        {1250, q("euro"), std::nullopt, "12.5 EURO"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Map::money(c.amount, c.currency, c.decimals), q(c.text)) << c.text;
}

TEST_F(SpatialRowFormat, MoneyFormattersAreSharedByCodeAndDecimals)
{
    // A key is the upper-case code and the decimals asked for, with "-" when none were. "usd" and
    // "USD" share one, while "Usd" with 2 gets its own although its text would look the same. An
    // earlier money call in the same process could add keys and break the comparison.
    Map::money(100, q("usd"));
    Map::money(200, q("USD"));
    Map::money(300, q("Usd"), 2);
    Map::money(400, std::nullopt);
    const QStringList keys = Map::moneyFormatterKeys();
    EXPECT_EQ(keys.join(u' '), q("USD|- USD|2 |-"));
}

TEST_F(SpatialRowFormat, QuantitiesAndDays)
{
    // At most three decimals are kept, and none are padded on.
    EXPECT_EQ(Map::quantity(2.5), q("2.5"));
    EXPECT_EQ(Map::quantity(1234), q("1,234"));
    EXPECT_EQ(Map::quantity(0.33333), q("0.333"));
    EXPECT_EQ(Map::quantity(-1234567.5), q("-1,234,567.5"));

    // A JSON document holds an array or object at its top, so the bare value is wrapped in a list
    // and taken out again.
    const auto json = [](const char* text) { return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0); };
    EXPECT_EQ(Map::day(json(R"("2024-05-01")")), q("May 1, 2024"));
    // 23:30 UTC is the next morning in Tokyo.
    EXPECT_EQ(Map::day(json(R"("2024-05-01T23:30:00Z")")), q("May 2, 2024"));
    // Zero is a real time, not a missing one. It is nine in the morning in Tokyo, so the day stays
    // the same.
    EXPECT_EQ(Map::day(json("0")), q("Jan 1, 1970"));
    EXPECT_EQ(Map::day(json(R"("soon")")), std::nullopt);
}

TEST_F(SpatialRowFormat, Names)
{
    // First and last name come before "name", then "display_name", then "username". Parts that are
    // blank or not text, such as true, are skipped, but a numeric user name is written out. An
    // address alone gives no name.
    const struct {
        const char* json;
        std::optional<QString> name;
    } rows[] = {
        {R"({"first_name":"  Elena  ","last_name":"","name":"E"})", q("Elena")},
        {R"({"first_name":"Elena","last_name":"Novak"})", q("Elena Novak")},
        {R"({"last_name":"Novak","name":"E"})", q("Novak")},
        {R"({"first_name":true,"name":"Acme Ltd","display_name":"acme"})", q("Acme Ltd")},
        {R"({"name":" ","display_name":"acme"})", q("acme")},
        {R"({"username":1042})", q("1042")},
        {R"({"email":"x@example.test"})", std::nullopt},
    };
    for (const auto& c : rows)
        EXPECT_EQ(Map::personName(row(c.json)), c.name) << c.json;

    EXPECT_EQ(Map::firstName(q("  Elena   Novak ")), q("Elena"));
    // With no word to take, the input comes back as it was, spaces included.
    EXPECT_EQ(Map::firstName(q("   ")), q("   "));
    EXPECT_EQ(Map::firstName(q("")), q(""));

    EXPECT_EQ(Map::pretty(q("voice_call")), q("Voice call"));
    // Just the very first character is raised. Here that is the space made from the underscore, so
    // the x stays small.
    EXPECT_EQ(Map::pretty(q("_x")), q(" x"));
    EXPECT_EQ(Map::pretty(q("élan_vital")), q("Élan vital"));
    EXPECT_EQ(Map::pretty(q("")), q(""));
}

TEST_F(SpatialRowFormat, MediaLabels)
{
    // Content is shown when it reads as a caption or file name, and dropped when it is a link or
    // JSON. Types are matched with their case: "Image" isn't the known "image", so it gets its own
    // name as the label instead of "[Photo]". Empty content still brings its separating space, as
    // the location case shows.
    const struct {
        const char* type;
        std::optional<QString> content;
        const char* label;
    } cases[] = {
        {"image", q("https://cdn.example.test/p.jpg"), "[Photo]"},
        {"image", q("Team lunch"), "[Photo] Team lunch"},
        {"file", q("Q3 report.pdf"), "[File] Q3 report.pdf"},
        {"video_note", std::nullopt, "[Video]"},
        {"audio", q("{\"duration\":3}"), "[Voice message]"},
        {"location_request", q(""), "[Location] "},
        {"poll", std::nullopt, "[Poll]"},
        {"contact", std::nullopt, "[Contact]"},
        {"Image", std::nullopt, "[Image]"},
        {"sticker_pack", std::nullopt, "[Sticker pack]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Map::mediaLabel(q(c.type), c.content), q(c.label)) << c.type;
}

TEST_F(SpatialRowFormat, AvatarAddresses)
{
    // White space around a reference is trimmed, and scheme and host are lowered while the path
    // keeps its case. Absolute addresses need https and a host. A path, with or without its
    // leading slash, is joined to the storage URL. The change from svg to png needs the avatar
    // host, in whatever case, and a last segment that is exactly "svg".
    const struct {
        std::optional<QString> reference;
        const char* url; // empty: none
    } cases[] = {
        {std::nullopt, ""},
        {q("  \n"), ""},
        {q("  HTTPS://Example.COM/People/A.png \n"), "https://example.com/People/A.png"},
        {q("https://example.com/a b.png"), "https://example.com/a%20b.png"},
        {q("https:///no-host.png"), ""},
        {q("http://example.com/a.png"), ""},
        {q("data:image/png;base64,AAAA"), ""},
        {q("//example.com/a.png"), ""},
        {q("/avatars/Jane Doe.png"), "https://files.example.test/storage/avatars/Jane%20Doe.png"},
        {q("avatars/a.png"), "https://files.example.test/storage/avatars/a.png"},
        // The avatar service's SVG avatars have a PNG twin at the same address.
        {q("https://avatars.example.test/7.x/initials/svg?seed=Elena"),
         "https://avatars.example.test/7.x/initials/png?seed=Elena"},
        {q("https://AVATARS.example.test/svg"), "https://avatars.example.test/png"},
        {q("https://avatars.example.test/7.x/initials/SVG"), "https://avatars.example.test/7.x/initials/SVG"},
        {q("https://avatars.example.test/7.x/svg.svg"), "https://avatars.example.test/7.x/svg.svg"},
        {q("https://other.example.test/7.x/svg"), "https://other.example.test/7.x/svg"},
    };
    for (const auto& c : cases) {
        const std::optional<QUrl> url = Map::avatarURL(c.reference);
        // Fully encoded, so an escaped space shows as %20 and can be compared. No URL becomes the
        // empty text used in the table.
        const QString got = url ? url->toString(QUrl::FullyEncoded) : QString();
        EXPECT_EQ(got, q(c.url)) << c.reference.value_or(q("(none)")).toStdString();
    }
}

TEST_F(SpatialRowFormat, ContactPhotoTakesTheFirstUsableCandidate)
{
    // An unusable candidate is passed over instead of ending the search: the data address in the
    // first case gives way to "photo_url". The contact's own fields come before its custom fields.
    // A linked profile counts through "avatar_url", not "avatar", and a nested value that isn't an
    // object is ignored.
    const struct {
        const char* json;
        const char* url; // empty: none
    } cases[] = {
        {R"({"avatar":"data:image/png;base64,AAAA","photo_url":"/p/me.png"})",
         "https://files.example.test/storage/p/me.png"},
        {R"({"photo_url":"/p/1.png","custom_fields":{"avatar":"/p/2.png"}})",
         "https://files.example.test/storage/p/1.png"},
        {R"({"avatar":true,"custom_fields":{"photo_url":"https://cdn.example.test/c.png"}})",
         "https://cdn.example.test/c.png"},
        {R"({"custom_fields":"none","linked_profile":{"avatar_url":"https://cdn.example.test/l.png"}})",
         "https://cdn.example.test/l.png"},
        {R"({"linked_profile":{"avatar":"https://cdn.example.test/l.png"}})", ""},
        {R"({"avatar_url":"http://cdn.example.test/a.png","linked_profile":[]})", ""},
    };
    for (const auto& c : cases) {
        const std::optional<QUrl> url = Map::contactPhoto(row(c.json));
        EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded) : QString(), q(c.url)) << c.json;
    }
}
