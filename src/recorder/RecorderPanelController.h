#pragma once

#include "overlays/CaptureLabels.h"
#include "platform/Defaults.h"
#include "platform/Scheduler.h"
#include "platform/audio/AudioCapture.h"
#include "platform/capture/ScreenRegistry.h"
#include "recorder/RecorderPanelKeys.h"
#include "recorder/RecorderPanelMenus.h"
#include "recorder/RecorderPanelModel.h"
#include "recorder/ScriptPickerModel.h"

#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QRect>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QWidget;

namespace nuvaro::overlays {
class AreaRecordingFrame;
class Teleprompter;
} // namespace nuvaro::overlays

namespace nuvaro::recorder {

class RecorderFloat;
class RecorderGlassPanel;

// The views the panel's floats host, made on first use: the source tiles
// and the four set-up clusters ("camera", "start", "audio", "options"),
// each on the panel's model. A missing maker gives the standard view.
struct RecorderPanelViews {
    std::function<QWidget*(RecorderPanelModel&)> tiles;
    std::function<QWidget*(const QString& id, RecorderPanelModel&)> cluster;

    // RecorderTilesView and the Recorder…Cluster views.
    static RecorderPanelViews standard(const platform::capture::ScreenRegistry& screens);
};

// Runs the recorder set-up panel ("What do you want to record?"): a set of
// floating glass windows — the source tiles, four set-up clusters, the
// notes float with the script picker — with a preview teleprompter beside
// the Start cluster and an outline around a saved area. It drives the
// model's stage (hidden → tiles → picking → setup), asks its owner's
// pickers for a display, window or area, watches the panel's keys, pops up
// the device and more menus, and hands its owner one RecorderChoice after
// a Start, once the clusters have condensed toward the control bar.
//
// Every answer and delayed step of an opening carries its generation and
// does nothing once the panel was dismissed or opened again; a
// dismissal's own continuation always runs. Timed steps (0.26 s after a
// condensing dismissal, 0.16 s after a plain one), the stage report and
// the one refit per turn run on Scheduler::current(), targeted at the
// controller. Frames are bottom-left points. Main thread only.
class RecorderPanelController final : public QObject {
    Q_OBJECT
public:
    using Stage = RecorderPanelModel::Stage;
    using Source = RecorderPanelModel::Source;
    using Shape = RecorderPanelModel::Shape;
    using MenuKind = RecorderPanelModel::MenuKind;
    using ScreenInfo = platform::capture::ScreenInfo;
    using PickedWindow = overlays::RecorderChoice::PickedWindow;
    using Area = overlays::RecorderChoice::Area;

    // `notes` loads the script picker's notes on every opening (the
    // service's notes); `screens` places the windows; `devices` and
    // `meterServer` go to the model.
    RecorderPanelController(RecorderDevices devices, ScriptPickerModel::Loader notes,
                            const platform::capture::ScreenRegistry& screens, RecorderPanelViews views = {},
                            platform::Defaults& defaults = platform::Defaults::standard(),
                            platform::audio::AudioServer meterServer = {}, QObject* parent = nullptr);
    ~RecorderPanelController() override;

    // --- The owner's callbacks (unset ones are skipped).
    std::function<void(const overlays::RecorderChoice&)> onStart;
    std::function<void(bool area)> onScreenshot;
    std::function<void()> onOpenSettings;
    std::function<void()> onOpenLibrary;
    // The live camera bubble: a camera and the screen to show it on, or
    // none and none to close it.
    std::function<void(const std::optional<QString>& cameraId, const std::optional<ScreenInfo>& screen, Shape)>
        onCameraPreview;
    std::function<void(Shape)> onPreviewShape;
    // Each picker answers once, on the main thread: with none when
    // cancelled or busy.
    std::function<void(std::function<void(std::optional<PickedWindow>)>)> pickWindow;
    std::function<void(std::function<void(std::optional<std::uint32_t>)>)> pickDisplay;
    std::function<void(const std::optional<Area>& initial, std::function<void(std::optional<Area>)>)> pickArea;
    // Where the recording's control bar will sit on a screen (bottom-left).
    std::function<QPointF(const ScreenInfo&)> controlBarCenter;
    // Every new stage, with the source (the tile focus while picking) and
    // whether the panel closed because a recording is starting.
    std::function<void(Stage, Source, bool starting)> onStageChange;
    // The preview teleprompter's texts.
    overlays::CaptureLabels teleprompterLabels{};

    // --- Seams the owner or a test may replace.
    // The connected monitors, primary first (the registry's by default).
    std::function<std::vector<ScreenInfo>()> listScreens;
    // The pointer, bottom-left points (the cursor's by default).
    std::function<QPointF()> pointer;
    // A window's frame now, bottom-left points (the capture engine's).
    std::function<std::optional<QRectF>(std::uint32_t windowId)> windowFrame;
    // Pops a menu up at a global (top-left) point and returns when it
    // closed (QMenu::exec by default).
    std::function<void(QMenu*, const QPoint&)> popUpMenu;

