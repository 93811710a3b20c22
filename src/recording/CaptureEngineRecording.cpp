// The capture engine's phases: start, the session's events, stop, cancel,
// pause and restart.
#include "recording/CaptureEngine.h"

#include "overlays/CameraBubble.h"
#include "overlays/ControlBar.h"
#include "overlays/CountdownOverlay.h"
#include "overlays/Teleprompter.h"

#include "platform/ProcessMemory.h"
#include "platform/camera/CameraBroker.h"

#include <QPointer>

namespace nuvaro::recording {

using namespace std::chrono_literals;
using Kind = RecordingSession::Event::Kind;

namespace {

QVariantMap eventOf(const QString& type, const QString& key, const QVariant& value)
{
    return {{QStringLiteral("type"), type}, {key, value}};
}

// On some platforms std::int64_t is long while qint64 is long long. Naming qint64 gives the stored
// value the same type everywhere.
QVariant integer(std::int64_t value)
{
    return QVariant::fromValue<qint64>(value);
}

} // namespace

// Deletion waits until control is back in the event loop, so an object can be released while one
// of its own callbacks is still on the stack, as when a button leads to a teardown.
void CaptureEngine::LaterDeleter::operator()(QObject* object) const
{
    if (object)
        object->deleteLater();
}

void CaptureEngine::send(QVariantMap event)
{
    if (m_onEvent)
        m_onEvent(event);
}

CaptureEngine::Millis CaptureEngine::now() const
{
    return platform::Scheduler::current().now();
}

// Pauses are taken out of the time since the start. Started at 10 s with 3 s of finished pauses,
// the result at 30 s is 17. If a pause has been open since 25 s it is 12, and it stays 12 until
// the pause ends.
int CaptureEngine::elapsedSeconds() const
{
    if (m_phase != Phase::Recording)
        return 0;
    const Millis at = now();
    Millis elapsed = at - m_recordingStart - m_pausedTotal;
    if (m_pausedSince)
        elapsed -= at - *m_pausedSince;
    return elapsed < 0ms ? 0 : static_cast<int>(elapsed / 1s);
}

std::optional<QRectF> CaptureEngine::controlBarFrame() const
{
    if (!m_controlBar)
        return std::nullopt;
    return m_controlBar->frame();
}

// The checks come before any state changes, so a refused call leaves a running recording
// untouched. Refusals are returned to the caller; failures after that arrive as "error" events.
std::optional<RecorderError> CaptureEngine::start(const StartOptions& options)
{
    if (m_phase != Phase::Idle)
        return RecorderError(QStringLiteral("A recording is already in progress"));
    // Display and window ids are 32-bit: a larger one would name another target.
    if (options.targetId < 0 || options.targetId > std::int64_t(UINT32_MAX))
        return RecorderError(QStringLiteral("The screen or window to record is not valid"));
    const QString script = options.teleprompterText.value_or(QString()).trimmed();
    const std::optional<platform::capture::ScreenInfo> screen = hudScreen(options);
    if (!screen)
        return RecorderError(QStringLiteral("No display is connected"));

    // tearDownHud() does not reset the camera flag, the toast flag or the pause total, so a new
    // recording has to clear what the last one left.
    m_cameraRemoved = false;
    m_silentToastShown = false;
    m_pausedSince.reset();
    m_pausedTotal = 0ms;
    m_currentOptions = options;

    // Must come before prepareSession(), which reads the camera session and the window numbers
    // created here.
    buildHud(options, script, *screen);

    // Set before the Esc watch starts, because both of its paths act only in this phase.
    m_phase = Phase::CountingDown;
    send(eventOf(QStringLiteral("countdown"), QStringLiteral("seconds"), integer(options.countdownSeconds)));
    watchEscape();
    prepareSession(options);

    // A count of 0 completes on a later turn even when dismissed: the
    // recording it belongs to must still be this one.
    const std::uint64_t recording = ++m_recordingNumber;
    m_countdown.reset(new overlays::CountdownOverlay(*screen, m_areaGlobal, m_registry.geometry()));
    // The phase alone could not tell two countdowns apart. If recording 4 is cancelled and 5 is
    // counting down, a late completion of 4 sees number 5 and does nothing.
    m_countdown->run(options.countdownSeconds, [self = QPointer<CaptureEngine>(this), options, recording] {
        if (self && self->m_recordingNumber == recording)
            self->beginCapture(options);
    });
    return std::nullopt;
}

void CaptureEngine::prepareSession(const StartOptions& options)
{
    RecordingSession::Options sessionOptions;
    sessionOptions.targetType = options.targetType;
    sessionOptions.targetId = options.targetId;
    sessionOptions.systemAudio = options.systemAudio;
    sessionOptions.mic = options.mic;
    sessionOptions.micDeviceId = options.micDeviceId;
    sessionOptions.voiceIsolation = options.voiceIsolation;
    sessionOptions.cameraSession = m_cameraSession;
    sessionOptions.excludedWindowNumbers = excludedWindows();
    // The session gets the area as the options gave it, relative to the screen, not the global
    // m_areaGlobal used for the display.
    if (options.targetType == QLatin1String("display"))
        sessionOptions.sourceRect = options.areaRect;

    std::shared_ptr<CaptureSession> session = m_sessionFactory(std::move(sessionOptions));
    // Connected before prepare(), so a failure while the sources are being opened is already
    // reported.
    session->setOnEvent([self = QPointer<CaptureEngine>(this)](const RecordingSession::Event& e) {
        if (self)
            self->handleSessionEvent(e);
    });
    std::optional<RecordingSession::LivePreview> preview;
    if (m_makeLivePreview)
        preview = m_makeLivePreview();
    session->setLivePreview(std::move(preview));
    session->setCameraComposite(!m_cameraRemoved);
    // The local pointer keeps the session alive through prepare() even if a Failed event resets
    // the member in the meantime.
    m_session = session;
    // A source may deliver its first sound a second or more after it is
    // opened (a device waking up, a sink rendering ahead): the countdown
    // gives it that time, and the movie has its sound from the first picture.
    session->prepare();
}

void CaptureEngine::beginCapture(const StartOptions& options)
{
    // The session may have failed during the countdown, in which case the engine is already idle
    // and there is nothing to start.
    if (m_phase != Phase::CountingDown || !m_session)
        return;
    m_countdown.reset();
    m_phase = Phase::Starting;
    // Esc cancels only the countdown; from here on the key is left to whatever application is
    // being recorded.
    stopWatchingEscape();
    const std::shared_ptr<CaptureSession> session = m_session;
    // Tracking starts before the session does, so a usable camera placement is passed on before
    // capture begins. Only window recordings with a bubble need it.
    if (options.targetType == QLatin1String("window") && m_bubble)
        startPlacementTracking(static_cast<std::uint32_t>(options.targetId));
    session->start();
}

// Started counts only while the engine is waiting for it, and the audio events only while
// recording. Finalizing, Stopped and Failed are accepted in any phase, as the session can fail
// before capture begins.
void CaptureEngine::handleSessionEvent(const RecordingSession::Event& e)
{
    switch (e.kind) {
    case Kind::Started:
        if (m_phase == Phase::Starting)
            onStarted(e.text);
        return;
    case Kind::Stopped:
        tearDownHud();
        m_session.reset();
        // The engine is idle before the event goes out, so a listener that calls start() from its
        // handler is not refused.
        m_phase = Phase::Idle;
        platform::releaseFreeMemorySoon();
        send(eventOf(QStringLiteral("stopped"), QStringLiteral("filePath"), e.text));
        return;
    case Kind::Failed:
        tearDownHud();
        m_session.reset();
        m_phase = Phase::Idle;
        platform::releaseFreeMemorySoon();
        send(eventOf(QStringLiteral("error"), QStringLiteral("message"), e.text));
        return;
    // The display goes away at once, but m_session is kept until Stopped or Failed arrives. Until
    // then start() is refused and stop() does nothing.
    case Kind::Finalizing:
        m_phase = Phase::Finalizing;
        tearDownHud();
        send(QStringLiteral("finalizing"));
        return;
    case Kind::AudioSilent:
    case Kind::AudioOk:
    case Kind::AudioNone:
        if (m_phase == Phase::Recording)
            onAudioEvent(e.kind);
        return;
    }
}

void CaptureEngine::onStarted(const QString& targetName)
{
    m_phase = Phase::Recording;
    // The clock starts when the session reports that it runs, so the countdown and the time taken
    // to open the sources are not counted.
    m_recordingStart = now();
    m_pausedSince.reset();
    m_pausedTotal = 0ms;
    if (m_teleprompter)
        m_teleprompter->play();
    m_statusItem.setRecording(true, 0);
    excludeToasts();
    m_durationTimer.cancel();
    m_durationTimer = platform::Scheduler::current().every(1s, this, [this] { durationTick(); });
    send(eventOf(QStringLiteral("started"), QStringLiteral("targetName"), targetName));
}

void CaptureEngine::durationTick()
{
    if (isPaused() || m_phase != Phase::Recording)
        return;
    // Recomputed from the clock instead of counting ticks, so a late or missed tick does not make
    // the time drift.
    const int seconds = elapsedSeconds();
    if (m_controlBar)
        m_controlBar->setElapsed(seconds);
    m_statusItem.setRecording(true, seconds);
    send(eventOf(QStringLiteral("duration"), QStringLiteral("seconds"), integer(seconds)));
}

void CaptureEngine::onAudioEvent(Kind kind)
{
    using Warning = overlays::ControlBar::Warning;
    switch (kind) {
    case Kind::AudioSilent:
        if (m_controlBar)
            m_controlBar->showWarning(Warning::MicSilent);
        // The toast appears once per recording, while the bar's warning returns each time the
        // microphone falls silent.
        if (!m_silentToastShown) {
            m_silentToastShown = true;
            m_toast.show(m_labels.micSilent, QStringLiteral("error"), QUrl(), 5);
        }
        send(QStringLiteral("audioSilent"));
        return;
    case Kind::AudioOk:
        // Only the silent microphone warning is withdrawn; a NoSound warning stays.
        if (m_controlBar && m_controlBar->warning() == Warning::MicSilent)
            m_controlBar->hideWarning();
        send(QStringLiteral("audioOK"));
        return;
    case Kind::AudioNone:
        if (m_controlBar)
            m_controlBar->showWarning(Warning::NoSound);
        send(QStringLiteral("audioNone"));
        return;
    default:
        return;
    }
}

// During the countdown there is nothing to save, so stopping means cancelling. Later it only asks
// the session to stop, and the phase changes when the session's own events arrive.
void CaptureEngine::stop()
{
    switch (m_phase) {
    case Phase::CountingDown:
        cancel();
        return;
    case Phase::Starting:
    case Phase::Recording:
        if (m_session)
            m_session->stop();
        return;
    case Phase::Idle:
    case Phase::Finalizing:
        return;
    }
}

void CaptureEngine::cancel()
{
    if (!isActive())
        return;
    // The member is emptied and the handler removed before the session is cancelled, so its
    // closing events cannot send "stopped" after "cancelled" or tear down a recording started
    // since.
    if (const std::shared_ptr<CaptureSession> session = std::exchange(m_session, nullptr)) {
        session->setOnEvent({});
        session->cancel();
    }
    tearDownHud();
    m_phase = Phase::Idle;
    send(QStringLiteral("cancelled"));
}

void CaptureEngine::togglePause()
{
    if (m_phase != Phase::Recording || !m_session)
        return;
    // m_pausedSince doubles as the paused flag. Pausing at 40 s and resuming at 55 s adds 15 s to
    // m_pausedTotal.
    if (!m_pausedSince) {
        m_pausedSince = now();
        m_session->pause();
        // Read before the teleprompter is paused, so that resuming does not set going a text the
        // user had already halted.
        m_teleprompterWasPlaying = m_teleprompter && m_teleprompter->isPlaying();
        if (m_teleprompter)
            m_teleprompter->pause();
        if (m_controlBar)
            m_controlBar->setPaused(true);
        send(QStringLiteral("paused"));
        return;
    }
    m_pausedTotal += now() - *m_pausedSince;
    m_pausedSince.reset();
    m_session->resume();
    if (m_teleprompterWasPlaying && m_teleprompter)
        m_teleprompter->play();
    if (m_controlBar)
        m_controlBar->setPaused(false);
    m_statusItem.setRecording(true, elapsedSeconds());
    send(QStringLiteral("resumed"));
}

void CaptureEngine::restart()
{
    if (!isActive() || !m_currentOptions)
        return;
    // A copy, because the options must outlast cancel() and travel into the queued call.
    const StartOptions options = *m_currentOptions;
    cancel();
    // Queued so that the callback which asked for the restart can return, and the old display
    // objects can go, before new ones are built.
    QMetaObject::invokeMethod(
        this,
        [this, options] {
            // Another recording may have been started before this turn came; it takes precedence.
            if (m_phase != Phase::Idle)
                return;
            // Nobody is waiting for a return value here, so a refusal is sent as an event.
            if (const std::optional<RecorderError> error = start(options))
                send(eventOf(QStringLiteral("error"), QStringLiteral("message"), error->description()));
        },
        Qt::QueuedConnection);
}

} // namespace nuvaro::recording
