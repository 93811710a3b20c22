/*
 * Shows and hides the full-screen Spatial Mode panel and lays out the views on it. The constructor
 * builds the panel once; show picks a screen, sizes the views for it, takes a blurred picture of
 * what lies beneath on a worker thread and then fades in, while hide fades out and takes the panel
 * off screen after the fade. Both raise m_visibilityGeneration, and the delayed steps compare the
 * number they were given with the current one, so a late step of an earlier show or hide does
 * nothing. Screen frames and the pointer use bottom-left coordinates and are converted for Qt's
 * top-left ones.
 */
#include "spatial/overlay/SpatialOverlayController.h"

#include "overlays/HUDPanel.h"
#include "platform/Async.h"
#include "platform/AppLog.h"
#include "platform/ImageBlur.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/input/WindowControl.h"
#include "spatial/items/SpatialCardView.h"
#include "spatial/items/SpatialSettings.h"
#include "spatial/items/SpatialUI.h"
#include "spatial/overlay/SpatialCommandBar.h"
#include "spatial/overlay/SpatialDockedCard.h"
#include "spatial/overlay/SpatialOverlayViews.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QThreadPool>
#include <QWindow>

#include <chrono>

namespace nuvaro::spatial {

using namespace std::chrono_literals;
using platform::capture::ScreenInfo;

namespace {

// The order-out waits a little longer than the fade-out, so the fade ends
// on screen.
constexpr auto kFadeOut = 250ms;
constexpr auto kOrderOut = 270ms;
// How long the application has to stay inactive before the overlay hides; a shorter loss of focus
// changes nothing.
constexpr auto kResignHide = 250ms;
// The screen's picture is blurred at an eighth of its size: cheap, and as
// soft as the desktop's own frosted panels.
constexpr int kBackdropDownscale = 8;
constexpr int kBackdropRadius = 5;

// Stands in when no screen is listed while the panel is being built. show() places the panel on a
// real screen before it appears.
QRectF fallbackScreen()
{
    return {0, 0, 1440, 900};
}

} // namespace

// The functions that connect the overlay to the real desktop. The lambdas share the registry and
// the window control, which live as long as a copy of the functions that use them.
SpatialOverlayController::Desktop SpatialOverlayController::Desktop::system()
{
    auto registry = std::make_shared<platform::capture::ScreenRegistry>();
    auto windows = std::make_shared<platform::input::WindowControl>();
    Desktop desktop;
    desktop.screens = [registry] { return registry->screens(); };
    desktop.geometry = [registry] { return registry->geometry(); };
    // QCursor reports top-left coordinates; the pointer is converted to match the screen frames it
    // is compared with in show().
    desktop.pointer = [registry] { return registry->geometry().toBottomLeft(QPointF(QCursor::pos())); };
    desktop.isAppActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    desktop.activeWindow = [windows] { return windows->activeWindow(); };
    desktop.isOwnWindow = [](std::uint32_t id) {
        for (const QWindow* window : QGuiApplication::allWindows()) {
            // handle() is asked first because winId() would create a native window for a QWindow
            // that has none yet.
            if (window->handle() && window->winId() == id)
                return true;
        }
        return false;
    };
    desktop.windowExists = [windows](std::uint32_t id) { return windows->frame(id).has_value(); };
    desktop.activate = [windows](std::uint32_t id) { windows->activate(id); };
    // orderIn calls this on a pool thread, so it must not touch widgets or the controller.
    desktop.grabBackdrop = [](const ScreenInfo& screen) {
        // Our own windows, the panel included, are in CaptureExclusion: the
        // grab shows what lies beneath them.
        auto frame = platform::capture::ScreenGrabber::grabOnce(
            platform::capture::GrabTarget::ofMonitor(screen.nativeGeometry));
        if (!frame)
            return QImage();
        // The QImage below borrows these pixels without copying them, so it may only be used while
        // `frame` is alive.
        const auto& f = frame.value();
        // The alpha byte of a screen grab is undefined: RGB32.
        const QImage picture(f.pixels(), f.width(), f.height(), f.stride(), QImage::Format_RGB32);
        return platform::backdropBlur(picture, kBackdropDownscale, kBackdropRadius);
    };
    return desktop;
}

// Builds the panel and its views but shows nothing yet. The double-click interval comes in
// milliseconds and is handed on in seconds: 500 becomes 0.5.
SpatialOverlayController::SpatialOverlayController(SpatialDataSource* dataSource,
                                                   std::function<void(QUrl)> onOpenInApp, Desktop desktop,
                                                   QObject* parent)
    : QObject(parent), m_desktop(std::move(desktop)), m_dataSource(dataSource),
      m_onOpenInApp(std::move(onOpenInApp)),
      m_mouseTaps(QApplication::doubleClickInterval() / 1000.0, 12)
{
    const auto screens = m_desktop.screens();
    const QRectF frame = screens.empty() ? fallbackScreen() : screens.front().frame;
    const QRect rect = m_desktop.geometry().toTopLeft(frame).toRect();

    overlays::HUDPanel::Options options;
    options.movable = false;
    options.level = static_cast<int>(platform::WindowLevel::Hud);
    m_panel = std::make_unique<overlays::HUDPanel>(rect, options);
    m_panel->setAllowsKey(true);
    m_panel->setWindowTitle(tr("Nuvaro Spatial Mode"));
    m_panel->setAccessibleName(tr("Nuvaro Spatial Mode"));

    // Back to front: backdrop, tint, stage, command bar, note, hand ring.
    m_root = new SpatialRootView(m_panel.get());
    // The root has to have its size before layoutChrome runs, because geometry() reads the stage
    // size from it.
    m_root->setGeometry(QRect(QPoint(), rect.size()));
    m_backdrop = new SpatialBackdropView(m_root);
    m_tint = new SpatialTintView(m_root);
    m_stage = new SpatialStageView(m_root);
    m_commandBar = new SpatialCommandBar(QRect(0, 0, 720, 64), m_root);
    m_note = SpatialUI::label(
        SpatialUI::attributed(QString(), SpatialUI::font(15, QFont::Medium), SpatialUI::secondary(), 1, 0,
                              Qt::AlignHCenter),
        m_root);
    m_note->setTruncatesTail(true);
    m_note->hide();
    m_handRing = new SpatialHandRingView(m_root);

    wireViews();
    wireKeys();
    installPointerInput();
    // Comes after the views have been created, since it sets the geometry of each of them without
    // checking for null.
    layoutChrome();

    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            hideIfAppInactive();
    });
}

