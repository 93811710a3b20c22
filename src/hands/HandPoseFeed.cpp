/*
 * Camera frames arrive on a serial queue, where handleFrame() numbers them, lets the frame rule
 * pick some and passes those to the detector. The answer becomes a HandPoseFrame back on that
 * queue and then hops to the main thread, where deliver() calls the consumers' handlers. The first
 * start() opens the camera before it makes the detector; the last stop closes the camera at once
 * but keeps the detector for a while. Sensing is the state both threads share, held by shared
 * pointer so that pending work can outlast the feed.
 */
#include "hands/HandPoseFeed.h"

#include "platform/AppIdentity.h"
#include "platform/AppLog.h"
#include "platform/SystemLog.h"
#include "platform/camera/CameraBroker.h"
#include "platform/media/HostClock.h"
#include "platform/media/SerialExecutor.h"
#include "platform/media/VideoFrame.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <mutex>

namespace nuvaro::hands {

using platform::camera::CameraBroker;
using platform::camera::DetectedHand;
using platform::camera::HandPoseDetector;
using platform::media::SerialExecutor;
using platform::media::VideoFrame;

namespace {

HandPoseFeed::DetectorFactory g_factory;
HandPoseFeed* g_shared = nullptr;

double seconds(std::chrono::nanoseconds time)
{
    return std::chrono::duration<double>(time).count();
}

} // namespace

// Held by both the handle and the feed's lists: the handlers of a released consumer outlast its
// handle, and a handle can outlast the feed.
struct HandPoseFeed::Consumer::State {
    FrameHandler onFrame;
    FailureHandler onFailure;
    bool everyFrame = false;
    bool running = true;
    // Once released: the number of the last frame taken before, which
    // still reaches it.
    std::optional<unsigned long long> lastFrame;
};

// What the queue works with. Shared with the work items in flight, so that a
// detector answering late, or a hop to the main thread arriving after the
// feed is gone, finds it still there and does nothing.
struct HandPoseFeed::Sensing {
    Sensing(platform::media::HostClock& clock, std::weak_ptr<SerialExecutor> queue)
        : clock(clock), queue(std::move(queue))
    {
    }

    platform::media::HostClock& clock;
    std::weak_ptr<SerialExecutor> queue;

    // Queue only.
    HandPoseFrameRule rule;
    // Counted on the queue for every frame, skipped ones too, so the first is 1; the main thread
    // reads it when a consumer is released.
    std::atomic<unsigned long long> taken{0};

    // Written on the main thread, read on the queue.
    std::atomic<bool> everyFrame{false};
    std::mutex detectorMutex;
    DetectorPointer detector;

    std::mutex inFlightMutex;
    int inFlight = 0;

    // Main thread only: null once the feed is gone.
    HandPoseFeed* owner = nullptr;

    // The copy keeps the detector alive through a detect() call even if the main thread replaces
    // it meanwhile.
    DetectorPointer currentDetector()
    {
        std::lock_guard lock(detectorMutex);
        return detector;
    }
    void setDetector(DetectorPointer to)
    {
        std::lock_guard lock(detectorMutex);
        detector = std::move(to);
    }

    // On the queue, with what the detector found in a frame taken at `now`.
    static void analysed(const std::shared_ptr<Sensing>& self, std::vector<DetectedHand> hands, double now,
                         double time, QSize size, unsigned long long number);
};

void HandPoseFeed::Sensing::analysed(const std::shared_ptr<Sensing>& self, std::vector<DetectedHand> hands,
                                     double now, double time, QSize size, unsigned long long number)
{
    HandPoseFrame frame;
    frame.samples.reserve(hands.size());
    for (const DetectedHand& hand : hands) {
        // A hand that makes no sample still stays in `hands`, so `samples` can be shorter and the
        // indexes of the two need not match.
        if (auto sample = HandSample::makeFromMediaPipe(hand.landmarks, hand.score))
            frame.samples.push_back(*sample);
    }
    // Told before the frame can be dropped below: a hand keeps the full rate even when the main
    // thread is behind.
    if (!frame.samples.empty())
        self->rule.handSeen(now);
    {
        std::lock_guard lock(self->inFlightMutex);
        // With a limit of 2, frames raise the count to 1 and then 2; a third returns here until
        // the main thread has run one of them.
        if (self->inFlight >= kMaxWaiting)
            return;
        ++self->inFlight;
    }
    frame.hands = std::move(hands);
    frame.time = time;
    frame.size = size;
    // qApp outlives every feed; whether this one still exists is asked on
    // the main thread, where it is destroyed.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, frame = std::move(frame), number]() {
            {
                // Lowered before the handlers run and also when the feed is gone, so each hop
                // gives back the place it took.
                std::lock_guard lock(self->inFlightMutex);
                --self->inFlight;
            }
            if (self->owner)
                self->owner->deliver(frame, number);
        },
        Qt::QueuedConnection);
}

