/*
 * Runs the recorder's set-up flow as a stage machine: hidden, tiles, picking a source, set-up, and
 * hidden again. The model holds the stage and the choices. Its callbacks come into this
 * controller, which shows or hides the floats and calls outward hooks such as pickWindow, onStart
 * and onCameraPreview. Each opening from hidden gets a new m_generation, so late answers and
 * timers from an earlier one can be told apart. show() connects the per-opening subscriptions and
 * dismiss() removes them before it hides anything.
 */
#include "recorder/RecorderPanelController.h"

#include "overlays/AreaRecordingFrame.h"
#include "overlays/RecorderChoice.h"
#include "overlays/Teleprompter.h"
#include "platform/desktop/HapticFeedback.h"
#include "recorder/RecorderDeviceClusters.h"
#include "recorder/RecorderFloat.h"
#include "recorder/RecorderOptionsCluster.h"
#include "recorder/RecorderPanelLayout.h"
#include "recorder/RecorderStartCluster.h"
#include "recorder/RecorderTilesView.h"
#include "recording/CaptureEngine.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <limits>

namespace nuvaro::recorder {

namespace {

using namespace std::chrono_literals;
using Pattern = platform::HapticFeedback::Pattern;

// How long dismiss() waits before it clears m_closing and runs its follow-up; the condensing exit
// gets the longer wait.
constexpr std::chrono::milliseconds kCondenseTime{260};
constexpr std::chrono::milliseconds kCloseTime{160};

// Gives a panel the keyboard: at once when its window is on screen, else
// as soon as it is exposed (a float that has just been shown is mapped
// only once its appearance starts, and X gives no focus to an unmapped
// window). A later request for the same panel replaces an earlier one.
class KeyOnExpose final : public QObject {
public:
    static void request(RecorderGlassPanel* panel)
    {
        QWindow* window = panel->windowHandle();
        if (window && window->isExposed()) {
            panel->makeKey();
            return;
        }
        // Without a native window there is no expose event to wait for, so the request is dropped.
        if (!window)
            return;
        for (auto* pending : window->findChildren<KeyOnExpose*>(QString(), Qt::FindDirectChildrenOnly))
            delete pending;
        new KeyOnExpose(panel, window);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Expose events also arrive when a window stops being visible, so the event type alone
        // does not show that it can take focus.
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            // Queued, so the panel asks for focus after the expose event has been handled. The
            // pointer is tested again inside because the panel may be gone by then.
            if (m_panel)
                QMetaObject::invokeMethod(
                    m_panel, [panel = m_panel] { if (panel) panel->makeKey(); }, Qt::QueuedConnection);
            // One exposure is enough. Deletion is deferred because the object is still running its
            // own event filter.
            deleteLater();
        }
        // The event is only observed; returning true would keep the window from handling its own
        // exposure.
        return false;
    }

private:
    // The window is the QObject parent, so a filter that never sees an exposure is destroyed along
    // with it.
    KeyOnExpose(RecorderGlassPanel* panel, QWindow* window) : QObject(window), m_panel(panel)
    {
        window->installEventFilter(this);
        // Asks at once as well; the filter repeats the request when the window is exposed, in case
        // this one comes too early.
        panel->makeKey();
    }
    QPointer<RecorderGlassPanel> m_panel;
};

} // namespace

const QString RecorderPanelController::tilesFloat = QStringLiteral("tiles");
// The four cluster ids are matched by RecorderPanelViews::standard() to choose a view and by
// cluster() to find a float, so a new cluster needs its id in standard() too.
const QString RecorderPanelController::cameraCluster = QStringLiteral("camera");
const QString RecorderPanelController::startCluster = QStringLiteral("start");
const QString RecorderPanelController::audioCluster = QStringLiteral("audio");
const QString RecorderPanelController::optionsCluster = QStringLiteral("options");
const QString RecorderPanelController::notesFloat = QStringLiteral("notes");

void RecorderPanelController::giveKeyboard(RecorderGlassPanel* panel) { KeyOnExpose::request(panel); }

