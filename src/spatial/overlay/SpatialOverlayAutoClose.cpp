// Cards that close by themselves: a confirmation nobody answers cancels
// itself after 30 s (a countdown over the last 10), a result leaves after
// 4 s, the card after an approval after 1.5 s. The rules and the decision
// are SpatialAutoClose's; the timer is a task on Clock::current().

#include "spatial/overlay/SpatialOverlayController.h"

#include "platform/AppLog.h"
#include "spatial/items/SpatialCardView.h"
#include "spatial/overlay/SpatialOverlayTask.h"

#include <algorithm>
#include <chrono>

namespace nuvaro::spatial {

namespace {

constexpr QPointF kFlingUp(0, 1600);

// Time left until `moment`, never negative: a moment 3 s in the past gives 0 ms, and the timer
// goes on without sleeping.
std::chrono::milliseconds until(const QDateTime& moment)
{
    return std::chrono::milliseconds(std::max<qint64>(platform::Clock::current().now().msecsTo(moment), 0));
}

} // namespace

// Stops the timer and hides the countdown but keeps card->autoClose, so the rule can be scheduled
// again.
void SpatialOverlayController::stopAutoClose(SpatialCardView* card)
{
    card->autoCloseTask.cancel();
    card->autoCloseTask = {};
    card->hideCountdown();
}

// Gives the card a new rule and starts its timer. Without a rule the old one is cleared, and
// scheduleAutoClose then returns without starting anything.
void SpatialOverlayController::armAutoClose(SpatialCardView* card, std::optional<SpatialAutoClose::Rule> rule)
{
    stopAutoClose(card);
    if (rule)
        card->autoClose = SpatialAutoClose(*rule);
    else
        card->autoClose.reset();
    scheduleAutoClose(card);
}

void SpatialOverlayController::touchAutoClose(SpatialCardView* card)
{
    if (std::find(m_cards.begin(), m_cards.end(), card) == m_cards.end() || card->isSending() || !card->autoClose)
        return;
    // Works on a copy, stored only if touch() reports a change; otherwise the running timer and
    // its countdown go on undisturbed.
    SpatialAutoClose touched = *card->autoClose;
    if (!touched.touch())
        return;
    card->autoClose = touched;
    card->hideCountdown();
    scheduleAutoClose(card);
}

void SpatialOverlayController::scheduleAutoClose(SpatialCardView* card)
{
    card->autoCloseTask.cancel();
    if (!card->autoClose)
        return;
    const platform::CancelToken cancel;
    // Stored before the timer starts. The coroutine runs at once up to its first wait, and with no
    // time left it reaches autoCloseFired, which clears this handle; storing it afterwards would
    // leave a finished task on the card.
    card->autoCloseTask = spatialTaskHandle(cancel);
    QCoro::connect(autoCloseTimer(QPointer<SpatialCardView>(card), *card->autoClose, cancel), this, [] {});
}

// Waits in two steps if the rule has a countdown, otherwise in one. An unanswered confirmation
// sleeps 20 s, shows a countdown of about 10.0 s and sleeps again for what is left.
QCoro::Task<> SpatialOverlayController::autoCloseTimer(QPointer<SpatialCardView> card, SpatialAutoClose autoClose,
                                                       platform::CancelToken cancel)
{
    QPointer<SpatialOverlayController> self(this);
    // The rule is passed by value, so this number stays as it was at the start. If the card's own
    // number differs later, the card has been touched or armed anew and this timer no longer
    // counts.
    const int generation = autoClose.generation();
    if (const auto countdownStart = autoClose.countdownStart()) {
        const auto wait = until(*countdownStart);
        if (wait.count() > 0)
            co_await platform::Clock::current().sleep(wait, cancel);
        // A cancelled wait goes on to these checks, which end the task.
        if (cancel.isCancelled() || !self || !card || !card->autoClose ||
            card->autoClose->generation() != generation || card->isSending())
            co_return;
        card->showCountdown(double(autoClose.remaining().count()) / 1000.0);
    }
    // Read again after the first sleep, so a late wake-up shortens the second one instead of
    // delaying the close.
    const auto left = autoClose.remaining();
    if (left.count() > 0)
        co_await platform::Clock::current().sleep(left, cancel);
    if (!cancel.isCancelled() && self && card)
        self->autoCloseFired(card, generation);
}

void SpatialOverlayController::autoCloseFired(SpatialCardView* card, int generation)
{
    // The calling timer is ending; clearing its handle first leaves room for the one
    // scheduleAutoClose may store below.
    card->autoCloseTask = {};
    if (!card->autoClose)
        return;
    // A card already on its way out counts as absent, so it isn't flung a second time.
    const bool present =
        std::find(m_cards.begin(), m_cards.end(), card) != m_cards.end() && !card->isFlung() && !card->isDismissing();
    const bool sending = card->isSending();
    switch (card->autoClose->outcome(generation, std::nullopt, present, sending)) {
    case SpatialAutoClose::Outcome::cancel:
        appLog(QStringLiteral("spatial: confirmation timed out (cancelled, nothing sent)"));
        appLog(QStringLiteral("spatial: confirmation cancelled"));
        fling(card, kFlingUp, true);
        return;
    case SpatialAutoClose::Outcome::close:
        if (card->autoClose->rule() == SpatialAutoClose::Rule::approved) {
            // Copied before the fling, which may change the card. The draft is then looked up by
            // id among the cards still on stage, skipping confirmations; if it has gone, only the
            // result leaves.
            const std::optional<QString> with = card->closesWithItemId;
            fling(card, kFlingUp, false);
            if (with) {
                const auto partner = std::find_if(m_cards.begin(), m_cards.end(), [&](const SpatialCardView* c) {
                    return c->item.id() == *with && c->item.kind != SpatialKind::confirmation;
                });
                if (partner != m_cards.end())
                    fling(*partner, kFlingUp, false);
            }
        } else {
            fling(card, kFlingUp, false);
        }
        return;
    case SpatialAutoClose::Outcome::keep:
        // Woken early: sleep on. Every other keep leaves it to a newer
        // schedule or a later arming.
        if (present && generation == card->autoClose->generation() && !sending &&
            card->autoClose->remaining().count() > 0)
            scheduleAutoClose(card);
        return;
    }
}

} // namespace nuvaro::spatial
