#pragma once

#include "hands/HandSample.h"
#include "platform/Result.h"
#include "platform/Scheduler.h"
#include "platform/camera/CameraBroker.h"
#include "platform/camera/HandPoseDetector.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::platform::camera {
class CameraBroker;
class CameraSubscription;
} // namespace nuvaro::platform::camera
namespace nuvaro::platform::media {
class HostClock;
class SerialExecutor;
class VideoFrame;
} // namespace nuvaro::platform::media

namespace nuvaro::hands {

// One analysed camera frame, as every consumer of the feed gets it.
struct HandPoseFrame {
    // What the detector found, in its order.
    std::vector<platform::camera::DetectedHand> hands;
    // The hands that make a sample, in the same order.
    std::vector<HandSample> samples;
    // The frame's capture time in seconds (the camera's stamp).
    double time = 0;
    // The picture's size in pixels.
    QSize size;
};

// Which camera frames are analysed. After kHandlessAfter seconds without a
// hand only every third frame is; with a hand, or while a consumer asks for
// every frame, every one is. A plain value, stepped on the feed's queue.
struct HandPoseFrameRule {
    static constexpr double kHandlessAfter = 2.0;

    // Counts a camera frame that came at `now` (seconds) and says whether
    // it is analysed.
    bool take(double now, bool everyFrame)
    {
        ++frameIndex;
        return everyFrame || now - lastHandTime < kHandlessAfter || frameIndex % 3 == 0;
    }
    // A frame taken at `now` showed a hand (one that made a sample).
    void handSeen(double now) { lastHandTime = now; }

    unsigned long long frameIndex = 0;
    double lastHandTime = 0;
};

// The process's one hand-pose feed: one camera, one detector, and each
// analysed frame's hands for every consumer (Hand Control, Spatial Mode's
// hand tracking).
//
// The feed holds the camera while any consumer runs and lets go of it when
// the last one stops. The detector is made (with the factory the
// application lends) when the first consumer starts, and released once no
// consumer has run for kReleaseAfter (on Scheduler::current()): until then
// nothing of it exists, no web page, no model in memory.
//
// Frames are analysed on the queue "nuvaro.desktop.handcontrol", by the rule
// of HandPoseFrameRule, with one detect() per analysed frame; its hands go
// back to the main thread once and from there to every consumer that runs.
// At most kMaxWaiting analysed frames wait for the main thread; a frame
// analysed while that many wait is dropped with its hands.
//
// Failures end every consumer: each is told once and gets no frame after.
// A detector whose process went away is replaced by a new one once per
// start before the consumers are failed.
//
// Lives on the main thread; its members are for the main thread except
// handleFrame().
class HandPoseFeed final : public QObject {
    Q_OBJECT
public:
    using DetectorFactory = std::function<std::unique_ptr<platform::camera::HandPoseDetector>()>;
    using FrameHandler = std::function<void(const HandPoseFrame& frame)>;

    // Why the feed stopped a consumer, or could not start one.
    struct Failure {
        enum class Kind {
            noCamera,           // there is no camera at all
            cameraRefused,      // the camera could not be opened
            cameraError,        // the open camera failed while it was read
            cameraDisconnected, // the open camera went away
            detector,           // the detector could not start, or failed later
        };
        Kind kind = Kind::detector;
        // For the camera, the reason for the log; for the detector, its
        // message in plain words.
        QString message;
    };
    using FailureHandler = std::function<void(const Failure& failure)>;

    static constexpr int kFrameWidth = 640;
    static constexpr int kFrameHeight = 480;
    static constexpr int kMaxWaiting = 2;
    static constexpr std::chrono::seconds kReleaseAfter{60};
    // New detectors in place of one whose process went away, per start.
    static constexpr int kRestarts = 1;

    // A consumer's hold on the feed: frames reach its handler from its
    // start until the handle is destroyed or released, or the feed fails it.
    // Destroying it stops the consumer; it may outlive the feed.
    class Consumer {
    public:
        ~Consumer();
        Consumer(const Consumer&) = delete;
        Consumer& operator=(const Consumer&) = delete;

        // Asks for every frame (the consumer thins them itself) or lets the
        // feed skip frames while no hand is seen.
        void setEveryFrame(bool everyFrame);
        // False once the feed failed it, or it was released.
        bool isRunning() const;
        // Stops the consumer as destroying the handle does, except that the
        // frames the camera had delivered by then (being analysed, or on
        // their way to the main thread) still reach its handler. Its
        // handler must then be safe to call after its owner went.
        void release();

