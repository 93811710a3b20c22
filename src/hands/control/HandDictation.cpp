// Hand Control's dictation action, served by the platform's dictation.
#include "hands/control/HandControl.h"

#include "platform/AppLog.h"
#include "platform/speech/DictationService.h"

namespace nuvaro::hands {

namespace {

// An empty result from toggle() is logged with the service's last error and passed on, so the
// caller can tell that nothing started.
std::optional<QString> startOrStop(platform::speech::DictationService& service, const DictationTarget& target)
{
    std::optional<QString> name = service.toggle(target.pid, target.window);
    if (!name)
        appLog(QStringLiteral("hand control: dictation did not start: ") + service.lastError());
    return name;
}

} // namespace

void HandControl::useDictation(platform::speech::DictationService& service)
{
    // The service is captured by reference, so it has to outlive this hook.
    dictationService = [&service](const DictationTarget& target) { return startOrStop(service, target); };
}

void HandControl::useSharedDictation()
{
    // shared() is looked up at each call, so installing the hook does not touch the service.
    dictationService = [](const DictationTarget& target) {
        return startOrStop(platform::speech::DictationService::shared(), target);
    };
}

} // namespace nuvaro::hands
