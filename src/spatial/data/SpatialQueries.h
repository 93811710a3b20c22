#pragma once

// The data source's queries as coroutines that hold their own copy of the
// client, so that a call outlives the SpatialData that started it. Internal
// to the data layer: SpatialData's members are the interface (see there).

#include "spatial/data/SpatialAPI.h"
#include "spatial/data/SpatialConversation.h"
#include "spatial/items/SpatialItem.h"

#include "platform/Async.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace nuvaro::spatial::SpatialQueries {

using platform::CancelToken;
template <typename T>
using Query = QCoro::Task<SpatialResult<T>>;
using Cards = QList<SpatialItem>;
using Rows = QList<QJsonObject>;

// The signed-in user's id from the current token; `signedOut` without one.
Query<QString> userId(SpatialAPI api);

Query<QString> ai(SpatialAPI api, QString prompt, CancelToken cancel);

Query<Rows> contactRows(SpatialAPI api, QString text, int limit, CancelToken cancel);
Query<Cards> contacts(SpatialAPI api, QString text, int limit, CancelToken cancel);
Query<Cards> contracts(SpatialAPI api, QString text, int limit, CancelToken cancel);
Query<Cards> tasks(SpatialAPI api, std::optional<QString> text, int limit, CancelToken cancel);

Query<Rows> invoiceList(SpatialAPI api, QString role, QString status, CancelToken cancel);
Query<Cards> invoices(SpatialAPI api, std::optional<QString> number, std::optional<QString> status,
                      std::optional<QString> party, CancelToken cancel);

Query<QList<SpatialConversation>> conversations(SpatialAPI api, CancelToken cancel);
Query<Cards> threads(SpatialAPI api, QString name, CancelToken cancel);
Query<SpatialItem> thread(SpatialAPI api, SpatialConversation chat, CancelToken cancel);

} // namespace nuvaro::spatial::SpatialQueries
