/*
 * Answers a typed request with cards and carries out the actions offered on them. resolve() takes
 * the text through the rule parser, then if needed the AI classifier, runs the resulting intent
 * with run(), and falls back to combinedSearch() and finally to a card with examples. perform()
 * sends draft and send actions to SpatialDrafts. The work sits in free coroutines that get the API
 * object and the session cache as arguments, while the class methods mostly hand over its members.
 * Errors travel as SpatialResult values, and a missing AI consent becomes a card only in resolve()
 * and perform().
 */
#include "spatial/data/SpatialData.h"

#include "spatial/data/SpatialDrafts.h"
#include "spatial/data/SpatialIntentParser.h"
#include "spatial/data/SpatialQueries.h"

#include "platform/AppLog.h"
#include "platform/TextRules.h"

#include <QUuid>

namespace nuvaro::spatial {
namespace {

using platform::CancelToken;
using Cards = QList<SpatialItem>;

// Upper limit for what resolve() returns, applied by firstCards() to an intent's cards and to
// those of the combined search alike.
constexpr qsizetype kMaxCards = 4;

// What the classifier is asked, before the request itself.
const QString kClassifierPrompt = QStringLiteral(
    "Classify this request to the Nuvaro app. Reply with ONLY one line of JSON, no Markdown, no code fences, "
    "exactly this shape: "
    R"({"action":"show|draft","entity":"contact|invoice|contract|messages|task|email|message","query":"","recipient":"","topic":""})"
    R"(. Use "draft" only when the user wants something written. "query" is the name, number or words to look up. )"
    R"("recipient" is who a draft is for, "topic" what it is about.)"
    "\nRequest: ");

// One part of the combined search: its failure is no cards, unless the
// user is signed out or the search was cancelled.
QCoro::Task<SpatialResult<Cards>> searchPart(QCoro::Task<SpatialResult<Cards>> part)
{
    SpatialResult<Cards> cards = co_await std::move(part);
    // These two concern the whole request and not one source, so they pass through and make
    // combinedSearch() stop the other parts.
    if (cards.ok() || cards.error().is(SpatialDataError::Kind::SignedOut) ||
        cards.error().is(SpatialDataError::Kind::Cancelled))
        co_return cards;
    co_return Cards();
}

QCoro::Task<SpatialResult<Cards>> combinedSearch(SpatialAPI api, QString text, CancelToken cancel)
{
    // The parts get a token of their own, so that the loop below can stop the remaining ones after
    // a failure without cancelling through the caller's token.
    const platform::ChildCancel parts(cancel);
    // A QCoro task starts running when it is created, so all three searches are under way before
    // the first one is awaited.
    QCoro::Task<SpatialResult<Cards>> running[] = {
        searchPart(SpatialQueries::contacts(api, text, 2, parts.token())),
        searchPart(SpatialQueries::contracts(api, text, 1, parts.token())),
        searchPart(SpatialQueries::tasks(api, text, 1, parts.token())),
    };
    Cards cards;
    std::optional<SpatialDataError> failure;
    for (QCoro::Task<SpatialResult<Cards>>& part : running) {
        // Awaiting in array order keeps the cards in the order contacts, contracts, tasks,
        // whichever reply comes first. It also means that a failure of the tasks part is noticed
        // only after the two before it have finished.
        SpatialResult<Cards> found = co_await std::move(part);
        // After a failure the loop still awaits the remaining parts, so none is running when the
        // search returns. Their results are ignored: if contacts fails as signed out, the
        // cancellations this causes in the other two do not replace that error.
        if (failure)
            continue;
        if (!found.ok()) {
            failure = found.error();
            parts.cancel();
            continue;
        }
        cards += found.value();
    }
    // A failure outweighs cards already collected from earlier parts; they are dropped, not
    // returned as a partial result.
    if (failure)
        co_return *failure;
    co_return cards;
}

QCoro::Task<SpatialResult<std::optional<SpatialIntent>>> aiIntent(SpatialAPI api, QString text, CancelToken cancel)
{
    // Cutting by graphemes keeps the limit from splitting a visible character, such as an emoji
    // made of several code units.
    const QString prompt = kClassifierPrompt + platform::text::firstGraphemes(text, 500);
    SpatialResult<QString> reply = co_await SpatialQueries::ai(api, prompt, cancel);
    if (!reply.ok()) {
        if (reply.error().is(SpatialDataError::Kind::SignedOut) || reply.error().is(SpatialDataError::Kind::Cancelled))
            co_return std::move(reply).error();
        // Classifying is optional, so a failure here, missing AI consent included, counts as "no
        // intent". resolve() then goes on to the combined search with the request's own search
        // terms.
        co_return std::optional<SpatialIntent>();
    }
    co_return SpatialIntentParser::fromAIJSON(reply.value());
}

using Cache = SpatialDrafts::Cache;

// Maps each intent kind to one query and returns its cards as they come: the fallback search, the
// card limit and the consent card belong to resolve(). An empty list is a success and tells
// resolve() to look further.
QCoro::Task<SpatialResult<Cards>> run(SpatialAPI api, Cache cache, SpatialIntent intent, CancelToken cancel)
{
    switch (intent.kind()) {
    case SpatialIntent::Kind::Contact:
        co_return co_await SpatialQueries::contacts(api, intent.text(), 4, cancel);
    case SpatialIntent::Kind::InvoiceNumber:
        // The number and the status with party are alternative filters of the same query; the ones
        // not used are passed as nullopt.
        co_return co_await SpatialQueries::invoices(api, intent.text(), std::nullopt, std::nullopt, cancel);
    case SpatialIntent::Kind::Invoices:
        co_return co_await SpatialQueries::invoices(api, std::nullopt, intent.status(), intent.party(), cancel);
    case SpatialIntent::Kind::Contract:
        co_return co_await SpatialQueries::contracts(api, intent.text(), 4, cancel);
    case SpatialIntent::Kind::Messages:
        co_return co_await SpatialQueries::threads(api, intent.text(), cancel);
    case SpatialIntent::Kind::Tasks:
        co_return co_await SpatialQueries::tasks(api, intent.words(), 4, cancel);
    // The draft kinds also get the session cache, and they may return cards to choose from instead
    // of a draft when the recipient is not clear.
    case SpatialIntent::Kind::DraftEmail: {
        const QString recipient = intent.recipient();
        const QString topic = intent.topic();
        co_return co_await SpatialDrafts::emailDraftOrCandidates(api, cache, recipient, topic, cancel);
    }
    case SpatialIntent::Kind::DraftMessage: {
        const QString recipient = intent.recipient();
        const QString topic = intent.topic();
        co_return co_await SpatialDrafts::messageDraftOrCandidates(api, cache, recipient, topic, cancel);
    }
    case SpatialIntent::Kind::Search:
        co_return co_await combinedSearch(api, intent.text(), cancel);
    }
    co_return Cards();
}

// mid() returns a shorter list whole, so fewer than four cards need no check.
Cards firstCards(Cards cards) { return cards.mid(0, kMaxCards); }

QCoro::Task<SpatialResult<Cards>> resolve(SpatialAPI api, Cache cache, QString request, CancelToken cancel)
{
    const QString trimmed = request.trimmed();
    // A blank request gives an empty list, not the "nothing found" card, and sends nothing.
    if (trimmed.isEmpty())
        co_return Cards();

    std::optional<SpatialIntent> intent = SpatialIntentParser::parse(trimmed);
    // Must be taken before the classifier fills in `intent` below, or every classified request
    // would be logged as "local".
    const QString via = intent ? QStringLiteral("local") : QStringLiteral("ai");
    if (!intent) {
        // Asked only when the rules recognise nothing, so a request they know costs no AI call.
        SpatialResult<std::optional<SpatialIntent>> classified = co_await aiIntent(api, trimmed, cancel);
        if (!classified.ok())
            co_return std::move(classified).error();
        intent = classified.value();
    }

    std::optional<QString> search;
    if (intent) {
        // The classifier may have taken a while; a request cancelled meanwhile starts no query.
        if (cancel.isCancelled())
            co_return SpatialDataError::cancelled();
        SpatialResult<Cards> cards = co_await run(api, cache, *intent, cancel);
        if (!cards.ok()) {
            // Reached by intents that need the AI writer. The user gets the explanation as a
            // normal card in a successful result.
            if (cards.error().is(SpatialDataError::Kind::AiConsentRequired))
                co_return Cards{SpatialData::consentCard()};
            co_return std::move(cards).error();
        }
        platform::appLog(QStringLiteral("Spatial: resolve intent=%1 via=%2 cards=%3")
                             .arg(intent->kindName(), via)
                             .arg(cards.value().size()));
        if (!cards.value().isEmpty())
            co_return firstCards(std::move(cards).value());
        // A draft that yielded no cards ends with an empty list; searching for its words would
        // answer a request to write something with unrelated records.
        if (intent->isDraft())
            co_return Cards();
        search = intent->query();
    }
    // Without an intent `search` is still unset, so the terms are taken from the request itself.
    const QString text = search.value_or(SpatialIntentParser::searchTerms(trimmed));

    Cards found;
    // With no words left to look up the search is skipped, and the empty `found` leads to the
    // "nothing found" card.
    if (!text.isEmpty()) {
        SpatialResult<Cards> cards = co_await combinedSearch(api, text, cancel);
        if (!cards.ok()) {
            if (cards.error().is(SpatialDataError::Kind::AiConsentRequired))
                co_return Cards{SpatialData::consentCard()};
            co_return std::move(cards).error();
        }
        found = std::move(cards).value();
    }
    platform::appLog(QStringLiteral("Spatial: combined search cards=%1").arg(found.size()));
    if (!found.isEmpty())
        co_return firstCards(std::move(found));
    // Quotes the trimmed request and not the search terms, so the user sees what was typed.
    co_return Cards{SpatialData::nothingFound(trimmed)};
}

using Performed = SpatialResult<std::optional<SpatialItem>>;

// Common ending of the three kinds of work in perform(): widens a card to the optional that
// perform() returns and turns missing AI consent into the consent card. Other errors pass through
// unchanged.
QCoro::Task<Performed> performed(QCoro::Task<SpatialResult<SpatialItem>> work)
{
    SpatialResult<SpatialItem> card = co_await std::move(work);
    if (!card.ok()) {
        if (card.error().is(SpatialDataError::Kind::AiConsentRequired))
            co_return std::optional<SpatialItem>(SpatialData::consentCard());
        co_return std::move(card).error();
    }
    co_return std::optional<SpatialItem>(std::move(card).value());
}

} // namespace

// The cache is created once and held by shared_ptr, so calls share it and one still running can
// keep it after the object is gone.
SpatialData::SpatialData(TokenProvider token, QUrl base, Outside outside)
    : m_api(std::move(token), std::move(base)), m_cache(std::make_shared<SpatialSessionCache>()),
      m_outside(std::move(outside))
{
}

// Not a coroutine itself: it copies the members into the free function's parameters and returns
// that task, so nothing reads `this` once it has returned. The qualified name is needed because
// the method hides the free function of the same name.
QCoro::Task<SpatialResult<Cards>> SpatialData::resolve(QString request, CancelToken cancel)
{
    return nuvaro::spatial::resolve(m_api, m_cache, std::move(request), std::move(cancel));
}

QCoro::Task<SpatialResult<std::optional<SpatialItem>>> SpatialData::perform(SpatialAction action,
                                                                            std::optional<SpatialItem> source,
                                                                            CancelToken cancel)
{
    // The pointer leads into `action`, which is a by-value parameter and so lives in the coroutine
    // frame until perform() ends.
    if (const auto* draft = std::get_if<action::Draft>(&action)) {
        // The task is created before the first co_await, so the members are read while the object
        // still exists; after the suspension only the task and the parameters are used.
        QCoro::Task<SpatialResult<SpatialItem>> work =
            SpatialDrafts::draft(m_api, m_cache, draft->kind, draft->prompt, std::move(source), cancel);
        co_return co_await performed(std::move(work));
    }
    if (const auto* email = std::get_if<action::SendEmail>(&action)) {
        QCoro::Task<SpatialResult<SpatialItem>> work =
            SpatialDrafts::sendEmail(m_api, m_cache, m_outside, email->to, email->subject, email->body, cancel);
        co_return co_await performed(std::move(work));
    }
    if (const auto* message = std::get_if<action::SendMessage>(&action)) {
        // Only the id of the source card is passed on, as the key by which retries of the same
        // message are recognised; without a card there is none.
        const std::optional<QString> sourceId = source ? std::optional<QString>(source->id()) : std::nullopt;
        QCoro::Task<SpatialResult<SpatialItem>> work = SpatialDrafts::sendMessage(
            m_api, m_cache, message->chatId, message->recipient, message->body, sourceId, cancel);
        co_return co_await performed(std::move(work));
    }
    // Success without a card, which callers must tell apart from an error: the action is not one
    // that is handled here.
    co_return std::optional<SpatialItem>();
}

SpatialItem SpatialData::nothingFound(const QString& request)
{
    // A fresh UUID gives every such card its own id, even when the same request fails twice.
    SpatialItem card(QStringLiteral("generic-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                     SpatialKind::generic,
                     QStringLiteral("Nothing found for \u201c") + platform::text::firstGraphemes(request, 80) +
                         QStringLiteral("\u201d"));
    card.subtitle = QStringLiteral("Try one of these");
    const char* const examples[] = {
        "show Elena's contact",   "invoice 1042",           "unpaid invoices",
        "contract with Acme",     "messages with Elena",    "tasks about the launch",
        "write an email to Jonas about the delay", "text Elena that I'm running late",
    };
    QStringList lines;
    // QLatin1String reads each byte as one character, so the examples must stay within ASCII; the
    // bullet is added as a UTF-16 literal for that reason.
    for (const char* example : examples)
        lines.append(QStringLiteral("\u2022 ") + QLatin1String(example));
    card.body = lines.join(u'\n');
    return card;
}

SpatialItem SpatialData::consentCard()
{
    // The body comes from the error's own user text, so the card and the error say the same.
    return SpatialItem::error(SpatialDataError::aiConsentRequired().userText(), QStringLiteral("AI writing is off"));
}

QCoro::Task<SpatialResult<std::optional<SpatialIntent>>> SpatialData::aiIntent(QString text, CancelToken cancel) const
{
    return nuvaro::spatial::aiIntent(m_api, std::move(text), std::move(cancel));
}

// Gives the bare result of the intent: no limit to four cards, no fallback search, and missing AI
// consent stays an error, unlike in resolve().
QCoro::Task<SpatialResult<Cards>> SpatialData::run(SpatialIntent intent, CancelToken cancel) const
{
    return nuvaro::spatial::run(m_api, m_cache, std::move(intent), std::move(cancel));
}

// Can be called with any words; an empty result stays an empty list here, as the "nothing found"
// card is added by resolve().
QCoro::Task<SpatialResult<Cards>> SpatialData::combinedSearch(QString text, CancelToken cancel) const
{
    return nuvaro::spatial::combinedSearch(m_api, std::move(text), std::move(cancel));
}

QCoro::Task<SpatialResult<QString>> SpatialData::ai(QString prompt, CancelToken cancel) const
{
    return SpatialQueries::ai(m_api, std::move(prompt), std::move(cancel));
}

QCoro::Task<SpatialResult<QList<QJsonObject>>> SpatialData::contactRows(QString text, int limit, CancelToken cancel) const
{
    return SpatialQueries::contactRows(m_api, std::move(text), limit, std::move(cancel));
}

// The query gets its own copy of the API object and the moved arguments, a pattern the following
// read methods share; none of them touches the session cache.
QCoro::Task<SpatialResult<Cards>> SpatialData::contacts(QString text, int limit, CancelToken cancel) const
{
    return SpatialQueries::contacts(m_api, std::move(text), limit, std::move(cancel));
}

QCoro::Task<SpatialResult<Cards>> SpatialData::contracts(QString text, int limit, CancelToken cancel) const
{
    return SpatialQueries::contracts(m_api, std::move(text), limit, std::move(cancel));
}

QCoro::Task<SpatialResult<Cards>> SpatialData::tasks(std::optional<QString> text, int limit, CancelToken cancel) const
{
    return SpatialQueries::tasks(m_api, std::move(text), limit, std::move(cancel));
}

QCoro::Task<SpatialResult<QList<QJsonObject>>> SpatialData::invoiceList(QString role, QString status,
                                                                        CancelToken cancel) const
{
    return SpatialQueries::invoiceList(m_api, std::move(role), std::move(status), std::move(cancel));
}

// run() uses this query in two ways: with a number alone, or with a status and party and no
// number. All three filters are optional.
QCoro::Task<SpatialResult<Cards>> SpatialData::invoices(std::optional<QString> number, std::optional<QString> status,
                                                        std::optional<QString> party, CancelToken cancel) const
{
    return SpatialQueries::invoices(m_api, std::move(number), std::move(status), std::move(party), std::move(cancel));
}

QCoro::Task<SpatialResult<QList<SpatialConversation>>> SpatialData::conversations(CancelToken cancel) const
{
    return SpatialQueries::conversations(m_api, std::move(cancel));
}

QCoro::Task<SpatialResult<Cards>> SpatialData::threads(QString name, CancelToken cancel) const
{
    return SpatialQueries::threads(m_api, std::move(name), std::move(cancel));
}

QCoro::Task<SpatialResult<SpatialItem>> SpatialData::thread(SpatialConversation chat, CancelToken cancel) const
{
    return SpatialQueries::thread(m_api, std::move(chat), std::move(cancel));
}

// Passes the session cache along, as the draft methods below do, so that one read of the names
// serves later drafts.
QCoro::Task<SpatialResult<SpatialSessionCache::Profile>> SpatialData::profile(CancelToken cancel) const
{
    return SpatialDrafts::profile(m_api, m_cache, std::move(cancel));
}

QCoro::Task<SpatialResult<SpatialItem>> SpatialData::emailDraft(QString name, QString email, QString topic,
                                                                CancelToken cancel) const
{
    return SpatialDrafts::emailDraft(m_api, m_cache, std::move(name), std::move(email), std::move(topic),
                                     std::move(cancel));
}

QCoro::Task<SpatialResult<SpatialItem>> SpatialData::messageDraft(SpatialConversation chat, QString topic,
                                                                  CancelToken cancel) const
{
    return SpatialDrafts::messageDraft(m_api, m_cache, std::move(chat), std::move(topic), std::move(cancel));
}

// Returns AiConsentRequired as an error; a request that comes through resolve() gets the consent
// card instead.
QCoro::Task<SpatialResult<Cards>> SpatialData::emailDraftOrCandidates(QString recipient, QString topic,
                                                                      CancelToken cancel) const
{
    return SpatialDrafts::emailDraftOrCandidates(m_api, m_cache, std::move(recipient), std::move(topic),
                                                 std::move(cancel));
}

QCoro::Task<SpatialResult<Cards>> SpatialData::messageDraftOrCandidates(QString recipient, QString topic,
                                                                        CancelToken cancel) const
{
    return SpatialDrafts::messageDraftOrCandidates(m_api, m_cache, std::move(recipient), std::move(topic),
                                                   std::move(cancel));
}

// The same call that perform() makes for a draft action, but with the plain card or error as
// result, not wrapped by performed().
QCoro::Task<SpatialResult<SpatialItem>> SpatialData::draft(SpatialKind kind, QString prompt,
                                                           std::optional<SpatialItem> from, CancelToken cancel) const
{
    return SpatialDrafts::draft(m_api, m_cache, kind, std::move(prompt), std::move(from), std::move(cancel));
}

// Expects the source card's id, not the card; perform() extracts it before making the same call.
QCoro::Task<SpatialResult<SpatialItem>> SpatialData::sendMessage(std::optional<QString> chatId, QString recipient,
                                                                 QString body, std::optional<QString> source,
                                                                 CancelToken cancel) const
{
    return SpatialDrafts::sendMessage(m_api, m_cache, std::move(chatId), std::move(recipient), std::move(body),
                                      std::move(source), std::move(cancel));
}

// Besides the cache it needs `m_outside`, through which a mail can be handed to the mail app when
// webmail is not used.
QCoro::Task<SpatialResult<SpatialItem>> SpatialData::sendEmail(QString to, QString subject, QString body,
                                                               CancelToken cancel) const
{
    return SpatialDrafts::sendEmail(m_api, m_cache, m_outside, std::move(to), std::move(subject), std::move(body),
                                    std::move(cancel));
}

// Returns a plain QUrl and no SpatialResult, so a caller gets an address in every case and sees no
// error from the lookup.
QCoro::Task<QUrl> SpatialData::webmailBase(CancelToken cancel) const
{
    return SpatialDrafts::webmailBase(m_api, m_cache, m_outside, std::move(cancel));
}

} // namespace nuvaro::spatial
