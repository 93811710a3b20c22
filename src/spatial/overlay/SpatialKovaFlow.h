#pragma once

#include "assistant/KovaMessage.h"
#include "spatial/items/SpatialItem.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace nuvaro::spatial {

// The card operations through which the assistant turn flow tells the
// overlay what to change on its stage, applied in the order given.
namespace flow {
// Show a new card.
struct Add {
    SpatialItem item;
    bool operator==(const Add&) const = default;
};
// Replace, in place, the content of the card with the same id.
struct Update {
    SpatialItem item;
    bool operator==(const Update&) const = default;
};
// The card `id` (a loading card) gives way to `items`.
struct Replace {
    QString id;
    QList<SpatialItem> items;
    bool operator==(const Replace&) const = default;
};
// The card `id` leaves the stage.
struct Remove {
    QString id;
    bool operator==(const Remove&) const = default;
};
// The assistant asks the user to approve an action: the owner presents it
// through SpatialKovaApprovals.
struct Confirm {
    assistant::KovaConfirmation confirmation;
    bool operator==(const Confirm&) const = default;
};
// The live transcript of the user's speech for the command bar; none clears
// it.
struct Transcript {
    std::optional<QString> text;
    bool operator==(const Transcript&) const = default;
};
} // namespace flow

// One assistant turn in Spatial Mode, as a state machine: a turn begins with
// a request (typed, or the final transcript of spoken words) or when the
// assistant starts working on its own, and ends when the assistant goes back
// to listening, fails, stays silent too long (expire) or is handed over to
// the local search (handOff). Each call returns the card operations it
// causes; an empty list changes nothing on stage. Cards of an earlier turn
// stay on stage as ordinary cards and are never touched again.
//
// A plain value without views, timers or I/O, kept by the overlay for its
// lifetime; main thread, one call at a time.
class SpatialKovaFlow {
public:
    using Op = std::variant<flow::Add, flow::Update, flow::Replace, flow::Remove, flow::Confirm, flow::Transcript>;
    using Ops = QList<Op>;

    // One piece of an answer: a written stream or a spoken segment, by id.
    struct Segment {
        QString id;
        QString text;
        bool operator==(const Segment&) const = default;
    };

    // The loading card's subtitle for a typed or spoken request.
    static QString lookingUp(); // "Looking it up…"
    // The error card's text when a turn got no answer in time.
    static QString noAnswer(); // "Kova didn't answer. Ask again in a moment."

    // `makeId` gives the unique part of the loading and answer card ids
    // ("kova-loading-", "kova-answer-"); by default a new upper-case UUID.
    explicit SpatialKovaFlow(std::function<QString()> makeId = {});

    // True while a loading card is on stage or a written answer is arriving:
    // what the owner reports to the assistant as a Spatial turn in progress.
    bool isOpen() const { return m_loading.has_value() || m_streaming; }

    // Begins a turn for a typed or spoken request (trimmed; blank does
    // nothing): a loading card on stage goes, a new one titled with the
    // request comes.
    Ops ask(const QString& text);
    // Applies one assistant message.
    Ops handle(const assistant::KovaMessage& message);
    // Gives the loading card (its id; none without one) to the local search,
    // which fills it itself, and ends the turn. No operation: the card stays.
    std::optional<QString> handOff();
    // Ends a turn that got no answer: its loading card becomes an error card
    // saying noAnswer(). Nothing without a loading card.
    Ops expire();
    // The user threw card `id` off the stage: the loading card's turn shows
    // nothing more; the answer card doesn't come back. Other ids do nothing.
    void dismissed(const QString& id);

    // The turn's state, for the owner to read.
    const std::optional<SpatialItem>& loading() const { return m_loading; }
    const std::optional<SpatialItem>& answer() const { return m_answer; }
    const std::optional<QString>& request() const { return m_request; }
    bool cancelled() const { return m_cancelled; }
    const QList<Segment>& written() const { return m_written; }
    const QList<Segment>& spoken() const { return m_spoken; }
    bool answerDismissed() const { return m_answerDismissed; }
    bool sawWork() const { return m_sawWork; }
    bool streaming() const { return m_streaming; }
    bool closed() const { return m_closed; }

private:
    void freshTurn();
    void close();
    SpatialItem newLoading(const QString& title, const QString& subtitle);
    Ops textChunk(const assistant::message::TextChunk& chunk);
    Ops textComplete(const assistant::message::TextComplete& complete);
    Ops busy(const assistant::message::Busy& busy);
    Ops confirmation(const assistant::KovaConfirmation& confirmation);
    Ops assistantTranscript(const assistant::message::Transcript& transcript);
    Ops userTranscript(const assistant::message::Transcript& transcript);
    Ops agentState(const QString& state);
    Ops failure(const QString& message);
    Ops showAnswer();
    Ops place(const QList<SpatialItem>& items);

    std::optional<SpatialItem> m_loading;
    std::optional<SpatialItem> m_answer;
    std::optional<QString> m_request;
    bool m_cancelled = false;
    QList<Segment> m_written;
    QList<Segment> m_spoken;
    bool m_answerDismissed = false;
    bool m_sawWork = false;
    // Final user transcripts already acted on; kept for the flow's life.
    QSet<QString> m_handledTranscripts;
    std::function<QString()> m_makeId;
    bool m_streaming = false;
    bool m_closed = false;
};

} // namespace nuvaro::spatial