// The cluster factory captures the registry by reference, so the registry must outlive the
// returned views and every copy of them.
RecorderPanelViews RecorderPanelViews::standard(const platform::capture::ScreenRegistry& screens)
{
    RecorderPanelViews views;
    views.tiles = [](RecorderPanelModel& model) -> QWidget* { return new RecorderTilesView(model); };
    views.cluster = [&screens](const QString& id, RecorderPanelModel& model) -> QWidget* {
        if (id == RecorderPanelController::cameraCluster)
            return new RecorderCameraCluster(model, screens);
        if (id == RecorderPanelController::startCluster)
            return new RecorderStartCluster(model, screens);
        if (id == RecorderPanelController::audioCluster)
            return new RecorderAudioCluster(model, screens);
        if (id == RecorderPanelController::optionsCluster)
            return new RecorderOptionsCluster(model, screens);
        // An id that matches no cluster gives no view rather than a default one.
        return nullptr;
    };
    return views;
}

RecorderPanelController::RecorderPanelController(RecorderDevices devices, ScriptPickerModel::Loader notes,
                                                 const platform::capture::ScreenRegistry& registry,
                                                 RecorderPanelViews views, platform::Defaults& defaults,
                                                 platform::audio::AudioServer meterServer, QObject* parent)
    : QObject(parent),
      m_registry(registry),
      m_defaults(defaults),
      m_views(std::move(views)),
      m_notesLoader(std::move(notes)),
      m_model(std::make_unique<RecorderPanelModel>(std::move(devices), defaults, std::move(meterServer)))
{
    // These four hooks are defaults that can be replaced; the code below reaches screens, pointer,
    // window frames and menus through them.
    listScreens = [this] { return m_registry.screens(); };
    // The cursor position is converted to bottom-left coordinates because screenAt() compares it
    // with screen frames in that system.
    pointer = [this] { return m_registry.geometry().toBottomLeft(QPointF(QCursor::pos())); };
    windowFrame = [](std::uint32_t id) { return recording::CaptureEngine::windowFrame(id); };
    // exec() blocks until the menu closes. presentMenu() destroys the menu as soon as this hook
    // returns, so a replacement has to block as well.
    popUpMenu = [](QMenu* menu, const QPoint& at) { menu->exec(at); };
    // The model lists the same monitors the controller places windows on.
    m_model->listScreens = [this] { return screens(); };
    // Fills in only the factories the caller left empty, so one view can be replaced while the
    // other stays standard.
    const RecorderPanelViews standard = RecorderPanelViews::standard(m_registry);
    if (!m_views.tiles)
        m_views.tiles = standard.tiles;
    if (!m_views.cluster)
        m_views.cluster = standard.cluster;

    // The follow-ups given to dismiss() run after a delay, so they check this pointer again in
    // case the controller has been destroyed meanwhile.
    QPointer<RecorderPanelController> self(this);
    RecorderPanelModel& model = *m_model;
    model.onStart = [self](const overlays::RecorderChoice& choice) {
        if (!self)
            return;
        // Must be set before dismiss(): the move to hidden posts a stage report, which reads this
        // flag to tell a launch from a plain close. The next opening clears it.
        self->m_launching = true;
        // Recording is announced only after the clusters have had their time to condense, so
        // onStart fires about 260 ms after the press.
        self->dismiss(true, [self, choice] {
            if (self && self->onStart)
                self->onStart(choice);
        });
    };
    model.onScreenshot = [self](bool area) {
        if (self)
            self->dismiss(false, [self, area] {
                if (self && self->onScreenshot)
                    self->onScreenshot(area);
            });
    };
    model.onOpenSettings = [self] {
        if (self)
            self->dismiss(false, [self] {
                if (self && self->onOpenSettings)
                    self->onOpenSettings();
            });
    };
    model.onOpenLibrary = [self] {
        if (self)
            self->dismiss(false, [self] {
                if (self && self->onOpenLibrary)
                    self->onOpenLibrary();
            });
    };
    model.onClose = [self] {
        if (self)
            self->dismiss(false, {});
    };
    model.onChooseSource = [self](Source source) {
        if (self)
            self->choose(source);
    };
    model.onChangeSource = [self] {
        if (self && self->stage() == Stage::setup) {
            self->leaveSetup();
            self->showTiles();
        }
    };
    model.onPickWindow = [self] {
        if (self)
            self->repickWindow();
    };
    model.onAdjustArea = [self] {
        if (self)
            self->adjustArea();
    };
    model.presentMenu = [self](MenuKind kind) {
        if (self)
            self->presentMenu(kind);
    };

    // The stage report lives as long as the controller and starts with the
    // current (hidden) stage.
    connect(m_model.get(), &RecorderPanelModel::stageChanged, this, &RecorderPanelController::stageChanged);
    stageChanged();
}

