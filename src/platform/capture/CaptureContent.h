#pragma once

#include "platform/capture/ScreenRegistry.h"
#include "platform/capture/WindowList.h"

#include <vector>

namespace nuvaro::platform::capture {

// What can be captured now: the displays, then the windows front to back.
struct ShareableContent {
    std::vector<ScreenInfo> displays;
    std::vector<WindowInfo> windows;
};

struct ContentOptions {
    // Leave out the desktop's own windows (type desktop).
    bool excludeDesktopWindows = true;
    // Only windows that are mapped and viewable.
    bool onScreenWindowsOnly = true;
};

// Reads the displays from `registry` (main thread) and the window manager's
// window list.
ShareableContent content(const ScreenRegistry& registry, const ContentOptions& options = {});

} // namespace nuvaro::platform::capture
