#pragma once

#include "capture/client/ScriptNote.h"
#include "overlays/CameraBubblePrefs.h"
#include "overlays/RecorderChoice.h"
#include "platform/Async.h"
#include "platform/Defaults.h"
#include "platform/Scheduler.h"
#include "platform/audio/AudioCapture.h"
#include "platform/capture/ScreenRegistry.h"
#include "recorder/RecorderDevices.h"
#include "recorder/RecorderMicMeter.h"
#include "recorder/ScriptPickerModel.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace nuvaro::recorder {

// The hand sign held on the tiles: `count` (none: no sign; 0 a fist, 1
// to 3 fingers, 11 a thumbs-up), how far its hold has come, and how far
// the settling pause before hand input counts has come (1: settled).
// The writers assign only real changes, so observers redraw only then.
class RecorderHandHold final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::optional<int> count() const { return m_count; }
    double progress() const { return m_progress; }
    double settle() const { return m_settle; }
    bool settling() const { return m_settle < 1; }
    // Whole seconds still to wait: ceil((1 − settle) × the hand flow's
    // settle time), at least 1.
    int settleRemaining() const;

    void set(std::optional<int> count, double progress);
    void setSettle(double settle);

Q_SIGNALS:
    void countChanged();
    void progressChanged();
    void settleChanged();

private:
    std::optional<int> m_count;
    double m_progress = 0;
    double m_settle = 1.0;
};

// The model behind the recorder set-up panel: every float and cluster view
// shows it, and the panel controller drives it. It holds the panel's stage,
// the source and its target, the devices and switches, the teleprompter
// note and speed, the microphone's level history and silence, and the hand
// hold; it remembers the user's choices so that the next opening (and a
// recording started by hot key) starts from them; and a Start hands exactly
// one RecorderChoice to onStart, with the access answers applied.
//
// Persistence, in the model's Defaults store (read back by prepare()):
//   "capture.source"       text: "display", "window", "area"; written by
//                          every assignment of source, the same value too
//   "capture.cameraId"     text: the camera id, "" for no camera; written by
//                          every assignment of cameraId
//   "capture.micId"        text: the microphone id while it is on, else ""
//   "capture.systemAudio", "capture.countdown", "capture.handGestures"
//                          Booleans, written by every assignment
//   "capture.area"         RecorderChoice::setSavedArea, on every area set
//                          (setting none leaves it)
//   "teleprompter.speed"   through TeleprompterPrefs, on a changed speed
//   "camera.bubble.shape"  through CameraBubblePrefs, on pickShape() only
// Nothing is read or written at construction.
//
// Signals: one per published property, sent when its value changed, and
// changed() once after any of them: once per operation, however many
// properties the operation changed (the controller refits on it).
//
// Main thread only. Access answers, levels and the silence watch (on
// Scheduler::current(), timed by Clock::current()) arrive on it.
class RecorderPanelModel final : public QObject {
    Q_OBJECT
public:
    using Source = overlays::RecorderChoice::Source;
    using Device = RecorderDevices::Device;
    using Shape = overlays::CameraBubbleShape;

    enum class Stage { hidden, tiles, picking, setup };
    enum class MicAccess { unknown, granted, denied };
    enum class MenuKind { camera, microphone, more };

    // A connected display: its recorder display id and its name.
    struct Screen {
        std::uint32_t id = 0;
        QString name;
        bool operator==(const Screen&) const = default;
    };

    using HandHold = RecorderHandHold;

    static constexpr int barCount = 32;
    // A level above this is sound (the silence watch).
    static constexpr float soundLevel = 0.035f;
    // How long the microphone may stay quiet before it counts as silent,
    // and how often that is checked.
    static constexpr std::chrono::milliseconds silencePeriod{3000};
    static constexpr std::chrono::milliseconds silenceTick{500};

    static const QString sourceKey;      // "capture.source"
    static const QString cameraKey;      // "capture.cameraId"
    static const QString micKey;         // "capture.micId"
    static const QString systemAudioKey; // "capture.systemAudio"
    static const QString countdownKey;   // "capture.countdown"
    static const QString legacySpeedKey; // "capture.speed", read only

    // `devices`: the engine's lists and access; `meterServer`: the sound
    // server the level meter records from.
    explicit RecorderPanelModel(RecorderDevices devices,
                                platform::Defaults& defaults = platform::Defaults::standard(),
                                platform::audio::AudioServer meterServer = {}, QObject* parent = nullptr);
    ~RecorderPanelModel() override;

    // The connected displays, primary first (ScreenRegistry's by default:
    // none without a GUI application) and whether a window still exists
    // (RecorderChoice::PickedWindow::isOpen by default).
    std::function<std::vector<platform::capture::ScreenInfo>()> listScreens;
    std::function<bool(std::int64_t windowId)> windowIsOpen;