// The opening's subscriptions go before the preview, outline and meter, so their handlers cannot
// run in the middle of the teardown.
RecorderPanelController::~RecorderPanelController()
{
    removeMonitors();
    unsubscribe();
    dropPreview();
    dropOutline();
    m_model->stopMeter();
}

// --- Screens.

std::vector<RecorderPanelController::ScreenInfo> RecorderPanelController::screens() const
{
    return listScreens ? listScreens() : std::vector<ScreenInfo>{};
}

// The first listed screen counts as the primary one; an empty list gives no screen, and callers
// must cope with that.
std::optional<RecorderPanelController::ScreenInfo> RecorderPanelController::primaryScreen() const
{
    const auto all = screens();
    if (all.empty())
        return std::nullopt;
    return all.front();
}

std::optional<RecorderPanelController::ScreenInfo> RecorderPanelController::screenById(std::uint32_t displayId) const
{
    return overlays::capturedScreen(screens(), displayId);
}

// The point must be in the same coordinates as the screen frames. If several frames contain it,
// the first listed wins.
std::optional<RecorderPanelController::ScreenInfo> RecorderPanelController::screenAt(const QPointF& point) const
{
    for (const ScreenInfo& info : screens())
        if (info.frame.contains(point))
            return info;
    return std::nullopt;
}

// Tries the screen under the anchor's centre, then the one under the pointer, then the primary
// screen. An invalid anchor, or one whose centre lies on no screen, falls through to the next
// step.
std::optional<RecorderPanelController::ScreenInfo>
RecorderPanelController::screenFor(const std::optional<QRect>& anchor) const
{
    if (anchor && anchor->isValid())
        if (auto found = screenAt(m_registry.geometry().toBottomLeft(QRectF(*anchor)).center()))
            return found;
    if (pointer)
        if (auto found = screenAt(pointer()))
            return found;
    return primaryScreen();
}

// Returns null until the clusters have been built at the first set-up, so callers test the result.
RecorderFloat* RecorderPanelController::cluster(const QString& id) const
{
    for (const auto& float_ : m_clusters)
        if (float_->id() == id)
            return float_.get();
    return nullptr;
}

// --- Opening.

void RecorderPanelController::show(const std::optional<QRect>& anchor, std::optional<Source> preset)
{
    // Reopening during the closing delay counts as a new opening. If dismiss() captured generation
    // 3, this makes it 4, and the old timer then leaves m_closing alone instead of changing the
    // new opening's state.
    if (stage() == Stage::hidden || m_closing) {
        ++m_generation;
        m_closing = false;
        m_launching = false;
        m_screen = screenFor(anchor);
        // Comes before subscribe(), which records the model's current values as its baseline;
        // changes made here are therefore not taken for user changes.
        m_model->prepare(preset);
        if (m_notesLoader)
            m_model->picker().load(m_notesLoader);
        subscribe();
        removeMonitors();
        installMonitors();
        if (preset) {
            // Choosing starts from the tiles, which a preset skips.
            m_model->setStage(Stage::tiles);
            choose(*preset);
        } else {
            showTiles();
        }
        return;
    }
    // Already open: a call without a preset only brings the current stage forward. While a picker
    // is up, even a preset is ignored, so a second picker cannot start over the first.
    if (!preset || stage() == Stage::picking) {
        if (stage() == Stage::setup) {
            orderClusters(true);
            makeStartKey();
        } else if (stage() == Stage::tiles && m_tiles) {
            m_tiles->panel()->orderFront();
            giveKeyboard(m_tiles->panel());
        }
        return;
    }
    choose(*preset);
}

void RecorderPanelController::showTiles()
{
    // m_screen is the screen chosen for this opening. With no screen at all, the stage stays as it
    // was and nothing is shown.
    const auto target = m_screen ? m_screen : primaryScreen();
    if (!target)
        return;
    m_model->setStage(Stage::tiles);
    m_model->setTileFocus(m_model->source());
    // The float is built on first use and then kept; later calls only compute a new frame from its
    // fitting size.
    if (!m_tiles) {
        QWidget* root = m_views.tiles ? m_views.tiles(*m_model) : nullptr;
        m_tiles = std::make_unique<RecorderFloat>(tilesFloat, 30, root, false, m_registry, m_defaults);
    }
    m_tiles->show(RecorderPanelLayout::tilesFrame(m_tiles->fittingSize(), target->visibleFrame));
    giveKeyboard(m_tiles->panel());
}

