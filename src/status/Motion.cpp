/*
 * Turns animation durations into 0 while the desktop asks for reduced motion.
 */
#include "status/Motion.h"

#include "platform/desktop/ReduceMotion.h"

namespace nuvaro::status {

bool reduceMotion() { return platform::ReduceMotion::shared().isOn(); }

int motionDuration(int ms) { return reduceMotion() ? 0 : ms; }

} // namespace nuvaro::status
