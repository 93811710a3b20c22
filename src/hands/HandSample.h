#pragma once

#include <QPointF>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

namespace nuvaro::hands {

// The 19 hand joints the gesture logic reads, in this order. The thumb's two
// joints nearest the wrist (carpometacarpal and metacarpophalangeal) are not
// used: their positions wander too much to tell anything.
enum class HandJoint {
    wrist,
    thumbIP,
    thumbTip,
    indexMCP,
    indexTip,
    middleMCP,
    middleTip,
    ringMCP,
    ringTip,
    littleMCP,
    littleTip,
    indexPIP,
    indexDIP,
    middlePIP,
    middleDIP,
    ringPIP,
    ringDIP,
    littlePIP,
    littleDIP,
};

inline constexpr std::size_t handJointCount = 19;

// Every joint, in declaration order.
std::span<const HandJoint, handJointCount> allHandJoints();

// One joint as the pose detector saw it: a point in normalised image
// coordinates (each axis 0 to 1 across the image, origin at the lower-left
// corner, y growing upwards) and the detector's confidence.
struct JointReading {
    QPointF point;
    float confidence = 0;
};

// The joints of one hand, each present or not: the input of HandSample::make.
class HandJoints {
public:
    void set(HandJoint joint, JointReading reading) { m_joints[index(joint)] = reading; }
    void remove(HandJoint joint) { m_joints[index(joint)].reset(); }
    const std::optional<JointReading>& operator[](HandJoint joint) const { return m_joints[index(joint)]; }
    bool isEmpty() const;

private:
    static std::size_t index(HandJoint joint) { return static_cast<std::size_t>(joint); }
    std::array<std::optional<JointReading>, handJointCount> m_joints;
};

// Per finger, in the order index, middle, ring, little.
using PerFinger = std::array<std::optional<double>, 4>;

// The features of one hand in one camera frame: every gesture decision is
// taken from these few numbers, never from the raw joints. Lengths are ratios
// of two distances on the same hand, so they do not change with the hand's
// distance from the camera. The reference lengths are the palm length L
// (wrist to middle knuckle) and the palm width W (index knuckle to little
// knuckle). An empty feature means the joints it needs were missing or
// uncertain.
struct HandSample {
    // The index knuckle in a mirror view of the camera image: origin at the
    // top left, both axes 0 to 1.
    QPointF anchor;
    // Thumb tip to index tip, over L.
    double pinchRatio = 0;
    // Wrist to fingertip over wrist to that finger's knuckle: small when
    // folded, large when straight.
    PerFinger reach{};
    // Thumb tip to little knuckle, over W.
    std::optional<double> thumbOut;
    // The thumb tip is above its IP joint and clearly above the index knuckle.
    std::optional<bool> thumbPointsUp;
    // Thumb tip to middle fingertip, over L.
    std::optional<double> middlePinchRatio;
    // Index tip to little tip, over W.
    std::optional<double> spread;
    // Index tip to middle tip, over W.
    std::optional<double> indexMiddleSpread;
    // Total flexion in degrees at the finger's two middle joints; 0 when
    // straight.
    PerFinger bend{};

    // The core computation. None when the dictionary is empty, a core joint
    // (thumb tip, index tip, wrist, middle knuckle, index knuckle) is not
    // usable, or the palm length is 0.02 or less. A joint is usable when
    // present with a confidence above 0.3 (compared in single precision).
    static std::optional<HandSample> make(const HandJoints& joints);

    // MediaPipe Hands' joint index of each HandJoint, in the order of
    // allHandJoints(): MediaPipe's 21 landmarks less the thumb's CMC (1) and
    // MCP (2).
    static const std::array<std::pair<HandJoint, int>, handJointCount>& mediaPipeJoints();
    inline static constexpr std::size_t mediaPipeLandmarkCount = 21;

    // One hand as MediaPipe Hands reports it: its 21 landmarks (x and y
    // normalised to the image, origin at the top left, y growing downwards)
    // and the hand's score. MediaPipe has no per-joint confidence, so every
    // joint gets the hand's score, and the usability floor applies to the
    // whole hand. A landmark whose coordinates are not finite counts as
    // missing. Any count of landmarks other than 21 gives none: the indices
    // would not name the joints they should.
    static std::optional<HandSample> makeFromMediaPipe(std::span<const QPointF> landmarks, float score);

    // The bend at b, in degrees, of the path a → b → c: 0 when the three lie
    // on a line with b between them, 90 for a right angle, up to 180 when the
    // path doubles back. None when b lies within 0.001 of a or of c.
    static std::optional<double> bendDegrees(QPointF a, QPointF b, QPointF c);
};

} // namespace nuvaro::hands
