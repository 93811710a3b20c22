#pragma once

#include "spatial/data/SpatialConversation.h"
#include "spatial/items/SpatialItem.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace nuvaro::spatial::SpatialMap {

// Which rows the user meant, decided on this side: texts are compared in
// their folded form (SpatialJSON::fold: case and accents ignored, white
// space collapsed), "contains" meaning a literal substring of it. Pure;
// never fail.

// The signing document's "document_name", else one of its "submitters"'
// "name" or "email", contains the query.
bool contractMatches(const QJsonObject& row, const QString& query);

// The signing state shown on a contract: "Signed" for the status "signed"
// or "completed", "Declined", "Expired" (any case); otherwise "Awaiting
// signature" when a submitter has a "signingUrl" (a text not blank, or a
// number), else "Draft".
QString contractState(const std::optional<QString>& status, const QList<QJsonObject>& submitters);

// The invoice carries the number as the user said it ("#INV-0042", "42"):
// its "display_number" equal to it (case and surrounding "#" ignored), its
// "number" equal to the said digits, or the digits of both equal as
// integers (leading zeros ignored; digits beyond 64 bits never equal).
bool invoiceMatchesNumber(const QJsonObject& row, const QString& number);

// The invoice's "business_name", "recipient_email" or "display_number", or
// the "business_name", person name, "username", "email" or "legal_name" of
// its "counterparty", "recipient" or "issuer" object, contains the party.
bool invoiceMatchesParty(const QJsonObject& row, const QString& party);

// The contact rows whose "name" is the cleaned query, else those whose
// name's first word is; in input order. None for a query that cleans to
// nothing.
QList<QJsonObject> exactContacts(const QList<QJsonObject>& rows, const QString& query);

// One chat-message row as a line of a messages card, or none for a system
// message, one the user deleted for themselves, or one without text. `me`
// is the user's id in lower case; `names` maps sender ids to names. The
// author is "You" for the user's own lines, else the sender's name from
// `names`, the row's "sender_display_name", the chat's peer, "Someone".
std::optional<SpatialMessage> chatLine(const QJsonObject& row, const QString& me, const QHash<QString, QString>& names,
                                       const SpatialConversation& chat);

// Invoice rows newest "created_at" first, undated rows last, ties in their
// order.
bool invoiceRowBefore(const QJsonObject& a, const QJsonObject& b);
void sortInvoiceRows(QList<QJsonObject>& rows);

// The detail lookups of an invoice list finish in any order; each gives its
// row's position and a card (or none). Sorted by position, the cards are in
// the rows' order again.
using DetailResult = QPair<int, std::optional<SpatialItem>>;
void sortDetailResults(QList<DetailResult>& results);

// The address in the card's first "Email" or "To" field (that field ends
// the search even without one); none without such a field.
std::optional<QString> emailField(const SpatialItem& item);

// The name written in front of the address's first occurrence in `text`
// ("Bob <bob@x.example>" gives "Bob"), cleaned; none when the address is
// not in the text or nothing is in front of it.
std::optional<QString> nameBefore(const QString& email, const QString& text);

} // namespace nuvaro::spatial::SpatialMap
