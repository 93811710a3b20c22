#pragma once

#include "assistant/KovaMessage.h"
#include "spatial/items/SpatialItem.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace nuvaro::spatial {

// What the voice assistant sends during a Spatial Mode turn, as cards: the
// items of a rich result, a confirmation request and the card that follows
// its approval, a free-form card, and the turn's answer. Pure functions
// without state; any thread. Every card built here has an id that begins
// with "kova-", no chat lines and is not editable.
namespace SpatialKova {

// At most this many result items become cards.
inline constexpr int maxCards = 6;

// The web app's personal area ("https://<web app host>/personal"): where a
// payload without a link of its own opens. Made once, on first use.
const QUrl& fallback();

// The cards of the first maxCards items, in their order. Each card's id is
// "kova-" and a new upper-case UUID; its kind comes from kind() of the item's
// type and the results' domain; its one link is the item's url (fallback()
// without one), placed after a review action for a contract whose item id is
// a UUID; the item's metadata fills badge, hero, rows, subtitle and body by
// its kind.
QList<SpatialItem> items(const assistant::KovaResults& results);

// The kind named by a type text, or by `domain` when the type is empty: the
// first key of the kind table ("contact", "person", "crm", "student",
// "invoice", "contract", "document", "chat", "message", "conversation",
// "email", "task", "reminder", "event", "calendar", "meeting", "lesson",
// "note") contained anywhere in the lower-cased text; generic for none.
SpatialKind kind(const QString& type, const QString& domain);

// The card asking the user to approve an assistant action: id
// "kova-confirm-" and the confirmation's id, title its summary, body its
// details, pending a kovaConfirm(id, approve) action, no buttons.
SpatialItem confirmation(const assistant::KovaConfirmation& confirmation);

// The card once an approval went through: "Done", with the summary.
SpatialItem approved(const assistant::KovaConfirmation& confirmation);

// A free-form card: id "kova-card-" and the card's id. Its url becomes its
// one button; without a url, a card that wants input (fields, or an action
// other than "open") says "Answer this in Nuvaro" and opens fallback(); any
// other card has no button. The card's own actions never become buttons.
SpatialItem item(const assistant::KovaCard& card);

// The answer card of a turn: title the request cut to 120 characters ("Kova"
// without a request), body plain() of the text, or "…" when it is empty.
SpatialItem answer(const QString& id, const std::optional<QString>& request, const QString& text);

// `text` without its inline Markdown (emphasis, code ticks, strikethrough,
// link syntax, backslash escapes); link texts stay, line breaks and all
// other white space are kept. Never fails: unbalanced marks stay as text.
QString plain(const QString& text);

// An ISO 8601 date-time (with a zone, with or without fractional seconds)
// as the locale writes a short month, day, hour and minute, in the system
// time zone; else a text that starts with a "yyyy-MM-dd" day as the short
// month and day; else none.
std::optional<QString> date(const QString& text);

// `text` trimmed of white space and line breaks; when it then has more than
// `maximum` user-perceived characters, its first maximum - 1 and "…".
QString clip(const QString& text, qsizetype maximum);

} // namespace SpatialKova
} // namespace nuvaro::spatial
