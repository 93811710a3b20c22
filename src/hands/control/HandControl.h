#pragma once

#include "hands/HandActionRunner.h"
#include "hands/HandCountHold.h"
#include "hands/HandGestureEngine.h"
#include "hands/HandSample.h"
#include "hands/RecordingSign.h"
#include "hands/RecordingSignTracker.h"
#include "platform/Scheduler.h"
#include "status/CaptureMenu.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <variant>
#include <vector>

class QWindow;

namespace nuvaro::platform {
class Defaults;
class PermissionBroker;
} // namespace nuvaro::platform
namespace nuvaro::platform::camera {
class CameraBroker;
}
namespace nuvaro::platform::capture {
class ScreenRegistry;
}
namespace nuvaro::platform::input {
class InputInjector;
class WindowControl;
class WorkspaceControl;
} // namespace nuvaro::platform::input
namespace nuvaro::platform::speech {
class DictationService;
}

namespace nuvaro::hands {

class HandControlHUD;
class HandControlSettings;
class HandPoseFeed;
class HandPosePipeline;
class HandWindows;

// What the dictation action is pointed at: the window under the hand (else
// the active window) and its process.
struct DictationTarget {
    std::int64_t pid = 0;
    std::uint32_t window = 0;
};

// An alert Hand Control shows ("Hand Control" is its title): the text, and
// the camera's help its first button, "Camera Help", shows (none: the alert
// has only "OK").
struct HandControlAlert {
    QString text;
    QString cameraHelp;

    bool operator==(const HandControlAlert&) const = default;
};

// The one controller of Hand Control: the user drives the pointer, clicks,
// drags, moves and resizes windows, scrolls and runs bound actions with hand
// gestures seen by the camera.
//
// It keeps the on/off switch ("handControl.enabled" in the preference store)
// and the state, asks for what it needs (the camera, and synthetic input:
// an X11 session with XTest, which Linux can't grant at run time, so the
// controller explains and waits for it), tells the capture hub through its
// hooks about capture actions, recording signs and narrowed counts, runs
// recording-sign mode (which can keep the camera open while Hand Control is
// off), and narrows finger counts for the record-by-hand flow.
//
// Each analysed camera frame goes through handleFrame(): recording signs,
// then the narrowed count hold, then the gesture engine, whose events move
// the pointer (synthetic input), click, drag, move or resize the window
// under the hand (another application's through the window manager, ours
// through Qt), minimise or snap it at a fling, scroll, or run the binding of
// a held count. Feedback shows on the ring at the pointer.
//
// Points are in Qt's global top-left space. Everything runs on the main
// thread; timers run on Scheduler::current().
class HandControl final : public QObject {
    Q_OBJECT
public:
    using State = status::HandControlState;

    static constexpr const char* kEnabledKey = "handControl.enabled";
    // How long the controller waits for synthetic input to become available.
    static constexpr std::chrono::seconds kPermissionPoll{1};
    static constexpr std::chrono::seconds kPermissionWait{180};

    // Window gestures.
    static constexpr double kMinWidth = 240;
    static constexpr double kMinHeight = 140;
    static constexpr double kMoveInterval = 1.0 / 60;
    static constexpr double kResizeInterval = 1.0 / 30;
    static constexpr std::chrono::milliseconds kClickGap{30};

    // Who the controller works with; each must outlive it.
    struct Parts {
        platform::Defaults& defaults;
        HandControlSettings& settings;
        std::shared_ptr<const platform::PermissionBroker> permissions;
        platform::camera::CameraBroker& cameras;
        // The hand-pose feed over the same broker.
        HandPoseFeed& feed;
        platform::input::InputInjector& input;
    };
    // Starts dictation in the target and answers the application's name;
    // none when no dictation service is registered or it could not start.
    static inline std::function<std::optional<QString>(const DictationTarget&)> dictationService;
    // Points dictationService at `service` (which must outlive its use): a
    // dictation action starts a session in the target window, a second one
    // stops it. install() does so with the shared service, made only when
    // first used.
    static void useDictation(platform::speech::DictationService& service);
    static void useSharedDictation();