SpatialOverlayController::~SpatialOverlayController()
{
    // The stage's scene takes the cards on it along; flung cards that have
    // left it are ours alone.
    for (SpatialCardView* card : m_recentlyFlung) {
        // The scene deletes a card that still has its stage item; deleting it here too would free
        // it twice.
        if (!card->stageItem())
            delete card;
    }
}

// Connects the views' callbacks to the controller. They hold it by QPointer and do nothing, or
// return something empty, once it is gone.
void SpatialOverlayController::wireViews()
{
    QPointer<SpatialOverlayController> self(this);
    m_root->onBackgroundClick = [self] {
        if (!self)
            return;
        self->m_focusedCard = nullptr;
        self->focusField();
    };
    m_commandBar->onHistory = [self](int delta) -> std::optional<QString> {
        if (!self)
            return std::nullopt;
        return spatialHistoryStep(self->m_history, self->m_historyIndex, delta);
    };
    m_commandBar->onEscape = [self] {
        if (self)
            self->handleEscape();
    };
    // Typing leaves the history, so the next step through it doesn't go on from the old position.
    m_commandBar->onUserEdit = [self] {
        if (self)
            self->m_historyIndex.reset();
    };
    m_stage->cardsProvider = [self] { return self ? self->m_cards : std::vector<SpatialCardView*>{}; };
    m_stage->dockedProvider = [self]() -> QWidget* {
        return self && self->m_docked ? self->m_docked->widget() : nullptr;
    };
    m_commandBar->onSubmit = [self](const QString& text) {
        if (self)
            self->submit(text);
    };
    m_commandBar->onTab = [self] {
        if (self)
            self->cycleCards();
    };
}

