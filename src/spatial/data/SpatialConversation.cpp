/*
 * Turns summary rows into chat values and decides which chat or contact a spoken name means. A row
 * becomes a SpatialConversation through fromRow(), and its displayName() is the string that
 * ranked() compares with the wanted name; match() and exact() both read that ranking, the second
 * with a threshold. pickEmailRecipient() makes a similar choice among contact rows, and the
 * remaining functions word the errors for a name that fits several chats or none.
 */
#include "spatial/data/SpatialConversation.h"

#include "platform/TextRules.h"
#include "spatial/data/SpatialIntentParser.h"
#include "spatial/data/SpatialJSON.h"
#include "spatial/data/SpatialMatching.h"
#include "spatial/data/SpatialRowFormat.h"

#include <algorithm>

namespace nuvaro::spatial {
namespace {

const QString kOneOnOne = QStringLiteral("one_on_one");

// How a chat's folded display name `d` fits the folded name `q`: 4 to 1, 0
// for no fit. Both are folded, so their words are separated by one space.
int tier(const QString& d, const QString& q)
{
    // The tests run from strictest to loosest and the first hit decides: a chat named just
    // "elena", asked for as "elena", is 4 here and does not reach the first-word test.
    if (d == q)
        return 4;
    const QStringList words = d.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!words.isEmpty() && words.first() == q)
        return 3;
    // A wanted name with a space can fit only through the whole name: "acme la" starts "acme
    // launch", but no single word holds a space.
    if (d.startsWith(q) || std::any_of(words.begin(), words.end(), [&](const QString& w) { return w.startsWith(q); }))
        return 2;
    // The length limit keeps short fragments from hitting the middle of words: "ann" does not fit
    // "joanna", while "anna" does, with 1.
    if (platform::text::graphemeCount(q) >= 4 && d.contains(q))
        return 1;
    return 0;
}

} // namespace

std::optional<SpatialConversation> SpatialConversation::fromRow(const QJsonObject& row)
{
    const std::optional<QString> id = SpatialJSON::str(row.value(QLatin1String("conversation_id")));
    if (!id)
        return std::nullopt;
    SpatialConversation chat;
    chat.id = *id;
    // A row without a type counts as one-on-one, so its peer's name comes first in displayName()
    // and it gets the extra point in ranked().
    chat.type = SpatialJSON::str(row.value(QLatin1String("conversation_type"))).value_or(kOneOnOne);
    chat.name = SpatialJSON::str(row.value(QLatin1String("conversation_name")));
    chat.peerId = SpatialJSON::str(row.value(QLatin1String("other_participant_id")));
    chat.peerName = SpatialJSON::str(row.value(QLatin1String("other_participant_name")));
    chat.peerAvatar = SpatialJSON::str(row.value(QLatin1String("other_participant_avatar")));
    for (const QJsonObject& member : SpatialJSON::dicts(row.value(QLatin1String("members")))) {
        const std::optional<QString> userId = SpatialJSON::str(member.value(QLatin1String("user_id")));
        const std::optional<QString> name = SpatialMap::personName(member);
        if (userId && name)
            chat.memberNames.insert(*userId, *name);
    }
    return chat;
}

QString SpatialConversation::displayName() const
{
    if (type == kOneOnOne && peerName)
        return *peerName;
    if (name)
        return *name;
    if (peerName)
        return *peerName;
    if (!memberNames.isEmpty()) {
        // The map yields the names in user id order; sorting makes the label depend on the names
        // alone.
        QStringList names = memberNames.values();
        std::sort(names.begin(), names.end());
        return names.mid(0, 3).join(QStringLiteral(", "));
    }
    return QStringLiteral("Chat");
}

std::optional<QString> SpatialConversation::groupLabel() const
{
    if (type != QLatin1String("group"))
        return std::nullopt;
    // memberNames holds only members with both an id and a name, so with 0 or 1 entries no number
    // is shown.
    if (memberNames.size() < 2)
        return QStringLiteral("Group chat");
    return QStringLiteral("Group \u00b7 %1 people").arg(memberNames.size());
}

