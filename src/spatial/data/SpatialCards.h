#pragma once

#include "spatial/data/SpatialConversation.h"
#include "spatial/items/SpatialItem.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace nuvaro::spatial::SpatialMap {

// The cards of service records. Each builder reads one row leniently
// (SpatialJSON): a missing or ill-typed value leaves its piece of the card
// out, and only a row without an "id" gives no card. Card ids are
// "{kind}:{record id}#{8 characters}", new for every build (SpatialRecordId).
// Amounts, dates and quantities are written in the user's locale. Pure;
// any thread.

// A contact: title its name, e-mail or phone ("Unnamed contact"), job title
// and company as subtitle, the lifecycle stage as badge, its photo, the
// rows Email, Phone, Location, Deal stage, Lifetime value and Tags, the
// summary as body; actions: write an e-mail (with an address), write a
// message, open in the web app. `topic` (may be empty) goes into both draft
// prompts.
std::optional<SpatialItem> contact(const QJsonObject& row, const QString& topic = {});

// A signing document: its name ("Untitled contract"), its signing state as
// badge, the rows Sent, Completed and Signers; actions: review it here (a
// UUID id), download the signed PDF (https), open the signing page.
std::optional<SpatialItem> contract(const QJsonObject& row);

// A task: its title ("Untitled task"), status badge, Due and Priority rows,
// the description as body, and one action copying the title.
std::optional<SpatialItem> task(const QJsonObject& row);

// An invoice: "Invoice #<number>", the total as hero, the status as badge,
// the other party (by the user's role on it), the Issued, Due, Paid and
// Amount due rows, one body line per invoice line; actions: open and copy
// its public https page, open it in the web app.
std::optional<SpatialItem> invoice(const QJsonObject& row);

// The card of one chat: its display name, group label and peer's picture,
// the message rows (newest first, as read) as lines oldest first (chatLine),
// "No messages yet." without any; actions: write a message, open the chat.
SpatialItem messages(const SpatialConversation& chat, const QList<QJsonObject>& rows, const QString& me,
                     const QHash<QString, QString>& names);

// The text as an https URL with a host (scheme in any case), or none.
std::optional<QUrl> httpsURL(const std::optional<QString>& text);

} // namespace nuvaro::spatial::SpatialMap
