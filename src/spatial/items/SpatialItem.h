#pragma once

#include "spatial/items/SpatialAction.h"
#include "spatial/items/SpatialKind.h"

#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace nuvaro::spatial {

// One label/value row of a card.
struct SpatialField {
    QString label;
    QString value;
    std::optional<QUrl> link; // the value opens this address when clicked
    bool operator==(const SpatialField&) const = default;
};

// One chat line on a messages card.
struct SpatialMessage {
    QString author; // the sender's display name
    QString text;
    std::optional<QDateTime> date; // when it was sent, if known
    bool isMine = false;           // sent by the signed-in user
    bool operator==(const SpatialMessage&) const = default;
};

// The content of one Spatial card, whatever produced it (the data layer's
// builders, the assistant's answers, the overlay's loading and error
// states). A plain value: every field but the id may change after
// construction, and two items are equal only when all their fields, the id
// included, are.
class SpatialItem {
public:
    SpatialItem(QString id, SpatialKind kind, QString title) : kind(kind), title(std::move(title)), m_id(std::move(id))
    {
    }

    // Unique among the cards shown; fixed at construction.
    const QString& id() const { return m_id; }

    SpatialKind kind;
    QString title;                    // the main line: a name, a number, the request
    std::optional<QString> subtitle;  // the line under the title
    std::optional<QString> hero;      // large line under the title block
    std::optional<QString> badge;     // short status tag in the header
    std::optional<QUrl> avatarURL;    // a person's photo
    QList<SpatialField> fields;       // in display order
    std::optional<QString> body;      // free text: a draft, an answer, an error message
    QList<SpatialMessage> messages;   // in display order
    QList<SpatialAction> actions;     // the card's buttons, in display order
    std::optional<SpatialAction> pending; // the outgoing action the card asks to confirm
    bool editable = false;            // the user may edit `body` before confirming

    friend bool operator==(const SpatialItem&, const SpatialItem&) = default;

    // Ready-made cards, each with a new id: the prefix ("loading-", "error-",
    // "confirm-") and a new UUID in upper-case text. Fields not named stay
    // empty.

    // Kind loading, title `request` unchanged, subtitle "Looking it up in
    // Nuvaro…": shown while a request is answered.
    static SpatialItem loading(const QString& request);
    // Kind error, body `message`, title the request when there is one (an
    // empty one too), else "Couldn't do that".
    static SpatialItem error(const QString& message, const std::optional<QString>& request = std::nullopt);
    // Kind confirmation asking to go ahead with `action`: title its title and
    // "?", `pending` the action, not editable. sendEmail shows "To <address>",
    // one "Subject" row and the body; sendMessage "To <recipient>" and the
    // body; any other action the source card's title as subtitle, when there
    // is a source.
    static SpatialItem confirmation(const SpatialAction& action, const SpatialItem* source = nullptr);

private:
    QString m_id;
};

// What Spatial Mode's hand tracking reports, on the main thread.
namespace hand {
// The tracked hand's pointer, and whether it pinches.
struct Pointer {
    QPointF position;
    bool pinching = false;
    bool operator==(const Pointer&) const = default;
};
// The open-palm gesture that shows or hides Spatial Mode.
struct Toggle {
    bool operator==(const Toggle&) const = default;
};
// The hand is no longer tracked.
struct Lost {
    bool operator==(const Lost&) const = default;
};
} // namespace hand

using SpatialHandEvent = std::variant<hand::Pointer, hand::Toggle, hand::Lost>;

} // namespace nuvaro::spatial
