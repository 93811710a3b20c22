// The panel model's microphone, access and start operations: the level
// history and the silence watch, the microphone choice, the access
// requests and the start that ends in one RecorderChoice.
#include "recorder/RecorderPanelModel.h"

#include "status/PermissionsWindowController.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace nuvaro::recorder {

using overlays::RecorderChoice;
using Media = RecorderDevices::Media;

namespace {

// `answer` runs for the first call only: an engine that answers twice must
// not start two recordings.
std::function<void(bool)> once(std::function<void(bool)> answer)
{
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(answer));
    return [pending](bool granted) {
        if (auto answer = std::exchange(*pending, nullptr))
            answer(granted);
    };
}

// Asks the engine for access to `media`; `answer` runs once, on a later
// turn and only while `context` lives. An engine that cannot be asked
// grants nothing.
void askAccess(const RecorderDevices& devices, Media media, QObject* context, std::function<void(bool)> answer)
{
    auto first = once(std::move(answer));
    if (devices.requestAccess)
        devices.requestAccess(media, context, first);
    else
        QMetaObject::invokeMethod(context, [first] { first(false); }, Qt::QueuedConnection);
}

} // namespace

// --- Levels and silence.

void RecorderPanelModel::push(float level)
{
    if (!m_visible)
        return;
    if (!std::isfinite(level))
        level = 0;
    // Compared as the meter's own float: exactly 0.035 is not sound.
    if (level > soundLevel)
        m_lastMicSound = platform::Clock::current().now();
    // A bar never falls by more than 22 % from one level to the next.
    const double previous = m_levels.isEmpty() ? 0.0 : m_levels.back();
    QList<double> levels = m_levels;
    if (!levels.isEmpty())
        levels.removeFirst();
    levels.append(std::max(double(level), 0.78 * previous));
    setLevels(levels);
}

void RecorderPanelModel::watchSilence()
{
    m_lastMicSound = platform::Clock::current().now();
    setMicSilent(false);
    m_silenceTimer.cancel();
    m_silenceTimer = platform::Scheduler::current().every(silenceTick, this, [this] {
        const qint64 quiet = m_lastMicSound.msecsTo(platform::Clock::current().now());
        setMicSilent(m_visible && m_micOn && quiet >= qint64(silencePeriod.count()));
    });
}

void RecorderPanelModel::stopMeter()
{
    Batch batch(*this);
    m_meter.stop();
    setLevels(QList<double>(barCount, 0.0));
    m_silenceTimer.cancel();
    m_silenceTimer = {};
    setMicSilent(false);
}

void RecorderPanelModel::refreshMeter()
{
    if (m_visible && m_micOn && m_micAccess == MicAccess::granted && m_micDeviceId) {
        m_meter.start(*m_micDeviceId);
        watchSilence();
    } else {
        stopMeter();
    }
}

// --- The microphone.

void RecorderPanelModel::persistMic()
{
    m_defaults.setValue(micKey, m_micOn && m_micDeviceId ? *m_micDeviceId : QString());
}

void RecorderPanelModel::ensureMicAccess(std::function<void(bool granted)> then)
{
    if (m_micAccess == MicAccess::unknown)
        setPermissionPrompt(true);
    askAccess(m_devices, Media::audio, this, [this, then](bool granted) {
        Batch batch(*this);
        setPermissionPrompt(false);
        setMicAccess(granted ? MicAccess::granted : MicAccess::denied);
        refreshMeter();
        if (then)
            then(granted);
    });
}

void RecorderPanelModel::setMic(bool on)
{
    Batch batch(*this);
    if (on && !m_micDeviceId && !m_mics.empty())
        setMicDeviceId(m_mics.front().id);
    setMicOn(on && m_micDeviceId.has_value());
    persistMic();
    if (m_micOn)
        ensureMicAccess({});
    else
        refreshMeter();
}

void RecorderPanelModel::selectMic(const QString& deviceId)
{
    // "" is how the store says "off", never a device.
    if (deviceId.isEmpty())
        return;
    Batch batch(*this);
    setMicDeviceId(deviceId);
    setMicOn(true);
    persistMic();
    ensureMicAccess({});
}

void RecorderPanelModel::openMicrophoneSettings()
{
    status::PermissionsWindowController::present({}, status::PermissionKind::Microphone);
}

// --- Visibility.

void RecorderPanelModel::panelDidAppear()
{
    Batch batch(*this);
    m_visible = true;
    if (m_micOn)
        ensureMicAccess({});
    else
        refreshMeter();
}

void RecorderPanelModel::panelWillDisappear()
{
    Batch batch(*this);
    m_visible = false;
    // Answers still on their way belong to a start that is over.
    ++m_startToken;
    setStarting(false);
    setPickerOpen(false);
    setPermissionPrompt(false);
    stopMeter();
}

// --- Start.

void RecorderPanelModel::start()
{
    if (m_starting || !m_visible || m_stage != Stage::setup)
        return;
    Batch batch(*this);
    overlays::recorderHaptic(platform::HapticFeedback::Pattern::LevelChange);
    if (m_source == Source::window && !(m_window && windowIsOpen && windowIsOpen(m_window->id))) {
        setWindow(std::nullopt);
        m_startAfterPick = true;
        if (onPickWindow)
            onPickWindow();
        return;
    }
    setStarting(true);
    const int token = ++m_startToken;
    if (m_micOn && m_micDeviceId)
        ensureMicAccess([this, token](bool granted) { cameraStep(granted, token); });
    else
        cameraStep(false, token);
}

void RecorderPanelModel::cameraStep(bool micOK, int token)
{
    if (token != m_startToken)
        return;
    if (!m_cameraId && !m_handGestures) {
        finishStart(micOK, false);
        return;
    }
    // The camera is needed, for the bubble, for hand signs or both.
    if (!(m_devices.authorization && m_devices.authorization(Media::video)))
        setPermissionPrompt(true);
    askAccess(m_devices, Media::video, this, [this, token, micOK](bool granted) {
        if (token != m_startToken)
            return;
        Batch batch(*this);
        setPermissionPrompt(false);
        finishStart(micOK, granted);
    });
}

void RecorderPanelModel::finishStart(bool micOK, bool camOK)
{
    RecorderChoice choice;
    choice.source = m_source;
    choice.cameraId = camOK ? m_cameraId : std::nullopt;
    choice.micId = micOK && m_micOn ? m_micDeviceId : std::nullopt;
    choice.systemAudio = m_systemAudio;
    choice.countdown = m_countdown;
    if (m_note)
        choice.script = script(*m_note);
    choice.speed = m_speed;
    if (m_source == Source::display)
        choice.displayId = m_displayId;
    if (m_source == Source::window && m_window)
        choice.windowId = m_window->id;
    if (m_source == Source::area)
        choice.area = m_area;
    choice.bubbleShape = m_bubbleShape;
    choice.handGestures = m_handGestures && camOK;
    stopMeter();
    if (onStart)
        onStart(choice);
}

} // namespace nuvaro::recorder
