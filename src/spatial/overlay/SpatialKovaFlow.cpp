/*
 * Turns the assistant's messages and the user's requests into card operations, one turn at a time.
 * Each message goes through handle to a handler that updates the turn's state and returns what the
 * stage has to change; no view is touched here. A loading card stands in until an answer, a result
 * or an error takes its place, m_cancelled mutes the turn's later cards, confirmations aside, and
 * m_closed lets the next sign of work start a fresh turn. The owner has to apply the operations in
 * order and report thrown-off cards through dismissed, or the state and the stage drift apart.
 */
#include "spatial/overlay/SpatialKovaFlow.h"

#include "platform/Overloaded.h"
#include "spatial/overlay/SpatialKova.h"

#include <QCoreApplication>
#include <QUuid>

namespace nuvaro::spatial {
namespace {

using namespace assistant;

// The flow is no QObject and has no tr() of its own, so the translation context is named here by
// hand.
QString tr(const char* source) { return QCoreApplication::translate("SpatialKovaFlow", source); }

using platform::Overloaded;

// The entry of `segments` with `id`; null when there is none.
SpatialKovaFlow::Segment* find(QList<SpatialKovaFlow::Segment>& segments, const QString& id)
{
    // The pointer handed back points into the list itself and holds only until the list is next
    // changed; callers write through it at once.
    for (SpatialKovaFlow::Segment& segment : segments) {
        if (segment.id == id)
            return &segment;
    }
    return nullptr;
}

} // namespace

QString SpatialKovaFlow::lookingUp() { return tr("Looking it up…"); }

QString SpatialKovaFlow::noAnswer() { return tr("Kova didn't answer. Ask again in a moment."); }

SpatialKovaFlow::SpatialKovaFlow(std::function<QString()> makeId) : m_makeId(std::move(makeId))
{
    // Called once for each new loading card and once for each new answer card, so the two cards of
    // one turn carry different ids.
    if (!m_makeId)
        m_makeId = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); };
}

// Clears what belongs to the last turn but leaves m_loading and m_handledTranscripts. A loading
// card may still be on stage and can only be removed by its id, so ask deals with it before
// replacing it; the handled transcripts have to outlive the turn to catch repeats.
void SpatialKovaFlow::freshTurn()
{
    m_request.reset();
    m_answer.reset();
    m_answerDismissed = false;
    m_written.clear();
    m_spoken.clear();
    m_cancelled = false;
    m_sawWork = false;
    m_streaming = false;
    m_closed = false;
}

// Ends the turn but keeps m_request, m_answer and m_cancelled: a late completion can still correct
// the answer card, and a cancelled turn stays muted until freshTurn.
void SpatialKovaFlow::close()
{
    m_loading.reset();
    m_streaming = false;
    m_sawWork = false;
    // A closed turn has no loading card. The handlers that call freshTurn on seeing m_closed rely
    // on this, since freshTurn would otherwise leave the old card in m_loading.
    m_closed = true;
}

SpatialItem SpatialKovaFlow::newLoading(const QString& title, const QString& subtitle)
{
    SpatialItem card(QStringLiteral("kova-loading-") + m_makeId(), SpatialKind::loading, title);
    card.subtitle = subtitle;
    m_loading = card;
    return card;
}

// Asking "  weather " while loading card A is up gives Remove A, then Add of a new card titled
// "weather". The removal is queued first because newLoading overwrites m_loading and with it the
// old id.
SpatialKovaFlow::Ops SpatialKovaFlow::ask(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    Ops ops;
    if (m_loading)
        ops.append(flow::Remove{m_loading->id()});
    freshTurn();
    m_request = trimmed;
    ops.append(flow::Add{newLoading(trimmed, lookingUp())});
    return ops;
}

// The generic lambda at the end takes the message types without a handler of their own: an exact
// non-template match is preferred over it. A new message type is therefore ignored silently until
// it gets a lambda here.
SpatialKovaFlow::Ops SpatialKovaFlow::handle(const KovaMessage& message)
{
    return std::visit(
        Overloaded{
            [this](const message::TextChunk& m) { return textChunk(m); },
            [this](const message::TextComplete& m) { return textComplete(m); },
            [this](const message::Busy& m) { return busy(m); },
            [this](const KovaResults& m) { return place(SpatialKova::items(m)); },
            [this](const KovaConfirmation& m) { return confirmation(m); },
            [this](const KovaCard& m) { return place({SpatialKova::item(m)}); },
            [this](const message::Transcript& m) { return m.user ? userTranscript(m) : assistantTranscript(m); },
            [this](const message::AgentState& m) { return agentState(m.state); },
            [this](const message::Failure& m) { return failure(m.message); },
            [](const auto&) { return Ops{}; },
        },
        message);
}

