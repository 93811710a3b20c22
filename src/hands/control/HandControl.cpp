/*
 * Turns Hand Control on and off and deals with what can stand in the way: no camera, no synthetic
 * input, or hand tracking that fails. enable() and restore() check the permissions and lead to
 * start(), which opens the camera before it sets the state to On; stop() is the way back, for the
 * user as for failures. The saved switch holds what the user wants, the state what is so, and the
 * two can differ while input is awaited. Recording signs use the same camera, so stop() and
 * setRecordingSigns() close it only when the other has no use for it. narrow() and the two report
 * functions serve the record-by-hand flow and thin out its progress reports.
 */
#include "hands/control/HandControl.h"

#include "hands/HandControlSettings.h"
#include "hands/HandPoseFeed.h"
#include "hands/HandPosePipeline.h"
#include "hands/SettingsHandControlView.h"
#include "hands/HandWindows.h"
#include "hands/control/HandControlHUD.h"
#include "platform/AppLog.h"
#include "platform/Defaults.h"
#include "platform/camera/CameraBroker.h"
#include "platform/capture/ScreenRegistry.h"
#include "platform/desktop/PermissionBroker.h"
#include "platform/input/InputInjector.h"
#include "platform/input/WindowControl.h"
#include "platform/input/WorkspaceControl.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cmath>