// Losing the voice link also ends the listening state. Left set, m_isListening would keep
// hideIfAppInactive from ever hiding the overlay.
void SpatialOverlayController::setVoice(std::optional<SpatialVoiceLink> voice)
{
    m_voice = std::move(voice);
    if (!m_voice && m_isListening)
        m_isListening = false;
    updateInputMode();
}

void SpatialOverlayController::setKova(std::optional<KovaLink> kova)
{
    m_kova = std::move(kova);
    // The route is built anew, so what it remembered about the earlier link is dropped.
    m_route = SpatialAskRoute(m_kova.has_value());
    updateInputMode();
}

// Made from the root's current size on each call and never stored, so it is right as soon as the
// root has been resized.
SpatialStageGeometry SpatialOverlayController::geometry() const
{
    return SpatialStageGeometry(QSizeF(m_root->size()));
}

void SpatialOverlayController::layoutChrome()
{
    const SpatialStageGeometry stage = geometry();
    const QRect full(QPoint(), m_root->size());
    m_backdrop->setGeometry(full);
    m_tint->setGeometry(full);
    m_stage->setGeometry(full);
    m_handRing->setGeometry(full);
    m_commandBar->setGeometry(stage.toView(stage.commandBar()).toRect());
    // Reads the command bar's geometry, so the bar has to be placed first. The radius is half its
    // height: a bar 64 high gets 32, fully round ends.
    m_tint->setShadowShape(m_commandBar->geometry(), m_commandBar->height() / 2.0);
    m_note->setGeometry(stage.toView(stage.note()).toRect());
    m_tint->setAlpha(SpatialStageGeometry::tintAlpha(SpatialSettings::backdropOpacity()));
    m_stage->updatePerspective();
}

// The frame in bottom-left coordinates, and none while the overlay is hidden. Before a screen has
// been chosen, the panel's own rectangle is converted instead.
std::optional<QRectF> SpatialOverlayController::activeScreenFrame() const
{
    if (!m_isActive)
        return std::nullopt;
    if (m_screen)
        return m_screen->frame;
    return m_desktop.geometry().toBottomLeft(QRectF(m_panel->geometry()));
}

// A docked card changes the area left for the others. clamped() passes the same flag, so both
// agree on that area.
QRectF SpatialOverlayController::usableRect() const
{
    return geometry().usableRect(m_docked != nullptr);
}

QRectF SpatialOverlayController::dockFrame() const
{
    return geometry().dockFrame();
}

QPointF SpatialOverlayController::clamped(QPointF origin, QSizeF size) const
{
    return geometry().clamped(origin, size, m_docked != nullptr);
}

std::optional<QPointF> SpatialOverlayController::kovaOrbOrigin(qreal side) const
{
    const auto frame = activeScreenFrame();
    if (!frame)
        return std::nullopt;
    return geometry().orbOrigin(*frame, side);
}

// Keeps this order: the panel and the root take the new size first, then layoutChrome reads it.
// m_screen is set here for activeScreenFrame and orderIn.
void SpatialOverlayController::placeOn(const ScreenInfo& screen)
{
    m_screen = screen;
    const QRect rect = m_desktop.geometry().toTopLeft(screen.frame).toRect();
    m_panel->setGeometry(rect);
    m_root->setGeometry(QRect(QPoint(), rect.size()));
    layoutChrome();
}

