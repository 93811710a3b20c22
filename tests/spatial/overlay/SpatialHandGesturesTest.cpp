#include "spatial/overlay/SpatialHandPointer.h"
#include "spatial/overlay/SpatialHandTrack.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <map>

using namespace nuvaro::spatial;
using nuvaro::hands::HandJoint;
using nuvaro::hands::HandJoints;

namespace {

// Frames every 1/16 s: a step exact in binary and above the 1/22 s cap.
constexpr double step = 1.0 / 16;

// A right hand in the tracker's frame (mirrored, y up, aspect 1), palm to
// the camera, the wrist at (0.5, 0.3) and the palm 0.15 long.
struct Hand {
    std::map<HandJoint, QPointF> joints{
        {HandJoint::wrist, {0.5, 0.3}},       {HandJoint::thumbIP, {0.37, 0.36}},
        {HandJoint::thumbTip, {0.33, 0.38}},  {HandJoint::indexMCP, {0.45, 0.44}},
        {HandJoint::indexPIP, {0.43, 0.52}},  {HandJoint::indexDIP, {0.42, 0.57}},
        {HandJoint::indexTip, {0.41, 0.62}},  {HandJoint::middleMCP, {0.5, 0.45}},
        {HandJoint::middlePIP, {0.5, 0.54}},  {HandJoint::middleDIP, {0.5, 0.6}},
        {HandJoint::middleTip, {0.5, 0.65}},  {HandJoint::ringMCP, {0.55, 0.44}},
        {HandJoint::ringPIP, {0.57, 0.52}},   {HandJoint::ringDIP, {0.58, 0.57}},
        {HandJoint::ringTip, {0.59, 0.62}},   {HandJoint::littleMCP, {0.6, 0.42}},
        {HandJoint::littlePIP, {0.63, 0.48}}, {HandJoint::littleDIP, {0.65, 0.52}},
        {HandJoint::littleTip, {0.66, 0.55}},
    };

    // Middle, ring and little fingers folded: the index points.
    Hand& pointing()
    {
        joints[HandJoint::middleTip] = {0.5, 0.47};
        joints[HandJoint::ringTip] = {0.55, 0.45};
        joints[HandJoint::littleTip] = {0.6, 0.43};
        return *this;
    }
    // The thumb tip `ratio` palm lengths right of the index tip.
    Hand& pinch(double ratio)
    {
        pointing();
        joints[HandJoint::thumbTip] = joints[HandJoint::indexTip] + QPointF(ratio * 0.15, 0);
        return *this;
    }
    // Index and middle straight, their tips and the thumb's together.
    Hand& twoFinger()
    {
        pointing();
        joints[HandJoint::indexTip] = {0.47, 0.6};
        joints[HandJoint::middleTip] = {0.5, 0.6};
        joints[HandJoint::thumbTip] = {0.485, 0.6};
        return *this;
    }
    // Everything moved by (dx, dy).
    Hand& shifted(double dx, double dy)
    {
        for (auto& [joint, point] : joints)
            point += QPointF(dx, dy);
        return *this;
    }
    Hand& tipAt(QPointF point)
    {
        joints[HandJoint::indexTip] = point;
        return *this;
    }
    SpatialHandPose pose() const
    {
        HandJoints set;
        for (const auto& [joint, point] : joints)
            set.set(joint, {point, 0.9F});
        return *SpatialHandPose::make(set, 1.0);
    }
};

using Outputs = SpatialHandTrack::Outputs;

template <typename T>
int count(const Outputs& outputs)
{
    return int(std::count_if(outputs.begin(), outputs.end(),
                             [](const SpatialHandTrack::Output& o) { return std::holds_alternative<T>(o); }));
}

// Runs `frames` frames of `pose` (none: no hand) from `time`, gathering
// every output with its frame time.
struct Frames {
    SpatialHandTrack track;
    double time = 0;
    bool pointerEnabled = true;
    bool suppressed = false;
    std::vector<std::pair<double, SpatialHandTrack::Output>> outputs;

    Frames& frames(int frames, const std::optional<SpatialHandPose>& pose)
    {
        for (int i = 0; i < frames; ++i) {
            for (const auto& output : track.frame(pose, time, pointerEnabled, suppressed))
                outputs.emplace_back(time, output);
            time += step;
        }
        return *this;
    }
    template <typename T>
    std::vector<double> times() const
    {
        std::vector<double> at;
        for (const auto& [t, output] : outputs) {
            if (std::holds_alternative<T>(output))
                at.push_back(t);
        }
        return at;
    }
    std::vector<track::Pointer> pointers() const
    {
        std::vector<track::Pointer> list;
        for (const auto& [t, output] : outputs) {
            if (const auto* p = std::get_if<track::Pointer>(&output))
                list.push_back(*p);
        }
        return list;
    }
};

} // namespace

