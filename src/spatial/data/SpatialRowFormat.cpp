/*
 * Turns raw service values into display texts and picture addresses, through functions that need
 * no order of calls. For an amount, money() takes a formatter and a digit count from
 * moneyFormatter, lets exactDecimal place the decimal point in the integer, and hands that text to
 * the formatter. Money formatters stay in one map behind a mutex for the life of the process,
 * while quantity and day hold a single static formatter each. For a picture, contactPhoto gathers
 * candidates from a row and returns the first one that avatarURL accepts.
 */
#include "spatial/data/SpatialRowFormat.h"

#include "platform/Deployment.h"
#include "platform/LocaleFormat.h"
#include "spatial/data/SpatialJSON.h"

#include <QMutex>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <map>
#include <memory>

namespace nuvaro::spatial::SpatialMap {
namespace {

using platform::LocaleFormat::DateFormatter;
using platform::LocaleFormat::NumberFormatter;

// The mutex guards the map, not the formatting: entries are handed out as shared pointers to const
// objects and used after the lock is released. A null pointer in the map records a refused
// formatter.
struct MoneyCache {
    QMutex mutex;
    std::map<QString, std::shared_ptr<const NumberFormatter>> formatters;
};

MoneyCache& moneyCache()
{
    static MoneyCache cache;
    return cache;
}

struct MoneyFormat {
    std::shared_ptr<const NumberFormatter> formatter; // none when ICU refused
    // The power of ten that money() divides by. It has to match the fraction digits the formatter
    // shows.
    int digits;
};

// Lookup and creation happen under one lock, so two threads asking for the same new key still make
// a single formatter.
MoneyFormat moneyFormatter(const QString& code, std::optional<int> decimals)
{
    // The key holds the decimals as requested, not as resolved: "JPY|-" and "JPY|0" are separate
    // entries even where both end up with the same digits.
    const QString key = code + QLatin1Char('|') + (decimals ? QString::number(*decimals) : QStringLiteral("-"));
    MoneyCache& cache = moneyCache();
    const QMutexLocker lock(&cache.mutex);
    auto found = cache.formatters.find(key);
    if (found == cache.formatters.end()) {
        int digits = 2;
        if (decimals)
            digits = *decimals;
        else if (!code.isEmpty())
            digits = platform::LocaleFormat::currencyFractionDigits(code).value_or(2);
        // Out-of-range requests are bent, not refused: 9 becomes 6 and -1 becomes 0.
        digits = std::clamp(digits, 0, 6);
        std::shared_ptr<const NumberFormatter> formatter = code.isEmpty()
                                                               ? NumberFormatter::decimal(digits, digits)
                                                               : NumberFormatter::currency(code, digits);
        // A null formatter is stored as well, so a refused key is not tried again on later calls.
        found = cache.formatters.emplace(key, std::move(formatter)).first;
    }
    if (found->second)
        return {found->second, found->second->maximumFractionDigits()};
    // A refused formatter keeps its key: its digits are worked out again.
    int digits = decimals ? *decimals
                          : (code.isEmpty() ? 2 : platform::LocaleFormat::currencyFractionDigits(code).value_or(2));
    // The clamp must stay the same as the one used on creation, or a refused key would scale its
    // amounts differently.
    return {nullptr, std::clamp(digits, 0, 6)};
}

// |amount| / 10^digits as exact decimal text ("-0.05"), from the magnitude
// as an unsigned 64-bit number so that the smallest amount has one too.
QByteArray exactDecimal(qint64 amount, int digits)
{
    // Negating the smallest qint64 as a signed number would overflow. Unsigned wrap-around gives
    // its magnitude, 9223372036854775808.
    const quint64 magnitude = amount < 0 ? quint64(0) - quint64(amount) : quint64(amount);
    QByteArray text = QByteArray::number(magnitude);
    if (digits > 0) {
        // Pads so that one digit is left before the point: 5 with 2 digits becomes "005", then
        // "0.05".
        if (text.size() <= digits)
            text.prepend(QByteArray(digits - text.size() + 1, '0'));
        text.insert(text.size() - digits, '.');
    }
    if (amount < 0)
        text.prepend('-');
    return text;
}

// The decimal as a person writes it plainly: no trailing fraction zeros.
QString plainDecimal(QByteArray text)
{
    // Only a text with a point may lose zeros: "12.50" becomes "12.5" and "12.00" becomes "12",
    // but "100" has to stay as it is.
    if (text.contains('.')) {
        while (text.endsWith('0'))
            text.chop(1);
        if (text.endsWith('.'))
            text.chop(1);
    }
    return QString::fromLatin1(text);
}

// The text is taken as not yet encoded: a "%" in it becomes "%25", since no caller here allows
// that character.
QString percentEncoded(const QString& text, const QByteArray& allowedBesidesUnreserved)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, allowedBesidesUnreserved));
}

