/*
 * Builds a logger for each call, under the application's bundle identifier, and sends the line at
 * notice level.
 */
#include "recording/RecorderLog.h"

#include "platform/AppIdentity.h"
#include "platform/SystemLog.h"

namespace nuvaro::recording {

void recorderLog(const QString& line)
{
    platform::SystemLogger(platform::AppIdentity::bundleIdentifier(), QStringLiteral("recording"))
        .notice(QStringLiteral("[RodediVodedazu] ") + line);
}

} // namespace nuvaro::recording
