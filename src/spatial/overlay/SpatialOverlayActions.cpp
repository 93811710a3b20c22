// What the overlay does with a card's actions: the harmless ones at once,
// drafts through the data layer, every outgoing one behind a confirmation
// card, and the assistant's approvals.

#include "spatial/overlay/SpatialOverlayController.h"

#include "platform/AppLog.h"
#include "shell/NavigationRules.h"
#include "spatial/data/SpatialDataSource.h"
#include "spatial/overlay/SpatialCardActions.h"
#include "spatial/overlay/SpatialOverlayViews.h"

#include <QClipboard>
#include <QGuiApplication>

namespace nuvaro::spatial {

namespace {

// A confirmation withdrawn or cancelled goes straight up.
constexpr QPointF kWithdrawn{0, 1600};

} // namespace

// Tries the action's alternatives in turn; the first match wins. `from` is the card the action
// came from and may be null: copying then skips its toast, and drafts and confirmations do
// nothing, since they are built from that card.
void SpatialOverlayController::run(const SpatialAction& action, SpatialCardView* from)
{
    if (const auto* open = std::get_if<action::OpenInApp>(&action)) {
        appLog(QStringLiteral("spatial: open in app"));
        // The main window takes over: the previous application stays behind.
        hide(false);
        if (m_onOpenInApp)
            m_onOpenInApp(open->url);
    } else if (const auto* external = std::get_if<action::OpenExternal>(&action)) {
        // Only links that opensExternally accepts are handed to the system. The log line for the
        // others leaves out the URL.
        if (SpatialCardActions::opensExternally(external->url))
            shell::openExternally(external->url);
        else
            appLog(QStringLiteral("spatial: blocked external link scheme"));
    } else if (const auto* copy = std::get_if<action::Copy>(&action)) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(copy->text);
        if (from)
            from->showToast(tr("Copied"));
    } else if (const auto* draft = std::get_if<action::Draft>(&action)) {
        startDraft(action, draft->prompt, from);
    } else if (isOutgoing(action)) {
        // Nothing is sent from here. An outgoing action only gets a confirmation card, and
        // confirm() does the sending.
        presentConfirmation(action, from);
    } else if (std::holds_alternative<action::KovaConfirm>(action)) {
        // The assistant is answered only through its confirmation card.
        appLog(QStringLiteral("spatial: ignored a Kova answer outside its confirmation card"));
    } else if (const auto* review = std::get_if<action::ReviewDocument>(&action)) {
        // The docked card shows how the load went.
        QCoro::connect(openDocument(review->id, review->source), this, [](const auto&) {});
    }
}

// Puts a loading card next to the source card at once and lets draftOn fill it when the data layer
// answers.
void SpatialOverlayController::startDraft(const SpatialAction& action, const QString& prompt, SpatialCardView* from)
{
    if (!from)
        return;
    // Copied, because the source card can leave the stage while the draft is still being made.
    SpatialItem source = from->item;
    SpatialCardView* loading = makeCard(SpatialItem::loading(SpatialCardActions::draftLoadingText(action, prompt)));
    add(loading, originNextTo(from, QSizeF(loading->size())), 0);
    m_lastPlaced = loading;
    QCoro::connect(draftOn(action, std::move(source), loading), this, [] {});
}

// The arguments are taken by value or as a QPointer because the coroutine outlives the call that
// started it, and the references of startDraft would dangle after the first wait.
QCoro::Task<> SpatialOverlayController::draftOn(SpatialAction action, SpatialItem source,
                                                QPointer<SpatialCardView> loading)
{
    // Taken before the wait: afterwards `this` may be gone, so the rest goes through `self` once
    // it has been checked.
    QPointer<SpatialOverlayController> self(this);
    if (!m_dataSource)
        co_return;
    std::optional<SpatialItem> from = std::move(source);
    platform::CancelToken cancel;
    SpatialResult<std::optional<SpatialItem>> result = co_await m_dataSource->perform(action, std::move(from), cancel);
    // A result whose loading card left the stage is dropped.
    if (!self || !loading)
        co_return;
    if (result) {
        QList<SpatialItem> items;
        // A success may come without an item; finishLoading then gets an empty list.
        if (result.value())
            items.append(*result.value());
        self->finishLoading(loading, items);
    } else {
        appLog(QStringLiteral("spatial: draft failed"));
        self->finishLoading(loading, {SpatialItem::error(result.error().userText(), title(action))});
    }
}

