// Drafts against the fake service over real HTTP, with the real parser: the
// user's names in the writer's instruction, choosing the recipient among
// contacts and chats, and the draft cards.
#include "QtPrinters.h"
#include "SpatialDataFixture.h"

#include <gtest/gtest.h>

namespace nuvaro::test {
namespace {

using spatial::SpatialAction;
using spatial::SpatialKind;
namespace action = spatial::action;

// The fake service matches on these exact strings. The first two are answered as RPCs. The third
// is filled like a table and also becomes a request path once a slash is put in front.
const QString kAI = QStringLiteral("ai_generate_reply");
const QString kSearch = QStringLiteral("crm_contacts_search");
const QString kChats = QStringLiteral("api_conversation_summaries");

// Adds the writer's side to the service fixture: a test fixes the reply first, runs a draft, then
// reads the instruction back from the logged RPC parameters.
class SpatialDraftsTest : public SpatialServiceTest {
protected:
    // The reply stays in force until the next call, so one call can serve several drafts in a row,
    // as both recipient tests rely on.
    void writerSays(const QString& text) { spatial->answerRpc(kAI, FakeReply::json(QJsonObject{{"text", text}})); }

    // The instruction lines of every writer call so far.
    QList<QStringList> prompts() const
    {
        // A call without a message still adds an entry holding one empty string, so the index of
        // an entry stays the index of the writer call. Blank lines stay as empty strings for the
        // same reason.
        QList<QStringList> out;
        for (const QJsonObject& params : rpcParams(kAI))
            out.append(params.value("p_payload").toObject().value("new_user_message").toString().split(u'\n'));
        return out;
    }
};

// Follows one e-mail draft from the name read to the finished card, then counts reads of the users
// table to show what the name is remembered by.
TEST_F(SpatialDraftsTest, EmailDraftNamesTheUserOncePerUserId)
{
    spatial->setRows(QStringLiteral("users"), rows(R"([{"id":"x","first_name":"Mara","last_name":"Lind"}])"));
    // The reply carries a code fence, a subject line and bold marks. None of them may reach the
    // body: the subject becomes the title, and "**It slips**" becomes "It slips".
    writerSays(q("```\nSubject: The delay\n\nHi Jonas,\n**It slips** a week.\n```"));
    const auto cards = run(asList(data.emailDraft(q("Jonas Berg"), q("jonas@x.example"), q("the delay"))));
    // An ASSERT leaves the test here on failure, before the value of a failed result is read
    // below.
    ASSERT_TRUE(cards.ok()) << cards.error().userText().toStdString();
    const SpatialItem& card = cards.value().first();
    EXPECT_TRUE(card.id().startsWith(q("emailDraft-")));
    EXPECT_EQ(card.kind, SpatialKind::emailDraft);
    EXPECT_EQ(card.title, q("The delay"));
    EXPECT_EQ(card.subtitle, q("To Jonas Berg"));
    EXPECT_EQ(card.fields, (QList<spatial::SpatialField>{{q("To"), q("jonas@x.example"), QUrl(q("mailto:jonas@x.example"))},
                                                         {q("Subject"), q("The delay"), std::nullopt}}));
    EXPECT_EQ(card.body, q("Hi Jonas,\nIt slips a week."));
    // The order counts, as the lists are compared entry by entry. Both actions carry the cleaned
    // body, so what is sent or copied is the text the card shows.
    EXPECT_EQ(card.actions, (QList<SpatialAction>{action::SendEmail{q("jonas@x.example"), q("The delay"), *card.body},
                                                  action::Copy{*card.body}}));
    EXPECT_TRUE(card.editable);
    // value(0) gives an empty list when the writer was never called, so the comparison fails
    // instead of reading out of range. Full names stand in the first line, while greeting and
    // sign-off use the first word: Jonas Berg gives Jonas, Mara Lind gives Mara.
    EXPECT_EQ(prompts().value(0),
              (QStringList{q("Write an email from Mara Lind to Jonas Berg about: the delay"),
                           q("Reply in plain text only: no Markdown, no asterisks, no placeholders in square brackets."),
                           q("The first line must be \"Subject: \" followed by a short subject. Then one blank line, "
                             "then the body."),
                           q("Greet Jonas by first name. Keep the body under 150 words."),
                           q("Sign off with \"Mara\".")}));
    // The row set above has the id x while the filter asks for kUser, so the fake hands out its
    // rows without applying the filter. That is why the query itself is compared here.
    EXPECT_EQ(spatial->reads(QStringLiteral("users")),
              (QList<Pairs>{{{q("select"), q("id,first_name,last_name,username,name")}, {q("id"), q("eq.") + kUser}}}));

    // The same user: no second read. Another user: read again.
    ASSERT_TRUE(run(data.profile()).ok());
    EXPECT_EQ(spatial->reads(QStringLiteral("users")).size(), 1);
    // With no bearer required, the service can take the second user's token as well as the first.
    service.requireBearer(std::nullopt);
    // The lambda shares this pointer, so writing through it later changes the signed-in user of
    // the same SpatialData object.
    auto current = std::make_shared<QString>(token);
    // A new object starts with no remembered name, even for the same user, so its first profile
    // call brings the reads from 1 to 2.
    const SpatialData switching([current] { return yieldToken(*current); }, service.baseUrl());
    ASSERT_TRUE(run(switching.profile()).ok());
    *current = tokenFor(q("0c7a1d44-0000-4000-8000-000000000002"));
    // With no first name in the row, the last name has to serve as both the full name and the
    // first name.
    spatial->setRows(QStringLiteral("users"), rows(R"([{"last_name":"Okafor"}])"));
    const auto other = run(switching.profile());
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other.value().fullName, q("Okafor"));
    EXPECT_EQ(other.value().firstName, q("Okafor"));
    // One read by the fixture's object, one by the new object for the first user and one for the
    // second make three.
    EXPECT_EQ(spatial->reads(QStringLiteral("users")).size(), 3);
}

// A name that can't be read must not stop a draft. The steps build on each other: the e-mail
// further down depends on the failure met by the chat draft.
TEST_F(SpatialDraftsTest, FailedNameReadWritesAsMeWithoutSignedName)
{
    service.injectFault(QStringLiteral("/users"), Fault::withStatus(500));
    // The curly quotes around the whole reply are part of what the writer sent, and the card's
    // body has to drop them.
    writerSays(q("\u201cRunning late, see you at 10.\u201d"));
    const spatial::SpatialConversation chat{q("c2"), q("group"), q("Launch team")};
    const auto cards = run(asList(data.messageDraft(chat, QString())));
    ASSERT_TRUE(cards.ok()) << cards.error().userText().toStdString();
    const SpatialItem& card = cards.value().first();
    // The chat's id sits between the colon and the hash, the shape that SpatialRecordId::parse
    // takes apart again.
    EXPECT_TRUE(card.id().startsWith(q("messageDraft:c2#")));
    EXPECT_EQ(card.title, q("Launch team"));
    EXPECT_EQ(card.subtitle, q("Group chat"));
    EXPECT_EQ(card.fields, (QList<spatial::SpatialField>{{q("To"), q("Launch team"), std::nullopt},
                                                         {q("Chat"), q("Group chat"), std::nullopt}}));
    EXPECT_EQ(card.body, q("Running late, see you at 10."));
    // The action keeps the chat's id for sending, and a label joined from the card's title and
    // subtitle.
    EXPECT_EQ(card.actions,
              (QList<SpatialAction>{action::SendMessage{q("c2"), q("Launch team \u00b7 Group chat"), *card.body},
                                    action::Copy{*card.body}}));
    // With an empty topic the first line ends at the chat's name, and the last line gives the
    // writer something to write about.
    EXPECT_EQ(prompts().value(0),
              (QStringList{q("Write a chat message from me to Launch team."),
                           q("Plain text only, no Markdown. One to three short sentences."),
                           q("No greeting line, no sign-off, no quotation marks around it."),
                           q("The user did not say what it is about: write a short, friendly hello.")}));

    // The failure is remembered for this user: the next e-mail signs off
    // without a name and reads nothing.
    writerSays(q("Just checking in."));
    const auto email = run(asList(data.emailDraft(q("ana@x.example"), q("ana@x.example"), QString())));
    ASSERT_TRUE(email.ok());
    // The reply has no Subject line and the request no topic, so the title falls back to a plain
    // greeting.
    EXPECT_EQ(email.value().first().title, q("Hello"));
    // The log still holds the chat draft as call 0, so the e-mail is call 1.
    EXPECT_EQ(prompts().value(1).value(0), q("Write an email from me to ana@x.example."));
    EXPECT_EQ(prompts().value(1).value(3), q("Greet ana@x.example by first name. Keep the body under 150 words."));
    // mid(4) runs to the end of the instruction, so an extra line after the sign-off rule would
    // fail here too.
    EXPECT_EQ(prompts().value(1).mid(4),
              (QStringList{q("The user did not say what it is about: write a short, friendly check-in."),
                           q("End with a short sign-off line and no name.")}));
    // One request over both drafts: the failed read was neither retried at once nor repeated for
    // the e-mail.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/users")).size(), 1);

    // A chat text that cleans to nothing is no draft; two drafts never
    // share an id.
    writerSays(q("```\n```"));
    const auto empty = run(asList(data.messageDraft(chat, q("hi"))));
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), SpatialDataError::aiUnavailable());
    writerSays(q("Hi"));
    const auto again = run(asList(data.messageDraft(chat, q("hi"))));
    ASSERT_TRUE(again.ok());
    // Both cards belong to chat c2, so their ids can differ only after the hash.
    EXPECT_NE(again.value().first().id(), card.id());
}