// RFC 3986 sub-delims; with ":" "@" "/" "?" they make the fragment's
// characters, with ":" "@" "/" the path's.
constexpr char kSubDelims[] = "!$&'()*+,;=";

// Strict mode rejects bad characters instead of repairing them, which lets avatarURL decide when
// to encode and try again.
std::optional<QUrl> strictUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

QString money(qint64 amount, const std::optional<QString>& currency, std::optional<int> decimals)
{
    const QString code = currency ? currency->toUpper() : QString();
    const MoneyFormat format = moneyFormatter(code, decimals);
    // `decimals` changes the divisor as well as the display: 1250 is "12.50" with 2 digits but
    // "1.250" with 3.
    const QByteArray value = exactDecimal(amount, format.digits);
    if (format.formatter) {
        if (std::optional<QString> text = format.formatter->formatDecimal(value))
            return *text;
    }
    return plainDecimal(value) + QLatin1Char(' ') + code;
}

QStringList moneyFormatterKeys()
{
    MoneyCache& cache = moneyCache();
    const QMutexLocker lock(&cache.mutex);
    QStringList keys;
    // Keys come out in the map's sorted order, those of refused formatters included.
    for (const auto& entry : cache.formatters)
        keys.append(entry.first);
    return keys;
}

QString quantity(double value)
{
    static const std::shared_ptr<const NumberFormatter> formatter = NumberFormatter::decimal(0, 3);
    if (formatter) {
        if (std::optional<QString> text = formatter->format(value))
            return *text;
    }
    // The fallback writes the shortest digits that read back as the same double, so it is not held
    // to three fraction digits.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

std::optional<QString> day(const QJsonValue& value)
{
    const std::optional<QDateTime> when = SpatialJSON::date(value);
    if (!when)
        return std::nullopt;
    static const std::shared_ptr<const DateFormatter> formatter = DateFormatter::mediumDate();
    // The conversion to local time comes before the date is taken, because the day can differ:
    // 23:30 UTC is already the next day at UTC+2.
    if (!formatter)
        return when->toLocalTime().date().toString(Qt::ISODate);
    return formatter->format(*when);
}

std::optional<QString> personName(const QJsonObject& row)
{
    const std::optional<QString> first = SpatialJSON::str(row.value(QLatin1String("first_name")));
    const std::optional<QString> last = SpatialJSON::str(row.value(QLatin1String("last_name")));
    // One name part is enough to stop here: a row with only a last name never falls through to
    // "name".
    if (first || last) {
        QStringList parts;
        if (first)
            parts.append(*first);
        if (last)
            parts.append(*last);
        return parts.join(QLatin1Char(' '));
    }
    for (const char* key : {"name", "display_name", "username"}) {
        if (std::optional<QString> text = SpatialJSON::str(row.value(QLatin1String(key))))
            return text;
    }
    return std::nullopt;
}

QString firstName(const QString& name)
{
    // Skipping empty parts keeps leading or doubled blanks from yielding an empty first word: "
    // Ann Lee" gives "Ann".
    const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.isEmpty() ? name : words.first();
}

QString pretty(const QString& word)
{
    QString text = word;
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (text.isEmpty())
        return text;
    // The first user-perceived character, whole (a letter with its marks).
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = graphemes.toNextBoundary();
    // toNextBoundary gives -1 when it finds no boundary; one code unit is then taken. The text is
    // rebuilt from two pieces because upper-casing can change the length ("ß" becomes "SS").
    const qsizetype firstEnd = end > 0 ? end : 1;
    return text.left(firstEnd).toUpper() + text.mid(firstEnd);
}

QString mediaLabel(const QString& type, const std::optional<QString>& content)
{
    QString label;
    if (type == u"image")
        label = QStringLiteral("[Photo]");
    else if (type == u"video" || type == u"video_note")
        label = QStringLiteral("[Video]");
    else if (type == u"audio")
        label = QStringLiteral("[Voice message]");
    else if (type == u"file")
        label = QStringLiteral("[File]");
    else if (type == u"location" || type == u"location_request")
        label = QStringLiteral("[Location]");
    else if (type == u"poll")
        label = QStringLiteral("[Poll]");
    else if (type == u"contact")
        label = QStringLiteral("[Contact]");
    else
        label = QLatin1Char('[') + pretty(type) + QLatin1Char(']');
    if (!content || content->startsWith(QLatin1String("http")) || content->startsWith(QLatin1Char('{')))
        return label;
    return label + QLatin1Char(' ') + *content;
}

std::optional<QUrl> avatarURL(const std::optional<QString>& reference)
{
    if (!reference)
        return std::nullopt;
    const QString text = reference->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QString lower = text.toLower();

    if (lower.startsWith(QLatin1String("https://"))) {
        std::optional<QUrl> url = strictUrl(text);
        // An address with raw characters such as a blank fails the strict parse and gets one more
        // try in encoded form: "/a b.png" becomes "/a%20b.png". The delimiters let through keep
        // scheme, host and query recognisable.
        if (!url)
            url = strictUrl(percentEncoded(text, QByteArray(kSubDelims) + ":@/?"));
        if (!url || url->host().isEmpty())
            return std::nullopt;
        // The last path segment must be exactly "svg", so chopping three characters removes that
        // segment and nothing else. The query survives because the URL is copied and only its path
        // replaced.
        if (url->host().toLower() == platform::Deployment::avatarServiceHost()
            && url->fileName(QUrl::FullyEncoded) == u"svg") {
            QUrl rebuilt = *url;
            QString path = url->path(QUrl::FullyEncoded);
            path.chop(3);
            rebuilt.setPath(path + QStringLiteral("png"), QUrl::StrictMode);
            return rebuilt.isValid() ? rebuilt : *url;
        }
        return url;
    }
    // https was dealt with above, so any colon left means refusal, even one inside a file name.
    // "//host" must stop here too, or it would lose one slash below and pass as a storage path.
    if (lower.contains(QLatin1Char(':')) || text.startsWith(QLatin1String("//")))
        return std::nullopt;

    const QString path = text.startsWith(QLatin1Char('/')) ? text.mid(1) : text;
    const QString base = platform::Deployment::storageBaseUrl().toString(QUrl::FullyEncoded);
    // Unlike the https case, "?" is not let through: "a?b.png" becomes "a%3Fb.png" and stays part
    // of the path. The base is joined as plain text, so it has to end with its own separator.
    return strictUrl(base + percentEncoded(path, QByteArray(kSubDelims) + ":@/"));
}

std::optional<QUrl> contactPhoto(const QJsonObject& row)
{
    static const char* const kKeys[] = {"avatar", "avatar_url", "photo_url"};
    QList<QJsonValue> candidates;
    for (const char* key : kKeys)
        candidates.append(row.value(QLatin1String(key)));
    const QJsonObject custom = SpatialJSON::dict(row.value(QLatin1String("custom_fields"))).value_or(QJsonObject());
    for (const char* key : kKeys)
        candidates.append(custom.value(QLatin1String(key)));
    const QJsonObject linked = SpatialJSON::dict(row.value(QLatin1String("linked_profile"))).value_or(QJsonObject());
    candidates.append(linked.value(QLatin1String("avatar_url")));

    for (const QJsonValue& candidate : candidates) {
        if (std::optional<QUrl> url = avatarURL(SpatialJSON::str(candidate)))
            return url;
    }
    return std::nullopt;
}

} // namespace nuvaro::spatial::SpatialMap
