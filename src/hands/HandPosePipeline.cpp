#include "hands/HandPosePipeline.h"

#include "hands/HandControlSettings.h"
#include "platform/AppIdentity.h"
#include "platform/AppLog.h"
#include "platform/SystemLog.h"
#include "platform/camera/CameraBroker.h"
#include "platform/camera/HandPoseDetector.h"
#include "platform/media/HostClock.h"
#include "platform/media/SerialExecutor.h"
#include "platform/media/VideoFrame.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace nuvaro::hands {

using platform::camera::CameraBroker;
using platform::camera::DetectedHand;
using platform::media::SerialExecutor;
using platform::media::VideoFrame;

namespace {

double seconds(std::chrono::nanoseconds time)
{
    return std::chrono::duration<double>(time).count();
}

} // namespace

// What the queue works with. Shared with the work items in flight, so that a
// detector answering late, or a hop to the main thread arriving after the
// pipeline is gone, finds it still there and does nothing.
struct HandPosePipeline::Sensing {
    Sensing(platform::camera::HandPoseDetector& detector, platform::media::HostClock& clock,
            std::weak_ptr<SerialExecutor> queue)
        : detector(detector), clock(clock), queue(std::move(queue))
    {
    }

    platform::camera::HandPoseDetector& detector;
    platform::media::HostClock& clock;
    std::weak_ptr<SerialExecutor> queue;

    // Queue only.
    quint64 frameIndex = 0;
    double lastHandTime = 0;

    std::mutex inFlightMutex;
    int inFlight = 0;

    // Main thread only: null once the pipeline is gone.
    HandPosePipeline* owner = nullptr;
    FrameHandler handler;

    // On the queue, with what the detector found in a frame taken at `now`.
    static void analysed(const std::shared_ptr<Sensing>& self, std::vector<DetectedHand> hands, double now,
                         double time);
};

void HandPosePipeline::Sensing::analysed(const std::shared_ptr<Sensing>& self, std::vector<DetectedHand> hands,
                                         double now, double time)
{
    std::vector<HandSample> samples;
    samples.reserve(hands.size());
    for (const DetectedHand& hand : hands) {
        if (auto sample = HandSample::makeFromMediaPipe(hand.landmarks, hand.score))
            samples.push_back(*sample);
    }
    if (!samples.empty())
        self->lastHandTime = now;
    {
        std::lock_guard lock(self->inFlightMutex);
        if (self->inFlight >= kMaxWaiting)
            return;
        ++self->inFlight;
    }
    // qApp outlives every pipeline; whether this one still exists is asked
    // on the main thread, where it is destroyed.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, samples = std::move(samples), time]() {
            {
                std::lock_guard lock(self->inFlightMutex);
                --self->inFlight;
            }
            if (self->owner && self->handler)
                self->handler(samples, time);
        },
        Qt::QueuedConnection);
}

HandPosePipeline::HandPosePipeline(platform::camera::CameraBroker& broker, platform::camera::HandPoseDetector& detector,
                                   HandControlSettings& settings, platform::media::HostClock& clock, QObject* parent)
    : QObject(parent),
      m_broker(broker),
      m_settings(settings),
      m_queue(std::make_shared<SerialExecutor>(QStringLiteral("nuvaro.desktop.handcontrol"), clock)),
      m_sensing(std::make_shared<Sensing>(detector, clock, m_queue)),
      m_engine(std::make_unique<HandGestureEngine>(desktopBounds()))
{
    m_sensing->owner = this;
    // The announcement comes before the new value is stored: read it on a
    // later turn of the main loop.
    connect(&m_settings, &HandControlSettings::aboutToChange, this, &HandPosePipeline::applySettings,
            Qt::QueuedConnection);
}

HandPosePipeline::~HandPosePipeline()
{
    stopCamera();
    m_sensing->owner = nullptr;
    // Analysis already queued finishes; nothing reaches the handler any more.
    m_queue->stop();
}

void HandPosePipeline::setFrameHandler(FrameHandler handler)
{
    m_sensing->handler = std::move(handler);
}

