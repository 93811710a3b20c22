#pragma once

#include "status/StorageStatus.h"

#include <QColor>
#include <QIcon>
#include <QString>

#include <functional>

class QMenu;
class QWidget;

namespace nuvaro::status {

// What the capture menus, and Hand Control's bound gestures, ask the
// capture hub for. The hub carries them out; the drive actions and
// GetMoreStorage go on to the application.
enum class CaptureMenuAction {
    RecordPanel,         // "Record…": the recorder panel, nothing preselected
    RecordDisplay,       // "Record Display": the panel with the display preselected
    RecordWindow,        // "Record Window"
    RecordArea,          // "Record Area"
    StartRecording,      // (Hand Control only) record at once with the saved choice
    Stop,                // "Stop Recording"
    Restart,             // "Restart Recording"
    TogglePause,         // "Pause Recording" / "Resume Recording"
    RecordByHand,        // (Hand Control only) the record-by-hand flow
    CaptureDisplay,      // "Capture Display": a screenshot of a display
    CaptureArea,         // "Capture Area"
    OpenLibrary,         // "My Recordings and Screenshots"
    OpenDrive,           // "Open in File Manager": the drive's root
    ToggleDriveSync,     // "Pause Sync" / "Resume Sync"
    DriveSettings,       // "Sync Status…"
    GetMoreStorage,      // the usage line and "Get More Storage…"
    ToggleHandControl,   // "Hand Control"
    HandControlSettings, // "Hand Control Settings…"
    OpenKova,            // "Talk to Kova"
    ToggleKovaOrb,       // "Kova Orb on Desktop"
    Settings,            // "Settings…"
    CheckForUpdates,     // "Check for Updates…"
    OpenApp,             // "Open Nuvaro Desktop"
    Quit,                // "Quit Nuvaro Desktop"
};

// Hand Control's state as the menu shows it (Hand Control uses this type).
enum class HandControlState { Off, WaitingForPermission, On };

// The capture menus: the status menu (with the storage lines and the
// application commands) and the main window's "Record" menu (without).
// While a recording runs both shrink to a header with the running time and
// three recording controls.
//
// Live state comes through the static hooks below, which the capture hub
// assigns; each is read whenever the menu needs it. Every item's action is
// queued to the next turn of the event loop, never run inside the menu's
// own handling of the click.
//
// The status menu travels over DBusMenu, which drops embedded widgets and
// may never report that the menu closed: the storage bar is also the image
// of its (disabled) item, and the 1 s refresh stops after kTimerLimit open
// and on every refill, besides on aboutToHide. Main thread only.
class CaptureMenu {
public:
    using Action = std::function<void(CaptureMenuAction)>;

    // Hooks; the defaults hold until the capture hub replaces them.
    static inline std::function<bool()> drivePaused = [] { return false; };
    static inline std::function<bool()> recordingPaused = [] { return false; };
    // None: an open recording menu counts up from its own start time.
    static inline std::function<int()> recordingElapsed;
    static inline std::function<HandControlState()> handControlState = [] { return HandControlState::Off; };
    // Whether the assistant's orb shows on the desktop.
    static inline std::function<bool()> orbVisible = [] { return false; };
    // The storage status the storage lines show (StorageStatus::shared()
    // when unset).
    static inline std::function<StorageStatus&()> storageStatus;

    // The longest the refresh timer runs in one opening.
    static constexpr int kTimerLimitSeconds = 600;

    // A new menu filled as fill() does.
    static QMenu* build(bool recording, int elapsed, bool storage, Action action, QWidget* parent = nullptr);
    // Empties `menu` and fills it anew: the recording items while
    // `recording` (5 entries), else the idle items (34 with `storage`, 24
    // ending with "Hand Control Settings…" without). `elapsed` is the
    // running recording's seconds.
    static void fill(QMenu* menu, bool recording, int elapsed, bool storage, Action action);

    // "Recording · 01:05", "Paused · 62:05"; negative counts as 0, minutes
    // are not capped.
    static QString headerTitle(int seconds, bool paused);
    // "1 file waiting · sync paused", "3 files waiting · sync paused".
    static QString waitingText(int files);

    // The menus' symbol colours.
    static QColor red() { return QColor::fromRgb(255, 59, 48); }
    static QColor orange() { return QColor::fromRgb(255, 149, 0); }
    static QColor purple() { return QColor::fromRgb(175, 82, 222); }
    static QColor blue() { return QColor::fromRgb(0, 122, 255); }
    // A bundled symbol in one colour, as the menus show it.
    static QIcon symbol(const QString& name, const QColor& color);
};

} // namespace nuvaro::status
