#pragma once

#include "recording/AreaSelector.h"
#include "recording/CaptureSession.h"
#include "recording/CaptureStatusItem.h"
#include "recording/RecorderError.h"
#include "recording/RecordingSession.h"
#include "recording/ScreenshotCapturer.h"

#include "common/CameraBubbleShape.h"

#include "overlays/CaptureLabels.h"
#include "overlays/CaptureToast.h"
#include "overlays/HUDPanel.h"

#include "platform/Result.h"
#include "platform/Scheduler.h"
#include "platform/audio/AudioCapture.h"
#include "platform/capture/CaptureContent.h"
#include "platform/capture/ScreenRegistry.h"

#include <QDBusConnection>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace nuvaro::platform {
class PermissionBroker;
namespace camera {
class CameraBroker;
class CameraSubscription;
} // namespace camera
namespace input {
class GlobalEscapeWatch;
}
} // namespace nuvaro::platform

namespace nuvaro::overlays {
class AreaRecordingFrame;
class CameraBubble;
class ControlBar;
class CountdownOverlay;
class Teleprompter;
} // namespace nuvaro::overlays

namespace nuvaro::recording {

// A camera or a microphone the recorder panel offers.
struct CaptureDevice {
    // Stable: a camera's /dev/v4l/by-id path, a microphone's sound-server
    // source name. What StartOptions' device ids hold.
    QString uniqueId;
    QString localizedName;
    friend bool operator==(const CaptureDevice&, const CaptureDevice&) = default;
};

// Runs one screen recording at a time for the capture hub: start() puts up
// the head-up display (area outline, camera bubble, teleprompter, control
// bar), counts down, then creates and starts a recording session, follows
// its events, and takes everything down again when the file is finished,
// the recording fails or the user cancels. Every step reaches the owner as
// an event dictionary: "type" ("countdown", "started", "duration",
// "paused", "resumed", "cameraRemoved", "cameraRestored", "audioSilent",
// "audioOK", "audioNone", "finalizing", "stopped", "error", "cancelled")
// plus at most one of "seconds" (64-bit integer), "targetName", "filePath"
// or "message".
//
// It also offers the small services around a recording: the cameras and microphones, access to them,
// a window's frame, the recordable displays and windows, and screenshots
// of the display under the pointer or of a dragged area.
//
// It owns, for its whole life, the capture status item, the capture toast
// (through which the hub shows its own toasts) and the area selector of
// area screenshots.
//
// Timers (the 1 s duration tick, the 0.1 s camera placement check) and the
// recording's clock run on platform::Scheduler::current(). Every callback
// handed to another object ends with the engine. Main thread only.
class CaptureEngine final : public QObject {
    Q_OBJECT
public:
    // The engine's phase; a recording goes through them in this order.
    enum class Phase { Idle, CountingDown, Starting, Recording, Finalizing };

    // What a recording is started with (built by the capture hub).
    struct StartOptions {
        // "display" or "window"; an area is a "display" with areaRect.
        QString targetType;
        // The display id (ScreenRegistry) or the window's X id.
        std::int64_t targetId = 0;
        bool systemAudio = false;
        bool mic = true;
        // A CaptureDevice::uniqueId; none for the default microphone.
        std::optional<QString> micDeviceId;
        bool voiceIsolation = true;
        // None: no camera.
        std::optional<QString> cameraDeviceId;
        // Below 1: no countdown numbers.
        int countdownSeconds = 3;
        // Display targets only: the recorded part, in points relative to
        // the display's top-left corner, y downwards.
        std::optional<QRectF> areaRect;
        std::optional<QString> teleprompterText;
        double teleprompterSpeed = 40;
        // The first shape of the camera bubble.
        common::CameraBubbleShape cameraShape = common::CameraBubbleShape::Circle;
        bool cameraShapeSwitching = false;
        bool glassChrome = false;
        std::optional<QString> gestureHint;
        std::optional<QString> controlBarPositionKey;
    };

    using EventSink = std::function<void(const QVariantMap& event)>;
    using CameraPlacement = RecordingSession::CameraPlacement;
    using LivePreviewFactory = std::function<std::optional<RecordingSession::LivePreview>()>;
    enum class MediaType { Video, Audio };
    using AccessCompletion = std::function<void(bool granted)>;
    using TargetsCompletion = std::function<void(const platform::Result<QVariantList, RecorderError>& targets)>;
    // None: nothing was taken (the selector was busy, or the user cancelled
    // the area). Else the capturer's result.
    using ScreenshotCompletion =
        std::function<void(const std::optional<platform::Result<Screenshot, RecorderError>>& result)>;
    // Whether a window of ours is a panel (overlay, head-up display,
    // toast) rather than an ordinary window such as the main window.
    using PanelTest = std::function<bool(std::uint32_t windowId)>;

