// The overlay's docked document: opening and closing it, its selection told
// to the assistant, and the assistant's document effects carried out on it.

#include "spatial/overlay/SpatialOverlayController.h"

#include "assistant/KovaProtocol.h"
#include "platform/Animator.h"
#include "platform/AppLog.h"
#include "platform/media/HostClock.h"
#include "spatial/documents/KovaDocEffects.h"
#include "spatial/items/SpatialCardView.h"
#include "spatial/items/SpatialUI.h"
#include "spatial/overlay/SpatialCommandBar.h"
#include "spatial/overlay/SpatialOverlayViews.h"

#include <QGraphicsOpacityEffect>
#include <QGraphicsProxyWidget>
#include <QJsonDocument>

namespace nuvaro::spatial {

using namespace std::chrono_literals;

namespace {

// A quick run of selection changes folds into one message.
constexpr auto kSelectionDelay = 400ms;
// An effect not answered by then is answered load_failed (it still runs on).
constexpr auto kDocEffectWatchdog = 9500ms;
constexpr double kDockFadeIn = 0.25;
constexpr double kDockFadeOut = 0.2;
const QByteArray kOpacity = QByteArrayLiteral("opacity");
// Both directions run under this one key, so closing during the fade-in replaces that fade instead
// of running beside it.
const QByteArray kFadeKey = QByteArrayLiteral("dockFade");

// Leaves loadedRev unset. Callers that know the revision on screen fill it in afterwards.
SpatialDocResult answer(const QString& effectId, const std::optional<QString>& doc, SpatialDocResult::Status status)
{
    SpatialDocResult result;
    result.effectId = effectId;
    result.doc = doc;
    result.status = status;
    return result;
}

// The payload's text for comparing: compact, and with sorted keys, since a
// QJsonObject keeps its keys sorted, so equal payloads give equal texts.
QString selectionText(const std::optional<QJsonObject>& payload)
{
    // No payload can collide with this word, since the compact text of an object begins with a
    // brace.
    if (!payload)
        return QStringLiteral("null");
    return QString::fromUtf8(QJsonDocument(*payload).toJson(QJsonDocument::Compact));
}

// Empty both when no card is docked and when the docked card has no view yet, so a caller cannot
// tell the two apart from this.
std::optional<QString> loadedRev(const SpatialDockedCard* card)
{
    if (!card)
        return std::nullopt;
    const auto& view = card->view();
    return view ? std::optional<QString>(view->rev) : std::nullopt;
}

} // namespace

// An empty result means success. The strings are taken by value because the coroutine suspends in
// load() and the caller's own may be gone by then. A card whose load fails stays docked; only the
// error is reported.
QCoro::Task<std::optional<SpatialDocLoadError>> SpatialOverlayController::openDocument(QString id, QString source)
{
    QPointer<SpatialOverlayController> self(this);
    if (!m_documents)
        co_return SpatialDocLoadError::Failed;
    // Both id and source must match. The same id from another source counts as a different
    // document and goes through the full close and reopen.
    if (m_docked && m_docked->docId() == id && m_docked->source() == source) {
        // The same document again: loaded in place, nothing else changes.
        const std::shared_ptr<SpatialDockedCard> same = m_docked;
        std::optional<SpatialDocLoadError> again = co_await same->load();
        co_return again;
    }
    // No refocus, because another document takes the place at once. This must come before the new
    // card is stored, as closeDocument acts on whatever m_docked holds.
    closeDocument(false);

    const SpatialStageGeometry stage = geometry();
    const QRect frame = stage.toView(dockFrame()).toRect();
    const std::shared_ptr<SpatialDockedCard> card = m_makeDockedCard(id, source, m_documents, frame);
    if (!card)
        co_return SpatialDocLoadError::Failed;
    wireDocked(*card);
    if (QWidget* widget = card->widget()) {
        // A window of its proxy on the stage: only its glass is painted,
        // not a window's background behind its rounded corners.
        widget->setAttribute(Qt::WA_TranslucentBackground);
        widget->setAttribute(Qt::WA_NoSystemBackground);
        // Below every card on the stage, at the depth of the back card (the
        // scene stacks items of one depth in their order).
        const QList<QGraphicsItem*> below = m_stage->stageScene()->items(Qt::AscendingOrder);
        QGraphicsProxyWidget* proxy = m_stage->stageScene()->addWidget(widget);
        proxy->setGeometry(QRectF(frame));
        proxy->setZValue(0);
        for (QGraphicsItem* item : below) {
            // stackBefore works only between siblings, so items inside a card are skipped until
            // the lowest top-level one is found. On an empty stage nothing needs reordering.
            if (!item->parentItem()) {
                proxy->stackBefore(item);
                break;
            }
        }
        // Without the fade no opacity effect is attached, and the card shows at full opacity
        // straight away.
        if (m_isActive && !SpatialUI::reduceMotion())
            fadeDocked(widget, true);
    }
    m_docked = card;
    appLog(QStringLiteral("spatial: document docked (%1)").arg(source));

    // The floating cards make room where the stage is wide enough.
    for (SpatialCardView* floating : m_cards) {
        const QRectF at = frameOf(floating);
        const QPointF origin = clamped(at.topLeft(), at.size());
        // A card that clamping leaves where it is gets no animation. The comparison is made in
        // stage coordinates, and only the target is converted to the view's.
        if (origin != at.topLeft())
            floating->animateOrigin(stage.toView(QRectF(origin, at.size())).topLeft().toPoint());
    }
    updateContextPill();
    updateInputMode();
    publishSelection(kSelectionDelay);

    std::optional<SpatialDocLoadError> error = co_await card->load();
    // While the load was waiting the overlay may have been destroyed, or the document closed or
    // replaced. The outcome then belongs to a card no longer docked, so it is reported as failed
    // even if the load itself succeeded.
    if (!self || self->m_docked != card)
        co_return SpatialDocLoadError::Failed;
    co_return error;
}

// The callbacks hold a guarded pointer, not this, because a coroutine waiting on a load shares
// ownership of the card and can keep it alive longer than the overlay. Each then does nothing, and
// kovaAvailable answers false.
void SpatialOverlayController::wireDocked(SpatialDockedCard& card)
{
    QPointer<SpatialOverlayController> self(this);
    SpatialDockedCard::Callbacks callbacks;
    callbacks.onClose = [self] {
        if (self)
            self->closeDocument(true);
    };
    callbacks.onOpenInApp = [self](const QUrl& url) {
        if (!self)
            return;
        self->hide(false);
        if (self->m_onOpenInApp)
            self->m_onOpenInApp(url);
    };
    callbacks.onSelectionChange = [self] {
        if (!self)
            return;
        self->updateContextPill();
        self->updateInputMode();
        self->publishSelection(kSelectionDelay);
    };
    callbacks.onChip = [self](SpatialDockedCard::ChipAction action) {
        if (self)
            self->chip(action);
    };
    callbacks.onBodyCancel = [self] {
        if (self)
            self->handleEscape();
    };
    callbacks.kovaAvailable = [self] { return self && self->m_route.usesKova(); };
    card.setCallbacks(std::move(callbacks));
}

// Puts the card back on the dock frame of the current geometry, at once and without animation.
// Does nothing while no document with a widget is docked.
void SpatialOverlayController::placeDocked()
{
    if (!m_docked || !m_docked->widget())
        return;
    if (QGraphicsProxyWidget* proxy = m_docked->widget()->graphicsProxyWidget())
        proxy->setGeometry(geometry().toView(dockFrame()));
}

void SpatialOverlayController::fadeDocked(QWidget* widget, bool in)
{
    QGraphicsProxyWidget* proxy = widget->graphicsProxyWidget();
    if (!proxy)
        return;
    // An effect still attached comes from a fade under way. Reusing it lets the new fade start
    // from the opacity reached: closing when the card is at 0.4 runs from 0.4 to 0, without a jump
    // to 1 first.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(proxy->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect;
        effect->setOpacity(in ? 0 : 1);
        proxy->setGraphicsEffect(effect);
    }
    auto& animator = platform::Animator::shared();
    const QVariant from = effect->opacity();
    // The model takes the end value at once while the change handler copies the value in between
    // to the effect. The starting opacity therefore has to be read before this line.
    animator.setModelValue(effect, kOpacity, in ? 1.0 : 0.0);
    animator.setOnChange(effect, [effect] {
        effect->setOpacity(platform::Animator::shared().presentationValue(effect, kOpacity).toDouble());
    });
    platform::Animation fade = SpatialUI::ease(kOpacity, from, in ? 1.0 : 0.0, in ? kDockFadeIn : kDockFadeOut);
    // The proxy can be deleted before the fade ends, and the completion must then leave it alone.
    const QPointer<QGraphicsProxyWidget> item(proxy);
    // A fade replaced by the next one (a fade-out during the fade-in) ends
    // unfinished and leaves the card to that one.
    fade.completion = [item, in](bool finished) {
        if (!item || !finished)
            return;
        if (in)
            // Drawn straight again: an effect renders the card through an
            // offscreen picture.
            item->setGraphicsEffect(nullptr);
        else
            item->deleteLater();
    };
    animator.add(effect, kFadeKey, std::move(fade));
}

