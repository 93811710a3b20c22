/*
 * Ties the spatial overlay to the delegate's menus and windows, the assistant, the engine and the
 * hand sensing. installSpatial makes a SpatialWiring owned by the delegate, sets the engine and
 * menu hooks, then registers the hotkey and starts hand gestures if they are saved as on. The
 * overlay itself is built by the first spatialController() call, which a menu item, the hotkey or
 * an open palm leads to; the other paths test m_spatial and manage without it. Once built, the
 * overlay reports back through onActiveChange, and activeChanged brings the pointer, the menu
 * title and the assistant's orb into step.
 */
#include "app/SpatialWiring.h"

#include "assistant/coordinator/KovaAssistant.h"
#include "assistant/engine/KovaEngine.h"
#include "hands/HandPoseFeed.h"
#include "hands/control/HandControl.h"
#include "platform/AppLog.h"
#include "platform/camera/CameraBroker.h"
#include "platform/camera/CameraInUse.h"
#include "platform/desktop/PermissionBroker.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenus.h"
#include "shell/NavigationRules.h"
#include "spatial/data/SpatialData.h"
#include "spatial/documents/KovaDocEffects.h"
#include "spatial/documents/SpatialDocumentLoader.h"
#include "spatial/items/SpatialSettings.h"
#include "spatial/overlay/SpatialHands.h"
#include "spatial/overlay/SpatialHotkey.h"
#include "spatial/overlay/SpatialOverlayController.h"
#include "spatial/overlay/SpatialVoice.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace nuvaro::app {

using spatial::SpatialOverlayController;

namespace {

// The hooks other parts call from wherever they run land here on the main
// thread only.
void assertMainThread()
{
    // Needs a live application object, since it reads that object's thread. Where Q_ASSERT is
    // compiled out, the check does nothing and callers must keep to the main thread themselves.
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}

// The answer, not awaited by anyone: its result is of no use here.
QCoro::Task<> publishDetached(std::function<QCoro::Task<bool>(QJsonObject)> publish, QJsonObject message)
{
    // Both parameters are taken by value, so the coroutine's frame keeps the function, with any
    // captures it holds, and the message alive until the send ends. The caller drops the returned
    // task at once; a QCoro coroutine that has started runs on without it.
    QCoro::Task<bool> sending = publish(std::move(message));
    co_await sending;
}

QJsonObject selectionObject(const std::optional<QVariantMap>& selection)
{
    return selection ? QJsonObject::fromVariantMap(*selection) : QJsonObject();
}

// The link to the assistant: the engine's calls and the coordinator's
// microphone, the engine held as long as the link.
spatial::KovaLink kovaLink(assistant::KovaEngine* engine, QPointer<assistant::KovaAssistant> kova)
{
    // The link keeps only a weak pointer, so it does not extend the engine's life. Once the engine
    // is gone, send, publish and answer yield false and status gives a default KovaStatus.
    QPointer<assistant::KovaEngine> weakEngine(engine);
    spatial::KovaLink link;
    link.send = [weakEngine](QString text, std::optional<QVariantMap> selection) -> QCoro::Task<bool> {
        if (!weakEngine)
            co_return false;
        // Stays nullopt when nothing is selected, which the engine can tell from a selection whose
        // map is empty: that one arrives as an empty object.
        std::optional<QJsonObject> payload;
        if (selection)
            payload = selectionObject(selection);
        // The weak pointer is tested once, before the wait. Nothing after the co_await may use the
        // engine without testing it again, as it can be destroyed meanwhile.
        QCoro::Task<bool> sending = weakEngine->send(std::move(text), std::move(payload));
        const bool sent = co_await sending;
        co_return sent;
    };
    link.publish = [weakEngine](QVariantMap message) -> QCoro::Task<bool> {
        if (!weakEngine)
            co_return false;
        QCoro::Task<bool> sending = weakEngine->publish(QJsonObject::fromVariantMap(message));
        const bool sent = co_await sending;
        co_return sent;
    };
    link.answer = [weakEngine](assistant::KovaConfirmation confirmation, bool yes) -> QCoro::Task<bool> {
        if (!weakEngine)
            co_return false;
        QCoro::Task<bool> sending = weakEngine->confirm(std::move(confirmation), yes);
        const bool sent = co_await sending;
        co_return sent;
    };
    link.wake = [kova] {
        if (kova)
            kova->wake();
    };
    link.stop = [kova] {
        if (kova)
            kova->yieldMicrophone();
    };
    link.status = [weakEngine] { return weakEngine ? weakEngine->status() : assistant::KovaStatus{}; };
    return link;
}

// Uses show() rather than exec(), so the caller goes on at once while the box is open. The box is
// therefore on the heap and deletes itself when closed. Plain text keeps markup in the message
// from being rendered.
void showCameraAlert(const QString& message, const QString& informative)
{
    auto* box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::Ok, QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(informative);
    box->setModal(true);
    box->show();
}

} // namespace

