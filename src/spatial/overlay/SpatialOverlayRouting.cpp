// Where a request of Spatial Mode goes: to the assistant, or to the data
// layer on a loading card; the fall-back when the assistant can't be
// reached, its join watch, and what the command bar offers for the route.

#include "spatial/overlay/SpatialOverlayController.h"

#include "assistant/KovaProtocol.h"
#include "platform/AppLog.h"
#include "spatial/data/SpatialDataSource.h"
#include "spatial/items/SpatialCardView.h"
#include "spatial/items/SpatialKind.h"
#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialUI.h"
#include "spatial/overlay/SpatialCommandBar.h"
#include "spatial/overlay/SpatialDockedCard.h"
#include "spatial/overlay/SpatialOverlayTask.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

#include <algorithm>
#include <chrono>

namespace nuvaro::spatial {

using namespace std::chrono_literals;
using assistant::KovaStatus;

namespace {

// In requests. submit() drops the oldest beyond this.
constexpr int kHistoryLimit = 50;
// The engine's own join time-out, and a little more for its answer.
constexpr auto kJoinWatch = assistant::KovaProtocol::agentJoinTimeout + 5s;
// A name or quote this long or longer is cut in the attachment pill.
constexpr int kNameCut = 19;
// Works like the name cut: a quote of 28 characters stays whole, and one of 29 becomes 28 and "…".
constexpr int kQuoteCut = 29;
// The object name under which updateMicGlow finds the animation of its previous run.
const char* const kPulse = "pulse";

QColor systemRed()
{
    return QColor(255, 59, 48);
}

// A name as the attachment pill shows it: 17 characters and "…" from 19 on.
QString pillName(const QString& name)
{
    // A name of 18 characters is shown whole, while one of 19 or more becomes 17 and the ellipsis,
    // so the result is never longer than 18.
    return name.size() >= kNameCut ? name.left(kNameCut - 2) + QStringLiteral("…") : name;
}

} // namespace

// Takes a request from its text to its route: it opens the overlay if need be, records the
// request, clears the input and hands over to askKova or resolveLocally. Blank text does nothing.
void SpatialOverlayController::submit(const QString& text)
{
    const QString request = text.trimmed();
    if (request.isEmpty())
        return;
    if (!m_isActive)
        show();
    // Only a repeat directly after itself is left out: asking a, b and then a again keeps three
    // entries.
    if (m_history.isEmpty() || m_history.last() != request)
        m_history.append(request);
    while (m_history.size() > kHistoryLimit)
        m_history.removeFirst();
    m_historyIndex.reset();
    m_commandBar->field()->clear();
    if (m_commandBar->showingTranscript())
        m_commandBar->endTranscript();
    // Both are needed: the route may still name the assistant when there is no link to it. The
    // local way gets no card and makes its own.
    if (m_route.usesKova() && m_kova)
        askKova(request, *m_kova);
    else
        resolveLocally(request, nullptr);
}

void SpatialOverlayController::askKova(const QString& text, const KovaLink& kova)
{
    apply(m_kovaFlow.ask(text));
    // The turn is tied to its loading card, so when the flow has none after asking, nothing is
    // sent.
    if (!m_kovaFlow.loading())
        return;
    // Copied now, as the flow may have moved on to another turn by the time the send has finished.
    const QString loadingId = m_kovaFlow.loading()->id();
    appLog(QStringLiteral("spatial: request sent to Kova (%1 chars)").arg(text.size()));
    watchKovaJoin();
    rearmKovaSilence();
    // The selection is read before the task starts, so the request carries what was selected when
    // it was asked, whatever is selected later.
    std::optional<QVariantMap> selection;
    if (m_isActive && m_docked) {
        if (const auto& payload = m_docked->selectionPayload())
            selection = payload->toVariantMap();
    }
    QCoro::connect(sendToKova(kova, text, std::move(selection), loadingId), this, [] {});
}

// Takes everything by value, since the task outlives the call that started it. When the send fails
// it moves the route to the local search and answers this request there.
QCoro::Task<> SpatialOverlayController::sendToKova(KovaLink kova, QString text, std::optional<QVariantMap> selection,
                                                   QString loadingId)
{
    // Made before the first suspension. After it, this may be gone and only self tells.
    QPointer<SpatialOverlayController> self(this);
    const bool ok = co_await kova.send(text, selection);
    if (!self || ok)
        co_return;
    // The turn's loading card, when it still is, waits for the local answer.
    SpatialCardView* reuse = nullptr;
    // The id is compared because a newer request may own the loading card by now, and that card
    // must not be taken over.
    if (self->m_kovaFlow.loading() && self->m_kovaFlow.loading()->id() == loadingId) {
        reuse = self->cardWithId(loadingId);
        // Must come before fallBack, which expires the flow. The card handed off is the one the
        // local answer will fill.
        if (reuse)
            self->m_kovaFlow.handOff();
    }
    const std::optional<KovaStatus> status =
        self->m_kova ? std::optional<KovaStatus>(self->m_kova->status()) : std::nullopt;
    self->fallBack(SpatialAskRoute::reason(status, false));
    // If the loading card has gone, the request isn't asked again locally. The fall-back itself
    // still happens.
    if (reuse)
        self->resolveLocally(text, reuse);
}

void SpatialOverlayController::resolveLocally(const QString& text, SpatialCardView* card)
{
    // A card passed in is reused where it lies, so a request that changes route keeps its card.
    // Otherwise a new one joins the cascade.
    if (!card) {
        card = makeCard(SpatialItem::loading(text));
        add(card, cascadeOrigin(QSizeF(card->size())), 0);
        m_lastPlaced = card;
    }
    appLog(QStringLiteral("spatial: request submitted (%1 chars)").arg(text.size()));
    QCoro::connect(resolveOn(text, QPointer<SpatialCardView>(card)), this, [] {});
}

QCoro::Task<> SpatialOverlayController::resolveOn(QString text, QPointer<SpatialCardView> card)
{
    QPointer<SpatialOverlayController> self(this);
    if (!self || !m_dataSource)
        co_return;
    const platform::CancelToken cancel;
    SpatialResult<QList<SpatialItem>> resolved = co_await m_dataSource->resolve(text, cancel);
    // Either may have gone during the wait. Without the card there is nothing for the answer to
    // replace.
    if (!self || !card)
        co_return;
    QList<SpatialItem> items;
    if (!resolved.ok()) {
        appLog(QStringLiteral("spatial: resolve failed"));
        // A failure and an empty result both become an error card holding the request text, so the
        // loading card is always replaced by something.
        items = {SpatialItem::error(resolved.error().userText(), text)};
    } else if (resolved.value().isEmpty()) {
        items = {SpatialItem::error(tr("Nothing in Nuvaro matched that."), text)};
    } else {
        items = std::move(resolved).value();
    }
    self->finishLoading(card, items);
}

void SpatialOverlayController::finishLoading(SpatialCardView* card, const QList<SpatialItem>& items)
{
    if (std::find(m_cards.begin(), m_cards.end(), card) != m_cards.end()) {
        // An empty list takes the card away without a successor.
        if (items.isEmpty())
            remove(card);
        else
            replace(card, items);
        return;
    }
    // Flung or closed meanwhile: the answer goes, and so does the card.
    m_recentlyFlung.erase(std::remove(m_recentlyFlung.begin(), m_recentlyFlung.end(), card), m_recentlyFlung.end());
    appLog(QStringLiteral("spatial: result dropped (loading card dismissed)"));
}

// Ends the assistant's part for the present route: stops the join watch, notes the reason, expires
// the flow and refreshes the bar. The failed send and the join watch both come here.
void SpatialOverlayController::fallBack(const QString& reason)
{
    if (!m_kova)
        return;
    m_kovaJoinTask.cancel();
    m_kovaJoinTask = {};
    // Logging and stopping hang on the route's answer, while the clean-up below runs either way.
    if (m_route.fallBack(reason)) {
        appLog(QStringLiteral("spatial: Kova unavailable, falling back to Nuvaro search"));
        // An optional callback of the link, so it is tested before the call.
        if (m_kova->stop)
            m_kova->stop();
    }
    m_kovaNote.reset();
    apply(m_kovaFlow.expire());
    updateInputMode();
}

void SpatialOverlayController::watchKovaJoin()
{
    // Once the assistant is ready there is no join left to wait for.
    if (!m_kova || m_kova->status() == KovaStatus::ready)
        return;
    // Each new request starts the wait afresh, so there is at most one watch under way.
    m_kovaJoinTask.cancel();
    const platform::CancelToken cancel;
    m_kovaJoinTask = spatialTaskHandle(cancel);
    // The generation goes along by value, so a watch that wakes under another generation ends
    // without falling back.
    QCoro::connect(joinWatch(m_visibilityGeneration, cancel), this, [] {});
}

QCoro::Task<> SpatialOverlayController::joinWatch(int generation, platform::CancelToken cancel)
{
    QPointer<SpatialOverlayController> self(this);
    co_await platform::Clock::current().sleep(kJoinWatch, cancel);
    // A cancelled sleep goes on to the checks, which end the task.
    if (cancel.isCancelled() || !self || self->m_visibilityGeneration != generation || !self->m_route.usesKova() ||
        !self->m_kova || self->m_kova->status() == KovaStatus::ready)
        co_return;
    // Cleared first, because fallBack cancels the stored task, which would be the one now running.
    self->m_kovaJoinTask = {};
    self->fallBack(SpatialAskRoute::reason(self->m_kova->status(), false));
}

// Works out the whole look of the bar from the current state and keeps none of its own, so it can
// be called after any change.
void SpatialOverlayController::updateInputMode()
{
    SpatialCommandBar* bar = m_commandBar;
    const bool usesKova = m_route.usesKova();
    const bool micAvailable = usesKova || m_voice.has_value();
    bar->setMicVisible(micAvailable);
    bar->micGlow()->setVisible(micAvailable && bar->listening());

    // From the particular to the general: a selection comes before the open document, and that
    // before the plain prompt. Without the assistant neither document prompt is offered.
    if (!usesKova)
        bar->setPlaceholder(tr("Ask Nuvaro — show Elena's contact, invoice 1042, write an email to Jonas…"));
    else if (m_docked && m_docked->hasSelection())
        bar->setPlaceholder(tr("Ask about the selected text…"));
    else if (m_docked && m_docked->view())
        bar->setPlaceholder(tr("Ask about this document — what's risky, where is termination…"));
    else
        bar->setPlaceholder(tr("Ask Kova — show Elena's contact, invoice 1042, write an email to Jonas…"));

    const bool listening = usesKova ? m_kovaListening : m_isListening;
    // Only on a real change: updateMicGlow tears down and rebuilds the pulse, which would jump
    // back to its start at each refresh.
    if (listening != bar->listening() || usesKova != bar->kovaMic()) {
        bar->setListening(listening);
        bar->setKovaMic(usesKova);
        updateMicGlow(listening, usesKova);
    }

    // The reason for the fall-back comes before any note of the assistant.
    if (m_route.fallback()) {
        m_note->setText(SpatialUI::attributed(*m_route.fallback(), SpatialUI::font(15, QFont::Medium),
                                              SpatialUI::secondary(), 1, 0, Qt::AlignHCenter));
        m_note->show();
    } else if (usesKova && m_kovaNote) {
        m_note->setText(SpatialUI::attributed(*m_kovaNote, SpatialUI::font(15, QFont::Medium), SpatialUI::secondary(),
                                              1, 0, Qt::AlignHCenter));
        m_note->show();
    } else {
        m_note->setText(SpatialUI::attributed(QString(), SpatialUI::font(15, QFont::Medium), SpatialUI::secondary(), 1,
                                              0, Qt::AlignHCenter));
        m_note->hide();
    }
}

void SpatialOverlayController::updateMicGlow(bool listening, bool usesKova)
{
    SpatialCommandBar* bar = m_commandBar;
    QWidget* glow = bar->micGlow();
    const QColor accentColor = usesKova ? SpatialColors::brandOrange() : systemRed();
    bar->mic()->setIconTint(listening ? accentColor : QColor(Qt::white));
    QColor background = accentColor;
    background.setAlphaF(0.55f);
    // HexArgb puts the alpha first, as style sheets read it: the red of the dictation at 0.55
    // comes out as #8cff3b30.
    glow->setStyleSheet(QStringLiteral("#micGlow { background: %1; border-radius: 22px; }")
                            .arg(background.name(QColor::HexArgb)));

    // The pulse: the glow's opacity from 0.25 to 0.9 and back, 0.7 s each
    // way, for as long as the microphone listens.
    auto* pulse = glow->findChild<QSequentialAnimationGroup*>(QLatin1String(kPulse));
    if (pulse) {
        // The old animation goes before the opacity effect it drives, which
        // setGraphicsEffect(nullptr) deletes.
        pulse->stop();
        delete pulse;
    }
    glow->setGraphicsEffect(nullptr);
    if (!listening) {
        glow->hide();
        bar->mic()->setAccessibleName(usesKova ? tr("Talk to Kova") : tr("Dictate"));
        return;
    }
    // A hidden microphone must not leave a glow behind, even while it listens.
    glow->setVisible(bar->micVisible());
    bar->mic()->setAccessibleName(usesKova ? tr("Stop talking to Kova") : tr("Stop dictation"));
    // With reduced motion the glow stays on steadily, without an effect or an animation.
    if (SpatialUI::reduceMotion())
        return;
    auto* effect = new QGraphicsOpacityEffect(glow);
    effect->setOpacity(0.25);
    glow->setGraphicsEffect(effect);
    pulse = new QSequentialAnimationGroup(glow);
    pulse->setObjectName(QLatin1String(kPulse));
    // Two halves of 700 ms make one round of 1.4 s. It ends at 0.25, where the next begins, so the
    // loop shows no jump.
    for (const auto& [from, to] : {std::pair{0.25, 0.9}, std::pair{0.9, 0.25}}) {
        auto* half = new QPropertyAnimation(effect, "opacity", pulse);
        half->setStartValue(from);
        half->setEndValue(to);
        half->setDuration(700);
        half->setEasingCurve(QEasingCurve::InOutSine);
        pulse->addAnimation(half);
    }
    // Runs without end, until the next call to updateMicGlow stops it.
    pulse->setLoopCount(-1);
    pulse->start();
}

// Shows what will go along with the next request: nothing, a quoted passage or the whole document.
// Each way out lays the bar out again, as the pill's width changes with its text.
void SpatialOverlayController::updateContextPill()
{
    SpatialCommandBar* bar = m_commandBar;
    const std::optional<QJsonObject> payload = m_docked ? m_docked->selectionPayload() : std::nullopt;
    const auto label = [](const QString& text) {
        return SpatialUI::attributed(text, SpatialUI::font(14, QFont::Medium), SpatialUI::primary());
    };
    if (!payload) {
        bar->contextPill()->hide();
        bar->contextLabel()->setText(label(QString()));
        bar->contextClear()->hide();
        bar->contextPill()->setAccessibleName(QString());
        bar->layoutContent();
        return;
    }
    const auto& document = m_docked->view();
    const QString name = document ? document->name : QString();
    const QString shortName = pillName(name);
    const QJsonValue kind = payload->value(QLatin1String("kind"));
    if (kind.isString() && kind.toString() == QLatin1String("contract_passage")) {
        QString quote = payload->value(QLatin1String("quote")).toString();
        // The pill shows a single line, so breaks become spaces. That keeps the length, and the
        // cut below counts the same characters.
        quote.replace(u'\n', u' ');
        if (quote.size() >= kQuoteCut)
            quote = quote.left(kQuoteCut - 1) + QStringLiteral("…");
        // Only a true boolean counts. A missing value or a string leaves the note about the limit
        // out.
        const QJsonValue truncatedValue = payload->value(QLatin1String("truncated"));
        const bool truncated = truncatedValue.isBool() && truncatedValue.toBool();
        QString text = QStringLiteral("“") + quote + QStringLiteral("” · ") + shortName;
        // The spoken text uses the full name, since the cut is only for the pill's width.
        QString spoken = tr("Attached: selected text from ") + name;
        if (truncated) {
            text += tr(" · first 2,000 characters");
            spoken += tr(", first 2,000 characters");
        }
        spoken += tr(". Remove");
        bar->contextPill()->show();
        bar->contextClear()->show();
        bar->contextLabel()->setText(label(text));
        bar->contextPill()->setAccessibleName(spoken);
        bar->layoutContent();
        return;
    }
    bar->contextLabel()->setText(label(shortName.isEmpty() ? tr("Document") : shortName));
    bar->contextPill()->setAccessibleName(tr("Attached: ") + name);
    bar->contextPill()->show();
    // A whole document has no clear button; only a selected passage can be taken off here.
    bar->contextClear()->hide();
    bar->layoutContent();
}

} // namespace nuvaro::spatial