// Returns at once when nothing is docked, so callers need not check. Pass false for refocus when
// the focus should stay where it is.
void SpatialOverlayController::closeDocument(bool refocus)
{
    if (!m_docked)
        return;
    // m_docked is emptied first, so the updates below see no document and an openDocument still
    // waiting on this card finds it replaced. The local pointer keeps the card alive to the end of
    // this function.
    const std::shared_ptr<SpatialDockedCard> card = std::exchange(m_docked, nullptr);
    m_docLastClicked = false;
    card->tearDown();
    if (QWidget* widget = card->widget()) {
        QGraphicsProxyWidget* proxy = widget->graphicsProxyWidget();
        // On this path the proxy outlives the function: the completion of the fade-out deletes it.
        // Otherwise it is hidden now and deleted from the event loop.
        if (proxy && m_isActive && !SpatialUI::reduceMotion()) {
            fadeDocked(widget, false);
        } else if (proxy) {
            // Later: the card's own Close button may be what runs this.
            proxy->hide();
            proxy->deleteLater();
        }
    }
    appLog(QStringLiteral("spatial: document closed"));
    updateContextPill();
    updateInputMode();
    publishSelection(kSelectionDelay);
    if (refocus && m_isActive)
        focusField();
}

void SpatialOverlayController::chip(SpatialDockedCard::ChipAction action)
{
    if (m_commandBar->showingTranscript())
        m_commandBar->endTranscript();
    QString prefill;
    switch (action) {
    case SpatialDockedCard::ChipAction::Ask: break;
    case SpatialDockedCard::ChipAction::Amend: prefill = tr("Amend this: "); break;
    case SpatialDockedCard::ChipAction::Message: prefill = tr("Send this passage to "); break;
    case SpatialDockedCard::ChipAction::Email: prefill = tr("Email this passage to "); break;
    }
    // Ask has no prefill and leaves whatever is already typed; the other actions replace the
    // field's text.
    if (!prefill.isEmpty())
        m_commandBar->field()->setText(prefill);
    focusField();
    // Comes after focusing, so that typing continues behind the prefill with nothing selected that
    // a key press would overwrite.
    m_commandBar->field()->end(false);
    updateInputMode();
}