// Keeps one confirmation per draft. If one is already on stage it is raised, focused and pulsed
// instead of adding a second, so the same draft can't be confirmed from two cards.
void SpatialOverlayController::presentConfirmation(const SpatialAction& action, SpatialCardView* from)
{
    if (!from || !isOutgoing(action))
        return;
    const QString sourceId = from->item.id();
    for (SpatialCardView* card : m_cards) {
        if (SpatialCardActions::confirms(card->item, m_confirmSources, sourceId)) {
            bringToFront(card);
            m_focusedCard = card;
            m_stage->setFocus(Qt::OtherFocusReason);
            card->pulse();
            // Returning here also ends the walk over m_cards, whose order bringToFront may have
            // changed.
            return;
        }
    }
    // A flung confirmation of this draft can no longer come back.
    const std::vector<SpatialCardView*> flung = m_recentlyFlung;
    // Walks a copy, because forget may change m_recentlyFlung during the loop.
    for (SpatialCardView* card : flung) {
        if (SpatialCardActions::confirms(card->item, m_confirmSources, sourceId))
            forget(card);
    }
    const SpatialItem item = SpatialItem::confirmation(action, &from->item);
    // Keeps the draft as it was when the confirmation was made, under the confirmation card's id.
    // confirms() matches cards to drafts through this map, confirm() sends from it, and sendFrom
    // removes the entry when the send is over.
    m_confirmSources.insert(item.id(), from->item);
    SpatialCardView* card = makeCard(item);
    add(card, originNextTo(from, QSizeF(card->size())), 0);
    m_lastPlaced = card;
    m_focusedCard = card;
    m_stage->setFocus(Qt::OtherFocusReason);
}

// An edit makes the draft stored with its confirmation out of date, so a confirmation not yet
// sending is withdrawn and the user has to ask for a new one. One that is already sending is left
// alone, because its action is under way.
void SpatialOverlayController::draftEdited(SpatialCardView* card)
{
    const QString sourceId = card->item.id();
    const std::vector<SpatialCardView*> cards = m_cards;
    for (SpatialCardView* confirmation : cards) {
        if (SpatialCardActions::confirms(confirmation->item, m_confirmSources, sourceId)
            && !confirmation->isSending()) {
            appLog(QStringLiteral("spatial: confirmation withdrawn (draft edited)"));
            fling(confirmation, kWithdrawn, false);
        }
    }
    // Copied after the loop above, so it also covers what those flings added to the list.
    // Forgetting them keeps a confirmation of the old text from being brought back.
    const std::vector<SpatialCardView*> flung = m_recentlyFlung;
    for (SpatialCardView* confirmation : flung) {
        if (SpatialCardActions::confirms(confirmation->item, m_confirmSources, sourceId))
            forget(confirmation);
    }
}

// The one way from a confirmation card to a send. Approvals of the assistant's own actions branch
// off to approveKova; the others need a pending outgoing action and a card that is on stage and
// not sending yet.
void SpatialOverlayController::confirm(SpatialCardView* card)
{
    if (card->isKovaConfirmation()) {
        approveKova(card);
        return;
    }
    if (card->item.kind != SpatialKind::confirmation || !card->item.pending)
        return;
    const SpatialAction action = *card->item.pending;
    if (!isOutgoing(action) || card->isSending() || !onStage(card))
        return;
    // Set before the coroutine starts, so a second press is turned away by the isSending check
    // above. The timer is stopped as well, or the card could time out and report a cancellation
    // during the send.
    card->setSending(true);
    card->autoCloseTask.cancel();
    card->autoCloseTask = {};
    card->hideCountdown();
    const QString cardId = card->item.id();
    std::optional<SpatialItem> source;
    if (const auto found = m_confirmSources.constFind(cardId); found != m_confirmSources.constEnd())
        source = *found;
    appLog(QStringLiteral("spatial: confirmed send"));
    QCoro::connect(sendFrom(action, std::move(source), card, cardId), this, [] {});
}

