#pragma once

#include "hands/HandGestureEngine.h"
#include "hands/HandSample.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QRectF>

#include <functional>
#include <memory>
#include <vector>

namespace nuvaro::platform::camera {
class CameraBroker;
class CameraSubscription;
class HandPoseDetector;
} // namespace nuvaro::platform::camera
namespace nuvaro::platform::media {
class HostClock;
class SerialExecutor;
class VideoFrame;
} // namespace nuvaro::platform::media

namespace nuvaro::hands {

class HandControlSettings;

// The sensing half of Hand Control: opens the default camera through the
// camera broker, has the hand-pose detector analyse its frames on the queue
// "nuvaro.desktop.handcontrol", turns the hands found into HandSample values
// and hands them, with the frame's time, to the main thread. It also keeps
// the gesture engine's desktop rectangle and its three tunable settings up to
// date, and reports camera failures.
//
// Rules of the queue, which keep the cost down while nobody gestures and
// keep the main thread from falling behind:
// - after 2 s (of the clock's time) without a hand, only every third camera
//   frame is analysed; with a hand every frame is;
// - a frame counts as showing a hand only when at least one of its hands
//   gives a sample, but its samples (possibly none) go to the main thread
//   either way;
// - at most two analysed frames wait for the main thread; a frame analysed
//   while two wait is dropped with its samples.
//
// Lives on the main thread; its public members are for the main thread
// except handleFrame().
class HandPosePipeline : public QObject {
    Q_OBJECT
public:
    // Runs on the main thread for each analysed frame that was not dropped:
    // its samples (zero, one or two) and the frame's time in seconds.
    using FrameHandler = std::function<void(const std::vector<HandSample>& samples, double time)>;

    static constexpr int kFrameWidth = 640;
    static constexpr int kFrameHeight = 480;
    // How long after the last hand every frame is still analysed.
    static constexpr double kHandlessAfter = 2.0;
    static constexpr int kMaxWaiting = 2;

    // `clock` gives the time the frame-dropping rule reads; broker, detector,
    // settings and clock must outlive the pipeline.
    HandPosePipeline(platform::camera::CameraBroker& broker, platform::camera::HandPoseDetector& detector,
                     HandControlSettings& settings, platform::media::HostClock& clock, QObject* parent = nullptr);
    ~HandPosePipeline() override;

    void setFrameHandler(FrameHandler handler);

    // Opens the broker's first camera at 640 x 480, replaces the engine by a
    // fresh one over desktopBounds() with the settings applied and starts
    // watching the displays. False, with no camera held, when there is no
    // camera or it cannot be opened.
    bool openCamera();
    // Lets go of the camera and stops watching the displays. Frames already
    // analysed still reach the frame handler. Idempotent.
    void stopCamera();
    bool isCameraOpen() const { return m_subscription != nullptr; }

    // The gesture engine the samples feed (main thread).
    HandGestureEngine& engine() { return *m_engine; }
    // Replaces the engine by a fresh one over desktopBounds() with the
    // settings applied, so that no gesture state survives.
    void resetEngine();

    // The union of every screen's geometry (device-independent pixels, origin
    // at the top left of the virtual desktop); the null rectangle without a
    // screen or without a GUI application.
    static QRectF desktopBounds();

    // One camera frame, on the pipeline's queue (the broker's delivery calls
    // it; tests call it there through queue()).
    void handleFrame(const platform::media::VideoFrame& frame);
    // The queue the frames are analysed on.
    platform::media::SerialExecutor& queue() const { return *m_queue; }

Q_SIGNALS:
    // The camera failed (an error while reading it, or it was unplugged) and
    // the reason went to the app log. The owner turns Hand Control off.
    void cameraFailed();

private:
    struct Sensing;
    void applySettings();
    void watchScreens();
    void cameraLost(quint64 generation, const QString& deviceId);

    platform::camera::CameraBroker& m_broker;
    HandControlSettings& m_settings;
    std::shared_ptr<platform::media::SerialExecutor> m_queue;
    std::shared_ptr<Sensing> m_sensing;
    std::unique_ptr<HandGestureEngine> m_engine;
    std::unique_ptr<platform::camera::CameraSubscription> m_subscription;
    // Tells a failure of this opening from one of an earlier camera.
    quint64 m_generation = 0;
    QList<QMetaObject::Connection> m_screenWatch;
};

} // namespace nuvaro::hands