void SpatialOverlayController::show()
{
    // Already shown: the panel is only raised and focused, and the window to return to is kept.
    if (m_isActive) {
        m_panel->orderFront();
        m_panel->makeKey();
        focusField();
        return;
    }
    const auto screens = m_desktop.screens();
    std::vector<QRectF> frames;
    for (const ScreenInfo& screen : screens)
        frames.push_back(screen.frame);
    // The registry lists the primary screen first.
    const auto chosen = spatialScreenFor(frames, m_desktop.pointer(), std::size_t(0));
    if (!chosen) {
        appLog(QStringLiteral("spatial: no screen to show on"));
        return;
    }
    // Remembered before our panel takes the focus. One of our own windows isn't kept, so
    // hide(true) then has nothing to activate.
    m_previousWindow.reset();
    if (const auto active = m_desktop.activeWindow(); active && !m_desktop.isOwnWindow(*active))
        m_previousWindow = active;

    placeOn(screens[*chosen]);
    placeDocked();
    // Cards left mostly outside (after a screen change) come back in.
    const SpatialStageGeometry stage = geometry();
    for (SpatialCardView* card : m_cards) {
        const QRectF frame = stage.toView(QRectF(card->geometry()));
        if (stage.isMostlyOutside(frame, m_docked != nullptr)) {
            const QPointF origin = clamped(frame.topLeft(), frame.size());
            // toView goes both ways here: it turned the card's rectangle into stage coordinates
            // above, and now turns the clamped one back into widget coordinates.
            card->move(stage.toView(QRectF(origin, frame.size())).topLeft().toPoint());
        }
    }

    // Makes the order-out still pending from the last hide void, or it would take the panel off
    // screen again.
    ++m_visibilityGeneration;
    m_isActive = true;
    if (m_route.restore())
        appLog(QStringLiteral("spatial: trying Kova again"));
    updateInputMode();

    orderIn(m_visibilityGeneration);

    // The cards rise from the last in the list to the first, 0.035 s apart. With three cards the
    // last starts at 0.06 s, the middle one at 0.095 s and the first at 0.13 s.
    for (std::size_t k = 0; k < m_cards.size(); ++k)
        m_cards[m_cards.size() - 1 - k]->riseIn(0.06 + 0.035 * double(k));
    appLog(QStringLiteral("spatial: shown (%1 cards)").arg(m_cards.size()));
    if (onActiveChange)
        onActiveChange(true);
    publishSelection(0ms);
}

// Brings the panel on screen: at once if it is still there on the same screen, otherwise after the
// grab. `generation` is the number show() has just set.
void SpatialOverlayController::orderIn(int generation)
{
    const auto fadeIn = SpatialUI::reduceMotion() ? 150ms : 350ms;
    if (m_panel->isOrderedFront() && m_backdropFrame == m_screen->frame) {
        // Shown again on the same screen while the last hide faded out: the
        // panel never left it and keeps the picture it had.
        m_panel->fadeTo(1, fadeIn, QEasingCurve::OutCubic);
        m_panel->makeKey();
        focusField();
        Q_EMIT shownOnScreen();
        return;
    }
    QPointer<SpatialOverlayController> guard(this);
    // The worker gets copies of the grab function and the screen, so it needs nothing from the
    // controller, which belongs to the main thread.
    const auto grab = m_desktop.grabBackdrop;
    const ScreenInfo screen = *m_screen;
    QThreadPool::globalInstance()->start([guard, grab, screen, generation, fadeIn] {
        QImage picture = grab ? grab(screen) : QImage();
        // Goes back to the main thread through the application object, which exists even if the
        // controller has been destroyed meanwhile. Only there is `guard` looked into.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, generation, fadeIn, picture = std::move(picture)]() mutable {
                // The overlay was hidden, or hidden and shown again, during the grab: this picture
                // is out of date, and a newer show brings its own.
                if (!guard || guard->m_visibilityGeneration != generation || !guard->m_isActive)
                    return;
                guard->m_backdrop->setPicture(std::move(picture));
                // Kept with the picture, so the quick path above can tell whether that picture
                // fits the screen.
                guard->m_backdropFrame = guard->m_screen->frame;
                // Made transparent before it is ordered in, so the panel doesn't flash at full
                // strength ahead of the fade.
                guard->m_panel->setAlphaValue(0);
                guard->m_panel->orderFront();
                guard->m_panel->makeKey();
                guard->m_panel->fadeTo(1, fadeIn, QEasingCurve::OutCubic);
                guard->focusField();
                Q_EMIT guard->shownOnScreen();
            },
            Qt::QueuedConnection);
    });
}

