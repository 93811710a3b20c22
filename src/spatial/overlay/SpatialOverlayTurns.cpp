// The assistant's turns on the stage: its messages through the turn flow
// into card operations, card updates in 70 ms batches, its confirmation
// requests, its connection status, and the 60 s silence that ends a turn.

#include "spatial/overlay/SpatialOverlayController.h"

#include "platform/AppLog.h"
#include "platform/Overloaded.h"
#include "spatial/items/SpatialCardView.h"
#include "spatial/overlay/SpatialCommandBar.h"
#include "spatial/overlay/SpatialOverlayTask.h"
#include "spatial/overlay/SpatialOverlayViews.h"

#include <algorithm>
#include <chrono>

namespace nuvaro::spatial {

using namespace std::chrono_literals;
using assistant::KovaStatus;
namespace message = assistant::message;

namespace {

// A turn without any message for this long gets no answer any more.
constexpr auto kSilence = 60s;
// Streamed updates of a card are swapped in at most once per batch.
constexpr auto kBatch = 70ms;

} // namespace

// Linear search by item id. Null is an ordinary result, since a queued operation can outlive its
// card, so callers test for it.
SpatialCardView* SpatialOverlayController::cardWithId(const QString& id) const
{
    const auto it = std::find_if(m_cards.begin(), m_cards.end(),
                                 [&](const SpatialCardView* card) { return card->item.id() == id; });
    return it == m_cards.end() ? nullptr : *it;
}

// Status messages end here and do not reach the turn flow. A message that gets past the filters
// becomes card operations and then restarts the silence watch.
void SpatialOverlayController::handleKova(const assistant::KovaMessage& kovaMessage)
{
    if (!m_kova)
        return;
    // The microphone's state reaches dictation through a hook of its own.
    if (std::holds_alternative<message::MicChanged>(kovaMessage) ||
        std::holds_alternative<message::UserSpeaking>(kovaMessage) ||
        std::holds_alternative<message::Levels>(kovaMessage))
        return;
    // Outside the ready state a failure is dropped before the flow sees it, so it changes no card
    // and does not extend the turn.
    if (std::holds_alternative<message::Failure>(kovaMessage) && m_kova->status() != KovaStatus::ready)
        return;
    if (const auto* status = std::get_if<message::Status>(&kovaMessage)) {
        const KovaStatus s = status->status;
        switch (s) {
        case KovaStatus::connecting:
            m_kovaNote = tr("Connecting to Kova…");
            break;
        case KovaStatus::waitingForKova:
            m_kovaNote = tr("Waking Kova up…");
            break;
        case KovaStatus::ready:
            m_kovaNote.reset();
            m_kovaJoinTask.cancel();
            m_kovaJoinTask = {};
            // restore() reporting true means the requests go to Kova again, so a local dictation
            // still running has to end; stopDictation() does nothing when none is.
            if (m_route.restore()) {
                appLog(QStringLiteral("spatial: Kova reachable again"));
                stopDictation();
            }
            break;
        case KovaStatus::consentRequired:
        case KovaStatus::signedOut:
            m_kovaNote.reset();
            // The false says that the microphone is not the cause; kovaMicUnavailable() passes
            // true for that case.
            fallBack(SpatialAskRoute::reason(s, false));
            break;
        case KovaStatus::idle:
        case KovaStatus::disconnected:
            m_kovaNote.reset();
            // m_kovaWasReady still holds the previous status here, because it is updated after the
            // switch. Going from ready to disconnected therefore expires the turn, while a
            // following idle finds the flag false and does not expire it again.
            if (m_kovaWasReady)
                apply(m_kovaFlow.expire());
            break;
        }
        m_kovaWasReady = s == KovaStatus::ready;
        updateInputMode();
        return;
    }
    apply(m_kovaFlow.handle(kovaMessage));
    // Comes after apply(), so the watch is set for the loading card the flow has now. The full 60
    // s start again: a message at second 59 moves the end to second 119.
    rearmKovaSilence();
}

// Runs the operations in their given order. Updates are only parked for the next batch, while the
// other kinds act at once; Replace and Remove therefore drop a parked update first, or the batch
// could later apply outdated content to that id.
void SpatialOverlayController::apply(const SpatialKovaFlow::Ops& ops)
{
    for (const SpatialKovaFlow::Op& op : ops) {
        std::visit(platform::Overloaded{
                       [&](const flow::Add& add) { present({add.item}); },
                       [&](const flow::Update& update) {
                           // One entry per id: three updates of a card within one batch lead to a
                           // single swap, with the last item.
                           m_pendingUpdates.insert(update.item.id(), update.item);
                           scheduleUpdates();
                       },
                       [&](const flow::Replace& replace) {
                           m_pendingUpdates.remove(replace.id);
                           if (SpatialCardView* card = cardWithId(replace.id))
                               finishLoading(card, replace.items);
                       },
                       [&](const flow::Remove& removal) {
                           m_pendingUpdates.remove(removal.id);
                           if (SpatialCardView* card = cardWithId(removal.id))
                               remove(card);
                       },
                       [&](const flow::Confirm& confirm) { presentKovaConfirmation(confirm.confirmation); },
                       [&](const flow::Transcript& transcript) { showTranscript(transcript.text); },
                   },
                   op);
    }
}

// No text means that the transcript is over. Once a transcript is showing, the field's text counts
// as spoken, so later texts overwrite it without the check for typed words.
void SpatialOverlayController::showTranscript(const std::optional<QString>& text)
{
    SpatialCommandField* field = m_commandBar->field();
    if (!text) {
        if (m_commandBar->showingTranscript())
            m_commandBar->endTranscript();
        return;
    }
    // What the user typed wins over the spoken words.
    if (!m_commandBar->showingTranscript() && !field->text().isEmpty())
        return;
    m_commandBar->setShowingTranscript(true);
    field->setText(*text);
    if (field->hasFocus())
        field->end(false);
}

void SpatialOverlayController::rearmKovaSilence()
{
    // Cancelled before the test for a loading card, so a turn that has just finished leaves no
    // watch running.
    m_kovaSilenceTask.cancel();
    m_kovaSilenceTask = {};
    if (!m_kovaFlow.loading())
        return;
    const platform::CancelToken cancel;
    m_kovaSilenceTask = spatialTaskHandle(cancel);
    QCoro::connect(silenceWatch(m_kovaFlow.loading()->id(), cancel), this, [] {});
}

// Both parameters are taken by value because the coroutine's frame must own them across the sleep.
// The id ties the watch to one loading card: if another has taken its place meanwhile, nothing
// expires.
QCoro::Task<> SpatialOverlayController::silenceWatch(QString loadingId, platform::CancelToken cancel)
{
    // The controller may be destroyed during the sleep, so after it members are reached through
    // this guarded pointer.
    QPointer<SpatialOverlayController> self(this);
    co_await platform::Clock::current().sleep(kSilence, cancel);
    // A cancelled sleep goes on to the checks, which end the task.
    if (cancel.isCancelled() || !self)
        co_return;
    if (self->m_kovaFlow.loading() && self->m_kovaFlow.loading()->id() == loadingId) {
        appLog(QStringLiteral("spatial: Kova did not answer (loading card expired)"));
        self->apply(self->m_kovaFlow.expire());
    }
}

void SpatialOverlayController::scheduleUpdates()
{
    // A waiting batch is not postponed: updates at 0, 30 and 60 ms are all flushed at about 70 ms.
    if (m_updateTask.isActive())
        return;
    const platform::CancelToken cancel;
    m_updateTask = spatialTaskHandle(cancel);
    QCoro::connect(updateBatch(cancel), this, [] {});
}

QCoro::Task<> SpatialOverlayController::updateBatch(platform::CancelToken cancel)
{
    QPointer<SpatialOverlayController> self(this);
    co_await platform::Clock::current().sleep(kBatch, cancel);
    // Flushed also after a cancelled sleep: the batch must not be lost.
    if (!self)
        co_return;
    // Must be cleared before the flush. flushUpdates() may schedule another batch for a grabbed
    // card, and scheduleUpdates() would return early if this handle still counted as active.
    self->m_updateTask = {};
    self->flushUpdates();
}

void SpatialOverlayController::flushUpdates()
{
    // Emptying the member first lets the loop put updates back into m_pendingUpdates without
    // changing the map it iterates over.
    const QHash<QString, SpatialItem> taken = std::exchange(m_pendingUpdates, {});
    for (auto it = taken.begin(); it != taken.end(); ++it) {
        SpatialCardView* old = cardWithId(it.key());
        // A card that is gone or on its way out gets no replacement; its update is dropped.
        if (!old || old->isFlung() || old->isDismissing())
            continue;
        // A card in the user's hand gets its update once it is let go.
        if (old->isGrabbed()) {
            // Goes into the next batch, so a held card is looked at again about every 70 ms until
            // it is released.
            m_pendingUpdates.insert(it.key(), it.value());
            continue;
        }
        SpatialCardView* card = makeCard(it.value());
        // bottom() is the larger y of the frame. With y 100 and height 200 it is 300; a new card
        // 260 high is placed at y 40 and still ends at 300.
        const QRectF frame = frameOf(old);
        stopAutoClose(old);
        // The left and top edges stay.
        putOnStage(card, QPointF(frame.left(), frame.bottom() - card->height()));
        old->removeFromStage();
        *std::find(m_cards.begin(), m_cards.end(), old) = card;
        // The new card has taken the old one's slot in m_cards, which keeps its place in the
        // order. Focus and last placement move along too, before the old card is retired.
        if (m_focusedCard == old)
            m_focusedCard = card;
        if (m_lastPlaced == old)
            m_lastPlaced = card;
        restack(false);
        armAutoClose(card, SpatialAutoClose::rule(card->item.kind));
        retireLater(old);
    }
    if (!m_pendingUpdates.isEmpty())
        scheduleUpdates();
}

// A confirmation already on the stage is not added twice: its card comes to the front and pulses.
// If that card cannot be found, nothing happens.
void SpatialOverlayController::presentKovaConfirmation(const assistant::KovaConfirmation& confirmation)
{
    const auto presented = m_kovaApprovals.present(confirmation);
    if (const auto* fresh = std::get_if<SpatialKovaApprovals::New>(&presented)) {
        present({fresh->card});
        appLog(QStringLiteral("spatial: Kova asks for an approval"));
        return;
    }
    if (SpatialCardView* card = cardWithId(std::get<SpatialKovaApprovals::Existing>(presented).cardId)) {
        bringToFront(card);
        card->pulse();
    }
}

} // namespace nuvaro::spatial
