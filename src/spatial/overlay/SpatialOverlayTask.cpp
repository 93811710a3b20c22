/*
 * Wraps a cancel token in a scheduler handle: releasing the handle cancels the copy of the token
 * its hook holds.
 */
#include "spatial/overlay/SpatialOverlayTask.h"

#include <memory>

namespace nuvaro::spatial {

platform::Scheduler::Handle spatialTaskHandle(platform::CancelToken token)
{
    auto state = std::make_shared<platform::Scheduler::Handle::State>();
    state->release = [token] { token.cancel(); };
    return platform::Scheduler::Handle(std::move(state));
}

} // namespace nuvaro::spatial