    // The teleprompter speed to start with: TeleprompterPrefs' saved speed,
    // else the number under "capture.speed", else 40; held within
    // TeleprompterPrefs::speedRange.
    static double savedSpeed(const platform::Defaults& defaults = platform::Defaults::standard());
    // "Full screen", "Window", "Area".
    static QString title(Source source);
    // The symbol names "display", "macwindow", "rectangle.dashed".
    static QString symbol(Source source);
    // An area's size, "W × H" in whole points (truncated).
    static QString areaSize(const overlays::RecorderChoice::Area& area);

    // --- Published state.
    Stage stage() const { return m_stage; }
    bool handMode() const { return m_handMode; }
    HandHold& hand() { return m_hand; }
    Source tileFocus() const { return m_tileFocus; }
    bool starting() const { return m_starting; }
    bool pickerOpen() const { return m_pickerOpen; }
    bool menuOpen() const { return m_menuOpen; }
    bool permissionPrompt() const { return m_permissionPrompt; }
    // Between panelDidAppear() and panelWillDisappear().
    bool visible() const { return m_visible; }
    const std::vector<Device>& cameras() const { return m_cameras; }
    const std::vector<Device>& mics() const { return m_mics; }
    const std::vector<Screen>& screens() const { return m_screens; }
    MicAccess micAccess() const { return m_micAccess; }
    // Oldest first, always barCount long.
    const QList<double>& levels() const { return m_levels; }
    bool micSilent() const { return m_micSilent; }
    const std::optional<capture::ScriptNote>& note() const { return m_note; }
    const std::optional<overlays::RecorderChoice::PickedWindow>& window() const { return m_window; }
    const std::optional<overlays::RecorderChoice::Area>& area() const { return m_area; }
    Source source() const { return m_source; }
    std::optional<std::uint32_t> displayId() const { return m_displayId; }
    const std::optional<QString>& cameraId() const { return m_cameraId; }
    const std::optional<QString>& micDeviceId() const { return m_micDeviceId; }
    bool micOn() const { return m_micOn; }
    bool systemAudio() const { return m_systemAudio; }
    bool countdown() const { return m_countdown; }
    bool handGestures() const { return m_handGestures; }
    Shape bubbleShape() const { return m_bubbleShape; }
    double speed() const { return m_speed; }

    // The controller's and the views' writers (persistence as above).
    void setStage(Stage stage);
    void setHandMode(bool on);
    void setTileFocus(Source source);
    void setMenuOpen(bool open);
    void setNote(const std::optional<capture::ScriptNote>& note);
    void setWindow(const std::optional<overlays::RecorderChoice::PickedWindow>& window);
    void setArea(const std::optional<overlays::RecorderChoice::Area>& area);
    void setSource(Source source);
    void setDisplayId(std::optional<std::uint32_t> displayId);
    void setCameraId(const std::optional<QString>& cameraId);
    void setSystemAudio(bool on);
    void setCountdown(bool on);
    void setHandGestures(bool on);
    // Not clamped here: the writers keep it within the range, and reading
    // the saved speed clamps. A value that is not finite is ignored.
    void setSpeed(double speed);

    // --- Derived.
    std::optional<QString> micDeviceName() const;
    std::optional<QString> cameraName() const;
    std::optional<QString> displayName() const;
    bool hasSeveralScreens() const { return m_screens.size() > 1; }
    // display: its name, only with several screens; window: the picked
    // window's name; area: its areaSize().
    std::optional<QString> sourceDetail() const;

    // --- Companions.
    RecorderMicMeter& meter() { return m_meter; }
    ScriptPickerModel& picker() { return m_picker; }
    // Scripts edited in the preview, by note id, for the life of the run.
    QHash<QString, QString> editedScripts;

    // --- Operations.
    // Ready for an opening: lists, saved choices (normalised and written
    // back), access as last known; `preset` wins over the saved source.
    void prepare(std::optional<Source> preset = std::nullopt);
    // Start: in the set-up stage, visible, not already starting. Asks for
    // the microphone (when on) and the camera (when chosen, or for hand
    // signs), then hands one choice to onStart; a refused device is left
    // out and the recording still starts. A window source without an open
    // window asks onPickWindow first and starts again on windowPicked().
    void start();
    void moveTileFocus(int step);
    void windowPicked(const std::optional<overlays::RecorderChoice::PickedWindow>& window);
    void closePicker();
    void openPicker();
    void clearNote();
    void panelDidAppear();
    void panelWillDisappear();
    // The note's edited text, else its Markdown.
    QString script(const capture::ScriptNote& note) const;
    // On: the chosen microphone, else the first listed (stays off without
    // one). Saves the choice and asks for access (on) or stops the meter.
    void setMic(bool on);
    // Chooses the microphone and switches it on ("" is no device: nothing).
    void selectMic(const QString& deviceId);
    // A shape picked in the panel: saved and sent on shapePicked.
    void pickShape(Shape shape);
    // A shape chosen on the preview bubble, which saved it already.
    void setShapeFromBubble(Shape shape);
    // Linux has no privacy page for the microphone: the permissions window
    // opens with the microphone's help shown.
    void openMicrophoneSettings();
    // Stops the meter and the silence watch; the level strip falls to zero.
    void stopMeter();
    // One level from the meter (ignored while not visible): the newest bar
    // is the larger of it and 78 % of the bar before.
    void push(float level);

