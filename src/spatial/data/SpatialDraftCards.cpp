/*
 * Builds the prompts for the AI writer, the cards for drafts and for the outcome of sending them,
 * and the small strings that sending needs: keys, mailto links, the webmail endpoint and cookie
 * headers. The functions keep no state between calls and do no network work; callers pass in what
 * they have looked up and get a finished value back. Drafts are marked editable and carry send and
 * copy actions, while outcome cards only report what happened.
 */
#include "spatial/data/SpatialDraftCards.h"

#include "spatial/data/SpatialCards.h"
#include "spatial/data/SpatialJSON.h"
#include "spatial/data/SpatialRowFormat.h"
#include "spatial/items/SpatialLinks.h"

#include "platform/Digest.h"
#include "platform/TextRules.h"

#include <QStringList>
#include <QUuid>

namespace nuvaro::spatial::SpatialMap {
namespace {

// Counted in graphemes, so a long topic is never cut inside an accented letter or an emoji. The
// mailto limit below counts the characters of the finished, encoded link instead.
constexpr qsizetype kMaxTopic = 1500;
constexpr qsizetype kMaxMailtoLength = 32000;

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Ends the opening sentence of a prompt. With the connector " about: ", the topic "lunch" gives "
// about: lunch", and an empty topic gives just ".", so no connector is left dangling.
QString aboutOrStop(const QString& connector, const QString& topic)
{
    if (topic.isEmpty())
        return QStringLiteral(".");
    return connector + platform::text::firstGraphemes(topic, kMaxTopic);
}

// What a chat's send action and draft card call it: the display name, with
// the group label after it when there is one.
QString recipientOf(const SpatialConversation& chat)
{
    // A chat named "Ana" with the group label "Team" becomes "Ana · Team"; without a label the
    // name stands alone.
    const QString name = chat.displayName();
    if (const std::optional<QString> group = chat.groupLabel())
        return name + QStringLiteral(" \u00b7 ") + *group;
    return name;
}

// Random rather than derived from the content, so sending the same text twice gives two cards with
// different ids.
QString resultId() { return QStringLiteral("result-") + newUuid(); }

} // namespace

QString emailWriterPrompt(const QString& sender, const std::optional<QString>& senderFirst, const QString& name,
                          const QString& topic)
{
    // The layout asked for here, a "Subject: " line, a blank line and then the body, is what
    // splitEmailDraft() looks for in the reply. Changing this wording means checking that function
    // too.
    QStringList lines{
        QStringLiteral("Write an email from ") + sender + QStringLiteral(" to ") + name +
            aboutOrStop(QStringLiteral(" about: "), topic),
        QStringLiteral("Reply in plain text only: no Markdown, no asterisks, no placeholders in square brackets."),
        QStringLiteral("The first line must be \"Subject: \" followed by a short subject. Then one blank line, then "
                       "the body."),
        QStringLiteral("Greet ") + firstName(name) + QStringLiteral(" by first name. Keep the body under 150 words."),
    };
    if (topic.isEmpty())
        lines.append(QStringLiteral("The user did not say what it is about: write a short, friendly check-in."));
    // Without a known first name the writer is told to leave the name out, in keeping with the ban
    // on bracketed placeholders above.
    if (senderFirst)
        lines.append(QStringLiteral("Sign off with \"") + *senderFirst + QStringLiteral("\"."));
    else
        lines.append(QStringLiteral("End with a short sign-off line and no name."));
    return lines.join(u'\n');
}

QString messageWriterPrompt(const QString& sender, const QString& chatName, const QString& topic)
{
    QStringList lines{
        QStringLiteral("Write a chat message from ") + sender + QStringLiteral(" to ") + chatName +
            aboutOrStop(QStringLiteral(" saying: "), topic),
        QStringLiteral("Plain text only, no Markdown. One to three short sentences."),
        QStringLiteral("No greeting line, no sign-off, no quotation marks around it."),
    };
    if (topic.isEmpty())
        lines.append(QStringLiteral("The user did not say what it is about: write a short, friendly hello."));
    return lines.join(u'\n');
}

SpatialItem emailDraftItem(const QString& name, const QString& email, const QString& subject, const QString& body)
{
    SpatialItem card(QStringLiteral("emailDraft-") + newUuid(), SpatialKind::emailDraft, subject);
    card.subtitle = QStringLiteral("To ") + name;
    std::optional<QUrl> link;
    // Strict parsing refuses an address that does not form a valid URL. The "To" row is then still
    // shown, only without a link.
    const QUrl mailto(QStringLiteral("mailto:") + email, QUrl::StrictMode);
    if (mailto.isValid())
        link = mailto;
    card.fields = {SpatialField{QStringLiteral("To"), email, link},
                   SpatialField{QStringLiteral("Subject"), subject, std::nullopt}};
    card.body = body;
    // The body is handed over three times: to the card for display, to the send action and to the
    // copy action. Code that changes the shown text has to keep the actions in step.
    card.actions = {action::SendEmail{email, subject, body}, action::Copy{body}};
    card.editable = true;
    return card;
}

SpatialItem messageDraftItem(const SpatialConversation& chat, const QString& body)
{
    const QString name = chat.displayName();
    const std::optional<QString> group = chat.groupLabel();
    SpatialItem card(SpatialRecordId::make(QStringLiteral("messageDraft"), chat.id), SpatialKind::messageDraft, name);
    // In a chat with a group label the subtitle is that label, and a "Chat" row repeats it below;
    // otherwise the subtitle says who the message is for.
    card.subtitle = group ? *group : QStringLiteral("Message to ") + name;
    card.avatarURL = avatarURL(chat.peerAvatar);
    card.fields.append(SpatialField{QStringLiteral("To"), name, std::nullopt});
    if (group)
        card.fields.append(SpatialField{QStringLiteral("Chat"), *group, std::nullopt});
    card.body = body;
    card.actions = {action::SendMessage{chat.id, recipientOf(chat), body}, action::Copy{body}};
    card.editable = true;
    return card;
}

SpatialItem messageSentItem(const SpatialConversation& chat, const QString& text)
{
    SpatialItem card(resultId(), SpatialKind::result, QStringLiteral("Message sent to ") + chat.displayName());
    card.body = text;
    // The card is complete without the link; when no link can be formed it simply has no action.
    if (const std::optional<QUrl> link = SpatialLinks::conversation(chat.id))
        card.actions.append(action::OpenInApp{*link});
    return card;
}

SpatialItem emailSentItem(const QString& email, const QString& subject, const std::optional<QString>& from)
{
    SpatialItem card(resultId(), SpatialKind::result, QStringLiteral("Email sent"));
    card.subtitle = QStringLiteral("To ") + email;
    card.fields.append(SpatialField{QStringLiteral("Subject"), subject, std::nullopt});
    if (from)
        card.fields.append(SpatialField{QStringLiteral("From"), *from, std::nullopt});
    return card;
}

SpatialItem emailHandedOffItem(const QString& email)
{
    SpatialItem card(resultId(), SpatialKind::result, QStringLiteral("Opened in your mail app"));
    card.subtitle = QStringLiteral("You don't have a Nuvaro mailbox, so the draft to ") + email +
                    QStringLiteral(" opened in your mail app.");
    return card;
}

QString draftKey(const QString& source, const QString& chatId, const QString& text)
{
    // Trimming first means that "Hi" and "Hi" followed by a line break share a key, while any
    // change inside the text gives a new one.
    const QByteArray hash = platform::Digest::hexOf(platform::Digest::Algorithm::Sha256, text.trimmed().toUtf8());
    return source + QLatin1Char('|') + chatId + QLatin1Char('|') + QString::fromLatin1(hash);
}

std::optional<QUrl> mailtoURL(const QString& to, const QString& subject, const QString& body)
{
    // What the query and path of a URL may hold as they are, beyond
    // letters, digits and "-._~"; the query's loses "&", "=", "+", "?" and
    // "#", which would end or split the field.
    static const QByteArray queryKept = QByteArrayLiteral("!$'()*,/:;@");
    // "&", "=" and "+" have no special role in the path, so they stay readable there. "?" and "#"
    // would end the path, so they are missing from this list and get encoded.
    static const QByteArray pathKept = QByteArrayLiteral("!$&'()*+,/:=@");
    // The subject "Q&A" is written as "Q%26A"; a bare "&" would end the subject and start another
    // field.
    const QString text = QStringLiteral("mailto:") + QString::fromLatin1(to.toUtf8().toPercentEncoding(pathKept)) +
                         QStringLiteral("?subject=") +
                         QString::fromLatin1(subject.toUtf8().toPercentEncoding(queryKept)) +
                         QStringLiteral("&body=") + QString::fromLatin1(body.toUtf8().toPercentEncoding(queryKept));
    // Checked after encoding because that is where the length grows: "é" is two UTF-8 bytes and
    // takes six characters, "%C3%A9".
    if (text.size() > kMaxMailtoLength)
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

WebmailChoice webmailEndpoint(const std::optional<QString>& configured, const QUrl& defaultUrl,
                              const QString& serviceDomain)
{
    if (const std::optional<QUrl> url = httpsURL(configured)) {
        const QString host = url->host().toLower();
        const QString domain = serviceDomain.toLower();
        // The added dot makes the suffix test stop at a label boundary: for the domain "x.test",
        // "mail.x.test" passes but "mailx.test" does not. The bare domain passes only if it is the
        // default host. With an empty domain the suffix would be a lone dot, so that case is ruled
        // out first.
        const bool ours = host == defaultUrl.host().toLower() ||
                          (!domain.isEmpty() && host.endsWith(QLatin1Char('.') + domain));
        if (ours)
            return WebmailChoice{*url, true};
    }
    return WebmailChoice{defaultUrl, false};
}

QByteArray cookieHeader(const QList<QByteArray>& setCookies)
{
    QList<QByteArray> pairs;
    for (const QByteArray& field : setCookies) {
        // The pair is what stands before the first semicolon: "sid=abc; Path=/; Secure" gives
        // "sid=abc".
        const QByteArray pair = field.split(';').first().trimmed();
        // The position must be above zero, so a field without "=" or with nothing before it is
        // dropped, while "sid=" with an empty value is kept. Repeated names are not merged and the
        // order stays.
        if (pair.indexOf('=') > 0)
            pairs.append(pair);
    }
    return pairs.join("; ");
}

} // namespace nuvaro::spatial::SpatialMap
