/*
 * Runs hand tracking from the camera to the overlay's handlers. start() queues the opening of a
 * session, which picks a camera, checks access and subscribes to the pose feed; each admitted
 * frame then passes through the gesture tracker, and its pointer moves through the smoothing
 * pointer. A new run and a stop each raise a generation number. Queued steps and feed callbacks
 * carry the number they were made with, so whatever arrives from an ended run is dropped.
 */
#include "spatial/overlay/SpatialHands.h"

#include "common/SpatialHands.h"
#include "platform/AppLog.h"
#include "platform/desktop/PermissionBroker.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

namespace nuvaro::spatial {
namespace {

using hands::HandPoseFeed;
using platform::camera::CameraDevice;

void log(const QString& text) { appLog(QStringLiteral("spatial-hands: ") + text); }

// Without an application object there is no main thread to compare with, so the calling thread is
// accepted.
bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// The primary screen is the origin of the design's y-up space: its
// rectangle there is (0, 0, width, height).
QRectF primaryScreenFrame()
{
    // The cast also fails for a plain QCoreApplication, which has no screens. The empty rectangle
    // makes SpatialHandPointer::move() give no pointer.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return QRectF(QPointF(0, 0), QSizeF(screen->geometry().size()));
}

} // namespace

SpatialHands::SpatialHands(Parts parts, EventHandler onEvent, QObject* parent)
    : QObject(parent),
      screenFrame(primaryScreenFrame),
      m_feed(parts.feed),
      m_cameras(parts.cameras),
      m_permissions(parts.permissions),
      m_onEvent(std::move(onEvent))
{
}

// Uses tearDown() and not stop(), so that no waiting completion is called while the object is
// being destroyed.
SpatialHands::~SpatialHands() { tearDown(); }

std::optional<CameraDevice> SpatialHands::chooseCamera(const std::vector<CameraDevice>& devices)
{
    // V4L2 tells no built-in or front camera from others: a laptop's own
    // camera says so in its card name.
    for (const CameraDevice& device : devices) {
        // The first match in list order wins: of "USB Cam" and "Integrated Camera" the second is
        // taken. Without a match the first device in the list is used.
        if (device.name.contains(u"Integrated", Qt::CaseInsensitive)
            || device.name.contains(u"Built-in", Qt::CaseInsensitive))
            return device;
    }
    if (devices.empty())
        return std::nullopt;
    return devices.front();
}

void SpatialHands::start(Completion completion)
{
    if (!onMainThread()) {
        // The queued call enters start() again on this object's thread, so the state and the list
        // of completions are not touched from the calling thread.
        QMetaObject::invokeMethod(
            this, [this, completion = std::move(completion)]() mutable { start(std::move(completion)); },
            Qt::QueuedConnection);
        return;
    }
    if (m_state == State::running) {
        if (completion)
            completion(true);
        return;
    }
    // Completions gather here until finish(), so several starts during one opening share its
    // answer and just the first of them queues a session.
    if (completion)
        m_pendingCompletions.push_back(std::move(completion));
    if (m_state == State::starting)
        return;
    m_state = State::starting;
    const quint64 generation = ++m_generation;
    // The session opens on a later turn, as the camera's answer would come:
    // a stop before it makes it stale.
    QMetaObject::invokeMethod(this, [this, generation] { openSession(generation); }, Qt::QueuedConnection);
}

void SpatialHands::openSession(quint64 generation)
{
    // If a start made generation 5, a stop makes it 6 and the next start 7. The opening queued
    // with 5 ends here, although the state is starting again, and the one with 7 goes ahead.
    if (generation != m_generation || m_state != State::starting)
        return;
    const std::vector<CameraDevice> devices = m_cameras.devices();
    const platform::ProbeAnswer access = m_permissions.camera();
    // A missing and a refused camera read alike to the probe; the list tells
    // them apart.
    if (!access.granted && !devices.empty()) {
        log(QStringLiteral("camera access denied or restricted"));
        finish(false);
        return;
    }
    const std::optional<CameraDevice> device = chooseCamera(devices);
    if (!device) {
        log(QStringLiteral("no camera available"));
        finish(false);
        return;
    }
    // Kept as a member because recover() subscribes again with the same device.
    m_deviceId = device->id;
    auto consumer = subscribe(generation);
    if (!consumer.ok()) {
        const HandPoseFeed::Failure& failure = consumer.error();
        switch (failure.kind) {
        case HandPoseFeed::Failure::Kind::noCamera:
            log(QStringLiteral("no camera available"));
            break;
        case HandPoseFeed::Failure::Kind::detector:
            log(QStringLiteral("hand pose failed: ") + failure.message);
            break;
        default:
            log(QStringLiteral("camera setup failed: ") + failure.message);
            break;
        }
        finish(false);
        return;
    }
    m_consumer = std::move(consumer).value();
    m_restartsLeft = restarts;
    m_state = State::running;
    // A camera the feed already had open is the one in use.
    const std::optional<CameraDevice> open = m_feed.camera();
    log(QStringLiteral("started (%1)").arg(open ? open->name : device->name));
    // Comes last, because a completion may call stop() or start() and must find the run fully set
    // up.
    finish(true);
}

platform::Result<std::unique_ptr<HandPoseFeed::Consumer>, HandPoseFeed::Failure>
SpatialHands::subscribe(quint64 generation)
{
    // Serves both the first opening and a restart. The generation is captured by value, so a
    // callback from an earlier run can be told from one of the present run.
    return m_feed.start(
        true, [this, generation](const hands::HandPoseFrame& f) { frame(generation, f); },
        [this, generation](const HandPoseFeed::Failure& failure) { failed(generation, failure); }, m_deviceId);
}

void SpatialHands::finish(bool result)
{
    // The list is emptied before any completion runs: a start() made from inside one then adds to
    // a fresh list and not to the one being walked.
    std::vector<Completion> completions = std::exchange(m_pendingCompletions, {});
    // Set before the completions run, so that one of them can start again after a failure. When
    // stop() calls this, the state is already idle.
    if (!result && m_state == State::starting)
        m_state = State::idle;
    for (const Completion& completion : completions)
        completion(result);
}

void SpatialHands::stop()
{
    if (!onMainThread()) {
        QMetaObject::invokeMethod(this, [this] { stop(); }, Qt::QueuedConnection);
        return;
    }
    if (m_state == State::idle)
        return;
    // Raised before anything is torn down, so that the queued opening, the delayed restart and the
    // feed's callbacks of this run all count as stale.
    ++m_generation;
    // Read before the state changes: a stop during the opening still owes the waiting callers an
    // answer, and they get false.
    const bool wasStarting = m_state == State::starting;
    m_state = State::idle;
    m_pointer.resetFilter();
    tearDown();
    if (wasStarting)
        finish(false);
    log(QStringLiteral("stopped"));
}

void SpatialHands::tearDown()
{
    m_restart.cancel();
    // The feed keeps the camera while another consumer runs.
    m_consumer.reset();
}

void SpatialHands::frame(quint64 generation, const hands::HandPoseFrame& frame)
{
    if (!current(generation))
        return;
    // Replaced at the run's first frame. A restart after a camera error keeps its generation, so a
    // cooldown or a release still due carries on across it.
    if (m_trackGeneration != generation) {
        // Each run begins with a released pinch, no hold and no cooldown.
        m_track = SpatialHandTrack();
        m_trackGeneration = generation;
    }
    if (!m_track.admit(frame.time))
        return;
    m_lastFrameSize = frame.size;
    m_lastFrameTime = frame.time;
    // A 1280 x 720 frame gives 1.78. A frame without height would divide by zero, so 4:3 is
    // assumed for it.
    const double aspect = frame.size.height() < 1 ? 4.0 / 3 : double(frame.size.width()) / frame.size.height();
    // The detector keeps two hands; the first one is tracked.
    std::optional<SpatialHandPose> pose;
    if (!frame.hands.empty())
        pose = SpatialHandPose::fromMediaPipe(frame.hands.front().landmarks, frame.hands.front().score, aspect);
    ++m_framesAnalysed;
    // Counts usable poses, not detected hands: a hand with a score of 0.3 or less yields no pose
    // and is handled as absent.
    m_framesWithHand += pose ? 1 : 0;
    const SpatialHandTrack::Outputs outputs =
        m_track.frame(pose, frame.time, m_pointerEnabled, common::SpatialHands::palmToggleSuppressed);
    for (const SpatialHandTrack::Output& output : outputs) {
        // A handler may stop the tracker: what is left of the frame is stale.
        if (!deliver(generation, output))
            return;
    }
}

bool SpatialHands::deliver(quint64 generation, const SpatialHandTrack::Output& output)
{
    if (const auto* move = std::get_if<track::Pointer>(&output)) {
        // Asked anew for each pointer move, so a changed screen size applies from the next one.
        const QRectF screen = screenFrame ? screenFrame() : QRectF();
        const SpatialHandPointer::Moved moved =
            m_pointer.move(move->u, move->v, move->pinching, move->time, screen, m_pointerEnabled);
        if (moved.pointer && m_onEvent)
            m_onEvent(*moved.pointer);
        // The event handler just called may have stopped the run, so the generation is checked
        // again before the second handler.
        if (moved.doublePinch && current(generation) && onDoublePinch)
            onDoublePinch();
    } else if (std::holds_alternative<track::Toggle>(output)) {
        if (m_onEvent)
            m_onEvent(hand::Toggle{});
    } else if (std::holds_alternative<track::Lost>(output)) {
        m_pointer.lost();
        if (m_onEvent)
            m_onEvent(hand::Lost{});
    } else if (m_pointerEnabled) {
        // Of the variant's four kinds just the two-finger pinch is left here.
        log(QStringLiteral("two-finger pinch held"));
        if (onTwoFingerPinch)
            onTwoFingerPinch();
    }
    return current(generation);
}

void SpatialHands::failed(quint64 generation, const HandPoseFeed::Failure& failure)
{
    // A failure counts during the opening as well as in a running session; only an idle tracker or
    // an older generation ignores it.
    if (generation != m_generation || m_state == State::idle)
        return;
    // The feed has let go of this consumer.
    m_consumer.reset();
    switch (failure.kind) {
    case HandPoseFeed::Failure::Kind::cameraError:
        log(QStringLiteral("session runtime error: ") + (failure.message.isEmpty() ? QStringLiteral("unknown")
                                                                                    : failure.message));
        recover(generation);
        return;
    case HandPoseFeed::Failure::Kind::cameraDisconnected:
        log(QStringLiteral("camera disconnected"));
        // Stopping and starting makes a new run, which chooses again among the cameras then
        // present and has its full number of restarts. A camera error, by contrast, retries the
        // same device within the run.
        stop();
        start();
        return;
    default:
        log(QStringLiteral("hand pose failed: ") + failure.message);
        stop();
        return;
    }
}

void SpatialHands::recover(quint64 generation)
{
    if (generation != m_generation || m_state == State::idle)
        return;
    if (m_restartsLeft < 1) {
        log(QStringLiteral("camera failed again, stopping"));
        stop();
        return;
    }
    // A restart that succeeds does not give the restart back: the next
    // trouble of this run stops the camera.
    --m_restartsLeft;
    log(QStringLiteral("restarting camera session"));
    // The state stays running during the delay: a start() meanwhile answers true at once, and a
    // stop() cancels the restart through tearDown().
    m_restart = platform::Scheduler::current().after(restartDelay, this, [this, generation] {
        if (!current(generation))
            return;
        auto consumer = subscribe(generation);
        // A restart that cannot subscribe ends the run at once, even if restarts are left.
        if (!consumer.ok()) {
            log(QStringLiteral("restart failed"));
            stop();
            return;
        }
        m_consumer = std::move(consumer).value();
        log(QStringLiteral("restart succeeded"));
    });
}

} // namespace nuvaro::spatial
