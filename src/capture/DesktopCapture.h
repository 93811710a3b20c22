#pragma once

#include "capture/CaptureHubSeams.h"
#include "capture/client/CaptureAPI.h"
#include "capture/client/CaptureKind.h"
#include "capture/client/LiveUpload.h"
#include "hands/HandRecordFlow.h"
#include "hands/RecordingSign.h"
#include "platform/Scheduler.h"
#include "platform/capture/ScreenRegistry.h"
#include "status/CaptureHotkey.h"
#include "status/CaptureMenu.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nuvaro::status {
class CaptureSettings;
class StorageStatus;
} // namespace nuvaro::status

namespace nuvaro::screenshots {
class ScreenshotSession;
class ScreenshotThumbnail;
} // namespace nuvaro::screenshots

namespace nuvaro::overlays {
class CameraBubble;
class RecordAreaSelector;
class TargetPicker;
} // namespace nuvaro::overlays
namespace nuvaro::platform::camera {
class CameraSubscription;
}

class QMenu;

namespace nuvaro::platform {
class Updater;
}
namespace nuvaro::status {
class GlobalHotkeys;
}
namespace nuvaro::recorder {
class RecorderPanelController;
}

namespace nuvaro::capture {

struct DesktopCaptureParts;
class RecordingSignToast;

// What the application hands the hub it launches.
struct DesktopCaptureLaunch {
    // The user's access token for the capture service client.
    CaptureAPI::TokenProvider token;
    // The updater of the Settings window and the update check; may be null.
    platform::Updater* updater = nullptr;
    // Raises the application above the others.
    std::function<void()> activate;
    // Raises the first ordinary window of ours.
    std::function<void()> openApp;
    std::function<void()> quit;
};

// How the engine's screenshot ended: the user cancelled the area selection,
// the capture failed (`text` says why), or a PNG was written to `text`.
struct ScreenshotOutcome {
    enum class Kind { Cancelled, Failed, Taken };
    Kind kind = Kind::Cancelled;
    QString text;
};

// What the hub calls of the rest of the application. The hub's owner fills
// it when it builds the hub; tests fill it with their own stand-ins. An
// unset service does what the comment says.
struct DesktopCaptureServices {
    // The capture service client. Required.
    std::shared_ptr<const CaptureAPI> api;
    // The follow-up settings; unset: copy the link.
    status::CaptureSettings* settings = nullptr;
    // Upload accounting and quota reports; unset: none.
    status::StorageStatus* storage = nullptr;
    // The engine's one toast (text, style, link, seconds; 0 stays).
    std::function<void(const QString& text, const QString& style, const QUrl& url, double seconds)> toast;
    // Tells an open library window that a recording reached the drive.
    std::function<void()> recordingUploaded;
    // Posts a desktop notification; a click on it runs `clicked` (when
    // set). Unset: none is posted.
    std::function<void(const QString& title, const QString& body, std::function<void()> clicked)> notify;
    // The display name of the folder holding a saved screenshot; unset:
    // the folder's own name.
    std::function<QString(const QString& file)> folderName;
    // The waits of the edit sync, of the live upload and of the replaces
    // they start; unset: the clock's.
    LiveUpload::Sleep sleep;

    // ---- screenshots ----
    // Asks the engine for a screenshot of the display under the pointer, or
    // of a dragged area; the completion runs once on the main thread.
    std::function<void(bool area, std::function<void(ScreenshotOutcome)> completion)> takeScreenshot;
    // Whether screen capture is granted now; unset: granted.
    std::function<bool()> screenCaptureGranted;
    // Shows the permissions window; the completion says whether screen
    // capture was granted. Unset: not granted.
    std::function<void(std::function<void(bool granted)> completion)> presentPermissions;
    // The shutter sound (plays only when screenshot sounds are on).
    std::function<void()> playShutter;
    // The screen under the pointer, else the main one; none without any.
    std::function<std::optional<platform::capture::ScreenInfo>()> screenUnderPointer;
    // The floating thumbnail; unset: none is shown.
    screenshots::ScreenshotThumbnail* thumbnail = nullptr;