SpatialKovaFlow::Ops SpatialKovaFlow::textChunk(const message::TextChunk& chunk)
{
    // Text after the end of a turn belongs to a new one. This comes before the cancelled check
    // because freshTurn also lifts the cancellation of the old turn.
    if (m_closed)
        freshTurn();
    if (m_cancelled)
        return {};
    m_streaming = true;
    // Chunks are pieces to be joined, so they are appended to the segment of their stream; a new
    // stream id starts another paragraph of the answer.
    if (Segment* segment = find(m_written, chunk.streamId))
        segment->text += chunk.chunk;
    else
        m_written.append({chunk.streamId, chunk.chunk});
    return showAnswer();
}

SpatialKovaFlow::Ops SpatialKovaFlow::textComplete(const message::TextComplete& complete)
{
    // A completion ends the text of the turn it belongs to, closed or not.
    if (m_cancelled)
        return {};
    m_streaming = false;
    // The complete text replaces the joined chunks, which repairs a lost or garbled piece. An
    // empty one keeps what the chunks gave.
    if (Segment* segment = find(m_written, complete.streamId)) {
        if (!complete.text.isEmpty())
            segment->text = complete.text;
    } else if (!complete.text.isEmpty()) {
        m_written.append({complete.streamId, complete.text});
    }
    return m_written.isEmpty() ? Ops{} : showAnswer();
}

SpatialKovaFlow::Ops SpatialKovaFlow::busy(const message::Busy& busy)
{
    if (m_closed)
        freshTurn();
    // Noted even in a cancelled turn, so that the assistant's return to listening can close it and
    // the next turn starts unmuted.
    m_sawWork = true;
    if (m_cancelled)
        return {};
    // The loading card may already have given way to an answer or results, or the assistant may
    // work unasked; then a new one is added, titled with the request if there is one.
    if (!m_loading)
        return {flow::Add{newLoading(m_request.value_or(tr("Kova")), busy.label)}};
    m_loading->subtitle = busy.label;
    return {flow::Update{*m_loading}};
}

SpatialKovaFlow::Ops SpatialKovaFlow::confirmation(const KovaConfirmation& confirmation)
{
    // A confirmation is passed on whatever became of its turn: the
    // assistant waits for the answer.
    Ops ops;
    if (m_loading) {
        ops.append(flow::Remove{m_loading->id()});
        m_loading.reset();
    }
    ops.append(flow::Confirm{confirmation});
    return ops;
}

SpatialKovaFlow::Ops SpatialKovaFlow::assistantTranscript(const message::Transcript& transcript)
{
    if (transcript.text.isEmpty())
        return {};
    // An empty transcript has returned by now, so it can't start a new turn by itself.
    if (m_closed)
        freshTurn();
    if (m_cancelled)
        return {};
    // Each transcript message carries the whole segment so far.
    if (Segment* segment = find(m_spoken, transcript.id))
        segment->text = transcript.text;
    else
        m_spoken.append({transcript.id, transcript.text});
    // A written answer always wins over the spoken one.
    return m_written.isEmpty() ? showAnswer() : Ops{};
}

SpatialKovaFlow::Ops SpatialKovaFlow::userTranscript(const message::Transcript& transcript)
{
    const QString trimmed = transcript.text.trimmed();
    // Interim words only feed the live display; just a final transcript can name or start a turn.
    if (!transcript.isFinal) {
        if (trimmed.isEmpty())
            return {};
        return {flow::Transcript{trimmed}};
    }
    // The id is remembered even when the text turns out blank. Transcripts without an id can't be
    // told apart and are each handled.
    if (!transcript.id.isEmpty()) {
        // The same utterance is never acted on twice.
        if (m_handledTranscripts.contains(transcript.id))
            return {};
        m_handledTranscripts.insert(transcript.id);
    }
    if (trimmed.isEmpty())
        return {flow::Transcript{std::nullopt}};

    // The assistant began this turn on its own: the words name it.
    if (!m_request && !m_closed && !m_cancelled && (m_answer || m_loading)) {
        m_request = trimmed;
        Ops ops{flow::Transcript{std::nullopt}};
        if (m_loading) {
            m_loading->title = trimmed;
            ops.append(flow::Update{*m_loading});
        }
        if (m_answer) {
            // Only the title is taken from the card built here, so the empty text passed in never
            // reaches the answer on stage.
            m_answer->title = SpatialKova::answer(m_answer->id(), trimmed, QString()).title;
            if (!m_answerDismissed)
                ops.append(flow::Update{*m_answer});
        }
        return ops;
    }
    Ops ops{flow::Transcript{std::nullopt}};
    ops.append(ask(trimmed));
    return ops;
}

