// The card stage of the overlay: making, placing, stacking and removing
// cards, Tab among them, flinging and bringing them back.

#include "spatial/overlay/SpatialOverlayController.h"

#include "platform/AppLog.h"
#include "spatial/items/SpatialCardView.h"
#include "spatial/items/SpatialLinks.h"
#include "spatial/overlay/SpatialCommandBar.h"
#include "spatial/overlay/SpatialDockedCard.h"
#include "spatial/overlay/SpatialOverlayViews.h"

#include <QApplication>
#include <QGraphicsProxyWidget>

#include <algorithm>
#include <chrono>

namespace nuvaro::spatial {

using namespace std::chrono_literals;

namespace {

// Cards may be at most this share of the stage's height.
constexpr qreal kMaxCardHeight = 0.78;
// Between the cards of one batch rising in.
constexpr double kRiseStep = 0.05;
// A card thrown off by Cancel, a withdrawal or its auto-close flies up.
constexpr QPointF kFlingUp(0, 1600);
// How many flung cards can still be brought back.
constexpr std::size_t kRestorable = 10;
// A card that left is deleted this long after, when its exit has played
// (dismissal 0.24 s, fling 0.55 s).
constexpr auto kRetire = 1s;
// The height of the upper part of a card that the cascade takes into account, in stage units.
constexpr qreal kTitleStrip = 110;

bool holds(const std::vector<SpatialCardView*>& list, const SpatialCardView* card)
{
    return std::find(list.begin(), list.end(), card) != list.end();
}

void eraseAll(std::vector<SpatialCardView*>& list, const SpatialCardView* card)
{
    list.erase(std::remove(list.begin(), list.end(), card), list.end());
}

// Takes the link by value and needs no controller, so the refusal can still finish when the
// controller has gone.
QCoro::Task<> answerDenied(KovaLink kova, assistant::KovaConfirmation confirmation)
{
    const bool approve = false;
    const bool sent = co_await kova.answer(confirmation, approve);
    Q_UNUSED(sent);
}

} // namespace

// The card's rectangle in stage coordinates. toView serves in both directions here, as the
// conversion between view and stage undoes itself.
QRectF SpatialOverlayController::frameOf(const SpatialCardView* card) const
{
    return geometry().toView(QRectF(card->geometry()));
}

SpatialCardView* SpatialOverlayController::lastPlaced() const
{
    return m_lastPlaced;
}

SpatialCardView* SpatialOverlayController::focusedCard() const
{
    return m_focusedCard;
}

SpatialStageLayout SpatialOverlayController::stageLayout() const
{
    QPointer<const SpatialOverlayController> self(this);
    // The layout may outlive the controller. Origins then come back as they are, without clamping.
    return SpatialStageLayout(usableRect(), [self](QPointF origin, QSizeF size) {
        return self ? self->clamped(origin, size) : origin;
    });
}

void SpatialOverlayController::setDocked(SpatialDockedCard* docked)
{
    // Not owned: the caller keeps it alive while docked.
    m_docked = docked ? std::shared_ptr<SpatialDockedCard>(docked, [](SpatialDockedCard*) {}) : nullptr;
}

// Makes a card and connects its callbacks, but doesn't place it: it joins the list only through
// place(). The callbacks hold a guarded pointer, so a card that outlives the controller calls
// nothing.
SpatialCardView* SpatialOverlayController::makeCard(const SpatialItem& item)
{
    auto* card = new SpatialCardView(item, kMaxCardHeight * m_stage->height());
    QPointer<SpatialOverlayController> self(this);
    card->onPointer = [self](SpatialCardView* card, SpatialCardView::PointerPhase phase, QMouseEvent* event) {
        if (self)
            self->cardPointer(card, phase, event);
    };
    card->onAction = [self](SpatialCardView* card, const SpatialAction& action) {
        if (self)
            self->run(action, card);
    };
    card->onLink = [self](SpatialCardView* card, const QUrl& url) {
        // A link becomes an ordinary action and takes the same way as a button.
        if (self)
            self->run(SpatialLinks::action(url), card);
    };
    card->onConfirm = [self](SpatialCardView* card) {
        if (self)
            self->confirm(card);
    };
    card->onEdit = [self](SpatialCardView* card) {
        if (self)
            self->draftEdited(card);
    };
    card->onCancel = [self](SpatialCardView* card) {
        // What is already being sent can't be called back from the card.
        if (!self || card->isSending())
            return;
        appLog(QStringLiteral("spatial: confirmation cancelled"));
        self->fling(card, kFlingUp, true);
    };
    card->onInteract = [self](SpatialCardView* card) {
        if (self)
            self->touchAutoClose(card);
    };
    return card;
}

QPointF SpatialOverlayController::cascadeOrigin(QSizeF size) const
{
    std::optional<QRectF> last;
    // remove() leaves the last placed pointer as it was, so the list is asked first before the
    // card's frame is read.
    if (m_lastPlaced && holds(m_cards, m_lastPlaced))
        last = frameOf(m_lastPlaced);
    std::vector<QRectF> strips;
    for (const SpatialCardView* card : m_cards) {
        const QRectF frame = frameOf(card);
        const qreal height = std::min(frame.height(), kTitleStrip);
        // On a stage with y upwards, bottom() is the visible upper edge. A frame from 100 to 400
        // gives the strip from 290 to 400, while a card lower than 110 counts whole.
        strips.emplace_back(frame.left(), frame.bottom() - height, frame.width(), height);
    }
    return stageLayout().cascadeOrigin(size, last, strips);
}

QPointF SpatialOverlayController::originNextTo(SpatialCardView* source, QSizeF size) const
{
    return stageLayout().originNextTo(frameOf(source), size);
}

void SpatialOverlayController::putOnStage(SpatialCardView* card, QPointF origin)
{
    const QSizeF size(card->size());
    // Clamped on every way onto the stage, so callers may pass an origin that lies partly outside.
    const QPointF at = clamped(origin, size);
    card->move(geometry().toView(QRectF(at, size)).topLeft().toPoint());
    // A card that still has its stage item, such as one restored in mid-flight, must not be added
    // to the scene a second time.
    if (!card->stageItem()) {
        m_stage->stageScene()->addWidget(card);
        card->attachToStage();
    }
    card->show();
}

void SpatialOverlayController::place(SpatialCardView* card, QPointF origin, double delay)
{
    putOnStage(card, origin);
    // The end of the list is the front of the stage, so a new card lies on top.
    m_cards.push_back(card);
    restack(m_isActive);
    // On a hidden overlay the card simply takes its place, with no entrance.
    if (m_isActive)
        card->riseIn(delay);
    armAutoClose(card, SpatialAutoClose::rule(card->item.kind));
}

void SpatialOverlayController::add(SpatialCardView* card, QPointF origin, double delay)
{
    place(card, origin, delay);
}

void SpatialOverlayController::present(const QList<SpatialItem>& items)
{
    if (items.isEmpty())
        return;
    std::vector<SpatialCardView*> made;
    std::vector<QSizeF> sizes;
    for (const SpatialItem& item : items) {
        // All cards are made before the first is placed, because the layout needs every size at
        // once.
        made.push_back(makeCard(item));
        sizes.emplace_back(made.back()->size());
    }
    std::vector<QPointF> origins;
    // A single card continues the cascade, while several are laid out together as a group.
    if (made.size() == 1)
        origins = {cascadeOrigin(sizes.front())};
    else
        origins = stageLayout().presentOrigins(sizes, std::nullopt, {});
    // The cards rise one after another: the first at once, the second after 0.05 s, the third
    // after 0.10 s.
    for (std::size_t i = 0; i < made.size(); ++i)
        place(made[i], origins[i], kRiseStep * double(i));
    m_lastPlaced = made.back();
}

// Takes a card off for good, with no way to bring it back. The list forgets it at once, while the
// widget lives on until its exit has played.
void SpatialOverlayController::remove(SpatialCardView* card)
{
    stopAutoClose(card);
    eraseAll(m_cards, card);
    if (m_focusedCard == card)
        m_focusedCard = nullptr;
    // With the overlay hidden nobody would see the exit, so the card leaves the stage directly.
    if (m_isActive)
        card->dismiss();
    else
        card->removeFromStage();
    restack(m_isActive);
    retireLater(card);
}

std::vector<SpatialCardView*> SpatialOverlayController::replace(SpatialCardView* card, const QList<SpatialItem>& items)
{
    // The frame and the focus are read first, since remove() clears the focus and starts the
    // card's exit.
    const QRectF old = frameOf(card);
    const bool hadFocus = m_focusedCard == card;
    remove(card);
    std::vector<SpatialCardView*> made;
    std::vector<QSizeF> sizes;
    for (const SpatialItem& item : items) {
        made.push_back(makeCard(item));
        sizes.emplace_back(made.back()->size());
    }
    const auto origins = stageLayout().replacementOrigins(old, sizes);
    for (std::size_t i = 0; i < made.size(); ++i)
        place(made[i], origins[i], kRiseStep * double(i));
    m_lastPlaced = made.empty() ? nullptr : made.back();
    // The focus passes to the last new card, which also lies in front. An empty list leaves none.
    if (hadFocus)
        m_focusedCard = made.empty() ? nullptr : made.back();
    return made;
}

void SpatialOverlayController::bringToFront(SpatialCardView* card)
{
    const auto it = std::find(m_cards.begin(), m_cards.end(), card);
    // A card off the stage or already in front needs no restacking.
    if (it == m_cards.end() || it + 1 == m_cards.end())
        return;
    m_cards.erase(it);
    m_cards.push_back(card);
    restack(m_isActive);
}

// Draws the order of m_cards: a later index lies higher, and depth and opacity follow from the
// index and the count. It must run after each change to the list.
void SpatialOverlayController::restack(bool animated)
{
    const int count = int(m_cards.size());
    for (int i = 0; i < count; ++i) {
        SpatialCardView* card = m_cards[std::size_t(i)];
        card->setZPosition(SpatialStageLayout::zValue(i));
        const auto depth = SpatialStageLayout::depth(i, count);
        card->setDepth(depth.depth, depth.alpha, animated);
    }
}

void SpatialOverlayController::cycleCards()
{
    const QWidget* focus = QApplication::focusWidget();
    // The docked card lies on the stage through its proxy: the focus inside
    // it is the stage's to Qt.
    const bool inDocument = m_docked && m_docked->holdsFocus(firstResponder());
    switch (spatialTabStep(m_docked != nullptr, inDocument, focus == m_stage, !m_cards.empty())) {
    case SpatialTabStep::none:
        return;
    case SpatialTabStep::field:
        focusField();
        return;
    case SpatialTabStep::document:
        m_docked->focusBody();
        // Tab into the document counts like a click into it.
        m_docLastClicked = true;
        return;
    case SpatialTabStep::card:
        break;
    }
    // Takes the rearmost card and brings it forward, so repeated Tabs visit them all: A, B, C
    // becomes B, C, A and then C, A, B.
    SpatialCardView* card = m_cards.front();
    if (m_cards.size() > 1)
        bringToFront(card);
    m_focusedCard = card;
    m_stage->setFocus(Qt::TabFocusReason);
    card->pulse();
    touchAutoClose(card);
}

// Ends the chance to bring a card back and drops what was kept for it. A confirmation of the
// assistant still open is refused, so it isn't left waiting for an answer.
void SpatialOverlayController::forget(SpatialCardView* card)
{
    eraseAll(m_recentlyFlung, card);
    m_confirmSources.remove(card->item.id());
    if (const auto confirmation = m_kovaApprovals.deny(card->item.id()))
        denyKova(*confirmation);
    retireLater(card);
}

void SpatialOverlayController::denyKova(const assistant::KovaConfirmation& confirmation)
{
    if (!m_kova)
        return;
    appLog(QStringLiteral("spatial: Kova confirmation denied"));
    QCoro::connect(answerDenied(*m_kova, confirmation), this, [] {});
}

void SpatialOverlayController::retireLater(SpatialCardView* card)
{
    QPointer<SpatialOverlayController> self(this);
    QPointer<SpatialCardView> guard(card);
    // The check runs when the time is up, not now: a card restored meanwhile, or still among those
    // to bring back, is kept.
    platform::Scheduler::current().after(kRetire, card, [self, guard] {
        // Without the controller (and its stage) nobody holds the card any more.
        if (!guard || (self && (holds(self->m_cards, guard) || holds(self->m_recentlyFlung, guard))))
            return;
        guard->deleteLater();
    });
}

void SpatialOverlayController::fling(SpatialCardView* card, QPointF velocity, bool restorable)
{
    if (!holds(m_cards, card) || card->isSending())
        return;
    const QString id = card->item.id();
    bool keep = restorable;
    // Throwing off a confirmation of the assistant is a refusal. It can't be restored, because the
    // answer has already gone out.
    if (m_kovaApprovals.isKova(id)) {
        if (const auto confirmation = m_kovaApprovals.deny(id))
            denyKova(*confirmation);
        keep = false;
    }
    // The id's prefix marks cards that belong to the assistant's flow, which must hear that this
    // one has gone. A loading card isn't kept, as its turn ends here.
    if (id.startsWith(QLatin1String("kova-"))) {
        m_kovaFlow.dismissed(id);
        m_pendingUpdates.remove(id);
        rearmKovaSilence();
        keep = keep && card->item.kind != SpatialKind::loading;
    }
    stopAutoClose(card);
    eraseAll(m_cards, card);
    if (m_focusedCard == card)
        m_focusedCard = nullptr;
    if (m_lastPlaced == card)
        m_lastPlaced = nullptr;
    if (card->item.kind == SpatialKind::confirmation)
        appLog(QStringLiteral("spatial: confirmation flung (cancelled)"));
    if (keep) {
        m_recentlyFlung.push_back(card);
        // An eleventh card pushes out the oldest, which forget() removes from this list, so the
        // loop comes to an end.
        while (m_recentlyFlung.size() > kRestorable)
            forget(m_recentlyFlung.front());
    } else {
        forget(card);
    }
    QPointer<SpatialOverlayController> self(this);
    QPointer<SpatialCardView> guard(card);
    // The card may be restored before the flight ends. It is then in m_cards again and must stay
    // on the stage.
    card->fling(velocity, [self, guard] {
        if (self && guard && !holds(self->m_cards, guard))
            guard->removeFromStage();
    });
    // The cards left behind move up in depth at once, without waiting for the flight.
    restack(m_isActive);
}

void SpatialOverlayController::restoreLastFlung()
{
    if (m_recentlyFlung.empty())
        return;
    SpatialCardView* card = m_recentlyFlung.back();
    // The last one thrown off comes back first. It leaves the list before it joins m_cards, so it
    // is never in both.
    m_recentlyFlung.pop_back();
    // Put back where its geometry says it lay, but clamped anew.
    putOnStage(card, frameOf(card).topLeft());
    m_cards.push_back(card);
    card->restoreFromDepth();
    restack(m_isActive);
    m_focusedCard = card;
    // fling() stopped the timer, so the card's time starts again from the beginning.
    armAutoClose(card, SpatialAutoClose::rule(card->item.kind));
    appLog(QStringLiteral("spatial: card restored"));
}

} // namespace nuvaro::spatial
