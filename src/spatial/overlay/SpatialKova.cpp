/*
 * Builds Spatial Mode cards from the assistant's payloads, with the text helpers they need.
 * items() sends each result through card(), which settles kind, link and actions before enrich()
 * lets the metadata override the rest by that kind. Missing or unreadable metadata is no error:
 * value(), link() and date() give none, and the row is left out, loses its link or shows the raw
 * text. Between calls only constants and formatters made on first use are kept.
 */
#include "spatial/overlay/SpatialKova.h"

#include "overlays/InlineMarkdown.h"
#include "platform/LocaleFormat.h"
#include "platform/TextRules.h"
#include "spatial/items/SpatialLinks.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <array>
#include <utility>

namespace nuvaro::spatial::SpatialKova {
namespace {

using assistant::KovaCard;
using assistant::KovaConfirmation;
using assistant::KovaResults;
using platform::LocaleFormat::DateFormatter;

// Translations are looked up under the context "SpatialKova"; under another name the lookup misses
// and the English source text is shown.
QString tr(const char* source) { return QCoreApplication::translate("SpatialKova", source); }

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Takes the hyphenated 8-4-4-4-12 form in either case; a braced or unhyphenated UUID fails.
bool isUuid(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return pattern.match(text).hasMatch();
}

// Row order decides ties, since kind() stops at the first key it finds: "contact_message" is a
// contact, not messages. The array size must equal the number of rows; one too many leaves a null
// key at the end, which matches any text.
const std::array<std::pair<const char*, SpatialKind>, 18>& kindTable()
{
    static const std::array<std::pair<const char*, SpatialKind>, 18> table{{
        {"contact", SpatialKind::contact},
        {"person", SpatialKind::contact},
        {"crm", SpatialKind::contact},
        {"student", SpatialKind::contact},
        {"invoice", SpatialKind::invoice},
        {"contract", SpatialKind::contract},
        {"document", SpatialKind::contract},
        {"chat", SpatialKind::messages},
        {"message", SpatialKind::messages},
        {"conversation", SpatialKind::messages},
        {"email", SpatialKind::messages},
        {"task", SpatialKind::task},
        {"reminder", SpatialKind::task},
        {"event", SpatialKind::event},
        {"calendar", SpatialKind::event},
        {"meeting", SpatialKind::event},
        {"lesson", SpatialKind::event},
        {"note", SpatialKind::note},
    }};
    return table;
}

// A metadata value trimmed of white space and line breaks; a missing key and
// a blank value read alike, as absent.
std::optional<QString> value(const QMap<QString, QString>& metadata, const char* key)
{
    const auto found = metadata.constFind(QLatin1String(key));
    if (found == metadata.constEnd())
        return std::nullopt;
    QString trimmed = found->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Strict parsing refuses a malformed address instead of repairing it. Empty text is invalid too,
// so callers get none and the row stays plain text.
std::optional<QUrl> link(const QString& text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// Drops the punctuation people write in phone numbers: "+1 (555) 010-0199" becomes "+15550100199".
// The row itself still shows the number as written.
QString telDigits(const QString& phone)
{
    QString digits;
    for (const QChar c : phone) {
        if (c.isNumber() || c == u'+')
            digits += c;
    }
    return digits;
}

// RFC 3986's user-info characters (unreserved and sub-delimiters) stay, all
// else is percent-encoded: an address's "@" and any "?" or "&" in it can't
// reach the mail client as part of the link's syntax.
QString mailtoEncoded(const QString& address)
{
    // Encoding works on the UTF-8 bytes, so "é" becomes "%C3%A9" and the result is plain ASCII,
    // which fromLatin1 reads without loss.
    return QString::fromLatin1(address.toUtf8().toPercentEncoding(QByteArrayLiteral("!$&'()*+,;=")));
}

// Fills a result card from its item's metadata, by the card's kind.
void enrich(SpatialItem& card, const KovaResults::Item& item)
{
    const QMap<QString, QString>& metadata = item.metadata;
    const auto meta = [&](const char* key) { return value(metadata, key); };
    // The badge is set before the kind is looked at, so kinds without rows get it too; contacts
    // lose it again at the end.
    if (!metadata.isEmpty()) {
        if (auto status = meta("status"))
            card.badge = platform::text::capitalizeWords(*status);
    }

    QList<SpatialField> rows;
    switch (card.kind) {
    case SpatialKind::contact:
        card.avatarURL = item.imageURL;
        if (auto phone = meta("phone"))
            rows.append({tr("Phone"), *phone, link(QStringLiteral("tel:") + telDigits(*phone))});
        if (auto email = meta("email"))
            rows.append({tr("Email"), *email, link(QStringLiteral("mailto:") + mailtoEncoded(*email))});
        if (auto company = meta("company"))
            rows.append({tr("Company"), *company, std::nullopt});
        break;
    case SpatialKind::invoice:
        // The amount still due wins over the total. The hero is set even when the invoice ends up
        // with no rows.
        card.hero = meta("amount_due");
        if (!card.hero)
            card.hero = meta("total");
        if (auto recipient = meta("recipient"))
            rows.append({tr("Billed to"), *recipient, std::nullopt});
        // A date that can't be read is shown as it came rather than dropped.
        if (auto due = meta("due_date"))
            rows.append({tr("Due"), date(*due).value_or(*due), std::nullopt});
        break;
    case SpatialKind::event:
        if (auto start = meta("start_at"))
            rows.append({tr("When"), date(*start).value_or(*start), std::nullopt});
        if (auto location = meta("location"))
            rows.append({tr("Where"), *location, std::nullopt});
        if (auto online = meta("online_url")) {
            // Only an encrypted meeting link gets a row of its own.
            const std::optional<QUrl> url = link(*online);
            if (url && url->scheme() == u"https") {
                const QString host = url->host();
                // The row shows only the host and keeps the whole address as its link; an address
                // without a host is shown in full.
                rows.append({tr("Join"), host.isEmpty() ? *online : host, url});
            }
        }
        break;
    default:
        // Other kinds keep the subtitle and body card() gave them.
        return;
    }

    // Subtitle and body are replaced only when at least one row exists. Without rows the item's
    // own texts stay, or the card could be left with nothing but a title.
    if (!rows.isEmpty()) {
        card.fields = rows;
        switch (card.kind) {
        case SpatialKind::contact:
            if (auto stage = meta("lifecycle_stage"))
                card.subtitle = platform::text::capitalizeWords(*stage);
            else if (auto username = meta("username"))
                card.subtitle = QLatin1Char('@') + *username;
            else
                card.subtitle.reset();
            card.body.reset();
            break;
        case SpatialKind::invoice:
            card.subtitle.reset();
            card.body.reset();
            break;
        default: // event
            // Both are assigned even when the key is missing, so an event with rows never keeps
            // the item's own subtitle or description.
            card.subtitle = meta("organizer_name");
            card.body = meta("description");
            break;
        }
    }
    if (card.kind == SpatialKind::contact)
        card.badge.reset();
}

SpatialItem card(const KovaResults::Item& item, const QString& domain)
{
    SpatialItem result(QStringLiteral("kova-") + newUuid(), kind(item.type, domain), item.title);
    result.subtitle = item.subtitle;
    // A description equal to the subtitle is left out, so the same text doesn't appear twice.
    if (item.description && item.description != item.subtitle)
        result.body = item.description;
    result.actions = {SpatialLinks::action(item.url.value_or(fallback()))};
    // The kind may have come from the domain alone. An empty type then counts as a submission, as
    // does any type without "template" in it.
    if (result.kind == SpatialKind::contract && isUuid(item.id)) {
        const QString source =
            item.type.toLower().contains(u"template") ? QStringLiteral("template") : QStringLiteral("submission");
        result.actions.prepend(action::ReviewDocument{item.id.toLower(), source});
    }
    // Runs last because it overwrites the subtitle and body set above.
    enrich(result, item);
    return result;
}

// "yyyy-MM-ddTHH:mm:ss", an optional fraction, then "Z" or an offset: the
// internet date-time, with and without fractional seconds.
std::optional<QDateTime> internetDateTime(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?(?:(Z)|([+-])(\\d{2}):?(\\d{2}))$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return m.captured(group).toInt(); };
    const QDate day(number(1), number(2), number(3));
    // Pads or cuts the fraction to milliseconds: "5" gives "500", "123456" gives "123", and no
    // fraction gives "000".
    const QString fraction = (m.captured(7) + QStringLiteral("000")).left(3);
    const QTime time(number(4), number(5), number(6), fraction.toInt());
    // The pattern checks only digit counts; this refuses values such as 30 February or hour 24.
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    // Stays 0 for "Z". Otherwise it is in seconds east of UTC: "+05:30" gives (5 * 60 + 30) * 60 =
    // 19800, and "-08:00" gives -28800.
    int offset = 0;
    if (m.captured(8).isEmpty()) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 60 + minutes) * 60 * (m.captured(9) == u"-" ? -1 : 1);
    }
    return QDateTime(day, time, QTimeZone(offset)).toUTC();
}

} // namespace

