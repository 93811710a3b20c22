/*
 * Turns the joints of one detected hand into the ratios and angles of a HandSample.
 * makeFromMediaPipe() maps landmarks to joints, flips y to grow upwards and passes them to make().
 * That gives up on the whole hand when a core joint or the palm length is unusable, and otherwise
 * fills in each optional feature whose own joints are usable. Distances are measured with y
 * growing upwards, and the anchor alone is turned back to a top-left origin.
 */
#include "hands/HandSample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nuvaro::hands {

namespace {

// Has to keep the enum's declaration order, which allHandJoints() promises. mediaPipeJoints()
// lists its pairs in the same order.
constexpr std::array<HandJoint, handJointCount> joints = {
    HandJoint::wrist,     HandJoint::thumbIP,   HandJoint::thumbTip,  HandJoint::indexMCP,  HandJoint::indexTip,
    HandJoint::middleMCP, HandJoint::middleTip, HandJoint::ringMCP,   HandJoint::ringTip,   HandJoint::littleMCP,
    HandJoint::littleTip, HandJoint::indexPIP,  HandJoint::indexDIP,  HandJoint::middlePIP, HandJoint::middleDIP,
    HandJoint::ringPIP,   HandJoint::ringDIP,   HandJoint::littlePIP, HandJoint::littleDIP,
};

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// The joint's point when it is present and its confidence is above the
// floor. The floor is a float: a detector's 0.3f must stay unusable.
std::optional<QPointF> usable(const HandJoints& hand, HandJoint joint)
{
    const auto& reading = hand[joint];
    // The negated comparison also turns away a NaN confidence, which a plain "at most 0.3" test
    // would let through.
    if (!reading || !(reading->confidence > 0.3f)) {
        return std::nullopt;
    }
    return reading->point;
}

} // namespace

std::span<const HandJoint, handJointCount> allHandJoints()
{
    return joints;
}

bool HandJoints::isEmpty() const
{
    return std::none_of(m_joints.begin(), m_joints.end(), [](const auto& joint) { return joint.has_value(); });
}

// Takes the angle at b between the directions to a and to c, and subtracts it from 180. For a (0,
// 0), b (1, 0) and c (1, 1) the directions are (-1, 0) and (0, 1), the cosine is 0, the angle 90
// and the bend 90.
std::optional<double> HandSample::bendDegrees(QPointF a, QPointF b, QPointF c)
{
    const QPointF u = a - b;
    const QPointF v = c - b;
    const double lengthU = std::hypot(u.x(), u.y());
    const double lengthV = std::hypot(v.x(), v.y());
    if (lengthU <= 0.001 || lengthV <= 0.001) {
        return std::nullopt;
    }
    // Rounding can push the quotient slightly past 1 or -1, where acos would give NaN.
    const double cosine = std::clamp((u.x() * v.x() + u.y() * v.y()) / (lengthU * lengthV), -1.0, 1.0);
    return 180.0 - std::acos(cosine) * 180.0 / std::numbers::pi;
}

