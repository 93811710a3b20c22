/*
 * Turns the updater's abort and found-update callbacks into log lines.
 */
#include "shell/UpdaterLog.h"

#include "platform/AppLog.h"

namespace nuvaro::shell {

void UpdaterLog::updaterDidAbort(const platform::UpdaterError& error)
{
    // Domain and code are tested together: the same number from another domain is a different
    // error and is still logged.
    if (error.domain == QLatin1String(platform::UpdaterError::kDomain)
        && error.code == platform::UpdaterError::NoUpdateFound)
        return;
    appLog(QStringLiteral("update check failed: ") + error.domain + QLatin1Char(' ') + QString::number(error.code)
           + QLatin1Char(' ') + error.description);
}

void UpdaterLog::updaterDidFindValidUpdate(const platform::AppcastItem& item)
{
    appLog(QStringLiteral("update available: ") + item.displayVersion);
}

} // namespace nuvaro::shell
