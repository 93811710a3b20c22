/*
 * Finds a connected monitor by display id and gives a monitor its preference key, both treating 0
 * as the mark of a missing id.
 */
#include "overlays/ScreenKeys.h"

namespace nuvaro::overlays {

std::optional<platform::capture::ScreenInfo> screenFor(const platform::capture::ScreenRegistry& registry,
                                                       std::uint32_t displayId)
{
    if (displayId == 0)
        return std::nullopt;
    return registry.screen(displayId);
}

QString screenDefaultsKey(const platform::capture::ScreenInfo& screen)
{
    return screen.displayId == 0 ? QStringLiteral("main") : QString::number(screen.displayId);
}

} // namespace nuvaro::overlays
