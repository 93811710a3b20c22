/*
 * Runs one pick at a time, from begin() to the delayed completion. begin() copies the monitor
 * layout, opens a view per monitor and wires callbacks, signals and a timer into refresh(),
 * click() and finish(). refresh() finds the target under the pointer and has render() draw a
 * change; click() freezes that target until a check answers, then the pick ends or goes on.
 * Success and cancelling both end in finish(), while destruction only tears down. A non-empty
 * m_completion marks a running pick, and m_generation ties late answers to the pick that asked.
 */
#include "overlays/TargetPicker.h"

#include "overlays/HUDChrome.h"
#include "overlays/HUDPanel.h"
#include "overlays/TargetPickerView.h"

#include "platform/AppLog.h"
#include "platform/capture/CaptureExclusion.h"
#include "platform/overlay/LevelStack.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QThreadPool>
#include <QWindow>

#include <algorithm>

namespace nuvaro::overlays {

using platform::capture::ScreenInfo;
using platform::capture::WindowInfo;
using platform::capture::WindowList;

namespace {

// The stand-in for asking what can be captured: a window must still be a
// viewable client in a fresh look at the window manager's list (read off
// the UI thread), a display still connected.
TargetPicker::ShareableCheck defaultShareable(platform::capture::ScreenRegistry& registry)
{
    // The check can outlive the registry; the guard then turns null and a display counts as not
    // listed.
    QPointer<platform::capture::ScreenRegistry> guard(&registry);
    return [guard](const picker::Target& target, std::function<void(bool, const QString&)> answer) {
        if (target.type == QLatin1String("display")) {
            const bool listed = guard && guard->screen(static_cast<std::uint32_t>(target.id)).has_value();
            // The answer goes through the scheduler instead of being called here, so a display is
            // answered later, like a window.
            platform::Scheduler::current().after(std::chrono::milliseconds(0), nullptr,
                                                  [answer, listed] { answer(listed, QString()); });
            return;
        }
        const auto id = static_cast<std::uint32_t>(target.id);
        QThreadPool::globalInstance()->start([answer, id] {
            const std::vector<WindowInfo> windows = WindowList::read();
            const bool listed = std::any_of(windows.begin(), windows.end(),
                                            [id](const WindowInfo& w) { return w.id == id && w.viewable; });
            // The list was read on a pool thread; queuing on the application object brings the
            // answer back to the main thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [answer, listed] { answer(listed, QString()); }, Qt::QueuedConnection);
        });
    };
}

} // namespace

TargetPicker::TargetPicker(platform::capture::ScreenRegistry& registry, QObject* parent)
    : TargetPicker(registry, Sources{}, parent)
{
}

TargetPicker::TargetPicker(platform::capture::ScreenRegistry& registry, Sources sources, QObject* parent)
    : QObject(parent), m_registry(registry), m_sources(std::move(sources))
{
    // Each source is filled in on its own, so a caller may replace one and keep the default for
    // the other.
    if (!m_sources.windows)
        m_sources.windows = [] { return WindowList::read(); };
    if (!m_sources.shareable)
        m_sources.shareable = defaultShareable(registry);
}

TargetPicker::~TargetPicker()
{
    teardown();
}

std::vector<TargetPickerView*> TargetPicker::views() const
{
    return m_overlays.views<TargetPickerView>();
}

void TargetPicker::begin(Mode mode, const QString& hint, const QString& buttonTitle, Completion completion)
{
    if (isActive())
        finish(std::nullopt);
    m_mode = mode;
    // isActive() reads m_completion, so a caller without a completion gets one that does nothing;
    // an empty one would make the pick look finished.
    m_completion = completion ? std::move(completion) : Completion([](const std::optional<Pick>&) {});
    ++m_generation;
    m_current.reset();
    m_hintScreen.reset();
    m_validating = false;
    m_cachedAt.reset();

    // These copies stay fixed for the whole pick, and views are matched to m_screens by index.
    m_screens = m_registry.screens();
    m_geometry = m_registry.geometry();
    const QString symbol = mode == Mode::Window ? QStringLiteral("macwindow") : QStringLiteral("desktopcomputer");
    QPointer<TargetPicker> self(this);
    // The factory borrows begin()'s locals by reference, so it may run only during open(). The
    // view callbacks live longer and hold the guarded pointer instead.
    m_overlays.open(m_screens, m_geometry, QCursor::pos(),
                    [&, self](const ScreenInfo& screen, const QSize& size, QWidget* parent) -> DimmedScreenView* {
                        // Moves visibleFrame into the monitor's own coordinates: with a frame
                        // starting at (1920, 0), a visible area starting at (1920, 40) becomes one
                        // starting at (0, 40).
                        const QRectF visible = screen.visibleFrame.translated(-screen.frame.topLeft());
                        auto* view = new TargetPickerView(size, hint, buttonTitle, symbol, visible, parent);
                        view->onMove = [self] {
                            if (self)
                                self->refresh(false);
                        };
                        view->onClick = [self] {
                            if (self)
                                self->click();
                        };
                        view->onCancel = [self] {
                            if (self)
                                self->finish(std::nullopt);
                        };
                        return view;
                    });

    // Every key is ours while the pick runs; Esc ends it.
    m_overlays.holdKeys([this] { finish(std::nullopt); });

    // A monitor change makes the copied screens and geometry stale, so the pick ends; a workspace
    // change below only calls for a forced look.
    m_observers.push_back(connect(&m_registry, &platform::capture::ScreenRegistry::changed, this,
                                  [this] { finish(std::nullopt); }));
    m_observers.push_back(connect(&m_overlays, &ScreenOverlays::focusTaken, this, [this] { finish(std::nullopt); }));
    m_observers.push_back(connect(&m_overlays, &ScreenOverlays::desktopSwitched, this, [this] { refresh(true); }));

    // The tick notices windows that open, close or move under a resting pointer, which sends no
    // move events.
    m_refreshTimer = platform::Scheduler::current().every(kRefreshInterval, this, [this] {
        m_overlays.refresh();
        refresh(true);
    });
    // Shows the first target now, without waiting for a move or the first tick.
    refresh(true);
}

bool TargetPicker::isOwnPanel(std::uint32_t id) const
{
    const auto overlays = m_overlays.windowNumbers();
    if (std::find(overlays.begin(), overlays.end(), id) != overlays.end())
        return true;
    if (platform::capture::CaptureExclusion::shared().contains(id))
        return true;
    // Our floating windows (head-up display, set-up floats) are in the
    // level stack; the main window and other ordinary ones are not.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // winId() would create a native window for a top-level that has none yet, so handle() is
        // tested first.
        if (window->handle() && window->winId() == id)
            return platform::LevelStack::shared().level(window) >= 0;
    }
    return false;
}