SpatialConversation::Ranking SpatialConversation::ranked(const QList<SpatialConversation>& chats, const QString& name)
{
    Ranking best;
    const QString q = SpatialJSON::fold(SpatialIntentParser::clean(name));
    if (q.isEmpty())
        return best;
    for (const SpatialConversation& chat : chats) {
        const int t = tier(SpatialJSON::fold(chat.displayName()), q);
        // Doubling makes room for the one-on-one point without letting it overturn a tier: tier 4
        // gives 8 or 9 and tier 3 gives 6 or 7, so a group's equal name (8) still beats a
        // one-on-one first-word hit (7).
        const int score = t == 0 ? 0 : 2 * t + (chat.type == kOneOnOne ? 1 : 0);
        if (score == 0 || score < best.score)
            continue;
        // A better score drops what was collected so far: scores 5, 7, 7 in this order end with
        // the two chats at 7.
        if (score > best.score) {
            best.score = score;
            best.matches.clear();
        }
        best.matches.append(chat);
    }
    return best;
}

QList<SpatialConversation> SpatialConversation::match(const QList<SpatialConversation>& chats, const QString& name)
{
    return ranked(chats, name).matches;
}

QList<SpatialConversation> SpatialConversation::exact(const QList<SpatialConversation>& chats, const QString& name,
                                                      bool fullNameOnly)
{
    Ranking ranking = ranked(chats, name);
    // A score of 8 or 9 needs tier 4, and 7 needs a one-on-one chat at tier 3. Only the top score
    // survives ranked(), so a one-on-one chat of this name (9) hides a group of the same name (8).
    if (ranking.score >= (fullNameOnly ? 8 : 7))
        return std::move(ranking.matches);
    return {};
}

SpatialResult<SpatialEmailRecipient> pickEmailRecipient(const QList<QJsonObject>& rows, const QString& who)
{
    if (rows.isEmpty())
        return SpatialDataError::notFound(QStringLiteral("No contact called \u201c%1\u201d in your Nuvaro contacts.").arg(who));
    const QList<QJsonObject> exact = SpatialMap::exactContacts(rows, who);
    SpatialEmailRecipient recipient;
    if (exact.size() != 1) {
        // Several exact matches narrow the choice to themselves; without one, the user chooses
        // among all rows, even if there is just one. The empty email makes isOne() false.
        recipient.candidates = exact.isEmpty() ? rows : exact;
        return recipient;
    }
    const std::optional<QString> name = SpatialJSON::str(exact.first().value(QLatin1String("name")));
    const std::optional<QString> email = SpatialJSON::str(exact.first().value(QLatin1String("email")));
    if (!email)
        return SpatialDataError::notFound(name.value_or(who) + QStringLiteral(" has no email address in your contacts."));
    recipient.name = name.value_or(*email);
    recipient.email = *email;
    return recipient;
}

SpatialDataError ambiguousChat(const QString& name, const QStringList& displayNames)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the name stays plain
    // text.
    return SpatialDataError::ambiguous(QStringLiteral("More than one chat matches \u201c%1\u201d: %2. Say the full name.")
                                           .arg(name, displayNames.mid(0, 4).join(QStringLiteral(", "))));
}

SpatialDataError ambiguousChat(const QString& name, const QList<SpatialConversation>& chats)
{
    QStringList names;
    for (const SpatialConversation& chat : chats)
        names.append(chat.displayName());
    return ambiguousChat(name, names);
}

SpatialDataError noChat(const QString& name)
{
    return SpatialDataError::notFound(
        QStringLiteral("No Nuvaro chat with \u201c%1\u201d. Start one in Nuvaro first.").arg(name));
}

} // namespace nuvaro::spatial