        struct State;

    private:
        friend class HandPoseFeed;
        Consumer(HandPoseFeed& feed, std::shared_ptr<State> state);
        QPointer<HandPoseFeed> m_feed;
        std::shared_ptr<State> m_state;
    };

    // The application lends the factory of its detector (the hands
    // libraries don't carry the web engine). Main thread, at start-up.
    static void useDetectorFactory(DetectorFactory factory);
    static bool hasDetectorFactory();
    // The process's feed over its camera broker and host clock, made on
    // first use (needs the factory) and gone when the application quits.
    static HandPoseFeed& shared();
    // The shared feed if it was made, else null.
    static HandPoseFeed* existing();

    // Broker and clock must outlive the feed; the clock gives the time the
    // frame rule reads.
    HandPoseFeed(platform::camera::CameraBroker& broker, DetectorFactory factory, platform::media::HostClock& clock,
                 QObject* parent = nullptr);
    ~HandPoseFeed() override;

    // Starts a consumer: opens a camera at 640 x 480 unless one is open (the
    // broker's device `preferredDevice` when it lists it, else its first),
    // makes and starts the detector unless it exists. A consumer that joins
    // a running feed takes the camera it has. Fails, with nothing held for
    // it, when the camera or the detector can't be had. `onFrame` gets each
    // analysed frame from then on; `onFailure` is told once if the feed
    // fails later. Both run on the main thread.
    platform::Result<std::unique_ptr<Consumer>, Failure> start(bool everyFrame, FrameHandler onFrame,
                                                               FailureHandler onFailure,
                                                               const QString& preferredDevice = {});

    bool isCameraOpen() const { return m_subscription != nullptr; }
    // The camera open now; none while it is closed.
    std::optional<platform::camera::CameraDevice> camera() const;
    // Whether the detector exists (made and not yet released).
    bool hasDetector() const { return m_detector != nullptr; }
    int consumerCount() const { return static_cast<int>(m_consumers.size()); }
    // The detector while it exists (for the diagnostics and tests).
    platform::camera::HandPoseDetector* detector() const { return m_detector.get(); }
    // Camera frames the queue has taken so far, analysed or not (for the
    // diagnostics and tests).
    unsigned long long framesTaken() const;

    // One camera frame, on the feed's queue (the broker's delivery calls
    // it; tests call it there through queue()).
    void handleFrame(const platform::media::VideoFrame& frame);
    // The queue the frames are analysed on.
    platform::media::SerialExecutor& queue() const { return *m_queue; }

private:
    struct Sensing;
    using DetectorPointer = std::shared_ptr<platform::camera::HandPoseDetector>;

    void stop(const std::shared_ptr<Consumer::State>& state, bool keepTakenFrames);
    // Without consumers: lets go of the camera and releases the detector
    // kReleaseAfter later.
    void becomeIdle();
    void updateEveryFrame();
    platform::Result<void, Failure> openCamera(const QString& preferredDevice);
    void closeCamera();
    platform::Result<void, Failure> makeDetector();
    void releaseDetector();
    void detectorFailed(const platform::camera::HandPoseDetector::Failure& failure);
    void cameraLost(quint64 generation, const QString& deviceId, const QString& reason);
    void failAll(const Failure& failure);
    // `number`: the frame's place among those the camera delivered.
    void deliver(const HandPoseFrame& frame, unsigned long long number);

    platform::camera::CameraBroker& m_broker;
    DetectorFactory m_factory;
    std::shared_ptr<platform::media::SerialExecutor> m_queue;
    std::shared_ptr<Sensing> m_sensing;
    std::unique_ptr<platform::camera::CameraSubscription> m_subscription;
    platform::camera::CameraDevice m_camera;
    // Tells a failure of this opening from one of an earlier camera.
    quint64 m_cameraGeneration = 0;
    DetectorPointer m_detector;
    int m_restartsLeft = kRestarts;
    platform::Scheduler::Handle m_release;
    std::vector<std::shared_ptr<Consumer::State>> m_consumers;
    // Released consumers waiting for the frames taken before their release.
    std::vector<std::shared_ptr<Consumer::State>> m_released;
};

} // namespace nuvaro::hands