HandPoseFeed::Consumer::Consumer(HandPoseFeed& feed, std::shared_ptr<State> state)
    : m_feed(&feed), m_state(std::move(state))
{
}

HandPoseFeed::Consumer::~Consumer()
{
    // A handle already released or failed has `running` false, so the feed isn't told twice.
    if (m_feed && m_state->running)
        m_feed->stop(m_state, false);
}

void HandPoseFeed::Consumer::release()
{
    if (m_feed && m_state->running)
        m_feed->stop(m_state, true);
}

void HandPoseFeed::Consumer::setEveryFrame(bool everyFrame)
{
    m_state->everyFrame = everyFrame;
    if (m_feed)
        m_feed->updateEveryFrame();
}

bool HandPoseFeed::Consumer::isRunning() const
{
    return m_feed && m_state->running;
}

void HandPoseFeed::useDetectorFactory(DetectorFactory factory)
{
    g_factory = std::move(factory);
}

bool HandPoseFeed::hasDetectorFactory()
{
    return static_cast<bool>(g_factory);
}

HandPoseFeed& HandPoseFeed::shared()
{
    if (!g_shared) {
        if (!g_factory)
            qFatal("HandPoseFeed::shared() needs a detector factory (HandPoseFeed::useDetectorFactory)");
        // It has no parent; the quit connection deletes it. The feed is that connection's context
        // too, so deleting it earlier also removes the connection.
        auto* feed = new HandPoseFeed(CameraBroker::shared(), g_factory, platform::media::HostClock::current());
        g_shared = feed;
        // The detector's page goes before the web engine does.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, feed, [feed] { delete feed; });
    }
    return *g_shared;
}

HandPoseFeed* HandPoseFeed::existing()
{
    return g_shared;
}

HandPoseFeed::HandPoseFeed(CameraBroker& broker, DetectorFactory factory, platform::media::HostClock& clock,
                           QObject* parent)
    : QObject(parent),
      m_broker(broker),
      m_factory(std::move(factory)),
      m_queue(std::make_shared<SerialExecutor>(QStringLiteral("nuvaro.desktop.handcontrol"), clock)),
      m_sensing(std::make_shared<Sensing>(clock, m_queue))
{
    m_sensing->owner = this;
}

HandPoseFeed::~HandPoseFeed()
{
    // Handles see their feed pointer cleared only later, in QObject's destructor; until then this
    // flag keeps them from calling stop().
    for (const std::shared_ptr<Consumer::State>& state : m_consumers)
        state->running = false;
    m_consumers.clear();
    m_released.clear();
    closeCamera();
    m_release.cancel();
    m_sensing->owner = nullptr;
    // Analysis already queued finishes; nothing reaches a consumer any more.
    m_queue->stop();
    releaseDetector();
    if (g_shared == this)
        g_shared = nullptr;
}

platform::Result<std::unique_ptr<HandPoseFeed::Consumer>, HandPoseFeed::Failure>
HandPoseFeed::start(bool everyFrame, FrameHandler onFrame, FailureHandler onFailure, const QString& preferredDevice)
{
    // A start within the release delay keeps the old detector: 30 seconds after the last stop it
    // is still there and only the camera opens again.
    m_release.cancel();
    if (!m_subscription) {
        if (auto opened = openCamera(preferredDevice); !opened.ok()) {
            becomeIdle();
            return std::move(opened).error();
        }
    }
    if (!m_detector) {
        // Refilled only when a detector is made here; joining one that exists leaves the count as
        // it stands.
        m_restartsLeft = kRestarts;
        if (auto made = makeDetector(); !made.ok()) {
            becomeIdle();
            return std::move(made).error();
        }
    }
    auto state = std::make_shared<Consumer::State>();
    state->onFrame = std::move(onFrame);
    state->onFailure = std::move(onFailure);
    state->everyFrame = everyFrame;
    m_consumers.push_back(state);
    updateEveryFrame();
    return std::unique_ptr<Consumer>(new Consumer(*this, std::move(state)));
}

void HandPoseFeed::stop(const std::shared_ptr<Consumer::State>& state, bool keepTakenFrames)
{
    state->running = false;
    if (keepTakenFrames) {
        // Example: released when 41 frames were taken, the consumer can still get those up to 41
        // but not 42.
        state->lastFrame = m_sensing->taken.load();
        m_released.push_back(state);
    }
    m_consumers.erase(std::remove(m_consumers.begin(), m_consumers.end(), state), m_consumers.end());
    // The camera closes before the rule changes for the frames it sent.
    becomeIdle();
    updateEveryFrame();
}