TEST(SpatialHandPose, ReadsTheShapeOfTheHand)
{
    EXPECT_TRUE(Hand().pose().isOpenPalm());
    EXPECT_FALSE(Hand().pointing().pose().isOpenPalm());
    EXPECT_FALSE(Hand().pinch(0.1).pose().isOpenPalm());
    EXPECT_NEAR(*Hand().pinch(0.2).pose().pinchRatio(), 0.2, 1e-9);
    EXPECT_EQ(Hand().pinch(0.2).pose().pinchMidpoint(), QPointF(0.41 + 0.015, 0.62));

    HandJoints noWrist;
    noWrist.set(HandJoint::indexTip, {{0.5, 0.5}, 0.9F});
    EXPECT_FALSE(SpatialHandPose::make(noWrist, 1.0));
    HandJoints unsure;
    unsure.set(HandJoint::wrist, {{0.5, 0.5}, 0.3F});
    EXPECT_FALSE(SpatialHandPose::make(unsure, 1.0));

    // Measures are aspect-corrected: a pinch that is 0.2 wide in a square
    // frame is wider in a 16:9 one, whose x spans more.
    HandJoints joints;
    Hand wide;
    wide.pinch(0.2);
    for (const auto& [joint, point] : wide.joints)
        joints.set(joint, {point, 0.9F});
    EXPECT_GT(*SpatialHandPose::make(joints, 16.0 / 9)->pinchRatio(), 0.3);
}

TEST(SpatialHandPose, MediaPipeLandmarksAreMirroredAndTurnedUp)
{
    // The frames the detector sees are not mirrored and their y points down:
    // a hand raised in the image moves the pointer up the screen, and a hand
    // moved to the user's right (the image's left) moves it right.
    const auto pointerAt = [](QPointF landmark) {
        std::vector<QPointF> landmarks(21, QPointF(0.5, 0.8)); // all at the bottom, wrist included
        landmarks[8] = landmark;                               // the index tip
        const auto pose = SpatialHandPose::fromMediaPipe(landmarks, 0.9F, 4.0 / 3);
        return pose ? pose->indexTip() : std::nullopt;
    };
    const QPointF low = *pointerAt({0.5, 0.7});
    const QPointF raised = *pointerAt({0.5, 0.3});
    EXPECT_GT(raised.y(), low.y());
    const QPointF imageLeft = *pointerAt({0.3, 0.5});
    const QPointF imageRight = *pointerAt({0.7, 0.5});
    EXPECT_GT(imageLeft.x(), imageRight.x());
    EXPECT_NEAR(imageLeft.x(), 0.7, 1e-9);

    std::vector<QPointF> few(20, QPointF(0.5, 0.5));
    EXPECT_FALSE(SpatialHandPose::fromMediaPipe(few, 0.9F, 1));
    std::vector<QPointF> lostWrist(21, QPointF(0.5, 0.5));
    lostWrist[0] = QPointF(qQNaN(), 0.5);
    EXPECT_FALSE(SpatialHandPose::fromMediaPipe(lostWrist, 0.9F, 1));
    EXPECT_FALSE(SpatialHandPose::fromMediaPipe(std::vector<QPointF>(21, QPointF(0.5, 0.5)), 0.2F, 1));
}

TEST(SpatialPinchTracker, TwoFramesChangeTheStateAndTheBandKeepsIt)
{
    const struct {
        const char* name;
        bool startPinching;
        std::vector<double> ratios;
        std::vector<bool> pinching; // after each frame
    } cases[] = {
        {"one frame does not pinch", false, {0.2, 0.5}, {false, false}},
        {"two frames in a row do", false, {0.2, 0.27}, {false, true}},
        {"an interruption starts the count again", false, {0.2, 0.3, 0.2, 0.2}, {false, false, false, true}},
        {"the band keeps a release", false, {0.3, 0.41, 0.3}, {false, false, false}},
        {"the band keeps a pinch", true, {0.3, 0.41, 0.29}, {true, true, true}},
        {"one frame does not release", true, {0.42, 0.3, 0.42}, {true, true, true}},
        {"two frames release", true, {0.42, 0.6}, {true, false}},
    };
    for (const auto& c : cases) {
        SpatialPinchTracker tracker(c.startPinching, false);
        double t = 0;
        for (std::size_t i = 0; i < c.ratios.size(); ++i) {
            tracker.update(c.ratios[i], std::nullopt, t += step);
            EXPECT_EQ(tracker.pinching, c.pinching[i]) << c.name << ", frame " << i;
        }
    }
    SpatialPinchTracker tracker;
    tracker.update(std::nullopt, std::nullopt, 0);
    EXPECT_EQ(tracker, SpatialPinchTracker());
}

