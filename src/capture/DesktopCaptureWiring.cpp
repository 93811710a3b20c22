// The application's hub: the real engine, panel, pickers, thumbnail, hot
// keys and hooks, each bound to the hub's seams and holding it weakly.

#include "capture/DesktopCapture.h"

#include "capture/CaptureNotices.h"
#include "capture/RecordingSignToast.h"

#include "hands/control/HandControl.h"
#include "library/LibraryWindowController.h"
#include "overlays/CameraBubble.h"
#include "overlays/ControlBar.h"
#include "overlays/CountdownOverlay.h"
#include "overlays/RecordAreaSelector.h"
#include "overlays/TargetPicker.h"
#include "platform/AppLog.h"
#include "platform/WebLink.h"
#include "platform/camera/CameraBroker.h"
#include "platform/desktop/PermissionBroker.h"
#include "platform/net/NetworkWatch.h"
#include "platform/update/Updater.h"
#include "recorder/RecorderDevices.h"
#include "recorder/RecorderPanelController.h"
#include "recording/CaptureEngine.h"
#include "screenshots/ScreenshotLibrary.h"
#include "screenshots/ScreenshotSession.h"
#include "screenshots/ScreenshotThumbnail.h"
#include "screenshots/ThumbnailPanel.h"
#include "status/CaptureSettings.h"
#include "status/CaptureSounds.h"
#include "status/GlobalHotkeys.h"
#include "status/NuvaroMenuBarIcon.h"
#include "status/PermissionsWindowController.h"
#include "status/SettingsWindow.h"
#include "status/StorageStatus.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QMenu>
#include <QTimer>