void HandPoseFeed::becomeIdle()
{
    // Another consumer still needs the camera and the detector. Without one, the delay below
    // starts afresh each time, and its callback looks again at whether anyone runs before it
    // releases.
    if (!m_consumers.empty())
        return;
    closeCamera();
    m_release.cancel();
    if (m_detector)
        m_release = platform::Scheduler::current().after(kReleaseAfter, this, [this] {
            if (m_consumers.empty())
                releaseDetector();
        });
}

unsigned long long HandPoseFeed::framesTaken() const
{
    return m_sensing->taken.load();
}

void HandPoseFeed::updateEveryFrame()
{
    // One consumer that asks is enough, and the others then get the full rate too; with no
    // consumers the answer is false.
    m_sensing->everyFrame = std::any_of(m_consumers.begin(), m_consumers.end(),
                                        [](const auto& state) { return state->everyFrame; });
}

std::optional<platform::camera::CameraDevice> HandPoseFeed::camera() const
{
    if (!m_subscription)
        return std::nullopt;
    return m_camera;
}

platform::Result<void, HandPoseFeed::Failure> HandPoseFeed::openCamera(const QString& preferredDevice)
{
    closeCamera();
    const std::vector<platform::camera::CameraDevice> devices = m_broker.devices();
    if (devices.empty())
        return Failure{Failure::Kind::noCamera, QStringLiteral("no camera")};
    const auto preferred = std::find_if(devices.begin(), devices.end(),
                                        [&](const platform::camera::CameraDevice& d) { return d.id == preferredDevice; });
    const platform::camera::CameraDevice device = preferred != devices.end() ? *preferred : devices.front();
    // Raised before subscribing so the failure handler carries this opening's number. A failure
    // queued from opening 1 that arrives after opening 2 is then dropped in cameraLost().
    const quint64 generation = ++m_cameraGeneration;
    auto subscribed = m_broker.subscribe(
        device.id, QSize(kFrameWidth, kFrameHeight), CameraBroker::onExecutor(m_queue),
        // The subscription ends before the feed does, and no handler starts
        // after that.
        [this](const VideoFrame& frame) { handleFrame(frame); },
        [this, generation, id = device.id](const QString& reason) {
            QMetaObject::invokeMethod(
                this, [this, generation, id, reason] { cameraLost(generation, id, reason); }, Qt::QueuedConnection);
        });
    if (!subscribed.ok())
        return Failure{Failure::Kind::cameraRefused, subscribed.error().message()};
    m_subscription = std::move(subscribed.value());
    m_camera = device;
    static const platform::SystemLogger log(platform::AppIdentity::bundleIdentifier(), QStringLiteral("HandControl"));
    log.notice(QStringLiteral("HandControl: camera=%1").arg(device.name));
    return {};
}

void HandPoseFeed::closeCamera()
{
    // Destroyed on the main thread, not on the queue: the broker's delivery
    // may still run a handler there, which then finishes.
    m_subscription.reset();
}

platform::Result<void, HandPoseFeed::Failure> HandPoseFeed::makeDetector()
{
    std::unique_ptr<HandPoseDetector> made = m_factory ? m_factory() : nullptr;
    if (!made)
        return Failure{Failure::Kind::detector, QStringLiteral("This application was built without hand tracking.")};
    HandPoseDetector* raw = made.get();
    const QPointer<HandPoseFeed> self(this);
    // Compared by address: while start() below runs, m_detector isn't this detector yet, so a
    // failure reported then is left to the result of start(). One from a detector already replaced
    // is ignored as well.
    made->onFailed = [self, raw](const HandPoseDetector::Failure& failure) {
        if (self && self->m_detector.get() == raw)
            self->detectorFailed(failure);
    };
    if (!made->start()) {
        const QString message = made->errorString();
        appLog(QStringLiteral("hand pose: the detector did not start: ") + message);
        return Failure{Failure::Kind::detector, message};
    }
    // Whichever thread lets go of the detector last, it goes on the main
    // thread, where its objects live.
    m_detector = DetectorPointer(made.release(), [](HandPoseDetector* detector) {
        // handleFrame() can hold the last reference on the queue, hence the hop. Without an
        // application object the detector is deleted on the spot.
        QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() != app->thread())
            QMetaObject::invokeMethod(app, [detector] { delete detector; }, Qt::QueuedConnection);
        else
            delete detector;
    });
    m_sensing->setDetector(m_detector);
    return {};
}

void HandPoseFeed::releaseDetector()
{
    m_release.cancel();
    m_sensing->setDetector(nullptr);
    // No answer comes any more.
    m_released.clear();
    if (!m_detector)
        return;
    m_detector->onFailed = nullptr;
    m_detector.reset();
}