    // Whether the application has Hand Control: it lent the hand-pose feed
    // a detector factory (HandPoseFeed::useDetectorFactory).
    static bool isAvailable();
    // The process's controller, made on first use over the system's
    // services and the shared hand-pose feed (needs isAvailable()). Making
    // it makes no detector: the feed makes one when the camera is wanted.
    static HandControl& shared();
    // Wires Hand Control into the application at start-up: the settings
    // pane's switch and the status menu's state reach the shared controller,
    // which the switch makes when first used.
    static void install();
    // The shared controller if it was made, else null.
    static HandControl* existing();

    explicit HandControl(Parts parts, QObject* parent = nullptr);
    ~HandControl() override;

    State state() const { return m_state; }
    // Anything but off (waiting for permission counts).
    bool isOn() const { return m_state != State::Off; }

    // At launch: turns on when the user left it on and everything is there
    // now; otherwise clears the switch, without asking or telling.
    void restore();
    // Off when on or waiting, else enable().
    void toggle();
    // Turns on, explaining what is missing.
    void enable();
    // Turns off; the camera stays open while recording signs are wanted.
    void stop();

    void setRecordingSigns(bool on);
    bool recordingSigns() const { return m_recordingSigns; }

    // Narrows finger counts to `allowed` (none: back to bindings) for the
    // record-by-hand flow; `freezePointer` suspends pointer gestures,
    // `blockCurrent` keeps the count whose binding just ran from confirming
    // until the hand lets go of it, `settle` is the time before counts are
    // read, in seconds.
    void narrow(std::optional<std::set<int>> allowed, bool freezePointer, bool blockCurrent, double settle);
    bool isNarrowed() const { return m_narrowed.has_value(); }
    bool isPointerFrozen() const { return m_pointerFrozen; }

    // Hooks (all called on the main thread; nothing is expected back).
    std::function<void(State)> onStateChange;
    std::function<void(status::CaptureMenuAction)> onCaptureAction;
    std::function<void(RecordingSign)> onRecordingSign;
    std::function<void(int count)> onNarrowedCount;
    std::function<void(std::optional<int> count, double progress)> onNarrowedHold;
    std::function<void(double progress)> onNarrowedSettle;
    std::function<void()> onNarrowedReady;
    // Shows an alert; by default messageBox().
    std::function<void(const HandControlAlert&)> showAlert;
    // A message box titled "Hand Control" with the alert's text; with
    // camera help, its "Camera Help" shows that help in a box of its own
    // (no settings page grants a camera on Linux, and the recording
    // permissions window is about recording). It doesn't block: the wait
    // for synthetic input goes on behind it.
    static void messageBox(const HandControlAlert& alert);

    // One analysed camera frame: its hands and its time in seconds.
    void handleFrame(const std::vector<HandSample>& samples, double time);
    // Carries out one gesture event of a frame at `time` (handleFrame's
    // last step).
    void perform(const HandGestureEvent& event, double time);

    // Whether hold progress is worth reporting after (`lastCount`,
    // `lastProgress`): a change of count, a move of at least 0.04, or an
    // arrival at or departure from 0.
    static bool holdChanged(std::optional<int> lastCount, double lastProgress, std::optional<int> count,
                            double progress);

    // The resize rule (top-left space): `left`/`top` say which edges follow
    // the hand; the size never goes below kMinWidth × kMinHeight; integral.
    static QRectF resized(const QRectF& start, double dx, double dy, bool left, bool top);
    // The same rule for one of our own windows, whose frame is in the
    // bottom-left space (hand movement `up` grows towards larger y).
    static QRectF ownResized(const QRectF& start, double dx, double up, bool left, bool top);
    // A right-quarter snap of one of our own windows on a visible frame
    // (bottom-left space).
    static QRectF rightQuarter(const QRectF& visibleFrame);
    // The count's name in feedback: "Fist", "Thumbs up", or the number.
    static QString countName(int count);

