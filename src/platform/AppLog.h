#pragma once

#include <QString>

namespace nuvaro::platform {

// The application's one diagnostic log function: one public entry at the
// default level, subsystem the bundle identifier, category "app". By
// convention the text starts with a lower-case area and a colon ("drive:").
void appLog(const QString& text);

} // namespace nuvaro::platform

namespace nuvaro {
using platform::appLog;
}
