#pragma once

#include "platform/capture/ScreenRegistry.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace nuvaro::overlays {

// The connected monitor whose display id is `displayId`; none when no
// monitor has it (a disconnected display) or for 0.
std::optional<platform::capture::ScreenInfo> screenFor(const platform::capture::ScreenRegistry& registry,
                                                       std::uint32_t displayId);

// A monitor's key in per-screen preference dictionaries (the saved places
// of the control bar, the bubble, the teleprompter, the recorder's
// clusters): its display id in decimal, the same for the same output
// across runs; "main" for a monitor without an id.
QString screenDefaultsKey(const platform::capture::ScreenInfo& screen);

} // namespace nuvaro::overlays
