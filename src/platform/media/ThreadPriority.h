#pragma once

namespace nuvaro::platform::media {

// Lowers the calling thread's scheduling priority by `steps` nice levels,
// down to the lowest. Threads it starts afterwards inherit the lower
// priority, and without privilege no thread raises it again. False when the
// system refused.
bool lowerThreadPriority(int steps);

} // namespace nuvaro::platform::media
