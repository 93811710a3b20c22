#pragma once

#include <QString>

#include <optional>

namespace nuvaro::spatial::SpatialMap {

// The requests the draft buttons of contact and chat cards hand to the AI
// writer, and the tidying of what it writes back. The request texts are
// later read back by the request parser (the recipient after "to", the
// topic after "about") and its address finder, so their wording matters.

// "Write an email to <name>", " <address>" when there is one, " about
// <topic>" when the topic is not empty. A name is outside data: "<", ">"
// and any address in it are left out, so that the address read back is the
// contact's own; a name that leaves nothing is written as the address.
QString emailPrompt(const QString& name, const std::optional<QString>& email, const QString& topic);

// "Write a message to <name>", then " about <topic>" when there is one.
QString messagePrompt(const QString& name, const QString& topic);

// The writer's text without code-fence lines, leading "#"s, "**" and "__",
// trimmed, and without one pair of surrounding double quotes (straight or
// curly).
QString cleanAIText(const QString& text);

// A written e-mail split into its subject (a "Subject: …" line among the
// first three, which goes with the lines before it) and body. Without one,
// the subject is the fallback trimmed, its first character upper-cased, at
// most 71 characters; "Hello" for an empty fallback.
struct EmailDraftText {
    QString subject;
    QString body;
};
EmailDraftText splitEmailDraft(const QString& text, const QString& fallbackSubject);

} // namespace nuvaro::spatial::SpatialMap
