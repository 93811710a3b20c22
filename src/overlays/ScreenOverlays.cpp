/*
 * Covers each given monitor with a full-screen panel holding a dimmed view, keeps the keyboard on
 * one of them and takes everything down again. open() builds the panels and shows them at once or,
 * without a compositor, first has the screens grabbed on a pool thread to paint beneath the
 * dimming; show() then runs from the grab's result or a timer, whichever comes first. m_session
 * changes on every open() and close(), so a result from an earlier run is dropped. The worker
 * handles only copies, and the views change back on the application's thread.
 */
#include "overlays/ScreenOverlays.h"

#include "overlays/HUDPanel.h"

#include "platform/AppLog.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/overlay/Compositing.h"
#include "platform/overlay/DesktopWatch.h"
#include "platform/overlay/KeyboardGrab.h"

#include <QKeyEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QWindow>

#include <algorithm>

namespace nuvaro::overlays {

using platform::capture::ScreenInfo;

DimmedScreenView::DimmedScreenView(qreal dimAlpha, QWidget* parent) : QWidget(parent), m_dimAlpha(dimAlpha)
{
    // Lets the desktop show through the hole and the dimming when a compositor runs.
    setAttribute(Qt::WA_TranslucentBackground);
}

void DimmedScreenView::setHole(const QRectF& hole)
{
    if (hole == m_hole)
        return;
    m_hole = hole;
    update();
}

void DimmedScreenView::setBackdrop(const QImage& backdrop)
{
    m_backdrop = backdrop;
    update();
}

QRectF DimmedScreenView::effectiveHole(const QRectF& bounds, const QRectF& hole)
{
    // No hole becomes an empty rectangle at the centre, which cuts nothing out, so the whole
    // screen is dimmed.
    return hole.isNull() ? QRectF(bounds.center(), QSizeF(0, 0)) : hole;
}

QPainterPath DimmedScreenView::dimPath(const QRectF& bounds, const QRectF& hole)
{
    const QRectF r = effectiveHole(bounds, hole);
    // Half of each side caps the corner radius, so the arcs fit small holes: a 10 × 40 hole gets
    // min(12, 5, 20) = 5.
    const qreal radius = std::min({12.0, r.width() / 2, r.height() / 2});
    QPainterPath path;
    // A point in the hole lies inside both shapes, an even count, and so stays unfilled.
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(bounds);
    path.addRoundedRect(r, radius, radius);
    return path;
}

void DimmedScreenView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Goes beneath the dimming, so the hole shows the picture at full brightness.
    if (!m_backdrop.isNull())
        painter.drawImage(rect(), m_backdrop);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(dimPath(QRectF(rect()), m_hole), QColor::fromRgbF(0, 0, 0, float(m_dimAlpha)));
}

ScreenOverlays::ScreenOverlays(QObject* parent) : QObject(parent) {}

ScreenOverlays::~ScreenOverlays()
{
    close();
}

