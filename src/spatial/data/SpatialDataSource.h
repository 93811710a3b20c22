#pragma once

#include "spatial/data/SpatialDataError.h"
#include "spatial/items/SpatialItem.h"

#include "platform/Async.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace nuvaro::spatial {

// How Spatial Mode's overlay reaches the data layer. It lives here, beside
// the error it returns, so that the item model needs nothing of the data
// layer. Both operations run on the main thread; cancelling the token ends
// the work with `cancelled`.
class SpatialDataSource {
public:
    virtual ~SpatialDataSource() = default;

    // The cards that answer a typed or spoken request, in display order (at
    // most four); an empty list when there is nothing to show (a blank
    // request). An error's user text is what the overlay shows.
    virtual QCoro::Task<SpatialResult<QList<SpatialItem>>> resolve(QString request, platform::CancelToken cancel) = 0;

    // Runs one card action on behalf of `source` (the card that carried it,
    // none when it came from no card); the card to show as its outcome, none
    // for an action the data source does not handle.
    virtual QCoro::Task<SpatialResult<std::optional<SpatialItem>>> perform(SpatialAction action,
                                                                           std::optional<SpatialItem> source,
                                                                           platform::CancelToken cancel) = 0;
};

} // namespace nuvaro::spatial
