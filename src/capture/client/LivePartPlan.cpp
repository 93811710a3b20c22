#include "capture/client/LivePartPlan.h"

#include <algorithm>
#include <cmath>

namespace nuvaro::capture::LivePartPlan {

std::optional<ByteRange> range(qint64 part, qint64 partSize, qint64 written, bool ended)
{
    if (part < 1 || partSize < 1)
        return std::nullopt;
    // A part size from the service can be absurd: no bound may wrap around.
    qint64 lower = 0;
    qint64 upper = 0;
    if (__builtin_mul_overflow(part - 1, partSize, &lower) || __builtin_add_overflow(lower, partSize, &upper))
        return std::nullopt;
    if (written >= upper)
        return ByteRange{lower, upper};
    if (ended && lower < written)
        return ByteRange{lower, written};
    return std::nullopt;
}

double backoff(int attempt) { return std::min(std::pow(2.0, attempt), 15.0); }

} // namespace nuvaro::capture::LivePartPlan
