#pragma once

#include <QString>

namespace nuvaro::platform {
class Defaults;
}

namespace nuvaro::status {

// The user's Reduce Motion setting (settings key "settings.reduceMotion" in
// the standard defaults; off when missing).
inline constexpr const char* kReduceMotionKey = "settings.reduceMotion";
bool reduceMotion(const platform::Defaults& defaults);

// An animation's duration in milliseconds: `ms`, or 0 while Reduce Motion is
// on (the change then takes effect at once).
int motionDuration(const platform::Defaults& defaults, int ms);

} // namespace nuvaro::status
