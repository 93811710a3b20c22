/*
 * Shows the agent's messages as a bar with a column of tiles, and turns what the user types, says
 * or clicks into calls on the agent. A message is queued to a later turn, updates the microphone
 * and activity flags, and then goes either to the space's sink or to the tiles. Reply text finds
 * its tile by stream id, then by the question still waiting, then by the newest reply tile, so a
 * question must be registered before it is sent. The microphone has two flags, what the user wants
 * and what the engine reported. Tiles and bar are placed together by layout().
 */
#include "assistant/experience/KovaExperience.h"

#include "assistant/panels/KovaBarPanel.h"
#include "assistant/panels/KovaTile.h"
#include "platform/Animator.h"
#include "platform/Deployment.h"
#include "platform/capture/ScreenRegistry.h"
#include "platform/desktop/ReduceMotion.h"
#include "platform/overlay/LevelStack.h"

#include <QEasingCurve>
#include <QMetaObject>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>

namespace nuvaro::assistant {
namespace {

using namespace std::chrono_literals;

// The column's curve: a quick start and a long, soft landing.
const platform::TimingCurve kCurve{0.33, 1.0, 0.68, 1.0};

// The Qt form of a timing curve, so that a fade can follow the same course as moveTo(). The
// segment starts at (0, 0) and must end at (1, 1).
QEasingCurve easing(const platform::TimingCurve& curve)
{
    QEasingCurve easing(QEasingCurve::BezierSpline);
    easing.addCubicBezierSegment(QPointF(curve.x1, curve.y1), QPointF(curve.x2, curve.y2), QPointF(1, 1));
    return easing;
}

// Straight interpolation of position and size: x from 100 to 200 at p = 0.25 gives 125. The easing
// has already been applied to p.
QRectF between(const QRectF& from, const QRectF& to, double p)
{
    return {from.x() + (to.x() - from.x()) * p, from.y() + (to.y() - from.y()) * p,
            from.width() + (to.width() - from.width()) * p, from.height() + (to.height() - from.height()) * p};
}

} // namespace

// `screens` and `reduceMotion` may be null: a registry is then made and owned here, and the shared
// motion setting is used. m_screens reads m_ownScreens, so the class must declare m_ownScreens
// first.
KovaExperience::KovaExperience(KovaAgentLink& agent, const platform::capture::ScreenRegistry* screens,
                               platform::ReduceMotion* reduceMotion, QObject* parent)
    : QObject(parent), m_agent(agent),
      m_ownScreens(screens ? nullptr : std::make_unique<platform::capture::ScreenRegistry>()),
      m_screens(screens ? screens : m_ownScreens.get()),
      m_reduceMotion(reduceMotion ? reduceMotion : &platform::ReduceMotion::shared()),
      m_level(static_cast<int>(platform::WindowLevel::AssistantFloat))
{
    QPointer<KovaExperience> self(this);
    // The closure takes a copy of the message, since the reference ends with this call. Events
    // queued to one object are delivered in the order they were posted, so the chunks of a reply
    // stay in sequence.
    m_agent.setMessageHandler([self](const KovaMessage& message) {
        if (!self)
            return;
        // Handled on a later turn of the event loop, as the engine's
        // callers may be in the middle of their own work.
        QMetaObject::invokeMethod(
            self.data(),
            [self, message] {
                if (self)
                    self->receive(message);
            },
            Qt::QueuedConnection);
    });
}

// The handler is removed first, so the agent keeps no callback into an object being taken apart.
// The bar has no parent and is deleted by hand. Tiles still fading out have already left m_tiles
// and go as children of this object.
KovaExperience::~KovaExperience()
{
    m_agent.setMessageHandler({});
    for (const QPointer<KovaTile>& tile : m_tiles)
        delete tile.data();
    delete m_bar;
}

// Skips tiles that are already gone and returns a list of its own, so a caller can dismiss tiles
// while walking through it.
QList<KovaTile*> KovaExperience::tiles() const
{
    QList<KovaTile*> out;
    for (const QPointer<KovaTile>& tile : m_tiles)
        if (tile)
            out << tile.data();
    return out;
}

// Takes the configured address and drops its query and fragment, which belong to another path.
QUrl KovaExperience::personalPage()
{
    QUrl url = platform::Deployment::webAppUrl();
    url.setPath(QStringLiteral("/personal"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QUrl KovaExperience::webAppRoot()
{
    QUrl url = personalPage();
    url.setPath(QStringLiteral("/"));
    return url;
}

// The level is stored as well, because makeBar() and add() give it to panels made later.
void KovaExperience::setLevel(int level)
{
    m_level = level;
    if (m_bar)
        m_bar->setLevel(level);
    for (KovaTile* tile : tiles())
        tile->panel()->setLevel(level);
}

bool KovaExperience::isVisible() const { return m_bar && m_bar->isOrderedFront(); }

bool KovaExperience::reduced() const { return m_reduceMotion->isOn(); }

void KovaExperience::activity()
{
    if (onActivity)
        onActivity(m_kovaLevel, m_userLevel, m_thinking);
}

// Messages.

void KovaExperience::receive(const KovaMessage& message)
{
    if (observe)
        observe(message);
    // Comes before the routing, so the microphone and thinking flags stay current while the space
    // shows the messages.
    bookkeeping(message);
    // Both the routing answer and a sink are needed. Without a sink the message falls through to
    // the tiles and is not lost.
    if (routesToSpace && routesToSpace() && spaceSink) {
        spaceSink(message);
        return;
    }
    present(message);
}

// Keeps the flags that outlast a single message and touches no tiles, so it can run whether or not
// the tiles are shown.
void KovaExperience::bookkeeping(const KovaMessage& message)
{
    if (std::holds_alternative<message::TextComplete>(message) || std::holds_alternative<message::Done>(message)) {
        m_thinking = false;
        activity();
    } else if (std::holds_alternative<message::Busy>(message)) {
        m_thinking = true;
        activity();
    } else if (const auto* state = std::get_if<message::AgentState>(&message)) {
        // Any other state, such as "speaking", ends the thinking.
        m_thinking = state->state == QLatin1String("thinking");
        activity();
    } else if (const auto* mic = std::get_if<message::MicChanged>(&message)) {
        m_micOn = mic->on;
        if (m_bar)
            m_bar->setMicOn(mic->on);
        listeningChanged();
    } else if (const auto* levels = std::get_if<message::Levels>(&message)) {
        m_kovaLevel = levels->kova;
        // Input levels that still arrive after the microphone went off count as zero.
        m_userLevel = m_micOn ? levels->user : 0;
        activity();
    } else if (const auto* status = std::get_if<message::Status>(&message);
               status && status->status == KovaStatus::disconnected) {
        // The wish is dropped along with the state, so a lost session does not leave the
        // microphone waiting to start.
        m_micWanted = false;
        m_micOn = false;
        if (m_bar)
            m_bar->setMicOn(false);
        listeningChanged();
    }
}

void KovaExperience::setStatus(std::optional<QString> status)
{
    if (m_bar)
        m_bar->setStatus(std::move(status));
}

void KovaExperience::present(const KovaMessage& message)
{
    if (const auto* chunk = std::get_if<message::TextChunk>(&message)) {
        ConversationTile* tile = tileFor(chunk->streamId);
        tile->appendReply(chunk->chunk);
        setStatus(std::nullopt);
        // Chunks come in quick succession, and an animated layout would start its movement over
        // with each one.
        layout(false);
    } else if (const auto* complete = std::get_if<message::TextComplete>(&message)) {
        ConversationTile* tile = tileFor(complete->streamId);
        // The complete text replaces what the chunks built up, which also covers a chunk that was
        // missed. The stream is then finished, so its entry goes.
        tile->setReply(complete->text, true);
        m_streamTiles.remove(complete->streamId);
        setStatus(std::nullopt);
        layout(true);
    } else if (const auto* busy = std::get_if<message::Busy>(&message)) {
        setStatus(busy->label);
    } else if (const auto* results = std::get_if<KovaResults>(&message)) {
        auto* tile = new ResultsTile(*results);
        QPointer<KovaExperience> self(this);
        tile->onOpen = [self](const KovaResults::Item& item) {
            if (self)
                self->openItem(item);
        };
        add(tile);
    } else if (const auto* confirmation = std::get_if<KovaConfirmation>(&message)) {
        auto* tile = new ConfirmationTile(*confirmation);
        QPointer<KovaExperience> self(this);
        QPointer<ConfirmationTile> weak(tile);
        // A copy for the answer, which comes long after the message has gone.
        const KovaConfirmation asked = *confirmation;
        tile->onAnswer = [self, weak, asked](bool yes) {
            if (!self)
                return;
            // The tile hears of the result either way. It is dismissed after a pause just when the
            // answer was sent; otherwise it stays. The pointers are tested again at each step, as
            // the tile can be closed while the answer is under way or during the pause.
            QCoro::connect(self->m_agent.confirm(asked, yes), self.data(), [self, weak, yes](bool sent) {
                if (!weak)
                    return;
                weak->answered(yes, sent);
                if (!sent)
                    return;
                platform::Scheduler::current().after(kConfirmedDismissal, weak.data(), [self, weak] {
                    if (self && weak)
                        self->dismiss(weak.data());
                });
            });
        };
        add(tile);
    } else if (const auto* card = std::get_if<KovaCard>(&message)) {
        auto* tile = new CardTile(*card);
        QPointer<KovaExperience> self(this);
        QPointer<CardTile> weak(tile);
        const KovaCard shown = *card;
        tile->onAction = [self, weak, shown](const QString& id) {
            if (!self)
                return;
            // Two ids are handled here by opening a page, and the others go to the agent. The card
            // is dismissed in each case without waiting for the agent's result.
            if (id == QLatin1String("open")) {
                if (shown.url)
                    self->open(*shown.url);
            } else if (id == QLatin1String("open_in_nuvaro")) {
                self->open(personalPage());
            } else {
                QCoro::connect(self->m_agent.respond(shown, id), self.data(), [](bool) {});
            }
            if (weak)
                self->dismiss(weak.data());
        };
        add(tile);
    } else if (const auto* transcript = std::get_if<message::Transcript>(&message)) {
        presentTranscript(*transcript);
    } else if (const auto* state = std::get_if<message::AgentState>(&message)) {
        // A state other than these three leaves the status line as it is.
        if (state->state == QLatin1String("listening"))
            setStatus(m_micOn ? std::optional<QString>(tr("Listening\u2026")) : std::nullopt);
        else if (state->state == QLatin1String("thinking"))
            setStatus(tr("Thinking\u2026"));
        else if (state->state == QLatin1String("speaking"))
            setStatus(tr("Speaking\u2026"));
    } else if (const auto* mic = std::get_if<message::MicChanged>(&message)) {
        setStatus(mic->on ? std::optional<QString>(tr("Listening\u2026")) : std::nullopt);
    } else if (const auto* speaking = std::get_if<message::UserSpeaking>(&message)) {
        if (m_bar)
            m_bar->setUserSpeaking(speaking->speaking);
    } else if (const auto* status = std::get_if<message::Status>(&message)) {
        presentStatus(status->status);
    } else if (const auto* failure = std::get_if<message::Failure>(&message)) {
        setStatus(std::nullopt);
        addNotice(tr("Kova"), failure->message, std::nullopt);
    } else if (std::holds_alternative<message::Done>(message)) {
        setStatus(std::nullopt);
    }
}

// Sign-in and consent problems come as a status without a failure message, so their notices are
// made here, each with a link. A plain disconnection just clears the line, because connect() in
// the engine sends its own failure text.
void KovaExperience::presentStatus(KovaStatus status)
{
    switch (status) {
    case KovaStatus::idle:
        return;
    case KovaStatus::connecting:
        setStatus(tr("Connecting to Kova\u2026"));
        return;
    case KovaStatus::waitingForKova:
        setStatus(tr("Waking Kova up\u2026"));
        return;
    case KovaStatus::ready:
        setStatus(m_micOn ? std::optional<QString>(tr("Listening\u2026")) : std::nullopt);
        return;
    case KovaStatus::disconnected:
        setStatus(std::nullopt);
        return;
    case KovaStatus::consentRequired:
        setStatus(std::nullopt);
        addNotice(tr("Kova needs your permission"), tr("Allow Kova's AI voice once in Nuvaro, then come back here."),
                  personalPage());
        return;
    case KovaStatus::signedOut:
        setStatus(std::nullopt);
        addNotice(tr("Sign in to Nuvaro"), tr("Kova works with your Nuvaro account."), webAppRoot());
        return;
    }
}

// The user's words are a live line in the bar until they are final, and then become a command or a
// new question. The agent's words go to the newest reply tile.
void KovaExperience::presentTranscript(const message::Transcript& transcript)
{
    if (transcript.user) {
        if (m_bar)
            m_bar->setLiveTranscript(transcript.isFinal ? std::nullopt : std::optional<QString>(transcript.text));
        // A final transcript can be reported again under its id; without this set it would open a
        // second tile or run its command twice.
        if (!transcript.isFinal || m_handledTranscripts.contains(transcript.id))
            return;
        m_handledTranscripts.insert(transcript.id);
        if (runVoiceCommand(transcript.text))
            return;
        ConversationTile* tile = newReplyTile(transcript.text);
        // The next stream without a tile of its own will write its reply here.
        m_pendingUserTile = tile;
        add(tile);
        return;
    }
    if (transcript.text.isEmpty())
        return;
    ConversationTile* tile = m_replyTile;
    if (!tile) {
        tile = newReplyTile(std::nullopt);
        add(tile);
    }
    bool replaced = false;
    // A segment is replaced while it grows and appended when its id is new: ("a", "Hel"), ("a",
    // "Hello"), ("b", "there") ends as "Hello there".
    for (auto& segment : m_spoken) {
        if (segment.first == transcript.id) {
            segment.second = transcript.text;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        m_spoken.append({transcript.id, transcript.text});
    // A tile that already has text keeps it and the spoken words are not written over it, though
    // the segments are still recorded.
    if (!tile->hasText()) {
        QStringList texts;
        for (const auto& segment : m_spoken)
            texts << segment.second;
        tile->setSpoken(texts.join(QLatin1Char(' ')));
    }
    setStatus(std::nullopt);
    layout(false);
}

// Tiles.

ConversationTile* KovaExperience::newReplyTile(std::optional<QString> user)
{
    auto* tile = new ConversationTile(std::move(user));
    QPointer<KovaExperience> self(this);
    tile->onLink = [self](const QUrl& url) {
        if (self)
            self->open(url);
    };
    // The spoken segments belong to one tile, so they start empty with each new one. The tile has
    // no parent and no place until the caller passes it to add().
    m_replyTile = tile;
    m_spoken.clear();
    return tile;
}

// Looks for the stream's own tile, then the question still waiting, then the newest reply tile,
// and makes one if all are missing. After a question the first chunk of stream "s1" takes the
// waiting tile and ties "s1" to it, so later chunks stay there even when the user has asked
// something else since.
ConversationTile* KovaExperience::tileFor(const QString& streamId)
{
    ConversationTile* tile = m_streamTiles.value(streamId);
    if (!tile)
        tile = m_pendingUserTile ? m_pendingUserTile.data() : m_replyTile.data();
    if (!tile) {
        tile = newReplyTile(std::nullopt);
        add(tile);
    }
    // Cleared for a known stream as well. A new stream then falls back to m_replyTile, which was
    // set together with the waiting tile.
    m_pendingUserTile = nullptr;
    m_streamTiles.insert(streamId, tile);
    return tile;
}

void KovaExperience::add(KovaTile* tile)
{
    tile->setParent(this);
    QPointer<KovaExperience> self(this);
    QPointer<KovaTile> weak(tile);
    tile->onDismiss = [self, weak] {
        if (self && weak)
            self->dismiss(weak.data());
    };
    tile->panel()->setLevel(m_level);
    // Gives the panel its size and keeps its position, which layout() works out from the heights.
    tile->panel()->setFrame(QRectF(tile->panel()->frame().topLeft(), QSizeF(KovaTile::kWidth, tile->height())));
    m_tiles.append(tile);
    // Keeps at most four tiles: a fifth makes the count 5 and the oldest is dismissed. dismiss()
    // takes a tile off the list at once, while its panel is still fading.
    while (m_tiles.size() >= 5)
        dismiss(m_tiles.first());
    // The order matters. The new panel is not in front yet, so place() puts it straight at its
    // target while the older ones glide, and animateIn() then reads that frame as the place to
    // arrive at.
    layout(true);
    tile->panel()->setAlphaValue(0);
    tile->panel()->orderFront();
    animateIn(tile->panel());
}

void KovaExperience::dismiss(KovaTile* tile)
{
    // A tile that is already fading is no longer on the list, so dismissing it again does nothing.
    const qsizetype index = m_tiles.indexOf(tile);
    if (!tile || index < 0)
        return;
    m_tiles.removeAt(index);
    // The references to the tile are dropped before the fade, or a chunk arriving meanwhile would
    // be written to a tile about to be deleted.
    for (auto it = m_streamTiles.begin(); it != m_streamTiles.end();) {
        if (it.value() == tile)
            it = m_streamTiles.erase(it);
        else
            ++it;
    }
    if (m_pendingUserTile == tile)
        m_pendingUserTile = nullptr;
    if (m_replyTile == tile) {
        m_replyTile = nullptr;
        m_spoken.clear();
    }
    stopMove(tile->panel());
    tile->onDismiss = nullptr;
    QPointer<KovaTile> weak(tile);
    // The tile lives until the fade has ended, as it owns the visible panel. deleteLater() is used
    // because this callback runs from within the panel's own fade.
    tile->panel()->fadeTo(0, reduced() ? 0ms : kFadeDuration, QEasingCurve::InQuad, [weak] {
        if (!weak)
            return;
        weak->panel()->orderOut();
        weak->deleteLater();
    });
    layout(true);
}

void KovaExperience::dismissAll()
{
    const QList<KovaTile*> all = tiles();
    for (KovaTile* tile : all)
        dismiss(tile);
}

// True means that the words were used up as a command and must not become a question. Dismissing
// the newest tile counts as used even when there is none.
bool KovaExperience::runVoiceCommand(const QString& text)
{
    using Kind = KovaExperienceRules::VoiceCommand::Kind;
    const KovaExperienceRules::VoiceCommand command = KovaExperienceRules::voiceCommand(text);
    switch (command.kind) {
    case Kind::None:
        return false;
    case Kind::DismissAll:
        dismissAll();
        return true;
    case Kind::DismissNewest:
        if (!m_tiles.isEmpty())
            dismiss(m_tiles.last());
        return true;
    case Kind::Open:
        break;
    }
    // Searched from the newest tile back, and the first results tile decides. If it has no such
    // row the words are treated as a question, and older results are not tried.
    for (qsizetype i = m_tiles.size() - 1; i >= 0; --i) {
        auto* results = qobject_cast<ResultsTile*>(m_tiles[i].data());
        if (!results)
            continue;
        const std::optional<int> row = KovaExperienceRules::rowFor(command.ordinal, int(results->results().items.size()));
        if (!row)
            return false;
        results->flash(*row);
        openItem(results->results().items[*row]);
        return true;
    }
    return false;
}

void KovaExperience::open(const QUrl& url)
{
    if (openLink)
        openLink(url);
}

// An item without an address of its own opens the personal page.
void KovaExperience::openItem(const KovaResults::Item& item) { open(item.url ? *item.url : personalPage()); }

void KovaExperience::addNotice(const QString& title, const QString& body, std::optional<QUrl> link)
{
    // Without a link the notice gets neither a button nor an action.
    std::function<void()> action;
    std::optional<QString> button;
    if (link) {
        QPointer<KovaExperience> self(this);
        const QUrl url = *link;
        action = [self, url] {
            if (self)
                self->open(url);
        };
        button = tr("Open Nuvaro");
    }
    add(new NoticeTile(title, body, button, std::move(action)));
}

// The bar and the microphone.

void KovaExperience::makeBar()
{
    // The bar is made on first showing, so it takes over the level and the microphone state that
    // were set before it existed.
    m_bar = new KovaBarPanel(m_reduceMotion);
    m_bar->setLevel(m_level);
    m_bar->setMicOn(m_micOn);
    QPointer<KovaExperience> self(this);
    m_bar->onSubmit = [self](const QString& text) {
        if (self)
            self->submit(text);
    };
    m_bar->onMic = [self] {
        if (self)
            self->toggleMic();
    };
    m_bar->onEscape = [self] {
        if (self && self->onClose)
            self->onClose();
    };
    // The tiles' places depend on the bar's size, so a change of it lays out the whole column
    // again.
    m_bar->onResize = [self] {
        if (self)
            self->layout(false);
    };
}

void KovaExperience::submit(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    // The tile is registered as waiting before the text is sent, so the reply finds it however
    // soon it comes.
    ConversationTile* tile = newReplyTile(trimmed);
    m_pendingUserTile = tile;
    add(tile);
    setStatus(tr("Thinking\u2026"));
    QPointer<ConversationTile> weak(tile);
    QPointer<KovaExperience> self(this);
    QCoro::connect(m_agent.send(trimmed), this, [self, weak](bool sent) {
        // Success needs nothing here, since the reply arrives as messages. A failure is written
        // into the question's own tile, if that is still open.
        if (sent || !self)
            return;
        if (weak)
            weak->setReply(tr("I couldn't reach Kova. Try again in a moment."), true);
        self->setStatus(std::nullopt);
    });
}

// Reports changes only, so callers can set their flags and call this freely. The new value is
// stored before the callback, so a nested call with the same value ends at the test.
void KovaExperience::listeningChanged()
{
    const bool value = isListening();
    if (value == m_lastListening)
        return;
    m_lastListening = value;
    if (onListeningChange)
        onListeningChange(value);
}

void KovaExperience::requestMic(bool on)
{
    QPointer<KovaExperience> self(this);
    // m_micWanted is read when the request ends, not when it started. If the user switches on and
    // off again while "on" is under way, it ends with on = true and wanted = false, and "off" is
    // sent once more, so the last wish holds.
    QCoro::connect(m_agent.setMic(on), this, [self, on](bool ok) {
        if (!self)
            return;
        if (on && !ok) {
            // A failure is shown just when the user still wants the microphone; after a change of
            // mind it no longer matters.
            if (self->m_micWanted) {
                self->m_micWanted = false;
                self->setStatus(tr("The microphone is not available"));
                self->listeningChanged();
                if (self->onMicUnavailable)
                    self->onMicUnavailable();
            }
            return;
        }
        // The user changed their mind while the request ran.
        if (ok && self->m_micWanted != on)
            QCoro::connect(self->m_agent.setMic(self->m_micWanted), self.data(), [](bool) {});
    });
}

// Works with the bar visible or in the space, and does nothing when the microphone is on or
// already starting. willStartMic runs before the request, so its receiver can prepare before
// capture begins.
void KovaExperience::listen()
{
    if (!isVisible() && !m_inSpace)
        return;
    if (m_micOn || m_micWanted)
        return;
    m_micWanted = true;
    if (willStartMic)
        willStartMic();
    listeningChanged();
    requestMic(true);
}

void KovaExperience::stopListening()
{
    // Also true while the microphone is still starting, so a start under way can be called off.
    if (!(m_micOn || m_micWanted))
        return;
    m_micWanted = false;
    listeningChanged();
    requestMic(false);
}

void KovaExperience::toggleMic()
{
    // Three cases: a microphone that is on goes off; one that is off and not wanted is asked for;
    // one that is wanted but not yet reported on is cancelled, so a second press during the start
    // switches it off.
    bool target = false;
    if (m_micOn) {
        m_micWanted = false;
    } else {
        m_micWanted = !m_micWanted;
        target = m_micWanted;
        if (target && willStartMic)
            willStartMic();
    }
    listeningChanged();
    requestMic(target);
}

void KovaExperience::connect()
{
    // The result is not needed here, because status and failures come back as messages.
    QCoro::connect(m_agent.ensureConnected(), this, [](bool) {});
}

// Showing and hiding.

void KovaExperience::show(const QRectF& below, bool voice, bool resume)
{
    // An explicit `voice` wins. Otherwise a resuming show takes up the microphone that hide()
    // remembered, and the memory is cleared next, so it serves once.
    if (resume && !voice)
        voice = m_resumeMic;
    m_resumeMic = false;
    m_anchor = below;
    // In the space the bar and tiles stay hidden, so just the microphone or the connection is
    // started. The anchor is kept for the return.
    if (m_inSpace) {
        if (voice)
            listen();
        else
            connect();
        return;
    }
    if (!m_bar)
        makeBar();
    // Laid out before it comes to the front, so the bar does not appear at an old place first.
    layout(false);
    // Skipped for a bar already in front, so showing it twice does not replay its entrance.
    if (!m_bar->isOrderedFront()) {
        m_bar->setAlphaValue(0);
        m_bar->orderFront();
        animateIn(m_bar);
    }
    m_bar->focusField();
    for (KovaTile* tile : tiles())
        tile->panel()->orderFront();
    if (voice) {
        // Unlike listen(), this sends the request even when the microphone is already on or
        // wanted.
        m_micWanted = true;
        if (willStartMic)
            willStartMic();
        listeningChanged();
        requestMic(true);
    } else {
        connect();
    }
}

// The tiles are put out of sight and not dismissed, so the next show() brings the conversation
// back. The listening state is read at the start because closing the microphone clears the wish.
void KovaExperience::hide(bool resume)
{
    const bool listening = m_micOn || m_micWanted;
    const auto close = [this, listening] {
        if (!listening)
            return;
        m_micWanted = false;
        listeningChanged();
        requestMic(false);
    };
    if (m_inSpace) {
        // The panels are hidden already; this keeps exitSpace() from bringing them back.
        m_visibleBeforeSpace = false;
        close();
        return;
    }
    m_resumeMic = resume && listening;
    close();
    m_kovaLevel = m_userLevel = 0;
    m_thinking = false;
    if (onActivity)
        onActivity(0, 0, false);
    if (m_bar)
        m_bar->orderOut();
    for (KovaTile* tile : tiles())
        tile->panel()->orderOut();
}

void KovaExperience::reposition(const QRectF& below)
{
    m_anchor = below;
    layout(false);
}

void KovaExperience::enterSpace()
{
    if (m_inSpace)
        return;
    m_inSpace = true;
    // Must be read before the bar is taken away, as visibility is judged by the bar.
    m_visibleBeforeSpace = isVisible();
    if (m_bar)
        m_bar->orderOut();
    for (KovaTile* tile : tiles())
        tile->panel()->orderOut();
}

void KovaExperience::exitSpace()
{
    if (!m_inSpace)
        return;
    m_inSpace = false;
    if (!m_visibleBeforeSpace)
        return;
    m_visibleBeforeSpace = false;
    if (m_bar)
        m_bar->orderFront();
    for (KovaTile* tile : tiles())
        tile->panel()->orderFront();
    // show() or reposition() may have moved the anchor while the panels were hidden.
    layout(false);
}

void KovaExperience::orderFront()
{
    // A visible bar exists, so the calls below need no further test of m_bar.
    if (!isVisible())
        return;
    m_bar->orderFront();
    for (KovaTile* tile : tiles())
        tile->panel()->orderFront();
}

// Layout and motion.

std::vector<KovaExperienceRules::Screen> KovaExperience::screens() const
{
    std::vector<KovaExperienceRules::Screen> out;
    for (const platform::capture::ScreenInfo& screen : m_screens->screens())
        out.push_back({screen.frame, screen.visibleFrame});
    return out;
}

void KovaExperience::layout(bool animated)
{
    if (!m_bar)
        return;
    QList<qreal> heights;
    // One list serves both loops, because the frames come back in the order of the heights:
    // frames.tiles[2] belongs to shown[2].
    const QList<KovaTile*> shown = tiles();
    for (KovaTile* tile : shown)
        heights << tile->height();
    const KovaExperienceRules::Layout frames =
        KovaExperienceRules::layout(m_anchor, screens(), m_bar->frame().size(), heights);
    m_stacksUp = frames.stacksUp;
    place(m_bar, frames.bar, animated);
    for (qsizetype i = 0; i < shown.size(); ++i)
        place(shown[i]->panel(), frames.tiles[i], animated);
}

// Moves smoothly just when the panel is in front and composited and motion is not reduced.
// Otherwise a running move is stopped first, or its next tick would overwrite the frame set here.
void KovaExperience::place(GlassPanel* panel, const QRectF& frame, bool animated)
{
    if (animated && panel->isOrderedFront() && panel->isComposited() && !reduced()) {
        moveTo(panel, frame, kLayoutDuration);
        return;
    }
    stopMove(panel);
    panel->setFrame(frame);
}

void KovaExperience::stopMove(const QObject* panel)
{
    if (auto running = m_moves.find(panel); running != m_moves.end()) {
        running->cancel();
        m_moves.erase(running);
    }
}

// Starts from the panel's present frame, so a move that replaces another carries on from where the
// panel is and does not jump. `duration` must be above zero, as it divides the elapsed time.
void KovaExperience::moveTo(GlassPanel* panel, const QRectF& frame, std::chrono::milliseconds duration)
{
    platform::Scheduler& scheduler = platform::Scheduler::current();
    const QRectF from = panel->frame();
    const std::chrono::milliseconds start = scheduler.now();
    stopMove(panel);
    QPointer<GlassPanel> weak(panel);
    QPointer<KovaExperience> self(this);
    m_moves.insert(panel, scheduler.every(16ms, panel, [weak, self, from, frame, start, duration] {
        if (!weak || !self)
            return;
        // Progress comes from the clock and not from counting ticks: 50 ms into a 200 ms move is
        // 0.25, however many ticks were late. The cap at 1 makes the last step land exactly on
        // `frame`.
        const double elapsed = double((platform::Scheduler::current().now() - start).count());
        const double t = std::min(1.0, elapsed / double(duration.count()));
        weak->setFrame(between(from, frame, kCurve.at(t)));
        // Has to stay last, as it cancels and removes the timer that is running this closure.
        if (t >= 1)
            self->stopMove(weak.data());
    }));
}

void KovaExperience::animateIn(GlassPanel* panel)
{
    if (reduced() || !panel->isComposited()) {
        panel->setAlphaValue(1);
        return;
    }
    // Read before the panel is shifted, since moveTo() takes the shifted frame as its start. A
    // target at y = 300 starts from 290 when the column stacks up and from 310 otherwise, and
    // slides in while it fades.
    const QRectF target = panel->frame();
    panel->setFrame(target.translated(0, m_stacksUp ? -10 : 10));
    panel->fadeTo(1, kAppearDuration, easing(kCurve));
    moveTo(panel, target, kAppearDuration);
}

} // namespace nuvaro::assistant