SpatialWiring::Parts SpatialWiring::system()
{
    Parts parts;
    parts.kova = &assistant::KovaAssistant::shared();
    parts.engine = &assistant::KovaEngine::shared();
    parts.publish = [engine = QPointer<assistant::KovaEngine>(parts.engine)](QJsonObject message) -> QCoro::Task<bool> {
        if (!engine)
            co_return false;
        QCoro::Task<bool> sending = engine->publish(std::move(message));
        const bool sent = co_await sending;
        co_return sent;
    };
    // No controller yet counts as off, so asking this does not need Hand Control to have been
    // used.
    parts.handControlOn = [] {
        const hands::HandControl* control = hands::HandControl::existing();
        return control && control->state() != status::HandControlState::Off;
    };
    // Asks about the one camera that chooseCamera picks from the broker's devices. With no camera
    // to pick the answer is false, and handEvent does not hold the open palm back.
    parts.cameraInUse = [] {
        const std::optional<platform::camera::CameraDevice> camera =
            spatial::SpatialHands::chooseCamera(platform::camera::CameraBroker::shared().devices());
        return camera && platform::camera::inUseByAnotherProcess(camera->id);
    };
    // One broker serves both closures, so the reason that cameraHelp gives comes from the same
    // object the hands were given. The hands get it by dereference, not as a shared_ptr; it lives
    // because the wiring keeps the closures in m_parts.
    auto permissions = std::make_shared<platform::PermissionBroker>();
    parts.makeHands = [permissions](std::function<void(const spatial::SpatialHandEvent&)> onEvent) {
        return std::make_unique<spatial::SpatialHands>(
            spatial::SpatialHands::Parts{hands::HandPoseFeed::shared(), platform::camera::CameraBroker::shared(),
                                         *permissions},
            std::move(onEvent));
    };
    parts.alert = showCameraAlert;
    parts.cameraHelp = [permissions] { return permissions->camera().reason; };
    return parts;
}

// The delegate is the QObject parent and deletes the wiring. m_voice is chosen by reading
// m_parts.speech, not the moved-from parameter, so m_parts has to be declared before m_voice in
// the class.
SpatialWiring::SpatialWiring(shell::AppDelegate& delegate, Parts parts)
    : QObject(&delegate),
      m_delegate(&delegate),
      m_parts(std::move(parts)),
      m_token(delegate.accessTokenProvider()),
      m_voice(m_parts.speech ? std::make_unique<spatial::SpatialVoice>(m_parts.speech)
                             : std::make_unique<spatial::SpatialVoice>())
{
    // Only makes the hotkey object; installSpatial calls registerKey() once its other hooks are
    // set.
    QPointer<SpatialWiring> self(this);
    m_hotkey = std::make_unique<spatial::SpatialHotkey>([self] {
        if (self)
            self->toggleSpatial();
    });
}

SpatialWiring::~SpatialWiring() = default;

