#pragma once

// Spatial Mode's side of the fake service: its procedures, its table reads
// and the chat-message insert, scripted per test.
//
// What the fake answers, exactly
// ------------------------------
// - Procedures (POST /rpc/<name>): "crm_contacts_search",
//   "crm_contacts_quick_search", "invoice_list", "invoice_get",
//   "ai_generate_reply". Each answers what answerRpc() set for it, else [].
// - Table reads (GET /<table>?<query>): "document_submissions", "tasks",
//   "api_conversation_summaries", "chat_messages", "users",
//   "system_config". Each answers what answerTable() set for it, else the
//   rows set with setRows() as a JSON array (no filtering: the test gives
//   the rows its query should find), else []. Every read's query pairs,
//   decoded, are kept in order (reads()).
// - The insert (POST /chat_messages): the body must be a JSON object with a
//   string "id", else 400 {"code":"PGRST102"}. A row whose id is new is
//   stored and answered 201 with [row] when "Prefer" asks for
//   return=representation, else with an empty body. A row whose id is
//   stored already is answered 201 with [] under
//   "Prefer: resolution=ignore-duplicates", else 409 {"code":"23505"}.
//
// Faults are the fake's own (FakeService::injectFault on "/<table>" or
// injectRpcFault); Fault::answerLost() stores the row and cuts the answer.
// With requireBearer() on the service, requests without the token get 401.
// Handlers run on the fake's threads; the module's state is locked.

#include "support/FakeService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

namespace nuvaro::test {

class FakeSpatial : public FakeModule {
public:
    using QueryPairs = QList<QPair<QString, QString>>;

    FakeSpatial();
    ~FakeSpatial() override;

    static QStringList procedures();
    static QStringList tables();

    void install(FakeService& service) override;

    // Scripts a procedure's answer (replacing any earlier one).
    void answerRpc(const QString& name, FakeService::Handler handler);
    void answerRpc(const QString& name, FakeReply reply);
    // Scripts a table read's answer (replacing any earlier one and the rows).
    void answerTable(const QString& table, FakeService::Handler handler);
    void answerTable(const QString& table, FakeReply reply);
    // The rows every read of `table` answers.
    void setRows(const QString& table, const QJsonArray& rows);

    // The decoded query pairs of every read of `table`, in arrival order.
    QList<QueryPairs> reads(const QString& table) const;
    // The chat messages stored so far, in insert order.
    QJsonArray storedMessages() const;

    // A raw query string's pairs, percent-decoded ("+" stays "+").
    static QueryPairs decodeQuery(const QString& query);

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

} // namespace nuvaro::test
