#pragma once

#include "spatial/data/SpatialAPI.h"
#include "spatial/data/SpatialConversation.h"
#include "spatial/data/SpatialDataSource.h"
#include "spatial/data/SpatialDrafts.h"
#include "spatial/data/SpatialIntent.h"

#include "platform/Async.h"
#include "platform/Deployment.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace nuvaro::spatial {

// Spatial Mode's data source: a request becomes an intent (the rule parser,
// else the service's AI writer as classifier), the intent's query reads the
// service, and the rows become cards. A request whose query finds nothing
// is searched for among contacts, contracts and tasks at once; a request
// that finds nothing at all gets a card with requests that work.
//
// Every operation asks the token provider first (none: `signedOut`, nothing
// sent) and returns its failure as a SpatialDataError; cancelling the token
// aborts the requests in flight and gives `cancelled`. Requests that run
// side by side (the combined search, the invoice lists and details) are
// all finished before an operation returns, also when one of them failed.
// Between calls the data source keeps only its session cache (the user's
// names, the webmail endpoint, the message ids of unsent chat drafts), and a
// call keeps what it needs of it: it may be released while calls run.
class SpatialData : public SpatialDataSource {
public:
    using TokenProvider = SpatialAPI::TokenProvider;
    using Outside = SpatialDrafts::Outside;

    // No network work. `base` is the service's API base; `outside` opens
    // mail hand-offs and bounds where webmail may be.
    explicit SpatialData(TokenProvider token, QUrl base = platform::Deployment::apiBase(), Outside outside = {});

    // The request trimmed; the parser's intent, else the classifier's, run;
    // with no cards, the combined search of the intent's query (or the
    // request's search terms), else nothingFound(). Missing AI consent is
    // the consent card, not an error. Logs "Spatial: resolve intent=<kind>
    // via=local|ai cards=N" and "Spatial: combined search cards=N".
    QCoro::Task<SpatialResult<QList<SpatialItem>>> resolve(QString request, platform::CancelToken cancel = {}) override;

    // Runs a draft action (draft()), a confirmed sendEmail (sendEmail()) or
    // sendMessage (sendMessage(), with the source card's id); every other
    // action gives none. Missing AI consent is the consent card.
    QCoro::Task<SpatialResult<std::optional<SpatialItem>>> perform(SpatialAction action,
                                                                   std::optional<SpatialItem> source,
                                                                   platform::CancelToken cancel = {}) override;

    // The card for a request that matched nothing: "Nothing found for “…”"
    // (the request's first 80 characters) with eight requests that work.
    static SpatialItem nothingFound(const QString& request);
    // The card shown when AI writing is not allowed on the account: titled
    // "AI writing is off", the consent text as body.
    static SpatialItem consentCard();

    // The classifier: the AI writer asked for one line of JSON about the
    // request (its first 500 characters). Only `signedOut` and `cancelled`
    // fail; every other failure, like a reply without an intent, is none.
    QCoro::Task<SpatialResult<std::optional<SpatialIntent>>> aiIntent(QString text, platform::CancelToken cancel = {}) const;

    // The query an intent names (contacts, contracts and tasks at most 4).
    QCoro::Task<SpatialResult<QList<SpatialItem>>> run(SpatialIntent intent, platform::CancelToken cancel = {}) const;

    // At most 2 contacts, 1 contract and 1 task for the words, read at once.
    // A part's failure only drops its cards, except `signedOut` and
    // `cancelled`, which fail the search.
    QCoro::Task<SpatialResult<QList<SpatialItem>>> combinedSearch(QString text, platform::CancelToken cancel = {}) const;

    // The service's AI writer ("ai_generate_reply", 45 s): its text for the
    // prompt (the first 4,000 characters). Its refusals are `signedOut`,
    // `aiConsentRequired`, `aiRateLimited` and `aiUnavailable`.
    QCoro::Task<SpatialResult<QString>> ai(QString prompt, platform::CancelToken cancel = {}) const;

    // Contact rows for the words, in the service's order: the contact
    // search, else (any failure but `signedOut` and `cancelled`) the quick
    // search. Words that clean to nothing send nothing.
    QCoro::Task<SpatialResult<QList<QJsonObject>>> contactRows(QString text, int limit,
                                                               platform::CancelToken cancel = {}) const;
    // Their cards; only the one whose name is exactly the words when there
    // is exactly one such.
    QCoro::Task<SpatialResult<QList<SpatialItem>>> contacts(QString text, int limit,
                                                            platform::CancelToken cancel = {}) const;
    // Signing documents, newest first: by name on the service, else among
    // the latest 50 matched here (also by signer).
    QCoro::Task<SpatialResult<QList<SpatialItem>>> contracts(QString text, int limit,
                                                             platform::CancelToken cancel = {}) const;
    // Tasks with the words in title or description, or without words the
    // open ones, soonest due first.
    QCoro::Task<SpatialResult<QList<SpatialItem>>> tasks(std::optional<QString> text, int limit,
                                                         platform::CancelToken cancel = {}) const;

