#pragma once

#include "platform/Result.h"
#include "spatial/data/SpatialDataError.h"
#include "spatial/items/SpatialAction.h"
#include "spatial/items/SpatialItem.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace nuvaro::spatial {

// What Spatial Mode asks of the data layer: the cards that answer a request,
// and the outcome of a card's action. Failures carry a sentence for the user
// (SpatialDataError). Main thread.
class SpatialDataSource {
public:
    virtual ~SpatialDataSource() = default;

    // The cards found for a request; possibly none.
    virtual QCoro::Task<platform::Result<std::vector<SpatialItem>, SpatialDataError>> resolve(QString request) = 0;
    // A draft, or a send's result card; none for any other action.
    virtual QCoro::Task<platform::Result<std::optional<SpatialItem>, SpatialDataError>>
    perform(SpatialAction action, std::optional<SpatialItem> source) = 0;
};

} // namespace nuvaro::spatial