// Restarts the wait on each call. With 400 ms, changes at 0 and 100 ms give one message at about
// 500 ms, since the second call cancels the first.
void SpatialOverlayController::publishSelection(std::chrono::milliseconds after, bool)
{
    m_selectionTask.cancel();
    if (!m_kova)
        return;
    // A new token is needed, as the cancelled one would make the next wait give up too.
    m_selectionTask = platform::CancelToken();
    QCoro::connect(publishSelectionLater(after, m_selectionTask), this, [] {});
}

// Forgets what was sent last, so the current selection goes out even if unchanged. With nothing
// selected the text is "null" again and no message is sent.
void SpatialOverlayController::resendSelection()
{
    m_lastSentSelection = QStringLiteral("null");
    publishSelection(0ms);
}

QCoro::Task<> SpatialOverlayController::publishSelectionLater(std::chrono::milliseconds after,
                                                              platform::CancelToken cancel)
{
    QPointer<SpatialOverlayController> self(this);
    if (after > 0ms)
        co_await platform::Clock::current().sleep(after, cancel);
    if (cancel.isCancelled() || !self)
        co_return;
    // Read now, after the wait: the payload current at sending time.
    std::optional<QJsonObject> payload;
    // A hidden overlay counts as having no selection, whatever the card still has selected.
    if (self->m_isActive && self->m_docked)
        payload = self->m_docked->selectionPayload();
    const QString text = selectionText(payload);
    // Compared with the last text that was actually delivered. A selection made and undone within
    // the delay therefore sends nothing.
    if (text == self->m_lastSentSelection || !self->m_kova || !self->m_kova->publish)
        co_return;
    // Copied, so the function being awaited stays valid if m_kova changes during the wait.
    const auto publish = self->m_kova->publish;
    const QVariantMap message = assistant::KovaProtocol::selectionUpdate(payload).toVariantMap();
    const bool sent = co_await publish(message);
    if (!sent || !self)
        co_return;
    // Recorded only after a successful send, so a failed message does not suppress the next
    // attempt with the same selection.
    self->m_lastSentSelection = text;
    const QJsonValue kind = payload ? payload->value(QStringLiteral("kind")) : QJsonValue();
    appLog(QStringLiteral("spatial: selection_update %1")
               .arg(kind.isString() ? kind.toString() : QStringLiteral("null")));
}

