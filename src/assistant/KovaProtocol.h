#pragma once

#include "assistant/KovaMessage.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QStringList>

#include <chrono>

namespace nuvaro::assistant {

// The application's side of the agent's message vocabulary: the protocol's
// constants, the parser of the objects the engine page posts, the user id of
// an access token and the exact form of every object sent towards the agent.
// Pure functions without state; reentrant.
namespace KovaProtocol {

// The service's API base (https); base of the RPC paths.
QUrl api();
// The real-time media server (wss), handed to the engine page's connect call.
QUrl livekitURL();

// Facts of the real-time framework and the agent that the page script acts on.
inline constexpr QLatin1String topic{"lk.chat"};
inline constexpr QLatin1String authMethod{"kova.auth.v1"};
inline constexpr QLatin1String transcriptionTopic{"lk.transcription"};
inline constexpr QLatin1String agentStateAttribute{"lk.agent.state"};
// How long a client waits for the agent to join the room.
inline constexpr std::chrono::milliseconds agentJoinTimeout{20'000};
inline constexpr std::chrono::milliseconds agentReadyGrace{1'500};
// Age after which the engine hands the page a fresh user token before a send.
inline constexpr std::chrono::milliseconds jwtResendAfter{2'700'000};
inline constexpr QLatin1String docViewCapability{"doc_view"};
// "avatar_emotion", "auth_rpc".
QStringList capabilities();
// capabilities() followed by docViewCapability: what this client announces.
QStringList desktopCapabilities();

// The RPC that gives the room token.
inline constexpr QLatin1String tokenRpc{"generate_livekit_token"};

// One object posted by the engine page to a message; none when it is no
// message of this vocabulary ("type" missing, not a text, or unknown, letter
// case counting) or lacks what its type needs: a text "chunk" for
// "text_chunk", a non-empty "confirmation_id" for "confirmation_request", a
// non-empty "card_id" for "ui_card". Every other member that is missing or of
// the wrong JSON kind takes its default. Only "text_chunk", "text_complete",
// "agent_busy", "rich_response", "confirmation_request", "ui_card", "error"
// and "agent_done" are read; the engine's own page events never come here.
// A result item without an "id" gets a new upper-case UUID text.
std::optional<KovaMessage> parse(const QJsonObject& object);

// A JSON object's scalar members as texts: non-empty strings unchanged,
// Booleans "true"/"false", numbers in their shortest form (whole ones without
// a decimal point). Empty strings, nulls, arrays and objects are left out;
// anything but an object (Undefined included) gives an empty map.
QMap<QString, QString> scalars(const QJsonValue& value);

// The user id (a lower-case UUID text) in the payload of an access token: the
// first of "user_id", "sub" and "id" that holds a 36-character hyphenated
// UUID. None when the token has no second piece, the payload is not
// base64url of a JSON object, or no claim qualifies. Nothing is verified:
// the id only names the room.
std::optional<QString> userId(const QString& jwt);

// Outgoing objects, published by the engine through the page.
// {"type": "selection_update", "selection": selection or null}
QJsonObject selectionUpdate(const std::optional<QJsonObject>& selection);
// {"type": "confirmation_response", "confirmation_id", "confirmed"}
QJsonObject confirmationResponse(const KovaConfirmation& confirmation, bool confirmed);
// {"type": "card_response", "version": 1, "card_id", "kind", "action", "values": {}}
QJsonObject cardResponse(const KovaCard& card, const QString& action);

// The session metadata: this machine's time zone, "desktop", persisted turns
// and desktopCapabilities().
QJsonObject sessionMetadata();
// The parameters of tokenRpc for `userId` (from userId()) at `now`: the room
// "kova-agent-<user>-<ms since 1970>", the identity "user-<user>", an hour's
// token that may publish, subscribe and send data, and sessionMetadata() as
// compact JSON text in "p_metadata".
QJsonObject tokenRequest(const QString& userId, const QDateTime& now);

} // namespace KovaProtocol
} // namespace nuvaro::assistant