namespace nuvaro::capture {

using overlays::RecorderChoice;
using platform::capture::ScreenInfo;
using status::CaptureMenu;
using status::CaptureMenuAction;

// Everything the launched hub owns besides its own state, in the order it
// is made (and the reverse of the order it goes).
struct DesktopCaptureParts {
    // Must stay first. The picker, the area selector, the panel and the sign toast are built on
    // the engine's screen registry, and members are destroyed in reverse order, so the engine
    // outlasts them.
    std::unique_ptr<recording::CaptureEngine> engine;
    std::unique_ptr<overlays::TargetPicker> picker;
    std::unique_ptr<overlays::RecordAreaSelector> areaSelector;
    std::unique_ptr<screenshots::ScreenshotThumbnail> thumbnail;
    std::unique_ptr<recorder::RecorderPanelController> panel;
    std::unique_ptr<status::GlobalHotkeys> hotkeys;
    std::unique_ptr<RecordingSignToast> signToast;
};

// Only stores the services. The parts and their hooks are added by launch, so a hub built directly
// has none, and the accessors below return null for it. The toast time starts far in the past, as
// no link has been shown yet.
DesktopCapture::DesktopCapture(DesktopCaptureServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_linkToastAt(QDate(1, 1, 1).startOfDay(Qt::UTC))
{
}

// Takes back the hooks that live in process-wide objects. A hub without parts never installed
// them, so it must not clear those of another hub.
DesktopCapture::~DesktopCapture()
{
    ++m_previewToken;
    dropPreview();
    // The parts' hooks hold the hub weakly; the hand hooks are process-wide.
    if (m_parts) {
        // Uses existing() so that tearing down does not create a controller just to clear its
        // hook.
        if (hands::HandControl* hand = hands::HandControl::existing())
            hand->onCaptureAction = nullptr;
        unwireHands();
        screenshots::ScreenshotLibrary::shared().onEdited = nullptr;
        screenshots::ScreenshotLibrary::shared().onEditorClosed = nullptr;
    }
}

// Like the accessors after it, lends a pointer that the parts still own; it is null for a hub that
// was not made by launch.
recording::CaptureEngine* DesktopCapture::engine() const { return m_parts ? m_parts->engine.get() : nullptr; }
recorder::RecorderPanelController* DesktopCapture::panel() const
{
    return m_parts ? m_parts->panel.get() : nullptr;
}
overlays::TargetPicker* DesktopCapture::picker() const { return m_parts ? m_parts->picker.get() : nullptr; }
overlays::RecordAreaSelector* DesktopCapture::areaSelector() const
{
    return m_parts ? m_parts->areaSelector.get() : nullptr;
}
status::GlobalHotkeys* DesktopCapture::hotkeys() const { return m_parts ? m_parts->hotkeys.get() : nullptr; }
RecordingSignToast* DesktopCapture::signToast() const { return m_parts ? m_parts->signToast.get() : nullptr; }

// Builds the parts, binds them to the seams, creates the hub, hands the parts over, and only then
// wires the events. The seams capture raw pointers to the parts, so they may be called only while
// the hub holds those parts.
std::unique_ptr<DesktopCapture> DesktopCapture::launch(DesktopCaptureLaunch launch)
{
    auto parts = std::make_unique<DesktopCaptureParts>();
    parts->engine = std::make_unique<recording::CaptureEngine>();
    recording::CaptureEngine* engine = parts->engine.get();
    // The registry belongs to the engine and is shared by reference, so the overlays, the panel
    // and the hub see the same screens.
    platform::capture::ScreenRegistry& registry = engine->screens();
    parts->picker = std::make_unique<overlays::TargetPicker>(registry);
    parts->areaSelector = std::make_unique<overlays::RecordAreaSelector>(registry);
    parts->thumbnail = std::make_unique<screenshots::ScreenshotThumbnail>();
    // Shared by the hub, the panel's notes and the library window, each of which keeps it alive
    // for as long as needed.
    auto api = std::make_shared<CaptureAPI>(launch.token);
    // The devices the engine records from (the process's camera broker and
    // the default PulseAudio server), one binding for the panel and the hub:
    // both start from the same default microphone and ask for access the
    // same way, off the main thread.
    const recorder::RecorderDevices devices = recorder::RecorderDevices::system(
        std::make_shared<platform::PermissionBroker>(), platform::audio::AudioServer{},
        platform::camera::CameraBroker::shared());
    parts->panel = std::make_unique<recorder::RecorderPanelController>(
        devices, [api]() { return api->notes(); }, registry);

    // These pointers stay valid when the parts move into the hub below: moving a unique_ptr does
    // not move the object it points to.
    overlays::TargetPicker* picker = parts->picker.get();
    overlays::RecordAreaSelector* selector = parts->areaSelector.get();
    recorder::RecorderPanelController* panel = parts->panel.get();

    DesktopCaptureServices services;
    services.api = api;
    services.settings = &status::CaptureSettings::shared();
    services.storage = &status::StorageStatus::shared();
    services.toast = [engine](const QString& text, const QString& style, const QUrl& url, double seconds) {
        engine->toast().show(text, style, url, seconds);
    };
    services.recordingUploaded = [] { library::LibraryWindowController::recordingUploaded(); };
    services.notify = [](const QString& title, const QString& body, std::function<void()> clicked) {
        CaptureNotices::shared().post(title, body, std::move(clicked));
    };
    services.takeScreenshot = [engine](bool area, std::function<void(ScreenshotOutcome)> done) {
        // Three outcomes are told apart. An empty result means cancelled, a result holding an
        // error means failed and carries its description, and the rest carries the path of the
        // image.
        engine->takeScreenshot(area, [done](const auto& result) {
            if (!result)
                done({ScreenshotOutcome::Kind::Cancelled, {}});
            else if (!result->ok())
                done({ScreenshotOutcome::Kind::Failed, result->error().description()});
            else
                done({ScreenshotOutcome::Kind::Taken, result->value().path});
        });
    };
    services.screenCaptureGranted = [] { return status::PermissionsWindowController::screenGranted(); };
    services.presentPermissions = [](std::function<void(bool)> done) {
        status::PermissionsWindowController::present(std::move(done));
    };
    services.playShutter = [] { status::playCaptureSound(status::CaptureSound::Shutter); };
    services.screenUnderPointer = [&registry]() -> std::optional<ScreenInfo> {
        // The cursor position has its origin at the top left, while the registry works in
        // bottom-left space, so it is converted before the lookup.
        const QPointF pointer = registry.geometry().toBottomLeft(QPointF(QCursor::pos()));
        if (auto screen = registry.screenAt(pointer))
            return screen;
        // The pointer can lie on no known screen; the primary screen is used then, and that may be
        // missing too.
        return registry.primary();
    };
    services.thumbnail = parts->thumbnail.get();

    CaptureHubSeams& s = services.hub;
    s.engineIdle = [engine] { return engine->isIdle(); };
    s.stop = [engine] { engine->stop(); };
    s.restart = [engine] { engine->restart(); };
    s.togglePause = [engine] { engine->togglePause(); };
    // The sense is turned round here: a returned text means refusal, and nullopt means that the
    // recording has started. The hub's begin shows the text as an error toast.
    s.startEngine = [engine](const StartOptions& options) -> std::optional<QString> {
        if (auto error = engine->start(options))
            return error->description();
        return std::nullopt;
    };
    s.requestAccess = [access = devices.requestAccess](CaptureHubSeams::MediaType type,
                                                      std::function<void(bool)> answer) {
        // The answers hold the hub weakly; the application outlives it.
        const auto media = type == CaptureHubSeams::MediaType::Audio ? recorder::RecorderDevices::Media::audio
                                                                    : recorder::RecorderDevices::Media::video;
        // The application is passed as the context of the answer, so that the answer does not
        // depend on the hub's lifetime; the callback itself checks whether the hub is still there.
        access(media, QCoreApplication::instance(), std::move(answer));
    };
    s.setCountdownSounds = [](bool on) { overlays::CountdownOverlay::setSoundsEnabled(on); };
    s.pickerActive = [picker] { return picker->isActive(); };
    s.areaSelectorActive = [selector] { return selector->isActive(); };
    // The callback type is left to the seam's signature, and the callback is moved into the
    // picker, which calls it when the pick ends.
    s.pick = [picker](CaptureHubSeams::PickMode mode, const QString& hint, const QString& button, auto done) {
        picker->begin(mode, hint, button, std::move(done));
    };
    s.selectArea = [selector](const std::optional<RecorderChoice::Area>& initial, auto done) {
        selector->begin(initial, std::move(done));
    };
    s.showPanel = [panel, engine](std::optional<Source> preset) {
        // The anchor is asked for on each showing, since the status item may have moved since the
        // last one.
        panel->show(engine->statusItem().anchorFor(), preset);
    };
    s.closePanel = [panel] { panel->close(); };
    s.panelVisible = [panel] { return panel->isVisible(); };
    s.panelSetCamera = [panel](const std::optional<QString>& id) { panel->setCamera(id); };
    s.panelShapeChanged = [panel](common::CameraBubbleShape shape) { panel->bubbleShapeChanged(shape); };
    s.registry = &registry;
    s.labels = [engine] { return engine->labels(); };
    s.screens = [&registry] { return registry.screens(); };
    // Gives 0 when there is no primary screen, instead of reading through an empty result.
    s.primaryDisplayId = [&registry] { return registry.primary() ? registry.primary()->displayId : 0u; };
    // Used by the hub just before a start, because a window chosen earlier may be closed by then.
    s.windowOpen = [](std::int64_t id) { return RecorderChoice::PickedWindow::isOpen(id); };
    s.requiredGranted = [] { return status::PermissionsWindowController::requiredGranted(); };
    s.activate = launch.activate;
    s.showSettings = [updater = launch.updater](const std::optional<QString>& tab) {
        // No tab is passed on as an empty string.
        status::SettingsWindowController::show(updater, tab.value_or(QString()));
    };
    s.showLibrary = [api](const std::optional<QString>& select) {
        library::LibraryWindowController::show(api, select);
    };
    s.toggleHandControl = [] {
        if (hands::HandControl::isAvailable())
            hands::HandControl::shared().toggle();
    };
    s.checkForUpdates = [updater = launch.updater] {
        // The updater is optional; without one the menu's check does nothing.
        if (updater)
            updater->checkForUpdates();
    };
    s.openApp = launch.openApp;
    s.quit = launch.quit;
    s.playSound = [](status::CaptureSound sound) { status::playCaptureSound(sound); };
    s.setRecordingSigns = [](bool on) {
        // Only where the application installed Hand Control; turning the
        // signs off never needs to make the controller.
        if (hands::HandControl* hand = hands::HandControl::existing())
            hand->setRecordingSigns(on);
        else if (on && hands::HandControl::isAvailable())
            hands::HandControl::shared().setRecordingSigns(true);
    };
    // Has to exist before the next line, which hands the toast to the hand seams by reference.
    parts->signToast = std::make_unique<RecordingSignToast>(registry);
    s.hands = launchedHandSeams(*engine, *panel, *selector, *parts->signToast);
    s.defaultMicrophone = devices.defaultMicrophone;
    // The first camera in the engine's list counts as the default. With no camera the answer is
    // none, which is also what savedDevice then returns for a missing key.
    s.defaultCamera = [] {
        const auto cameras = recording::CaptureEngine::cameras();
        return cameras.empty() ? std::nullopt : std::optional<QString>(cameras.front().uniqueId);
    };

    auto hub = std::make_unique<DesktopCapture>(std::move(services));
    // The parts must be in place before wire, which uses them without a test.
    hub->m_parts = std::move(parts);
    hub->wire(launch.updater);
    return hub;
}

// Connects the parts to the hub once, right after launch has handed them over. The callbacks
// capture a QPointer because several of them sit in static or shared objects that live longer than
// the hub; each tests it and then does nothing or gives a neutral answer.
void DesktopCapture::wire(platform::Updater* updater)
{
    DesktopCaptureParts& p = *m_parts;
    recording::CaptureEngine& engine = *p.engine;
    const QPointer<DesktopCapture> self(this);

    if (m_services.settings)
        m_services.settings->attach(updater);

    // Engine: the events reach the hub, and each recording's live preview
    // streams into the hub's live upload.
    engine.setOnEvent([self](const QVariantMap& event) {
        if (self)
            self->handle(event);
    });
    // With the hub gone there is no live upload to feed, and the recording gets no preview stream.
    engine.setMakeLivePreview([self]() -> std::optional<recording::RecordingSession::LivePreview> {
        if (!self)
            return std::nullopt;
        return self->beginLiveUpload();
    });
    engine.statusItem().setIdleImage(status::NuvaroMenuBarIcon::templateImage());

    // The capture menus' live state.
    CaptureMenu::recordingPaused = [self] { return self && self->engine() && self->engine()->isPaused(); };
    // These two are static hooks that the destructor does not clear, so they must give a harmless
    // answer, not paused and 0 seconds, once the hub is gone.
    CaptureMenu::recordingElapsed = [self] { return self && self->engine() ? self->engine()->elapsedSeconds() : 0; };
    // The hand flow's hooks, then Hand Control's capture actions, where the
    // application installed Hand Control (its detector comes from the
    // application). The controller makes no detector while it is off: the
    // hand-pose feed makes one once the camera is wanted.
    wireHands();
    if (hands::HandControl::isAvailable()) {
        CaptureMenu::handControlState = [] { return hands::HandControl::shared().state(); };
        hands::HandControl& hand = hands::HandControl::shared();
        // Set before restore below, so that a state brought back there already finds the action
        // connected.
        hand.onCaptureAction = [self](CaptureMenuAction action) {
            if (self)
                self->perform(action);
        };
        hand.restore();
    } else {
        appLog(QStringLiteral("capture: Hand Control is not installed; its gestures reach no capture action"));
    }

    // The menu is built when it is asked for, so it shows the current state. Without a hub it
    // still returns a menu, with an empty action.
    engine.statusItem().setMenuProvider([self](bool recording) -> QMenu* {
        if (!self)
            return CaptureMenu::build(recording, 0, true, {});
        return self->statusMenu(recording);
    });
    engine.statusItem().setVisible(true);

    // Panel: its start, screenshots, settings, library, camera preview and
    // picker services.
    recorder::RecorderPanelController& panel = *p.panel;
    // The panel's Start enters the same path as any other start, with the checks of canStart in
    // front.
    panel.onStart = [self](const RecorderChoice& choice) {
        if (self)
            self->start(choice);
    };
    panel.onScreenshot = [self](bool area) {
        if (self)
            self->screenshot(area);
    };

    // Thumbnail and screenshot library.
    p.thumbnail->onOpen = [self](const std::shared_ptr<screenshots::ScreenshotSession>& session) {
        if (self)
            call(self->seams().showLibrary, session ? std::optional<QString>(session->file()) : std::nullopt);
    };
    p.thumbnail->onOpenLink = [self](const QUrl& url) {
        if (self)
            self->openLink(url);
    };
    // A dismissed thumbnail and a closed editor both lead to pruneShots, as either may have been
    // the last thing using a screenshot.
    p.thumbnail->onDismiss = [self](const auto&) {
        if (self)
            self->pruneShots();
    };
    // Sends edits made in the library's editor the same way as those that runUpload finds after an
    // upload.
    screenshots::ScreenshotLibrary::shared().onEdited = [self](const auto& session) {
        if (self)
            self->syncEdit(session);
    };
    screenshots::ScreenshotLibrary::shared().onEditorClosed = [self] {
        if (self)
            self->pruneShots();
    };

    panel.onOpenSettings = [self] {
        if (self)
            self->showSettings();
    };
    panel.onOpenLibrary = [self] {
        if (self)
            call(self->seams().showLibrary, std::nullopt);
    };
    // Passes on the camera, the screen and the shape together; a change of shape alone comes
    // through onPreviewShape instead.
    panel.onCameraPreview = [self](const std::optional<QString>& camera, const std::optional<ScreenInfo>& screen,
                                   common::CameraBubbleShape shape) {
        if (self)
            self->setCameraPreview(camera, screen, shape);
    };
    panel.onPreviewShape = [self](common::CameraBubbleShape shape) {
        if (self)
            self->setPreviewShape(shape);
    };
    panel.controlBarCenter = [](const ScreenInfo& screen) {
        // A position saved under the same key that startOptions gives the engine wins, so the
        // panel and the recording agree on where the bar is.
        if (auto saved = overlays::ControlBar::savedCenter(platform::Defaults::standard(), controlBarKey, screen))
            return *saved;
        // Bottom-left space: 52 points above the visible frame's bottom.
        return QPointF(screen.visibleFrame.center().x(), screen.visibleFrame.top() + 52);
    };
    panel.pickDisplay = [self](std::function<void(std::optional<std::uint32_t>)> done) {
        // The panel is waiting for an answer, so a missing hub must still call back. The same
        // holds for the window and area pickers below.
        if (!self) {
            done(std::nullopt);
            return;
        }
        self->pickDisplayForPanel(std::move(done));
    };
    panel.pickWindow = [self](std::function<void(std::optional<RecorderChoice::PickedWindow>)> done) {
        if (!self) {
            done(std::nullopt);
            return;
        }
        self->pickWindowForPanel(std::move(done));
    };
    panel.pickArea = [self](const std::optional<RecorderChoice::Area>& initial,
                            std::function<void(std::optional<RecorderChoice::Area>)> done) {
        if (!self) {
            done(std::nullopt);
            return;
        }
        self->pickAreaForPanel(initial, std::move(done));
    };
    panel.teleprompterLabels = engine.labels();

    // Hot keys, following the setting from its current value on.
    p.hotkeys = std::make_unique<status::GlobalHotkeys>([self](status::CaptureHotkey key) {
        if (self)
            self->hotkey(key);
    });
    // Taken out as a plain pointer because it is used both as the subscription's context and in
    // its callback.
    status::GlobalHotkeys* hotkeys = p.hotkeys.get();
    // The hot-key object, not the hub, is the context, which ties the subscription to the object
    // that the callback switches on and off.
    status::CaptureSettings::shared().subscribe(&status::CaptureSettings::shortcutsEnabled,
                                                &status::CaptureSettings::shortcutsEnabledChanged, hotkeys,
                                                [hotkeys](bool on) { hotkeys->setEnabled(on); });

    // What an earlier run left: live-upload spools, and the outbox, tried
    // again whenever the network comes back.
    auto* network = new platform::NetworkWatch(this);
    // The watch is a child of the hub and goes with it.
    connect(network, &platform::NetworkWatch::cameBack, this, &DesktopCapture::networkReturned);
    // Runs while the hub is being wired, before this run can have started a live upload of its
    // own, so what is found is from earlier.
    const int spools = LiveUpload::removeLeftoverSpools();
    if (spools > 0)
        appLog(QStringLiteral("capture: removed %1 leftover live-upload spool(s)").arg(spools));
    // Waits for the event loop, so launch has returned the finished hub before the first upload
    // from the outbox begins. With the hub as context, the call is dropped if the hub goes first.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->retryOutbox();
    });
}

