#pragma once

#include "spatial/items/SpatialKind.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace nuvaro::spatial {

// The cases of a SpatialAction: what one card button does.
namespace action {
// An address inside the web app, opened in the application's main window.
struct OpenInApp {
    QUrl url;
    bool operator==(const OpenInApp&) const = default;
};
// An address handed to the system: mail client, phone, browser.
struct OpenExternal {
    QUrl url;
    bool operator==(const OpenExternal&) const = default;
};
// Text for the clipboard.
struct Copy {
    QString text;
    bool operator==(const Copy&) const = default;
};
// Write a draft of `kind` (emailDraft or messageDraft) saying `prompt`.
struct Draft {
    SpatialKind kind = SpatialKind::emailDraft;
    QString prompt;
    bool operator==(const Draft&) const = default;
};
struct SendEmail {
    QString to; // the recipient's address
    QString subject;
    QString body;
    bool operator==(const SendEmail&) const = default;
};
struct SendMessage {
    std::optional<QString> chatId; // the existing chat, when known
    QString recipient;             // display name
    QString body;
    bool operator==(const SendMessage&) const = default;
};
// Answer the assistant's confirmation `id`.
struct KovaConfirm {
    QString id;
    bool approve = false;
    bool operator==(const KovaConfirm&) const = default;
};
// Open a document for review; `source` says where it lives (a submission, a
// template).
struct ReviewDocument {
    QString id;
    QString source;
    bool operator==(const ReviewDocument&) const = default;
};
} // namespace action

using SpatialAction = std::variant<action::OpenInApp, action::OpenExternal, action::Copy, action::Draft,
                                   action::SendEmail, action::SendMessage, action::KovaConfirm,
                                   action::ReviewDocument>;

// The button's text: "Open in Nuvaro", "Email" / "Call" / "Open" by the
// external link's scheme (exactly as the URL reports it), "Copy", "Write
// email" / "Write message", "Send email", "Send message", "Approve" /
// "Deny", "Review".
QString title(const SpatialAction& action);
// The button's symbol name.
QString symbol(const SpatialAction& action);
// True for sendEmail and sendMessage: these never run directly but are first
// shown on a confirmation card.
bool isOutgoing(const SpatialAction& action);

} // namespace nuvaro::spatial
