#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace nuvaro::platform {

// Numbers, money and dates written as a locale writes them, over ICU (Qt
// 6.4 has no fraction digits per currency, no exact decimal formatting and
// no medium date style).
//
// A formatter keeps the locale that was in force when it was made. The
// locale is the one pinned with `pinLocale`, else Qt's default locale.
// Formatters are immutable once made: any thread may use one at the same
// time as others.
namespace LocaleFormat {

// The locale new formatters use ("en_US", "de_DE").
QString localeName();

// Makes every formatter made from now on use `name` ("en_US"), whatever the
// machine's locale; an empty name returns to Qt's default locale.
void pinLocale(const QString& name);

// The number of fraction digits a currency is written with (2 for "EUR",
// 0 for "JPY"); none for a code ICU does not know the shape of.
std::optional<int> currencyFractionDigits(const QString& code);

class NumberFormatter {
public:
    // Currency style for the three-letter `code`, with exactly
    // `fractionDigits` digits after the point. None when ICU refuses the
    // code or the locale.
    static std::shared_ptr<const NumberFormatter> currency(const QString& code, int fractionDigits);
    // Decimal style (grouping separators on) with `minimumFractionDigits` to
    // `maximumFractionDigits` digits after the point.
    static std::shared_ptr<const NumberFormatter> decimal(int minimumFractionDigits, int maximumFractionDigits);

    ~NumberFormatter();
    NumberFormatter(const NumberFormatter&) = delete;
    NumberFormatter& operator=(const NumberFormatter&) = delete;

    int maximumFractionDigits() const { return m_maximumFractionDigits; }

    // `decimalText` is an exact decimal number ("-1234.56", "0.000005"),
    // formatted without passing through a double; rounded half-even to the
    // formatter's digits. None when ICU refuses it.
    std::optional<QString> formatDecimal(const QByteArray& decimalText) const;
    std::optional<QString> format(double value) const;

private:
    struct Handle;
    NumberFormatter(std::unique_ptr<Handle> handle, int maximumFractionDigits);

    std::unique_ptr<Handle> m_handle;
    int m_maximumFractionDigits;
};

class DateFormatter {
public:
    // The medium date style without a time ("May 1, 2024" in en_US), in the
    // system time zone as it is when the formatter is made. None when ICU
    // refuses the locale.
    static std::shared_ptr<const DateFormatter> mediumDate();
    // The locale's best pattern for the ICU skeleton `skeleton` ("MMMdjjmm":
    // abbreviated month, day, hour in the locale's 12- or 24-hour way and
    // minutes; "Mar 3, 9:05 AM" in en_US), in the system time zone as it is
    // when the formatter is made. None when ICU refuses the locale or the
    // skeleton.
    static std::shared_ptr<const DateFormatter> fromSkeleton(const QString& skeleton);

    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    std::optional<QString> format(const QDateTime& when) const;

private:
    struct Handle;
    explicit DateFormatter(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> m_handle;
};

} // namespace LocaleFormat
} // namespace nuvaro::platform
