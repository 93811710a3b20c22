/*
 * Checks the texts that CaptureLabels holds by default and how apply() replaces them from a map:
 * only a string under an exact field name is taken, and other entries leave the default in place.
 */
#include "overlays/CaptureLabels.h"

#include <gtest/gtest.h>

using nuvaro::overlays::CaptureLabels;

TEST(CaptureLabels, DefaultsAreTheMemberwiseRecordsAndKeepTheirCharacters)
{
    const CaptureLabels defaults;
    EXPECT_EQ(defaults, CaptureLabels{});
    EXPECT_EQ(defaults.stop, QStringLiteral("Stop recording"));
    EXPECT_EQ(defaults.shapeHorizontal, QStringLiteral("Horizontal rectangle"));
    // The middle dots, the ellipsis and the em dash are single characters.
    EXPECT_EQ(defaults.areaHint.toUtf8().size(), 70);
    // Sizes are in UTF-8 bytes, not characters: a middle dot counts 2, an ellipsis or em dash 3. A
    // text read in the wrong encoding would come out longer.
    EXPECT_EQ(defaults.menuRecord.toUtf8().size(), 16);
    EXPECT_EQ(defaults.micSilent.toUtf8().size(), 50);
    // Adding or removing a field means changing this count.
    EXPECT_EQ(CaptureLabels::fieldNames().size(), 35);

    // Designated initialisers must follow the order of declaration, so stop has to be declared
    // before shapeCircle.
    const CaptureLabels named{.stop = QStringLiteral("Halt"), .shapeCircle = QStringLiteral("Round")};
    EXPECT_EQ(named.stop, QStringLiteral("Halt"));
    EXPECT_EQ(named.shapeCircle, QStringLiteral("Round"));
    EXPECT_EQ(named.cancel, defaults.cancel);
}

TEST(CaptureLabels, ApplyTakesOnlyStringsUnderExactFieldNames)
{
    struct Case {
        const char* what;
        QVariantMap values;
        // Fields not named in a row keep their defaults, so each row also checks that apply() left
        // the others alone.
        CaptureLabels expected;
    };
    const Case cases[] = {
        {"an empty dictionary", {}, {}},
        {"a number is ignored, text beside it is set",
         {{QStringLiteral("stop"), 42}, {QStringLiteral("cancel"), QStringLiteral("Bin it")}},
         {.cancel = QStringLiteral("Bin it")}},
        {"a key differing only in letter case", {{QStringLiteral("Stop"), QStringLiteral("x")}}, {}},
        {"an empty text is a text", {{QStringLiteral("menuStop"), QString()}}, {.menuStop = QString()}},
        {"an unknown key", {{QStringLiteral("stopp"), QStringLiteral("x")}}, {}},
        {"a list or a null is not a text",
         {{QStringLiteral("play"), QStringList{QStringLiteral("x")}}, {QStringLiteral("pause"), QVariant()}},
         {}},
        {"the last field", {{QStringLiteral("shapeHorizontal"), QStringLiteral("Wide")}},
         {.shapeHorizontal = QStringLiteral("Wide")}},
    };
    for (const Case& c : cases) {
        CaptureLabels labels;
        labels.apply(c.values);
        EXPECT_EQ(labels, c.expected) << c.what;
    }
}
