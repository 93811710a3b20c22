#pragma once

#include "platform/SystemLog.h"

namespace nuvaro::common {

// The shared code's loggers: one subsystem in both executables, one category
// each for the session, the drive signal and the storage signal.
const platform::SystemLogger& sessionLog();
const platform::SystemLogger& signalLog();
const platform::SystemLogger& storageLog();

} // namespace nuvaro::common
