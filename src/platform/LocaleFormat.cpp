/*
 * Wraps ICU's C formatters in immutable objects. A factory opens an ICU object for the locale in
 * force at that moment, sets its options and hands it to a shared formatter, or returns null when
 * ICU reports a failure. The format methods then go through formatWith, which deals with buffer
 * sizes, and fromIcu, which turns ICU's status into text or nullopt. The pinned locale name is the
 * shared mutable state here, and pinnedMutex guards it.
 */
#include "platform/LocaleFormat.h"

#include <QLocale>
#include <QMutex>
#include <QTimeZone>

#include <unicode/ucurr.h>
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/unum.h>

namespace nuvaro::platform::LocaleFormat {
namespace {

QMutex pinnedMutex;
QString pinned;

QByteArray icuLocale()
{
    // localeName() takes pinnedMutex itself, and a QMutex is not recursive, so this must not be
    // called with that lock held.
    const QString name = localeName();
    // Qt's "C" locale is ICU's POSIX English.
    return name == u"C" ? QByteArrayLiteral("en_US_POSIX") : name.toLatin1();
}

std::optional<QString> fromIcu(const UChar* buffer, int32_t length, UErrorCode status)
{
    // U_FAILURE lets ICU's warnings through. A negative length has to stop here, because QString
    // would take it as "read up to the terminator".
    if (U_FAILURE(status) || length < 0)
        return std::nullopt;
    return QString(reinterpret_cast<const QChar*>(buffer), length);
}

// Runs an ICU formatting call into a stack buffer, then once more into a
// buffer of the size ICU asked for when the text did not fit.
template <typename Call>
std::optional<QString> formatWith(Call call)
{
    // The first try needs no allocation. `call` may run twice, so it must give the same text each
    // time and change nothing else.
    UChar small[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = call(small, int32_t(std::size(small)), &status);
    // Text of exactly 128 units still ends here: ICU then only warns that it left out the
    // terminator, and fromIcu goes by the length.
    if (status != U_BUFFER_OVERFLOW_ERROR)
        return fromIcu(small, length, status);
    // On overflow ICU returns the full length it needs. For a text of 200 units the first call
    // reports 200, and the second fills a buffer of exactly 200.
    std::u16string large(std::size_t(length), u'\0');
    // ICU functions return at once when the status passed in is already a failure, so the overflow
    // must be cleared before the second call.
    status = U_ZERO_ERROR;
    const int32_t again = call(large.data(), length, &status);
    return fromIcu(large.data(), again, status == U_STRING_NOT_TERMINATED_WARNING ? U_ZERO_ERROR : status);
}

} // namespace

QString localeName()
{
    // Held until the result is built, so a pinLocale() on another thread cannot change the string
    // while it is being copied.
    const QMutexLocker lock(&pinnedMutex);
    return pinned.isEmpty() ? QLocale().name() : pinned;
}

void pinLocale(const QString& name)
{
    const QMutexLocker lock(&pinnedMutex);
    pinned = name;
}

std::optional<int> currencyFractionDigits(const QString& code)
{
    // ICU gets a bare pointer without a length, so the size is checked first: "EUR" goes on,
    // "EURO" and an empty code give nullopt.
    if (code.size() != 3)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t digits = ucurr_getDefaultFractionDigits(reinterpret_cast<const UChar*>(code.utf16()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return digits;
}

// Owns one ICU number format. The factories create the handle before opening the format, so an
// early return closes whatever was opened, and the null check covers an open that gave nothing.
struct NumberFormatter::Handle {
    UNumberFormat* format = nullptr;
    ~Handle()
    {
        if (format)
            unum_close(format);
    }
};

NumberFormatter::NumberFormatter(std::unique_ptr<Handle> handle, int maximumFractionDigits)
    : m_handle(std::move(handle)), m_maximumFractionDigits(maximumFractionDigits)
{
}

// Defaulted here and not in the header, because deleting the unique_ptr's Handle needs the
// complete type.
NumberFormatter::~NumberFormatter() = default;

std::shared_ptr<const NumberFormatter> NumberFormatter::currency(const QString& code, int fractionDigits)
{
    if (code.size() != 3)
        return nullptr;
    auto handle = std::make_unique<Handle>();
    UErrorCode status = U_ZERO_ERROR;
    // The temporary from icuLocale() lives until the end of this statement, which covers the whole
    // ICU call.
    handle->format = unum_open(UNUM_CURRENCY, nullptr, 0, icuLocale().constData(), nullptr, &status);
    if (U_FAILURE(status))
        return nullptr;
    unum_setTextAttribute(handle->format, UNUM_CURRENCY_CODE, reinterpret_cast<const UChar*>(code.utf16()), 3,
                          &status);
    if (U_FAILURE(status))
        return nullptr;
    // Equal minimum and maximum fix the digit count: with 2, the value 5 is written with two zeros
    // after the point.
    unum_setAttribute(handle->format, UNUM_MIN_FRACTION_DIGITS, fractionDigits);
    unum_setAttribute(handle->format, UNUM_MAX_FRACTION_DIGITS, fractionDigits);
    return std::shared_ptr<const NumberFormatter>(new NumberFormatter(std::move(handle), fractionDigits));
}

std::shared_ptr<const NumberFormatter> NumberFormatter::decimal(int minimumFractionDigits, int maximumFractionDigits)
{
    auto handle = std::make_unique<Handle>();
    UErrorCode status = U_ZERO_ERROR;
    handle->format = unum_open(UNUM_DECIMAL, nullptr, 0, icuLocale().constData(), nullptr, &status);
    if (U_FAILURE(status))
        return nullptr;
    // Digits between the two bounds appear only when needed: with 0 and 2, "1.5" keeps one digit
    // and "3" has none.
    unum_setAttribute(handle->format, UNUM_MIN_FRACTION_DIGITS, minimumFractionDigits);
    unum_setAttribute(handle->format, UNUM_MAX_FRACTION_DIGITS, maximumFractionDigits);
    return std::shared_ptr<const NumberFormatter>(new NumberFormatter(std::move(handle), maximumFractionDigits));
}

std::optional<QString> NumberFormatter::formatDecimal(const QByteArray& decimalText) const
{
    // The text goes to ICU as digits with an explicit length. With at most two fraction digits,
    // "2.345" rounds to 2.34 and "2.355" to 2.36, since a tie goes to the even digit.
    return formatWith([&](UChar* out, int32_t capacity, UErrorCode* status) {
        return unum_formatDecimal(m_handle->format, decimalText.constData(), int32_t(decimalText.size()), out,
                                  capacity, nullptr, status);
    });
}

std::optional<QString> NumberFormatter::format(double value) const
{
    return formatWith([&](UChar* out, int32_t capacity, UErrorCode* status) {
        return unum_formatDouble(m_handle->format, value, out, capacity, nullptr, status);
    });
}

struct DateFormatter::Handle {
    UDateFormat* format = nullptr;
    ~Handle()
    {
        if (format)
            udat_close(format);
    }
};

DateFormatter::DateFormatter(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

DateFormatter::~DateFormatter() = default;

std::shared_ptr<const DateFormatter> DateFormatter::mediumDate()
{
    // The zone Qt calls local time, so that a day read as local midnight is
    // written as that same day.
    const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    auto handle = std::make_unique<Handle>();
    UErrorCode status = U_ZERO_ERROR;
    // ICU takes the time style before the date style, so UDAT_NONE drops the time. A null zone
    // makes ICU use its own default zone.
    handle->format = udat_open(UDAT_NONE, UDAT_MEDIUM, icuLocale().constData(),
                               zone.isEmpty() ? nullptr : reinterpret_cast<const UChar*>(zone.utf16()),
                               zone.isEmpty() ? 0 : int32_t(zone.size()), nullptr, 0, &status);
    if (U_FAILURE(status))
        return nullptr;
    return std::shared_ptr<const DateFormatter>(new DateFormatter(std::move(handle)));
}

std::shared_ptr<const DateFormatter> DateFormatter::fromSkeleton(const QString& skeleton)
{
    // Read once and used for both the pattern generator and the formatter, so a pinLocale() in
    // between cannot mix two locales.
    const QByteArray locale = icuLocale();
    UErrorCode status = U_ZERO_ERROR;
    UDateTimePatternGenerator* generator = udatpg_open(locale.constData(), &status);
    if (U_FAILURE(status))
        return nullptr;
    const std::optional<QString> pattern = formatWith([&](UChar* out, int32_t capacity, UErrorCode* error) {
        return udatpg_getBestPattern(generator, reinterpret_cast<const UChar*>(skeleton.utf16()),
                                     int32_t(skeleton.size()), out, capacity, error);
    });
    // Closed before the result is checked, so that neither return below leaks it.
    udatpg_close(generator);
    if (!pattern || pattern->isEmpty())
        return nullptr;
    const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    auto handle = std::make_unique<Handle>();
    status = U_ZERO_ERROR;
    // UDAT_PATTERN in both style places tells ICU to use the pattern passed at the end.
    handle->format = udat_open(UDAT_PATTERN, UDAT_PATTERN, locale.constData(),
                               zone.isEmpty() ? nullptr : reinterpret_cast<const UChar*>(zone.utf16()),
                               zone.isEmpty() ? 0 : int32_t(zone.size()),
                               reinterpret_cast<const UChar*>(pattern->utf16()), int32_t(pattern->size()), &status);
    if (U_FAILURE(status))
        return nullptr;
    return std::shared_ptr<const DateFormatter>(new DateFormatter(std::move(handle)));
}

std::optional<QString> DateFormatter::format(const QDateTime& when) const
{
    if (!when.isValid())
        return std::nullopt;
    // Only the instant is passed on, so the zone of `when` has no effect on the text. 23:30 UTC on
    // May 1 is written as May 2 by a formatter made in a zone two hours ahead.
    const UDate millis = UDate(when.toMSecsSinceEpoch());
    return formatWith([&](UChar* out, int32_t capacity, UErrorCode* status) {
        return udat_format(m_handle->format, millis, out, capacity, nullptr, status);
    });
}

} // namespace nuvaro::platform::LocaleFormat
