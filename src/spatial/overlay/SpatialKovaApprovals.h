#pragma once

#include "assistant/KovaMessage.h"
#include "spatial/items/SpatialItem.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>

namespace nuvaro::spatial {

// The assistant's confirmation requests on stage (actions it wants to run
// that the user must approve): each request shows as at most one card and
// is approved or denied at most once. The owner sends the answers through
// the assistant link itself and reports whether an approval got through.
//
// A plain value; main thread. A request is open from present() until
// approved() or deny(); between approve() and approved() it is also under
// way, which blocks a second approval and any denial.
class SpatialKovaApprovals {
public:
    // What present() asks the stage to do.
    struct New {
        SpatialItem card; // a confirmation card to put on stage
        bool operator==(const New&) const = default;
    };
    struct Existing {
        QString cardId; // the card that already shows the same request
        bool operator==(const Existing&) const = default;
    };
    using Presented = std::variant<New, Existing>;

    // A request whose confirmation id is already open gives that card's id
    // and changes nothing (the stored request stays, not the newer copy);
    // any other becomes a card ("kova-confirm-" and the confirmation's id)
    // and is stored under the card's id.
    Presented present(const assistant::KovaConfirmation& confirmation);
    // Whether `cardId` shows an open request.
    bool isKova(const QString& cardId) const { return m_open.contains(cardId); }
    // The request to send as approved, once: none for a card that isn't
    // open or whose approval is already under way.
    std::optional<assistant::KovaConfirmation> approve(const QString& cardId);
    // The assistant took the approval (`ok`) or it could not be sent: the
    // request is forgotten and its card gives way to the "Done" card, or to
    // an error card titled with the summary. None for a card not open.
    std::optional<SpatialItem> approved(const QString& cardId, bool ok);
    // The request to send as denied, forgotten; none for a card not open or
    // whose approval is under way (that can't be denied any more).
    std::optional<assistant::KovaConfirmation> deny(const QString& cardId);

    // The open requests by card id, and those under way.
    const QMap<QString, assistant::KovaConfirmation>& open() const { return m_open; }
    const QSet<QString>& approving() const { return m_approving; }

private:
    QMap<QString, assistant::KovaConfirmation> m_open;
    QSet<QString> m_approving;
};

} // namespace nuvaro::spatial
