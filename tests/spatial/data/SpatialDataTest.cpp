// Spatial Mode's data source against the fake service over real HTTP, with
// the real parser: the request pipeline and its fall-backs, the combined
// search, and the contact, contract, task, invoice and chat queries.
#include "QtPrinters.h"
#include "SpatialDataFixture.h"

#include "spatial/data/SpatialData.h"

#include "support/FakeService.h"
#include "support/FakeSpatial.h"
#include "support/LogCapture.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

namespace nuvaro::test {
namespace {

// Holds every handler that waits on it until `count` of them arrived (at
// most a few seconds): the requests really ran side by side.
class Gathering {
public:
    explicit Gathering(int count) : m_count(count) {}
    // True once the full count has arrived, false when the wait runs out first. The count never
    // goes back down, so with a count of 3 a fourth caller passes at once.
    bool arrive()
    {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        // Waiting gives up the lock, which lets the next handler in to be counted. The predicate
        // is checked before the first wait, so the last to arrive doesn't block, and again after
        // each wake-up, so a spurious one doesn't end the wait.
        return m_changed.wait_for(lock, 10s, [this] { return m_arrived >= m_count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count;
    // Guarded by m_mutex, as the handlers arrive on different threads.
    int m_arrived = 0;
};

// Holds handlers until released (at most a few seconds).
class Latch {
public:
    // Returns after ten seconds even if nobody opened the latch, and doesn't tell the caller which
    // of the two happened. A forgotten open() therefore makes a test slow but doesn't hang it.
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 10s, [this] { return m_open; });
    }
    // The latch stays open: a handler that calls wait() later passes straight through.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// GoogleTest builds a new object for each test, so the service, its replies and its injected
// faults start afresh every time.
class SpatialDataTest : public SpatialServiceTest {};

// ---- The pipeline ---------------------------------------------------------

TEST_F(SpatialDataTest, ABlankRequestSendsNothing)
{
    // Only white space counts as blank. The result is a success with an empty list, not an error
    // and not the nothing-found card, and the empty request log shows that neither a search nor
    // the classifier was asked.
    const auto cards = run(data.resolve(q(" \n\t ")));
    ASSERT_TRUE(cards.ok());
    EXPECT_TRUE(cards.value().isEmpty());
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(SpatialDataTest, AContactWithoutRowsFallsBackToTheCombinedSearchThenToNothingFound)
{
    LogCapture log;
    // An empty list is a successful answer, so the contact query doesn't fail; it is the lack of
    // cards that sends resolve() on to the combined search.
    spatial->answerRpc(QStringLiteral("crm_contacts_search"), items({}));
    const auto cards = run(data.resolve(q("show Elena's contact")));
    ASSERT_TRUE(cards.ok()) << cards.error().userText().toStdString();
    ASSERT_EQ(cards.value().size(), 1);
    const SpatialItem& card = cards.value().first();
    EXPECT_EQ(card.kind, spatial::SpatialKind::generic);
    // Only the prefix of the id is fixed here; nothing may rely on what follows it.
    EXPECT_TRUE(card.id().startsWith(q("generic-")));
    EXPECT_EQ(card.title, q("Nothing found for “show Elena's contact”"));
    EXPECT_EQ(card.subtitle, q("Try one of these"));
    EXPECT_EQ(card.body, q("• show Elena's contact\n• invoice 1042\n• unpaid invoices\n• contract with Acme\n"
                           "• messages with Elena\n• tasks about the launch\n"
                           "• write an email to Jonas about the delay\n• text Elena that I'm running late"));
    EXPECT_TRUE(card.actions.isEmpty());

    // The contact query (limit 4), then the combined search's contacts (limit 2) with the name.
    const QList<QJsonObject> searches = rpcParams(QStringLiteral("crm_contacts_search"));
    ASSERT_EQ(searches.size(), 2);
    EXPECT_EQ(searches[0], (QJsonObject{{"p_query", "Elena"}, {"p_limit", 4}}));
    EXPECT_EQ(searches[1], (QJsonObject{{"p_query", "Elena"}, {"p_limit", 2}}));
    // The tasks were read once, and only by the combined search, since the contact query has no
    // need of them.
    EXPECT_EQ(spatial->reads(QStringLiteral("tasks")).size(), 1);
    // The first line counts the cards before the fall-back, the second those of the combined
    // search. The nothing-found card is counted in neither.
    EXPECT_EQ(log.messages(QStringLiteral("app")),
              (QStringList{q("Spatial: resolve intent=contact via=local cards=0"),
                           q("Spatial: combined search cards=0")}));

    const QString longRequest = QString(100, u'x');
    // The title quotes at most 80 characters of the request, cut without an ellipsis: 100 x's
    // become 80.
    EXPECT_EQ(SpatialData::nothingFound(longRequest).title, q("Nothing found for “") + QString(80, u'x') + q("”"));
}

TEST_F(SpatialDataTest, MoreThanFourCardsGiveTheFirstFour)
{
    LogCapture log;
    spatial->answerRpc(QStringLiteral("crm_contacts_search"),
                       items(rows(R"([{"id":"1","name":"Jonas A"},{"id":"2","name":"Jonas B"},{"id":"3","name":"Jonas C"},
                                      {"id":"4","name":"Jonas D"},{"id":"5","name":"Jonas E"}])")));
    const auto cards = run(data.resolve(q("who is Jonas")));
    ASSERT_TRUE(cards.ok());
    EXPECT_EQ(titles(cards.value()), (QStringList{q("Jonas A"), q("Jonas B"), q("Jonas C"), q("Jonas D")}));
    // The log counts the cards that were found, 5, and not the four that are left after the cut.
    EXPECT_EQ(log.messages(QStringLiteral("app")), QStringList{q("Spatial: resolve intent=contact via=local cards=5")});
}

TEST_F(SpatialDataTest, TheClassifierAnswersWhatTheParserCannot)
{
    LogCapture log;
    // The JSON object follows some chatter, as a language model's answer may: the classifier has
    // to find the object within the text instead of parsing the whole reply.
    spatial->answerRpc(QStringLiteral("ai_generate_reply"),
                       FakeReply::json(QJsonObject{{"text", R"(Sure: {"action":"show","entity":"task","query":"launch"})"}}));
    spatial->setRows(QStringLiteral("tasks"), rows(R"([{"id":"t1","title":"Launch plan"}])"));
    const auto cards = run(data.resolve(q("what's left for the launch")));
    ASSERT_TRUE(cards.ok()) << cards.error().userText().toStdString();
    EXPECT_EQ(titles(cards.value()), QStringList{q("Launch plan")});
    // The entity "task" of the reply becomes the intent "tasks", and via=ai tells this path from
    // the local parser's.
    EXPECT_EQ(log.messages(QStringLiteral("app")), QStringList{q("Spatial: resolve intent=tasks via=ai cards=1")});

    // value(0) gives an empty object when no call was made, so a missing call fails the
    // comparisons below instead of reading past the end of the list.
    const QJsonObject payload = rpcParams(QStringLiteral("ai_generate_reply")).value(0).value("p_payload").toObject();
    EXPECT_EQ(payload.value("conversation_id"), "desktop-spatial");
    const QString prompt = payload.value("new_user_message").toString();
    // The instructions take 425 characters and the request, here 26, is added to them unchanged,
    // 451 in all. Any edit of the instructions changes this number and the one further down.
    EXPECT_EQ(prompt.size(), 425 + QStringLiteral("what's left for the launch").size());
    EXPECT_TRUE(prompt.endsWith(q("}. Use \"draft\" only when the user wants something written. \"query\" is the name, "
                                  "number or words to look up. \"recipient\" is who a draft is for, \"topic\" what it is "
                                  "about.\nRequest: what's left for the launch")))
        << prompt.toStdString();

    // At most 500 characters of the request go to the classifier.
    service.clearLog();
    // The log was cleared just before, so the first call in it is this one. The result is dropped
    // because only the prompt's length matters: 600 characters are cut to 500, which makes 925
    // with the instructions.
    run(data.aiIntent(QString(600, u'y')));
    EXPECT_EQ(rpcParams(QStringLiteral("ai_generate_reply")).value(0).value("p_payload").toObject()
                  .value("new_user_message").toString().size(),
              425 + 500);
}

TEST_F(SpatialDataTest, AClassifierThatFailsOrSaysNothingLeadsToTheSearchTerms)
{
    // Two ways of getting no intent: a reply without JSON in it, and a request that fails. Both
    // have to end in the same search.
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "no JSON");
        // Without this the second pass would also see the first pass's contact search, and the
        // comparison with a single call would fail.
        service.clearLog();
        if (offline)
            service.injectRpcFault(QStringLiteral("ai_generate_reply"), Fault::cut());
        else
            spatial->answerRpc(QStringLiteral("ai_generate_reply"), FakeReply::json(QJsonObject{{"text", "no idea"}}));
        spatial->answerRpc(QStringLiteral("crm_contacts_search"),
                           items(rows(R"([{"id":"c1","name":"Berlin Weather GmbH"}])")));
        const auto cards = run(data.resolve(q("show me the weather in Berlin")));
        ASSERT_TRUE(cards.ok()) << cards.error().userText().toStdString();
        EXPECT_EQ(titles(cards.value()), QStringList{q("Berlin Weather GmbH")});
        // "show me the" is dropped and "weather in Berlin" is looked up. The limit of 2 marks the
        // call as the combined search's; the contact query asks for 4.
        EXPECT_EQ(rpcParams(QStringLiteral("crm_contacts_search")),
                  QList<QJsonObject>{(QJsonObject{{"p_query", "weather in Berlin"}, {"p_limit", 2}})});
    }
}

TEST_F(SpatialDataTest, ClassifierRefusals)
{
    // Signed out fails the request; the consent refusal only ends the
    // classification (drafts show the consent card).
    spatial->answerRpc(QStringLiteral("ai_generate_reply"), FakeReply::json(QJsonObject{{"error", "unauthorized"}}));
    // The refusal comes as an error code in the reply's body. It ends resolve() with an error, and
    // no search follows.
    EXPECT_EQ(run(data.resolve(q("the weather in Berlin"))).error(), SpatialDataError::signedOut());

    spatial->answerRpc(QStringLiteral("ai_generate_reply"),
                       FakeReply::json(QJsonObject{{"error", "ai_consent_required"}}));
    const auto cards = run(data.resolve(q("the weather in Berlin")));
    ASSERT_TRUE(cards.ok());
    // The request goes on to the combined search, which finds nothing, so the user gets the
    // ordinary card and no word about consent.
    EXPECT_EQ(titles(cards.value()), QStringList{q("Nothing found for “the weather in Berlin”")});

    const SpatialItem consent = SpatialData::consentCard();
    // The card is of the error kind but is an ordinary item, and its text is the same one that the
    // error itself gives, so the two can't drift apart.
    EXPECT_EQ(consent.kind, spatial::SpatialKind::error);
    EXPECT_EQ(consent.title, q("AI writing is off"));
    EXPECT_EQ(consent.body, SpatialDataError::aiConsentRequired().userText());
}

TEST_F(SpatialDataTest, ADraftWithoutCardsIsNoSearchAndOtherActionsGiveNothing)
{
    // Contacts to choose from that make no cards: nothing, not the
    // nothing-found card.
    spatial->answerRpc(QStringLiteral("crm_contacts_search"), items(rows(R"([{"name":"Jon A"},{"name":"Jon B"}])")));
    // Neither "Jon A" nor "Jon B" is called Jonas, so the draft finds no recipient and would offer
    // a choice. The rows hold only names, which is too little for a card, so the list stays empty.
    const auto draft = run(data.resolve(q("write an email to Jonas about the delay")));
    ASSERT_TRUE(draft.ok()) << draft.error().userText().toStdString();
    EXPECT_TRUE(draft.value().isEmpty());
    // The first contact search answered, so the quick search, its fall-back, isn't asked.
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/rpc/crm_contacts_quick_search")).isEmpty());

    service.clearLog();
    const spatial::SpatialAction copy = spatial::action::Copy{q("x")};
    // A copy needs nothing from the service. perform() succeeds with an empty optional, which
    // callers must tell apart from an error, and sends no request.
    const auto none = run(data.perform(copy, std::nullopt));
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value(), std::nullopt);
    EXPECT_TRUE(service.requests().isEmpty());
}

// ---- The combined search ---------------------------------------------------

TEST_F(SpatialDataTest, TheCombinedSearchRunsItsPartsTogether)
{
    // One place for each part of the search: contacts, contracts and tasks. If the parts ran one
    // after another, the first handler would wait in vain for the other two.
    auto gathering = std::make_shared<Gathering>(3);
    // Atomic because the handlers run beside one another, and shared because each of them keeps
    // its own copy of the pointer.
    auto together = std::make_shared<std::atomic<bool>>(true);
    const auto held = [gathering, together](FakeReply reply) {
        return [gathering, together, reply](const FakeRequest&) {
            // A missed meeting is only noted and the reply is still sent, so the failure shows up
            // in the check of this flag and not as a failed search.
            if (!gathering->arrive())
                together->store(false);
            return reply;
        };
    };
    spatial->answerRpc(QStringLiteral("crm_contacts_search"),
                       held(items(rows(R"([{"id":"c1","name":"Acme Ltd"},{"id":"c2","name":"Acme Inc"}])"))));
    spatial->answerTable(QStringLiteral("document_submissions"),
                         held(FakeReply::json(rows(R"([{"id":"d1","document_name":"Acme NDA"}])"))));
    spatial->answerTable(QStringLiteral("tasks"), held(FakeReply::json(rows(R"([{"id":"t1","title":"Call Acme"}])"))));
    const auto cards = run(data.combinedSearch(q("Acme")));
    ASSERT_TRUE(cards.ok()) << cards.error().userText().toStdString();
    EXPECT_TRUE(together->load());
    // The cards come in the fixed order contacts, contracts, tasks, whichever reply arrives first.
    // Two, one and one make four.
    EXPECT_EQ(titles(cards.value()), (QStringList{q("Acme Ltd"), q("Acme Inc"), q("Acme NDA"), q("Call Acme")}));
}

TEST_F(SpatialDataTest, ACombinedSearchPartFailing)
{
    spatial->answerRpc(QStringLiteral("crm_contacts_search"), items(rows(R"([{"id":"c1","name":"Acme Ltd"}])")));
    spatial->setRows(QStringLiteral("tasks"), rows(R"([{"id":"t1","title":"Call Acme"}])"));
    // A part that fails with a server error is left out, and the cards of the other two are still
    // shown.
    service.injectFault(QStringLiteral("/document_submissions"), Fault::withStatus(500));
    const auto partial = run(data.resolve(q("Acme")));
    ASSERT_TRUE(partial.ok()) << partial.error().userText().toStdString();
    EXPECT_EQ(titles(partial.value()), (QStringList{q("Acme Ltd"), q("Call Acme")}));

    // A 401 is different: it ends the whole search as signed out, although the contacts and the
    // tasks have cards to show.
    service.injectFault(QStringLiteral("/document_submissions"), Fault::withStatus(401));
    const auto signedOut = run(data.resolve(q("Acme")));
    ASSERT_FALSE(signedOut.ok());
    EXPECT_EQ(signedOut.error().userText(),
              q("You're signed out of Nuvaro. Sign in in the main Nuvaro window, then try again."));
}

// ---- Contacts, contracts, tasks --------------------------------------------

TEST_F(SpatialDataTest, ContactSearchFallsBackToTheQuickSearch)
{
    // With the main search missing on the server, the quick search is asked with the same name and
    // the same limit.
    service.injectRpcFault(QStringLiteral("crm_contacts_search"), Fault::withStatus(404));
    spatial->answerRpc(QStringLiteral("crm_contacts_quick_search"), items(rows(R"([{"id":"c1","name":"Elena"}])")));
    const auto found = run(data.contacts(q("Elena"), 4));
    ASSERT_TRUE(found.ok()) << found.error().userText().toStdString();
    EXPECT_EQ(titles(found.value()), QStringList{q("Elena")});
    EXPECT_EQ(rpcParams(QStringLiteral("crm_contacts_quick_search")),
              QList<QJsonObject>{(QJsonObject{{"p_query", "Elena"}, {"p_limit", 4}})});

    service.clearLog();
    service.injectRpcFault(QStringLiteral("crm_contacts_search"), Fault::withStatus(401));
    // Signed out is final: the quick search would need the same token, so it isn't tried.
    EXPECT_EQ(run(data.contacts(q("Elena"), 4)).error(), SpatialDataError::signedOut());
    EXPECT_TRUE(rpcParams(QStringLiteral("crm_contacts_quick_search")).isEmpty());

    // The quick search's own failure is the answer.
    service.injectRpcFault(QStringLiteral("crm_contacts_search"), Fault::withStatus(500));
    // The two faults have different codes so that the text shows whose failure is reported: 503,
    // the quick search's, and not 500.
    service.injectRpcFault(QStringLiteral("crm_contacts_quick_search"), Fault::withStatus(503));
    EXPECT_EQ(run(data.contacts(q("Elena"), 4)).error().userText(),
              q("Nuvaro couldn't load your contacts right now (HTTP 503)."));

    service.clearLog();
    // Brackets and commas are no search term. Once they are taken out nothing is left, and the
    // answer is an empty success without a request.
    const auto nothing = run(data.contactRows(q("((,))"), 4));
    ASSERT_TRUE(nothing.ok());
    EXPECT_TRUE(nothing.value().isEmpty());
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(SpatialDataTest, OneExactContactNameNarrowsTheCards)
{
    spatial->answerRpc(QStringLiteral("crm_contacts_search"),
                       items(rows(R"([{"id":"1","name":"Elena Novak"},{"id":"2","name":"Elena Nováková"}])")));
    // Case doesn't matter for an exact name, but "Nováková" is another name, so one of the two
    // rows is exact and the other is dropped.
    EXPECT_EQ(titles(run(data.contacts(q("elena novak"), 4)).value()), QStringList{q("Elena Novak")});

    spatial->answerRpc(QStringLiteral("crm_contacts_search"),
                       items(rows(R"([{"id":"1","name":"Elena Novak"},{"id":"2","name":"Elena Nováková"},
                                      {"id":"3","name":"ELENA  NOVAK"}])")));
    // "ELENA  NOVAK" with its two spaces counts as the same name. Two exact rows settle nothing,
    // so no narrowing takes place and all three cards stay in their order, the inexact one
    // included.
    EXPECT_EQ(titles(run(data.contacts(q("elena novak"), 4)).value()),
              (QStringList{q("Elena Novak"), q("Elena Nováková"), q("ELENA  NOVAK")}));
}

TEST_F(SpatialDataTest, ContractQueries)
{
    const QString select = q("id,document_name,status,submitters,created_at,sent_at,completed_at,signed_pdf_url");
    // The name search finds nothing: the latest 50, matched here; limit 1 keeps the newest match.
    int read = 0;
    // Answers by turn: the first read is the search by name and finds nothing, each later one gets
    // the page. The counter is a local taken by reference, which works because run() waits for the
    // reads and the table gets another answer further down.
    spatial->answerTable(QStringLiteral("document_submissions"), [&read](const FakeRequest&) {
        if (read++ == 0)
            return FakeReply::json(QJsonArray{});
        return FakeReply::json(rows(R"([{"id":"d3","document_name":"Lease"},
            {"id":"d2","document_name":"Service terms","submitters":[{"email":"legal@acme.example"}]},
            {"id":"d1","document_name":"Acme NDA"}])"));
    });
    const auto one = run(data.contracts(q("acme"), 1));
    ASSERT_TRUE(one.ok()) << one.error().userText().toStdString();
    EXPECT_EQ(titles(one.value()), QStringList{q("Service terms")});
    // The name search may pass the caller's limit on to the server. The page may not: it is
    // filtered only after it arrives, and with a limit of 1 it would have held just the lease.
    EXPECT_EQ(spatial->reads(QStringLiteral("document_submissions")),
              (QList<Pairs>{{{q("select"), select}, {q("document_name"), q("ilike.*acme*")},
                             {q("order"), q("created_at.desc")}, {q("limit"), q("1")}},
                            {{q("select"), select}, {q("order"), q("created_at.desc")}, {q("limit"), q("50")}}}));

    // No term: the newest of the page, one read.
    spatial->answerTable(QStringLiteral("document_submissions"),
                         FakeReply::json(rows(R"([{"id":"a","document_name":"A"},{"id":"b"},{"id":"c"}])")));
    // "(*)" leaves no term, so there is no name search and no matching: the first two of the three
    // rows are taken. A row without a document_name still makes a card, under a substitute title.
    EXPECT_EQ(titles(run(data.contracts(q("(*)"), 2)).value()), (QStringList{q("A"), q("Untitled contract")}));
    // Two reads from the first query and one from this one.
    EXPECT_EQ(spatial->reads(QStringLiteral("document_submissions")).size(), 3);

    // A failing name search is the answer, without the page.
    service.injectFault(QStringLiteral("/document_submissions"), Fault::withStatus(403));
    // The count stays at 3 below because the refused request isn't logged as a read and no page
    // was asked for after it. The page is for a name search that finds nothing, not for one that
    // fails.
    EXPECT_EQ(run(data.contracts(q("acme"), 4)).error().userText(), q("Nuvaro didn't allow access to your contracts."));
    EXPECT_EQ(spatial->reads(QStringLiteral("document_submissions")).size(), 3);
}

TEST_F(SpatialDataTest, TaskQueries)
{
    spatial->setRows(QStringLiteral("tasks"), rows(R"([{"id":"t1","title":"Launch plan"},{"title":"no id"}])"));
    // The row without an id makes no card. The words go to the server as they are, with "the"
    // still in front, and are looked for in both title and description.
    EXPECT_EQ(titles(run(data.tasks(q("the launch"), 4)).value()), QStringList{q("Launch plan")});
    // Without a term the query lists open work: finished, cancelled and archived tasks are left
    // out and the nearest due date comes first. With a term there is no such filter, so a
    // completed task can still be found. The limit of 0 is sent as it is.
    EXPECT_TRUE(run(data.tasks(std::nullopt, 0)).ok());
    const QString select = q("id,title,description,status,priority,due_date,updated_at");
    EXPECT_EQ(spatial->reads(QStringLiteral("tasks")),
              (QList<Pairs>{{{q("select"), select}, {q("deleted_at"), q("is.null")}, {q("limit"), q("4")},
                             {q("or"), q("(title.ilike.*the launch*,description.ilike.*the launch*)")},
                             {q("order"), q("updated_at.desc")}},
                            {{q("select"), select}, {q("deleted_at"), q("is.null")}, {q("limit"), q("0")},
                             {q("status"), q("not.in.(completed,cancelled,archived)")},
                             {q("order"), q("due_date.asc.nullslast,updated_at.desc")}}}));
}

// ---- Invoices ---------------------------------------------------------------

TEST_F(SpatialDataTest, DraftInvoicesAskOnlyTheIssuedList)
{
    spatial->answerRpc(QStringLiteral("invoice_list"),
                       items(rows(R"([{"display_number":"D-1","created_at":"2024-05-01"}])")));
    // For drafts the list of received invoices isn't asked, so there is exactly one call.
    const auto cards = run(data.invoices(std::nullopt, q("draft"), std::nullopt));
    ASSERT_TRUE(cards.ok()) << cards.error().userText().toStdString();
    EXPECT_EQ(rpcParams(QStringLiteral("invoice_list")),
              QList<QJsonObject>{(QJsonObject{{"p_role", "issued"}, {"p_status", "draft"}, {"p_limit", 100}})});
    // A row without an id makes no detail call (and, without an id, no card).
    EXPECT_TRUE(rpcParams(QStringLiteral("invoice_get")).isEmpty());
    // The query still succeeds; the row just drops out.
    EXPECT_TRUE(cards.value().isEmpty());

    service.clearLog();
    // Without a status both lists are asked, each with the status "all".
    run(data.invoices(std::nullopt, std::nullopt, std::nullopt));
    const QList<QJsonObject> both = rpcParams(QStringLiteral("invoice_list"));
    ASSERT_EQ(both.size(), 2);
    QStringList roles = {both[0].value("p_role").toString(), both[1].value("p_role").toString()};
    // The two lists may be asked in either order, so the roles are sorted before they are
    // compared.
    roles.sort();
    EXPECT_EQ(roles, (QStringList{q("issued"), q("received")}));
    EXPECT_EQ(both[0].value("p_status"), "all");
}

TEST_F(SpatialDataTest, FailingInvoiceLists)
{
    spatial->answerRpc(QStringLiteral("invoice_list"), FakeReply::json(QJsonObject{{"success", false}, {"error", "unauthorized"}}));
    // An "unauthorized" code in the body of the reply counts as signed out, just as a 401 does
    // elsewhere.
    EXPECT_EQ(run(data.invoices(q("42"), std::nullopt, std::nullopt)).error(), SpatialDataError::signedOut());

    // The string "f" isn't the boolean true, so the reply counts as failed. As it names no error
    // code, the general text is used.
    spatial->answerRpc(QStringLiteral("invoice_list"), FakeReply::json(QJsonObject{{"success", "f"}}));
    EXPECT_EQ(run(data.invoices(q("42"), std::nullopt, std::nullopt)).error(),
              SpatialDataError::server(q("Nuvaro couldn't list your invoices right now.")));

    // The issued list failing fails the query, whatever the received one says.
    spatial->answerRpc(QStringLiteral("invoice_list"), [](const FakeRequest& request) {
        // The received list holds a match for 42, so a query that made do with one list would
        // succeed here. It must fail, or the user would take half the invoices for all of them.
        if (request.json.toObject().value("p_role") == "issued")
            return FakeReply::error(500, "x", "down");
        return items(rows(R"([{"id":"r1","display_number":"42"}])"));
    });
    EXPECT_EQ(run(data.invoices(q("42"), std::nullopt, std::nullopt)).error().userText(),
              q("Nuvaro couldn't load your invoices right now (HTTP 500)."));
}

TEST_F(SpatialDataTest, TheFourNewestMatchesWithTheirDetails)
{
    // Six rows from two lists, five of them fitting "acme" through the business name, the
    // recipient's address or the counterparty's name. "X" is the newest of all but belongs to
    // Globex, so it must go before the newest four are picked.
    spatial->answerRpc(QStringLiteral("invoice_list"), [](const FakeRequest& request) {
        if (request.json.toObject().value("p_role") == "issued")
            return items(rows(R"([
                {"id":"a","display_number":"A","created_at":"2024-01-01","business_name":"Acme"},
                {"id":"b","display_number":"B","created_at":"2024-05-01","business_name":"Acme"},
                {"id":"x","display_number":"X","created_at":"2024-06-01","business_name":"Globex"},
                {"id":"c","display_number":"C","business_name":"Acme"}])"));
        return items(rows(R"([
                {"id":"d","display_number":"D","created_at":"2024-03-01","recipient_email":"ap@acme.example"},
                {"id":"e","display_number":"E","created_at":"2024-04-01","counterparty":{"name":"ACME GmbH"}}])"));
    });
    // The newest answers last; one detail fails, one says no success.
    spatial->answerRpc(QStringLiteral("invoice_get"), [](const FakeRequest& request) {
        const QString id = request.json.toObject().value("p_invoice_id").toString();
        // Holds back the newest invoice's details, so cards put together in the order of the
        // replies would show B last.
        if (id == "b")
            std::this_thread::sleep_for(400ms);
        if (id == "e")
            return FakeReply::error(500, "x", "down");
        // This reply has an invoice but no success flag, so its "D full" must not be used.
        if (id == "d")
            return FakeReply::json(QJsonObject{{"invoice", QJsonObject{{"id", "d"}, {"display_number", "D full"}}}});
        return FakeReply::json(QJsonObject{
            {"success", true}, {"invoice", QJsonObject{{"id", id}, {"display_number", id.toUpper() + " full"}}}});
    });
    const auto cards = run(data.invoices(std::nullopt, std::nullopt, q("acme")));
    ASSERT_TRUE(cards.ok()) << cards.error().userText().toStdString();
    // By date the order is B (May), E (April), D (March), A (January). C has no date, sorts last
    // and is cut off. E and D keep the cards made from their list rows, because a failed detail
    // call costs only the details and not the invoice.
    EXPECT_EQ(titles(cards.value()), (QStringList{q("Invoice #B full"), q("Invoice #E"), q("Invoice #D"),
                                                  q("Invoice #A full")}));
    QStringList asked;
    for (const QJsonObject& params : rpcParams(QStringLiteral("invoice_get")))
        asked.append(params.value("p_invoice_id").toString());
    // The detail calls run side by side and may be logged in any order. Neither "c" nor "x" is
    // among them: details are asked only for the four that are shown.
    asked.sort();
    EXPECT_EQ(asked, (QStringList{q("a"), q("b"), q("d"), q("e")}));
}

TEST_F(SpatialDataTest, CancellingDuringTheDetailsLeavesNoRequestRunning)
{
    spatial->answerRpc(QStringLiteral("invoice_list"), [](const FakeRequest& request) {
        if (request.json.toObject().value("p_role") == "issued")
            return items(rows(R"([{"id":"a","created_at":"2024-01-01"},{"id":"b","created_at":"2024-02-01"}])"));
        return items({});
    });
    // The handlers below hold copies of this token, and cancelling a copy cancels the query that
    // was given this one.
    platform::CancelToken cancel;
    auto held = std::make_shared<Latch>();
    // Two invoices make two detail calls. Cancelling waits for both, so that neither is still
    // unsent when it happens.
    auto arrived = std::make_shared<Gathering>(2);
    spatial->answerRpc(QStringLiteral("invoice_get"), [cancel, held, arrived](const FakeRequest&) {
        if (arrived->arrive())
            cancel.cancel();
        // Keeps the replies back, so the query can only end through the cancelling and not because
        // its details came in.
        held->wait();
        return FakeReply::json(QJsonObject{{"success", true}, {"invoice", QJsonObject{{"id", "late"}}}});
    });
    const auto cards = run(data.invoices(std::nullopt, std::nullopt, std::nullopt, cancel));
    // Has to come after run(), or the details could arrive before the cancelling takes effect.
    // Without it both handlers would sit out their ten seconds.
    held->open();
    ASSERT_FALSE(cards.ok());
    EXPECT_EQ(cards.error(), SpatialDataError::cancelled());
    // Both calls had reached the service, so the query was cut off in the middle of the details
    // and not before them.
    EXPECT_EQ(rpcParams(QStringLiteral("invoice_get")).size(), 2);
}

// ---- Chats ------------------------------------------------------------------

TEST_F(SpatialDataTest, ThreadsReadNamesOnlyForUnknownSenders)
{
    spatial->setRows(QStringLiteral("api_conversation_summaries"), rows(R"([
        {"conversation_id":"c1","conversation_type":"one_on_one","other_participant_id":"P1",
         "other_participant_name":"Elena Novak","members":[{"user_id":"m1","name":"Jonas"}]},
        {"conversation_id":"c2","conversation_type":"group","conversation_name":"Elena's team"}])"));
    // The service sends the newest message first. Ids are compared without regard to case: the
    // user's own id is in capitals here, and "p1" stands for the peer "P1".
    spatial->answerTable(QStringLiteral("chat_messages"), FakeReply::json(rows(R"json([
        {"sender_id":"u9","content":"Four"},
        {"sender_id":"6B1F0E2A-AB12-4CDE-8F00-0000000000AF","content":"Three"},
        {"sender_id":"p1","content":"Two"},
        {"sender_id":"u2","content":"One"},
        {"sender_id":"u9","content":"Zero"},
        {"sender_id":"m1","content":"Hello"},
        {"sender_id":"a,b)","content":"Odd","sender_display_name":"Odd one"}])json")));
    // Names u2, again in another case, and leaves out u9, which therefore stays unknown even after
    // the read.
    spatial->answerTable(QStringLiteral("users"), FakeReply::json(rows(R"([{"id":"U2","first_name":"Ana"}])")));

    const auto cards = run(data.threads(q("Elena")));
    ASSERT_TRUE(cards.ok()) << cards.error().userText().toStdString();
    // "Elena Novak" one-on-one (first word, 7) beats the group (6).
    ASSERT_EQ(cards.value().size(), 1);
    const SpatialItem& card = cards.value().first();
    EXPECT_EQ(card.title, q("Elena Novak"));
    QStringList lines;
    for (const spatial::SpatialMessage& line : card.messages)
        lines.append(line.author + u':' + line.text);
    // The lines are turned round to run from oldest to newest. The names come from the message
    // itself (Odd one), the chat's members (Jonas), the names read (Ana), the peer (Elena Novak)
    // or "You". The unknown u9 gets the peer's name, the fall-back in a one-on-one chat.
    EXPECT_EQ(lines, (QStringList{q("Odd one:Odd"), q("Jonas:Hello"), q("Elena Novak:Zero"), q("Ana:One"),
                                  q("Elena Novak:Two"), q("You:Three"), q("Elena Novak:Four")}));

    // The user's id is taken from the payload of the access token; no request is needed to learn
    // it.
    EXPECT_EQ(spatial->reads(QStringLiteral("api_conversation_summaries")),
              (QList<Pairs>{{{q("select"), q("conversation_id,conversation_type,conversation_name,other_participant_id,"
                                             "other_participant_name,other_participant_avatar,members,last_message_at")},
                             {q("user_id"), q("eq.") + kUser},
                             {q("conversation_type"), q("in.(one_on_one,group,sms)")},
                             {q("order"), q("last_message_at.desc.nullslast")},
                             {q("limit"), q("200")}}}));
    // One read, as only the best match is opened: at most its twelve newest messages, without the
    // deleted ones.
    EXPECT_EQ(spatial->reads(QStringLiteral("chat_messages")),
              (QList<Pairs>{{{q("select"), q("id,sender_id,content,message_type,created_at,deleted_for_users,"
                                             "sender_display_name")},
                             {q("conversation_id"), q("eq.c1")},
                             {q("is_deleted"), q("eq.false")},
                             {q("order"), q("created_at.desc")},
                             {q("limit"), q("12")}}}));
    // One read of the unknown senders, sorted; the id with filter characters left out.
    EXPECT_EQ(spatial->reads(QStringLiteral("users")),
              (QList<Pairs>{{{q("select"), q("id,first_name,last_name,username,name")}, {q("id"), q("in.(u2,u9)")}}}));

    // Only the user and known people wrote: no names read.
    service.clearLog();
    // Each sender is already known, though "M1" differs in case from the member "m1". A comparison
    // that minded the case would ask for a name here.
    spatial->answerTable(QStringLiteral("chat_messages"),
                         FakeReply::json(rows(R"([{"sender_id":"M1","content":"Hi"},{"sender_id":"p1","content":"Yo"},
                                                  {"sender_id":"6b1f0e2a-ab12-4cde-8f00-0000000000af","content":"Me"}])")));
    spatial::SpatialConversation known = spatial::SpatialConversation::fromRow(
        QJsonObject{{"conversation_id", "c1"}, {"other_participant_id", "P1"}, {"other_participant_name", "Elena"},
                    {"members", QJsonArray{QJsonObject{{"user_id", "m1"}, {"name", "Jonas"}}}}}).value();
    // thread() opens a given chat directly, without reading the summaries or matching a name.
    const auto knownCard = run(asList(data.thread(known)));
    ASSERT_TRUE(knownCard.ok()) << knownCard.error().userText().toStdString();
    ASSERT_EQ(knownCard.value().size(), 1);
    EXPECT_EQ(knownCard.value().first().messages.size(), 3);
    // Jonas wrote the newest message, the first in the reply and so the last line of the card.
    EXPECT_EQ(knownCard.value().first().messages.value(2).author, q("Jonas"));
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/users")).isEmpty());
    // Puts in a sender who is neither the user nor the peer nor a member, so the next query has to
    // ask for names.
    spatial->answerTable(QStringLiteral("chat_messages"), FakeReply::json(rows(R"([{"sender_id":"u2","content":"x"}])")));

    // A failing names read leaves the lines to their fall-backs.
    service.injectFault(QStringLiteral("/users"), Fault::withStatus(500));
    const auto fallback = run(data.threads(q("Elena Novak")));
    ASSERT_TRUE(fallback.ok()) << fallback.error().userText().toStdString();
    ASSERT_EQ(fallback.value().size(), 1);
    ASSERT_EQ(fallback.value().first().messages.size(), 1);
    // The failed read costs only the name: the card still appears, and u2 is shown under the
    // peer's name.
    EXPECT_EQ(fallback.value().first().messages.first().author, q("Elena Novak"));
    // Asked once and not tried again.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/users")).size(), 1);
}

TEST_F(SpatialDataTest, ThreadsStopAtThreeChatsReadOneAfterAnother)
{
    // The four names fit "jonas" equally well, so the order of the rows decides. Without a
    // conversation_type they count as one-on-one chats.
    spatial->setRows(QStringLiteral("api_conversation_summaries"), rows(R"([
        {"conversation_id":"c1","other_participant_name":"Jonas A"},
        {"conversation_id":"c2","other_participant_name":"Jonas B"},
        {"conversation_id":"c3","other_participant_name":"Jonas C"},
        {"conversation_id":"c4","other_participant_name":"Jonas D"}])"));
    auto inFlight = std::make_shared<std::atomic<int>>(0);
    auto overlapped = std::make_shared<std::atomic<bool>>(false);
    spatial->answerTable(QStringLiteral("chat_messages"), [inFlight, overlapped](const FakeRequest&) {
        // fetch_add() gives the count from before, so anything above 0 means that another read is
        // still being answered.
        if (inFlight->fetch_add(1) > 0)
            overlapped->store(true);
        // Makes each read last long enough for a second one to overlap with it if the chats were
        // read side by side.
        std::this_thread::sleep_for(50ms);
        inFlight->fetch_sub(1);
        return FakeReply::json(rows(R"([{"sender_id":"x","content":"Hi"}])"));
    });
    const auto cards = run(data.threads(q("jonas")));
    ASSERT_TRUE(cards.ok()) << cards.error().userText().toStdString();
    // "Jonas D" fits as well but is the fourth, so it is left out and its messages aren't read.
    EXPECT_EQ(titles(cards.value()), (QStringList{q("Jonas A"), q("Jonas B"), q("Jonas C")}));
    EXPECT_FALSE(overlapped->load());
    EXPECT_EQ(spatial->reads(QStringLiteral("chat_messages")).size(), 3);

    // The second chat's read failing ends them all.
    service.clearLog();
    int read = 0;
    spatial->answerTable(QStringLiteral("chat_messages"), [&read](const FakeRequest&) {
        // The first chat succeeds, yet its card isn't returned: one failed read turns the whole
        // result into an error.
        if (++read == 2)
            return FakeReply::error(503, "x", "down");
        return FakeReply::json(QJsonArray{});
    });
    EXPECT_EQ(run(data.threads(q("jonas"))).error().userText(), q("Nuvaro couldn't load your chats right now (HTTP 503)."));
    // The third chat was never asked for, as the reading stops at the first failure.
    EXPECT_EQ(read, 2);

    // No user id in the token: signed out, nothing read.
    service.clearLog();
    // The middle part of this token doesn't decode to a payload with a user id. The check comes
    // before the first request, so the service sees nothing.
    const SpatialData anonymous = source(q("not.a.jwt"));
    EXPECT_EQ(run(anonymous.threads(q("jonas"))).error(), SpatialDataError::signedOut());
    EXPECT_TRUE(service.requests().isEmpty());
    // Nothing matched: no cards, no message read.
    EXPECT_TRUE(run(data.threads(q("?!"))).value().isEmpty());
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/chat_messages")).isEmpty());
}

// ---- The AI writer ------------------------------------------------------------

TEST_F(SpatialDataTest, TheAIWriter)
{
    LogCapture log;
    // An error code goes before a text: the "unauthorized" reply has both and counts as signed
    // out. Codes without a meaning of their own, and replies without a text, all become
    // aiUnavailable, while an HTTP failure keeps its status in the message.
    const struct {
        const char* what;
        FakeReply reply;
        spatial::SpatialResult<QString> result;
    } cases[] = {
        {"text", FakeReply::json(QJsonObject{{"text", "  Hello there \n"}}), q("Hello there")},
        {"unauthorized", FakeReply::json(QJsonObject{{"error", "unauthorized"}, {"text", "x"}}),
         SpatialDataError::signedOut()},
        {"consent", FakeReply::json(QJsonObject{{"error", "ai_consent_required"}}), SpatialDataError::aiConsentRequired()},
        {"rate limit", FakeReply::json(QJsonObject{{"error", "rate_limited"}}), SpatialDataError::aiRateLimited()},
        {"another code", FakeReply::json(QJsonObject{{"error", "model_down"}}), SpatialDataError::aiUnavailable()},
        {"no text", FakeReply::json(QJsonObject{{"reply", "x"}}), SpatialDataError::aiUnavailable()},
        {"not an object", FakeReply::json(QJsonArray{"x"}), SpatialDataError::aiUnavailable()},
        {"HTTP failure", FakeReply::error(500, "x", "y"),
         SpatialDataError::server(q("Nuvaro couldn't load the AI writer right now (HTTP 500)."))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        spatial->answerRpc(QStringLiteral("ai_generate_reply"), c.reply);
        const auto result = run(data.ai(q("prompt")));
        // Stops here if one is a success and the other isn't, because value() and error() below
        // are read according to this one answer.
        ASSERT_EQ(result.ok(), c.result.ok());
        if (result.ok())
            EXPECT_EQ(result.value(), c.result.value());
        else
            EXPECT_EQ(result.error(), c.result.error());
    }
    const QStringList lines = log.messages(QStringLiteral("app"));
    // The log keeps the service's own code. That matters for "model_down", which the user's text
    // turns into a general sentence.
    EXPECT_TRUE(lines.contains(q("Spatial: ai error=rate_limited")));
    EXPECT_TRUE(lines.contains(q("Spatial: ai error=model_down")));

    service.clearLog();
    spatial->answerRpc(QStringLiteral("ai_generate_reply"), FakeReply::json(QJsonObject{{"text", "ok"}}));
    // 4100 characters that take two bytes each in UTF-8. The limit of 4000 counts characters, so
    // 8000 bytes are sent; a cut by bytes would leave 2000 of them.
    QString prompt;
    for (int i = 0; i < 4100; ++i)
        prompt += q("é");
    ASSERT_TRUE(run(data.ai(prompt)).ok());
    const QJsonObject payload = rpcParams(QStringLiteral("ai_generate_reply")).value(0).value("p_payload").toObject();
    EXPECT_EQ(payload.value("new_user_message").toString(), prompt.left(4000));
    // Checks the constant only; none of the calls above takes that long.
    EXPECT_EQ(spatial::SpatialAPI::kWriterTimeout, 45s);
}

} // namespace
} // namespace nuvaro::test
