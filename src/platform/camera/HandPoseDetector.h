#pragma once

#include "platform/media/VideoFrame.h"

#include <QPointF>
#include <QString>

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

    // Why a started detector stopped working. It answers no frame after it.
    struct Failure {
        // In plain words, for the log and the user.
        QString message;
        // The process the detector ran its model in went away (killed, out
        // of memory, crashed): a new detector may well work.
        bool processGone = false;
    };

    virtual ~HandPoseDetector() = default;

    // Begins loading the model, on the main thread. False when it cannot
    // even begin; errorString() then says why. A detector that loads in the
    // background and fails doing so reports it through onFailed.
    virtual bool start() { return true; }
    // Why start() returned false, or why the detector failed.
    virtual QString errorString() const { return {}; }

    // Analyses `frame` and calls `done` once with what it found, on any
    // thread. A detector that is busy may drop a frame that waits for its
    // turn when a newer one comes; the dropped frame's `done` never runs.
    // Callable from any thread.
    virtual void detect(const media::VideoFrame& frame, Done done) = 0;

    // Called once, on the main thread, when the detector fails after
    // start() returned true. Its owner may destroy the detector, but not
    // from inside the call.
    std::function<void(const Failure& failure)> onFailed;
};

} // namespace nuvaro::platform::camera
