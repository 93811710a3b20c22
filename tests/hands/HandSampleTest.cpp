/*
 * Checks how joints seen by a camera become the features of a hand sample. Most tests start from
 * one open hand, change a joint or two and look at which features change, vanish or prevent a
 * sample altogether. Joints use an origin at the bottom left, while MediaPipe's landmarks start at
 * the top left, so the later tests convert the same hand and expect the same features from both
 * ways in. Expected ratios are worked out here from joint distances, not copied as numbers.
 */
#include "hands/HandSample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace nuvaro::hands;

namespace {

using J = HandJoint;

// A right hand held up in front of the camera, fingers straight, in image
// coordinates with the origin at the bottom left.
const std::vector<std::pair<HandJoint, QPointF>> openHand = {
    {J::wrist, {0.50, 0.20}},     {J::thumbIP, {0.40, 0.30}},   {J::thumbTip, {0.36, 0.36}},
    {J::indexMCP, {0.44, 0.40}},  {J::indexPIP, {0.44, 0.45}},  {J::indexDIP, {0.44, 0.50}},
    {J::indexTip, {0.44, 0.55}},  {J::middleMCP, {0.48, 0.41}}, {J::middlePIP, {0.48, 0.46}},
    {J::middleDIP, {0.48, 0.51}}, {J::middleTip, {0.48, 0.56}}, {J::ringMCP, {0.52, 0.40}},
    {J::ringPIP, {0.52, 0.45}},   {J::ringDIP, {0.52, 0.50}},   {J::ringTip, {0.52, 0.55}},
    {J::littleMCP, {0.56, 0.38}}, {J::littlePIP, {0.56, 0.42}}, {J::littleDIP, {0.56, 0.46}},
    {J::littleTip, {0.56, 0.50}},
};

// Gives all joints the same confidence, as a MediaPipe hand has one score for the whole hand. The
// default is well above the 0.3 limit tested below.
HandJoints hand(float confidence = 0.9f)
{
    HandJoints joints;
    for (const auto& [joint, point] : openHand) {
        joints.set(joint, {point, confidence});
    }
    return joints;
}

// Reads the joint without checking that it is there, so call it only for joints that are set.
QPointF at(const HandJoints& joints, HandJoint joint)
{
    return joints[joint]->point;
}

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Each of the five core joints is tested alone, with the other joints left good, so a failure
// names the joint that was not checked.
TEST(HandSample, NoSampleWithoutTheCoreJointsOrPalm)
{
    const HandJoint core[] = {J::thumbTip, J::indexTip, J::wrist, J::middleMCP, J::indexMCP};
    for (const HandJoint joint : core) {
        HandJoints joints = hand();
        // The limit is exclusive: a confidence of exactly 0.3 counts as missing, and 0.3001 is
        // enough.
        joints.set(joint, {at(joints, joint), 0.3f});
        EXPECT_FALSE(HandSample::make(joints)) << int(joint);
        joints.set(joint, {at(joints, joint), 0.3001f});
        EXPECT_TRUE(HandSample::make(joints)) << int(joint);
        joints.remove(joint);
        EXPECT_FALSE(HandSample::make(joints)) << int(joint);
    }
    EXPECT_FALSE(HandSample::make(HandJoints()));

    // Palm length: wrist to middle knuckle, exactly representable here.
    struct Row {
        // Features are divided by the palm length, so a palm of 0.02 or less gives no sample.
        // Wrist and knuckle share the same y, which makes their distance equal to this x.
        double palmLength;
        bool sample;
    } rows[] = {{0.01, false}, {0.02, false}, {0.0201, true}};
    for (const Row& row : rows) {
        HandJoints joints = hand();
        joints.set(J::wrist, {{0.0, 0.2}, 0.9f});
        joints.set(J::middleMCP, {{row.palmLength, 0.2}, 0.9f});
        EXPECT_EQ(HandSample::make(joints).has_value(), row.sample) << row.palmLength;
    }
}

// Distances to fingertips are divided by palm length or palm width, so they do not depend on how
// near the hand is. Pinch uses the length, while thumb and spread use the width.
TEST(HandSample, FeaturesOfAnOpenHand)
{
    const HandJoints joints = hand();
    const auto sample = HandSample::make(joints);
    ASSERT_TRUE(sample);
    const double palmLength = distance(at(joints, J::wrist), at(joints, J::middleMCP));
    const double palmWidth = distance(at(joints, J::indexMCP), at(joints, J::littleMCP));
    // The anchor is the index knuckle turned round in both axes: (0.44, 0.40) becomes (1 - 0.44, 1
    // - 0.40), or (0.56, 0.60).
    EXPECT_DOUBLE_EQ(sample->anchor.x(), 0.56);
    EXPECT_DOUBLE_EQ(sample->anchor.y(), 0.60);
    EXPECT_DOUBLE_EQ(sample->pinchRatio, distance(at(joints, J::thumbTip), at(joints, J::indexTip)) / palmLength);
    EXPECT_DOUBLE_EQ(*sample->middlePinchRatio,
                     distance(at(joints, J::thumbTip), at(joints, J::middleTip)) / palmLength);
    // Reach compares wrist to tip with wrist to knuckle of the same finger, and index 3 is the
    // little finger. Here that is about 0.306 / 0.190, or 1.61.
    EXPECT_DOUBLE_EQ(*sample->reach[3], distance(at(joints, J::wrist), at(joints, J::littleTip))
                                            / distance(at(joints, J::wrist), at(joints, J::littleMCP)));
    EXPECT_DOUBLE_EQ(*sample->thumbOut, distance(at(joints, J::thumbTip), at(joints, J::littleMCP)) / palmWidth);
    // The tips are 0.13 apart and the palm is about 0.122 wide, so the spread is about 1.07.
    EXPECT_DOUBLE_EQ(*sample->spread, distance(at(joints, J::indexTip), at(joints, J::littleTip)) / palmWidth);
    EXPECT_DOUBLE_EQ(*sample->indexMiddleSpread, distance(at(joints, J::indexTip), at(joints, J::middleTip)) / palmWidth);
    for (int i = 0; i < 4; ++i) {
        EXPECT_GT(*sample->reach[i], 1.5) << i;
        EXPECT_NEAR(*sample->bend[i], 0, 1e-6) << i;
    }
    // The thumb tip is above its IP joint but not clearly above the knuckle.
    EXPECT_EQ(sample->thumbPointsUp, false);
}

// Each row spoils a joint in a way that still allows a sample, then checks both the features that
// must go and some that must stay.
TEST(HandSample, MissingJointsEmptyOnlyTheirFeatures)
{
    struct Row {
        const char* name;
        std::function<void(HandJoints&)> change;
        std::function<void(const HandSample&)> check;
    } rows[] = {
        {"a knuckle within 0.01 of the wrist",
         [](HandJoints& j) { j.set(J::ringMCP, {{0.505, 0.205}, 0.9f}); },
         [](const HandSample& s) {
             // The ring knuckle is about 0.007 from the wrist, too short a distance to divide by,
             // so that finger alone loses its reach.
             EXPECT_FALSE(s.reach[2]);
             EXPECT_TRUE(s.reach[0] && s.reach[1] && s.reach[3]);
         }},
        {"no little knuckle", [](HandJoints& j) { j.remove(J::littleMCP); },
         [](const HandSample& s) {
             // The little knuckle ends the palm width, so everything divided by the width goes
             // with it. The middle pinch is divided by the palm length and stays.
             EXPECT_FALSE(s.thumbOut);
             EXPECT_FALSE(s.spread);
             EXPECT_FALSE(s.indexMiddleSpread);
             EXPECT_FALSE(s.reach[3]);
             EXPECT_TRUE(s.middlePinchRatio);
         }},
        {"an uncertain little tip", [](HandJoints& j) { j.set(J::littleTip, {{0.56, 0.50}, 0.2f}); },
         [](const HandSample& s) {
             EXPECT_FALSE(s.spread);
             EXPECT_FALSE(s.reach[3]);
             EXPECT_FALSE(s.bend[3]);
             // Thumb distance is measured to the little knuckle, not the tip, so losing the tip
             // leaves it alone.
             EXPECT_TRUE(s.thumbOut && s.indexMiddleSpread);
         }},
        {"no middle tip", [](HandJoints& j) { j.remove(J::middleTip); },
         [](const HandSample& s) {
             EXPECT_FALSE(s.middlePinchRatio);
             EXPECT_FALSE(s.indexMiddleSpread);
             EXPECT_TRUE(s.spread);
         }},
        {"no thumb IP: unknown, not false", [](HandJoints& j) { j.remove(J::thumbIP); },
         [](const HandSample& s) { EXPECT_EQ(s.thumbPointsUp, std::nullopt); }},
        {"a thumb pointing up", [](HandJoints& j) { j.set(J::thumbTip, {{0.40, 0.50}, 0.9f}); },
         [](const HandSample& s) { EXPECT_EQ(s.thumbPointsUp, true); }},
        {"an index curled 90 degrees at both joints",
         [](HandJoints& j) {
             // The finger goes up to its middle joint, right to the next, then down to the tip.
             // That is two turns of 90 degrees, and bend is their sum, 180.
             j.set(J::indexDIP, {{0.49, 0.45}, 0.9f});
             j.set(J::indexTip, {{0.49, 0.40}, 0.9f});
         },
         [](const HandSample& s) { EXPECT_NEAR(*s.bend[0], 180, 1e-6); }},
        {"two coincident index joints",
         [](HandJoints& j) { j.set(J::indexDIP, {{0.44, 0.45}, 0.9f}); },
         [](const HandSample& s) {
             // Two joints in one place give no direction between them, so there is no angle. Reach
             // uses just wrist, knuckle and tip, and survives.
             EXPECT_FALSE(s.bend[0]);
             EXPECT_TRUE(s.reach[0]);
             EXPECT_TRUE(s.bend[1]);
         }},
        {"no index PIP", [](HandJoints& j) { j.remove(J::indexPIP); },
         [](const HandSample& s) { EXPECT_FALSE(s.bend[0]); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row changes its own copy, so rows do not build on one another.
        HandJoints joints = hand();
        row.change(joints);
        const auto sample = HandSample::make(joints);
        ASSERT_TRUE(sample);
        row.check(*sample);
    }
}

// The angle is the change of direction at the middle point: 0 when the three points run straight
// on, 180 when the last segment folds back.
TEST(HandSample, BendDegrees)
{
    const QPointF b(0.5, 0.5);
    EXPECT_NEAR(*HandSample::bendDegrees({0.5, 0.4}, b, {0.5, 0.6}), 0, 1e-9);
    EXPECT_NEAR(*HandSample::bendDegrees({0.5, 0.4}, b, {0.6, 0.5}), 90, 1e-9);
    EXPECT_NEAR(*HandSample::bendDegrees({0.5, 0.4}, b, {0.5, 0.3}), 180, 1e-9);
    // A first segment of 0.0005 is too short to have a trustworthy direction, and a last segment
    // of no length has none, so both give no value.
    EXPECT_FALSE(HandSample::bendDegrees({0.5, 0.5005}, b, {0.5, 0.6}));
    EXPECT_FALSE(HandSample::bendDegrees({0.5, 0.4}, b, b));
}

// MediaPipe's landmarks of the open hand: origin at the top left, with the
// thumb's two base joints (which the features never read) set to nonsense.
// Every joint sits at its own place, so a joint read from the wrong landmark
// changes a feature.
std::vector<QPointF> mediaPipeHand()
{
    // Landmarks outside the joint mapping keep this far-off place, which would shift a feature if
    // one were read by mistake.
    std::vector<QPointF> landmarks(HandSample::mediaPipeLandmarkCount, QPointF(0.9, 0.9));
    const HandJoints joints = hand();
    for (const auto& [joint, index] : HandSample::mediaPipeJoints()) {
        const QPointF p = at(joints, joint);
        // Only y is turned over for the top-left origin: the wrist at (0.50, 0.20) becomes (0.50,
        // 0.80).
        landmarks[std::size_t(index)] = QPointF(p.x(), 1 - p.y());
    }
    // Read as a joint, the base joint that is not a number would empty a
    // feature.
    landmarks[2] = QPointF(std::numeric_limits<double>::quiet_NaN(), 0);
    return landmarks;
}

// Compares two samples feature by feature, including which features are absent. The small
// tolerance is for the rounding that turning y over and back brings in.
void expectSameFeatures(const HandSample& a, const HandSample& b)
{
    const auto same = [](std::optional<double> x, std::optional<double> y) {
        // A failed assertion here leaves just this lambda, before the empty value would be read,
        // and the remaining features are still compared.
        ASSERT_EQ(x.has_value(), y.has_value());
        if (x) {
            EXPECT_NEAR(*x, *y, 1e-9);
        }
    };
    EXPECT_NEAR(a.anchor.x(), b.anchor.x(), 1e-9);
    EXPECT_NEAR(a.anchor.y(), b.anchor.y(), 1e-9);
    same(a.pinchRatio, b.pinchRatio);
    same(a.thumbOut, b.thumbOut);
    same(a.middlePinchRatio, b.middlePinchRatio);
    same(a.spread, b.spread);
    same(a.indexMiddleSpread, b.indexMiddleSpread);
    EXPECT_EQ(a.thumbPointsUp, b.thumbPointsUp);
    for (int i = 0; i < 4; ++i) {
        same(a.reach[i], b.reach[i]);
        same(a.bend[i], b.bend[i]);
    }
}

TEST(HandSample, FromMediaPipeLandmarks)
{
    const auto fromMediaPipe = HandSample::makeFromMediaPipe(mediaPipeHand(), 0.8f);
    ASSERT_TRUE(fromMediaPipe);
    // Both sides use 0.8 so that the coordinates are the one thing that differs between the two
    // ways in.
    expectSameFeatures(*fromMediaPipe, *HandSample::make(hand(0.8f)));

    // The hand's score stands for every joint's confidence.
    EXPECT_FALSE(HandSample::makeFromMediaPipe(mediaPipeHand(), 0.3f));
    EXPECT_TRUE(HandSample::makeFromMediaPipe(mediaPipeHand(), 0.3001f));

    // The index knuckle at MediaPipe's (0.2, 0.3) is the anchor (0.8, 0.3).
    auto landmarks = mediaPipeHand();
    // Turning y over gives 0.7 from the bottom, and the anchor turns it back to 0.3, so just x
    // looks mirrored.
    landmarks[5] = QPointF(0.2, 0.3);
    const auto moved = HandSample::makeFromMediaPipe(landmarks, 0.8f);
    ASSERT_TRUE(moved);
    EXPECT_NEAR(moved->anchor.x(), 0.8, 1e-12);
    EXPECT_NEAR(moved->anchor.y(), 0.3, 1e-12);

    // A landmark that is not a number is a missing joint.
    landmarks = mediaPipeHand();
    // Infinity counts as missing too, not only NaN. Landmark 17 is the little knuckle, whose loss
    // empties the thumb distance but still allows a sample.
    landmarks[17] = QPointF(std::numeric_limits<double>::infinity(), 0.5);
    const auto noLittleKnuckle = HandSample::makeFromMediaPipe(landmarks, 0.8f);
    ASSERT_TRUE(noLittleKnuckle);
    EXPECT_FALSE(noLittleKnuckle->thumbOut);
    // Landmark 0 is the wrist, a core joint, so now the whole sample is gone.
    landmarks[0] = QPointF(0.5, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(HandSample::makeFromMediaPipe(landmarks, 0.8f));

    // Another count of landmarks cannot be MediaPipe's hand.
    landmarks = mediaPipeHand();
    // This drops the little fingertip, which a sample can do without, so the count itself must be
    // what rejects the hand.
    landmarks.pop_back();
    EXPECT_FALSE(HandSample::makeFromMediaPipe(landmarks, 0.8f));
    // One more than the 21 expected, with usable coordinates throughout, so again just the count
    // is wrong.
    landmarks.resize(22, QPointF(0.5, 0.5));
    EXPECT_FALSE(HandSample::makeFromMediaPipe(landmarks, 0.8f));
    EXPECT_FALSE(HandSample::makeFromMediaPipe({}, 0.8f));
}

} // namespace