// Invalid input gets no reply. Unsupported effects are answered before the limiter and do not
// count against it, while effects arriving at a hidden overlay do. What passes is queued behind
// the effect before it, so effects run one at a time in order of arrival.
void SpatialOverlayController::handleDocEffect(const SpatialDocParsed& parsed)
{
    switch (parsed.outcome) {
    case SpatialDocParsed::Outcome::Invalid: return;
    case SpatialDocParsed::Outcome::Unsupported:
        appLog(QStringLiteral("spatial: doc_effect unsupported"));
        replyDocEffect(answer(parsed.effectId, parsed.doc, SpatialDocResult::Status::Unsupported));
        return;
    case SpatialDocParsed::Outcome::Effect: break;
    }
    if (!parsed.effect)
        return;
    const SpatialDocEffect& effect = *parsed.effect;
    // Uptime, not the wall clock: setting the clock changes nothing.
    const double now = std::chrono::duration<double>(platform::media::HostClock::current().now()).count();
    if (!m_docLimiter.allow(now)) {
        replyDocEffect(answer(effect.effectId, effect.doc, SpatialDocResult::Status::Busy));
        return;
    }
    if (!m_isActive) {
        replyDocEffect(answer(effect.effectId, effect.doc, SpatialDocResult::Status::NotVisible));
        return;
    }
    // Shared by the watchdog and the run: whichever finishes first sets done and replies, and the
    // other stays silent.
    auto once = std::make_shared<SpatialOnce>();
    const platform::CancelToken watchdog;
    // The time starts on arrival, so waiting in the queue counts. If the effect ahead takes 6 s
    // and this one 4 s, load_failed goes out at 9.5 s and the result at 10 s is dropped.
    QCoro::connect(docEffectWatchdog(once, answer(effect.effectId, effect.doc, SpatialDocResult::Status::LoadFailed),
                                     watchdog),
                   this, [] {});
    std::optional<QCoro::Task<>> previous = std::exchange(m_docEffectChain, std::nullopt);
    // The new run takes over the previous task and awaits it, so the member only has to hold the
    // newest one. The effect is passed by value because parsed belongs to the caller.
    m_docEffectChain = runDocEffect(std::move(previous), effect, std::move(once), watchdog);
}

QCoro::Task<> SpatialOverlayController::docEffectWatchdog(std::shared_ptr<SpatialOnce> once,
                                                          SpatialDocResult timedOut, platform::CancelToken cancel)
{
    QPointer<SpatialOverlayController> self(this);
    const bool elapsed = co_await platform::Clock::current().sleep(kDocEffectWatchdog, cancel);
    // Besides a cancelled sleep, this covers a run that finished just as the time ran out.
    if (!elapsed || cancel.isCancelled() || once->done)
        co_return;
    once->done = true;
    appLog(QStringLiteral("spatial: doc_effect timed out"));
    if (self)
        self->replyDocEffect(timedOut);
}