bool HandPosePipeline::openCamera()
{
    stopCamera();
    const std::vector<platform::camera::CameraDevice> devices = m_broker.devices();
    if (devices.empty())
        return false;
    const platform::camera::CameraDevice device = devices.front();
    const quint64 generation = ++m_generation;
    auto subscribed = m_broker.subscribe(
        device.id, QSize(kFrameWidth, kFrameHeight), CameraBroker::onExecutor(m_queue),
        // The subscription ends before the pipeline does, and no handler
        // starts after that.
        [this](const VideoFrame& frame) { handleFrame(frame); },
        [this, generation, id = device.id](const QString&) {
            QMetaObject::invokeMethod(this, [this, generation, id] { cameraLost(generation, id); },
                                      Qt::QueuedConnection);
        });
    if (!subscribed.ok())
        return false;
    m_subscription = std::move(subscribed.value());

    resetEngine();
    static const platform::SystemLogger log(platform::AppIdentity::bundleIdentifier(), QStringLiteral("HandControl"));
    log.notice(QStringLiteral("HandControl: camera=%1").arg(device.name));
    watchScreens();
    return true;
}

void HandPosePipeline::stopCamera()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_screenWatch))
        disconnect(connection);
    m_screenWatch.clear();
    if (!m_subscription)
        return;
    // Destroyed on the main thread, not on the queue: the broker's delivery
    // may still run a handler there, which then finishes.
    m_subscription.reset();
}

void HandPosePipeline::cameraLost(quint64 generation, const QString& deviceId)
{
    if (generation != m_generation || !m_subscription || m_subscription->deviceId() != deviceId)
        return;
    const std::vector<platform::camera::CameraDevice> devices = m_broker.devices();
    const bool stillThere = std::any_of(devices.begin(), devices.end(),
                                        [&](const platform::camera::CameraDevice& d) { return d.id == deviceId; });
    appLog(stillThere ? QStringLiteral("hand control: camera session error, turning off")
                      : QStringLiteral("hand control: camera disconnected, turning off"));
    Q_EMIT cameraFailed();
}

void HandPosePipeline::resetEngine()
{
    m_engine = std::make_unique<HandGestureEngine>(desktopBounds());
    applySettings();
}

void HandPosePipeline::applySettings()
{
    HandGestureConfig& config = m_engine->config;
    config.countHold = m_settings.holdSeconds();
    config.palmScrollEnabled = m_settings.palmScroll();
    config.scrollGain = m_settings.scrollSpeed() * 4;
}

void HandPosePipeline::watchScreens()
{
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui)
        return;
    const auto refresh = [this] { m_engine->screen = desktopBounds(); };
    const auto watch = [this, refresh](QScreen* screen) {
        m_screenWatch.append(connect(screen, &QScreen::geometryChanged, this, refresh));
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    m_screenWatch.append(connect(gui, &QGuiApplication::screenAdded, this, [refresh, watch](QScreen* screen) {
        watch(screen);
        refresh();
    }));
    // Sent while the screen is still listed: look once it is gone.
    m_screenWatch.append(connect(gui, &QGuiApplication::screenRemoved, this, refresh, Qt::QueuedConnection));
}

QRectF HandPosePipeline::desktopBounds()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    QRectF bounds;
    for (const QScreen* screen : QGuiApplication::screens())
        bounds = bounds.united(QRectF(screen->geometry()));
    return bounds;
}

void HandPosePipeline::handleFrame(const VideoFrame& frame)
{
    Sensing& s = *m_sensing;
    const double now = seconds(s.clock.now());
    ++s.frameIndex;
    if (now - s.lastHandTime >= kHandlessAfter && s.frameIndex % 3 != 0)
        return;
    const double time = seconds(frame.time());
    const std::weak_ptr<Sensing> sensing = m_sensing;
    s.detector.detect(frame, [sensing, now, time](std::vector<DetectedHand> hands) {
        const std::shared_ptr<Sensing> alive = sensing.lock();
        if (!alive)
            return;
        const std::shared_ptr<SerialExecutor> queue = alive->queue.lock();
        if (!queue)
            return;
        if (queue->isCurrent()) {
            Sensing::analysed(alive, std::move(hands), now, time);
            return;
        }
        queue->post([sensing, hands = std::move(hands), now, time]() mutable {
            if (const std::shared_ptr<Sensing> still = sensing.lock())
                Sensing::analysed(still, std::move(hands), now, time);
        });
    });
}

} // namespace nuvaro::hands