// The contact search gets a new answer before each lookup, so the steps can't be reordered without
// moving the answers with them.
TEST_F(SpatialDraftsTest, EmailRecipientFromAddressContactsOrCandidates)
{
    writerSays(q("Subject: Hi\n\nHello."));
    // An address alone, or with a name in front: no contact query.
    for (const auto& [recipient, to] : {std::pair{"jonas@x.example", "To jonas@x.example"},
                                        std::pair{"Jonas Berg <jonas@x.example>", "To Jonas Berg"}}) {
        // Both spellings must lead to the same address. Only the name shown differs: the address
        // itself when it stands alone, and the text before the angle bracket otherwise.
        const auto cards = run(data.emailDraftOrCandidates(q(recipient), q("the delay")));
        ASSERT_TRUE(cards.ok()) << recipient;
        ASSERT_EQ(cards.value().size(), 1);
        EXPECT_EQ(cards.value().first().subtitle, q(to));
        EXPECT_EQ(cards.value().first().fields.value(0).value, q("jonas@x.example"));
    }
    // The log reaches back to the start of the test, so an empty list covers both passes of the
    // loop.
    EXPECT_TRUE(rpcParams(kSearch).isEmpty());

    // Six rows, none named exactly: four cards to choose from on a typed
    // request, the ambiguity naming four for a button.
    spatial->answerRpc(kSearch, items(rows(R"([
        {"id":"1","name":"Jon Aho","email":"a@x.example"},{"id":"2","name":"Jon Bell","email":"b@x.example"},
        {"id":"3","name":"Jon Cruz"},{"id":"4","name":"Jon Dahl"},{"id":"5","name":"Jon Eck"},{"id":"6"}])")));
    const auto typed = run(data.emailDraftOrCandidates(q("jo"), q("lunch")));
    ASSERT_TRUE(typed.ok());
    // Jon Eck, the fifth row, is cut off, and the rest keep the order of the search result.
    EXPECT_EQ(titles(typed.value()), (QStringList{q("Jon Aho"), q("Jon Bell"), q("Jon Cruz"), q("Jon Dahl")}));
    EXPECT_EQ(rpcParams(kSearch).value(0).value("p_limit").toInt(), 6);
    // A button carries its request as a sentence, so the recipient "jo" has to be read back out of
    // the text. Several matches are an error here, where the typed request got cards.
    const auto pressed = perform(action::Draft{SpatialKind::emailDraft, q("Write an email to jo about lunch")});
    EXPECT_EQ(error(pressed),
              q("More than one contact matches \u201cjo\u201d: Jon Aho, Jon Bell, Jon Cruz, Jon Dahl. Say the full name."));

    // The one exact contact without an address is named as the row has it.
    spatial->answerRpc(kSearch, items(rows(R"([{"id":"1","name":"Jonas Berg"},{"id":"2","name":"Jonathan Ray"}])")));
    // The lower-case first name settles on Jonas Berg rather than Jonathan Ray, and the message
    // uses the spelling of the row, not of the request.
    EXPECT_EQ(error(run(data.emailDraftOrCandidates(q("jonas"), QString()))),
              q("Jonas Berg has no email address in your contacts."));
    // An empty list is a successful search, so the error speaks of the contact and not of the
    // service.
    spatial->answerRpc(kSearch, items({}));
    EXPECT_EQ(error(run(data.emailDraftOrCandidates(q("Nobody"), QString()))),
              q("No contact called \u201cNobody\u201d in your Nuvaro contacts."));

    // A contact card's Write email button: the contact's own address, and
    // the card's title as the name.
    spatial->answerRpc(kSearch, items(rows(R"([{"id":"7","name":"Ana Ruiz","email":"ana@x.example"}])")));
    const auto contact = run(data.contacts(q("Ana Ruiz"), 4));
    ASSERT_TRUE(contact.ok());
    ASSERT_EQ(contact.value().size(), 1);
    // get_if gives null when the first action is no Draft, hence the ASSERT before it is
    // dereferenced. The pointer refers into the contact result, which must outlive it.
    const auto* write = std::get_if<action::Draft>(&contact.value().first().actions.first());
    ASSERT_NE(write, nullptr);
    const auto fromCard = perform(*write, contact.value().first());
    ASSERT_TRUE(fromCard.ok()) << error(fromCard).toStdString();
    EXPECT_EQ(fromCard.value().first().subtitle, q("To Ana Ruiz"));
    EXPECT_EQ(fromCard.value().first().fields.value(0).value, q("ana@x.example"));
    // With neither a card nor a name in the text, nothing says who the recipient is, so the answer
    // is a question.
    EXPECT_EQ(error(perform(action::Draft{SpatialKind::emailDraft, q("Write something")})),
              q("Who should the email go to?"));
}

TEST_F(SpatialDraftsTest, ChatRecipientOnTypedRequestsAndButtons)
{
    writerSays(q("On my way."));
    // The group stands first, so taking the first row with a matching name would pick g1. A group
    // is named by conversation_name, a one-on-one chat by other_participant_name.
    spatial->setRows(kChats, rows(R"([
        {"conversation_id":"g1","conversation_type":"group","conversation_name":"Elena Novak"},
        {"conversation_id":"c1","conversation_type":"one_on_one","other_participant_name":"Elena Novak"},
        {"conversation_id":"c3","conversation_type":"one_on_one","other_participant_name":"Elena Ortiz"}])"));
    // The one-on-one chat beats the group of the same name (9 over 8) on
    // both paths.
    const auto typed = run(data.messageDraftOrCandidates(q("Elena Novak"), q("late")));
    ASSERT_TRUE(typed.ok());
    // One card alone doesn't prove a draft, since it could be a single candidate. The id prefix on
    // the next line settles it.
    ASSERT_EQ(typed.value().size(), 1);
    EXPECT_TRUE(typed.value().first().id().startsWith(q("messageDraft:c1#")));
    const auto pressed = perform(action::Draft{SpatialKind::messageDraft, q("Write a message to Elena Novak")});
    ASSERT_TRUE(pressed.ok()) << error(pressed).toStdString();
    EXPECT_TRUE(pressed.value().first().id().startsWith(q("messageDraft:c1#")));

    // Two one-on-one chats by first name: candidates on a typed request,
    // each with Write message first.
    service.clearLog();
    spatial->answerTable(QStringLiteral("chat_messages"), FakeReply::json(rows(R"([{"sender_id":"x","content":"Hi"}])")));
    const auto candidates = run(data.messageDraftOrCandidates(q("Elena"), q("lunch")));
    ASSERT_TRUE(candidates.ok());
    // Three rows contain Elena but two cards come back: the group that shares Elena Novak's name
    // is not offered as a third.
    EXPECT_EQ(titles(candidates.value()), (QStringList{q("Elena Novak"), q("Elena Ortiz")}));
    for (const SpatialItem& card : candidates.value()) {
        ASSERT_FALSE(card.actions.isEmpty());
        // The typed topic travels inside the button's text, so it isn't lost when a candidate is
        // picked. The full title is used because a button needs the exact name.
        EXPECT_EQ(card.actions.first(),
                  SpatialAction(action::Draft{SpatialKind::messageDraft, q("Write a message to ") + card.title +
                                                                             q(" about lunch")}));
        // Counting makes sure that no plain Write message button stands beside the one that
        // carries the topic.
        EXPECT_EQ(std::count_if(card.actions.begin(), card.actions.end(),
                                [](const SpatialAction& a) { return std::holds_alternative<action::Draft>(a); }),
                  1);
    }
    // The log was cleared before the candidates were asked for, so this shows that listing them
    // costs no writer call.
    EXPECT_TRUE(prompts().isEmpty());
}

// One first name, two outcomes: typed text accepts Elena for Elena Novak, while a button wants the
// exact name or a card that identifies the chat.
TEST_F(SpatialDraftsTest, ChatFirstNameDraftsWhenTypedButNotFromAButton)
{
    writerSays(q("On my way."));
    spatial->setRows(kChats, rows(R"([
        {"conversation_id":"c1","conversation_type":"one_on_one","other_participant_name":"Elena Novak"}])"));
    // The whole sentence goes in here, so this also covers the step from text to recipient and
    // topic.
    const auto typed = run(data.resolve(q("text Elena that I'm running late")));
    ASSERT_TRUE(typed.ok());
    ASSERT_EQ(typed.value().size(), 1);
    EXPECT_EQ(typed.value().first().kind, SpatialKind::messageDraft);

    EXPECT_EQ(error(perform(action::Draft{SpatialKind::messageDraft, q("Write a message to Elena")})),
              q("No Nuvaro chat is named exactly \u201cElena\u201d. Similar: Elena Novak. Ask for \u201cmessages "
                "with\u201d one of them and use Write message there."));
    // Nothing resembles Zed, so the message offers no similar names. The typed path must end in
    // the same words.
    EXPECT_EQ(error(perform(action::Draft{SpatialKind::messageDraft, q("Write a message to Zed")})),
              q("No Nuvaro chat with \u201cZed\u201d. Start one in Nuvaro first."));
    EXPECT_EQ(error(run(data.messageDraftOrCandidates(q("Zed"), QString()))),
              q("No Nuvaro chat with \u201cZed\u201d. Start one in Nuvaro first."));

    // A messages card whose chat is gone: its title still names the chat.
    service.clearLog();
    // No row has the id "vanished", so only the title can lead to a chat, and it matches c1
    // exactly.
    SpatialItem gone(q("messages:vanished#ABCD1234"), SpatialKind::messages, q("Elena Novak"));
    const auto fromCard = perform(action::Draft{SpatialKind::messageDraft, q("Write a message")}, gone);
    ASSERT_TRUE(fromCard.ok()) << error(fromCard).toStdString();
    EXPECT_TRUE(fromCard.value().first().id().startsWith(q("messageDraft:c1#")));
    // The log was cleared just before, so both reads belong to this one press.
    EXPECT_EQ(service.requestsTo(QLatin1Char('/') + kChats).size(), 2);
    // A card naming its chat by record id needs no exact name.
    SpatialItem byId(q("messages:c1#ABCD1234"), SpatialKind::messages, q("Elena"));
    // The same text failed above without a card. The id c1 inside the card's id is what lets it
    // through, as the title is only "Elena" too.
    EXPECT_TRUE(perform(action::Draft{SpatialKind::messageDraft, q("Write a message to Elena")}, byId).ok());

    // Missing AI consent is the consent card, not an error.
    spatial->answerRpc(kAI, FakeReply::json(QJsonObject{{"error", "ai_consent_required"}}));
    // The refusal arrives as an error field in the JSON reply but comes back as a successful
    // result, so a caller that checks only ok() can't tell this card from a draft.
    const auto consent = perform(action::Draft{SpatialKind::messageDraft, q("Write a message to Elena Novak")});
    ASSERT_TRUE(consent.ok());
    EXPECT_EQ(consent.value().first().title, q("AI writing is off"));
}

} // namespace
} // namespace nuvaro::test