const QUrl& fallback()
{
    static const QUrl url(SpatialLinks::appBase() + QStringLiteral("/personal"));
    return url;
}

// The domain is no second chance: a type that is not empty but matches no key gives generic
// without the domain being tried.
SpatialKind kind(const QString& type, const QString& domain)
{
    const QString text = (type.isEmpty() ? domain : type).toLower();
    for (const auto& [key, kind] : kindTable()) {
        if (text.contains(QLatin1String(key)))
            return kind;
    }
    return SpatialKind::generic;
}

QList<SpatialItem> items(const KovaResults& results)
{
    QList<SpatialItem> cards;
    const qsizetype count = std::min<qsizetype>(results.items.size(), maxCards);
    for (qsizetype i = 0; i < count; ++i)
        cards.append(card(results.items[i], results.domain));
    return cards;
}

SpatialItem confirmation(const KovaConfirmation& confirmation)
{
    // The id derives from the confirmation's id, not from a new UUID, so the same request gives
    // the same card id each time. SpatialKovaApprovals stores the request under it.
    SpatialItem card(QStringLiteral("kova-confirm-") + confirmation.id, SpatialKind::confirmation,
                     confirmation.summary);
    card.subtitle = confirmation.mode == u"voice_or_tap" ? tr("Kova needs your OK. Say yes or no, or tap.")
                                                         : tr("Kova needs your OK");
    card.body = confirmation.details;
    card.pending = action::KovaConfirm{confirmation.id, true};
    return card;
}

