/*
 * Turns hand poses into pointer moves, palm toggles, two-finger pinches and a lost signal. For
 * each frame the pinch is updated first, because a pinching hand must not count as an open palm
 * and the pointer's source depends on it. A toggle demands both a release and a cooldown before
 * another hold can begin.
 */
#include "spatial/overlay/SpatialHandTrack.h"

#include "platform/AppLog.h"

#include <QLineF>

#include <algorithm>

namespace nuvaro::spatial {
namespace {

// The middle 70 % of the camera image spans the whole screen: a hand need
// not reach the image's edge, where the detector loses it, to reach the
// screen's.
double toScreen(double coordinate) { return std::clamp((coordinate - 0.15) / 0.7, 0.0, 1.0); }

} // namespace

bool SpatialHandTrack::admit(double time)
{
    // The gap is about 0.045 s: after a frame at 1.000 one at 1.033 is dropped and one at 1.066
    // taken. Dropped frames do not move the reference time.
    if (m_lastFrameTime && time >= *m_lastFrameTime && time - *m_lastFrameTime < 1 / maxRate)
        return false;
    m_lastFrameTime = time;
    return true;
}

void SpatialHandTrack::releaseStep(double time)
{
    if (!m_needsRelease)
        return;
    if (!m_releaseStart) {
        m_releaseStart = time;
    } else if (time - *m_releaseStart >= palmRelease) {
        m_needsRelease = false;
        m_releaseStart.reset();
    }
}

std::optional<track::Toggle> SpatialHandTrack::palmStep(const SpatialHandPose& pose, double time, bool suppressed)
{
    // A pinch or a suppressed palm ends the hold at once and lets the release run, even if the
    // hand stays up.
    const bool open = !m_pinch.pinching && pose.isOpenPalm() && !suppressed;
    if (!open) {
        m_holdStart.reset();
        releaseStep(time);
        return std::nullopt;
    }
    m_lastPalmTime = time;
    m_releaseStart.reset();
    if (m_needsRelease || time < m_cooldownUntil) {
        m_holdStart.reset();
        return std::nullopt;
    }
    // Drift is measured from where the hold began, not from the previous frame, so a slow creep
    // restarts the hold too.
    if (!m_holdStart || QLineF(pose.wrist(), m_holdAnchor).length() > palmDrift) {
        m_holdStart = time;
        m_holdAnchor = pose.wrist();
        return std::nullopt;
    }
    if (time - *m_holdStart < palmHold)
        return std::nullopt;
    m_holdStart.reset();
    m_needsRelease = true;
    // After a toggle at 10.0 s a new hold can begin at 11.5 s at the earliest, so the next toggle
    // comes no sooner than 12.2 s.
    m_cooldownUntil = time + palmCooldown;
    appLog(QStringLiteral("spatial-hands: open palm held, toggle"));
    return track::Toggle{};
}

SpatialHandTrack::Outputs SpatialHandTrack::frame(const std::optional<SpatialHandPose>& pose, double time,
                                                  bool pointerEnabled, bool palmToggleSuppressed)
{
    Outputs outputs;
    if (!pose) {
        // An absent hand counts as a released palm.
        releaseStep(time);
        // A hold survives a detection gap of up to 0.2 s.
        if (m_holdStart && time - m_lastPalmTime > 0.2)
            m_holdStart.reset();
        if (m_lastHandTime && time - *m_lastHandTime > handGone) {
            m_pinch.reset();
            if (m_pointerActive) {
                m_pointerActive = false;
                outputs.push_back(track::Lost{});
            }
        }
        return outputs;
    }

    m_lastHandTime = time;
    // The features behind two-finger pinches are computed only while the
    // pointer is on: without it there are none to recognise.
    const std::optional<hands::HandSample> sample = pointerEnabled ? pose->sample() : std::nullopt;
    if (m_pinch.update(pose->pinchRatio(), sample, time))
        outputs.push_back(track::TwoFingerPinch{});
    if (const auto toggle = palmStep(*pose, time, palmToggleSuppressed))
        outputs.push_back(*toggle);

    if (!pointerEnabled) {
        if (m_pointerActive) {
            m_pointerActive = false;
            outputs.push_back(track::Lost{});
        }
        return outputs;
    }
    std::optional<QPointF> source = pose->indexTip();
    if (m_pinch.pinching) {
        if (const auto midpoint = pose->pinchMidpoint())
            source = midpoint;
    }
    if (!source)
        return outputs;
    m_pointerActive = true;
    // An x of 0.325 maps to (0.325 - 0.15) / 0.7 = 0.25 of the screen width; 0.15 and below stay
    // at 0.
    outputs.push_back(track::Pointer{toScreen(source->x()), toScreen(source->y()), m_pinch.grabbing(), time});
    return outputs;
}

} // namespace nuvaro::spatial
