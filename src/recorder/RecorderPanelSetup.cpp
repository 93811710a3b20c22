// The set-up stage's windows: the clusters' creation and placement, the
// notes float, the preview teleprompter beside the Start cluster and the
// outline around a saved area.
#include "recorder/RecorderPanelController.h"

#include "overlays/AreaRecordingFrame.h"
#include "overlays/Teleprompter.h"
#include "overlays/TeleprompterPrefs.h"
#include "recorder/RecorderFloat.h"
#include "recorder/RecorderPanelLayout.h"
#include "recorder/ScriptPickerView.h"

#include <QPointer>

namespace nuvaro::recorder {

namespace {

using namespace std::chrono_literals;

// Step between the clusters' entrances: placeClusters hands 0, 35, 70 and 105 ms to the four
// floats.
constexpr std::chrono::milliseconds kClusterStagger{35};

} // namespace

// Appends one float per id, in the order that placeClusters later uses for its stagger. The list
// is not cleared first, so it has to be empty when this is called.
void RecorderPanelController::makeClusters()
{
    for (const QString& id : {cameraCluster, startCluster, audioCluster, optionsCluster}) {
        QWidget* root = m_views.cluster ? m_views.cluster(id, *m_model) : nullptr;
        auto float_ = std::make_unique<RecorderFloat>(id, 24, root, true, m_registry, m_defaults);
        // The float stores the callback, which can outlive either object's use. Both pointers turn
        // null on destruction, so a late reset ends at the check below.
        QPointer<RecorderPanelController> self(this);
        QPointer<RecorderFloat> weak(float_.get());
        float_->onResetPosition = [self, weak] {
            if (!self || !weak || !self->m_screen)
                return;
            // Worked out at the moment of the reset, so the clusters' present sizes and the
            // present screen count, not those at creation.
            const auto frames = self->defaultFrames(*self->m_screen);
            const auto found = frames.find(weak->id());
            if (found == frames.end())
                return;
            weak->forgetPosition(*self->m_screen);
            weak->move(found->second.topLeft(), true);
        };
        m_clusters.push_back(std::move(float_));
    }
}

// Takes the sizes of all clusters together, because the layout places them as one group. The
// result is keyed by id, and callers must handle an id that is absent.
std::map<QString, QRectF> RecorderPanelController::defaultFrames(const ScreenInfo& screen) const
{
    std::vector<RecorderPanelLayout::Cluster> sizes;
    for (const auto& float_ : m_clusters)
        sizes.push_back({float_->id(), float_->fittingSize()});
    return RecorderPanelLayout::defaultFrames(sizes, screen.visibleFrame);
}

void RecorderPanelController::placeClusters(const ScreenInfo& screen)
{
    const auto frames = defaultFrames(screen);
    int index = 0;
    for (const auto& float_ : m_clusters) {
        const auto found = frames.find(float_->id());
        // An absent id becomes nullopt rather than an empty rectangle, which clusterFrame could
        // not tell from a real frame.
        const std::optional<QRectF> fallback =
            found == frames.end() ? std::nullopt : std::optional<QRectF>(found->second);
        const QRectF frame = RecorderPanelLayout::clusterFrame(float_->fittingSize(), fallback,
                                                               float_->savedTopLeft(screen), screen.visibleFrame);
        float_->show(frame, kClusterStagger * index++);
    }
}

void RecorderPanelController::dropPreview()
{
    if (!m_preview)
        return;
    // Unhooked before close(), so that an edit ended by the closing cannot call makeStartKey.
    m_preview->onEditingChanged = nullptr;
    m_preview->close();
    // A preview button may be in the middle of its event.
    m_preview.release()->deleteLater();
}

void RecorderPanelController::dropOutline()
{
    if (!m_areaOutline)
        return;
    m_areaOutline->close();
    m_areaOutline.reset();
}

// Brings the preview in line with the model and can be called repeatedly: it drops the preview,
// refreshes its text or creates it. An existing one keeps its window and place; only the text is
// replaced.
void RecorderPanelController::syncPreview()
{
    const auto& note = m_model->note();
    if (stage() != Stage::setup || m_closing || !note) {
        dropPreview();
        return;
    }
    const QString text = m_model->script(*note);
    if (m_preview) {
        m_preview->setText(text);
        return;
    }
    const auto on = m_screen ? m_screen : primaryScreen();
    if (!on)
        return;
    overlays::Teleprompter::Options options;
    options.labels = teleprompterLabels;
    options.preview = true;
    options.store = &m_defaults;
    m_preview = std::make_unique<overlays::Teleprompter>(m_registry, *on, text, m_model->speed(), options);
    QPointer<RecorderPanelController> self(this);
    m_preview->onSpeedChanged = [self](double speed) {
        if (self)
            self->m_model->setSpeed(speed);
    };
    // The note is looked up when the edit arrives, so the text is stored under the note chosen
    // then. With no note the edit is dropped.
    m_preview->onTextEdited = [self](const QString& edited) {
        if (self && self->m_model->note())
            self->m_model->editedScripts.insert(self->m_model->note()->id, edited);
    };
    m_preview->onEditingChanged = [self](bool editing) {
        if (self && !editing && self->stage() != Stage::hidden && !self->m_closing)
            self->makeStartKey();
    };
    // Needs the Start cluster's panel frame, so the clusters should be placed by now. The bounds
    // come from the screen under the preview's centre, which need not be m_screen; that one is the
    // fallback.
    if (RecorderFloat* start = cluster(startCluster)) {
        const QRectF preview = m_preview->frame();
        std::optional<QRectF> bounds;
        if (const auto holding = screenAt(preview.center()))
            bounds = holding->visibleFrame;
        if (!bounds && m_screen)
            bounds = m_screen->visibleFrame;
        // No result leaves the preview where it put itself. Otherwise the frame is converted to
        // top-left coordinates, as setGeometry expects.
        if (bounds)
            if (const auto moved = RecorderPanelLayout::previewFrame(preview, start->panel()->frame(), *bounds,
                                                                     overlays::TeleprompterPrefs::minSize.width()))
                m_preview->panel()->setGeometry(m_registry.geometry().toTopLeft(*moved).toRect());
    }
    // Shown after the move, so it does not appear in one place and jump to another.
    m_preview->show();
}

// Rebuilds the outline from scratch on each call, so a changed area or display needs no separate
// update. The early returns leave no outline.
void RecorderPanelController::syncAreaOutline()
{
    dropOutline();
    const auto& area = m_model->area();
    if (stage() != Stage::setup || m_model->source() != Source::area || !area)
        return;
    const auto display = screenById(area->displayId);
    if (!display)
        return;
    m_areaOutline = std::make_unique<overlays::AreaRecordingFrame>(
        RecorderPanelLayout::areaRect(display->frame, area->rect), m_registry.geometry());
    m_areaOutline->show();
}

// The float is built at the first opening and then only hidden, so it is reused. A request to open
// outside the set-up stage, or without a screen, falls through to the hiding branch.
void RecorderPanelController::setNotesPicker(bool open)
{
    if (open && stage() == Stage::setup && m_screen) {
        if (!m_notes) {
            auto* view = new ScriptPickerView(m_model->picker());
            view->setFixedSize(ScriptPickerView::kFrame);
            m_notes = std::make_unique<RecorderFloat>(notesFloat, 24, view, false, m_registry, m_defaults);
        }
        std::optional<QRectF> anchor;
        if (RecorderFloat* options = cluster(optionsCluster))
            anchor = options->panel()->frame();
        m_notes->show(RecorderPanelLayout::notesFrame(m_notes->fittingSize(), anchor, m_screen->visibleFrame));
        giveKeyboard(m_notes->panel());
        return;
    }
    if (m_notes)
        m_notes->hide(true);
}

} // namespace nuvaro::recorder
