#pragma once

#include "platform/Async.h"
#include "platform/Scheduler.h"

namespace nuvaro::spatial {

// The handle of one of the overlay's waiting tasks (a card's auto-close, the
// update batch, the assistant's silence and join watches): cancelling it
// cancels `token`, which wakes the task's sleep at once; the task then finds
// itself cancelled and stops. isActive() is true until the handle is
// cancelled. The task clears its owner's handle itself when it ends.
//
// Make the handle and store it before starting the task, so that a task
// that ends at once (a clock that does not wait) clears a handle that is
// already stored. Main thread only.
platform::Scheduler::Handle spatialTaskHandle(platform::CancelToken token);

} // namespace nuvaro::spatial
