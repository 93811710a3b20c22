// The capture engine's head-up display: the screen it goes on, its pieces,
// the Esc watch of the countdown, the windows kept out of the recording,
// the camera switch and the camera's placement over a recorded window.
#include "recording/CaptureEngine.h"

#include "recording/RecorderLog.h"

#include "overlays/AreaRecordingFrame.h"
#include "overlays/AreaSelectionGeometry.h"
#include "overlays/CameraBubble.h"
#include "overlays/CameraBubblePrefs.h"
#include "overlays/ControlBar.h"
#include "overlays/CountdownOverlay.h"
#include "overlays/Teleprompter.h"

#include "platform/camera/CameraBroker.h"
#include "platform/capture/WindowList.h"
#include "platform/input/GlobalEscapeWatch.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

namespace nuvaro::recording {

using namespace std::chrono_literals;
using platform::capture::ScreenInfo;

// Gives nullopt only when the registry knows no screen at all, which start() turns into an error
// before anything is built. A display id that is no longer known, or a window that is gone or has
// an empty frame, yields the fallback: the primary screen, or else the first one listed.
std::optional<ScreenInfo> CaptureEngine::hudScreen(const StartOptions& options) const
{
    std::optional<ScreenInfo> fallback = m_registry.primary();
    if (!fallback) {
        const std::vector<ScreenInfo> all = m_registry.screens();
        if (all.empty())
            return std::nullopt;
        fallback = all.front();
    }
    if (options.targetType == QLatin1String("display")) {
        std::optional<ScreenInfo> screen = m_registry.screen(static_cast<std::uint32_t>(options.targetId));
        return screen ? screen : fallback;
    }
    // A window: the screen that holds its centre.
    const std::optional<platform::capture::WindowInfo> window =
        platform::capture::WindowList::window(static_cast<std::uint32_t>(options.targetId));
    if (!window || window->frame.isEmpty())
        return fallback;
    // The window's centre is divided by the fallback screen's scale before the lookup, with 1
    // standing in for a scale that is not positive. With a scale of 2, a centre at (1600, 900)
    // becomes (800, 450), which toBottomLeft() then converts for screenAt().
    const double scale = fallback->scale > 0 ? fallback->scale : 1.0;
    const QPointF centre = QRectF(window->frame).center() / scale;
    std::optional<ScreenInfo> screen = m_registry.screenAt(m_registry.geometry().toBottomLeft(centre));
    return screen ? screen : fallback;
}

// The order matters. The area comes first because the camera bubble is kept inside it, and the
// control bar comes last because it offers its camera and teleprompter controls according to which
// of those two exist by then.
void CaptureEngine::buildHud(const StartOptions& options, const QString& script, const ScreenInfo& screen)
{
    m_areaGlobal.reset();
    // The area arrives relative to its own screen, so it is converted using that screen's height
    // and then shifted by the screen's origin. The global result also serves the camera bubble and
    // the countdown overlay.
    if (options.targetType == QLatin1String("display") && options.areaRect) {
        // The area is measured down from the screen's top edge.
        m_areaGlobal = overlays::AreaSelectionGeometry::viewRect(*options.areaRect, screen.frame.height())
                           .translated(screen.frame.topLeft());
        m_areaFrame.reset(new overlays::AreaRecordingFrame(*m_areaGlobal, m_registry.geometry()));
        m_areaFrame->show();
    }
    if (options.cameraDeviceId)
        buildCamera(*options.cameraDeviceId, options, screen);
    if (!script.isEmpty()) {
        m_teleprompter.reset(new overlays::Teleprompter(m_registry, screen, script, options.teleprompterSpeed,
                                                        {.labels = m_labels, .preview = false}));
        // The bar is built after the teleprompter, so a visibility change raised by show() below
        // finds no bar yet. The guarded pointer covers a callback that comes after the engine is
        // gone.
        m_teleprompter->onVisibilityChanged = [self = QPointer<CaptureEngine>(this)](bool visible) {
            if (self && self->m_controlBar)
                self->m_controlBar->setTeleprompterActive(visible);
        };
        m_teleprompter->show();
    }
    buildControlBar(options, screen);
}

// A camera that cannot be opened does not stop the recording. The failure is logged, m_bubble and
// m_cameraSession stay empty, and the control bar and the session are then set up without a
// camera.
void CaptureEngine::buildCamera(const QString& deviceId, const StartOptions& options, const ScreenInfo& screen)
{
    using platform::camera::CameraBroker;
    auto subscription = CameraBroker::shared().subscribe(deviceId, {}, CameraBroker::onReadingThread(), {}, {});
    if (!subscription.ok()) {
        recorderLog(QStringLiteral("Camera not available: ") + deviceId);
        return;
    }
    // The bubble receives a bare pointer to this session, so the member has to keep it alive
    // meanwhile. prepareSession() hands the same session to the recording, so both use one
    // subscription.
    m_cameraSession = std::move(subscription.value());
    m_bubble.reset(new overlays::CameraBubble(
        m_registry, m_cameraSession.get(), screen,
        {.labels = m_labels, .shape = options.cameraShape, .shapeSwitching = options.cameraShapeSwitching}));
    const QPointer<CaptureEngine> self(this);
    m_bubble->onClose = [self] {
        if (self)
            self->setCameraIncluded(false);
    };
    // A new shape can change the ring, corner or size, so the placement is worked out at once
    // instead of at the next timer tick. Outside a window recording updateCameraPlacement()
    // returns early.
    m_bubble->onShapeChanged = [self](common::CameraBubbleShape) {
        if (self)
            self->updateCameraPlacement();
    };
    m_bubble->show();
    if (m_areaGlobal)
        m_bubble->keepInside(*m_areaGlobal);
}

void CaptureEngine::buildControlBar(const StartOptions& options, const ScreenInfo& screen)
{
    m_controlBar.reset(new overlays::ControlBar(m_registry, screen,
                                                {.labels = m_labels,
                                                 .hasTeleprompter = m_teleprompter != nullptr,
                                                 .hasCamera = m_bubble != nullptr,
                                                 .glass = options.glassChrome,
                                                 .gestureHint = options.gestureHint,
                                                 .positionKey = options.controlBarPositionKey}));
    const QPointer<CaptureEngine> self(this);
    m_controlBar->onStop = [self] {
        if (self)
            self->stop();
    };
    m_controlBar->onCancel = [self] {
        if (self)
            self->cancel();
    };
    m_controlBar->onTogglePause = [self] {
        if (self)
            self->togglePause();
    };
    m_controlBar->onRestart = [self] {
        if (self)
            self->restart();
    };
    m_controlBar->onToggleTeleprompter = [self] {
        if (self && self->m_teleprompter)
            self->m_teleprompter->toggleVisible();
    };
    // Passing m_cameraRemoved asks for the opposite of the present state: while the camera is
    // removed it is true, so the call includes the camera again.
    m_controlBar->onToggleCamera = [self] {
        if (self)
            self->setCameraIncluded(self->m_cameraRemoved);
    };
    // Set by hand because the teleprompter was shown before this bar existed, so the bar could not
    // have heard of it.
    m_controlBar->setTeleprompterActive(m_teleprompter != nullptr);
    m_controlBar->show();
}

// Needs the display to be built already, since prepareSession() copies this list into the session
// options once. Toasts appear later and are excluded one by one through excludeToasts(). For the
// bubble only its chrome windows are listed.
std::vector<std::uint32_t> CaptureEngine::excludedWindows() const
{
    std::vector<std::uint32_t> ids;
    if (m_areaFrame)
        ids.push_back(m_areaFrame->windowNumber());
    if (m_controlBar) {
        for (std::uint32_t id : m_controlBar->windowNumbers())
            ids.push_back(id);
    }
    if (m_teleprompter)
        ids.push_back(m_teleprompter->windowNumber());
    if (m_bubble) {
        for (std::uint32_t id : m_bubble->chromeWindowNumbers())
            ids.push_back(id);
    }
    // Drops entries without a real number, so {12, 0, 57} becomes {12, 57} and the session is
    // never given window 0.
    std::erase(ids, 0u);
    return ids;
}

void CaptureEngine::excludeToasts()
{
    // The reveal callback has to be run on both paths. With a session it is handed over along with
    // the window to exclude; without one there is nothing to exclude from, so it runs at once.
    m_toast.setExcluder([self = QPointer<CaptureEngine>(this)](std::uint32_t window, std::function<void()> reveal) {
        if (self && self->m_session)
            self->m_session->excludeWindow(window, std::move(reveal));
        else
            reveal();
    });
}

// Two watches are needed: the event filter sees key presses delivered to this application, and the
// global watch reports Esc through its own callback. Stopping first keeps a repeated call from
// leaving an older watch behind.
void CaptureEngine::watchEscape()
{
    stopWatchingEscape();
    QCoreApplication::instance()->installEventFilter(this);
    m_watchingEscape = true;
    m_globalEscape = platform::input::GlobalEscapeWatch::start(
        [self = QPointer<CaptureEngine>(this)](platform::input::GlobalEscapeWatch::Modifiers held) {
            // The phase check also settles the case where both watches report the same press: the
            // first cancels and leaves the engine idle, so the second does nothing.
            if (!held.any() && self && self->m_phase == Phase::CountingDown)
                self->cancel();
        });
}

void CaptureEngine::stopWatchingEscape()
{
    // The flag makes repeated calls harmless, which matters because the end of the countdown and
    // every teardown both come through here.
    if (m_watchingEscape)
        QCoreApplication::instance()->removeEventFilter(this);
    m_watchingEscape = false;
    m_globalEscape.reset();
}

bool CaptureEngine::eventFilter(QObject* watched, QEvent* event)
{
    if (m_watchingEscape && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        // Only these four modifiers disqualify the key. Other flags, such as the keypad one, are
        // masked out and still let Esc cancel.
        constexpr Qt::KeyboardModifiers held =
            Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        if (key->key() == Qt::Key_Escape && !(key->modifiers() & held) && m_phase == Phase::CountingDown) {
            cancel();
            // Returning true consumes the press, so the focused object does not also act on the
            // Esc that ended the countdown.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Can run twice for one recording, at Finalizing and again at Stopped or Failed, so each step has
// to accept members that are already empty. It leaves m_session and m_phase alone; the callers set
// those.
void CaptureEngine::tearDownHud()
{
    stopWatchingEscape();
    if (m_areaFrame)
        m_areaFrame->close();
    m_areaFrame.reset();
    m_areaGlobal.reset();
    m_toast.setExcluder({});
    m_placementTimer.cancel();
    m_recordedWindowId.reset();
    m_lastPlacement.reset();
    m_pausedSince.reset();
    m_durationTimer.cancel();
    if (m_countdown)
        m_countdown->dismiss();
    m_countdown.reset();
    if (m_controlBar)
        m_controlBar->close();
    m_controlBar.reset();
    if (m_teleprompter)
        m_teleprompter->close();
    m_teleprompter.reset();
    if (m_bubble)
        m_bubble->close();
    m_bubble.reset();
    // Released after the bubble, which was built on a bare pointer to this session.
    m_cameraSession.reset();
    m_statusItem.setRecording(false, 0);
}

void CaptureEngine::setCameraIncluded(bool include)
{
    // The middle test catches requests that change nothing. With the camera showing,
    // m_cameraRemoved is false, so include = true differs from it and returns, while include =
    // false matches and goes on.
    if (!m_bubble || include != m_cameraRemoved || !isActive())
        return;
    m_cameraRemoved = !include;
    if (include)
        m_bubble->show();
    else
        m_bubble->hide();
    // Hiding the bubble affects only the screen; the camera picture in the movie is switched
    // separately here.
    if (m_session)
        m_session->setCameraComposite(include);
    if (m_controlBar)
        m_controlBar->setCameraActive(include);
    send(include ? QStringLiteral("cameraRestored") : QStringLiteral("cameraRemoved"));
}

void CaptureEngine::startPlacementTracking(std::uint32_t windowId)
{
    m_recordedWindowId = windowId;
    // Forgetting the last placement makes the first update reach the session even if it equals
    // that of an earlier recording. That update runs before the timer starts, so the session need
    // not wait 100 ms for it.
    m_lastPlacement.reset();
    updateCameraPlacement();
    m_placementTimer.cancel();
    m_placementTimer = platform::Scheduler::current().every(100ms, this, [this] { updateCameraPlacement(); });
}

void CaptureEngine::updateCameraPlacement()
{
    if (!m_session || !m_bubble || !m_recordedWindowId)
        return;
    const std::optional<QRectF> window = windowFrame(*m_recordedWindowId);
    // A frame this small gives no useful fractions, so the session keeps the placement it already
    // has.
    if (!window || window->width() <= 1 || window->height() <= 1)
        return;
    const CameraPlacement placement =
        cameraPlacement(m_bubble->frame(), *window, m_bubble->shape(), m_bubble->cornerRadius());
    // The timer asks ten times a second, but the session hears only of real changes.
    if (m_lastPlacement == placement)
        return;
    m_lastPlacement = placement;
    m_session->setCameraPlacement(placement);
}

// Expresses the bubble as fractions of the window. A 200 by 200 bubble at (1000, 500) over a 1000
// by 800 window at (100, 100) has size 0.2 by 0.25 and offset 0.9 by 0.5; x is then pulled back to
// 0.8 so that the right edge stays inside.
CaptureEngine::CameraPlacement CaptureEngine::cameraPlacement(const QRectF& bubble, const QRectF& window,
                                                              common::CameraBubbleShape shape,
                                                              std::optional<double> cornerRadius)
{
    double sx = window.width() > 0 ? bubble.width() / window.width() : 1;
    double sy = window.height() > 0 ? bubble.height() / window.height() : 1;
    // A bubble larger than the window shrinks by one factor on both axes to keep its proportions.
    // A 400 by 400 bubble over a 200 by 300 window gives 2 and 1.33, which become 1 and 0.67, or
    // 200 by 200 again in window units.
    if (sx > 1 || sy > 1) {
        const double larger = std::max(sx, sy);
        sx /= larger;
        sy /= larger;
    }
    const double fx = window.width() > 0 ? std::max(0.0, (bubble.x() - window.x()) / window.width()) : 0;
    const double fy = window.height() > 0 ? std::max(0.0, (bubble.y() - window.y()) / window.height()) : 0;
    // Both sizes are at most 1 by now, so the upper limit 1 - sx cannot fall below zero.
    const double x = 1 - sx < fx ? 1 - sx : fx;
    const double y = 1 - sy < fy ? 1 - sy : fy;
    const double radius = cornerRadius.value_or(overlays::CameraBubbleShapes::cornerRadius(shape, bubble.size()));
    CameraPlacement placement;
    placement.rect = QRectF(x, y, sx, sy);
    // Ring and corner are fractions of the bubble's width, not the window's. A radius of 30 on a
    // width of 200 gives 0.15, and a circle is always 0.5, half its width.
    placement.ring = bubble.width() > 0 ? overlays::CameraBubble::borderWidth / bubble.width() : 0;
    placement.shape = shape;
    placement.corner = shape == common::CameraBubbleShape::Circle || bubble.width() <= 0 ? 0.5
                                                                                          : radius / bubble.width();
    return placement;
}

} // namespace nuvaro::recording
