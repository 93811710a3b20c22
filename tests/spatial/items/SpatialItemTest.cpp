/*
 * Pins the plain data behind the cards, without any widget: kinds convert to and from their names,
 * actions supply the wording, and items carry both. The confirmation tests follow one action from
 * its own title and recipient into a card that keeps that action as pending. The ready-made cards
 * for loading and errors are compared as whole values, where the freshly made id is part of
 * equality.
 */
#include "spatial/items/SpatialItem.h"

#include <QUuid>
#include <gtest/gtest.h>

using namespace nuvaro::spatial;

TEST(SpatialKind, RawValuesAreTheCaseNames)
{
    // The loop below visits just what the list returns, so a kind left out of the list would go
    // unnoticed there. The fixed count catches that, and has to change together with the kinds.
    EXPECT_EQ(allSpatialKinds().size(), 15);
    for (SpatialKind kind : allSpatialKinds())
        EXPECT_EQ(spatialKind(rawValue(kind)), kind) << rawValue(kind).toStdString();
    EXPECT_EQ(rawValue(SpatialKind::emailDraft), QStringLiteral("emailDraft"));
    // Lookup is exact: another capital, a snake_case spelling or a null string gives no kind
    // instead of a nearest match.
    EXPECT_EQ(spatialKind(QStringLiteral("Contact")), std::nullopt);
    EXPECT_EQ(spatialKind(QStringLiteral("email_draft")), std::nullopt);
    EXPECT_EQ(spatialKind(QString()), std::nullopt);

    EXPECT_EQ(label(SpatialKind::error), QStringLiteral("Something went wrong"));
    EXPECT_EQ(symbol(SpatialKind::messages), QStringLiteral("bubble.left.and.bubble.right"));
    EXPECT_EQ(accent(SpatialKind::contract), SpatialColors::purple());
    EXPECT_EQ(accent(SpatialKind::answer), QColor::fromRgbF(1.0F, 0.42F, 0.12F));
    // The float components round to the nearest byte: 0.42 × 255 = 107.1 gives 107, and 0.12 × 255
    // = 30.6 gives 31.
    EXPECT_EQ(accent(SpatialKind::answer).rgb(), qRgb(255, 107, 31));
}

