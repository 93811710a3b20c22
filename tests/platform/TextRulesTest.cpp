// Counting and cutting texts by user-perceived characters.
#include "platform/TextRules.h"

#include <gtest/gtest.h>

using namespace nuvaro::platform;

TEST(TextRules, CountsAndCutsByUserPerceivedCharacters)
{
    // The letter e and a combining accent: two UTF-16 units that count as one character.
    const QString accented = QStringLiteral("e\u0301");
    // Three emoji held together by two zero-width joiners: eight UTF-16 units, one character.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // Two regional indicators form one flag, so four flags are eight code points and a cut must
    // not fall inside a pair.
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    // The cut is an upper limit: 256 leaves the five characters of "short" whole, and 0 gives an
    // empty string.
    const struct {
        QString text;
        qsizetype characters;
        qsizetype cut;
        QString expected;
    } cases[] = {
        {QStringLiteral("short"), 5, 256, QStringLiteral("short")},
        {QString(300, u'T'), 300, 256, QString(256, u'T')},
        {accented.repeated(300), 300, 256, accented.repeated(256)},
        {family.repeated(3), 3, 2, family.repeated(2)},
        {flag.repeated(4), 4, 3, flag.repeated(3)},
        {QStringLiteral("\U0001F600").repeated(3), 3, 1, QStringLiteral("\U0001F600")},
        {QStringLiteral("abc"), 3, 0, QString()},
        {QString(), 0, 5, QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::graphemeCount(c.text), c.characters) << c.text.left(20).toStdString();
        EXPECT_EQ(text::firstGraphemes(c.text, c.cut), c.expected) << c.text.left(20).toStdString();
        // Every case repeats one piece, so the last characters are the first.
        EXPECT_EQ(text::lastGraphemes(c.text, c.cut), c.expected) << c.text.left(20).toStdString();
    }
    // Here start and end differ, so taking characters from the wrong end would show: of four
    // characters the last two are c and the family.
    EXPECT_EQ(text::lastGraphemes(QStringLiteral("abc") + family, 2), QStringLiteral("c") + family);
}