    // ---- recording ----
    CaptureHubSeams hub;
};

// The capture hub: finished captures go up to the drive through one upload
// operation, their links are delivered as the follow-up settings say, what
// fails waits in the capture outbox until a later pass, and edited
// screenshots keep their drive copies in step.
//
// Every operation runs on the main thread; the asynchronous ones run as
// coroutines on its event loop and return to it before touching state.
// Only one outbox pass runs at a time, and one edit sync per screenshot.
// Log lines start with "capture upload failed:", "capture outbox:",
// "screenshot failed:", "screenshot edit:", "capture error:" or "live
// upload".
class DesktopCapture : public QObject {
    Q_OBJECT
public:
    explicit DesktopCapture(DesktopCaptureServices services, QObject* parent = nullptr);
    ~DesktopCapture() override;

    // ---- the application's hub ----

    // The hub of the running application: its engine (and with it the
    // status item in the tray), recorder panel, pickers, thumbnail and hot
    // keys, all wired to it; the hot keys follow "settings.shortcutsEnabled"
    // from its current value on. Live-upload spools of an earlier run are
    // removed and one outbox pass starts.
    static std::unique_ptr<DesktopCapture> launch(DesktopCaptureLaunch launch);
    // The "Record" menu for the main window's menu bar, kept in step with
    // the status menu (without the storage lines). The hub keeps no owning
    // reference.
    QMenu* makeMenu(QWidget* parent = nullptr);
    // Raises the application and shows the Settings window.
    void showSettings();
    // The thumbnail's link item: inside the application through
    // onOpenInApp, else through the system's URL opener (web links only).
    void openLink(const QUrl& url);
    // The launched hub's parts (null on a hub built from services).
    recording::CaptureEngine* engine() const;
    recorder::RecorderPanelController* panel() const;
    status::GlobalHotkeys* hotkeys() const;
    overlays::TargetPicker* picker() const;
    overlays::RecordAreaSelector* areaSelector() const;
    RecordingSignToast* signToast() const;

    // ---- upload and link delivery ----

    // Opens a service link inside the application; set by the owner.
    std::function<void(const QUrl&)> onOpenInApp;
    // When the last link toast was shown (the distant past before any).
    QDateTime linkToastAt() const { return m_linkToastAt; }

    // Takes the capture at `file` over: it is staged under `name` (none: the
    // capture name of now), uploaded, and then deleted, or moved into the
    // outbox and the user told why. Returns at once.
    void upload(const QString& file, CaptureKind kind, std::optional<QString> name = std::nullopt,
                std::shared_ptr<screenshots::ScreenshotSession> session = nullptr);
    // Copies and/or opens `link` as the kind's follow-up setting says, and
    // shows the toast; without a link only "Saved to Drive".
    void deliver(const std::optional<QUrl>& link, CaptureKind kind);

    // Where a staged capture lies, and the private staging folder made for
    // it (empty when none could be made).
    struct Staged {
        QString file;
        QString folder;
    };
    // Moves `file` into a fresh private staging folder under `name` (or the
    // capture name of now; a name that is not one safe path component
    // counts as none). When that fails the file stays where it is and is
    // used from there.
    static Staged rename(const QString& file, CaptureKind kind, const std::optional<QString>& name);
    // "<prefix> yyyy-MM-dd at HH.mm.ss.<ext>" in local time.
    static QString captureName(CaptureKind kind, const QDateTime& at);

    // ---- the capture outbox ----

    // Moves a capture into the kind's outbox folder under its own name, or
    // "<name> (2).<ext>" (the next free number) when that name waits
    // already; never overwrites. The new path, or none when the file could
    // not be moved (it then stays where it was).
    static std::optional<QString> moveToOutbox(const QString& file, CaptureKind kind);
    // Queues a full-quality recording for the drive file `fileId`: it
    // replaces an older one for the same id, and a sidecar records the id
    // and duration. An id that is not one safe path component makes the
    // movie wait as a new recording instead. The path where the movie now
    // waits, or none when it could not be moved.
    static std::optional<QString> moveToReplaceOutbox(const QString& file, const QString& fileId,
                                                      std::optional<qint64> durationMs);
    // A movie's length in milliseconds, rounded half away from zero; none
    // when the file is no movie or states no length.
    static std::optional<qint64> durationMs(const QString& file);
    // One pass over the outbox; returns at once while another pass runs.
    // A capture that goes up in a pass is announced by a notification whose
    // click copies its link. A pass cut short by a failure that may pass,
    // and an upload that left its capture waiting, start the backoff: the
    // next pass runs kRetryFirst later, each further one twice as late, at
    // most kRetryLongest; a pass that gets through starts it over.
    QCoro::Task<void> retryOutbox();
    bool retrying() const { return m_retrying; }
    // The network came back: a pass now, and the backoff starts over.
    void networkReturned();
    // Whether a later pass is scheduled.
    bool retryScheduled() const { return m_retryTimer.isActive(); }
    static constexpr std::chrono::seconds kRetryFirst{30};
    static constexpr std::chrono::seconds kRetryLongest{300};

