/*
 * Runs one consumer of the hand-pose feed for Hand Control: it passes each frame's samples and
 * time to the frame handler, turns feed failures into signals, and keeps a gesture engine whose
 * config follows the settings and whose screen follows the desktop. openCamera() closes what was
 * open, starts the consumer, then renews the engine and watches the screens; stopCamera() ends the
 * watching and releases the consumer.
 */
#include "hands/HandPosePipeline.h"

#include "hands/HandControlSettings.h"
#include "platform/AppLog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

namespace nuvaro::hands {

// The engine exists from here on, so a settings change before the first openCamera() has a config
// to write to.
HandPosePipeline::HandPosePipeline(HandPoseFeed& feed, HandControlSettings& settings, QObject* parent)
    : QObject(parent), m_feed(feed), m_settings(settings), m_engine(std::make_unique<HandGestureEngine>(desktopBounds()))
{
    // The announcement comes before the new value is stored: read it on a
    // later turn of the main loop.
    connect(&m_settings, &HandControlSettings::aboutToChange, this, &HandPosePipeline::applySettings,
            Qt::QueuedConnection);
}

HandPosePipeline::~HandPosePipeline()
{
    stopCamera();
}

void HandPosePipeline::setFrameHandler(FrameHandler handler)
{
    m_handler = std::move(handler);
}

platform::Result<void, HandPoseFeed::Failure> HandPosePipeline::openCamera()
{
    stopCamera();
    const QPointer<HandPosePipeline> self(this);
    // Frames taken before the camera closes still come (the frame handler
    // ignores them where Hand Control's state says so), unless the camera
    // opened again: the new consumer gets those itself.
    const quint64 opening = ++m_opening;
    auto started = m_feed.start(
        false,
        [self, opening](const HandPoseFrame& frame) {
            if (self && self->m_opening == opening && self->m_handler)
                self->m_handler(frame.samples, frame.time);
        },
        [self](const HandPoseFeed::Failure& failure) {
            // Needs no check of the opening: the feed tells only consumers it still runs, and a
            // released one isn't among them.
            if (self)
                self->consumerFailed(failure);
        });
    if (!started.ok())
        return std::move(started).error();
    m_consumer = std::move(started.value());
    resetEngine();
    watchScreens();
    return {};
}

void HandPosePipeline::stopCamera()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_screenWatch))
        disconnect(connection);
    m_screenWatch.clear();
    // Released rather than just destroyed, so that frames already taken still arrive; the handle's
    // destructor then finds it stopped.
    if (m_consumer)
        m_consumer->release();
    m_consumer.reset();
}

void HandPosePipeline::consumerFailed(const HandPoseFeed::Failure& failure)
{
    // Closed before the signals, so a slot that opens the camera again doesn't have it closed
    // after it returns.
    stopCamera();
    using Kind = HandPoseFeed::Failure::Kind;
    if (failure.kind == Kind::detector) {
        Q_EMIT detectorFailed(failure.message);
        return;
    }
    appLog(failure.kind == Kind::cameraDisconnected ? QStringLiteral("hand control: camera disconnected, turning off")
                                                    : QStringLiteral("hand control: camera session error, turning off"));
    Q_EMIT cameraFailed();
}

void HandPosePipeline::resetEngine()
{
    // A new engine has a default config, so the settings are written again; gesture state from
    // before goes with the old one.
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
    // The rectangle around all screens, gaps included: two of 1920 x 1080 side by side give 3840 x
    // 1080, and one left of the origin gives a negative left edge.
    for (const QScreen* screen : QGuiApplication::screens())
        bounds = bounds.united(QRectF(screen->geometry()));
    return bounds;
}

} // namespace nuvaro::hands
