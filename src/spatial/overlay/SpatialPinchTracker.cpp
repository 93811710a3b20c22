/*
 * Turns per-frame finger ratios into a steady pinch state and a one-time signal for a held
 * two-finger pinch. update() counts frames in a row that contradict the current state and flips it
 * on the second; holdCheck() then times the hold from that flip. Calls must come in frame order.
 */
#include "spatial/overlay/SpatialPinchTracker.h"

#include "hands/HandGestureConfig.h"

namespace nuvaro::spatial {

double SpatialPinchTracker::middleClose()
{
    static const double close = hands::HandGestureConfig().middlePinchClose;
    return close;
}

std::optional<bool> SpatialPinchTracker::middleJoined(const std::optional<hands::HandSample>& sample)
{
    if (!sample || !sample->middlePinchRatio)
        return std::nullopt;
    // A missing reach counts as stretched; only a measured one under minReach rules the middle
    // finger out.
    const auto stretched = [](const std::optional<double>& reach) { return !reach || *reach >= minReach; };
    return stretched(sample->reach[0]) && stretched(sample->reach[1]) && *sample->middlePinchRatio < middleClose();
}

bool SpatialPinchTracker::update(std::optional<double> pinchRatio, const std::optional<hands::HandSample>& sample,
                                 double time)
{
    if (!pinchRatio)
        return false;
    const std::optional<bool> joined = middleJoined(sample);
    bool pinchCandidate = false;
    if (pinching) {
        if (*pinchRatio < releaseFrom) {
            flipFrames = 0;
            middleSeen = false;
            return holdCheck(joined, time);
        }
    } else {
        // Negated so that a NaN ratio counts as not pinched.
        if (!(*pinchRatio < pinchBelow)) {
            flipFrames = 0;
            middleSeen = false;
            return false;
        }
        pinchCandidate = true;
    }

    ++flipFrames;
    // One joined frame among the candidates is enough to make the pinch two-fingered.
    if (pinchCandidate && joined == true)
        middleSeen = true;
    // A first release frame leaves the pinch standing, so its hold can still complete here.
    if (flipFrames < 2)
        return pinchCandidate ? false : holdCheck(joined, time);

    pinching = pinchCandidate;
    twoFinger = pinchCandidate && middleSeen;
    heldSince = twoFinger ? std::optional(time) : std::nullopt;
    flipFrames = 0;
    middleSeen = false;
    middleAwayFrames = 0;
    triggered = false;
    return pinching ? holdCheck(joined, time) : false;
}

bool SpatialPinchTracker::holdCheck(std::optional<bool> joined, double time)
{
    if (!twoFinger || triggered || !heldSince)
        return false;
    if (joined == false) {
        // The middle finger left for two frames: the hold is lost until the
        // next pinch.
        if (++middleAwayFrames >= 2) {
            heldSince.reset();
            return false;
        }
    } else {
        // An unknown middle finger also clears the count.
        middleAwayFrames = 0;
    }
    if (time - *heldSince >= twoFingerHold) {
        triggered = true;
        return true;
    }
    return false;
}

} // namespace nuvaro::spatial