namespace nuvaro::hands {

namespace {

// Set by shared() and cleared by the destructor. The settings pane and the status menu read it
// directly, so that asking for the state doesn't make a controller.
HandControl* g_shared = nullptr;

const QString kCameraNeeded = QStringLiteral("Nuvaro Desktop needs the camera to see your hand, and can't open it.");
const QString kNoCamera = QStringLiteral("No camera was found. Hand Control needs one to see your hand.");
// Starts with a space because explainCamera() appends it to one of the two sentences above.
const QString kSeeHelp = QStringLiteral(" The camera's help says what to do, then turn Hand Control on again.");
const QString kHelpIntro = QStringLiteral("Hand Control follows your hand through the camera.");
const QString kConnectOne = QStringLiteral(
    "No camera was found. Connect a camera, or switch on a built-in one that is turned off (some laptops have a "
    "key or a switch for it).");
const QString kHelpAfter = QStringLiteral(
    "Then turn Hand Control on again, in Settings under Hand Control or from the menu bar icon.");
const QString kNeedsX11 = QStringLiteral("Hand Control needs an X11 session with the XTEST extension.");
const QString kTrackingDidNotStart = QStringLiteral("Hand Control can't start: hand tracking did not load.");
const QString kTrackingStopped = QStringLiteral("Hand Control turned off: hand tracking stopped working.");
const QString kTryTrackingAgain = QStringLiteral(
    "Turn Hand Control on again to try once more. If it fails again, quit Nuvaro Desktop and open it again.");

} // namespace

void HandControl::messageBox(const HandControlAlert& alert)
{
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Hand Control"), QStringLiteral("Hand Control"),
                                QMessageBox::NoButton);
    // Nobody keeps a pointer to the box; it deletes itself once closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(alert.text);
    if (!alert.cameraHelp.isEmpty()) {
        QPushButton* open = box->addButton(QStringLiteral("Camera Help"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        // The help is copied into the handler, because the alert is only a reference and may be
        // gone by the time a button is pressed. With the box as context, the connection ends with
        // it.
        QObject::connect(box, &QMessageBox::buttonClicked, box, [open, help = alert.cameraHelp](QAbstractButton* chosen) {
            if (chosen != open)
                return;
            auto* helpBox = new QMessageBox(QMessageBox::Information, QStringLiteral("Camera"),
                                            QStringLiteral("Camera for Hand Control"), QMessageBox::Ok);
            helpBox->setAttribute(Qt::WA_DeleteOnClose);
            helpBox->setTextFormat(Qt::PlainText);
            helpBox->setInformativeText(help);
            helpBox->open();
            helpBox->raise();
            helpBox->activateWindow();
        });
    } else {
        box->addButton(QMessageBox::Ok);
    }
    // Not modal to the event loop: the permission poll keeps running.
    box->open();
    box->raise();
    box->activateWindow();
}

bool HandControl::isAvailable()
{
    return HandPoseFeed::hasDetectorFactory();
}

HandControl& HandControl::shared()
{
    if (!g_shared) {
        // qFatal ends the process, so a caller that can't be sure of a detector asks isAvailable()
        // first.
        if (!isAvailable())
            qFatal("HandControl::shared() needs a hand-pose detector factory (HandPoseFeed::useDetectorFactory)");
        // Made first, the feed also goes first when the application quits;
        // the controller's hold on it then lets go of nothing.
        HandPoseFeed& feed = HandPoseFeed::shared();
        // Has no parent: the aboutToQuit handler below is what deletes it.
        auto* controller = new HandControl(Parts{
            .defaults = platform::Defaults::standard(),
            .settings = HandControlSettings::shared(),
            .permissions = std::make_shared<platform::PermissionBroker>(),
            .cameras = platform::camera::CameraBroker::shared(),
            .feed = feed,
            .input = platform::input::InputInjector::shared(),
        });
        g_shared = controller;
        // Gone before the application object: its ring is a widget, and a
        // held button is let go while the X connection still works.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, controller,
                         [controller] { delete controller; });
    }
    return *g_shared;
}

void HandControl::install()
{
    // Reading the state makes nothing, and the controller makes no
    // detector: the feed loads it only once Hand Control is wanted.
    installHandControlPane({
        .isOn = [] { return g_shared && g_shared->isOn(); },
        .toggle = [] { shared().toggle(); },
    });
    status::CaptureMenu::handControlState = [] { return g_shared ? g_shared->state() : State::Off; };
    useSharedDictation();
}

HandControl* HandControl::existing()
{
    return g_shared;
}

// Members are built in the order the header declares them, whatever the order here. The screens
// and window control must stay declared before m_windows, and that before m_runner, as each is
// handed references to the earlier ones.
HandControl::HandControl(Parts parts, QObject* parent)
    : QObject(parent),
      showAlert(messageBox),
      m_defaults(parts.defaults),
      m_settings(parts.settings),
      m_permissions(std::move(parts.permissions)),
      m_cameras(parts.cameras),
      m_input(parts.input),
      m_screens(std::make_unique<platform::capture::ScreenRegistry>()),
      m_windowControl(std::make_unique<platform::input::WindowControl>()),
      m_workspaces(std::make_unique<platform::input::WorkspaceControl>()),
      m_windows(std::make_unique<HandWindows>(*m_screens, *m_windowControl)),
      m_runner(std::make_unique<HandActionRunner>(*m_windows, m_input, *m_workspaces)),
      m_pipeline(std::make_unique<HandPosePipeline>(parts.feed, parts.settings)),
      m_hud(std::make_unique<HandControlHUD>())
{
    // The handler is kept by the pipeline, so it holds a guarded pointer: a frame that comes after
    // the controller is gone is dropped.
    const QPointer<HandControl> self(this);
    m_pipeline->setFrameHandler([self](const std::vector<HandSample>& samples, double time) {
        if (self)
            self->handleFrame(samples, time);
    });
    // Closes the camera itself, since stop() would leave it open while recording signs are wanted.
    // If only the signs were using it, the state is already Off and nothing else changes.
    connect(m_pipeline.get(), &HandPosePipeline::cameraFailed, this, [this] {
        m_pipeline->stopCamera();
        if (m_state != State::Off)
            stop();
    });
    connect(m_pipeline.get(), &HandPosePipeline::detectorFailed, this, &HandControl::trackingFailed);
}

HandControl::~HandControl()
{
    m_permissionTimer.cancel();
    releaseHeldButton();
    // The pipeline goes before the other members. Left to the declaration order, the ring would be
    // destroyed first, while frames could still have a source.
    m_pipeline.reset();
    // A controller made directly with its own parts must not clear the shared one's pointer.
    if (g_shared == this)
        g_shared = nullptr;
}

bool HandControl::isCameraOpen() const
{
    return m_pipeline->isCameraOpen();
}

void HandControl::setState(State state)
{
    if (state == m_state)
        return;
    // Written before anyone is told, so a listener that asks state() gets the new value. Waiting
    // for permission is passed to the settings as on.
    m_state = state;
    m_settings.setOn(state != State::Off);
    if (onStateChange)
        onStateChange(state);
    Q_EMIT stateChanged(state);
}

// Saves the user's wish for the next launch, where restore() reads it; m_state is not touched.
void HandControl::setEnabled(bool on)
{
    m_defaults.setValue(QString::fromLatin1(kEnabledKey), on);
}

bool HandControl::cameraAuthorised() const
{
    return m_permissions->camera().granted;
}

// The broker is asked on every call and no answer is kept here, because askForAccessibility()
// waits for this one to change.
bool HandControl::inputTrusted() const
{
    return m_permissions->inputControl().granted;
}

void HandControl::restore()
{
    // A switch that was never saved reads as off.
    if (!m_defaults.boolean(QString::fromLatin1(kEnabledKey)).value_or(false))
        return;
    // start() checks neither permission, so both must be settled before it is called.
    if (inputTrusted() && cameraAuthorised())
        start();
    else
        setEnabled(false);
}

void HandControl::toggle()
{
    if (m_state != State::Off)
        stop();
    else
        enable();
}

void HandControl::enable()
{
    // Saved before the checks, so that quitting during the wait for synthetic input still leaves
    // the wish for the next launch. The branches that give up clear it again.
    setEnabled(true);
    if (!cameraAuthorised()) {
        // A camera that can't be opened and no camera at all read alike to
        // the probe; the broker's list tells them apart.
        if (m_cameras.devices().empty()) {
            stop();
            explainCamera(true);
            return;
        }
        setEnabled(false);
        explainCamera(false);
        return;
    }
    // Reached only with the camera granted, so the wait that may follow is for synthetic input
    // alone.
    if (inputTrusted())
        start();
    else
        askForAccessibility();
}

void HandControl::askForAccessibility()
{
    setState(State::WaitingForPermission);
    // Nothing on Linux grants synthetic input at run time: say what is
    // missing, then look again every second for a while (the user may
    // restart the X server with XTest, or move from Wayland to X11).
    showAlert({kNeedsX11, {}});
    platform::Scheduler& scheduler = platform::Scheduler::current();
    m_waitingSince = scheduler.now();
    // enable() can be called again during a wait. That begins the time anew instead of leaving two
    // timers running.
    m_permissionTimer.cancel();
    m_permissionTimer = scheduler.every(kPermissionPoll, this, [this, &scheduler] {
        if (inputTrusted()) {
            // start() doesn't cancel the timer, and without this it would be called again every
            // second.
            m_permissionTimer.cancel();
            // The limit must be exceeded, not just reached: with a look every second and a limit
            // of 180 seconds, a tick at exactly 180 still waits and the next one gives up.
            start();
        } else if (scheduler.now() - m_waitingSince > kPermissionWait) {
            m_permissionTimer.cancel();
            stop();
        }
    });
}

void HandControl::start()
{
    // Recording signs may have opened the camera already; then only the state changes.
    if (!m_pipeline->isCameraOpen()) {
        if (m_cameras.devices().empty()) {
            stop();
            explainCamera(true);
            return;
        }
        // On failure stop() comes before the alert, so the switch and the state are already off
        // when the user reads why.
        if (auto opened = m_pipeline->openCamera(); !opened.ok()) {
            stop();
            using Kind = HandPoseFeed::Failure::Kind;
            if (opened.error().kind == Kind::noCamera)
                explainCamera(true);
            else if (opened.error().kind == Kind::detector)
                explainTracking(true, opened.error().message);
            return;
        }
    }
    // Set last, so that On is not announced for a camera that failed to open.
    setState(State::On);
}

// Can be called in any state, also when already off: enable() uses it to clear the switch when
// there is no camera, and setState() then tells nobody.
void HandControl::stop()
{
    setEnabled(false);
    m_permissionTimer.cancel();
    // A drag may be under way, and without this the mouse button would stay pressed for the window
    // under the pointer.
    releaseHeldButton();
    if (!m_recordingSigns)
        m_pipeline->stopCamera();
    m_hud->hide();
    // Comes last, so listeners hear of Off when the button is released and the ring hidden.
    setState(State::Off);
}

void HandControl::explainCamera(bool noCamera)
{
    if (!showAlert)
        return;
    // The probe says what the system lacks (a device node that can't be
    // opened, a missing group); a camera that isn't there is said plainly.
    const QString reason = noCamera ? kConnectOne : m_permissions->camera().reason;
    QStringList help{kHelpIntro};
    if (!reason.isEmpty())
        help.append(reason);
    // The intro and this closing line are in the help whatever the reason, so the help is never
    // empty and messageBox() offers its "Camera Help" button for these alerts.
    help.append(kHelpAfter);
    showAlert({(noCamera ? kNoCamera : kCameraNeeded) + kSeeHelp, help.join(QStringLiteral("\n\n"))});
}

void HandControl::explainTracking(bool starting, const QString& message)
{
    // Logged first, with the detector's words unchanged, so a failure leaves a trace even when no
    // alert hook is set.
    appLog((starting ? QStringLiteral("hand control: hand tracking did not start: ")
                     : QStringLiteral("hand control: hand tracking failed, turning off: ")) +
           message);
    if (!showAlert)
        return;
    QString detail = message.trimmed();
    // Makes the detector's words a sentence among the others: "model missing" becomes "model
    // missing." between the headline and the advice. A blank message adds nothing.
    if (!detail.isEmpty() && !detail.endsWith(QLatin1Char('.')))
        detail += QLatin1Char('.');
    QStringList text{starting ? kTrackingDidNotStart : kTrackingStopped};
    if (!detail.isEmpty())
        text.append(detail);
    text.append(kTryTrackingAgain);
    showAlert({text.join(QLatin1Char(' ')), {}});
}

void HandControl::releaseHeldButton()
{
    // Either sign of a held button is enough, the grab noted here or the injector's own state. It
    // is released where the pointer is now, so letting go doesn't move it. Window grabs press no
    // button and are just forgotten.
    if (std::holds_alternative<GrabMouse>(m_grab) || m_input.isButtonHeld())
        m_input.releaseButton(m_input.pointerPosition());
    m_grab = GrabNone{};
}

void HandControl::setRecordingSigns(bool on)
{
    if (on == m_recordingSigns)
        return;
    if (!on) {
        m_recordingSigns = false;
        m_signTracker = RecordingSignTracker();
        // The camera stays open as long as Hand Control is on or waiting.
        if (m_state == State::Off)
            m_pipeline->stopCamera();
        return;
    }
    // Ends a narrowing left from the record-by-hand flow, and with it a frozen pointer. The settle
    // time of 0 plays no part when no counts are given.
    narrow(std::nullopt, false, false, 0);
    // Set before the camera is tried and kept if that fails, so recordingSigns() answers what is
    // wanted, not whether a camera is watching. Failures below are only logged, without an alert.
    m_recordingSigns = true;
    m_signTracker = RecordingSignTracker();
    if (m_pipeline->isCameraOpen())
        return;
    if (!cameraAuthorised()) {
        appLog(QStringLiteral("hand control: recording signs need the camera, access not granted"));
        return;
    }
    if (auto opened = m_pipeline->openCamera(); !opened.ok()) {
        appLog(opened.error().kind == HandPoseFeed::Failure::Kind::detector
                   ? QStringLiteral("hand control: no hand tracking for recording signs: ") + opened.error().message
                   : QStringLiteral("hand control: no camera for recording signs"));
    }
}

void HandControl::trackingFailed(const QString& message)
{
    if (m_state == State::Off) {
        // Only recording signs were watching: a message over the recording
        // would be worse than signs that stop working.
        appLog(QStringLiteral("hand control: hand tracking failed, recording signs stop: ") + message);
        return;
    }
    // Turns off first, so the alert describes a state that already holds.
    stop();
    explainTracking(false, message);
}

void HandControl::narrow(std::optional<std::set<int>> allowed, bool freezePointer, bool blockCurrent, double settle)
{
    // Stays false when the narrowing ends, so freezePointer has no effect without a set of counts.
    bool freeze = false;
    if (!allowed) {
        m_narrowed.reset();
        // Without narrowing there is nothing to settle, which counts as fully settled. The hook
        // hears of it once, and not at all if 1.0 was its last report.
        if (m_lastSettle != 1.0) {
            m_lastSettle = 1.0;
            if (onNarrowedSettle)
                onNarrowedSettle(1.0);
        }
    } else {
        // Asking again for the same counts keeps the running hold with its progress. A different
        // set or blockCurrent begins a new one, settle time included.
        if (!m_narrowed || m_narrowed->allowed != *allowed || blockCurrent) {
            m_narrowed.emplace(*allowed, m_settings.holdSeconds(), settle,
                               blockCurrent ? m_lastTriggeredCount : std::nullopt);
            reportSettle(m_narrowed->settleProgress());
        }
        freeze = freezePointer;
    }
    // Acts only on a change. Freezing lets go of whatever the hand holds and hides the ring;
    // thawing resets the engine, so that gestures don't carry on from before the freeze.
    if (freeze != m_pointerFrozen) {
        m_pointerFrozen = freeze;
        releaseHeldButton();
        if (freeze)
            m_hud->hide();
        else
            m_pipeline->resetEngine();
    }
    // Clears progress shown for the earlier counts; reportHold() keeps quiet if none was showing.
    reportHold(std::nullopt, 0);
}

void HandControl::reportSettle(double p)
{
    if (p == m_lastSettle)
        return;
    // The two ends pass however small the step; between them 0.02 is needed. The step is measured
    // from the last value reported, so slow progress adds up: after 0.50, 0.51 is held back and
    // 0.53 goes out.
    if (p == 1.0 || p == 0.0 || std::abs(p - m_lastSettle) >= 0.02) {
        m_lastSettle = p;
        if (onNarrowedSettle)
            onNarrowedSettle(p);
    }
}

bool HandControl::holdChanged(std::optional<int> lastCount, double lastProgress, std::optional<int> count,
                              double progress)
{
    // After count 2 at 0.10, the same count at 0.12 is not worth a report, but 0.15 is, and so is
    // count 3 at 0.10. Leaving 0 counts even for a step to 0.01, so a starting hold shows at once.
    return count != lastCount || std::abs(progress - lastProgress) >= 0.04 || (progress == 0) != (lastProgress == 0);
}

void HandControl::reportHold(std::optional<int> count, double progress)
{
    if (!holdChanged(m_lastHold.first, m_lastHold.second, count, progress))
        return;
    // Changed only when something is reported, so small steps add up until they reach the limit.
    // It is stored before the hook runs, and a call from within the hook compares with the new
    // value.
    m_lastHold = {count, progress};
    if (onNarrowedHold)
        onNarrowedHold(count, progress);
}

} // namespace nuvaro::hands
