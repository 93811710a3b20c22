#pragma once

#include "hands/HandSample.h"

#include <QPointF>

#include <optional>
#include <span>

namespace nuvaro::spatial {

// One hand in one camera frame, as Spatial Mode's hand tracking reads it.
// Points are in normalised coordinates of the camera frame mirrored left to
// right, with y pointing up: the user's right is the image's right, a hand
// raised is a larger y. Measures use aspect-corrected coordinates (x times
// the frame's width / height) so that distances match in both directions;
// the pointer uses the plain ones. A joint counts only with a confidence
// above 0.3. A plain value.
class SpatialHandPose {
public:
    // None unless the wrist is present with a confidence above 0.3.
    static std::optional<SpatialHandPose> make(const hands::HandJoints& points, double aspect);
    // MediaPipe Hands' 21 landmarks (origin at the top left of the unmirrored
    // frame, y down) and the hand's score: every joint at (1 - x, 1 - y)
    // with the hand's score as its confidence (MediaPipe has none per
    // joint). Landmarks that are not finite are missing; any other count
    // than 21 gives none.
    static std::optional<SpatialHandPose> fromMediaPipe(std::span<const QPointF> landmarks, float score,
                                                        double aspect);

    const hands::HandJoints& points() const { return m_points; }
    double aspect() const { return m_aspect; }
    // The wrist, aspect-corrected.
    QPointF wrist() const { return m_wrist; }

    // The joint, aspect-corrected; none when absent or not confident.
    std::optional<QPointF> at(hands::HandJoint joint) const;
    // Thumb tip to index tip over the palm size (wrist to middle knuckle);
    // none without those joints or with a palm size of 0.01 or less.
    std::optional<double> pinchRatio() const;
    // Halfway between thumb tip and index tip, plain coordinates.
    std::optional<QPointF> pinchMidpoint() const;
    // The index tip, plain coordinates.
    std::optional<QPointF> indexTip() const;
    // All four fingers stretched out and spread, the thumb away from the
    // index knuckle, the middle finger above the wrist.
    bool isOpenPalm() const;
    // The hand's gesture features from its points.
    std::optional<hands::HandSample> sample() const { return hands::HandSample::make(m_points); }

private:
    SpatialHandPose(const hands::HandJoints& points, double aspect, QPointF wrist)
        : m_points(points), m_aspect(aspect), m_wrist(wrist)
    {
    }
    std::optional<QPointF> plain(hands::HandJoint joint) const;

    hands::HandJoints m_points;
    double m_aspect = 1;
    QPointF m_wrist;
};

} // namespace nuvaro::spatial
