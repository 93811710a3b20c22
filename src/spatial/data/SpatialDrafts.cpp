/*
 * Produces e-mail and chat drafts: it settles who the recipient is, has the AI service write the
 * text and puts the result on an editable card. The two functions that return lists can answer an
 * unclear recipient with candidate cards, while draft() returns a single card and reports an
 * unclear recipient as an error. Once the recipient is settled, the work goes through emailDraft()
 * or messageDraft(), which first get the sender from profile(). The shared session cache keeps
 * that profile for later drafts. Apart from the lookup of the sender's names, a failed request
 * ends the work with its own error.
 */
#include "spatial/data/SpatialDrafts.h"

#include "spatial/data/SpatialCards.h"
#include "spatial/data/SpatialDraftCards.h"
#include "spatial/data/SpatialDraftText.h"
#include "spatial/data/SpatialIntentParser.h"
#include "spatial/data/SpatialJSON.h"
#include "spatial/data/SpatialMatching.h"
#include "spatial/data/SpatialQueries.h"
#include "spatial/data/SpatialRowFormat.h"

#include <QStringList>

namespace nuvaro::spatial::SpatialDrafts {

namespace Map = SpatialMap;

namespace {

// More contact rows are requested than candidate cards are shown, because some rows may yield no
// card. The chat limit is lower still, since each chat candidate costs a request for its thread.
constexpr int kRecipientRows = 6;
constexpr int kCandidates = 4;
constexpr int kChatCandidates = 3;
constexpr int kNamesListed = 4;
const QString kUsers = QStringLiteral("users");

QString sender(const SpatialSessionCache::Profile& me) { return me.fullName.value_or(QStringLiteral("me")); }

QStringList displayNames(const QList<SpatialConversation>& chats)
{
    QStringList names;
    for (const SpatialConversation& chat : chats)
        names.append(chat.displayName());
    return names;
}

QString listed(const QStringList& names) { return names.mid(0, kNamesListed).join(QStringLiteral(", ")); }

// The name written in front of the address in `text`, else the address.
QString nameFor(const QString& email, const QString& text) { return Map::nameBefore(email, text).value_or(email); }

// Turns a one-card draft into the list that the request functions return; an error passes through
// unchanged. The task is taken by value, so this coroutine owns it while waiting.
Query<Cards> oneCard(Query<SpatialItem> card)
{
    SpatialResult<SpatialItem> written = co_await std::move(card);
    if (!written.ok())
        co_return std::move(written).error();
    co_return Cards{std::move(written).value()};
}

// The e-mail draft for the one contact the rows name; the error for several
// ("Write email" actions give no candidates to choose from).
Query<SpatialItem> emailDraftForName(SpatialAPI api, Cache cache, QString name, QString topic, CancelToken cancel)
{
    SpatialResult<QList<QJsonObject>> rows = co_await SpatialQueries::contactRows(api, name, kRecipientRows, cancel);
    if (!rows.ok())
        co_return std::move(rows).error();
    SpatialResult<SpatialEmailRecipient> recipient = pickEmailRecipient(rows.value(), name);
    if (!recipient.ok())
        co_return std::move(recipient).error();
    if (!recipient.value().isOne()) {
        // The names serve only the error text below. A row without a name is left out of it, and
        // at most four names are listed.
        QStringList names;
        for (const QJsonObject& row : recipient.value().candidates)
            if (const std::optional<QString> rowName = SpatialJSON::str(row.value(QLatin1String("name"))))
                names.append(*rowName);
        co_return SpatialDataError::ambiguous(
            QStringLiteral("More than one contact matches \u201c%1\u201d: %2. Say the full name.")
                .arg(name, listed(names)));
    }
    const SpatialEmailRecipient one = recipient.value();
    co_return co_await emailDraft(api, cache, one.name, one.email, topic, cancel);
}

} // namespace

// Gives the sender's names for the prompts. The user id is asked for on every call and compared
// with the cached one, so after a change of account the previous user's names are not used.
Query<SpatialSessionCache::Profile> profile(SpatialAPI api, Cache cache, CancelToken cancel)
{
    SpatialResult<QString> userId = co_await SpatialQueries::userId(api);
    if (!userId.ok())
        co_return std::move(userId).error();
    if (cache->profile && cache->profile->userId == userId.value()) {
        SpatialSessionCache::Profile known = *cache->profile;
        co_return known;
    }

    const SpatialAPI::QueryPairs query{{QStringLiteral("select"), QStringLiteral("id,first_name,last_name,username,name")},
                                       {QStringLiteral("id"), QStringLiteral("eq.") + userId.value()}};
    SpatialResult<QJsonValue> reply = co_await api.get(kUsers, query, SpatialAPI::kTimeout, cancel);
    // Cancellation must stop here, before the cache is written and before the AI service is asked
    // for anything.
    if (!reply.ok() && reply.error().is(SpatialDataError::Kind::Cancelled))
        co_return std::move(reply).error();
    // Any other failure only costs the names: the draft is still written.
    const QList<QJsonObject> rows = reply.ok() ? SpatialJSON::dicts(reply.value()) : QList<QJsonObject>();
    // QList::value() gives an empty object when there is no row, so the fields below come out as
    // missing instead of reading past the end.
    const QJsonObject row = rows.value(0);

    SpatialSessionCache::Profile me{userId.value(), SpatialJSON::str(row.value(QLatin1String("first_name"))),
                                    Map::personName(row)};
    // The sign-off needs a first name, so one is taken from the full name when the row has no
    // first name of its own.
    if (!me.firstName && me.fullName)
        me.firstName = Map::firstName(*me.fullName);
    cache->profile = me;
    co_return me;
}

Query<SpatialItem> emailDraft(SpatialAPI api, Cache cache, QString name, QString email, QString topic,
                              CancelToken cancel)
{
    SpatialResult<SpatialSessionCache::Profile> me = co_await profile(api, cache, cancel);
    if (!me.ok())
        co_return std::move(me).error();
    const QString prompt = Map::emailWriterPrompt(sender(me.value()), me.value().firstName, name, topic);
    SpatialResult<QString> written = co_await SpatialQueries::ai(api, prompt, cancel);
    if (!written.ok())
        co_return std::move(written).error();
    // The topic is used twice: in the prompt, and here as the subject if the reply has no subject
    // line. The topic "lunch friday" would give "Lunch friday", and an empty topic "Hello".
    const Map::EmailDraftText text = Map::splitEmailDraft(written.value(), topic);
    co_return Map::emailDraftItem(name, email, text.subject, text.body);
}

Query<SpatialItem> messageDraft(SpatialAPI api, Cache cache, SpatialConversation chat, QString topic,
                                CancelToken cancel)
{
    SpatialResult<SpatialSessionCache::Profile> me = co_await profile(api, cache, cancel);
    if (!me.ok())
        co_return std::move(me).error();
    const QString prompt = Map::messageWriterPrompt(sender(me.value()), chat.displayName(), topic);
    SpatialResult<QString> written = co_await SpatialQueries::ai(api, prompt, cancel);
    if (!written.ok())
        co_return std::move(written).error();
    const QString text = Map::cleanAIText(written.value());
    // A reply can clean down to nothing, for example when it holds only code fences. That is
    // reported as the AI writer being unavailable, so no blank message is offered for sending.
    if (text.isEmpty())
        co_return SpatialDataError::aiUnavailable();
    co_return Map::messageDraftItem(chat, text);
}

Query<Cards> emailDraftOrCandidates(SpatialAPI api, Cache cache, QString recipient, QString topic,
                                    CancelToken cancel)
{
    // An address in the request settles the recipient at once, and the contacts are not searched.
    if (const std::optional<QString> email = SpatialIntentParser::emailAddress(recipient)) {
        const QString name = nameFor(*email, recipient);
        const QString address = *email;
        Query<SpatialItem> card = emailDraft(api, cache, name, address, topic, cancel);
        co_return co_await oneCard(std::move(card));
    }
    SpatialResult<QList<QJsonObject>> rows =
        co_await SpatialQueries::contactRows(api, recipient, kRecipientRows, cancel);
    if (!rows.ok())
        co_return std::move(rows).error();
    SpatialResult<SpatialEmailRecipient> picked = pickEmailRecipient(rows.value(), recipient);
    if (!picked.ok())
        co_return std::move(picked).error();
    const SpatialEmailRecipient chosen = picked.value();
    if (chosen.isOne()) {
        Query<SpatialItem> card = emailDraft(api, cache, chosen.name, chosen.email, topic, cancel);
        co_return co_await oneCard(std::move(card));
    }
    // Several contacts fit, so nothing is written yet and the user gets up to four contact cards.
    // Each is built with the topic, and a row that gives no card is skipped.
    Cards cards;
    for (const QJsonObject& row : chosen.candidates.mid(0, kCandidates))
        if (std::optional<SpatialItem> card = Map::contact(row, topic))
            cards.append(std::move(*card));
    co_return cards;
}

Query<Cards> messageDraftOrCandidates(SpatialAPI api, Cache cache, QString recipient, QString topic,
                                      CancelToken cancel)
{
    SpatialResult<QList<SpatialConversation>> chats = co_await SpatialQueries::conversations(api, cancel);
    if (!chats.ok())
        co_return std::move(chats).error();
    // One exact match is drafted straight away. Several exact matches become the candidates by
    // themselves, and the looser match is tried only when there is no exact one.
    const QList<SpatialConversation> exact = SpatialConversation::exact(chats.value(), recipient, false);
    if (exact.size() == 1) {
        Query<SpatialItem> card = messageDraft(api, cache, exact.first(), topic, cancel);
        co_return co_await oneCard(std::move(card));
    }
    const QList<SpatialConversation> candidates =
        exact.isEmpty() ? SpatialConversation::match(chats.value(), recipient) : exact;
    if (candidates.isEmpty())
        co_return noChat(recipient);

    Cards cards;
    // The threads are loaded one after another, at most three. If one fails, the whole request
    // fails, even when earlier cards are ready.
    for (const SpatialConversation& chat : candidates.mid(0, kChatCandidates)) {
        SpatialResult<SpatialItem> thread = co_await SpatialQueries::thread(api, chat, cancel);
        if (!thread.ok())
            co_return std::move(thread).error();
        SpatialItem card = std::move(thread).value();
        // The card's own draft action does not know this request's topic, so it is replaced by one
        // that does. For the chat "Ana" and the topic "lunch" the new prompt is "Write a message
        // to Ana about lunch", which draft() can take apart again. It is placed first, and the
        // other actions follow in their old order.
        const QString again = Map::messagePrompt(chat.displayName(), topic);
        QList<SpatialAction> actions{action::Draft{SpatialKind::messageDraft, again}};
        for (const SpatialAction& other : std::as_const(card.actions))
            if (!std::holds_alternative<action::Draft>(other))
                actions.append(other);
        card.actions = actions;
        cards.append(std::move(card));
    }
    co_return cards;
}

// Carries out a draft action. The prompt is parsed for recipient and topic, and the card it came
// from, if there is one, fills in what the prompt leaves out. A prompt that does not parse as a
// draft request leaves both empty, so the recipient can then come only from the card or from an
// address in the prompt.
Query<SpatialItem> draft(SpatialAPI api, Cache cache, SpatialKind kind, QString prompt,
                         std::optional<SpatialItem> from, CancelToken cancel)
{
    QString recipient;
    QString topic;
    if (const std::optional<SpatialIntent> intent = SpatialIntentParser::parse(prompt); intent && intent->isDraft()) {
        recipient = intent->recipient();
        topic = intent->topic();
    }
    const std::optional<SpatialRecordId> record = from ? SpatialRecordId::parse(from->id()) : std::nullopt;
    // A recipient named in the prompt wins over the title of the card.
    const QString named = recipient.isEmpty() && from ? from->title : recipient;

    if (kind == SpatialKind::messageDraft) {
        // A thread card names its chat by id, which settles the recipient even when several chats
        // share a name. If that id is not in the list, the search goes on by name.
        if (record && record->kind == QLatin1String("messages")) {
            SpatialResult<QList<SpatialConversation>> chats = co_await SpatialQueries::conversations(api, cancel);
            if (!chats.ok())
                co_return std::move(chats).error();
            for (const SpatialConversation& chat : chats.value())
                if (chat.id == record->id) {
                    const SpatialConversation found = chat;
                    co_return co_await messageDraft(api, cache, found, topic, cancel);
                }
        }
        if (named.isEmpty())
            co_return SpatialDataError::notFound(QStringLiteral("Who should the message go to?"));
        SpatialResult<QList<SpatialConversation>> chats = co_await SpatialQueries::conversations(api, cancel);
        if (!chats.ok())
            co_return std::move(chats).error();
        // Only a single exact match is drafted to. Several end in an ambiguity error, and near
        // matches are merely listed in the error text, so a message is never prepared for a chat
        // the user did not name.
        const QList<SpatialConversation> exact = SpatialConversation::exact(chats.value(), named, true);
        if (exact.size() == 1) {
            const SpatialConversation found = exact.first();
            co_return co_await messageDraft(api, cache, found, topic, cancel);
        }
        if (exact.size() > 1)
            co_return ambiguousChat(named, exact);
        const QList<SpatialConversation> near = SpatialConversation::match(chats.value(), named);
        if (near.isEmpty())
            co_return noChat(named);
        co_return SpatialDataError::notFound(
            QStringLiteral("No Nuvaro chat is named exactly \u201c%1\u201d. Similar: %2. Ask for \u201cmessages "
                           "with\u201d one of them and use Write message there.")
                .arg(named, listed(displayNames(near))));
    }

    // Every kind other than a chat message is handled as an e-mail from here on. An address in the
    // prompt comes first, then the e-mail field of the card.
    std::optional<QString> email = SpatialIntentParser::emailAddress(prompt);
    if (!email && from)
        email = Map::emailField(*from);
    if (email) {
        // The name is the text before the address in the recipient, then the card's title, and the
        // address itself when there is no card.
        const QString name = Map::nameBefore(*email, recipient).value_or(from ? from->title : *email);
        const QString address = *email;
        co_return co_await emailDraft(api, cache, name, address, topic, cancel);
    }
    if (named.isEmpty())
        co_return SpatialDataError::notFound(QStringLiteral("Who should the email go to?"));
    // The name may have come from the card's title, which the search of the prompt above did not
    // cover, so it is checked for an address as well.
    if (const std::optional<QString> inName = SpatialIntentParser::emailAddress(named)) {
        const QString name = nameFor(*inName, named);
        const QString address = *inName;
        co_return co_await emailDraft(api, cache, name, address, topic, cancel);
    }
    // With only a name left, the contacts decide. Several matches are an error here, because this
    // function can return just one card.
    co_return co_await emailDraftForName(api, cache, named, topic, cancel);
}

} // namespace nuvaro::spatial::SpatialDrafts