// Moves from tiles or set-up to the picker for the source, then on to set-up with the answer. A
// cancelled pick, which arrives as an empty answer, returns to the tiles and leaves the model's
// source unchanged.
void RecorderPanelController::choose(Source source)
{
    if ((stage() != Stage::tiles && stage() != Stage::setup) || m_closing)
        return;
    overlays::recorderHaptic(Pattern::LevelChange);
    // Captured by the picker callbacks, so an answer that belongs to an earlier opening is
    // discarded.
    const int gen = m_generation;
    if (stage() == Stage::setup)
        leaveSetup();
    if (m_tiles)
        m_tiles->hide(true);
    m_model->setStage(Stage::picking);
    // Set in the same turn as the stage, because the deferred stage report reads the tile focus to
    // say which source is being picked.
    m_model->setTileFocus(source);

    QPointer<RecorderPanelController> self(this);
    // A picker answers once; a second answer finds the choice made.
    const auto waiting = [self, gen] { return self && self->current(gen) && self->stage() == Stage::picking; };
    // Uses self unchecked, so it may be called only after waiting() has returned true.
    const auto back = [self] { self->showTiles(); };
    switch (source) {
    case Source::window:
        if (!pickWindow)
            return showTiles();
        pickWindow([self, waiting, back](std::optional<PickedWindow> window) {
            if (!waiting())
                return;
            if (!window)
                return back();
            self->m_model->setWindow(window);
            self->m_model->setSource(Source::window);
            std::optional<ScreenInfo> host;
            // The id is range-checked before it is narrowed to 32 bits; 4294967297 would otherwise
            // wrap to 1 and look up a different window.
            const bool fits = window->id >= 0 && window->id <= std::numeric_limits<std::uint32_t>::max();
            // Set-up opens on the screen that holds the window's centre, even if the window spans
            // two. Without a frame, host stays empty and enterSetup() falls back to the opening's
            // screen.
            if (const auto frame = fits && self->windowFrame ? self->windowFrame(std::uint32_t(window->id))
                                                              : std::nullopt)
                host = self->screenAt(frame->center());
            self->enterSetup(host);
        });
        return;
    case Source::area:
        if (!pickArea)
            return showTiles();
        pickArea(m_model->area(), [self, waiting, back](std::optional<Area> area) {
            if (!waiting())
                return;
            if (!area)
                return back();
            self->m_model->setArea(area);
            self->m_model->setSource(Source::area);
            self->enterSetup(self->screenById(area->displayId));
        });
        return;
    case Source::display:
        // The display picker is used only when there is a real choice. With one screen, or without
        // a pickDisplay hook, the first listed screen is taken directly.
        if (m_model->hasSeveralScreens() && pickDisplay) {
            pickDisplay([self, waiting, back](std::optional<std::uint32_t> displayId) {
                if (!waiting())
                    return;
                if (!displayId)
                    return back();
                self->m_model->setDisplayId(displayId);
                self->m_model->setSource(Source::display);
                self->enterSetup(self->screenById(*displayId));
            });
            return;
        }
        std::optional<std::uint32_t> first;
        if (!m_model->screens().empty())
            first = m_model->screens().front().id;
        m_model->setDisplayId(first);
        m_model->setSource(Source::display);
        enterSetup(first ? screenById(*first) : std::nullopt);
        return;
    }
}

// --- The set-up stage.

void RecorderPanelController::enterSetup(std::optional<ScreenInfo> on)
{
    // Prefers the screen of the picked source, then the opening's screen, then the primary one.
    const auto target = on ? on : m_screen ? m_screen : primaryScreen();
    if (!target)
        return;
    // Remembered because later camera changes and the condensing exit use the screen where set-up
    // took place.
    m_screen = target;
    m_model->setStage(Stage::setup);
    m_model->panelDidAppear();
    // The clusters survive leaveSetup() and dismiss(), so they are built once and only placed
    // again on later entries.
    if (m_clusters.empty())
        makeClusters();
    placeClusters(*target);
    makeStartKey();
    if (onCameraPreview)
        onCameraPreview(m_model->cameraId(), *target, m_model->bubbleShape());
    syncPreview();
    syncAreaOutline();
}