std::optional<TargetPicker::Target> TargetPicker::windowCandidate(const QPointF& pointer, bool force)
{
    // The call at the end takes its scale from the first monitor, so an empty list must stop here.
    if (m_screens.empty())
        return std::nullopt;
    const auto now = platform::Scheduler::current().now();
    // Pointer moves come unforced and share a list for up to 100 ms: after a read at 0 ms, moves
    // at 40 and 90 ms reuse it and one at 100 ms reads again. Ticks and clicks force a read.
    if (force || !m_cachedAt || now - *m_cachedAt >= kWindowListLifetime) {
        m_cachedWindows = m_sources.windows();
        m_cachedAt = now;
    }
    const picker::OwnWindows own{QCoreApplication::applicationPid(),
                                 [this](std::uint32_t id) { return isOwnPanel(id); }};
    return picker::windowTargetAt(m_cachedWindows, pointer, own, m_geometry, m_screens.front().scale);
}

void TargetPicker::refresh(bool force)
{
    if (!isActive())
        return;
    const QPointF pointer = QCursor::pos();
    const QPointF bottomLeft = m_geometry.toBottomLeft(pointer);
    const auto views = this->views();

    // The hint follows the pointer, also while a click is being checked.
    for (std::size_t i = 0; i < m_screens.size(); ++i) {
        // Monitor frames are compared in bottom-left coordinates, hence the converted pointer;
        // windowCandidate() below gets the unconverted one.
        if (!m_screens[i].frame.contains(bottomLeft))
            continue;
        // Only a change of monitor starts the fades; otherwise each move and tick would start them
        // again.
        if (m_hintScreen != m_screens[i].displayId) {
            m_hintScreen = m_screens[i].displayId;
            for (std::size_t j = 0; j < views.size(); ++j)
                views[j]->fade(views[j]->hintPill(), j == i ? 1.0 : 0.0, int(kHintFade.count()));
            for (TargetPickerView* view : views)
                view->layoutNamePill(true);
        }
        break;
    }
    // The target stays frozen while its check runs, so the outline keeps showing what was clicked.
    if (m_validating)
        return;

    std::optional<Target> candidate = m_mode == Mode::Display ? picker::displayTargetAt(m_screens, bottomLeft)
                                                              : windowCandidate(pointer, force);
    if (!m_current && !candidate)
        return;
    if (m_current && candidate && *m_current == *candidate)
        return;
    // Must come before the move below, which overwrites the old target it compares with.
    const bool isNew = picker::isNewTarget(m_current, candidate);
    m_current = std::move(candidate);
    render(isNew);
}