    // ---- screenshots ----

    // Takes a screenshot (of a dragged area when `area`), asking for the
    // screen-capture permission first when it is missing.
    void screenshot(bool area);
    // A new capture at `file` (a PNG): its session, thumbnail and upload.
    void screenshotTaken(const QString& file);
    // Drops the screenshots that nothing uses any more.
    void pruneShots();
    // Brings the drive copy (or the copy waiting in the outbox) up to the
    // session's latest saved edit.
    void syncEdit(const std::shared_ptr<screenshots::ScreenshotSession>& session);
    const std::vector<std::shared_ptr<screenshots::ScreenshotSession>>& shots() const { return m_shots; }

    // ---- recording: actions, hot keys and the start ----

    using Source = overlays::RecorderChoice::Source;
    using StartOptions = recording::CaptureEngine::StartOptions;

    // Owner callbacks: the three drive actions, and the storage page.
    std::function<void(status::CaptureMenuAction)> onDriveAction;
    std::function<void()> onOpenStorage;
    // The assistant's two actions, OpenKova and ToggleKovaOrb; set by the
    // application where there is an assistant. Unset: the action is logged
    // and ignored.
    std::function<void(status::CaptureMenuAction)> onAssistantAction;
    // Whether drive sync is paused; setting it also sets the capture
    // menus' hook. False until set.
    void setDrivePaused(std::function<bool()> paused);
    bool drivePaused() const { return m_drivePaused(); }

    // Runs one capture action, from a menu or a hand sign; an action whose
    // guard fails does nothing.
    void perform(status::CaptureMenuAction action);
    // Runs one global hot key: never the panel, always the saved choice.
    void hotkey(status::CaptureHotkey key);

    // Shows the recorder panel (on its tiles without a preset) while idle
    // and no picker is open, once the permissions are granted.
    void openPanel(std::optional<Source> preset);
    // Starts a recording from a choice: closes the panel, then resolves
    // the target once the permissions are granted.
    void start(const overlays::RecorderChoice& choice);
    // Runs `action` now when the permissions are granted, else after the
    // permissions window reports them granted.
    void withPermissions(std::function<void()> action);
    // Records the choice's target when it still exists, else asks the user
    // through the picker or the area selector.
    void pickTarget(const overlays::RecorderChoice& choice);
    // Asks for device access and starts the engine once both answers came
    // (on a later turn when the seam answers later); a refusal shows as an
    // error toast.
    void begin(const overlays::RecorderChoice& choice, const QString& type, std::int64_t id,
               const std::optional<QRectF>& area);
    // Whether the recording being started asked for hand signs.
    bool gesturesWanted() const { return m_gesturesWanted; }

    // The start options of a choice on a target (device access not yet
    // applied).
    static StartOptions startOptions(const overlays::RecorderChoice& choice, const QString& type, std::int64_t id,
                                     const std::optional<QRectF>& area, bool voiceIsolation);
    // A choice rebuilt from the panel's saved settings; it names no display
    // and no window.
    static overlays::RecorderChoice savedChoice(Source source, platform::Defaults& defaults,
                                                const std::optional<QString>& defaultCamera,
                                                const std::optional<QString>& defaultMicrophone,
                                                const std::vector<platform::capture::ScreenInfo>& screens);
    overlays::RecorderChoice savedChoice(Source source) const;

    // The panel's picker services: none at once while that picker is busy.
    void pickDisplayForPanel(std::function<void(std::optional<std::uint32_t>)> completion);
    void pickWindowForPanel(std::function<void(std::optional<overlays::RecorderChoice::PickedWindow>)> completion);
    void pickAreaForPanel(const std::optional<overlays::RecorderChoice::Area>& initial,
                          std::function<void(std::optional<overlays::RecorderChoice::Area>)> completion);

    // ---- the camera preview before recording ----