QCoro::Task<> SpatialOverlayController::runDocEffect(std::optional<QCoro::Task<>> previous, SpatialDocEffect effect,
                                                     std::shared_ptr<SpatialOnce> once, platform::CancelToken watchdog)
{
    QPointer<SpatialOverlayController> self(this);
    // Whatever the reason the one before ended, this one runs after it.
    if (previous) {
        co_await *previous;
        previous.reset();
    }
    if (!self)
        co_return;
    SpatialDocResult result = co_await self->perform(effect);
    // Stops the watchdog through its own copy of the token, as copies share their state.
    watchdog.cancel();
    if (once->done)
        co_return;
    once->done = true;
    if (self)
        self->replyDocEffect(result);
}

// Carries out one effect and returns its answer without sending it. The result starts as Shown,
// and the branches change it where something went wrong.
QCoro::Task<SpatialDocResult> SpatialOverlayController::perform(SpatialDocEffect effect)
{
    QPointer<SpatialOverlayController> self(this);
    SpatialDocResult result = answer(effect.effectId, effect.doc, SpatialDocResult::Status::Shown);
    // Hidden while it waited for its turn.
    if (!m_isActive) {
        result.status = SpatialDocResult::Status::NotVisible;
        co_return result;
    }
    appLog(QStringLiteral("spatial: doc_effect %1").arg(SpatialDocEffect::actionName(effect.action)));
    // An effect without a document means whichever one is docked. This is used only by Clear and
    // Close, which do not suspend, so it cannot go stale.
    const bool namesDocked = !effect.doc || (m_docked && *effect.doc == m_docked->docId());
    switch (effect.action) {
    case SpatialDocEffect::Action::Open: {
        if (!effect.doc)
            co_return result;
        const QString id = *effect.doc;
        const QString source = effect.source;
        const std::optional<SpatialDocLoadError> error = co_await openDocument(id, source);
        if (error)
            result.status = SpatialDocLoadErrors::resultStatus(*error);
        // Read after the load, because the revision comes from the loaded view.
        if (self)
            result.loadedRev = loadedRev(self->m_docked.get());
        co_return result;
    }
    case SpatialDocEffect::Action::Highlight: {
        if (!effect.doc)
            co_return result;
        // Marking needs a loaded view of exactly this document and source. If the right card is
        // docked but has no view yet, openDocument loads it in place instead of docking it anew.
        if (!m_docked || m_docked->docId() != *effect.doc || m_docked->source() != effect.source
            || !m_docked->view()) {
            const QString id = *effect.doc;
            const QString source = effect.source;
            const std::optional<SpatialDocLoadError> error = co_await openDocument(id, source);
            if (error) {
                result.status = SpatialDocLoadErrors::resultStatus(*error);
                co_return result;
            }
        }
        // Still needed after a successful open: the in-place reload does not check whether its
        // card is still docked, so a document closed during that load is caught here.
        if (!self || !self->m_docked || self->m_docked->docId() != *effect.doc) {
            result.status = SpatialDocResult::Status::LoadFailed;
            co_return result;
        }
        // Held across the wait, so closing the document does not destroy the card in the middle of
        // highlighting.
        const std::shared_ptr<SpatialDockedCard> card = self->m_docked;
        SpatialDocResult marked = co_await card->highlight(effect);
        co_return marked;
    }
    case SpatialDocEffect::Action::Clear:
        // An effect that names another document leaves the docked one and its highlights alone.
        if (m_docked && namesDocked)
            m_docked->clearHighlights(true);
        result.loadedRev = loadedRev(m_docked.get());
        co_return result;
    case SpatialDocEffect::Action::Close:
        if (m_docked && namesDocked)
            closeDocument(true);
        co_return result;
    }
    co_return result;
}

// Without a connection to publish on, the answer is dropped and not kept for later.
void SpatialOverlayController::replyDocEffect(const SpatialDocResult& result)
{
    if (!m_kova || !m_kova->publish)
        return;
    const auto publish = m_kova->publish;
    // Sent once; a failed publish is not repeated.
    QCoro::connect(publish(assistant::KovaProtocol::docEffectResult(result).toVariantMap()), this, [](bool) {});
}

} // namespace nuvaro::spatial
