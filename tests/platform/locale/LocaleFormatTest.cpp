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
    EXPECT_EQ(date->format(QDateTime()), std::nullopt);
}

TEST(LocaleFormat, SkeletonsTakeTheLocalesPattern)
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const QDateTime when(QDate(2025, 3, 4), QTime(9, 30), Qt::UTC); // 10:30 in Berlin
    const struct {
        const char* locale;
        const char* skeleton;
        const char* expected;
    } cases[] = {
        {"en_US", "MMMd jj:mm", "Mar 4, 10:30\u202fAM"},
        {"en_GB", "MMMd jj:mm", "4 Mar, 10:30"},
        {"de_DE", "MMMd jj:mm", "4. März, 10:30"},
        {"en_US", "MMMd", "Mar 4"},
        {"de_DE", "MMMd", "4. März"},
    };
    for (const auto& c : cases) {
        LocaleFormat::pinLocale(QString::fromUtf8(c.locale));
        const auto formatter = DateFormatter::fromSkeleton(QString::fromUtf8(c.skeleton));
        ASSERT_TRUE(formatter) << c.locale << " " << c.skeleton;
        EXPECT_EQ(formatter->format(when), QString::fromUtf8(c.expected)) << c.locale << " " << c.skeleton;
    }
    EXPECT_EQ(DateFormatter::fromSkeleton(QString()), nullptr);
}
