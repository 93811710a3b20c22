/*
 * Asks the service for the rows behind a request and turns them into cards for contacts,
 * contracts, tasks, invoices and chat threads; it also gets the user's id and the AI's written
 * reply. The functions are coroutines that end in a value or a SpatialDataError, and those that
 * take a cancel token hand it, or a child of it, to their requests. Replies pass through the
 * SpatialJSON readers, and SpatialMap filters, sorts and builds the cards. invoices() creates its
 * lookups together and then collects them, while threads() works through its chats one by one.
 */
#include "spatial/data/SpatialQueries.h"

#include "spatial/data/SpatialCards.h"
#include "spatial/data/SpatialJSON.h"
#include "spatial/data/SpatialMatching.h"
#include "spatial/data/SpatialRowFormat.h"

#include "platform/AppLog.h"
#include "platform/TextRules.h"

#include <QJsonArray>

#include <algorithm>
#include <set>
#include <vector>

namespace nuvaro::spatial::SpatialQueries {

namespace Map = SpatialMap;

namespace {

using Pairs = SpatialAPI::QueryPairs;

// contractMatches() reads "document_name" and "submitters", so these two must stay in the list for
// the local matching to work.
const QString kContractColumns = QStringLiteral("id,document_name,status,submitters,created_at,sent_at,completed_at,signed_pdf_url");
// How many of the latest contracts are looked through when the service's own name filter finds
// nothing; an older contract isn't found that way.
constexpr int kContractPage = 50;
// Asked for per role. The number and party filters run on this side, so they see only the rows
// these pages bring.
constexpr int kInvoicePage = 100;
// Each card costs a request for its full record, so this also limits the detail lookups.
constexpr int kInvoiceCards = 4;
constexpr int kThreads = 3;

// Errors that end a contact search at once instead of leading to the second search.
bool passesOn(const SpatialDataError& error)
{
    return error.is(SpatialDataError::Kind::SignedOut) || error.is(SpatialDataError::Kind::Cancelled);
}

// Keeps the rows' order and drops a row for which `build` gives no card, so there can be fewer
// cards than rows.
template <typename Build>
Cards cardsOf(const Rows& rows, Build build)
{
    Cards cards;
    for (const QJsonObject& row : rows)
        if (std::optional<SpatialItem> card = build(row))
            cards.append(std::move(*card));
    return cards;
}

// A reply of another shape reads as no rows, not as an error.
Rows itemsOf(const QJsonValue& reply)
{
    return reply.isObject() ? SpatialJSON::dicts(reply.toObject().value(QLatin1String("items"))) : Rows();
}


// A user id that can stand in an "in.(…)" filter as it is: none of the
// filter syntax's characters, no white space.
bool fitsInFilter(const QString& id)
{
    return std::none_of(id.begin(), id.end(), [](QChar c) {
        return c.isSpace() || c == u',' || c == u'(' || c == u')' || c == u'"' || c == u'\\';
    });
}

// One invoice's card from its full record, else from its list row.
Query<Map::DetailResult> invoiceDetail(SpatialAPI api, int position, QString id, std::optional<SpatialItem> fallback,
                                       CancelToken cancel)
{
    // Spares the request when the list was given up before this lookup began.
    if (cancel.isCancelled())
        co_return SpatialDataError::cancelled();
    // The answer starts out with the card from the list row, and only a usable full record
    // replaces it. A failed or odd reply thus costs detail, not the card.
    Map::DetailResult answer{position, fallback};
    if (id.isEmpty())
        co_return answer;
    const QString procedure = QStringLiteral("invoice_get");
    const QJsonObject params{{QStringLiteral("p_invoice_id"), id}};
    SpatialResult<QJsonValue> reply = co_await api.rpc(procedure, params, SpatialAPI::kTimeout, cancel);
    if (!reply.ok()) {
        // Cancellation is the one failure passed on; with the fallback card instead, invoices()
        // would carry on as if nothing had happened.
        if (reply.error().is(SpatialDataError::Kind::Cancelled))
            co_return SpatialDataError::cancelled();
        co_return answer;
    }
    const std::optional<QJsonObject> object = SpatialJSON::dict(reply.value());
    // A missing or unreadable flag is none, which doesn't equal true, so the fallback card stays
    // in that case too.
    if (object && SpatialJSON::boolean(object->value(QLatin1String("success"))) == true) {
        if (const std::optional<QJsonObject> invoice = SpatialJSON::dict(object->value(QLatin1String("invoice"))))
            if (std::optional<SpatialItem> card = Map::invoice(*invoice))
                answer.second = std::move(card);
    }
    co_return answer;
}

} // namespace

Query<QString> userId(SpatialAPI api)
{
    SpatialResult<QString> token = co_await api.jwt();
    if (!token.ok())
        co_return std::move(token).error();
    // The id is read out of the token itself; a token that yields none counts as signed out.
    const std::optional<QString> id = SpatialJWT::userId(token.value());
    if (!id)
        co_return SpatialDataError::signedOut();
    QString me = *id;
    co_return me;
}

Query<QString> ai(SpatialAPI api, QString prompt, CancelToken cancel)
{
    const QString procedure = QStringLiteral("ai_generate_reply");
    // Cut by graphemes rather than code units, so the limit of 4000 can't split an emoji or an
    // accented letter.
    const QJsonObject payload{{QStringLiteral("new_user_message"), platform::text::firstGraphemes(prompt, 4000)},
                              {QStringLiteral("conversation_id"), QStringLiteral("desktop-spatial")}};
    const QJsonObject params{{QStringLiteral("p_payload"), payload}};
    SpatialResult<QJsonValue> reply = co_await api.rpc(procedure, params, SpatialAPI::kWriterTimeout, cancel);
    if (!reply.ok())
        co_return std::move(reply).error();
    const std::optional<QJsonObject> object = SpatialJSON::dict(reply.value());
    if (!object)
        co_return SpatialDataError::aiUnavailable();
    // Looked at before the text, so a reply that carries an error code counts as failed even if it
    // has text as well.
    if (const std::optional<QString> code = SpatialJSON::str(object->value(QLatin1String("error")))) {
        platform::appLog(QStringLiteral("Spatial: ai error=") + *code);
        if (*code == QLatin1String("unauthorized"))
            co_return SpatialDataError::signedOut();
        if (*code == QLatin1String("ai_consent_required"))
            co_return SpatialDataError::aiConsentRequired();
        if (*code == QLatin1String("rate_limited"))
            co_return SpatialDataError::aiRateLimited();
        // Any code not listed above ends as the general "unavailable" error; the log line keeps
        // the actual code.
        co_return SpatialDataError::aiUnavailable();
    }
    // str() gives none for blank text, so an answer of nothing but white space is treated like a
    // missing one.
    const std::optional<QString> text = SpatialJSON::str(object->value(QLatin1String("text")));
    if (!text)
        co_return SpatialDataError::aiUnavailable();
    QString written = *text;
    co_return written;
}

Query<Rows> contactRows(SpatialAPI api, QString text, int limit, CancelToken cancel)
{
    const QString term = SpatialAPI::term(text);
    // A text that leaves no search term finds nobody, and no request is sent.
    if (term.isEmpty())
        co_return Rows();
    const QJsonObject params{{QStringLiteral("p_query"), term}, {QStringLiteral("p_limit"), limit}};
    const QString search = QStringLiteral("crm_contacts_search");
    SpatialResult<QJsonValue> reply = co_await api.rpc(search, params, SpatialAPI::kTimeout, cancel);
    if (!reply.ok()) {
        if (passesOn(reply.error()))
            co_return std::move(reply).error();
        // An older service has only the quick search.
        const QString quick = QStringLiteral("crm_contacts_quick_search");
        // Reached after any error that passesOn() doesn't name. Both searches take the same
        // parameters, and if this one fails too, its error is the one reported.
        reply = co_await api.rpc(quick, params, SpatialAPI::kTimeout, cancel);
        if (!reply.ok())
            co_return std::move(reply).error();
    }
    co_return itemsOf(reply.value());
}

Query<Cards> contacts(SpatialAPI api, QString text, int limit, CancelToken cancel)
{
    SpatialResult<Rows> rows = co_await contactRows(api, text, limit, cancel);
    if (!rows.ok())
        co_return std::move(rows).error();
    const QString wanted = SpatialJSON::fold(text);
    Rows exact;
    for (const QJsonObject& row : rows.value())
        if (SpatialJSON::fold(SpatialJSON::str(row.value(QLatin1String("name"))).value_or(QString())) == wanted)
            exact.append(row);
    // A single contact with exactly the wanted name hides the partial matches: "Ann" among "Ann",
    // "Ann Lee" and "Anna" shows one card. With two contacts called "Ann" the choice is open, so
    // all rows are shown.
    const Rows& shown = exact.size() == 1 ? exact : rows.value();
    co_return cardsOf(shown, [](const QJsonObject& row) { return Map::contact(row); });
}

Query<Cards> contracts(SpatialAPI api, QString text, int limit, CancelToken cancel)
{
    const QString table = QStringLiteral("document_submissions");
    const QString term = SpatialAPI::term(text);
    const auto build = [](const QJsonObject& row) { return Map::contract(row); };
    if (!term.isEmpty()) {
        // The service looks for the term anywhere in the document name, ignoring case. An error
        // here ends the query; only an empty result leads on to the local matching.
        const Pairs byName = {{QStringLiteral("select"), kContractColumns},
                              {QStringLiteral("document_name"), QStringLiteral("ilike.*") + term + u'*'},
                              {QStringLiteral("order"), QStringLiteral("created_at.desc")},
                              {QStringLiteral("limit"), QString::number(limit)}};
        SpatialResult<QJsonValue> reply = co_await api.get(table, byName, SpatialAPI::kTimeout, cancel);
        if (!reply.ok())
            co_return std::move(reply).error();
        const Rows rows = SpatialJSON::dicts(reply.value());
        if (!rows.isEmpty())
            co_return cardsOf(rows.mid(0, limit), build);
    }
    // Names the service's filter missed (a signer, an accent) are matched here.
    const Pairs latest = {{QStringLiteral("select"), kContractColumns},
                          {QStringLiteral("order"), QStringLiteral("created_at.desc")},
                          {QStringLiteral("limit"), QString::number(kContractPage)}};
    SpatialResult<QJsonValue> reply = co_await api.get(table, latest, SpatialAPI::kTimeout, cancel);
    if (!reply.ok())
        co_return std::move(reply).error();
    Rows rows = SpatialJSON::dicts(reply.value());
    // Without a term nothing is removed, and the newest contracts are shown as they come.
    if (!term.isEmpty())
        rows.removeIf([&](const QJsonObject& row) { return !Map::contractMatches(row, term); });
    // Cut only after the filter; asking the service for `limit` rows instead would leave the local
    // matching too few to look through.
    co_return cardsOf(rows.mid(0, limit), build);
}

Query<Cards> tasks(SpatialAPI api, std::optional<QString> text, int limit, CancelToken cancel)
{
    Pairs pairs = {{QStringLiteral("select"), QStringLiteral("id,title,description,status,priority,due_date,updated_at")},
                   {QStringLiteral("deleted_at"), QStringLiteral("is.null")},
                   {QStringLiteral("limit"), QString::number(limit)}};
    const QString term = SpatialAPI::term(text.value_or(QString()));
    // A search covers finished tasks too and puts the last updated first. Without a term only
    // tasks still open are listed, the earliest due date first and undated ones last.
    if (!term.isEmpty()) {
        // One arg() call fills both places of %1, so title and description are searched for the
        // same term.
        pairs.append({QStringLiteral("or"),
                      QStringLiteral("(title.ilike.*%1*,description.ilike.*%1*)").arg(term)});
        pairs.append({QStringLiteral("order"), QStringLiteral("updated_at.desc")});
    } else {
        pairs.append({QStringLiteral("status"), QStringLiteral("not.in.(completed,cancelled,archived)")});
        pairs.append({QStringLiteral("order"), QStringLiteral("due_date.asc.nullslast,updated_at.desc")});
    }
    const QString table = QStringLiteral("tasks");
    SpatialResult<QJsonValue> reply = co_await api.get(table, pairs, SpatialAPI::kTimeout, cancel);
    if (!reply.ok())
        co_return std::move(reply).error();
    co_return cardsOf(SpatialJSON::dicts(reply.value()), [](const QJsonObject& row) { return Map::task(row); });
}

Query<Rows> invoiceList(SpatialAPI api, QString role, QString status, CancelToken cancel)
{
    const QString procedure = QStringLiteral("invoice_list");
    const QJsonObject params{{QStringLiteral("p_role"), role},
                             {QStringLiteral("p_status"), status},
                             {QStringLiteral("p_limit"), kInvoicePage}};
    SpatialResult<QJsonValue> reply = co_await api.rpc(procedure, params, SpatialAPI::kTimeout, cancel);
    if (!reply.ok())
        co_return std::move(reply).error();
    const std::optional<QJsonObject> object = SpatialJSON::dict(reply.value());
    // A reply that is no object counts as an empty list, whereas an explicit refusal below is an
    // error.
    if (!object)
        co_return Rows();
    // Only an explicit false is a failure. A reply without the flag goes on to its items, unlike
    // in invoiceDetail(), which insists on true.
    if (SpatialJSON::boolean(object->value(QLatin1String("success"))) == false) {
        if (SpatialJSON::str(object->value(QLatin1String("error"))) == QStringLiteral("unauthorized"))
            co_return SpatialDataError::signedOut();
        co_return SpatialDataError::server(QStringLiteral("Nuvaro couldn't list your invoices right now."));
    }
    co_return SpatialJSON::dicts(object->value(QLatin1String("items")));
}

Query<Cards> invoices(SpatialAPI api, std::optional<QString> number, std::optional<QString> status,
                      std::optional<QString> party, CancelToken cancel)
{
    const QString word = status.value_or(QStringLiteral("all"));
    Rows rows;
    {
        // A child of the caller's token: when one list fails, the other can be cancelled without
        // touching the caller's own token.
        const platform::ChildCancel lists(cancel);
        const QString issuedRole = QStringLiteral("issued");
        Query<Rows> issued = invoiceList(api, issuedRole, word, lists.token());
        // Only issued invoices have drafts.
        const bool drafts = word == QLatin1String("draft");
        const QString receivedRole = QStringLiteral("received");
        std::optional<Query<Rows>> received;
        // Created before the first list is awaited, so that neither has to wait for the other's
        // reply to be asked for.
        if (!drafts)
            received.emplace(invoiceList(api, receivedRole, word, lists.token()));

        SpatialResult<Rows> issuedRows = co_await std::move(issued);
        if (!issuedRows.ok()) {
            // The second list is cancelled and then still awaited, its result unused, so that it
            // has ended before the query and its cancel source go out of scope.
            lists.cancel();
            if (received)
                co_await std::move(*received);
            co_return std::move(issuedRows).error();
        }
        rows = issuedRows.value();
        if (received) {
            SpatialResult<Rows> receivedRows = co_await std::move(*received);
            // Nothing is left to cancel here, as the issued list has already answered.
            if (!receivedRows.ok())
                co_return std::move(receivedRows).error();
            rows += receivedRows.value();
        }
    }
    // The filters add up: with both a number and a party, a row has to match both.
    if (number)
        rows.removeIf([&](const QJsonObject& row) { return !Map::invoiceMatchesNumber(row, *number); });
    if (party && !party->isEmpty())
        rows.removeIf([&](const QJsonObject& row) { return !Map::invoiceMatchesParty(row, *party); });
    // Filtering, sorting and cutting must keep this order. Cutting first could drop the invoice
    // asked for, or keep older ones in place of the newest four.
    Map::sortInvoiceRows(rows);
    rows = rows.mid(0, kInvoiceCards);

    // Declared before the running lookups and so destroyed after them; they hold its token.
    const platform::ChildCancel details(cancel);
    std::vector<Query<Map::DetailResult>> running;
    for (int i = 0; i < rows.size(); ++i) {
        const QString id = SpatialJSON::str(rows[i].value(QLatin1String("id"))).value_or(QString());
        // The row's index travels with the lookup as its position, and the card from the list row
        // serves as the fallback. `id` is taken by value because the coroutine can outlive this
        // turn of the loop.
        running.push_back(invoiceDetail(api, i, id, Map::invoice(rows[i]), details.token()));
    }
    QList<Map::DetailResult> answers;
    std::optional<SpatialDataError> failure;
    // Every lookup is awaited, even after a failure, so that none is still running when the vector
    // is destroyed.
    for (Query<Map::DetailResult>& detail : running) {
        SpatialResult<Map::DetailResult> answer = co_await std::move(detail);
        if (failure)
            continue;
        if (!answer.ok()) {
            // The first failure is kept and the remaining lookups are cancelled. Their own errors
            // are then skipped above and can't replace it. As invoiceDetail() fails only when
            // cancelled, the list as a whole ends as cancelled here.
            failure = answer.error();
            details.cancel();
            continue;
        }
        answers.append(std::move(answer).value());
    }
    if (failure)
        co_return *failure;
    Map::sortDetailResults(answers);
    Cards cards;
    // A position whose lookup and list row both gave no card is left out.
    for (Map::DetailResult& answer : answers)
        if (answer.second)
            cards.append(std::move(*answer.second));
    co_return cards;
}

Query<QList<SpatialConversation>> conversations(SpatialAPI api, CancelToken cancel)
{
    // The summaries are filtered by user, so the id is needed before the request can be put
    // together.
    SpatialResult<QString> me = co_await userId(api);
    if (!me.ok())
        co_return std::move(me).error();
    const QString table = QStringLiteral("api_conversation_summaries");
    // Latest conversations first, those without a message last. threads() looks for a name only
    // among the 200 asked for here.
    const Pairs pairs = {{QStringLiteral("select"),
                          QStringLiteral("conversation_id,conversation_type,conversation_name,other_participant_id,"
                                         "other_participant_name,other_participant_avatar,members,last_message_at")},
                         {QStringLiteral("user_id"), QStringLiteral("eq.") + me.value()},
                         {QStringLiteral("conversation_type"), QStringLiteral("in.(one_on_one,group,sms)")},
                         {QStringLiteral("order"), QStringLiteral("last_message_at.desc.nullslast")},
                         {QStringLiteral("limit"), QStringLiteral("200")}};
    SpatialResult<QJsonValue> reply = co_await api.get(table, pairs, SpatialAPI::kTimeout, cancel);
    if (!reply.ok())
        co_return std::move(reply).error();
    QList<SpatialConversation> chats;
    // A row that fromRow() can't read is skipped and doesn't fail the list.
    for (const QJsonObject& row : SpatialJSON::dicts(reply.value()))
        if (std::optional<SpatialConversation> chat = SpatialConversation::fromRow(row))
            chats.append(std::move(*chat));
    co_return chats;
}

Query<Cards> threads(SpatialAPI api, QString name, CancelToken cancel)
{
    SpatialResult<QList<SpatialConversation>> chats = co_await conversations(api, cancel);
    if (!chats.ok())
        co_return std::move(chats).error();
    const QList<SpatialConversation> matches = SpatialConversation::match(chats.value(), name);
    Cards cards;
    // The chats are loaded one after another, and an error in any of them ends the whole query,
    // including the cards already made.
    for (const SpatialConversation& chat : matches.mid(0, kThreads)) {
        if (cancel.isCancelled())
            co_return SpatialDataError::cancelled();
        SpatialResult<SpatialItem> card = co_await thread(api, chat, cancel);
        if (!card.ok())
            co_return std::move(card).error();
        cards.append(std::move(card).value());
    }
    co_return cards;
}

Query<SpatialItem> thread(SpatialAPI api, SpatialConversation chat, CancelToken cancel)
{
    SpatialResult<QString> me = co_await userId(api);
    if (!me.ok())
        co_return std::move(me).error();
    const QString messagesTable = QStringLiteral("chat_messages");
    // Asks for the 12 newest messages, newest first, without those marked as deleted.
    // "deleted_for_users" is fetched because chatLine() needs it to leave out lines the user
    // deleted only for themselves.
    const Pairs pairs = {
        {QStringLiteral("select"),
         QStringLiteral("id,sender_id,content,message_type,created_at,deleted_for_users,sender_display_name")},
        {QStringLiteral("conversation_id"), QStringLiteral("eq.") + chat.id},
        {QStringLiteral("is_deleted"), QStringLiteral("eq.false")},
        {QStringLiteral("order"), QStringLiteral("created_at.desc")},
        {QStringLiteral("limit"), QStringLiteral("12")}};
    SpatialResult<QJsonValue> reply = co_await api.get(messagesTable, pairs, SpatialAPI::kTimeout, cancel);
    if (!reply.ok())
        co_return std::move(reply).error();
    const Rows rows = SpatialJSON::dicts(reply.value());

    // Keyed by the lower-cased id, as the lines look their senders up.
    QHash<QString, QString> names;
    for (auto member = chat.memberNames.cbegin(); member != chat.memberNames.cend(); ++member)
        names.insert(member.key().toLower(), member.value());
    // Inserted after the members, so the peer's name replaces a member name stored under the same
    // id.
    if (chat.peerId && chat.peerName)
        names.insert(chat.peerId->toLower(), *chat.peerName);

    // A set, so a sender of several messages is asked for once; "AB" and "ab" also become one
    // entry through the lower-casing.
    std::set<QString> missing;
    for (const QJsonObject& row : rows) {
        const std::optional<QString> sender = SpatialJSON::str(row.value(QLatin1String("sender_id")));
        if (!sender)
            continue;
        const QString key = sender->toLower();
        // An id that would change the filter is left to the lines' fall-back names.
        if (!names.contains(key) && key != me.value() && fitsInFilter(key))
            missing.insert(key);
    }
    // With every sender known, the request for names is skipped.
    if (!missing.empty()) {
        const QStringList ids(missing.begin(), missing.end());
        const QString usersTable = QStringLiteral("users");
        // One request covers all the ids; "a1" and "b2" make the filter "in.(a1,b2)".
        const Pairs query = {{QStringLiteral("select"), QStringLiteral("id,first_name,last_name,username,name")},
                             {QStringLiteral("id"), QStringLiteral("in.(") + ids.join(u',') + u')'}};
        SpatialResult<QJsonValue> people = co_await api.get(usersTable, query, SpatialAPI::kTimeout, cancel);
        // Names are a nicety: if this request fails, the thread is still shown with the names at
        // hand, and only a cancellation ends it.
        if (people.ok()) {
            for (const QJsonObject& person : SpatialJSON::dicts(people.value())) {
                const std::optional<QString> id = SpatialJSON::str(person.value(QLatin1String("id")));
                const std::optional<QString> name = Map::personName(person);
                // A person without an id or a usable name is skipped, so the sender stays out of
                // `names`.
                if (id && name)
                    names.insert(id->toLower(), *name);
            }
        } else if (people.error().is(SpatialDataError::Kind::Cancelled)) {
            co_return SpatialDataError::cancelled();
        }
    }
    co_return Map::messages(chat, rows, me.value(), names);
}

} // namespace nuvaro::spatial::SpatialQueries
