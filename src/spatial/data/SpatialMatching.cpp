/*
 * Decides which fetched rows answer a request and prepares parts of the cards shown for them: it
 * filters contracts and invoices, picks contacts, words chat lines and puts results in order.
 * Fields are read through SpatialJSON's lenient readers, so a missing one counts as empty or as no
 * candidate instead of failing. Nothing is kept between calls. For an invoice request the order
 * matters: rows are filtered and go through sortInvoiceRows() before their details are looked up,
 * and sortDetailResults() follows once the lookups have answered.
 */
#include "spatial/data/SpatialMatching.h"

#include "spatial/data/SpatialIntentParser.h"
#include "spatial/data/SpatialJSON.h"
#include "spatial/data/SpatialRowFormat.h"

#include <algorithm>

namespace nuvaro::spatial::SpatialMap {
namespace {

// A missing or blank field folds to the empty text, which contains no query except an empty one.
QString folded(const QJsonObject& row, const char* key)
{
    return SpatialJSON::fold(SpatialJSON::str(row.value(QLatin1String(key))).value_or(QString()));
}

// The numeric characters of `text`, in order (any script's).
QString numerals(const QString& text)
{
    QString out;
    for (const QChar c : text)
        if (c.isNumber())
            out.append(c);
    return out;
}

// A run of numerals as a 64-bit integer; none for a character without a
// digit value (a fraction, a Roman numeral) or beyond 64 bits.
std::optional<qint64> integerOf(const QString& run)
{
    if (run.isEmpty())
        return std::nullopt;
    QByteArray digits;
    for (const QChar c : run) {
        // Digits of other scripts are rewritten in ASCII before the conversion, so Arabic-Indic
        // digits for 42 compare equal to "42".
        const int digit = c.digitValue();
        if (digit < 0)
            return std::nullopt;
        digits.append(char('0' + digit));
    }
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// Only the ends are trimmed: "#42#" gives "42", "a#1" stays whole, and a text of nothing but "#"
// becomes empty.
QString trimHashes(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('#'))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char('#'))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

bool contractMatches(const QJsonObject& row, const QString& query)
{
    // An empty query is contained in every text, so it would match each row; contracts() therefore
    // calls this only with a term that isn't empty.
    const QString q = SpatialJSON::fold(query);
    if (folded(row, "document_name").contains(q))
        return true;
    const QList<QJsonObject> submitters = SpatialJSON::dicts(row.value(QLatin1String("submitters")));
    return std::any_of(submitters.begin(), submitters.end(), [&](const QJsonObject& submitter) {
        return folded(submitter, "name").contains(q) || folded(submitter, "email").contains(q);
    });
}

QString contractState(const std::optional<QString>& status, const QList<QJsonObject>& submitters)
{
    // A status that is missing or not listed here decides nothing; the submitters do then.
    if (status) {
        const QString s = status->toLower();
        if (s == QLatin1String("signed") || s == QLatin1String("completed"))
            return QStringLiteral("Signed");
        if (s == QLatin1String("declined"))
            return QStringLiteral("Declined");
        if (s == QLatin1String("expired"))
            return QStringLiteral("Expired");
    }
    // str() is exactly "a text not blank, or a number that is no boolean".
    const bool awaiting = std::any_of(submitters.begin(), submitters.end(), [](const QJsonObject& submitter) {
        return SpatialJSON::str(submitter.value(QLatin1String("signingUrl"))).has_value();
    });
    return awaiting ? QStringLiteral("Awaiting signature") : QStringLiteral("Draft");
}

bool invoiceMatchesNumber(const QJsonObject& row, const QString& number)
{
    const QString q = trimHashes(number.toLower());
    // "#INV-0042" makes q "inv-0042" and qd "0042", which reads as 42. A row with the number 42 or
    // the display number "INV-42" then matches.
    const QString qd = numerals(q);
    const QString d = SpatialJSON::str(row.value(QLatin1String("display_number"))).value_or(QString()).toLower();
    if (!d.isEmpty() && d == q)
        return true;
    const std::optional<qint64> n = SpatialJSON::int64(row.value(QLatin1String("number")));
    // None when the user said no digits; both integer comparisons then fail and only an equal
    // display number counts.
    const std::optional<qint64> qn = integerOf(qd);
    if (n && qn && *n == *qn)
        return true;
    // All digits of the display number are joined: "INV-2024-0042" counts as 20240042 and doesn't
    // equal a said "42". Such a row can still match through its "number" above.
    const std::optional<qint64> dn = integerOf(numerals(d));
    return qn && dn && *qn == *dn;
}

bool invoiceMatchesParty(const QJsonObject& row, const QString& party)
{
    const QString q = SpatialJSON::fold(party);
    // Each field stays a candidate of its own, so a party can't match across the end of one field
    // and the start of the next.
    QList<std::optional<QString>> candidates;
    for (const char* key : {"business_name", "recipient_email", "display_number"})
        candidates.append(SpatialJSON::str(row.value(QLatin1String(key))));
    for (const char* side : {"counterparty", "recipient", "issuer"}) {
        const std::optional<QJsonObject> object = SpatialJSON::dict(row.value(QLatin1String(side)));
        if (!object)
            continue;
        candidates.append(SpatialJSON::str(object->value(QLatin1String("business_name"))));
        candidates.append(personName(*object));
        for (const char* key : {"username", "email", "legal_name"})
            candidates.append(SpatialJSON::str(object->value(QLatin1String(key))));
    }
    return std::any_of(candidates.begin(), candidates.end(), [&](const std::optional<QString>& candidate) {
        return candidate && SpatialJSON::fold(*candidate).contains(q);
    });
}

QList<QJsonObject> exactContacts(const QList<QJsonObject>& rows, const QString& query)
{
    // Cleaned before folding, so that "Ann's" looks for the contact "Ann".
    const QString q = SpatialJSON::fold(SpatialIntentParser::clean(query));
    if (q.isEmpty())
        return {};
    QList<QJsonObject> exact, firstWord;
    for (const QJsonObject& row : rows) {
        const QString key = folded(row, "name");
        // For the query "ann", a row named "Ann" is exact and "Ann Lee" a first-word match. A row
        // without a name lands in neither list, since q isn't empty here.
        if (key == q)
            exact.append(row);
        else if (!key.isEmpty() && key.section(QLatin1Char(' '), 0, 0) == q)
            firstWord.append(row);
    }
    // First-word matches count only when no full name matched. A query of several words can't
    // produce any, because the first word of a name holds no space.
    return exact.isEmpty() ? firstWord : exact;
}

std::optional<SpatialMessage> chatLine(const QJsonObject& row, const QString& me, const QHash<QString, QString>& names,
                                       const SpatialConversation& chat)
{
    // A row without a type is treated as text.
    const QString type = SpatialJSON::str(row.value(QLatin1String("message_type"))).value_or(QStringLiteral("text"));
    if (type == QLatin1String("system"))
        return std::nullopt;
    for (const QJsonValue& user : SpatialJSON::arr(row.value(QLatin1String("deleted_for_users")))) {
        const std::optional<QString> id = SpatialJSON::str(user);
        if (id && id->toLower() == me)
            return std::nullopt;
    }
    const std::optional<QString> sender = SpatialJSON::str(row.value(QLatin1String("sender_id")));
    const QString senderKey = sender ? sender->toLower() : QString();
    // A row without a sender is never the user's own, whatever `me` holds.
    const bool mine = sender && senderKey == me;

    const std::optional<QString> content = SpatialJSON::str(row.value(QLatin1String("content")));
    // Text rows show their content; other types show what mediaLabel() makes of the type and
    // content. If that leaves nothing, the row gives no line.
    const QString text = type == QLatin1String("text") ? content.value_or(QString()) : mediaLabel(type, content);
    if (text.isEmpty())
        return std::nullopt;

    // The lookup uses the lower-cased sender id, so `names` must be keyed in lower case, as
    // thread() does it.
    QString author;
    if (mine)
        author = QStringLiteral("You");
    else if (sender && names.contains(senderKey))
        author = names.value(senderKey);
    else if (const std::optional<QString> shown = SpatialJSON::str(row.value(QLatin1String("sender_display_name"))))
        author = *shown;
    else
        author = chat.peerName.value_or(QStringLiteral("Someone"));

    return SpatialMessage{author, text, SpatialJSON::date(row.value(QLatin1String("created_at"))), mine};
}

bool invoiceRowBefore(const QJsonObject& a, const QJsonObject& b)
{
    const std::optional<QDateTime> da = SpatialJSON::date(a.value(QLatin1String("created_at")));
    const std::optional<QDateTime> db = SpatialJSON::date(b.value(QLatin1String("created_at")));
    // An undated row is never before another, so two undated rows count as equal. This keeps the
    // strict ordering that the sort requires.
    if (!da)
        return false;
    return !db || *da > *db;
}

// Being stable, the sort leaves issued invoices ahead of received ones with the same time, as
// invoices() appends them in that order.
void sortInvoiceRows(QList<QJsonObject>& rows) { std::stable_sort(rows.begin(), rows.end(), invoiceRowBefore); }

void sortDetailResults(QList<DetailResult>& results)
{
    // Only the positions are compared; the cards need no order of their own.
    std::stable_sort(results.begin(), results.end(),
                     [](const DetailResult& a, const DetailResult& b) { return a.first < b.first; });
}

std::optional<QString> emailField(const SpatialItem& item)
{
    for (const SpatialField& field : item.fields)
        if (field.label == QLatin1String("Email") || field.label == QLatin1String("To"))
            return SpatialIntentParser::emailAddress(field.value);
    return std::nullopt;
}

std::optional<QString> nameBefore(const QString& email, const QString& text)
{
    const qsizetype at = email.isEmpty() ? -1 : text.indexOf(email);
    if (at < 0)
        return std::nullopt;
    QString before = text.left(at);
    static constexpr QStringView kEnds = u" <(\"";
    while (!before.isEmpty() && kEnds.contains(before.front()))
        before.remove(0, 1);
    while (!before.isEmpty() && kEnds.contains(before.back()))
        before.chop(1);
    const QString name = SpatialIntentParser::clean(before);
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

} // namespace nuvaro::spatial::SpatialMap
