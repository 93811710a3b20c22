#pragma once

namespace nuvaro::status {

// Reduce Motion is the desktop's preference (platform::ReduceMotion), read
// at each use so that a change applies to the next animation.
bool reduceMotion();

// An animation's duration in milliseconds: `ms`, or 0 while Reduce Motion is
// on (the change then takes effect at once).
int motionDuration(int ms);

} // namespace nuvaro::status
