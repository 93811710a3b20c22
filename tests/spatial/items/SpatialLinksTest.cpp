/*
 * Pins both directions of link handling: ids are built into web addresses, and a given address is
 * sorted into an action that opens inside the app or outside it. The fixture first points the four
 * base addresses at test hosts, and the expectations below depend on those. Links to the framed
 * apps join the two halves, since sorting such an address gives the same result as building a
 * frame link from its path.
 */
#include "spatial/items/SpatialLinks.h"

#include <gtest/gtest.h>

using namespace nuvaro::spatial;

namespace {

// Sets the base addresses through the environment before each test, so that no expectation depends
// on the machine's own settings.
class SpatialLinksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trailing slash is deliberate: the base is expected back without it, so that
        // appending a path gives no double slash.
        qputenv("NUVARO_WEB_APP_URL", "https://app.example.test/");
        qputenv("NUVARO_SIGNING_APP_URL", "https://esign.example.test/");
        qputenv("NUVARO_CALENDAR_APP_URL", "https://calendar.example.test/");
        qputenv("NUVARO_DRIVE_APP_URL", "https://drive.example.test/");
    }
};

// Compares links in fully encoded form, because QUrl's default text decodes some escapes and would
// hide a missing %20 or %C3%A9. A link that could not be built reads as "none".
QString text(const std::optional<QUrl>& url) { return url ? url->toString(QUrl::FullyEncoded) : QStringLiteral("none"); }

} // namespace

TEST_F(SpatialLinksTest, BuildersEncodeTheIdAsOneSegment)
{
    EXPECT_EQ(SpatialLinks::appBase(), QStringLiteral("https://app.example.test"));
    struct Case {
        const char* name;
        std::optional<QUrl> url;
        const char* expected;
    };
    // An id is trimmed, then encoded as a single path segment, so "a/b" becomes a%2Fb and can't
    // add a path level; a blank id gives no link. A document id is encoded twice: "doc 1" first
    // becomes doc%201 inside the inner path, then that path is encoded as the value of p, which
    // turns the % into %25 and gives doc%25201. A frame's arguments keep their spaces.
    const Case cases[] = {
        {"blank contact", SpatialLinks::contact(QStringLiteral(" \t\n ")), "none"},
        {"empty invoice", SpatialLinks::invoice(QString()), "none"},
        {"slash in an id", SpatialLinks::contact(QStringLiteral("a/b")),
         "https://app.example.test/personal/crm/contacts/a%2Fb"},
        {"id trimmed", SpatialLinks::contact(QStringLiteral("  42\n")),
         "https://app.example.test/personal/crm/contacts/42"},
        {"reserved characters", SpatialLinks::invoice(QStringLiteral("INV 7?x=1&y=%")),
         "https://app.example.test/personal/invoices/INV%207%3Fx%3D1%26y%3D%25"},
        {"unreserved ones stay", SpatialLinks::invoice(QStringLiteral("a-b.c_d~e")),
         "https://app.example.test/personal/invoices/a-b.c_d~e"},
        {"non-ASCII by its UTF-8 bytes", SpatialLinks::conversation(QStringLiteral("é")),
         "https://app.example.test/personal/messages/%C3%A9"},
        {"document id encoded twice", SpatialLinks::signDocument(QStringLiteral("doc 1")),
         "https://app.example.test/personal/app/sign?p=%2Fmy%2F%3Fdoc%3Ddoc%25201"},
        {"blank document", SpatialLinks::signDocument(QStringLiteral(" ")), "none"},
        {"drive root", SpatialLinks::frame(QStringLiteral("drive"), QStringLiteral("/")),
         "https://app.example.test/personal/app/drive?p=%2F"},
        {"frame trims nothing", SpatialLinks::frame(QStringLiteral(" my app"), QStringLiteral(" /a#b")),
         "https://app.example.test/personal/app/%20my%20app?p=%20%2Fa%23b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(c.url), QString::fromUtf8(c.expected)) << c.name;
}

TEST_F(SpatialLinksTest, ActionOpensTheWebAppAndItsFramedAppsInside)
{
    const auto inApp = [](const char* url) { return SpatialAction(action::OpenInApp{QUrl(QString::fromUtf8(url))}); };
    // Builds the expected value with the same frame builder, whose encoding the test above checks
    // against literal text.
    const auto framed = [](const char* app, const char* path) {
        return SpatialAction(
            action::OpenInApp{*SpatialLinks::frame(QString::fromUtf8(app), QString::fromUtf8(path))});
    };
    const auto external = [](const char* url) {
        return SpatialAction(action::OpenExternal{QUrl(QString::fromUtf8(url))});
    };
    struct Case {
        const char* url;
        SpatialAction expected;
    };
    // The app's own host opens inside only over https, whatever the letter case. The signing host
    // is framed just for /my and what lies below it: /my gains its slash, while /myself shares the
    // letters but not the segment and stays external. Drive and calendar links are framed from any
    // path shown here, an empty one becoming "/", and query, fragment and existing escapes travel
    // along unchanged. A link without a host is external.
    const Case cases[] = {
        {"https://app.example.test/personal/invoices/7", inApp("https://app.example.test/personal/invoices/7")},
        {"HTTPS://APP.Example.TEST/x?y=1", inApp("HTTPS://APP.Example.TEST/x?y=1")},
        {"http://app.example.test/x", external("http://app.example.test/x")},
        {"ftp://app.example.test/x", external("ftp://app.example.test/x")},
        {"https://esign.example.test/my", framed("sign", "/my/")},
        {"https://esign.example.test/my/", framed("sign", "/my/")},
        {"https://esign.example.test/my/doc/3?tab=fields", framed("sign", "/my/doc/3?tab=fields")},
        {"https://esign.example.test/myself", external("https://esign.example.test/myself")},
        {"https://esign.example.test/admin", external("https://esign.example.test/admin")},
        {"https://esign.example.test", external("https://esign.example.test")},
        {"https://drive.example.test", framed("drive", "/")},
        {"https://Drive.Example.Test/f/1?x=1#top", framed("drive", "/f/1?x=1#top")},
        {"https://drive.example.test/a%20b?q=%C3%A9", framed("drive", "/a%20b?q=%C3%A9")},
        {"https://calendar.example.test/week?", framed("calendar", "/week?")},
        {"mailto:ana@example.test", external("mailto:ana@example.test")},
        {"tel:+351210000000", external("tel:+351210000000")},
        {"https://other.example.test/app.example.test", external("https://other.example.test/app.example.test")},
        {"https:/no-host", external("https:/no-host")},
        {"/personal/invoices/7", external("/personal/invoices/7")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpatialLinks::action(QUrl(QString::fromUtf8(c.url))), c.expected) << c.url;
}

TEST_F(SpatialLinksTest, OpenInAppIsTheItemsFirstInAppAction)
{
    SpatialItem item(QStringLiteral("i"), SpatialKind::invoice, QStringLiteral("Invoice 7"));
    EXPECT_EQ(SpatialLinks::openInApp(item), std::nullopt);
    // Order decides: the copy and external actions in front are passed over, and of the two in-app
    // links the earlier one wins.
    item.actions = {action::Copy{QStringLiteral("7")},
                    action::OpenExternal{QUrl(QStringLiteral("https://example.test/"))},
                    action::OpenInApp{QUrl(QStringLiteral("https://app.example.test/a"))},
                    action::OpenInApp{QUrl(QStringLiteral("https://app.example.test/b"))}};
    EXPECT_EQ(SpatialLinks::openInApp(item), QUrl(QStringLiteral("https://app.example.test/a")));
}
