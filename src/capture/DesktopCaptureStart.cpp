// The road from a wish to record to a running engine: the panel, the
// permissions, the target (asking the user when the choice does not say),
// device access and the start options.

#include "capture/DesktopCapture.h"

#include "recorder/RecorderPanelModel.h"
#include "status/CaptureSettings.h"

#include <QPointer>

namespace nuvaro::capture {

using overlays::RecorderChoice;
using platform::capture::ScreenInfo;
using recorder::RecorderPanelModel;
using MediaType = CaptureHubSeams::MediaType;
using PickMode = CaptureHubSeams::PickMode;

namespace {

// The store given in the seams wins and the standard one stands in when there is none, so callers
// get a usable reference either way.
platform::Defaults& defaultsOf(const CaptureHubSeams& seams)
{
    return seams.defaults ? *seams.defaults : platform::Defaults::standard();
}

// "capture.cameraId" / "capture.micId": a string names the device (empty:
// none); a missing key means the system's default.
std::optional<QString> savedDevice(const platform::Defaults& defaults, const QString& key,
                                   const std::optional<QString>& systemDefault)
{
    const QVariant value = defaults.value(key);
    // The stored type decides, not just its presence. A saved "cam-2" gives cam-2, a saved empty
    // string gives none, a missing key gives the system's default, and a value of another type
    // ends at the last line as none.
    if (value.typeId() == QMetaType::QString) {
        const QString id = value.toString();
        return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    }
    if (!value.isValid())
        return systemDefault;
    return std::nullopt;
}

const QString kPickDisplayHint = QStringLiteral("Click the screen to record · Esc to cancel");
const QString kPickWindowHint = QStringLiteral("Hover a window and click to record it · Esc to cancel");
const QString kRecordScreen = QStringLiteral("Record this screen");
const QString kSelectWindow = QStringLiteral("Select this window");

} // namespace

// Guards both openPanel and start. A missing engineIdle seam counts as idle. The m_awaitingAccess
// flag covers the time when the access questions are still open: the engine is idle then, so
// without the flag a second start would pass.
bool DesktopCapture::canStart() const
{
    const bool idle = !seams().engineIdle || seams().engineIdle();
    return idle && !m_awaitingAccess && !ask(seams().pickerActive) && !ask(seams().areaSelectorActive);
}

// The panel may open much later than this call, after the user has dealt with the permissions, so
// the callback holds the hub weakly and carries its own copy of the preset.
void DesktopCapture::openPanel(std::optional<Source> preset)
{
    if (!canStart())
        return;
    const QPointer<DesktopCapture> self(this);
    withPermissions([self, preset] {
        if (self)
            call(self->seams().showPanel, preset);
    });
}

// Runs the action at once when nothing is left to grant, or when no seam can tell. Otherwise the
// action waits in the permissions window's callback and is dropped if the answer is no. It can
// therefore outlive this call and the hub, so callers must capture the hub weakly.
void DesktopCapture::withPermissions(std::function<void()> action)
{
    if (!seams().requiredGranted || seams().requiredGranted()) {
        action();
        return;
    }
    call(seams().activate);
    // Without a permissions window nobody can grant them: the request drops.
    if (!m_services.presentPermissions)
        return;
    m_services.presentPermissions([action = std::move(action)](bool granted) {
        if (granted)
            action();
    });
}

// The first step of a recording: start leads through withPermissions to pickTarget, and from there
// to begin, which asks for the devices and starts the engine. The panel is closed before the
// permissions are checked, so it stays closed even if they are refused.
void DesktopCapture::start(const RecorderChoice& choice)
{
    if (!canStart())
        return;
    call(seams().closePanel);
    const QPointer<DesktopCapture> self(this);
    withPermissions([self, choice] {
        if (self)
            self->pickTarget(choice);
    });
}

// Settles what to record. A choice that already names a usable target goes straight to begin. An
// area without one opens the area selector, while a window or display without one leaves the
// switch by break and reaches the shared picker at the end.
void DesktopCapture::pickTarget(const RecorderChoice& choice)
{
    const std::vector<ScreenInfo> screens = ask(seams().screens);
    const QPointer<DesktopCapture> self(this);
    switch (choice.source) {
    case Source::area: {
        // A preset area counts only while its display is still present: one drawn on display 5
        // with only displays 1 and 2 attached opens the selector instead.
        if (choice.area && overlays::capturedScreen(screens, choice.area->displayId)) {
            begin(choice, QStringLiteral("display"), choice.area->displayId, choice.area->rect);
            return;
        }
        if (!seams().selectArea)
            return;
        // Taken as a pointer now because the callback must be able to save the area after the hub
        // is gone, when the seams can no longer be reached. The store has to outlive the
        // selection.
        platform::Defaults* defaults = &defaultsOf(seams());
        seams().selectArea(RecorderChoice::savedArea(screens, *defaults),
                           [self, choice, defaults](const std::optional<RecorderChoice::Area>& area) {
                               if (!area)
                                   return;
                               // The area is the user's next default even when the
                               // recording can no longer start.
                               RecorderChoice::setSavedArea(area, *defaults);
                               if (self)
                                   self->begin(choice, QStringLiteral("display"), area->displayId, area->rect);
                           });
        return;
    }
    case Source::window:
        // A window can close between being chosen and the start, so its id is checked again; a
        // closed one leads to the picker.
        if (choice.windowId && ask(seams().windowOpen, *choice.windowId)) {
            begin(choice, QStringLiteral("window"), *choice.windowId, std::nullopt);
            return;
        }
        break;
    case Source::display:
        if (choice.displayId) {
            begin(choice, QStringLiteral("display"), *choice.displayId, std::nullopt);
            return;
        }
        // With a single screen there is nothing to ask. Two or more screens, or none, go on to the
        // picker.
        if (screens.size() == 1) {
            std::uint32_t id = overlays::recorderDisplayId(screens.front());
            // An id of 0 means the screen gave no usable display id, so the primary display's id
            // takes its place.
            if (id == 0)
                id = ask(seams().primaryDisplayId);
            begin(choice, QStringLiteral("display"), id, std::nullopt);
            return;
        }
        break;
    }
    if (!seams().pick)
        return;
    const bool window = choice.source == Source::window;
    seams().pick(window ? PickMode::Window : PickMode::Display, window ? kPickWindowHint : kPickDisplayHint,
                 window ? kSelectWindow : kRecordScreen,
                 [self, choice](const std::optional<CaptureHubSeams::Pick>& pick) {
                     // An empty pick means nothing was chosen, and then nothing starts. The
                     // target's type and id both come from the pick, not from the choice.
                     if (self && pick)
                         self->begin(choice, pick->type, pick->id, std::nullopt);
                 });
}

// Turns the user's choice and the settled target into what the engine takes. The options still
// assume that microphone and camera are allowed; begin strikes them out again once the answers are
// in.
DesktopCapture::StartOptions DesktopCapture::startOptions(const RecorderChoice& choice, const QString& type,
                                                          std::int64_t id, const std::optional<QRectF>& area,
                                                          bool voiceIsolation)
{
    StartOptions options;
    options.targetType = type;
    options.targetId = id;
    options.systemAudio = choice.systemAudio;
    // The flag and the device id must agree: no chosen id means no microphone, and begin clears
    // both together.
    options.mic = choice.micId.has_value();
    options.micDeviceId = choice.micId;
    options.voiceIsolation = voiceIsolation;
    options.cameraDeviceId = choice.cameraId;
    // The choice only says yes or no; a countdown that is on lasts 3 seconds, and 0 means none.
    options.countdownSeconds = choice.countdown ? 3 : 0;
    options.areaRect = area;
    options.teleprompterText = choice.script;
    options.teleprompterSpeed = choice.speed;
    options.cameraShape = choice.bubbleShape;
    options.cameraShapeSwitching = true;
    options.glassChrome = true;
    options.gestureHint = choice.handGestures ? std::optional<QString>(gestureHint) : std::nullopt;
    options.controlBarPositionKey = controlBarKey;
    return options;
}

// Asks for device access one question after the other and then starts the engine with what was
// granted. A refused device does not stop the recording: with the microphone refused and the
// camera granted, it starts with the camera alone.
void DesktopCapture::begin(const RecorderChoice& choice, const QString& type, std::int64_t id,
                           const std::optional<QRectF>& area)
{
    // Without settings, voice isolation and the countdown sounds are both on.
    const bool voiceIsolation = m_services.settings ? m_services.settings->voiceIsolation() : true;
    StartOptions options = startOptions(choice, type, id, area, voiceIsolation);
    m_gesturesWanted = choice.handGestures;
    call(seams().setCountdownSounds, m_services.settings ? m_services.settings->playSounds() : true);

    const QPointer<DesktopCapture> self(this);
    // Holds its own copy of the options, since choice and area are references that may be gone
    // when the answers come. It is mutable because a refusal edits that copy.
    auto startWith = [self, options](bool micGranted, bool cameraGranted) mutable {
        if (!self)
            return;
        // Cleared before the engine is asked, so a start that the engine refuses does not block
        // the next one.
        self->m_awaitingAccess = false;
        if (!micGranted) {
            options.mic = false;
            options.micDeviceId.reset();
        }
        if (!cameraGranted)
            options.cameraDeviceId.reset();
        if (!self->seams().startEngine)
            return;
        // A returned text is the reason why the engine did not start; an empty result means that
        // it did.
        if (const std::optional<QString> refusal = self->seams().startEngine(options))
            self->toast(*refusal, QStringLiteral("error"), {}, kStartErrorSeconds);
    };
    // Copied out of the seams because the first answer's callback needs it again for the camera
    // question.
    const auto access = seams().requestAccess;
    if (!access) {
        // With no way to ask, both devices count as refused and only the target, with system audio
        // if chosen, is recorded.
        startWith(false, false);
        return;
    }
    // The microphone is asked about always, then the camera, so the system
    // never shows both prompts at once. The answers may come on later turns
    // (the probes wait on the sound server elsewhere): until then no other
    // start begins, and a hub gone by then asks and starts nothing.
    m_awaitingAccess = true;
    access(MediaType::Audio, [self, access, startWith](bool micGranted) mutable {
        if (!self)
            return;
        access(MediaType::Video, [micGranted, startWith](bool cameraGranted) mutable {
            startWith(micGranted, cameraGranted);
        });
    });
}

// Rebuilds a choice from the saved settings for a start without the panel's input. No display or
// window is restored here, and the script is left empty.
RecorderChoice DesktopCapture::savedChoice(Source source, platform::Defaults& defaults,
                                           const std::optional<QString>& defaultCamera,
                                           const std::optional<QString>& defaultMicrophone,
                                           const std::vector<ScreenInfo>& screens)
{
    RecorderChoice choice;
    choice.source = source;
    choice.cameraId = savedDevice(defaults, RecorderPanelModel::cameraKey, defaultCamera);
    choice.micId = savedDevice(defaults, RecorderPanelModel::micKey, defaultMicrophone);
    choice.systemAudio = defaults.value(RecorderPanelModel::systemAudioKey).toBool();
    const QVariant countdown = defaults.value(RecorderPanelModel::countdownKey);
    // Only a stored bool is believed. A missing value, or one of another type, leaves the
    // countdown on, whereas missing system audio reads as off.
    choice.countdown = countdown.typeId() == QMetaType::Bool ? countdown.toBool() : true;
    choice.script.reset();
    choice.speed = RecorderPanelModel::savedSpeed(defaults);
    if (source == Source::area)
        choice.area = RecorderChoice::savedArea(screens, defaults);
    choice.bubbleShape = overlays::CameraBubblePrefs(defaults).shape();
    choice.handGestures = RecorderChoice::savedHandGestures(defaults);
    return choice;
}

RecorderChoice DesktopCapture::savedChoice(Source source) const
{
    const auto& s = seams();
    return savedChoice(source, defaultsOf(s), ask(s.defaultCamera), ask(s.defaultMicrophone), ask(s.screens));
}

// The completion is called on the refused paths too, with nothing, so the panel is not left
// waiting for an answer.
void DesktopCapture::pickDisplayForPanel(std::function<void(std::optional<std::uint32_t>)> completion)
{
    if (ask(seams().pickerActive) || !seams().pick) {
        completion(std::nullopt);
        return;
    }
    seams().pick(PickMode::Display, QStringLiteral("Click the screen to record · Esc to go back"), kRecordScreen,
                 [completion = std::move(completion)](const std::optional<CaptureHubSeams::Pick>& pick) {
                     // The pick carries a 64-bit id because windows share the type; display ids
                     // are 32-bit, hence the cast.
                     completion(pick ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(pick->id))
                                     : std::nullopt);
                 });
}

void DesktopCapture::pickWindowForPanel(std::function<void(std::optional<RecorderChoice::PickedWindow>)> completion)
{
    if (ask(seams().pickerActive) || !seams().pick) {
        completion(std::nullopt);
        return;
    }
    seams().pick(PickMode::Window, QStringLiteral("Hover a window and click to select it · Esc to cancel"),
                 kSelectWindow, [completion = std::move(completion)](const std::optional<CaptureHubSeams::Pick>& pick) {
                     if (!pick) {
                         completion(std::nullopt);
                         return;
                     }
                     // Hands back the name along with the id, which a display pick does not need.
                     completion(RecorderChoice::PickedWindow{pick->id, pick->name});
                 });
}

// Passes the completion straight to the selector. Unlike the area branch of pickTarget, nothing is
// saved as the next default here.
void DesktopCapture::pickAreaForPanel(const std::optional<RecorderChoice::Area>& initial,
                                      std::function<void(std::optional<RecorderChoice::Area>)> completion)
{
    if (ask(seams().areaSelectorActive) || !seams().selectArea) {
        completion(std::nullopt);
        return;
    }
    seams().selectArea(initial, std::move(completion));
}

} // namespace nuvaro::capture
