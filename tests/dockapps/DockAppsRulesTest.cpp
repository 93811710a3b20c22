// What the web app asks of a dock app, made safe: file names, labels, start
// pages, icons and dock tiles.
#include "dockapps/DockAppsRules.h"
#include "dockapps/RunnerMode.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

using namespace nuvaro::dockapps;
using namespace nuvaro::dockapps::rules;

namespace {

QString base64Of(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

// Makes an image of one colour and returns it as a file's bytes. The fill matters because a new
// QImage has undefined pixels. If the format can't be written the result is empty, which is why
// the Icons test looks at what it got before using it.
QByteArray encoded(int width, int height, const char* format = "PNG")
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(20, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

// The second argument is the name used when nothing usable is left of the label. Slash and colon
// each become a hyphen, so "Deals/Won: Q3" gives "Deals-Won- Q3", while control and invisible
// characters are dropped without a replacement.
TEST(DockAppsRules, FileStems)
{
    // Lengths: 70 letters are cut to 64. With 63 letters, a blank and an x there are 65
    // characters; the cut to 64 leaves the blank at the end, and trimming it gives 63.
    const struct {
        QString label;
        QString expected;
    } cases[] = {
        {QStringLiteral("CRM"), QStringLiteral("CRM")},
        {QStringLiteral(" .\t\u200B..\u0007 \u2028"), QStringLiteral("crm")}, // blanks, dots, controls only
        {QStringLiteral("Deals/Won: Q3"), QStringLiteral("Deals-Won- Q3")},
        {QStringLiteral(". .word"), QStringLiteral("word")},
        {QStringLiteral("In\u200Bbox\u0000"), QStringLiteral("Inbox")},
        {QString(70, u'w'), QString(64, u'w')},
        {QString(63, u'w') + QStringLiteral(" x"), QString(63, u'w')}, // trimmed again after the cut
        {QString(), QStringLiteral("crm")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileStem(c.label, QStringLiteral("crm")), c.expected) << c.label.toStdString();
}

// Unlike fileStem, cleanLabel doesn't shorten or fall back: a label that is too long, or empty
// once cleaned, is refused with nullopt.
TEST(DockAppsRules, Labels)
{
    // The limit of 64 counts characters as a reader sees them. This emoji takes two UTF-16 units,
    // so 64 of them make a QString of size 128 and still pass.
    const QString emoji = QStringLiteral("\U0001F600");
    // Two code points that show as one flag, four UTF-16 units in all. Sixty-four flags have size
    // 256 and pass too, so counting code points would be wrong as well.
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    const struct {
        QString label;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral(" Inbox\n"), QStringLiteral("Inbox")},
        {QStringLiteral("In\u0007box\u200E"), QStringLiteral("Inbox")},
        {QString(64, u'x'), QString(64, u'x')},
        {QStringLiteral("  ") + emoji.repeated(64) + QStringLiteral("  "), emoji.repeated(64)},
        {flag.repeated(64), flag.repeated(64)},
        {QString(65, u'x'), std::nullopt},
        {emoji.repeated(65), std::nullopt},
        {QStringLiteral(" \t\u3000\n"), std::nullopt},
        {QStringLiteral("\u200B"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanLabel(c.label), c.expected) << c.label.toStdString();
}

// An accepted path keeps its other parameters, their order and their encoding. Parameters named
// standalone are removed, even when the name is percent-encoded, and standalone=1 is added at the
// end: "/crm?standalone=0&x=1&standalone" becomes "/crm?x=1&standalone=1".
TEST(DockAppsRules, StartUrls)
{
    qputenv("NUVARO_WEB_APP_URL", "https://app.nuvaro.test/");
    // A slash and 511 letters make 512 characters, the longest path accepted; the case with one
    // more letter, 513, is refused.
    const QString longPath = QLatin1Char('/') + QString(511, u'p');
    // The refused paths could lead elsewhere or be read in two ways. "//evil.test/crm" would name
    // another host when resolved as a URL, and dot segments climb out of the path even when
    // written as %2e%2E. Names that merely begin with dots, such as ".well" and "..x", are
    // ordinary and pass.
    const struct {
        QString path;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("/crm"), QStringLiteral("https://app.nuvaro.test/crm?standalone=1")},
        {QStringLiteral("/"), QStringLiteral("https://app.nuvaro.test/?standalone=1")},
        {QStringLiteral("/crm?b=2&a=%2F1"), QStringLiteral("https://app.nuvaro.test/crm?b=2&a=%2F1&standalone=1")},
        {QStringLiteral("/crm?standalone=0&x=1&standalone"), QStringLiteral("https://app.nuvaro.test/crm?x=1&standalone=1")},
        {QStringLiteral("/crm?standalon%65=0"), QStringLiteral("https://app.nuvaro.test/crm?standalone=1")},
        {QStringLiteral("/crm?"), QStringLiteral("https://app.nuvaro.test/crm?standalone=1")},
        {longPath, QStringLiteral("https://app.nuvaro.test") + longPath + QStringLiteral("?standalone=1")},
        {longPath + QLatin1Char('p'), std::nullopt},
        {QStringLiteral("//evil.test/crm"), std::nullopt},
        {QStringLiteral("crm"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("/my crm"), std::nullopt},
        {QStringLiteral("/crm\\..\\x"), std::nullopt},
        {QStringLiteral("/crm#"), std::nullopt},
        {QStringLiteral("/crm#deals"), std::nullopt},
        {QStringLiteral("/caf\u00e9"), std::nullopt},
        {QStringLiteral("/crm\t"), std::nullopt},
        {QStringLiteral("/crm/../settings"), std::nullopt},
        {QStringLiteral("/crm/%2e%2E/settings"), std::nullopt},
        {QStringLiteral("/crm/."), std::nullopt},
        {QStringLiteral("/crm/.well/..x"), QStringLiteral("https://app.nuvaro.test/crm/.well/..x?standalone=1")},
        {QStringLiteral("/@evil.test"), QStringLiteral("https://app.nuvaro.test/@evil.test?standalone=1")},
    };
    for (const auto& c : cases) {
        const std::optional<QUrl> url = startUrl(c.path);
        // Comparing the fully encoded text makes a changed escape visible, such as %2F turned into
        // a slash. For a refused path both sides are nullopt.
        EXPECT_EQ(url ? std::optional(url->toString(QUrl::FullyEncoded)) : std::nullopt, c.expected)
            << c.path.left(40).toStdString();
        if (url) {
            // What startUrl makes has to pass isStartUrl too, or a page accepted in one place
            // would be turned away in the other.
            EXPECT_TRUE(isStartUrl(*url)) << c.path.left(40).toStdString();
        }
    }

    // The tests' web app, on a port of its own, keeps it.
    qputenv("NUVARO_WEB_APP_URL", "https://app.nuvaro.test:8443/");
    // The changed variable takes effect at once, so startUrl must not keep the address from an
    // earlier call.
    EXPECT_EQ(startUrl(QStringLiteral("/crm")), QUrl(QStringLiteral("https://app.nuvaro.test:8443/crm?standalone=1")));
}

TEST(DockAppsRules, Icons)
{
    const QString square256 = base64Of(encoded(256, 256));
    ASSERT_FALSE(square256.isEmpty());
    const QByteArray jpeg = encoded(512, 512, "JPEG");
    // Shows that a real JPEG was made. Without this check, a missing image plugin would give an
    // empty text, and the JPEG case would pass for the wrong reason.
    ASSERT_TRUE(jpeg.startsWith("\xff\xd8"));
    // Bytes after the image's end change nothing; enough of them make the
    // base64 text end in padding.
    QByteArray padded = encoded(256, 256);
    // Base64 needs padding only when the size is not a multiple of 3. The loop runs at most once:
    // a size divisible by 3 leaves a remainder of 1 after one added byte, and the text then ends
    // in "==".
    while (padded.size() % 3 == 0)
        padded.append('\0');
    // The side may be 256 to 2048 pixels, both included. The text must be strict base64, so line
    // breaks after 76 characters, as mail uses them, are refused. On size, 2 MiB encode to
    // 2,796,204 characters, three fewer than the overlong text. The last case, 4 + 2,097,149
    // bytes, is one byte above 2 MiB yet also encodes to 2,796,204 characters, so the text's
    // length alone can't rule it out.
    const struct {
        const char* name;
        QString text;
        std::optional<int> side;
    } cases[] = {
        {"256", square256, 256},
        {"2048", base64Of(encoded(2048, 2048)), 2048},
        {"255", base64Of(encoded(255, 255)), std::nullopt},
        {"2049", base64Of(encoded(2049, 2049)), std::nullopt},
        {"not square", base64Of(encoded(256, 300)), std::nullopt},
        {"JPEG", base64Of(jpeg), std::nullopt},
        {"padded", base64Of(padded), 256},
        {"line break", square256.left(76) + QLatin1Char('\n') + square256.mid(76), std::nullopt},
        {"blank", square256.left(76) + QLatin1Char(' ') + square256.mid(76), std::nullopt},
        {"no padding", base64Of(padded).remove(QLatin1Char('=')), std::nullopt},
        {"a PNG's start only", base64Of(encoded(256, 256).left(64)), std::nullopt},
        {"empty", QString(), std::nullopt},
        // Too long to look at: not even decoded.
        {"2,796,207 bytes of text", QString(2'796'207, u'A'), std::nullopt},
        // A PNG's signature, then more bytes than an icon may have.
        {"2,097,153 bytes", base64Of(QByteArray("\x89PNG") + QByteArray(2'097'149, '\0')), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QImage> image = iconImage(c.text);
        EXPECT_EQ(image ? std::optional(image->width()) : std::nullopt, c.side) << c.name;
        if (image) {
            EXPECT_EQ(image->height(), image->width()) << c.name;
        }
    }
}

TEST(DockAppsRules, DockTiles)
{
    const QString id = QStringLiteral("com.corby.works.nuvarodesktop.app.crm");
    const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/home/u/.local/share/nuvaro-desktop/Nuvaro Apps/CRM.app/"));
    const DockTile tile = dockTile(folder, QStringLiteral("CRM"), id);
    EXPECT_EQ(tile.fileUrl, QStringLiteral("file:///home/u/.local/share/nuvaro-desktop/Nuvaro%20Apps/CRM.app/"));

    const QString otherId = QStringLiteral("com.example.other");
    // Drops the final slash, which makes it a different URL when compared as text.
    const QUrl withoutSlash = QUrl::fromLocalFile(folder.toLocalFile().chopped(1));
    // Either the identifier or the URL is enough for a match. The URL has to equal the folder's
    // fully encoded form: with "Nuvaro%20Apps" it matches, with a plain blank or without the final
    // slash it does not.
    const struct {
        const char* name;
        DockTile tile;
        bool matches;
    } cases[] = {
        {"ours", tile, true},
        {"by id", DockTile{id, {}, {}}, true},
        {"by url", DockTile{otherId, folder.toString(QUrl::FullyEncoded), {}}, true},
        {"url without the final slash, our id", DockTile{id, withoutSlash.toString(QUrl::FullyEncoded), {}}, true},
        {"url without the final slash", DockTile{otherId, withoutSlash.toString(QUrl::FullyEncoded), {}}, false},
        {"url decoded", DockTile{{}, folder.toString(QUrl::PrettyDecoded), {}}, false},
        {"another app", DockTile{otherId, {}, {}}, false},
        {"empty", DockTile{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tileMatches(c.tile, id, folder), c.matches) << c.name;

    // Favourites entries as GNOME and Plasma write them.
    EXPECT_TRUE(tileMatches(tileOfFavourite(id + QStringLiteral(".desktop")), id, folder));
    EXPECT_TRUE(tileMatches(tileOfFavourite(QStringLiteral("applications:") + id + QStringLiteral(".desktop")), id, folder));
    EXPECT_TRUE(tileMatches(tileOfFavourite(folder.toString(QUrl::FullyEncoded)), id, folder));
    // The bare identifier, without the .desktop ending, is not an entry for the app.
    EXPECT_FALSE(tileMatches(tileOfFavourite(id), id, folder));
    // Taking the ending off ".desktop" leaves nothing, and the identifier asked for is empty as
    // well. Two empty identifiers must not count as a match.
    EXPECT_FALSE(tileMatches(tileOfFavourite(QStringLiteral(".desktop")), QString(), folder));
    EXPECT_EQ(favouriteOf(tile, false), id + QStringLiteral(".desktop"));
    EXPECT_EQ(favouriteOf(tile, true), QStringLiteral("applications:") + id + QStringLiteral(".desktop"));
    // An entry is made from the identifier alone, so a tile that has only a URL gives an empty
    // string.
    EXPECT_EQ(favouriteOf(DockTile{{}, tile.fileUrl, {}}, true), QString());
}