    // The rows of one invoice list ("issued" or "received") with a status
    // word ("all" for every status).
    QCoro::Task<SpatialResult<QList<QJsonObject>>> invoiceList(QString role, QString status,
                                                               platform::CancelToken cancel = {}) const;
    // The four newest invoices of both lists with the number or of the
    // status and party, each with its full record where the service gives it.
    QCoro::Task<SpatialResult<QList<SpatialItem>>> invoices(std::optional<QString> number,
                                                            std::optional<QString> status,
                                                            std::optional<QString> party,
                                                            platform::CancelToken cancel = {}) const;

    // The user's chats, most recently active first (at most 200).
    QCoro::Task<SpatialResult<QList<SpatialConversation>>> conversations(platform::CancelToken cancel = {}) const;
    // The messages cards of the (at most three) chats that best fit the
    // name, read one after another; the first failure fails them all.
    QCoro::Task<SpatialResult<QList<SpatialItem>>> threads(QString name, platform::CancelToken cancel = {}) const;
    // One chat's card with its 12 newest messages and its senders' names.
    QCoro::Task<SpatialResult<SpatialItem>> thread(SpatialConversation chat, platform::CancelToken cancel = {}) const;

    // ---- Drafts ----------------------------------------------------------

    // The signed-in user's id and names ("users"), cached per user id; a
    // failed read gives no names and is cached too. `signedOut` without a
    // user id in the token.
    QCoro::Task<SpatialResult<SpatialSessionCache::Profile>> profile(platform::CancelToken cancel = {}) const;
    // The AI writer's e-mail to the person, split into subject and body, as
    // an editable draft card (also with an empty body).
    QCoro::Task<SpatialResult<SpatialItem>> emailDraft(QString name, QString email, QString topic,
                                                       platform::CancelToken cancel = {}) const;
    // The AI writer's chat message as an editable draft card; an empty text
    // is `aiUnavailable`.
    QCoro::Task<SpatialResult<SpatialItem>> messageDraft(SpatialConversation chat, QString topic,
                                                         platform::CancelToken cancel = {}) const;
    // A typed request's e-mail: to an address in the recipient text as it
    // is, else to the one contact (of up to 6) it names exactly; several
    // give up to 4 contact cards to choose from.
    QCoro::Task<SpatialResult<QList<SpatialItem>>> emailDraftOrCandidates(QString recipient, QString topic,
                                                                          platform::CancelToken cancel = {}) const;
    // A typed request's chat message: to the one chat named exactly (a
    // one-on-one chat also by its first name), else the messages cards of
    // up to 3 candidates, each with a Write message button first.
    QCoro::Task<SpatialResult<QList<SpatialItem>>> messageDraftOrCandidates(QString recipient, QString topic,
                                                                            platform::CancelToken cancel = {}) const;
    // A Write email / Write message button: one draft, or an error naming
    // the ambiguity (no candidates). A chat needs its full name unless the
    // card names it by record id.
    QCoro::Task<SpatialResult<SpatialItem>> draft(SpatialKind kind, QString prompt, std::optional<SpatialItem> from,
                                                  platform::CancelToken cancel = {}) const;

    // ---- Sending ---------------------------------------------------------

    // Stores the trimmed text in the chat (by id, else the one named exactly)
    // and gives the result card. With a source card, every retry of the same
    // text to the same chat carries one message id until it is stored, so
    // the service keeps it once; an uncertain failure is `maybeSent`.
    QCoro::Task<SpatialResult<SpatialItem>> sendMessage(std::optional<QString> chatId, QString recipient,
                                                        QString body, std::optional<QString> source,
                                                        platform::CancelToken cancel = {}) const;
    // Sends through a webmail session of its own (opened with the access
    // token, closed whatever happens), or, for a user without a mailbox
    // there, hands a "mailto:" link to the mail app.
    QCoro::Task<SpatialResult<SpatialItem>> sendEmail(QString to, QString subject, QString body,
                                                      platform::CancelToken cancel = {}) const;
    // The webmail endpoint: the configured "endpoint_webmail" when it is
    // https on the default's host or a subdomain of the service's domain,
    // else the default; chosen once per run.
    QCoro::Task<QUrl> webmailBase(platform::CancelToken cancel = {}) const;

private:
    SpatialAPI m_api;
    std::shared_ptr<SpatialSessionCache> m_cache;
    Outside m_outside;
};

} // namespace nuvaro::spatial