std::optional<HandSample> HandSample::make(const HandJoints& hand)
{
    if (hand.isEmpty()) {
        return std::nullopt;
    }
    const auto thumbTip = usable(hand, HandJoint::thumbTip);
    const auto indexTip = usable(hand, HandJoint::indexTip);
    const auto wrist = usable(hand, HandJoint::wrist);
    const auto middleMCP = usable(hand, HandJoint::middleMCP);
    const auto indexMCP = usable(hand, HandJoint::indexMCP);
    if (!thumbTip || !indexTip || !wrist || !middleMCP || !indexMCP) {
        return std::nullopt;
    }
    const double palmLength = distance(*wrist, *middleMCP);
    // Checked before the pinch ratios divide by it; a NaN length fails the test too.
    if (!(palmLength > 0.02)) {
        return std::nullopt;
    }

    HandSample sample;
    struct Finger {
        HandJoint knuckle, pip, dip, tip;
    };
    constexpr std::array<Finger, 4> fingers = {{
        {HandJoint::indexMCP, HandJoint::indexPIP, HandJoint::indexDIP, HandJoint::indexTip},
        {HandJoint::middleMCP, HandJoint::middlePIP, HandJoint::middleDIP, HandJoint::middleTip},
        {HandJoint::ringMCP, HandJoint::ringPIP, HandJoint::ringDIP, HandJoint::ringTip},
        {HandJoint::littleMCP, HandJoint::littlePIP, HandJoint::littleDIP, HandJoint::littleTip},
    }};
    for (std::size_t i = 0; i < fingers.size(); ++i) {
        const auto knuckle = usable(hand, fingers[i].knuckle);
        const auto tip = usable(hand, fingers[i].tip);
        if (knuckle && tip) {
            const double toKnuckle = distance(*wrist, *knuckle);
            // With the knuckle 0.2 from the wrist, a tip at 0.36 gives a reach of 1.8, and one
            // folded back to 0.18 gives 0.9. A knuckle almost on the wrist leaves the reach empty
            // instead of huge.
            if (toKnuckle > 0.01) {
                sample.reach[i] = distance(*wrist, *tip) / toKnuckle;
            }
        }
        const auto pip = usable(hand, fingers[i].pip);
        const auto dip = usable(hand, fingers[i].dip);
        if (knuckle && pip && dip && tip) {
            const auto atPip = bendDegrees(*knuckle, *pip, *dip);
            const auto atDip = bendDegrees(*pip, *dip, *tip);
            // One angle alone would pass a bent finger off as straighter, so the sum needs both:
            // 80 degrees at the PIP and 40 at the DIP give 120.
            if (atPip && atDip) {
                sample.bend[i] = *atPip + *atDip;
            }
        }
    }

    const auto littleMCP = usable(hand, HandJoint::littleMCP);
    const auto littleTip = usable(hand, HandJoint::littleTip);
    const auto middleTip = usable(hand, HandJoint::middleTip);
    if (littleMCP) {
        const double palmWidth = distance(*indexMCP, *littleMCP);
        // Every feature measured against the palm width stays empty when the hand is seen so
        // nearly edge-on that the two knuckles almost meet.
        if (palmWidth > 0.01) {
            sample.thumbOut = distance(*thumbTip, *littleMCP) / palmWidth;
            if (littleTip) {
                sample.spread = distance(*indexTip, *littleTip) / palmWidth;
            }
            if (middleTip) {
                sample.indexMiddleSpread = distance(*indexTip, *middleTip) / palmWidth;
            }
        }
    }
    if (middleTip) {
        sample.middlePinchRatio = distance(*thumbTip, *middleTip) / palmLength;
    }
    // Without a usable IP joint the feature stays empty, which differs from false. The margin
    // grows with the hand: at a palm length of 0.2 the tip must be more than 0.06 above the index
    // knuckle.
    if (const auto thumbIP = usable(hand, HandJoint::thumbIP)) {
        sample.thumbPointsUp =
            thumbTip->y() > thumbIP->y() && (thumbTip->y() - indexMCP->y()) > 0.3 * palmLength;
    }
    sample.pinchRatio = distance(*thumbTip, *indexTip) / palmLength;
    // Mirrors x and turns y downwards: a knuckle at (0.3, 0.8) becomes (0.7, 0.2).
    sample.anchor = QPointF(1 - indexMCP->x(), 1 - indexMCP->y());
    return sample;
}

const std::array<std::pair<HandJoint, int>, handJointCount>& HandSample::mediaPipeJoints()
{
    static const std::array<std::pair<HandJoint, int>, handJointCount> table = {{
        {HandJoint::wrist, 0},
        {HandJoint::thumbIP, 3},
        {HandJoint::thumbTip, 4},
        {HandJoint::indexMCP, 5},
        {HandJoint::indexTip, 8},
        {HandJoint::middleMCP, 9},
        {HandJoint::middleTip, 12},
        {HandJoint::ringMCP, 13},
        {HandJoint::ringTip, 16},
        {HandJoint::littleMCP, 17},
        {HandJoint::littleTip, 20},
        {HandJoint::indexPIP, 6},
        {HandJoint::indexDIP, 7},
        {HandJoint::middlePIP, 10},
        {HandJoint::middleDIP, 11},
        {HandJoint::ringPIP, 14},
        {HandJoint::ringDIP, 15},
        {HandJoint::littlePIP, 18},
        {HandJoint::littleDIP, 19},
    }};
    return table;
}

std::optional<HandSample> HandSample::makeFromMediaPipe(std::span<const QPointF> landmarks, float score)
{
    if (landmarks.size() != mediaPipeLandmarkCount) {
        return std::nullopt;
    }
    HandJoints hand;
    for (const auto& [joint, index] : mediaPipeJoints()) {
        const QPointF landmark = landmarks[static_cast<std::size_t>(index)];
        // A skipped landmark costs only the features that need it, unless it is a core joint, in
        // which case make() returns none.
        if (!std::isfinite(landmark.x()) || !std::isfinite(landmark.y())) {
            continue;
        }
        // MediaPipe's image origin is the top left; the features are
        // defined with the origin at the bottom left.
        hand.set(joint, {QPointF(landmark.x(), 1 - landmark.y()), score});
    }
    return make(hand);
}

} // namespace nuvaro::hands
