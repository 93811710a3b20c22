/*
 * Keeps the shared setting object, which is never deleted, even at exit.
 */
#include "status/AssistantOrbSetting.h"

namespace nuvaro::status {

AssistantOrbSetting& AssistantOrbSetting::shared()
{
    static AssistantOrbSetting* instance = new AssistantOrbSetting();
    return *instance;
}

} // namespace nuvaro::status
