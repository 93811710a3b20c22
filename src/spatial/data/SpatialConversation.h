#pragma once

#include "spatial/data/SpatialDataError.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace nuvaro::spatial {

// One chat of the signed-in user as the service's conversation summary
// lists it. A plain value; the service's order of chats (most recently
// active first) is kept by whoever holds a list of them.
struct SpatialConversation {
    QString id{};
    QString type = QStringLiteral("one_on_one"); // "one_on_one", "group", "sms" as the service writes it
    std::optional<QString> name{};               // the chat's own name (groups)
    std::optional<QString> peerId{};             // the other person of a one-on-one chat
    std::optional<QString> peerName{};
    std::optional<QString> peerAvatar{}; // a picture reference, made an address when a card is built
    QMap<QString, QString> memberNames{}; // user id → display name, members with both only

    // The chat of a summary row ("conversation_id", "conversation_type",
    // "conversation_name", "other_participant_*", "members"); none without an
    // id. A member without a usable id or name is skipped; a later member
    // with the same id replaces an earlier one.
    static std::optional<SpatialConversation> fromRow(const QJsonObject& row);

    // The name the chat is shown, prompted and matched under: the peer's
    // name in a one-on-one chat, else the chat's name, else the peer's name,
    // else the first three member names in sorted order joined with ", ",
    // else "Chat".
    QString displayName() const;

    // "Group chat" or "Group · N people" for a chat of type "group" (exactly),
    // none for every other chat.
    std::optional<QString> groupLabel() const;

    // How well the chats fit a spoken or typed name. Each chat's display
    // name, folded, is compared with the cleaned and folded name: 4 equal,
    // 3 its first word equal, 2 a word of it or the whole starting with the
    // name, 1 containing a name of at least four characters. A chat scores
    // twice its tier, plus 1 for a one-on-one chat. The result is the best
    // score and every chat reaching it, in the given order; (0, none) when
    // nothing fits or the name cleans to nothing.
    struct Ranking {
        int score = 0;
        QList<SpatialConversation> matches;
    };
    static Ranking ranked(const QList<SpatialConversation>& chats, const QString& name);

    // The matches of ranked().
    static QList<SpatialConversation> match(const QList<SpatialConversation>& chats, const QString& name);

    // The chats that carry exactly this name: the best matches when they
    // score 8 or more (the whole display name), or, unless `fullNameOnly`, 7
    // (also the first word of a one-on-one chat's name); else none.
    static QList<SpatialConversation> exact(const QList<SpatialConversation>& chats, const QString& name,
                                            bool fullNameOnly);

    bool operator==(const SpatialConversation&) const = default;
};

// Whom an e-mail for a spoken name goes to.
struct SpatialEmailRecipient {
    // Exactly one contact was meant, and it has an address: `name` (the
    // address when the contact has no name) and `email`.
    QString name;
    QString email;
    // Otherwise the contact rows the user must choose among (`name` and
    // `email` empty).
    QList<QJsonObject> candidates;

    bool isOne() const { return !email.isEmpty(); }
};

// The recipient among the contact rows found for `who`: the one exact match
// (SpatialMap::exactContacts) with its address, else the exact matches, else
// every row to choose from. `notFound` without rows ("No contact called
// “who” in your Nuvaro contacts.") and for the one match without an address
// ("<name> has no email address in your contacts.").
SpatialResult<SpatialEmailRecipient> pickEmailRecipient(const QList<QJsonObject>& rows, const QString& who);

// The error for a name that several chats match: "More than one chat
// matches “name”: " and the first four display names joined with ", ", then
// ". Say the full name.".
SpatialDataError ambiguousChat(const QString& name, const QStringList& displayNames);
// The same with the chats' display names.
SpatialDataError ambiguousChat(const QString& name, const QList<SpatialConversation>& chats);

// The error for a name that no chat matches: "No Nuvaro chat with “name”.
// Start one in Nuvaro first.".
SpatialDataError noChat(const QString& name);

} // namespace nuvaro::spatial
