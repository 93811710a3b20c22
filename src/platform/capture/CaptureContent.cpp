/*
 * Collects the displays and windows, then drops the windows the options rule out; the two tests
 * are independent, so a desktop window can go by either.
 */
#include "platform/capture/CaptureContent.h"

#include <algorithm>

namespace nuvaro::platform::capture {

ShareableContent content(const ScreenRegistry& registry, const ContentOptions& options)
{
    ShareableContent result;
    result.displays = registry.screens();
    result.windows = WindowList::read();
    std::erase_if(result.windows, [&options](const WindowInfo& w) {
        return (options.excludeDesktopWindows && w.type == WindowInfo::Type::Desktop) ||
               (options.onScreenWindowsOnly && (!w.viewable || w.hidden || !w.onCurrentDesktop));
    });
    return result;
}

} // namespace nuvaro::platform::capture
