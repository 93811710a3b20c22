#include "platform/media/ThreadPriority.h"

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace nuvaro::platform::media {

bool lowerThreadPriority(int steps)
{
    if (steps <= 0)
        return true;
    // On Linux the nice level belongs to the thread, named by its id.
    const auto thread = id_t(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0)
        return false;
    return setpriority(PRIO_PROCESS, thread, std::min(current + steps, 19)) == 0;
}

} // namespace nuvaro::platform::media