// Builds the overlay on the first call and returns the same one afterwards. All links and hooks
// are set before it is returned, so the first toggle() already finds voice, documents and
// assistant connected.
SpatialOverlayController& SpatialWiring::spatialController()
{
    if (m_spatial)
        return *m_spatial;
    QPointer<shell::AppDelegate> delegate = m_delegate;
    const auto token = m_token;
    // Made before the controller, which receives it as a raw pointer: m_data must stay alive for
    // as long as m_spatial does.
    m_data = std::make_unique<spatial::SpatialData>(
        token, platform::Deployment::apiBase(),
        spatial::SpatialData::Outside{.openUrl = shell::openExternally, .serviceDomain = shell::hosts::serviceDomain()});
    m_spatial = std::make_unique<SpatialOverlayController>(m_data.get(), [delegate](QUrl url) {
        if (!delegate)
            return;
        if (QWidget* main = delegate->showMainWindow(url))
            main->activateWindow();
    });
    SpatialOverlayController& overlay = *m_spatial;
    QPointer<assistant::KovaAssistant> kova(m_parts.kova);
    QPointer<spatial::SpatialVoice> voice(m_voice.get());
    overlay.setVoice(spatial::SpatialVoiceLink{
        .start =
            [kova, voice](std::function<void(QString)> partial, std::function<void(QString)> final) {
                // The assistant gives up the microphone first.
                if (kova)
                    kova->yieldMicrophone();
                if (voice)
                    voice->start([partial](const QString& text) { partial(text); },
                                 [final](const QString& text) { final(text); });
            },
        .stop =
            [voice] {
                if (voice)
                    voice->stop();
            },
    });
    m_documents = std::make_shared<spatial::SpatialDocumentLoader>(token);
    overlay.setDocuments(m_documents);
    overlay.setKova(kovaLink(m_parts.engine, kova));
    QPointer<SpatialWiring> self(this);
    overlay.onActiveChange = [self](bool active) {
        if (self)
            self->activeChanged(active);
    };
    overlay.isKovaListening = [kova] { return kova && kova->isListening(); };
    connectAssistant(overlay);
    appLog(QStringLiteral("spatial: overlay built"));
    return overlay;
}

// Called once, as the overlay is built, so before that these assistant hooks are left as they
// were. They hold the overlay weakly: after its destruction the notifications do nothing and
// spaceTurnOpen answers false.
void SpatialWiring::connectAssistant(SpatialOverlayController& overlay)
{
    assistant::KovaAssistant* kova = m_parts.kova;
    if (!kova)
        return;
    QPointer<SpatialOverlayController> weak(&overlay);
    // The counterpart of the voice link's start, which makes the assistant yield the microphone to
    // dictation. Here dictation stops when the assistant is about to listen, so the two give way
    // to each other in both directions.
    kova->onWillListen = [weak] {
        assertMainThread();
        if (weak)
            weak->stopDictation();
    };
    kova->onSpaceMessage = [weak](const assistant::KovaMessage& message) {
        assertMainThread();
        if (weak)
            weak->handleKova(message);
    };
    kova->onSpaceVoice = [weak](bool listening) {
        assertMainThread();
        if (weak)
            weak->kovaListeningChanged(listening);
    };
    kova->onSpaceMicUnavailable = [weak] {
        assertMainThread();
        if (weak)
            weak->kovaMicUnavailable();
    };
    kova->spaceInput = [weak](bool toggle) {
        assertMainThread();
        if (weak)
            weak->voiceRequest(toggle);
    };
    kova->spaceTurnOpen = [weak] {
        assertMainThread();
        return weak && weak->kovaTurnOpen();
    };
    kova->onOpenLinkInSpace = [weak] {
        assertMainThread();
        if (weak)
            weak->leave();
    };
}

// Runs on every change the overlay reports. Each partner is optional: hands may never have been
// made, and the delegate, its menus, the item or the assistant may be null, without stopping the
// steps for the others.
void SpatialWiring::activeChanged(bool active)
{
    if (m_hands)
        m_hands->setPointerEnabled(active);
    if (shell::AppMenus* menus = m_delegate ? m_delegate->menus() : nullptr) {
        if (QAction* item = menus->spatialItem())
            item->setText(active ? QStringLiteral("Exit Spatial Mode") : shell::AppMenus::spatialTitle());
    }
    assistant::KovaAssistant* kova = m_parts.kova;
    if (!kova)
        return;
    if (!active) {
        kova->exitSpace();
        return;
    }
    if (!m_spatial)
        return;
    // Without an origin for the orb the assistant is not moved into the space, though the overlay
    // is active.
    if (const std::optional<QPointF> origin = m_spatial->kovaOrbOrigin(assistant::KovaAssistant::kOrbSide))
        kova->enterSpace(*origin);
}