    // Shows the camera `cameraId` in the recording's bubble on `screen`
    // (none: the screen under the pointer), replacing any earlier preview;
    // no camera turns it off. Only the latest request shows, and only while
    // the panel is still visible when camera access is answered.
    void setCameraPreview(const std::optional<QString>& cameraId,
                          const std::optional<platform::capture::ScreenInfo>& screen, common::CameraBubbleShape shape);
    // The shown bubble's shape; nothing without one.
    void setPreviewShape(common::CameraBubbleShape shape);
    overlays::CameraBubble* previewBubble() const { return m_previewBubble.get(); }
    const platform::camera::CameraSubscription* previewSession() const { return m_previewSession.get(); }

    // ---- recording events and the live upload ----

    // One event of the engine: keeps the recording clock, switches the
    // recording signs and Spatial Mode's open-palm toggle for the length of
    // the recording, plays the start and stop sounds, and drives the live
    // and the final upload. An event whose "type" is not a text is ignored.
    void handle(const QVariantMap& event);
    // The live preview of a recording whose capture begins: an earlier live
    // upload is dropped and a new one streams the preview's segments to the
    // drive. Its hooks hold the live upload, never the hub, and may run on
    // any thread.
    std::optional<recording::RecordingSession::LivePreview> beginLiveUpload();
    // At "finalizing": completes a live upload that has not failed and
    // delivers its link ("Uploading to Drive…" until then).
    void finishLiveUpload();
    // At "stopped": the finished movie replaces the live upload's preview
    // once its completion succeeded; otherwise the whole movie is uploaded.
    void recordingSaved(const QString& file);
    // Puts the full-quality movie behind the live upload's drive file; the
    // local movie goes unless the swap failed, in which case it waits in the
    // replace outbox. "Full quality uploaded" follows the link toast by at
    // least kFullQualityHold seconds.
    QCoro::Task<void> replaceWithFullQuality(QString file, LiveUpload::Completed done);
    // Forgets the current live upload; it is aborted unless its completion
    // succeeds.
    void dropLiveUpload();

    // The running recording's seconds as the engine last reported them.
    int elapsed() const { return m_elapsed; }
    // When capture began; none while idle and during the countdown.
    std::optional<QDateTime> recordingStartedAt() const { return m_recordingStartedAt; }
    // The live upload of the current recording, and whether it is being
    // completed (from "finalizing" to "stopped").
    const std::shared_ptr<LiveUpload>& live() const { return m_live; }
    bool liveCompleting() const { return m_liveCompletion != nullptr; }
    const hands::HandRecordFlow& handFlow() const { return m_handFlow; }
    // The least time from the link toast to "Full quality uploaded".
    static constexpr double kFullQualityHold = 4.5;

    // ---- recording by hand signs ----

    // The recordByHand action: while idle with no picker open and the
    // permissions granted, starts the record-by-hand flow on the panel (an
    // open one, else one shown for it); without the permissions the panel
    // opens and asks for them.
    void recordByHand();
    // The panel's stage report: the flow follows the panel, and Hand
    // Control the flow.
    void panelStageChanged(recorder::RecorderPanelModel::Stage stage, Source source, bool starting);
    // Hand Control's narrowed reports: a confirmed count, the hold and the
    // settle progress, and the end of the settling pause.
    void handCount(int count);
    void handHold(std::optional<int> count, double progress);
    void handSettle(double progress);
    void handReady();
    // A sign during a recording that asked for them: victory pauses or
    // resumes, a thumbs-up stops once the recording has run stopGrace.
    void recordingSign(hands::RecordingSign sign);
    // Gives the area selector a hand hint while the flow waits on a drawn
    // area, and takes it away otherwise.
    void syncAreaHandHint();
    // Fades the recording-sign toast out now (a recording's countdown
    // begins).
    void dismissSignToast();
    // A thumbs-up stops a recording only after it has run this long.
    static constexpr double stopGrace = 3.0;

    // Where the control bar keeps its centre per screen.
    static inline const QString controlBarKey = QStringLiteral("capture.controlBar.center");
    // The control bar's hint while hand signs are on.
    static inline const QString gestureHint = QStringLiteral("✌️ pause · 👍 stop");
    // How long the engine's refusal to start stays on screen.
    static constexpr double kStartErrorSeconds = 4;