TEST(SpatialHandTrack, TwoFingerPinchHeldFiresOnceAndIsNoGrab)
{
    Frames run;
    run.frames(12, Hand().twoFinger().pose());
    // Pinched on the second frame (1/16 s); held 0.3 s after it.
    EXPECT_EQ(run.times<track::TwoFingerPinch>(), std::vector<double>{step + 5 * step});
    for (const track::Pointer& p : run.pointers())
        EXPECT_FALSE(p.pinching);
    EXPECT_TRUE(run.track.pinch().twoFinger);

    // The middle finger leaving for two frames cancels the hold.
    Frames away;
    away.frames(3, Hand().twoFinger().pose());
    Hand apart = Hand().twoFinger();
    apart.joints[HandJoint::middleTip] = {0.56, 0.62};
    away.frames(2, apart.pose()).frames(10, Hand().twoFinger().pose());
    EXPECT_TRUE(away.times<track::TwoFingerPinch>().empty());

    // A one-finger pinch grabs.
    Frames grab;
    grab.frames(3, Hand().pinch(0.1).pose());
    ASSERT_EQ(grab.pointers().size(), 3u);
    EXPECT_FALSE(grab.pointers()[0].pinching);
    EXPECT_TRUE(grab.pointers()[1].pinching);
    EXPECT_TRUE(grab.times<track::TwoFingerPinch>().empty());
}

TEST(SpatialHandTrack, OpenPalmToggles)
{
    nuvaro::test::LogCapture log;
    Frames run;
    // Held still: one toggle 0.7 s after the hold began, none while it stays.
    run.frames(48, Hand().pose());
    EXPECT_EQ(run.times<track::Toggle>(), std::vector<double>{0.75});
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("spatial-hands: open palm held, toggle")));

    // Lowered for 0.35 s, raised again once the cooldown (1.5 s from the
    // toggle) is over: another toggle 0.7 s later.
    run.frames(7, Hand().pointing().pose()); // 3 s to 3.375 s
    run.outputs.clear();
    run.frames(40, Hand().pose());
    // Raised at 3.4375 s, after the cooldown ended at 2.25 s.
    EXPECT_EQ(run.times<track::Toggle>(), std::vector<double>{3.4375 + 0.75});

    // Lowered for less than 0.35 s: no new hold.
    Frames brief;
    brief.frames(13, Hand().pose()).frames(40, Hand().pose());
    brief.frames(5, Hand().pointing().pose()); // 0.25 s
    brief.outputs.clear();
    brief.frames(30, Hand().pose());
    EXPECT_TRUE(brief.times<track::Toggle>().empty());

    // A hand gone counts as a released palm.
    Frames gone;
    gone.frames(13, Hand().pose()).frames(30, std::nullopt);
    gone.outputs.clear();
    gone.frames(13, Hand().pose());
    EXPECT_EQ(gone.times<track::Toggle>().size(), 1u);
}

TEST(SpatialHandTrack, OpenPalmHoldRestartsOnDriftAndIsSuppressed)
{
    Frames drift;
    for (int i = 0; i < 30; ++i)
        drift.frames(1, Hand().shifted(i % 2 ? 0.05 : 0, 0).pose());
    EXPECT_TRUE(drift.times<track::Toggle>().empty());

    Frames slow; // 0.01 a frame leaves 0.04 around the anchor within five frames
    for (int i = 0; i < 30; ++i)
        slow.frames(1, Hand().shifted(0.01 * i, 0).pose());
    EXPECT_TRUE(slow.times<track::Toggle>().empty());

    Frames suppressed;
    suppressed.suppressed = true;
    suppressed.frames(30, Hand().pose());
    EXPECT_TRUE(suppressed.times<track::Toggle>().empty());

    // The toggle does not depend on the pointer.
    Frames noPointer;
    noPointer.pointerEnabled = false;
    noPointer.frames(13, Hand().pose());
    EXPECT_EQ(noPointer.times<track::Toggle>().size(), 1u);
}