void SpatialWiring::toggleSpatial()
{
    spatialController().toggle();
}

// Flips the saved setting, not the running state: if it is saved as on, this turns it off even
// when no hands object exists.
void SpatialWiring::toggleHandGestures()
{
    setHandGestures(!spatial::SpatialSettings::handGesturesEnabled());
}

// Writes the setting and the menu's check mark together so they agree, but neither starts nor
// stops the hands. That lets cameraRefused turn the setting off without going back through
// setHandGestures.
void SpatialWiring::saveHandGestures(bool enabled)
{
    spatial::SpatialSettings::setHandGesturesEnabled(enabled);
    shell::AppMenus* menus = m_delegate ? m_delegate->menus() : nullptr;
    if (QAction* item = menus ? menus->handGesturesItem() : nullptr)
        item->setChecked(enabled);
}

// Saves first and starts afterwards, so a failed start has the last word. Enabling saves true; if
// start() then reports false, cameraRefused saves false, unchecks the item and shows the alert.
void SpatialWiring::setHandGestures(bool enabled)
{
    saveHandGestures(enabled);
    if (!enabled) {
        // The object is stopped but kept, and the next enabling reuses it instead of calling
        // makeHands again.
        if (m_hands)
            m_hands->stop();
        return;
    }
    QPointer<SpatialWiring> self(this);
    if (!m_hands && m_parts.makeHands) {
        m_hands = m_parts.makeHands([self](const spatial::SpatialHandEvent& event) {
            if (self)
                self->handEvent(event);
        });
    }
    if (!m_hands)
        return;
    // The overlay's screen while it shows; else the screen under the
    // pointer, the primary one, or none.
    m_hands->screenFrame = [self]() -> QRectF {
        if (self && self->m_spatial) {
            if (const std::optional<QRectF> frame = self->m_spatial->activeScreenFrame())
                return *frame;
        }
        const SpatialOverlayController::Desktop desktop = SpatialOverlayController::Desktop::system();
        const std::vector<platform::capture::ScreenInfo> screens = desktop.screens();
        const QPointF pointer = desktop.pointer();
        // The first match in list order wins, and QRectF::contains counts the edges as inside.
        // With frames from x 0 to 1920 and from 1920 to 3840, a pointer at x 2500 gives the
        // second, but one at exactly 1920 gives whichever is listed first.
        for (const platform::capture::ScreenInfo& screen : screens) {
            if (screen.frame.contains(pointer))
                return screen.frame;
        }
        return screens.empty() ? QRectF() : screens.front().frame;
    };
    // Gestures can be enabled before or during a spatial session, so the pointer takes the
    // overlay's present state here; later changes come through activeChanged.
    m_hands->setPointerEnabled(m_spatial && m_spatial->isActive());
    m_hands->onTwoFingerPinch = [self] {
        if (self && self->m_spatial && self->m_spatial->isActive())
            self->m_spatial->voiceRequest(false);
    };
    // Needs only an overlay that exists, shown or not, whereas the two-finger pinch above needs an
    // active one. Neither builds the overlay.
    m_hands->onDoublePinch = [self] {
        if (self && self->m_spatial)
            self->m_spatial->wakeFromGesture(QStringLiteral("double pinch"));
    };
    m_hands->start([self](bool running) {
        if (!running && self)
            self->cameraRefused();
    });
}

// Turns the setting back off before telling the user, so the menu is already right while the alert
// shows. With no help text the alert reads "Hand gestures need the camera. The camera could not be
// started. Then try again."
void SpatialWiring::cameraRefused()
{
    saveHandGestures(false);
    const QString help = m_parts.cameraHelp ? m_parts.cameraHelp() : QString();
    const QString informative = QStringLiteral("Hand gestures need the camera. ")
        + (help.isEmpty() ? QStringLiteral("The camera could not be started.") : help)
        + QStringLiteral(" Then try again.");
    if (m_parts.alert)
        m_parts.alert(QStringLiteral("Camera access is off"), informative);
}

