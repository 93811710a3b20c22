#pragma once

#include <QtGlobal>

#include <optional>

namespace nuvaro::capture {

// How a growing spool file is cut into upload parts, and the retry back-off
// of the live upload. The upload is the byte-for-byte concatenation of
// everything written to the spool, so part boundaries ignore segment
// boundaries.
namespace LivePartPlan {

// A half-open byte range [lower, upper).
struct ByteRange {
    qint64 lower = 0;
    qint64 upper = 0;

    qint64 length() const { return upper - lower; }
    bool operator==(const ByteRange&) const = default;
};

// The bytes of part `part` (from 1) of `partSize` bytes each, when
// `written` bytes are in the spool so far and `ended` says no more will
// come:
// - a full part once written reaches its end;
// - after the end, the shorter last part (1 to partSize - 1 bytes);
// - otherwise none: the part is not complete yet, or no byte is left for it
//   (there is never an empty last part).
// None as well for a part below 1, a part size below 1, and a part whose
// bounds do not fit in 64 bits.
std::optional<ByteRange> range(qint64 part, qint64 partSize, qint64 written, bool ended);

// Seconds to wait before attempt `attempt` + 1 (counted from 0):
// min(2^attempt, 15): 1, 2, 4, 8, 15, 15...
double backoff(int attempt);

} // namespace LivePartPlan
} // namespace nuvaro::capture
