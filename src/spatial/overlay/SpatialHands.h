#pragma once

#include "hands/HandPoseFeed.h"
#include "spatial/items/SpatialItem.h"
#include "spatial/overlay/SpatialHandPointer.h"
#include "spatial/overlay/SpatialHandTrack.h"

#include <QObject>
#include <QRectF>
#include <QSize>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::platform {
class PermissionBroker;
}

namespace nuvaro::spatial {

// Spatial Mode driven by camera hand gestures. A consumer of the process's
// hand-pose feed (the one camera and detector it shares with Hand Control)
// that asks for every frame and thins them itself to at most 22 a second;
// each analysed frame's first hand becomes pointer moves with a pinch flag,
// an open-palm toggle and hand-lost events (onEvent), a held two-finger
// pinch (onTwoFingerPinch) and a double pinch (onDoublePinch).
//
// The camera: permission from the permission broker's probe (a missing and
// a refused camera read alike to it: an empty camera list tells them
// apart), the first camera whose name marks it as built-in, else the
// broker's first, or the one the feed already has open. A camera that fails
// while still listed gets one restart after restartDelay, a second failure
// stops; a camera that is unplugged stops, then starts again with a new
// choice. Every step is logged with the "spatial-hands: " prefix.
//
// Every asynchronous step carries the generation of its start: a stop or a
// newer start makes it stale, and it is dropped.
//
// Main thread; start() and stop() may be called from any thread (they hop
// to the main thread), and so may setPointerEnabled().
class SpatialHands : public QObject {
    Q_OBJECT
public:
    using EventHandler = std::function<void(const SpatialHandEvent& event)>;
    using Completion = std::function<void(bool running)>;

    enum class State { idle, starting, running };

    static constexpr std::chrono::milliseconds restartDelay{500};
    static constexpr int restarts = 1;

    struct Parts {
        hands::HandPoseFeed& feed;
        platform::camera::CameraBroker& cameras;
        const platform::PermissionBroker& permissions;
    };

    // All parts must outlive the tracker. Starts nothing.
    SpatialHands(Parts parts, EventHandler onEvent, QObject* parent = nullptr);
    ~SpatialHands() override;

    // The rectangle the pointer is mapped into, in the design's y-up screen
    // coordinates; read for every pointer move. By default the primary
    // screen's, or the null rectangle without one.
    std::function<QRectF()> screenFrame;
    std::function<void()> onTwoFingerPinch;
    std::function<void()> onDoublePinch;

    // While false, no pointer, two-finger or double-pinch events come, and a
    // pointer that was moving is lost once. False at start.
    void setPointerEnabled(bool enabled) { m_pointerEnabled = enabled; }
    bool pointerEnabled() const { return m_pointerEnabled; }

    State state() const { return m_state; }
    bool isRunning() const { return m_state == State::running; }

    // Starts the camera. `completion` gets true once frames flow, false when
    // the camera can't be used (permission, no camera, it could not be
    // opened, the detector could not start) or a stop came first; starts
    // while one is under way share its result, a start while running gets
    // true at once.
    void start(Completion completion = {});
    // Stops the camera (the feed keeps it for its other consumers). Nothing
    // while idle.
    void stop();

    // The camera to open among `devices`: the first whose name marks it as
    // built-in ("Integrated", "Built-in"), else the first; none for none.
    static std::optional<platform::camera::CameraDevice>
    chooseCamera(const std::vector<platform::camera::CameraDevice>& devices);

    // For the diagnostics, tests and benchmarks: the last analysed frame's
    // size, the frames analysed and those of them that showed a hand, since
    // creation.
    QSize lastFrameSize() const { return m_lastFrameSize; }
    // The capture time (seconds of the host clock) of the frame analysed
    // last: during onEvent, the frame the event comes from.
    double lastFrameTime() const { return m_lastFrameTime; }
    quint64 framesAnalysed() const { return m_framesAnalysed; }
    quint64 framesWithHand() const { return m_framesWithHand; }

private:
    void openSession(quint64 generation);
    platform::Result<std::unique_ptr<hands::HandPoseFeed::Consumer>, hands::HandPoseFeed::Failure>
    subscribe(quint64 generation);
    void finish(bool result);
    void tearDown();
    void frame(quint64 generation, const hands::HandPoseFrame& frame);
    bool deliver(quint64 generation, const SpatialHandTrack::Output& output);
    void failed(quint64 generation, const hands::HandPoseFeed::Failure& failure);
    void recover(quint64 generation);
    bool current(quint64 generation) const { return generation == m_generation && m_state == State::running; }

    hands::HandPoseFeed& m_feed;
    platform::camera::CameraBroker& m_cameras;
    const platform::PermissionBroker& m_permissions;
    EventHandler m_onEvent;

    State m_state = State::idle;
    quint64 m_generation = 0;
    std::vector<Completion> m_pendingCompletions;
    int m_restartsLeft = restarts;
    std::atomic<bool> m_pointerEnabled{false};
    QString m_deviceId;
    std::unique_ptr<hands::HandPoseFeed::Consumer> m_consumer;
    platform::Scheduler::Handle m_restart;

    // The current run's frame state, made afresh for each generation.
    quint64 m_trackGeneration = 0;
    SpatialHandTrack m_track;
    SpatialHandPointer m_pointer;
    QSize m_lastFrameSize;
    double m_lastFrameTime = 0;
    quint64 m_framesAnalysed = 0;
    quint64 m_framesWithHand = 0;
};

} // namespace nuvaro::spatial