// An overlay that exists handles the effect itself, even when it is not active. Otherwise the
// answer is made here so the sender is not left waiting: an effect is answered as NotVisible and
// an unsupported one as Unsupported, each with its own id and document, while an invalid one gets
// no answer.
void SpatialWiring::docEffect(const spatial::SpatialDocParsed& parsed)
{
    assertMainThread();
    if (m_spatial) {
        m_spatial->handleDocEffect(parsed);
        return;
    }
    using Outcome = spatial::SpatialDocParsed::Outcome;
    spatial::SpatialDocResult result;
    switch (parsed.outcome) {
    case Outcome::Effect:
        if (!parsed.effect)
            return;
        result.effectId = parsed.effect->effectId;
        result.doc = parsed.effect->doc;
        result.status = spatial::SpatialDocResult::Status::NotVisible;
        break;
    case Outcome::Unsupported:
        result.effectId = parsed.effectId;
        result.doc = parsed.doc;
        result.status = spatial::SpatialDocResult::Status::Unsupported;
        break;
    case Outcome::Invalid:
        return;
    }
    if (m_parts.publish)
        publishDetached(m_parts.publish, assistant::KovaProtocol::docEffectResult(result));
}

// Reached through the engine's onReady. Without an overlay there is no selection to send again, so
// nothing happens.
void SpatialWiring::ready()
{
    assertMainThread();
    if (m_spatial)
        m_spatial->resendSelection();
}

// Filters open-palm toggles before they reach the overlay; other events skip both checks. While
// Hand Control is on, the palm is ignored whether the overlay is shown or hidden.
void SpatialWiring::handEvent(const spatial::SpatialHandEvent& event)
{
    assertMainThread();
    if (std::holds_alternative<spatial::hand::Toggle>(event)) {
        if (m_parts.handControlOn && m_parts.handControlOn()) {
            appLog(QStringLiteral("spatial: open-palm ignored, Hand Control is on"));
            return;
        }
        // The camera check applies only to opening. With the overlay hidden and the camera in use
        // elsewhere the palm is ignored, but with it shown the palm still goes through, so the
        // user can leave the same way.
        const bool shown = m_spatial && m_spatial->isActive();
        if (!shown && m_parts.cameraInUse && m_parts.cameraInUse()) {
            appLog(QStringLiteral("spatial: open-palm ignored, camera in use by another app"));
            return;
        }
    }
    // The open palm may make the overlay; the pointer and a lost hand only
    // reach one that exists.
    if (std::holds_alternative<spatial::hand::Toggle>(event))
        spatialController().handle(event);
    else if (m_spatial)
        m_spatial->handle(event);
}

SpatialWiring* installSpatial(shell::AppDelegate& delegate)
{
    return installSpatial(delegate, SpatialWiring::system());
}

SpatialWiring* installSpatial(shell::AppDelegate& delegate, SpatialWiring::Parts parts)
{
    // Copied out first, because parts is moved into the wiring on the next line and must not be
    // read after that.
    assistant::KovaEngine* engine = parts.engine;
    auto* wiring = new SpatialWiring(delegate, std::move(parts));
    QPointer<SpatialWiring> weak(wiring);
    if (engine) {
        engine->onDocEffect = [weak](const spatial::SpatialDocParsed& parsed) {
            if (weak)
                weak->docEffect(parsed);
        };
        engine->onReady = [weak] {
            if (weak)
                weak->ready();
        };
    }
    // The menu gets the saved gesture setting as its starting check mark; later changes reach it
    // through saveHandGestures.
    if (shell::AppMenus* menus = delegate.menus()) {
        menus->setSpatial(
            [weak] {
                if (weak)
                    weak->toggleSpatial();
            },
            [weak] {
                if (weak)
                    weak->toggleHandGestures();
            },
            spatial::SpatialSettings::handGesturesEnabled());
    }
    wiring->hotkey()->registerKey();
    // Goes through the same path as the menu item, so a camera that fails to start at launch also
    // turns the saved setting off and alerts the user.
    if (spatial::SpatialSettings::handGesturesEnabled())
        wiring->setHandGestures(true);
    return wiring;
}

} // namespace nuvaro::app
