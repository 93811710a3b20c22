#include "status/Motion.h"

#include "platform/Defaults.h"

namespace nuvaro::status {

bool reduceMotion(const platform::Defaults& defaults)
{
    return defaults.boolean(QString::fromLatin1(kReduceMotionKey)).value_or(false);
}

int motionDuration(const platform::Defaults& defaults, int ms)
{
    return reduceMotion(defaults) ? 0 : ms;
}

} // namespace nuvaro::status
