/*
 * Checks the functions that turn a recording's length, date, size and name into the text the views
 * show. Most tests walk a table of inputs and expected strings, chosen around the points where
 * rounding changes the unit or a value is unknown. The functions are called directly, with no
 * model or service, and those that depend on language are given a fixed locale.
 */
#include "library/RecordingsFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace RecordingsFormat = nuvaro::library::RecordingsFormat;

namespace {

// Passed explicitly so that the expected text does not depend on the locale of the machine.
const QLocale english(QLocale::English, QLocale::UnitedStates);

} // namespace

// Rounding comes before the split into units: 3599.5 becomes 3600 seconds and reads "1:00:00",
// while 3599.4 stays at "59:59". Negative, NaN and infinite lengths read "0:00".
TEST(RecordingsFormat, ClockTextRoundsHalvesAwayFromZero)
{
    const struct {
        double seconds;
        const char* expected;
    } cases[] = {
        {0, "0:00"},          {5, "0:05"},           {59.4, "0:59"},        {59.5, "1:00"},
        {75, "1:15"},         {3599.4, "59:59"},     {3599.5, "1:00:00"},   {3725, "1:02:05"},
        {36000, "10:00:00"},  {-3, "0:00"},          {std::nan(""), "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingsFormat::duration(c.seconds), QString::fromLatin1(c.expected)) << c.seconds;
    // Lengths beyond a 64-bit second count are capped, not undefined.
    EXPECT_FALSE(RecordingsFormat::duration(1e30).isEmpty());
}

// Here the unit is chosen first: 3599.7 is under 3600, so hours are ruled out, and rounding then
// gives 60 minutes.
TEST(RecordingsFormat, SpokenLengthChoosesHoursBeforeRounding)
{
    const struct {
        double seconds;
        const char* expected;
    } cases[] = {
        {3725, "1 hour, 2 minutes, 5 seconds"},
        // Below an hour before rounding: spoken in minutes.
        {3599.7, "60 minutes"},
        {3600, "1 hour"},
        {61, "1 minute, 1 second"},
        {0, "0 seconds"},
        {0.4, "0 seconds"},
        {7322, "2 hours, 2 minutes, 2 seconds"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingsFormat::spokenDuration(c.seconds, english), QString::fromLatin1(c.expected)) << c.seconds;
    // A negative length falls back to the clock text.
    EXPECT_EQ(RecordingsFormat::spokenDuration(-1, english), QStringLiteral("0:00"));
}

TEST(RecordingsFormat, MetaLineLeavesOutWhatIsUnknown)
{
    // In local time, as the views show it.
    const QDateTime created(QDate(2024, 5, 1), QTime(10, 20, 30));
    const QString when = RecordingsFormat::dateAndTime(created, english);
    // An ASSERT, since every expected line below is built from this text.
    ASSERT_EQ(when, QStringLiteral("May 1, 2024, 10:20 AM"));
    const QString dot = QStringLiteral(" \u00B7 ");
    // Sizes use decimal units, so 12,500,000 bytes are 12.5 MB. An unknown part takes its
    // separating dot with it.
    const struct {
        std::optional<double> length;
        std::optional<qint64> size;
        QString expected;
    } cases[] = {
        {3725, 12'500'000, QStringLiteral("1:02:05") + dot + when + dot + QStringLiteral("12.5 MB")},
        {std::nullopt, 12'500'000, when + dot + QStringLiteral("12.5 MB")},
        {75, std::nullopt, QStringLiteral("1:15") + dot + when},
        {std::nullopt, std::nullopt, when},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingsFormat::meta(c.length, created, c.size, english), c.expected);

    EXPECT_EQ(RecordingsFormat::cellLabel(QStringLiteral("Demo"), 3725, created, english),
              QStringLiteral("Demo, 1 hour, 2 minutes, 5 seconds, May 1, 2024"));
    EXPECT_EQ(RecordingsFormat::cellLabel(QStringLiteral("Demo"), std::nullopt, created, english),
              QStringLiteral("Demo, May 1, 2024"));
}

TEST(RecordingsFormat, ANameDrawsOnOneLine)
{
    // Each break or tab becomes one space, so "\r\t" leaves two. Markup characters pass through
    // unchanged.
    EXPECT_EQ(RecordingsFormat::oneLine(QStringLiteral("a\nb\r\tc\u2028d\u2029e")), QStringLiteral("a b  c d e"));
    EXPECT_EQ(RecordingsFormat::oneLine(QStringLiteral("<b>Demo</b> “x”")), QStringLiteral("<b>Demo</b> “x”"));
}