    // The least width and height of a listed window, in points.
    static constexpr double kMinWindowSide = 80;

    // `bus` carries the status item.
    explicit CaptureEngine(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~CaptureEngine() override;

    const overlays::CaptureLabels& labels() const { return m_labels; }
    // Passes them to the status item at once; later panels take them.
    void setLabels(const overlays::CaptureLabels& labels);

    const EventSink& onEvent() const { return m_onEvent; }
    void setOnEvent(EventSink sink) { m_onEvent = std::move(sink); }
    const LivePreviewFactory& makeLivePreview() const { return m_makeLivePreview; }
    void setMakeLivePreview(LivePreviewFactory factory) { m_makeLivePreview = std::move(factory); }

    CaptureStatusItem& statusItem() { return m_statusItem; }
    overlays::CaptureToast& toast() { return m_toast; }
    AreaSelector& areaSelector() { return m_areaSelector; }
    platform::capture::ScreenRegistry& screens() { return m_registry; }

    Phase phase() const { return m_phase; }
    bool isIdle() const { return m_phase == Phase::Idle; }
    // Counting down, starting or recording (not finalizing).
    bool isActive() const
    {
        return m_phase == Phase::CountingDown || m_phase == Phase::Starting || m_phase == Phase::Recording;
    }

    // Seconds recorded, pauses left out; 0 before the recording started.
    int elapsedSeconds() const;
    bool isPaused() const { return m_pausedSince.has_value(); }
    // The control bar's own frame (bottom-left space), while there is one.
    std::optional<QRectF> controlBarFrame() const;
    // The camera while a recording with one is set up or runs.
    std::shared_ptr<platform::camera::CameraSubscription> activeCameraSession() const { return m_cameraSession; }

    // Begins a recording: the head-up display, the "countdown" event, the
    // Esc watch, the session with its sound sources opened (so that they
    // deliver by the first picture) and the countdown, after which capture
    // begins. Gives the
    // error, and changes nothing, unless idle ("A recording is already in
    // progress"), for a target id beyond 32 bits, or without any screen;
    // none when the recording began.
    [[nodiscard]] std::optional<RecorderError> start(const StartOptions& options);
    // Counting down: cancel(). Starting or recording: asks the session to
    // finish ("finalizing", then "stopped" or "error"). Else nothing.
    void stop();
    // Throws the recording away ("cancelled"); nothing unless counting
    // down, starting or recording.
    void cancel();
    // Pauses or resumes a running recording ("paused", "resumed").
    void togglePause();
    // Cancels, then starts again with the same options on the next turn
    // of the event loop ("cancelled", then "countdown", or "error").
    void restart();

    // Where the bubble sits over a recorded window, as fractions of the
    // window (both frames bottom-left space): shrunk into the window when
    // larger, kept inside it. No radius: the shape's for the bubble's size.
    static CameraPlacement cameraPlacement(const QRectF& bubble, const QRectF& window,
                                           common::CameraBubbleShape shape,
                                           std::optional<double> cornerRadius = std::nullopt);

    // How sessions are made (CaptureSession::live by default); tests
    // script their own.
    void setSessionFactory(CaptureSessionFactory factory) { m_sessionFactory = std::move(factory); }

    // The head-up pieces of the recording, while they exist.
    overlays::ControlBar* controlBar() const { return m_controlBar.get(); }
    overlays::CameraBubble* bubble() const { return m_bubble.get(); }
    overlays::Teleprompter* teleprompter() const { return m_teleprompter.get(); }
    overlays::CountdownOverlay* countdown() const { return m_countdown.get(); }
    overlays::AreaRecordingFrame* areaFrame() const { return m_areaFrame.get(); }
    // Whether the Esc watch runs (the local filter; the global watch joins
    // it where the display offers one).
    bool isWatchingEscape() const { return m_watchingEscape; }

    // A screenshot: of a dragged area (`area`), else of the display under
    // the pointer (the primary one when none is). While an area is being
    // chosen the completion gets none at once and no second selector
    // opens; a cancelled area gets none, not a failure. Capture failures
    // reach the completion unchanged.
    void takeScreenshot(bool area, ScreenshotCompletion completion);

    // The cameras now (through the camera broker), in its order; empty
    // when there are none.
    static std::vector<CaptureDevice> cameras();
    static std::vector<CaptureDevice> cameras(platform::camera::CameraBroker& broker);
    // The sound server's sources that are not monitors of an output;
    // empty when there are none or the server does not answer.
    static std::vector<CaptureDevice> microphones(const platform::audio::AudioServer& server = {});

    // Linux asks the user for no consent: the answer is decided at once
    // from what works now (a readable camera node, a sound server that
    // answers) and reaches the completion before this returns.
    static void requestAccess(MediaType type, const AccessCompletion& completion);
    static void requestAccess(MediaType type, const AccessCompletion& completion,
                              const platform::PermissionBroker& broker);

    // The window's frame now, in bottom-left space (points, decorations
    // included); none when the window is gone. Main thread (it reads the
    // screens).
    static std::optional<QRectF> windowFrame(std::uint32_t windowId);

    // The recordable displays, then windows, as target dictionaries
    // ("type", "id", "name", "width", "height"). Answers later, on the
    // main thread; a failure when the session is not an X11 one.
    static void listTargets(TargetsCompletion completion);
    // The dictionaries for `content`: every display (named by its monitor,
    // else "Display <n>"), then the windows on the ordinary layer at least
    // 80 × 80 points, with a title, not panels of ours (`isOwnPanel` of
    // windows of process `ownPid`). `pixelsPerPoint` turns the window
    // list's pixels into points.
    static QVariantList targetsFrom(const platform::capture::ShareableContent& content, std::int64_t ownPid,
                                    const PanelTest& isOwnPanel, double pixelsPerPoint = 1.0);
    // Whether `windowId` is one of this process's panels: kept out of
    // captures or stacked at a floating level.
    static bool isOwnPanel(std::uint32_t windowId);

    // X11 has no screen-recording permission and no page for one: logs
    // that and opens nothing.
    static void openScreenRecordingSettings();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Lets go of a head-up piece on a later turn: it may be in the middle
    // of the button press that ends the recording.
    struct LaterDeleter {
        void operator()(QObject* object) const;
    };
    template <typename T>
    using Piece = std::unique_ptr<T, LaterDeleter>;
    using Millis = std::chrono::milliseconds;

    void send(QVariantMap event);
    void send(const QString& type) { send(QVariantMap{{QStringLiteral("type"), type}}); }

    // The recording (CaptureEngineRecording.cpp).
    void prepareSession(const StartOptions& options);
    void beginCapture(const StartOptions& options);
    void handleSessionEvent(const RecordingSession::Event& event);
    void onStarted(const QString& targetName);
    void onAudioEvent(RecordingSession::Event::Kind kind);
    void durationTick();
    Millis now() const;

    // The head-up display (CaptureEngineHud.cpp).
    std::optional<platform::capture::ScreenInfo> hudScreen(const StartOptions& options) const;
    void buildHud(const StartOptions& options, const QString& script, const platform::capture::ScreenInfo& screen);
    void buildCamera(const QString& deviceId, const StartOptions& options, const platform::capture::ScreenInfo& screen);
    void buildControlBar(const StartOptions& options, const platform::capture::ScreenInfo& screen);
    std::vector<std::uint32_t> excludedWindows() const;
    void excludeToasts();
    void watchEscape();
    void stopWatchingEscape();
    void tearDownHud();
    void setCameraIncluded(bool include);
    void startPlacementTracking(std::uint32_t windowId);
    void updateCameraPlacement();

    platform::capture::ScreenRegistry m_registry;
    overlays::CaptureLabels m_labels;
    EventSink m_onEvent;
    LivePreviewFactory m_makeLivePreview;
    CaptureStatusItem m_statusItem;
    overlays::CaptureToast m_toast;
    AreaSelector m_areaSelector;
    Phase m_phase = Phase::Idle;

    CaptureSessionFactory m_sessionFactory;
    std::shared_ptr<CaptureSession> m_session;
    std::optional<StartOptions> m_currentOptions;
    // Counts the starts, so that a countdown's late completion is known.
    std::uint64_t m_recordingNumber = 0;

    Piece<overlays::CountdownOverlay> m_countdown;
    Piece<overlays::ControlBar> m_controlBar;
    Piece<overlays::CameraBubble> m_bubble;
    Piece<overlays::Teleprompter> m_teleprompter;
    Piece<overlays::AreaRecordingFrame> m_areaFrame;
    // The recorded area in global bottom-left space, with an area outline.
    std::optional<QRectF> m_areaGlobal;
    std::shared_ptr<platform::camera::CameraSubscription> m_cameraSession;

    bool m_watchingEscape = false;
    std::unique_ptr<platform::input::GlobalEscapeWatch> m_globalEscape;
    platform::Scheduler::Handle m_durationTimer;
    platform::Scheduler::Handle m_placementTimer;
    std::optional<std::uint32_t> m_recordedWindowId;
    std::optional<CameraPlacement> m_lastPlacement;

    bool m_cameraRemoved = false;
    bool m_silentToastShown = false;
    bool m_teleprompterWasPlaying = false;
    Millis m_recordingStart{0};
    std::optional<Millis> m_pausedSince;
    Millis m_pausedTotal{0};
};

} // namespace nuvaro::recording