// Ends what enterSetup() started but leaves the clusters on screen, since leaveSetup() and
// dismiss() hide them differently. dismiss() also calls it from the tiles, so it must work when
// set-up was never entered.
void RecorderPanelController::dropSetup()
{
    dropOutline();
    if (onCameraPreview)
        onCameraPreview(std::nullopt, std::nullopt, m_model->bubbleShape());
    dropPreview();
    m_model->panelWillDisappear();
}

// Does not change the stage; the caller must set the next one straight afterwards.
void RecorderPanelController::leaveSetup()
{
    dropSetup();
    for (const auto& float_ : m_clusters)
        float_->hide(true);
    if (m_notes)
        m_notes->hide(false);
}

// Takes the windows off screen, or brings them back, without ending set-up: the preview object
// stays alive and the model is not told that the panel disappeared.
void RecorderPanelController::orderClusters(bool front)
{
    for (const auto& float_ : m_clusters)
        front ? float_->panel()->orderFront() : float_->panel()->orderOut();
    if (m_preview)
        front ? m_preview->panel()->orderFront() : m_preview->panel()->orderOut();
}

void RecorderPanelController::makeStartKey()
{
    if (RecorderFloat* start = cluster(startCluster))
        giveKeyboard(start->panel());
}

// --- Dismissal.

void RecorderPanelController::dismiss(bool condense, std::function<void()> then)
{
    // With nothing open, or a close already under way, the follow-up runs at once without waiting
    // for the earlier close to finish.
    if (stage() == Stage::hidden || m_closing) {
        if (then)
            then();
        return;
    }
    // Set first, so that keys, menus and choices arriving during the teardown are refused.
    m_closing = true;
    const int gen = m_generation;
    removeMonitors();
    // Disconnected before set-up is dropped, so model changes made by the teardown cannot bring
    // the preview or the notes picker back.
    unsubscribe();
    dropSetup();
    m_model->setStage(Stage::hidden);
    if (m_notes)
        m_notes->hide(false);
    if (m_tiles)
        m_tiles->hide(true);
    // Only a condensing exit with a known screen has a target to shrink towards; controlBarCenter,
    // when set, replaces the layout's own point.
    std::optional<QPointF> target;
    if (condense && m_screen)
        target = controlBarCenter ? controlBarCenter(*m_screen)
                                  : RecorderPanelLayout::condenseTarget(m_screen->visibleFrame);
    for (const auto& float_ : m_clusters)
        float_->hide(true, target);
    platform::Scheduler::current().after(condense ? kCondenseTime : kCloseTime, this,
                                         [this, gen, then = std::move(then)] {
                                             // A newer opening has raised the generation and owns
                                             // m_closing by now. The follow-up below runs either
                                             // way.
                                             if (m_generation == gen)
                                                 m_closing = false;
                                             if (then)
                                                 then();
                                         });
}

// --- Subscriptions of one opening.

void RecorderPanelController::subscribe()
{
    // Makes repeated calls harmless: without it, a reopening would connect each handler twice.
    unsubscribe();
    RecorderPanelModel* model = m_model.get();
    // The last value is kept so that a signal without a real change does nothing. The note, speed
    // and picker handlers below work the same way.
    m_lastCamera = model->cameraId();
    m_subs.push_back(connect(model, &RecorderPanelModel::cameraIdChanged, this, [this] {
        if (m_model->cameraId() == m_lastCamera)
            return;
        m_lastCamera = m_model->cameraId();
        // Outside set-up only the remembered value moves on; enterSetup() passes the current
        // camera when the stage is entered.
        if (stage() == Stage::setup && onCameraPreview)
            onCameraPreview(m_lastCamera, m_screen, m_model->bubbleShape());
    }));
    m_subs.push_back(connect(model, &RecorderPanelModel::shapePicked, this, [this](Shape shape) {
        if (onPreviewShape)
            onPreviewShape(shape);
    }));
    // Notes are compared by id alone, so another change to the same note does not trigger
    // syncPreview().
    const auto noteId = [model]() -> std::optional<QString> {
        return model->note() ? std::optional<QString>(model->note()->id) : std::nullopt;
    };
    m_lastNoteId = noteId();
    m_subs.push_back(connect(model, &RecorderPanelModel::noteChanged, this, [this, noteId] {
        if (noteId() == m_lastNoteId)
            return;
        m_lastNoteId = noteId();
        syncPreview();
    }));
    m_lastSpeed = model->speed();
    m_subs.push_back(connect(model, &RecorderPanelModel::speedChanged, this, [this] {
        if (m_model->speed() == m_lastSpeed)
            return;
        m_lastSpeed = m_model->speed();
        // The speed goes straight to the existing preview, so moving the slider does not go
        // through syncPreview() at each step.
        if (m_preview)
            m_preview->setSpeed(m_lastSpeed);
    }));
    m_lastPickerOpen = model->pickerOpen();
    m_subs.push_back(connect(model, &RecorderPanelModel::pickerOpenChanged, this, [this] {
        if (m_model->pickerOpen() == m_lastPickerOpen)
            return;
        m_lastPickerOpen = m_model->pickerOpen();
        setNotesPicker(m_lastPickerOpen);
    }));
    m_subs.push_back(connect(model, &RecorderPanelModel::changed, this, &RecorderPanelController::scheduleRefit));
    // The note and picker subscriptions deliver the current value.
    syncPreview();
    setNotesPicker(m_lastPickerOpen);
}