void TargetPicker::render(bool isNewTarget)
{
    const auto views = this->views();
    if (!m_current) {
        for (TargetPickerView* view : views)
            view->setHighlight(std::nullopt, std::nullopt, false, isNewTarget);
        return;
    }
    // Entry i of the plan is applied to view i, so both have to follow the order of m_screens.
    const std::vector<picker::OverlayShow> plan = picker::planOverlays(*m_current, m_screens);
    for (std::size_t i = 0; i < views.size() && i < plan.size(); ++i) {
        const picker::OverlayShow& show = plan[i];
        if (!show.highlight) {
            views[i]->setHighlight(std::nullopt, std::nullopt, false, isNewTarget);
            continue;
        }
        views[i]->setHighlight(show.highlight, show.label ? std::optional<QString>(m_current->name) : std::nullopt,
                               show.button, isNewTarget);
    }
}

void TargetPicker::click()
{
    if (!isActive() || m_validating)
        return;
    // Looks again with a fresh list, so the click takes what is under the pointer now and not a
    // cached or earlier target.
    refresh(true);
    if (!m_current)
        return;
    m_validating = true;
    const std::uint64_t generation = m_generation;
    const Target target = *m_current;
    QPointer<TargetPicker> self(this);
    m_sources.shareable(target, [self, generation, target](bool shareable, const QString& error) {
        // Drops an answer that comes too late: if a click asks in generation 5 and Esc ends the
        // pick, the generation is 6 and the answer is ignored, even if a new pick is running by
        // then.
        if (!self || self->m_generation != generation || !self->isActive())
            return;
        self->m_validating = false;
        if (shareable) {
            self->finish(target.pick());
            return;
        }
        platform::appLog(QStringLiteral("picker: Picked %1 %2 is not shareable (%3); keep picking")
                             .arg(target.type)
                             .arg(target.id)
                             .arg(error.isEmpty() ? QStringLiteral("not listed") : error));
        // Forgetting the target first lets refresh() draw the same window again if it is still
        // found; with m_current kept, it would see no change and return. m_validating must already
        // be false, or refresh() would stop before the lookup.
        self->m_current.reset();
        self->render(true);
        self->refresh(true);
    });
}

void TargetPicker::finish(const std::optional<Pick>& pick)
{
    if (!isActive())
        return;
    // Emptying m_completion makes the picker inactive before anything is torn down, so a nested
    // finish() returns at once and the completion is scheduled once.
    Completion completion = std::exchange(m_completion, Completion());
    ++m_generation;
    teardown();
    // Carries its own closure and value: a new begin() may come first.
    platform::Scheduler::current().after(kCompletionDelay, nullptr,
                                         [completion, pick] { completion(pick); });
}

// Shared by finish() and the destructor, so it must also work when no pick was begun. It leaves
// m_completion alone; taking that is finish()'s part.
void TargetPicker::teardown()
{
    m_refreshTimer.cancel();
    m_refreshTimer = {};
    // begin() connects anew for every pick; connections left here would run the handlers twice in
    // the next one.
    for (const QMetaObject::Connection& observer : m_observers)
        disconnect(observer);
    m_observers.clear();
    // Has to come before close(), which destroys the overlays that views() reads.
    for (TargetPickerView* view : views()) {
        view->onMove = nullptr;
        view->onClick = nullptr;
        view->onCancel = nullptr;
    }
    m_overlays.close();
    m_current.reset();
    m_validating = false;
    m_cachedWindows.clear();
}

} // namespace nuvaro::overlays