SpatialItem approved(const KovaConfirmation& confirmation)
{
    SpatialItem card(QStringLiteral("kova-done-") + newUuid(), SpatialKind::result, tr("Done"));
    card.subtitle = confirmation.summary;
    return card;
}

SpatialItem item(const KovaCard& card)
{
    SpatialItem result(QStringLiteral("kova-card-") + card.id, kind(card.kind, QString()), card.title);
    result.body = card.body;
    // A url wins over wanted input: such a card gets its link and no hint to answer elsewhere.
    if (card.url) {
        result.actions = {SpatialLinks::action(*card.url)};
        return result;
    }
    const bool wantsInput = card.hasFields || std::any_of(card.actions.begin(), card.actions.end(), [](const auto& a) {
                                return a.id != u"open";
                            });
    if (wantsInput) {
        // The card's inputs and choices are the web app's to take.
        result.subtitle = tr("Answer this in Nuvaro");
        result.actions = {action::OpenInApp{fallback()}};
    }
    return result;
}

SpatialItem answer(const QString& id, const std::optional<QString>& request, const QString& text)
{
    SpatialItem card(id, SpatialKind::answer, request ? clip(*request, 120) : tr("Kova"));
    // Emptiness is tested on the raw text, before the Markdown is removed.
    card.body = text.isEmpty() ? QStringLiteral("…") : plain(text);
    return card;
}

QString plain(const QString& text)
{
    // The inline parser reads one line at a time; the breaks between the
    // lines are the text's own.
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Empty lines are kept as empty entries, so "a", a blank line and "b" come back with both
    // breaks.
    QStringList plainLines;
    plainLines.reserve(lines.size());
    for (const QString& line : lines) {
        QString out;
        for (const overlays::InlineRun& run : overlays::parseInlineMarkdown(line))
            out += run.text;
        plainLines.append(out);
    }
    return plainLines.join(QLatin1Char('\n'));
}

std::optional<QString> date(const QString& text)
{
    // The full date-time is tried first, because the day reading below would also accept it and
    // lose the time. A time without a zone, as in "2024-03-05T09:30:00", fails here and is shown
    // as its day only.
    if (const std::optional<QDateTime> when = internetDateTime(text)) {
        // "jj" lets the locale choose between the 12-hour and 24-hour clock.
        static const std::shared_ptr<const DateFormatter> formatter =
            DateFormatter::fromSkeleton(QStringLiteral("MMMd jj:mm"));
        return formatter ? formatter->format(*when) : std::nullopt;
    }
    // A day without a time is that calendar day wherever the user is: read
    // as local midnight, it is written as the same day in every zone.
    const QDate day = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        return std::nullopt;
    static const std::shared_ptr<const DateFormatter> formatter = DateFormatter::fromSkeleton(QStringLiteral("MMMd"));
    // startOfDay() gives the day's first valid moment, which matters in zones where a clock change
    // skips midnight.
    return formatter ? formatter->format(day.startOfDay()) : std::nullopt;
}

// The ellipsis counts towards the limit: with a maximum of 120, a text of 120 characters stays
// whole and one of 121 becomes 119 and "…". The maximum must be at least 1.
QString clip(const QString& text, qsizetype maximum)
{
    const QString trimmed = text.trimmed();
    if (platform::text::graphemeCount(trimmed) <= maximum)
        return trimmed;
    return platform::text::firstGraphemes(trimmed, maximum - 1) + QStringLiteral("…");
}

} // namespace nuvaro::spatial::SpatialKova