void RecorderPanelController::unsubscribe()
{
    // The stageChanged connection made in the constructor is not in this list, so the move to
    // hidden is still reported after dismiss() has unsubscribed.
    for (const auto& connection : m_subs)
        disconnect(connection);
    m_subs.clear();
}

// Merges bursts: five changed signals in one turn of the event loop lead to one refit, after the
// model has settled.
void RecorderPanelController::scheduleRefit()
{
    if (m_refitPending)
        return;
    m_refitPending = true;
    platform::Scheduler::current().after(0ms, this, [this] {
        // Cleared before refitting, so a change caused by the refit itself can schedule another
        // pass.
        m_refitPending = false;
        if (m_closing)
            return;
        if (stage() == Stage::setup)
            for (const auto& float_ : m_clusters)
                float_->refit();
        else if (stage() == Stage::tiles && m_tiles)
            m_tiles->refit();
    });
}

// Reports are posted, not made inside the model's signal. The stage is captured now, so quick
// successive stages are each reported, while the source and launch flag are read when the report
// runs.
void RecorderPanelController::stageChanged()
{
    const Stage now = stage();
    if (m_lastStage == now)
        return;
    m_lastStage = now;
    platform::Scheduler::current().after(0ms, this, [this, now] {
        if (!onStageChange)
            return;
        // During picking the model still holds the previous source, so the tile focus names the
        // one being picked.
        const Source source = now == Stage::picking ? m_model->tileFocus() : m_model->source();
        onStageChange(now, source, now == Stage::hidden && m_launching);
    });
}

// --- Keys and menus.

void RecorderPanelController::installMonitors()
{
    m_monitor = std::make_unique<RecorderPanelEventMonitor>();
    m_monitor->isPanelWindow = [this](const QWindow* window) {
        // A null window must be refused here, because it would compare equal to the handle of a
        // panel that has no native window yet.
        if (!window)
            return false;
        const auto owns = [window](const RecorderFloat* float_) {
            return float_ && float_->panel()->windowHandle() == window;
        };
        if (owns(m_tiles.get()) || owns(m_notes.get()))
            return true;
        return std::any_of(m_clusters.begin(), m_clusters.end(), [&](const auto& c) { return owns(c.get()); });
    };
    m_monitor->onKey = [this](RecorderPanelKeys::Key key) { handleKey(key); };
}

void RecorderPanelController::removeMonitors() { m_monitor.reset(); }

void RecorderPanelController::handleKey(RecorderPanelKeys::Key key)
{
    if (stage() == Stage::hidden || m_closing)
        return;
    using Kind = RecorderPanelKeys::Action::Kind;
    // The key's meaning depends on the stage and on whether the notes picker is open; the switch
    // below only carries out the result.
    const auto action = RecorderPanelKeys::action(stage(), key, m_model->pickerOpen());
    switch (action.kind) {
    case Kind::none:
        break;
    case Kind::pickerMove:
        m_model->picker().move(action.step);
        break;
    case Kind::pickerPick:
        m_model->picker().pickSelected();
        break;
    case Kind::closePicker:
        m_model->closePicker();
        break;
    case Kind::dismiss:
        dismiss(false, {});
        break;
    case Kind::choose:
        choose(action.source);
        break;
    case Kind::chooseFocus:
        choose(m_model->tileFocus());
        break;
    case Kind::moveFocus:
        m_model->moveTileFocus(action.step);
        break;
    case Kind::start:
        m_model->start();
        break;
    }
}

