#pragma once

#include "platform/media/VideoFrame.h"

#include <QPointF>

#include <functional>
#include <vector>

namespace nuvaro::platform::camera {

// One hand as the pose detector reports it: MediaPipe Hands' 21 landmarks
// (x and y normalised to the picture, origin at the top left, y growing
// downwards) and the detector's score for the whole hand.
struct DetectedHand {
    std::vector<QPointF> landmarks;
    float score = 0;
};

// Finds up to two hands in a camera frame. The product's detector is
// MediaPipe Hands in a hidden web page (handpose/MediaPipeHandDetector.h);
// tests stand a scripted one in for the hand a test machine cannot show.
class HandPoseDetector {
public:
    // The hands found, in the detector's order (none is an empty list).
    using Done = std::function<void(std::vector<DetectedHand> hands)>;

    virtual ~HandPoseDetector() = default;

    // Analyses `frame` and calls `done` once with what it found, on any
    // thread. A detector that is busy may drop a frame that waits for its
    // turn when a newer one comes; the dropped frame's `done` never runs.
    // Callable from any thread.
    virtual void detect(const media::VideoFrame& frame, Done done) = 0;
};

} // namespace nuvaro::platform::camera