QCoro::Task<> SpatialOverlayController::sendFrom(SpatialAction action, std::optional<SpatialItem> source,
                                                 QPointer<SpatialCardView> card, QString cardId)
{
    QPointer<SpatialOverlayController> self(this);
    if (!m_dataSource)
        co_return;
    // A copy goes to the data layer because `source` is needed again below for the draft's id.
    std::optional<SpatialItem> from = source;
    platform::CancelToken cancel;
    SpatialResult<std::optional<SpatialItem>> result = co_await m_dataSource->perform(action, std::move(from), cancel);
    // Unlike in draftOn, a missing card doesn't end this: the action has been carried out or has
    // failed, and the user has to learn which.
    if (!self)
        co_return;
    std::optional<SpatialItem> outcome;
    if (result) {
        // A send that succeeds without an item of its own is reported with the standard sent card.
        outcome = result.value() ? *result.value() : SpatialCardActions::sentCard();
    } else {
        appLog(QStringLiteral("spatial: send failed"));
        outcome = SpatialItem::error(result.error().userText(), title(action));
    }
    self->m_confirmSources.remove(cardId);
    if (card && self->onStage(card)) {
        const std::vector<SpatialCardView*> made = self->replace(card, {*outcome});
        // The result stays a moment and leaves with the draft; an error card
        // stays, and so does the draft, to try again.
        if (outcome->kind != SpatialKind::error && !made.empty()) {
            // autoCloseFired reads this id when the result card leaves and flings the draft with
            // it.
            made.front()->closesWithItemId = source ? std::optional(source->id()) : std::nullopt;
            self->armAutoClose(made.front(), SpatialAutoClose::Rule::approved);
        }
    } else {
        // The confirmation is no longer on stage, so the outcome comes as a card of its own, and
        // the old one is dropped so that it can't return after the send.
        if (card)
            self->forget(card);
        self->present({*outcome});
    }
}

// Besides the checks confirm() makes, a card that is flying off or being dismissed is refused, so
// a late press on a leaving card approves nothing.
void SpatialOverlayController::approveKova(SpatialCardView* card)
{
    if (!m_kova || card->isSending() || !onStage(card) || card->isFlung() || card->isDismissing())
        return;
    const QString cardId = card->item.id();
    // Once: a confirmation already being approved gives nothing.
    const auto confirmation = m_kovaApprovals.approve(cardId);
    if (!confirmation)
        return;
    card->setSending(true);
    card->autoCloseTask.cancel();
    card->autoCloseTask = {};
    card->hideCountdown();
    appLog(QStringLiteral("spatial: Kova confirmation approved"));
    // The link is copied into the coroutine, so a setKova call during the wait doesn't pull it
    // away.
    QCoro::connect(approveOn(*m_kova, *confirmation, cardId, card), this, [] {});
}

QCoro::Task<> SpatialOverlayController::approveOn(KovaLink kova, assistant::KovaConfirmation confirmation,
                                                  QString cardId, QPointer<SpatialCardView> card)
{
    QPointer<SpatialOverlayController> self(this);
    const bool ok = co_await kova.answer(std::move(confirmation), true);
    if (!self)
        co_return;
    // Tells the approvals how the answer went and gets the card to show; none means there is
    // nothing left to show.
    const std::optional<SpatialItem> item = self->m_kovaApprovals.approved(cardId, ok);
    if (!item)
        co_return;
    if (card && self->onStage(card)) {
        const std::vector<SpatialCardView*> made = self->replace(card, {*item});
        // Only a successful approval closes by itself; a failed one stays until the user deals
        // with it.
        if (ok && !made.empty())
            self->armAutoClose(made.front(), SpatialAutoClose::Rule::approved);
    } else {
        self->present({*item});
    }
}

} // namespace nuvaro::spatial