void SpatialOverlayController::focusField()
{
    m_panel->activateWindow();
    m_commandBar->field()->setFocus(Qt::OtherFocusReason);
}

// Fades the panel out and, if asked, gives the focus back to the window that was active before.
// Callers pass false when another window is meant to have it.
void SpatialOverlayController::hide(bool restoringPrevious)
{
    if (!m_isActive)
        return;
    // Cleared first, so a call to hide from one of the steps below returns at once.
    m_isActive = false;
    endGrab(false);
    m_handRing->fadeOutRing(0.2);
    m_lastPinching = false;
    // Inactive already, so stopping dictation hides nothing more.
    stopDictation();
    if (m_commandBar->showingTranscript())
        m_commandBar->endTranscript();
    m_kovaJoinTask.cancel();

    // Raised before the delayed step starts: it makes a grab still under way void and gives
    // orderOutLater its own number.
    const int generation = ++m_visibilityGeneration;
    m_panel->fadeTo(0, kFadeOut, QEasingCurve::OutCubic);
    QCoro::connect(orderOutLater(generation), this, [] {});

    // The window may have been closed while the overlay was up, so it is looked up before it is
    // activated.
    if (restoringPrevious && m_previousWindow && m_desktop.windowExists(*m_previousWindow))
        m_desktop.activate(*m_previousWindow);
    m_previousWindow.reset();

    appLog(QStringLiteral("spatial: hidden"));
    if (onActiveChange)
        onActiveChange(false);
    publishSelection(0ms);
}

void SpatialOverlayController::toggle()
{
    if (m_isActive)
        hide(true);
    else
        show();
}

// Takes the panel off screen once the fade is over. If hide set generation 5 and show makes it 6
// within the 270 ms, the numbers differ and the panel stays.
QCoro::Task<> SpatialOverlayController::orderOutLater(int generation)
{
    QPointer<SpatialOverlayController> self(this);
    // Never cancelled: a cancelled sleep goes on the same way, and the
    // generation decides.
    co_await platform::Clock::current().sleep(kOrderOut);
    if (!self || self->m_visibilityGeneration != generation || self->m_isActive)
        co_return;
    self->m_panel->orderOut();
    // Back to opaque only after it has left the screen, so the reset isn't seen.
    self->m_panel->setAlphaValue(1);
}

// Dictation keeps the overlay up even when another application takes the focus.
void SpatialOverlayController::hideIfAppInactive()
{
    if (!m_isActive || m_isListening)
        return;
    QCoro::connect(hideIfStillInactive(m_visibilityGeneration), this, [] {});
}

QCoro::Task<> SpatialOverlayController::hideIfStillInactive(int generation)
{
    QPointer<SpatialOverlayController> self(this);
    co_await platform::Clock::current().sleep(kResignHide);
    // Each condition is checked again after the wait: the user may have come back, hidden or
    // reopened the overlay, or started dictation in those 250 ms.
    if (!self || !self->m_isActive || self->m_visibilityGeneration != generation || self->m_desktop.isAppActive()
        || self->m_isListening)
        co_return;
    // The other application keeps the focus it took.
    self->hide(false);
}

} // namespace nuvaro::spatial