void ScreenOverlays::open(const std::vector<ScreenInfo>& screens, const platform::Geometry& geometry,
                          const QPoint& pointer, const ViewFactory& factory)
{
    // Also drops the Escape handler, so holdKeys() has to be called after open(), not before.
    close();
    ++m_session;
    m_composited = platform::compositingManagerRunning();
    m_keyOverlay = 0;
    m_grabFailureLogged = false;
    bool pointerFound = false;
    for (const ScreenInfo& screen : screens) {
        const QRect rect = geometry.toTopLeft(screen.frame).toAlignedRect();
        HUDPanel::Options options;
        options.movable = false;
        options.level = static_cast<int>(platform::WindowLevel::Overlay);
        auto panel = std::make_unique<HUDPanel>(rect, options);
        // It takes the focus so that keys reach it, as no other panel does.
        panel->setAllowsKey(true);
        // Called once per screen, in order and before the overlay is stored, so the n-th call
        // makes the view at index n.
        DimmedScreenView* view = factory(screen, rect.size(), panel.get());
        view->setGeometry(QRect(QPoint(0, 0), rect.size()));
        // The first monitor under the pointer wins; with none, index 0 stays.
        if (!pointerFound && rect.contains(pointer)) {
            m_keyOverlay = m_overlays.size();
            pointerFound = true;
        }
        // Holds plain pointers; m_panels below owns the panels.
        m_overlays.push_back(Overlay{screen, panel.get(), view});
        m_panels.push_back(std::move(panel));
    }
    if (m_overlays.empty())
        return;
    m_watch = std::make_unique<platform::DesktopWatch>();
    m_watch->setOwnWindows(windowNumbers());
    connect(m_watch.get(), &platform::DesktopWatch::focusTaken, this, &ScreenOverlays::focusTaken);
    connect(m_watch.get(), &platform::DesktopWatch::currentDesktopChanged, this, [this] {
        // The window manager moves the focus away on a switch: take it back.
        focusOverlay(m_keyOverlay);
        Q_EMIT desktopSwitched();
    });
    m_keyboard = std::make_unique<platform::KeyboardGrab>();
    // Without a compositor a translucent window shows black: the overlays
    // wait for their first backdrop (a grab taken while they are still
    // unmapped) instead of flashing black.
    if (m_composited) {
        // The compositor blends the real desktop in, so there is no picture to wait for.
        show();
        return;
    }
    grabBackdrops();
    // A grab that takes too long (a loaded server) must not hold the pick
    // back: show the overlays anyway, the backdrop follows when it comes.
    m_showAnyway = platform::Scheduler::current().after(kBackdropWait, this, [this] { show(); });
}

void ScreenOverlays::show()
{
    m_showAnyway.cancel();
    // Called by open(), the timer and each finished grab; only the first call of a session orders
    // the panels front and moves the focus.
    if (m_shown)
        return;
    m_shown = true;
    for (Overlay& overlay : m_overlays)
        overlay.panel->orderFront();
    focusOverlay(m_keyOverlay);
}

void ScreenOverlays::focusOverlay(std::size_t index)
{
    // m_keyOverlay keeps its value after close(), so a late caller can bring an index into an
    // empty list.
    if (index >= m_overlays.size())
        return;
    HUDPanel* panel = m_overlays[index].panel;
    panel->raise();
    panel->makeKey();
    platform::KeyboardGrab::setInputFocus(panel->windowHandle());
    m_overlays[index].view->setFocus(Qt::OtherFocusReason);
    // Grabs anew on each call, since focus changes and refreshes lead here again; the flag keeps a
    // lasting refusal to one log line per open().
    if (m_keyboard && !m_keyboard->grab(panel->windowHandle()) && !m_grabFailureLogged) {
        m_grabFailureLogged = true;
        platform::appLog(QStringLiteral("overlays: The keyboard grab was refused (another program holds the "
                                        "keyboard); Esc may not reach the overlays, a right click still cancels"));
    }
}

void ScreenOverlays::makeKey(std::size_t index)
{
    if (index >= m_overlays.size())
        return;
    // Before the overlays show, the choice is only remembered, and show() applies it.
    m_keyOverlay = index;
    if (m_shown)
        focusOverlay(index);
}

void ScreenOverlays::takeFocusBack()
{
    if (m_shown)
        focusOverlay(m_keyOverlay);
}

void ScreenOverlays::holdKeys(std::function<void()> onEscape)
{
    // The filter goes in once; a later call just replaces the handler.
    if (!m_onEscape)
        QCoreApplication::instance()->installEventFilter(this);
    // A set m_onEscape is what makes eventFilter() swallow keys, so an empty handler becomes one
    // that does nothing.
    m_onEscape = onEscape ? std::move(onEscape) : [] {};
}

