#pragma once

#include <atomic>

namespace nuvaro::common {

// Spatial Mode's hand tracking and the capture hub meet here: the hub holds
// the open-palm toggle off while a recording runs, so that a hand raised in
// front of the camera doesn't put Spatial Mode over the recording, and the
// tracking reads the flag on its own queue. It lives below both libraries so
// that neither has to link the other.
struct SpatialHands {
    // While true, Spatial Mode's open-palm toggle is ignored. False at start.
    static inline std::atomic<bool> palmToggleSuppressed{false};
};

} // namespace nuvaro::common
