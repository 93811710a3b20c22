/*
 * Measures one hand's joints for the gesture code. Both factories end in make(), which demands a
 * confident wrist, so each pose has a fixed point to measure from. Gesture lengths use the
 * aspect-corrected at() and are mostly compared with the palm length, which makes them depend
 * little on the hand's distance from the camera. Pointer positions use the uncorrected plain(). A
 * missing joint makes the measure that needs it none or false.
 */
#include "spatial/overlay/SpatialHandPose.h"

#include <QLineF>

#include <cmath>

namespace nuvaro::spatial {
namespace {

using hands::HandJoint;

constexpr float kMinConfidence = 0.3F;

double distance(QPointF a, QPointF b) { return QLineF(a, b).length(); }

} // namespace

std::optional<SpatialHandPose> SpatialHandPose::make(const hands::HandJoints& points, double aspect)
{
    const std::optional<hands::JointReading>& wrist = points[HandJoint::wrist];
    // The negated comparison also turns away a NaN confidence, which a test with <= would let
    // through.
    if (!wrist || !(wrist->confidence > kMinConfidence))
        return std::nullopt;
    return SpatialHandPose(points, aspect, QPointF(wrist->point.x() * aspect, wrist->point.y()));
}

std::optional<SpatialHandPose> SpatialHandPose::fromMediaPipe(std::span<const QPointF> landmarks, float score,
                                                              double aspect)
{
    if (landmarks.size() != hands::HandSample::mediaPipeLandmarkCount)
        return std::nullopt;
    hands::HandJoints joints;
    for (const auto& [joint, index] : hands::HandSample::mediaPipeJoints()) {
        const QPointF p = landmarks[std::size_t(index)];
        // A landmark at (0.2, 0.9), low on the left of the camera frame, becomes (0.8, 0.1), low
        // on the right.
        if (std::isfinite(p.x()) && std::isfinite(p.y()))
            joints.set(joint, {QPointF(1 - p.x(), 1 - p.y()), score});
    }
    return make(joints, aspect);
}

std::optional<QPointF> SpatialHandPose::plain(HandJoint joint) const
{
    const std::optional<hands::JointReading>& reading = m_points[joint];
    if (!reading || !(reading->confidence > kMinConfidence))
        return std::nullopt;
    return reading->point;
}

std::optional<QPointF> SpatialHandPose::at(HandJoint joint) const
{
    const std::optional<QPointF> p = plain(joint);
    if (!p)
        return std::nullopt;
    return QPointF(p->x() * m_aspect, p->y());
}

std::optional<double> SpatialHandPose::pinchRatio() const
{
    const auto middle = at(HandJoint::middleMCP);
    const auto thumb = at(HandJoint::thumbTip);
    const auto index = at(HandJoint::indexTip);
    if (!middle || !thumb || !index)
        return std::nullopt;
    const double palm = distance(m_wrist, *middle);
    if (!(palm > 0.01))
        return std::nullopt;
    // With a palm of 0.2 and the tips 0.05 apart the ratio is 0.25.
    return distance(*thumb, *index) / palm;
}

std::optional<QPointF> SpatialHandPose::pinchMidpoint() const
{
    const auto thumb = plain(HandJoint::thumbTip);
    const auto index = plain(HandJoint::indexTip);
    if (!thumb || !index)
        return std::nullopt;
    return (*thumb + *index) / 2;
}

std::optional<QPointF> SpatialHandPose::indexTip() const { return plain(HandJoint::indexTip); }

bool SpatialHandPose::isOpenPalm() const
{
    const auto middleKnuckle = at(HandJoint::middleMCP);
    if (!middleKnuckle)
        return false;
    const double palm = distance(m_wrist, *middleKnuckle);
    // Much stricter than the limit in pinchRatio(): a hand that looks this small is not accepted
    // as an open palm.
    if (!(palm > 0.12))
        return false;
    const std::pair<HandJoint, HandJoint> fingers[] = {
        {HandJoint::indexTip, HandJoint::indexPIP},
        {HandJoint::middleTip, HandJoint::middlePIP},
        {HandJoint::ringTip, HandJoint::ringPIP},
        {HandJoint::littleTip, HandJoint::littlePIP},
    };
    for (const auto& [tipJoint, pipJoint] : fingers) {
        const auto tip = at(tipJoint);
        const auto pip = at(pipJoint);
        // With the middle joint 0.20 from the wrist the tip must be more than 0.25 away; a curled
        // finger brings its tip back towards the wrist and fails.
        if (!tip || !pip || !(distance(*tip, m_wrist) > 1.25 * distance(*pip, m_wrist)))
            return false;
    }
    const auto thumb = at(HandJoint::thumbTip);
    const auto indexKnuckle = at(HandJoint::indexMCP);
    if (!thumb || !indexKnuckle || !(distance(*thumb, *indexKnuckle) > 0.5 * palm))
        return false;
    const auto indexTip = at(HandJoint::indexTip);
    const auto littleTip = at(HandJoint::littleTip);
    // For a palm of 0.2 the outer fingertips must be more than 0.12 apart, so stretched fingers
    // held together do not pass.
    if (!indexTip || !littleTip || !(distance(*indexTip, *littleTip) > 0.6 * palm))
        return false;
    const auto middleTip = at(HandJoint::middleTip);
    // The rise must exceed half the palm, so a hand lying sideways fails even with its fingers
    // stretched.
    return middleTip && middleTip->y() - m_wrist.y() > 0.5 * palm;
}

} // namespace nuvaro::spatial
