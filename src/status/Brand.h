#pragma once

#include <QColor>

namespace nuvaro::status {

// The application's accent colour (255, 107, 31): the settings panes, the
// permissions window, the sync-status window and the library tint with it.
inline QColor brandOrange()
{
    return QColor::fromRgb(255, 107, 31);
}

} // namespace nuvaro::status
