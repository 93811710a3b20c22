// Which links a card may hand to the desktop, and the bookkeeping of drafts
// and their confirmations.

#include "spatial/overlay/SpatialCardActions.h"

#include <gtest/gtest.h>

namespace {

using namespace nuvaro::spatial;

TEST(SpatialCardActions, OnlyWebMailAndPhoneLinksLeave)
{
    // The upper-case rows pass because QUrl lower-cases the scheme when it parses a link. The last
    // row has no scheme at all and is refused like an unlisted one.
    const std::pair<const char*, bool> rows[] = {
        {"https://example.test/a", true},   {"http://example.test/a", true},  {"mailto:ann@example.test", true},
        {"MAILTO:ann@example.test", true},  {"tel:+4930123456", true},        {"HTTPS://EXAMPLE.TEST", true},
        {"ftp://example.test/file", false}, {"file:///etc/passwd", false},    {"nuvarodesktop://open", false},
        {"javascript:alert(1)", false},     {"sms:+4930123456", false},       {"example.test/no-scheme", false},
    };
    for (const auto& [url, opens] : rows) {
        // Names the link in a failure, since the expectation itself only shows two booleans.
        SCOPED_TRACE(url);
        EXPECT_EQ(SpatialCardActions::opensExternally(QUrl(QString::fromLatin1(url))), opens);
    }
}

TEST(SpatialCardActions, DraftsConfirmationsAndTheSentCard)
{
    const SpatialAction write = action::Draft{SpatialKind::emailDraft, QString()};
    // Without typed text the loading card falls back to the action's title.
    EXPECT_EQ(SpatialCardActions::draftLoadingText(write, QString()), title(write));
    EXPECT_EQ(SpatialCardActions::draftLoadingText(write, QStringLiteral("Thank Ann")), QStringLiteral("Thank Ann"));

    const SpatialItem sent = SpatialCardActions::sentCard();
    EXPECT_TRUE(sent.id().startsWith(QLatin1String("result-")));
    // Each call makes a new ID, so two sent messages get separate cards.
    EXPECT_NE(sent.id(), SpatialCardActions::sentCard().id());
    EXPECT_EQ(sent.kind, SpatialKind::result);
    EXPECT_EQ(sent.title, QStringLiteral("Sent"));
    EXPECT_FALSE(sent.body);

    const SpatialItem draft(QStringLiteral("draft-1"), SpatialKind::emailDraft, QStringLiteral("Email to Ann"));
    const SpatialItem other(QStringLiteral("draft-2"), SpatialKind::emailDraft, QStringLiteral("Email to Bo"));
    const SpatialItem confirmation =
        SpatialItem::confirmation(action::SendEmail{QStringLiteral("ann@example.test"), {}, {}}, &draft);
    // The map leads from a confirmation's ID to the draft it was made from. confirms() needs that
    // entry and compares the draft's ID with the one asked for, so another draft or an empty map
    // gives false.
    const QHash<QString, SpatialItem> sources{{confirmation.id(), draft}};
    EXPECT_TRUE(SpatialCardActions::confirms(confirmation, sources, draft.id()));
    EXPECT_FALSE(SpatialCardActions::confirms(confirmation, sources, other.id()));
    EXPECT_FALSE(SpatialCardActions::confirms(confirmation, {}, draft.id()));
    // Only a confirmation card confirms anything.
    EXPECT_FALSE(SpatialCardActions::confirms(draft, {{draft.id(), draft}}, draft.id()));
}

} // namespace
