#pragma once

#include "platform/update/Updater.h"

namespace nuvaro::shell {

// The updater's delegate: two log lines, nothing else. A check that found
// nothing newer (NoUpdateFound of the updater's own domain) is silent; any
// other failure logs "update check failed: <domain> <code> <description>";
// a found update logs "update available: <display version>". Any thread.
class UpdaterLog final : public platform::UpdaterDelegate {
public:
    void updaterDidAbort(const platform::UpdaterError& error) override;
    void updaterDidFindValidUpdate(const platform::AppcastItem& item) override;
};

} // namespace nuvaro::shell
