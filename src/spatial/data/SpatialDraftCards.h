#pragma once

#include "spatial/data/SpatialConversation.h"
#include "spatial/items/SpatialItem.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace nuvaro::spatial::SpatialMap {

// What the AI writer is asked for a draft, and the cards that carry drafts
// and the outcome of sending them. Pure; any thread.

// The instruction for an e-mail from `sender` ("me" when the user's name is
// unknown) to `name` about `topic` (its first 1,500 characters; empty: a
// check-in), greeting the recipient's first word, signed off with
// `senderFirst` when known, else with a line without a name.
QString emailWriterPrompt(const QString& sender, const std::optional<QString>& senderFirst, const QString& name,
                          const QString& topic);
// The instruction for a one-to-three-sentence chat message to `chatName`.
QString messageWriterPrompt(const QString& sender, const QString& chatName, const QString& topic);

// The editable e-mail draft: titled with the subject, "To <name>", the To
// (with a mailto: link) and Subject rows, the body; actions send it, copy
// the body.
SpatialItem emailDraftItem(const QString& name, const QString& email, const QString& subject, const QString& body);
// The editable chat draft, whose id names the chat as its record
// ("messageDraft:<chat id>#…"): titled with the chat's display name; actions
// send it to that chat, copy the text.
SpatialItem messageDraftItem(const SpatialConversation& chat, const QString& body);

// "Message sent to <name>" with the text and, when it can be formed, the
// chat's link in the web app.
SpatialItem messageSentItem(const SpatialConversation& chat, const QString& text);
// "Email sent" to the address, with the subject and, when the mailbox named
// one, the sending address.
SpatialItem emailSentItem(const QString& email, const QString& subject, const std::optional<QString>& from);
// "Opened in your mail app": the e-mail went to the desktop's mail app.
SpatialItem emailHandedOffItem(const QString& email);

// The key under which a chat draft keeps its message id: the source card's
// id, the chat's id and the SHA-256 of the trimmed text (a short hash could
// let another text reuse an id that the service would then drop).
QString draftKey(const QString& source, const QString& chatId, const QString& text);

// A "mailto:" link for the desktop's mail app: the address path-encoded,
// subject and body query-encoded with "&", "=", "+", "?" and "#" encoded
// too; none when it would be longer than 32,000 characters.
std::optional<QUrl> mailtoURL(const QString& to, const QString& subject, const QString& body);

// The webmail endpoint for the configured value: an https URL whose host is
// the default's or a subdomain of the service's domain; anything else gives
// the default (and `accepted` false), so that table data alone never decides
// where the access token goes.
struct WebmailChoice {
    QUrl url;
    bool accepted = false;
};
WebmailChoice webmailEndpoint(const std::optional<QString>& configured, const QUrl& defaultUrl,
                              const QString& serviceDomain);

// The "Cookie" value that gives back the name=value pairs of the
// "Set-Cookie" fields (attributes dropped); empty without any.
QByteArray cookieHeader(const QList<QByteArray>& setCookies);

} // namespace nuvaro::spatial::SpatialMap
