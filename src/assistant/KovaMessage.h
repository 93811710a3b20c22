#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace nuvaro::assistant {

// The state of the engine's session with the agent. Its transitions belong to
// the engine; here it is only carried in a message.
enum class KovaStatus {
    idle,            // nothing started
    connecting,      // room token and page connect under way
    waitingForKova,  // in the room; the agent has not joined yet
    ready,           // the agent is present
    disconnected,
    consentRequired, // the service refused the room token: no AI consent
    signedOut,       // no access token, or no user id in it
};

// A list of records the agent found ("rich_response").
struct KovaResults {
    struct Item {
        QString id;
        QString type;
        QString title;
        std::optional<QString> subtitle;
        std::optional<QString> description;
        std::optional<QUrl> url;      // https only
        std::optional<QUrl> imageURL; // https only
        QMap<QString, QString> metadata;
        bool operator==(const Item&) const = default;
    };

    QString domain;               // the agent's name for the kind of records; may be empty
    std::optional<QString> query; // the agent's query text
    qint64 total = 0;             // the agent's count of matches; may exceed items.size()
    QList<Item> items;            // in the agent's order
    bool operator==(const KovaResults&) const = default;
};

// The agent asks the user to approve an action ("confirmation_request").
struct KovaConfirmation {
    QString id;                       // echoed in the answer
    QString summary;
    std::optional<QString> details;   // longer text, possibly pretty-printed JSON
    QString mode;                     // answer-mode tag, carried unchanged
    std::optional<QDateTime> expires; // UTC
    bool operator==(const KovaConfirmation&) const = default;
};

// A small card the agent wants shown ("ui_card").
struct KovaCard {
    struct Action {
        QString id;    // sent back in the answer
        QString label; // button text
        std::optional<QString> style;
        bool operator==(const Action&) const = default;
    };

    QString id;
    QString kind;
    QString title;
    std::optional<QString> body;
    std::optional<QUrl> url; // https only
    bool hasFields = false;  // the agent's card carried fields (which are not kept)
    QList<Action> actions;   // at most four
    bool operator==(const KovaCard&) const = default;
};

// The cases of a KovaMessage other than the three payload records above.
namespace message {
// A piece of a streamed answer.
struct TextChunk {
    QString streamId;
    QString chunk;
    bool operator==(const TextChunk&) const = default;
};
// The whole text of a streamed answer.
struct TextComplete {
    QString streamId;
    QString text;
    bool operator==(const TextComplete&) const = default;
};
// The agent is working (a tool runs).
struct Busy {
    QString label;
    bool operator==(const Busy&) const = default;
};
// Speech recognised in the room, the user's or the agent's (built by the engine).
struct Transcript {
    bool user = false;
    QString id;
    QString text;
    bool isFinal = false;
    bool operator==(const Transcript&) const = default;
};
// The agent's state attribute changed (built by the engine).
struct AgentState {
    QString state;
    bool operator==(const AgentState&) const = default;
};
// The page's microphone went on or off (built by the engine).
struct MicChanged {
    bool on = false;
    bool operator==(const MicChanged&) const = default;
};
// The user started or stopped speaking (built by the engine).
struct UserSpeaking {
    bool speaking = false;
    bool operator==(const UserSpeaking&) const = default;
};
// Audio levels of the agent and the user, 0...1 (built by the engine).
struct Levels {
    double kova = 0;
    double user = 0;
    bool operator==(const Levels&) const = default;
};
// The engine's status changed to a different value.
struct Status {
    KovaStatus status = KovaStatus::idle;
    bool operator==(const Status&) const = default;
};
// The agent reported a problem; `message` is shown to the user.
struct Failure {
    QString message;
    bool operator==(const Failure&) const = default;
};
// The agent finished its turn.
struct Done {
    bool operator==(const Done&) const = default;
};
} // namespace message

// Everything the engine reports: agent messages (KovaProtocol::parse) and the
// engine's own events, as plain values.
using KovaMessage = std::variant<message::TextChunk, message::TextComplete, message::Busy, KovaResults,
                                 KovaConfirmation, KovaCard, message::Transcript, message::AgentState,
                                 message::MicChanged, message::UserSpeaking, message::Levels, message::Status,
                                 message::Failure, message::Done>;

} // namespace nuvaro::assistant