void RecorderPanelController::presentMenu(MenuKind kind)
{
    if (stage() == Stage::hidden || m_closing)
        return;
    const std::optional<RecorderPanelMenus::Click> click =
        m_monitor ? m_monitor->currentClick() : std::optional<RecorderPanelMenus::Click>();
    RecorderFloat* anchor = nullptr;
    // A menu opened by a click is anchored to the float that was clicked, whichever kind of menu
    // it is.
    if (click && click->window) {
        if (m_tiles && m_tiles->panel()->windowHandle() == click->window)
            anchor = m_tiles.get();
        for (const auto& float_ : m_clusters)
            if (!anchor && float_->panel()->windowHandle() == click->window)
                anchor = float_.get();
    }
    // Without a matching click, the microphone menu hangs from the audio cluster and other kinds
    // from the camera cluster.
    if (!anchor)
        anchor = cluster(kind == MenuKind::microphone ? audioCluster : cameraCluster);
    if (!anchor)
        return;
    std::unique_ptr<QMenu> menu(RecorderPanelMenus::build(kind, *m_model));
    const QPoint at = RecorderPanelMenus::popUpPoint(*anchor->panel(), click);
    QPointer<RecorderPanelController> self(this);
    m_model->setMenuOpen(true);
    if (popUpMenu)
        popUpMenu(menu.get(), at);
    // The menu runs a nested event loop in which the controller may be destroyed, so the model is
    // touched only if it still exists.
    if (self)
        m_model->setMenuOpen(false);
}

// --- The window re-pick and the area adjustment.

void RecorderPanelController::repickWindow()
{
    if (!pickWindow || stage() != Stage::setup)
        return;
    const int gen = m_generation;
    // Set-up is only hidden, not left: the stage stays at setup, so the clusters come back as they
    // were when the picker answers.
    orderClusters(false);
    QPointer<RecorderPanelController> self(this);
    pickWindow([self, gen](std::optional<PickedWindow> window) {
        if (!self || !self->current(gen))
            return;
        self->orderClusters(true);
        self->m_model->windowPicked(window);
    });
}

void RecorderPanelController::adjustArea()
{
    if (!pickArea || stage() != Stage::setup || m_model->source() != Source::area)
        return;
    const int gen = m_generation;
    dropOutline();
    orderClusters(false);
    // Marking the stage as picking makes choose() and show() refuse to start another picker
    // meanwhile.
    m_model->setStage(Stage::picking);
    m_model->setTileFocus(Source::area);
    QPointer<RecorderPanelController> self(this);
    pickArea(m_model->area(), [self, gen](std::optional<Area> area) {
        if (!self || !self->current(gen))
            return;
        // A cancelled adjustment keeps the previous area and still returns to set-up.
        if (area)
            self->m_model->setArea(area);
        // Returns without enterSetup(), so the model is not told of a second appearance and the
        // clusters keep their positions.
        self->m_model->setStage(Stage::setup);
        self->orderClusters(true);
        self->makeStartKey();
        // Comes after the area and stage are set, since the outline was dropped before the picker
        // opened.
        self->syncAreaOutline();
    });
}

// --- Hand input.

void RecorderPanelController::setHandHold(std::optional<int> count, double progress)
{
    // The model gets the hold in every stage, but only the tiles stage lets it move the focus. A
    // finger count that maps to no source leaves the focus where it is.
    m_model->hand().set(count, progress);
    if (stage() != Stage::tiles || !count)
        return;
    if (const auto source = overlays::RecorderChoice::byFingers(*count); source && *source != m_model->tileFocus())
        m_model->setTileFocus(*source);
}

void RecorderPanelController::setHandSettle(double settle) { m_model->hand().setSettle(settle); }

void RecorderPanelController::chooseByHand(Source source)
{
    // Narrower than choose(), which also accepts the set-up stage: a hand gesture cannot replace a
    // source that is already set up.
    if (stage() == Stage::tiles)
        choose(source);
}

bool RecorderPanelController::startByHand()
{
    // The model decides whether a start is possible; the result tells the caller whether one is
    // under way after the request.
    m_model->start();
    return m_model->starting();
}

// Goes through the model, so a new camera reaches onCameraPreview by the same subscription as one
// chosen in the panel.
void RecorderPanelController::setCamera(const std::optional<QString>& cameraId) { m_model->setCameraId(cameraId); }

void RecorderPanelController::bubbleShapeChanged(Shape shape) { m_model->setShapeFromBubble(shape); }

} // namespace nuvaro::recorder
