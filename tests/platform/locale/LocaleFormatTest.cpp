/*
 * Formats currency, plain decimals and dates and compares the results with literal strings. Tests
 * that depend on the language pin a locale first and make their formatters afterwards. The pin and
 * the TZ variable are shared state that outlives a test, so a new test should set both for itself.
 */
#include "platform/LocaleFormat.h"

#include <gtest/gtest.h>

#include <ctime>

namespace LocaleFormat = nuvaro::platform::LocaleFormat;
using LocaleFormat::DateFormatter;
using LocaleFormat::NumberFormatter;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

} // namespace

TEST(LocaleFormat, PinnedLocaleWinsOverTheMachines)
{
    LocaleFormat::pinLocale(q("de_DE"));
    EXPECT_EQ(LocaleFormat::localeName(), q("de_DE"));
    const auto euro = NumberFormatter::currency(q("EUR"), 2);
    ASSERT_TRUE(euro);
    // The input is plain text with a point; German output swaps the separators, pads to two digits
    // and puts a no-break space before the sign.
    EXPECT_EQ(euro->formatDecimal("-1234.5"), q("-1.234,50\u00a0€"));

    LocaleFormat::pinLocale(q("en_US"));
    const auto dollar = NumberFormatter::currency(q("USD"), 2);
    ASSERT_TRUE(dollar);
    EXPECT_EQ(dollar->formatDecimal("-1234.5"), q("-$1,234.50"));
    // A formatter keeps the locale it was made in.
    EXPECT_EQ(euro->formatDecimal("1"), q("1,00\u00a0€"));

    LocaleFormat::pinLocale(QString());
    EXPECT_EQ(LocaleFormat::localeName(), QLocale().name());
}

TEST(LocaleFormat, CurrencyDigitsAndCodes)
{
    EXPECT_EQ(LocaleFormat::currencyFractionDigits(q("EUR")), 2);
    EXPECT_EQ(LocaleFormat::currencyFractionDigits(q("JPY")), 0);
    EXPECT_EQ(LocaleFormat::currencyFractionDigits(q("KWD")), 3);
    // Four letters are no currency code: the lookup gives nullopt and the factory a null pointer.
    EXPECT_EQ(LocaleFormat::currencyFractionDigits(q("EURO")), std::nullopt);
    EXPECT_EQ(NumberFormatter::currency(q("EURO"), 2), nullptr);
    EXPECT_EQ(NumberFormatter::currency(q(""), 2), nullptr);
}

TEST(LocaleFormat, DecimalsAreExactBeyondADouble)
{
    LocaleFormat::pinLocale(q("en_US"));
    const auto whole = NumberFormatter::decimal(0, 0);
    const auto tenths = NumberFormatter::decimal(1, 1);
    ASSERT_TRUE(whole && tenths);
    EXPECT_EQ(whole->formatDecimal("-9223372036854775808"), q("-9,223,372,036,854,775,808"));
    // Near 1.2e19 neighbouring doubles lie 2048 apart, so these 21 digits survive only if the text
    // never passes through one.
    EXPECT_EQ(tenths->formatDecimal("12345678901234567890.1"), q("12,345,678,901,234,567,890.1"));
    EXPECT_EQ(tenths->maximumFractionDigits(), 1);
    EXPECT_EQ(whole->formatDecimal("not a number"), std::nullopt);
    EXPECT_EQ(NumberFormatter::decimal(0, 3)->format(0.33333), q("0.333"));
}

TEST(LocaleFormat, MediumDateInTheSystemZone)
{
    qputenv("TZ", "America/New_York");
    tzset();
    LocaleFormat::pinLocale(q("en_US"));
    const auto date = DateFormatter::mediumDate();
    ASSERT_TRUE(date);
    // 02:00 UTC is still the evening before in New York.
    EXPECT_EQ(date->format(QDateTime(QDate(2024, 5, 2), QTime(2, 0), Qt::UTC)), q("May 1, 2024"));
    // An invalid time gives nullopt, not an empty text.
    EXPECT_EQ(date->format(QDateTime()), std::nullopt);
}

TEST(LocaleFormat, SkeletonFollowsTheLocalesClock)
{
    qputenv("TZ", "America/New_York");
    tzset();
    const QDateTime when(QDate(2024, 3, 3), QTime(14, 5), Qt::UTC); // 9:05 in New York
    LocaleFormat::pinLocale(q("en_US"));
    // In a skeleton, jj asks for the locale's own hour style, so one pattern yields 9:05 AM here
    // and 09:05 in German. New York is still five hours behind UTC on this date.
    const auto us = DateFormatter::fromSkeleton(q("MMMdjjmm"));
    ASSERT_TRUE(us);
    // ICU writes a narrow no-break space before the day period.
    EXPECT_EQ(us->format(when).value_or(QString()).replace(QChar(0x202F), u' '), q("Mar 3, 9:05 AM"));
    LocaleFormat::pinLocale(q("de_DE"));
    const auto de = DateFormatter::fromSkeleton(q("MMMdjjmm"));
    ASSERT_TRUE(de);
    EXPECT_EQ(de->format(when), q("3. März, 09:05"));
    LocaleFormat::pinLocale(QString());
}