    HandControlHUD& hud() const { return *m_hud; }
    HandPosePipeline& pipeline() const { return *m_pipeline; }
    HandWindows& windows() const { return *m_windows; }
    bool isCameraOpen() const;
    bool isWaitingForPermission() const { return m_permissionTimer.isActive(); }

Q_SIGNALS:
    void stateChanged(nuvaro::status::HandControlState state);

private:
    // What the current pinch holds.
    struct GrabNone {};
    struct GrabMouse {};
    struct GrabWindow {
        std::uint32_t window;
        std::int64_t pid;
        QPointF offset;
    };
    struct GrabResize {
        std::uint32_t window;
        QRectF start;
        QPointF down;
        bool left;
        bool top;
    };
    struct GrabOwnWindow {
        QPointer<QWindow> window;
        QPointF offset;
    };
    struct GrabOwnResize {
        QPointer<QWindow> window;
        QRectF start; // bottom-left space
        QPointF down;
        bool left;
        bool top;
    };
    using Grab = std::variant<GrabNone, GrabMouse, GrabWindow, GrabResize, GrabOwnWindow, GrabOwnResize>;

    void setState(State state);
    void start();
    void askForAccessibility();
    // Says why the camera can't be used: none at all, or one that can't be
    // opened.
    void explainCamera(bool noCamera);
    // Says that hand tracking could not start, or stopped working, with the
    // detector's words.
    void explainTracking(bool starting, const QString& message);
    // The detector failed while the camera was open.
    void trackingFailed(const QString& message);
    bool cameraAuthorised() const;
    bool inputTrusted() const;
    void setEnabled(bool on);
    void reportHold(std::optional<int> count, double progress);
    void reportSettle(double progress);
    void releaseHeldButton();

    // Dispatch.
    void runCount(int count, const QPointF& point);
    std::optional<QString> dictate(const QPointF& point);

    // Pointer and windows.
    void postMove(const QPointF& point);
    void click(const QPointF& point);
    void move(const QPointF& point);
    void pinchDown(const QPointF& point, bool resize);
    void drag(const QPointF& point, double time);
    void pinchUp(const QPointF& point, bool click, std::optional<HandFling> fling);
    void scrollBegin(const QPointF& point);
    void scroll(double delta);
    void lost();
    void announce(bool resize);
    bool flingOwnWindow(QWindow* window, HandFling fling);

    platform::Defaults& m_defaults;
    HandControlSettings& m_settings;
    std::shared_ptr<const platform::PermissionBroker> m_permissions;
    platform::camera::CameraBroker& m_cameras;
    platform::input::InputInjector& m_input;
    std::unique_ptr<platform::capture::ScreenRegistry> m_screens;
    std::unique_ptr<platform::input::WindowControl> m_windowControl;
    std::unique_ptr<platform::input::WorkspaceControl> m_workspaces;
    std::unique_ptr<HandWindows> m_windows;
    std::unique_ptr<HandActionRunner> m_runner;
    std::unique_ptr<HandPosePipeline> m_pipeline;
    std::unique_ptr<HandControlHUD> m_hud;

    State m_state = State::Off;
    bool m_recordingSigns = false;
    RecordingSignTracker m_signTracker;
    std::optional<HandCountHold> m_narrowed;
    double m_lastSettle = 1.0;
    bool m_pointerFrozen = false;
    std::pair<std::optional<int>, double> m_lastHold{std::nullopt, 0.0};
    std::optional<int> m_lastTriggeredCount;
    platform::Scheduler::Handle m_permissionTimer;
    std::chrono::milliseconds m_waitingSince{0};
    Grab m_grab;
    double m_lastMoveTime = 0;
    bool m_announcedDrag = false;
};

} // namespace nuvaro::hands