    // The waits between failed edit syncs: attempt n waits n times this.
    static constexpr double kEditRetryStep = 3.0;
    // Sync attempts before the status says "could not update".
    static constexpr int kEditAttempts = 3;

private:
    friend struct DesktopCaptureRows;
    QCoro::Task<void> runUpload(QString file, CaptureKind kind, std::optional<QString> name,
                                std::shared_ptr<screenshots::ScreenshotSession> session);
    void toast(const QString& text, const QString& style, const QUrl& url = {}, double seconds = 0) const;
    void reportQuota() const;
    // Uploads one waiting capture; false ends the pass.
    QCoro::Task<bool> retryEntry(QString path, CaptureKind kind);
    // The next pass of the backoff, unless one is scheduled already.
    void scheduleRetry();
    // A waiting capture reached the drive: its notification.
    void announceUploaded(const QString& name, CaptureKind kind, const std::optional<QUrl>& link);
    // Swaps one queued full-quality movie in; false ends the pass.
    QCoro::Task<bool> retryReplace(QString path);
    // Whether a failure on one entry must end the pass (it would fail the
    // same way for every entry) rather than only skip the entry.
    static bool endsPass(const CaptureError& error);
    // After a failed entry: reports a full quota, logs an entry kept for a
    // reason of its own, and says whether the pass goes on.
    bool goesOn(const CaptureError& error, const QString& name) const;
    QCoro::Task<void> syncLoop(std::shared_ptr<screenshots::ScreenshotSession> session, QString fileId,
                               QString folder);
    QString folderOf(const QString& file) const;

    // The recording actions' guard: idle, no start awaiting device access,
    // and no picker open.
    bool canStart() const;
    const CaptureHubSeams& seams() const { return m_services.hub; }

    void showPreview(const QString& cameraId, const std::optional<platform::capture::ScreenInfo>& screen,
                     common::CameraBubbleShape shape);
    void dropPreview();
    // Lets go of a bubble on a later turn: it may be inside its own click.
    struct LaterDeleter {
        void operator()(QObject* object) const;
    };

    // Recording events and the live upload.
    struct LiveCompletion;
    void recordingSessionBegan();
    void recordingEnded();
    QCoro::Task<void> deliverLiveLink(std::shared_ptr<LiveCompletion> completion, QUuid uploadId);
    QCoro::Task<void> swapInOrUpload(std::shared_ptr<LiveUpload> live, std::shared_ptr<LiveCompletion> completion,
                                     QString file);
    QCoro::Task<void> reportRecordingFailure(std::shared_ptr<LiveCompletion> completion);
    // Cancelled when the hub goes: ends its waits.
    struct Lifetime {
        platform::CancelToken token;
        ~Lifetime() { token.cancel(); }
    };

    // Hand Control narrowed to what the flow accepts now.
    void narrowHands(bool blockCurrent);
    void playHandSound(status::CaptureSound sound) const;
    const CaptureHandSeams& handSeams() const { return m_services.hub.hands; }
    // The launched hub's hand seams on its parts, and Hand Control's and
    // the panel's hooks into the hub.
    static CaptureHandSeams launchedHandSeams(recording::CaptureEngine& engine, recorder::RecorderPanelController& panel,
                                              overlays::RecordAreaSelector& selector, RecordingSignToast& toast);
    void wireHands();
    void unwireHands();

    // The status menu (and the "Record" menu refilled in place).
    QMenu* statusMenu(bool recording);
    void wire(platform::Updater* updater);

    DesktopCaptureServices m_services;
    std::unique_ptr<DesktopCaptureParts> m_parts;
    std::vector<QPointer<QMenu>> m_appMenus;
    std::unique_ptr<platform::camera::CameraSubscription> m_previewSession;
    std::unique_ptr<overlays::CameraBubble, LaterDeleter> m_previewBubble;
    int m_previewToken = 0;
    // The running recording's seconds as the engine last reported them.
    int m_elapsed = 0;
    std::function<bool()> m_drivePaused = [] { return false; };
    bool m_gesturesWanted = false;
    // A start waits for the device access answers.
    bool m_awaitingAccess = false;
    QDateTime m_linkToastAt;
    bool m_retrying = false;
    platform::Scheduler::Handle m_retryTimer;
    std::chrono::milliseconds m_retryDelay = kRetryFirst;
    std::vector<std::shared_ptr<screenshots::ScreenshotSession>> m_shots;
    std::shared_ptr<LiveUpload> m_live;
    std::shared_ptr<LiveCompletion> m_liveCompletion;
    std::optional<QDateTime> m_recordingStartedAt;
    hands::HandRecordFlow m_handFlow;
    Lifetime m_lifetime;
};

} // namespace nuvaro::capture