    // The floats' ids, as cluster() and the saved positions know them: the
    // tiles, the set-up clusters (in stacking order) and the notes.
    static const QString tilesFloat;
    static const QString cameraCluster;
    static const QString startCluster;
    static const QString audioCluster;
    static const QString optionsCluster;
    static const QString notesFloat;

    // --- State.
    bool isVisible() const { return stage() != Stage::hidden && !m_closing; }
    Stage stage() const { return m_model->stage(); }
    bool handMode() const { return m_model->handMode(); }
    void setHandMode(bool on) { m_model->setHandMode(on); }
    RecorderPanelModel& model() { return *m_model; }
    bool isClosing() const { return m_closing; }
    int generation() const { return m_generation; }
    std::optional<ScreenInfo> screen() const { return m_screen; }

    RecorderFloat* tiles() const { return m_tiles.get(); }
    RecorderFloat* cluster(const QString& id) const;
    const std::vector<std::unique_ptr<RecorderFloat>>& clusters() const { return m_clusters; }
    RecorderFloat* notes() const { return m_notes.get(); }
    overlays::Teleprompter* preview() const { return m_preview.get(); }
    overlays::AreaRecordingFrame* areaOutline() const { return m_areaOutline.get(); }
    RecorderPanelEventMonitor* monitor() const { return m_monitor.get(); }

    // --- Operations.
    // Opens the panel on the anchor's screen (the status item's button,
    // top-left points; without one the screen under the pointer, else the
    // primary one), on the tiles or straight on `preset`; brings an open
    // panel forward, or chooses `preset` from the tiles or set-up.
    void show(const std::optional<QRect>& anchor = std::nullopt, std::optional<Source> preset = std::nullopt);
    // Closes at once, without condensing and without a continuation.
    void close() { dismiss(false, {}); }
    // Hides every window (condensing toward the control bar or not) and
    // runs `then` 0.26 s or 0.16 s later; at once when already hidden or
    // closing.
    void dismiss(bool condense, std::function<void()> then);

    // Hand input from the hub.
    void setHandHold(std::optional<int> count, double progress);
    void setHandSettle(double settle);
    void chooseByHand(Source source);
    bool startByHand();
    void setCamera(const std::optional<QString>& cameraId);
    void bubbleShapeChanged(Shape shape);

    // Source choice (a tile, a key, a finger count).
    void choose(Source source);
    // A key of the panel (from the monitor).
    void handleKey(RecorderPanelKeys::Key key);
    // Pops up the menu of `kind` over its anchor float.
    void presentMenu(MenuKind kind);

    // The clusters' default frames on a monitor (by id).
    std::map<QString, QRectF> defaultFrames(const ScreenInfo& screen) const;

private:
    std::vector<ScreenInfo> screens() const;
    std::optional<ScreenInfo> primaryScreen() const;
    // The first monitor whose frame holds `point` (bottom-left points).
    std::optional<ScreenInfo> screenAt(const QPointF& point) const;
    std::optional<ScreenInfo> screenFor(const std::optional<QRect>& anchor) const;
    std::optional<ScreenInfo> screenById(std::uint32_t displayId) const;

    void showTiles();
    void enterSetup(std::optional<ScreenInfo> on);
    // Drops the area outline, the camera and teleprompter previews, and
    // tells the model the set-up is gone (leaving it or closing).
    void dropSetup();
    void leaveSetup();
    void makeClusters();
    void placeClusters(const ScreenInfo& screen);
    void orderClusters(bool front);
    void makeStartKey();
    // Gives the panel the keyboard once it is on screen.
    static void giveKeyboard(RecorderGlassPanel* panel);
    void dropPreview();
    void dropOutline();
    void syncPreview();
    void syncAreaOutline();
    void setNotesPicker(bool open);
    void subscribe();
    void unsubscribe();
    void installMonitors();
    void removeMonitors();
    void scheduleRefit();
    void stageChanged();
    void repickWindow();
    void adjustArea();
    // A picker's answer counts only for the opening that asked.
    bool current(int generation) const { return generation == m_generation && !m_closing; }

    const platform::capture::ScreenRegistry& m_registry;
    platform::Defaults& m_defaults;
    RecorderPanelViews m_views;
    ScriptPickerModel::Loader m_notesLoader;
    std::unique_ptr<RecorderPanelModel> m_model;
    std::unique_ptr<RecorderFloat> m_tiles;
    std::vector<std::unique_ptr<RecorderFloat>> m_clusters;
    std::unique_ptr<RecorderFloat> m_notes;
    std::unique_ptr<overlays::Teleprompter> m_preview;
    std::unique_ptr<overlays::AreaRecordingFrame> m_areaOutline;
    std::unique_ptr<RecorderPanelEventMonitor> m_monitor;
    std::vector<QMetaObject::Connection> m_subs;
    // The values the subscriptions last acted on (repeats are dropped).
    std::optional<QString> m_lastCamera;
    std::optional<QString> m_lastNoteId;
    double m_lastSpeed = 0;
    bool m_lastPickerOpen = false;
    std::optional<Stage> m_lastStage;
    bool m_closing = false;
    int m_generation = 0;
    bool m_refitPending = false;
    std::optional<ScreenInfo> m_screen;
    bool m_launching = false;
};

} // namespace nuvaro::recorder