bool ScreenOverlays::eventFilter(QObject* watched, QEvent* event)
{
    // Installed on the application, so while keys are held no widget in it gets a key press.
    // Escape acts on KeyPress alone, as ShortcutOverride can precede it for the same stroke and
    // would run the handler twice.
    if (m_onEscape && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // A copy: the handler usually closes the overlays, which drops
            // the held one.
            const std::function<void()> onEscape = m_onEscape;
            onEscape();
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ScreenOverlays::close()
{
    if (m_onEscape) {
        if (auto* app = QCoreApplication::instance())
            app->removeEventFilter(this);
        m_onEscape = nullptr;
    }
    // Makes the result of a grab still under way stale.
    ++m_session;
    // Reset here because a stale result returns before clearing it, and the next session could
    // then never grab.
    m_grabbing = false;
    m_shown = false;
    m_showAnyway.cancel();
    if (m_keyboard)
        m_keyboard->release();
    m_keyboard.reset();
    // Later: close() may run inside the watch's own signal.
    if (m_watch) {
        // The watch outlives this call, so its signals are cut off first.
        m_watch->disconnect(this);
        m_watch.release()->deleteLater();
    }
    // Hides the panels at once, although their deletion waits for the event loop.
    for (Overlay& overlay : m_overlays)
        overlay.panel->orderOut();
    m_overlays.clear();
    // Later: close() may run inside one of the views' own event handlers
    // (Esc, a right click).
    for (auto& panel : m_panels)
        panel.release()->deleteLater();
    m_panels.clear();
}

std::vector<std::uint32_t> ScreenOverlays::windowNumbers() const
{
    std::vector<std::uint32_t> numbers;
    for (const Overlay& overlay : m_overlays)
        numbers.push_back(overlay.panel->windowNumber());
    return numbers;
}

bool ScreenOverlays::holdsKeyboard() const
{
    return m_keyboard && m_keyboard->isHeld();
}

void ScreenOverlays::refresh()
{
    if (m_overlays.empty())
        return;
    // Takes the focus only when the keyboard is not held, so a working grab is left alone and a
    // refused one is tried again.
    if (m_shown && !holdsKeyboard())
        focusOverlay(m_keyOverlay);
    if (!m_composited)
        grabBackdrops();
}

void ScreenOverlays::grabBackdrops()
{
    // One grab at a time: a refresh during a running grab is dropped, not queued.
    if (m_grabbing || m_overlays.empty())
        return;
    m_grabbing = true;
    // The worker gets copies, as m_overlays may change or go while it runs.
    std::vector<ScreenInfo> screens;
    for (const Overlay& overlay : m_overlays)
        screens.push_back(overlay.screen);
    // Our overlays are in CaptureExclusion, so the grab shows what lies
    // beneath them. It blocks while windows repaint: never on this thread.
    QPointer<ScreenOverlays> guard(this);
    const std::uint64_t session = m_session;
    QThreadPool::globalInstance()->start([guard, session, screens] {
        std::vector<QImage> pictures;
        for (const ScreenInfo& screen : screens) {
            auto frame = platform::capture::ScreenGrabber::grabOnce(
                platform::capture::GrabTarget::ofMonitor(screen.nativeGeometry));
            QImage picture;
            if (frame) {
                // This QImage only wraps the frame's pixels, which go with the frame; copy() gives
                // the picture its own.
                const auto& f = frame.value();
                // The alpha byte of a screen grab is undefined: RGB32.
                picture = QImage(f.pixels(), f.width(), f.height(), f.stride(), QImage::Format_RGB32).copy();
                picture.setDevicePixelRatio(screen.scale);
            }
            // A failed grab adds a null picture, which keeps the indexes in step with the
            // overlays.
            pictures.push_back(std::move(picture));
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, session, pictures = std::move(pictures)] {
                // Tested here, on the application's thread, and not in the worker, where the
                // object could vanish right after the test.
                if (!guard || guard->m_session != session)
                    return;
                guard->m_grabbing = false;
                for (std::size_t i = 0; i < pictures.size() && i < guard->m_overlays.size(); ++i) {
                    // A null picture leaves the view's earlier backdrop in place.
                    if (!pictures[i].isNull())
                        guard->m_overlays[i].view->setBackdrop(pictures[i]);
                }
                // Runs even when every grab failed, so the pick still appears.
                guard->show();
                Q_EMIT guard->backdropsRefreshed();
            },
            Qt::QueuedConnection);
    });
}

} // namespace nuvaro::overlays
