/*
 * Plays a scripted database interface whose answers a test can change while requests are being
 * served. install() binds handlers to a shared Impl, and the public setters and getters work on
 * that same Impl under its mutex. A procedure or table read picks its scripted handler or a
 * default, while message inserts go into a list of their own. That list does not feed table reads:
 * a stored message shows up in storedMessages(), not in a GET of chat_messages.
 */
#include "support/FakeSpatial.h"

#include <QHash>
#include <QJsonDocument>
#include <QUrl>

#include <mutex>

namespace nuvaro::test {

struct FakeSpatial::Impl {
    mutable std::mutex mutex;
    QHash<QString, FakeService::Handler> rpcAnswers;
    QHash<QString, FakeService::Handler> tableAnswers;
    QHash<QString, QJsonArray> rows;
    QHash<QString, QList<QueryPairs>> reads;
    QJsonArray messages;

    // The handler is copied out under the lock and run after it is released. The mutex is not
    // recursive, so a handler that scripts the next answer through this module would otherwise
    // deadlock.
    FakeReply call(const QString& name, const FakeRequest& request)
    {
        FakeService::Handler handler;
        {
            std::lock_guard lock(mutex);
            handler = rpcAnswers.value(name);
        }
        return handler ? handler(request) : FakeReply::json(QJsonArray{});
    }

    FakeReply read(const QString& table, const FakeRequest& request)
    {
        FakeService::Handler handler;
        QJsonArray tableRows;
        {
            std::lock_guard lock(mutex);
            // Recorded before the answer is chosen, so reads that a scripted handler answers with
            // an error count too.
            reads[table].append(decodeQuery(request.query));
            handler = tableAnswers.value(table);
            tableRows = rows.value(table);
        }
        return handler ? handler(request) : FakeReply::json(tableRows);
    }

    FakeReply insertMessage(const FakeRequest& request)
    {
        const QJsonDocument document = QJsonDocument::fromJson(request.body);
        const QJsonObject row = document.object();
        const QString id = row.value(QLatin1String("id")).toString();
        // A body that is not an object, a missing id and a numeric id such as 7 all end here,
        // since toString() gives an empty string for anything but a JSON string.
        if (!document.isObject() || id.isEmpty())
            return FakeReply::error(400, QStringLiteral("PGRST102"), QStringLiteral("Invalid body"));
        const QByteArray prefer = request.header("Prefer");
        // One lock spans the search and the append, so two simultaneous inserts of the same id
        // cannot both be stored.
        std::lock_guard lock(mutex);
        for (const QJsonValue stored : std::as_const(messages))
            if (stored.toObject().value(QLatin1String("id")).toString() == id) {
                // The row stored first stays as it is, and the empty array is answered even when
                // the request also asks for return=representation.
                if (prefer.contains("resolution=ignore-duplicates"))
                    return FakeReply::json(QJsonArray{}, 201);
                return FakeReply::error(409, QStringLiteral("23505"),
                                        QStringLiteral("duplicate key value violates unique constraint"));
            }
        messages.append(row);
        if (prefer.contains("return=representation"))
            return FakeReply::json(QJsonArray{row}, 201);
        return FakeReply::raw({}, "application/json", 201);
    }
};

FakeSpatial::FakeSpatial() : d(std::make_shared<Impl>()) {}
FakeSpatial::~FakeSpatial() = default;

QStringList FakeSpatial::procedures()
{
    return {QStringLiteral("crm_contacts_search"), QStringLiteral("crm_contacts_quick_search"),
            QStringLiteral("invoice_list"), QStringLiteral("invoice_get"), QStringLiteral("ai_generate_reply")};
}

QStringList FakeSpatial::tables()
{
    return {QStringLiteral("document_submissions"), QStringLiteral("tasks"),
            QStringLiteral("api_conversation_summaries"), QStringLiteral("chat_messages"),
            QStringLiteral("users"), QStringLiteral("system_config")};
}

void FakeSpatial::install(FakeService& service)
{
    // The module's state outlives the handlers even if the module goes first.
    const std::shared_ptr<Impl> impl = d;
    // The name is captured by value because the loop variable is gone by the time a request
    // arrives.
    for (const QString& name : procedures())
        service.onRpc(name, [impl, name](const FakeRequest& request) { return impl->call(name, request); });
    for (const QString& table : tables())
        service.on("GET", QLatin1Char('/') + table,
                   [impl, table](const FakeRequest& request) { return impl->read(table, request); });
    service.on("POST", QStringLiteral("/chat_messages"),
               [impl](const FakeRequest& request) { return impl->insertMessage(request); });
}

void FakeSpatial::answerRpc(const QString& name, FakeService::Handler handler)
{
    std::lock_guard lock(d->mutex);
    d->rpcAnswers.insert(name, std::move(handler));
}

void FakeSpatial::answerRpc(const QString& name, FakeReply reply)
{
    answerRpc(name, [reply](const FakeRequest&) { return reply; });
}

void FakeSpatial::answerTable(const QString& table, FakeService::Handler handler)
{
    std::lock_guard lock(d->mutex);
    // A handler and rows replace each other, so the latest call decides. setRows() does the
    // reverse, as read() would otherwise keep preferring the old handler.
    d->rows.remove(table);
    d->tableAnswers.insert(table, std::move(handler));
}

void FakeSpatial::answerTable(const QString& table, FakeReply reply)
{
    answerTable(table, [reply](const FakeRequest&) { return reply; });
}

void FakeSpatial::setRows(const QString& table, const QJsonArray& rows)
{
    std::lock_guard lock(d->mutex);
    d->tableAnswers.remove(table);
    d->rows.insert(table, rows);
}

QList<FakeSpatial::QueryPairs> FakeSpatial::reads(const QString& table) const
{
    std::lock_guard lock(d->mutex);
    return d->reads.value(table);
}

QJsonArray FakeSpatial::storedMessages() const
{
    std::lock_guard lock(d->mutex);
    return d->messages;
}

// Splitting comes before decoding, so an escaped "&" or "=" stays part of its key or value. Only
// the first "=" separates: "id=eq.5&select&x=a%20b=c" gives ("id", "eq.5"), ("select", "") and
// ("x", "a b=c").
FakeSpatial::QueryPairs FakeSpatial::decodeQuery(const QString& query)
{
    QueryPairs pairs;
    for (const QString& item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString key = equals < 0 ? item : item.left(equals);
        const QString value = equals < 0 ? QString() : item.mid(equals + 1);
        pairs.append({QUrl::fromPercentEncoding(key.toUtf8()), QUrl::fromPercentEncoding(value.toUtf8())});
    }
    return pairs;
}

} // namespace nuvaro::test