    // --- Hooks, set by the controller.
    std::function<void(const overlays::RecorderChoice&)> onStart;
    std::function<void(bool area)> onScreenshot;
    std::function<void()> onOpenSettings;
    std::function<void()> onOpenLibrary;
    std::function<void()> onClose;
    std::function<void(Source)> onChooseSource;
    std::function<void()> onChangeSource;
    std::function<void(MenuKind)> presentMenu;
    std::function<void()> onPickWindow;
    std::function<void()> onAdjustArea;

Q_SIGNALS:
    void stageChanged();
    void handModeChanged();
    void tileFocusChanged();
    void startingChanged();
    void pickerOpenChanged();
    void menuOpenChanged();
    void permissionPromptChanged();
    void camerasChanged();
    void micsChanged();
    void screensChanged();
    void micAccessChanged();
    void levelsChanged();
    void micSilentChanged();
    void noteChanged();
    void windowChanged();
    void areaChanged();
    void sourceChanged();
    void displayIdChanged();
    void cameraIdChanged();
    void micDeviceIdChanged();
    void micOnChanged();
    void systemAudioChanged();
    void countdownChanged();
    void handGesturesChanged();
    void bubbleShapeChanged();
    void speedChanged();
    // Once per operation that changed any published property.
    void changed();
    // A shape the user picked in the panel.
    void shapePicked(overlays::CameraBubbleShape shape);

private:
    // Holds changed() back until the outermost operation ends, then sends
    // it once when anything changed.
    class Batch {
    public:
        explicit Batch(RecorderPanelModel& model) : m_model(model) { ++m_model.m_batchDepth; }
        ~Batch()
        {
            if (--m_model.m_batchDepth == 0 && std::exchange(m_model.m_batchChanged, false))
                Q_EMIT m_model.changed();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        RecorderPanelModel& m_model;
    };
    template <typename T>
    void assign(T& field, const T& value, void (RecorderPanelModel::*signal)());
    void touched();

    void setStarting(bool on);
    void setPickerOpen(bool open);
    void setPermissionPrompt(bool on);
    void setMicAccess(MicAccess access);
    void setLevels(const QList<double>& levels);
    void setMicSilent(bool silent);
    void setMicDeviceId(const std::optional<QString>& deviceId);
    void setMicOn(bool on);
    void setBubbleShape(Shape shape);

    void persistMic();
    void ensureMicAccess(std::function<void(bool granted)> then);
    void refreshMeter();
    void watchSilence();
    void cameraStep(bool micOK, int token);
    void finishStart(bool micOK, bool camOK);

    RecorderDevices m_devices;
    platform::Defaults& m_defaults;
    RecorderMicMeter m_meter;
    ScriptPickerModel m_picker;
    HandHold m_hand;

    Stage m_stage = Stage::hidden;
    bool m_handMode = false;
    Source m_tileFocus = Source::display;
    bool m_starting = false;
    bool m_pickerOpen = false;
    bool m_menuOpen = false;
    bool m_permissionPrompt = false;
    std::vector<Device> m_cameras;
    std::vector<Device> m_mics;
    std::vector<Screen> m_screens;
    MicAccess m_micAccess = MicAccess::unknown;
    QList<double> m_levels;
    bool m_micSilent = false;
    std::optional<capture::ScriptNote> m_note;
    std::optional<overlays::RecorderChoice::PickedWindow> m_window;
    std::optional<overlays::RecorderChoice::Area> m_area;
    Source m_source = Source::display;
    std::optional<std::uint32_t> m_displayId;
    std::optional<QString> m_cameraId;
    std::optional<QString> m_micDeviceId;
    bool m_micOn = false;
    bool m_systemAudio = false;
    bool m_countdown = true;
    bool m_handGestures = true;
    Shape m_bubbleShape = Shape::Circle;
    double m_speed = 40;

    bool m_startAfterPick = false;
    bool m_visible = false;
    int m_startToken = 0;
    QDateTime m_lastMicSound;
    platform::Scheduler::Handle m_silenceTimer;

    int m_batchDepth = 0;
    bool m_batchChanged = false;
};

} // namespace nuvaro::recorder