TEST(SpatialHandTrack, PointerFromTheIndexOrThePinchAndLost)
{
    const struct {
        double x;
        double y;
        double u;
        double v;
    } edges[] = {
        {0.1, 0.1, 0, 0}, {0.15, 0.85, 0, 1}, {0.5, 0.5, 0.5, 0.5}, {0.85, 0.5, 1, 0.5}, {0.95, 0.9, 1, 1},
    };
    for (const auto& e : edges) {
        Frames run;
        run.frames(1, Hand().pointing().tipAt({e.x, e.y}).pose());
        ASSERT_EQ(run.pointers().size(), 1u);
        EXPECT_NEAR(run.pointers()[0].u, e.u, 1e-9) << e.x;
        EXPECT_NEAR(run.pointers()[0].v, e.v, 1e-9) << e.y;
    }

    // The hand leaves: one lost 0.3 s after the last frame with it.
    Frames leaves;
    leaves.frames(3, Hand().pointing().pose()).frames(10, std::nullopt);
    EXPECT_EQ(leaves.times<track::Lost>(), std::vector<double>{2 * step + 5 * step});

    // The pointer turned off: no pointer, no two-finger pinch, one lost.
    Frames off;
    off.frames(2, Hand().pointing().pose());
    off.pointerEnabled = false;
    off.outputs.clear();
    off.frames(12, Hand().twoFinger().pose());
    EXPECT_EQ(off.outputs.size(), 1u);
    EXPECT_EQ(off.times<track::Lost>().size(), 1u);
}

TEST(SpatialHandTrack, FramesAreCappedUnlessTimeGoesBack)
{
    SpatialHandTrack track;
    EXPECT_TRUE(track.admit(1.0));
    EXPECT_FALSE(track.admit(1.04));
    EXPECT_TRUE(track.admit(1.05));
    EXPECT_TRUE(track.admit(0.5)); // a clock that went back is believed
    EXPECT_FALSE(track.admit(0.52));
}

TEST(SpatialHandPointer, MapsSmoothsAndFindsDoublePinches)
{
    nuvaro::test::LogCapture log;
    const QRectF screen(100, 50, 1000, 500);
    SpatialHandPointer pointer;

    EXPECT_FALSE(pointer.move(0.5, 0.5, false, 0, QRectF(0, 0, 0, 500), true).pointer);
    EXPECT_FALSE(pointer.move(0.5, 0.5, false, 0, QRectF(0, 0, 1000, 0), true).pointer);

    // The first point passes unchanged, y up; later ones are smoothed.
    EXPECT_EQ(pointer.move(0, 1, false, 0, screen, true).pointer, (hand::Pointer{{100, 550}, false}));
    const QPointF smoothed = pointer.move(1, 1, false, 0.05, screen, true).pointer->position;
    EXPECT_GT(smoothed.x(), 100);
    EXPECT_LT(smoothed.x(), 1100);
    EXPECT_EQ(pointer.move(0, 0, false, 0.05, screen, true).pointer->position, smoothed); // no time passed

    // Lost: the next point starts the filter afresh.
    pointer.lost();
    EXPECT_EQ(pointer.move(0.5, 0, false, 0.1, screen, true).pointer->position, QPointF(600, 50));

    // Two quick pinches at one place: one double pinch; a third quick pinch
    // starts a new pair.
    const auto pinchAt = [&](double start) {
        bool pair = false;
        pair |= pointer.move(0.5, 0, true, start, screen, true).doublePinch;
        pair |= pointer.move(0.5, 0, true, start + 0.1, screen, true).doublePinch;
        pair |= pointer.move(0.5, 0, false, start + 0.2, screen, true).doublePinch;
        return pair;
    };
    EXPECT_FALSE(pinchAt(1.0));
    EXPECT_TRUE(pinchAt(1.4));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("spatial-hands: double pinch")));
    EXPECT_FALSE(pinchAt(1.8));
    EXPECT_TRUE(pinchAt(2.2));

    // Not while the pointer is off.
    SpatialHandPointer off;
    EXPECT_FALSE(off.move(0.5, 0, true, 0, screen, false).doublePinch);
    off.move(0.5, 0, false, 0.1, screen, false);
    off.move(0.5, 0, true, 0.3, screen, false);
    EXPECT_FALSE(off.move(0.5, 0, false, 0.4, screen, false).doublePinch);
}