// Builds a fresh menu for the status item and, on the way, refills the application menus made by
// makeMenu, so that both show the same recording state and elapsed time.
QMenu* DesktopCapture::statusMenu(bool recording)
{
    const QPointer<DesktopCapture> self(this);
    const auto action = [self](CaptureMenuAction chosen) {
        if (self)
            self->perform(chosen);
    };
    // Menus can be deleted by their parents, which leaves a null pointer here; these entries go
    // before the loop uses the rest.
    std::erase_if(m_appMenus, [](const QPointer<QMenu>& menu) { return menu.isNull(); });
    for (const QPointer<QMenu>& menu : m_appMenus)
        CaptureMenu::fill(menu, recording, m_elapsed, false, action);
    return CaptureMenu::build(recording, m_elapsed, true, action);
}

// Makes a menu for an application window. It is kept only weakly: the parent, if given, owns it,
// and statusMenu brings it up to date later.
QMenu* DesktopCapture::makeMenu(QWidget* parent)
{
    recording::CaptureEngine* e = engine();
    // All three must hold. An engine that is already busy but whose status item does not show a
    // recording yet still gives the menu for the idle state.
    const bool recording = e && !e->isIdle() && e->statusItem().isRecording();
    const QPointer<DesktopCapture> self(this);
    QMenu* menu = CaptureMenu::build(
        recording, m_elapsed, false,
        [self](CaptureMenuAction chosen) {
            if (self)
                self->perform(chosen);
        },
        parent);
    menu->setTitle(QStringLiteral("Record"));
    // Without this entry the menu would keep the state it was built with.
    m_appMenus.emplace_back(menu);
    return menu;
}

// Where an in-app handler is set it takes the link, and the system's opener is not used at all.
void DesktopCapture::openLink(const QUrl& url)
{
    if (onOpenInApp) {
        onOpenInApp(url);
        return;
    }
    // A link from the service could name any scheme; only web links go to
    // the system's opener.
    if (platform::isWebLink(url))
        QDesktopServices::openUrl(url);
}

void DesktopCapture::showSettings()
{
    // The application is brought forward first, so that the settings window does not open behind
    // another application's windows.
    call(seams().activate);
    call(seams().showSettings, std::nullopt);
}

} // namespace nuvaro::capture