TEST(SpatialAction, TitleAndSymbolFollowTheCaseAndTheLinksScheme)
{
    struct Case {
        SpatialAction action;
        const char* title;
        const char* symbol;
        bool outgoing;
    };
    // For external links the scheme picks the wording: tel gives Call, mailto gives Email, and
    // others, even a link with no scheme, fall back to Open with the envelope. A draft is worded
    // by the kind it will produce, a KovaConfirm by its flag. Of these rows, just the two send
    // actions count as outgoing; writing a draft does not.
    const Case cases[] = {
        {action::OpenInApp{QUrl(QStringLiteral("https://app.example.test/x"))}, "Open in Nuvaro",
         "arrow.up.forward.app", false},
        {action::OpenExternal{QUrl(QStringLiteral("https://example.test/"))}, "Open", "envelope", false},
        {action::OpenExternal{QUrl(QStringLiteral("tel:+351210000000"))}, "Call", "phone", false},
        {action::OpenExternal{QUrl(QStringLiteral("mailto:ana@example.test"))}, "Email", "envelope", false},
        {action::OpenExternal{QUrl(QStringLiteral("no-scheme"))}, "Open", "envelope", false},
        {action::Copy{QStringLiteral("x")}, "Copy", "doc.on.doc", false},
        {action::Draft{SpatialKind::emailDraft, QStringLiteral("p")}, "Write email", "pencil.and.outline", false},
        {action::Draft{SpatialKind::messageDraft, QStringLiteral("p")}, "Write message", "pencil.and.outline", false},
        {action::SendEmail{}, "Send email", "paperplane.fill", true},
        {action::SendMessage{}, "Send message", "paperplane.fill", true},
        {action::KovaConfirm{QStringLiteral("k"), true}, "Approve", "checkmark", false},
        {action::KovaConfirm{QStringLiteral("k"), false}, "Deny", "xmark", false},
        {action::ReviewDocument{QStringLiteral("d"), QStringLiteral("template")}, "Review",
         "doc.text.magnifyingglass", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(title(c.action), QString::fromUtf8(c.title)) << c.title;
        EXPECT_EQ(symbol(c.action), QString::fromUtf8(c.symbol)) << c.title;
        EXPECT_EQ(isOutgoing(c.action), c.outgoing) << c.title;
    }
}

TEST(SpatialItem, ConfirmationShowsWhatTheActionWillDo)
{
    const action::SendEmail email{QStringLiteral("ana@example.test"), QStringLiteral("Invoice 7"),
                                  QStringLiteral("Hi Ana")};
    const SpatialItem mail = SpatialItem::confirmation(email);
    EXPECT_TRUE(mail.id().startsWith(QStringLiteral("confirm-")));
    EXPECT_EQ(mail.kind, SpatialKind::confirmation);
    // The heading is the action's own title with a question mark, so "Send email" becomes "Send
    // email?".
    EXPECT_EQ(mail.title, QStringLiteral("Send email?"));
    EXPECT_EQ(mail.subtitle, QStringLiteral("To ana@example.test"));
    EXPECT_EQ(mail.fields, (QList<SpatialField>{{QStringLiteral("Subject"), QStringLiteral("Invoice 7"), {}}}));
    EXPECT_EQ(mail.body, QStringLiteral("Hi Ana"));
    // The card keeps the complete action, so the recipient, subject and text on display match what
    // is waiting to run.
    EXPECT_EQ(mail.pending, SpatialAction(email));
    EXPECT_FALSE(mail.editable);
    EXPECT_TRUE(mail.actions.isEmpty());

    const action::SendMessage chat{std::nullopt, QStringLiteral("Rui"), QStringLiteral("On my way")};
    const SpatialItem message = SpatialItem::confirmation(chat);
    EXPECT_EQ(message.title, QStringLiteral("Send message?"));
    EXPECT_EQ(message.subtitle, QStringLiteral("To Rui"));
    // A chat message has no subject, so no field row is made for it.
    EXPECT_TRUE(message.fields.isEmpty());
    EXPECT_EQ(message.body, QStringLiteral("On my way"));

    SpatialItem source(QStringLiteral("contact:7#1234abcd"), SpatialKind::contact, QStringLiteral("Ana Lima"));
    const action::Draft draft{SpatialKind::emailDraft, QStringLiteral("thank her")};
    // A draft names no recipient, so the card borrows its subtitle from the title of the item it
    // came from. The source is optional; without one the subtitle stays unset.
    const SpatialItem fromSource = SpatialItem::confirmation(draft, &source);
    EXPECT_EQ(fromSource.title, QStringLiteral("Write email?"));
    EXPECT_EQ(fromSource.subtitle, QStringLiteral("Ana Lima"));
    // The draft's prompt, "thank her", is not shown as the body, which stays unset.
    EXPECT_EQ(fromSource.body, std::nullopt);
    EXPECT_EQ(fromSource.pending, SpatialAction(draft));
    EXPECT_EQ(SpatialItem::confirmation(draft).subtitle, std::nullopt);
}

TEST(SpatialItem, ReadyMadeCardsGetNewIdsAndTheirTitles)
{
    const SpatialItem first = SpatialItem::loading(QStringLiteral("ana's invoices"));
    const SpatialItem second = SpatialItem::loading(QStringLiteral("ana's invoices"));
    // Both cards were made from the same text, so the new id alone has to tell them apart.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.title, QStringLiteral("ana's invoices"));
    EXPECT_EQ(first.subtitle, QStringLiteral("Looking it up in Nuvaro…"));
    const QString uuid = first.id().mid(QStringLiteral("loading-").size());
    EXPECT_TRUE(first.id().startsWith(QStringLiteral("loading-")));
    EXPECT_EQ(uuid, uuid.toUpper());
    // QUuid::fromString returns a null id for text it can't parse, so this proves that the part
    // after the prefix is a real UUID.
    EXPECT_FALSE(QUuid::fromString(uuid).isNull());

    // Equal content with the same id is equal; any field makes a difference.
    SpatialItem copy = first;
    EXPECT_EQ(copy, first);
    copy.actions.append(action::Copy{QStringLiteral("x")});
    EXPECT_NE(copy, first);

    const SpatialItem failed = SpatialItem::error(QStringLiteral("No connection"));
    EXPECT_EQ(failed.kind, SpatialKind::error);
    EXPECT_EQ(failed.title, QStringLiteral("Couldn't do that"));
    EXPECT_EQ(failed.body, QStringLiteral("No connection"));
    EXPECT_TRUE(failed.id().startsWith(QStringLiteral("error-")));
    // A title passed in is used as it is, even when empty; the default wording applies when the
    // argument is left out.
    EXPECT_EQ(SpatialItem::error(QStringLiteral("x"), QString()).title, QString());
    EXPECT_EQ(SpatialItem::error(QStringLiteral("x"), QStringLiteral("find Ana")).title, QStringLiteral("find Ana"));
}
