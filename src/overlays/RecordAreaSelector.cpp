/*
 * Runs one area pick across the monitors: opening the overlays builds a view per screen, the
 * views' callbacks lead back into finish(), and finish() closes everything before it schedules the
 * answer. m_completion doubles as the running flag, so it is set before the overlays open and
 * emptied before they close. Confirming, cancelling, a monitor change and a second begin() end a
 * pick through finish(), whose first check lets it end only once.
 */
#include "overlays/RecordAreaSelector.h"

#include "overlays/AreaSelectionGeometry.h"
#include "overlays/HUDPanel.h"

#include "platform/Scheduler.h"

#include <QCursor>
#include <QPointer>

namespace nuvaro::overlays {

using platform::capture::ScreenInfo;

RecordAreaSelector::RecordAreaSelector(platform::capture::ScreenRegistry& registry, QObject* parent)
    : QObject(parent), m_registry(registry)
{
}

RecordAreaSelector::~RecordAreaSelector()
{
    // Goes past finish(), so no completion is scheduled from here.
    teardown();
}

std::vector<AreaSelectView*> RecordAreaSelector::views() const
{
    return m_overlays.views<AreaSelectView>();
}

std::vector<AreaOverlayWindow*> RecordAreaSelector::windows() const
{
    std::vector<AreaOverlayWindow*> windows;
    for (const ScreenOverlays::Overlay& overlay : m_overlays.overlays())
        windows.push_back(overlay.panel);
    return windows;
}

void RecordAreaSelector::begin(const std::optional<Area>& initial, Completion completion)
{
    if (isActive())
        finish(std::nullopt);
    // An empty callback would read as "no pick running" in isActive(), so a do-nothing one stands
    // in for it.
    m_completion = completion ? std::move(completion) : Completion([](const std::optional<Area>&) {});

    const std::vector<ScreenInfo> screens = m_registry.screens();
    std::optional<std::size_t> initialScreen;
    std::size_t next = 0;
    QPointer<RecordAreaSelector> self(this);
    // The factory runs inside this call, so it may capture locals by reference; the callbacks it
    // leaves in the views outlive the call and therefore capture copies.
    m_overlays.open(screens, m_registry.geometry(), QCursor::pos(),
                    [&, self](const ScreenInfo& screen, const QSize& size, QWidget* parent) -> DimmedScreenView* {
                        // Counts the factory's calls, which follow the screen order, so it equals
                        // the overlay index that makeKey() expects.
                        const std::size_t index = next++;
                        auto* view = new AreaSelectView(size, parent);
                        const std::uint32_t displayId = recorderDisplayId(screen);
                        if (initial && initial->displayId == displayId) {
                            const QRectF bounds(0, 0, size.width(), size.height());
                            view->setSelection(AreaSelectionGeometry::fitted(
                                AreaSelectionGeometry::viewRect(initial->rect, bounds.height()), bounds));
                            // The view may end up without a selection when the area no longer
                            // fits; the keyboard then stays where open() put it.
                            if (view->selection() && !initialScreen)
                                initialScreen = index;
                        }
                        view->setHandHint(m_handHint);
                        QPointer<AreaSelectView> guard(view);
                        view->onBeginSelection = [self, guard] {
                            if (!self || !guard)
                                return;
                            for (AreaSelectView* other : self->views())
                                if (other != guard)
                                    other->clearSelection();
                        };
                        const qreal screenHeight = screen.frame.height();
                        view->onConfirm = [self, displayId, screenHeight](const QRectF& rect) {
                            if (self)
                                self->finish(Area{displayId, AreaSelectionGeometry::topLeftRect(rect, screenHeight)});
                        };
                        view->onCancel = [self] {
                            if (self)
                                self->finish(std::nullopt);
                        };
                        view->onActivate = [self, index] {
                            if (self)
                                self->m_overlays.makeKey(index);
                        };
                        return view;
                    });
    // The monitor showing the earlier area takes the keyboard, so Return
    // uses that area at once.
    if (initialScreen)
        m_overlays.makeKey(*initialScreen);
    // The overlays no longer cover the monitors as they are.
    m_screensChanged = connect(&m_registry, &platform::capture::ScreenRegistry::changed, this,
                               [this] { finish(std::nullopt); });
}

bool RecordAreaSelector::confirmSelection()
{
    if (!isActive())
        return false;
    // Stops at the first view that accepts. views() returns its own vector, so overlays closing on
    // the way do not disturb the loop.
    for (AreaSelectView* view : views())
        if (view->confirm())
            return true;
    return false;
}

void RecordAreaSelector::setHandHint(const std::optional<HandHint>& hint)
{
    if (hint == m_handHint)
        return;
    m_handHint = hint;
    // Views made later get the stored hint in begin().
    for (AreaSelectView* view : views())
        view->setHandHint(hint);
}

void RecordAreaSelector::finish(const std::optional<Area>& area)
{
    if (!isActive())
        return;
    // Emptying the member first ends the pick: a finish() reached again during the steps below
    // returns at its check.
    Completion completion = std::exchange(m_completion, Completion());
    setHandHint(std::nullopt);
    teardown();
    // Carries its own closure and value: a new begin() may come first.
    platform::Scheduler::current().after(kCompletionDelay, nullptr, [completion, area] { completion(area); });
}

void RecordAreaSelector::teardown()
{
    disconnect(m_screensChanged);
    // close() only schedules the panels' deletion, so the views live on for a while; without
    // callbacks, a late event in them cannot reach this object.
    for (AreaSelectView* view : views()) {
        view->onBeginSelection = nullptr;
        view->onConfirm = nullptr;
        view->onCancel = nullptr;
        view->onActivate = nullptr;
    }
    // The overlays go, and the pointer's shape with them.
    m_overlays.close();
}

} // namespace nuvaro::overlays
