#pragma once

#include "spatial/data/SpatialAPI.h"
#include "spatial/data/SpatialConversation.h"
#include "spatial/data/SpatialDataSource.h"
#include "spatial/data/SpatialIntent.h"

#include "platform/Async.h"
#include "platform/Deployment.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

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
// The data source keeps nothing between calls, and a call keeps what it
// needs of it: it may be released while calls run.
class SpatialData : public SpatialDataSource {
public:
    using TokenProvider = SpatialAPI::TokenProvider;

    // No network work. `base` is the service's API base.
    explicit SpatialData(TokenProvider token, QUrl base = platform::Deployment::apiBase());

    // The request trimmed; the parser's intent, else the classifier's, run;
    // with no cards, the combined search of the intent's query (or the
    // request's search terms), else nothingFound(). Missing AI consent is
    // the consent card, not an error. Logs "Spatial: resolve intent=<kind>
    // via=local|ai cards=N" and "Spatial: combined search cards=N".
    QCoro::Task<SpatialResult<QList<SpatialItem>>> resolve(QString request, platform::CancelToken cancel = {}) override;

    // Drafts and sends are not built yet: they fail with a `server` error;
    // every other action gives none.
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

private:
    SpatialAPI m_api;
};

} // namespace nuvaro::spatial