SpatialKovaFlow::Ops SpatialKovaFlow::agentState(const QString& state)
{
    if (state == u"thinking") {
        if (m_closed)
            freshTurn();
        m_sawWork = true;
        return {};
    }
    if (state != u"listening" && state != u"idle")
        return {};
    // Between a stream's first chunk and its completion the assistant may report listening without
    // ending the turn.
    if (m_streaming)
        return {};
    // The assistant has not reacted to the turn yet: its going back to
    // listening says nothing about this turn.
    if (!m_sawWork && !m_answer)
        return {};
    m_closed = true;
    m_sawWork = false;
    if (!m_loading)
        return {};
    const QString id = m_loading->id();
    m_loading.reset();
    return {flow::Remove{id}};
}

SpatialKovaFlow::Ops SpatialKovaFlow::failure(const QString& message)
{
    const SpatialItem error = SpatialItem::error(message, m_request);
    // A cancelled turn shows no error, but the failure still ends it.
    if (m_cancelled) {
        close();
        return {};
    }
    Ops ops;
    if (m_loading)
        ops.append(flow::Replace{m_loading->id(), {error}});
    else
        ops.append(flow::Add{error});
    close();
    return ops;
}

// Rebuilds the whole answer card from the segments each time. The first call takes over the
// loading card or adds a new one; later calls find m_answer and update it under the same id.
SpatialKovaFlow::Ops SpatialKovaFlow::showAnswer()
{
    if (m_answerDismissed)
        return {};
    QStringList texts;
    // As soon as one written segment exists, the spoken ones are left out. Written pieces "A" and
    // "B" become two paragraphs, spoken ones become "A B".
    const QList<Segment>& segments = m_written.isEmpty() ? m_spoken : m_written;
    for (const Segment& segment : segments)
        texts.append(segment.text);
    const QString text = texts.join(m_written.isEmpty() ? QStringLiteral(" ") : QStringLiteral("\n\n"));
    const QString id = m_answer ? m_answer->id() : QStringLiteral("kova-answer-") + m_makeId();
    const SpatialItem card = SpatialKova::answer(id, m_request, text);

    Ops ops;
    if (m_answer) {
        ops.append(flow::Update{card});
    } else if (m_loading) {
        ops.append(flow::Replace{m_loading->id(), {card}});
        m_loading.reset();
    } else {
        ops.append(flow::Add{card});
    }
    m_answer = card;
    return ops;
}

SpatialKovaFlow::Ops SpatialKovaFlow::place(const QList<SpatialItem>& items)
{
    if (m_cancelled || items.isEmpty())
        return {};
    // Only the first batch takes over the loading card. With m_loading cleared, later results and
    // the answer text are added beside it.
    if (m_loading) {
        const QString id = m_loading->id();
        m_loading.reset();
        return {flow::Replace{id, items}};
    }
    Ops ops;
    for (const SpatialItem& item : items)
        ops.append(flow::Add{item});
    return ops;
}

std::optional<QString> SpatialKovaFlow::handOff()
{
    std::optional<QString> id;
    // The id is copied before close() clears the loading card; expire does the same.
    if (m_loading)
        id = m_loading->id();
    close();
    return id;
}

SpatialKovaFlow::Ops SpatialKovaFlow::expire()
{
    if (!m_loading)
        return {};
    const QString id = m_loading->id();
    close();
    return {flow::Replace{id, {SpatialItem::error(noAnswer(), m_request)}}};
}

void SpatialKovaFlow::dismissed(const QString& id)
{
    if (m_loading && m_loading->id() == id) {
        m_loading.reset();
        // Throwing off the loading card mutes the turn, while throwing off the answer only hides
        // the answer, so results of that turn can still arrive.
        m_cancelled = true;
    } else if (m_answer && m_answer->id() == id) {
        m_answerDismissed = true;
    }
}

} // namespace nuvaro::spatial