void HandPoseFeed::detectorFailed(const HandPoseDetector::Failure& failure)
{
    // This runs inside the detector's own call: it goes on a later turn.
    m_sensing->setDetector(nullptr);
    // The call has an empty body: its capture holds the old detector until the event is done,
    // while m_detector is free at once for a replacement.
    QMetaObject::invokeMethod(this, [failed = std::exchange(m_detector, nullptr)] {}, Qt::QueuedConnection);
    m_release.cancel();
    appLog(QStringLiteral("hand pose: the detector failed: ") + failure.message);
    if (m_consumers.empty())
        return; // the next start makes a new one
    // With one restart, the first lost process is replaced while the consumers and the camera stay
    // as they are; losing the replacement too fails them.
    if (failure.processGone && m_restartsLeft > 0) {
        --m_restartsLeft;
        appLog(QStringLiteral("hand pose: starting a new detector"));
        auto made = makeDetector();
        if (made.ok())
            return;
        failAll(made.error());
        return;
    }
    failAll({Failure::Kind::detector, failure.message});
}

void HandPoseFeed::cameraLost(quint64 generation, const QString& deviceId, const QString& reason)
{
    // The generation alone isn't enough: closing doesn't raise it, so a camera closed since then
    // is told by the missing subscription.
    if (generation != m_cameraGeneration || !m_subscription || m_subscription->deviceId() != deviceId)
        return;
    const std::vector<platform::camera::CameraDevice> devices = m_broker.devices();
    const bool stillThere = std::any_of(devices.begin(), devices.end(),
                                        [&](const platform::camera::CameraDevice& d) { return d.id == deviceId; });
    failAll({stillThere ? Failure::Kind::cameraError : Failure::Kind::cameraDisconnected, reason});
}

void HandPoseFeed::failAll(const Failure& failure)
{
    // The list is emptied and the feed idle before any failure handler is called, so a handler can
    // start a consumer again or destroy its handle without disturbing the loop below.
    std::vector<std::shared_ptr<Consumer::State>> failed = std::exchange(m_consumers, {});
    for (const auto& state : failed)
        state->running = false;
    updateEveryFrame();
    becomeIdle();
    for (const auto& state : failed) {
        if (state->onFailure)
            state->onFailure(failure);
    }
}

void HandPoseFeed::deliver(const HandPoseFrame& frame, unsigned long long number)
{
    // Frames come in the order they were taken: a released consumer past
    // its last frame gets no more.
    std::erase_if(m_released, [number](const auto& state) { return *state->lastFrame < number; });
    // A consumer may stop itself or another one while it handles the frame.
    std::vector<std::shared_ptr<Consumer::State>> consumers = m_consumers;
    consumers.insert(consumers.end(), m_released.begin(), m_released.end());
    for (const auto& state : consumers) {
        // Asked again for each one, since an earlier handler may have changed it. A consumer
        // released during this loop still gets the frame: its lastFrame is at least this number.
        if ((state->running || (state->lastFrame && number <= *state->lastFrame)) && state->onFrame)
            state->onFrame(frame);
    }
}

void HandPoseFeed::handleFrame(const VideoFrame& frame)
{
    Sensing& s = *m_sensing;
    const unsigned long long number = ++s.taken;
    // The rule runs on the host clock; consumers get the camera's own stamp, and the two are not
    // mixed.
    const double now = seconds(s.clock.now());
    // Example: after a hand at 10.0 s a frame at 11.9 s is analysed; from 12.0 s on, without a new
    // hand, it takes a frame count divisible by 3 or a consumer that wants every frame.
    if (!s.rule.take(now, s.everyFrame.load()))
        return;
    const DetectorPointer detector = s.currentDetector();
    if (!detector)
        return;
    const double time = seconds(frame.time());
    const QSize size(frame.width(), frame.height());
    // Weak, because Sensing owns the detector: a strong pointer in a callback the detector keeps
    // would hold both alive.
    const std::weak_ptr<Sensing> sensing = m_sensing;
    detector->detect(frame, [sensing, now, time, size, number](std::vector<DetectedHand> hands) {
        const std::shared_ptr<Sensing> alive = sensing.lock();
        if (!alive)
            return;
        const std::shared_ptr<SerialExecutor> queue = alive->queue.lock();
        if (!queue)
            return;
        // The frame rule has no lock, so analysed() must run on the queue whichever thread the
        // detector answers on.
        if (queue->isCurrent()) {
            Sensing::analysed(alive, std::move(hands), now, time, size, number);
            return;
        }
        queue->post([sensing, hands = std::move(hands), now, time, size, number]() mutable {
            if (const std::shared_ptr<Sensing> still = sensing.lock())
                Sensing::analysed(still, std::move(hands), now, time, size, number);
        });
    });
}

} // namespace nuvaro::hands
