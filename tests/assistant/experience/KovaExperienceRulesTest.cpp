// Where the column goes beside the orb, and which spoken lines are commands.
#include "assistant/experience/KovaExperienceRules.h"

#include <gtest/gtest.h>

using namespace nuvaro::assistant;
namespace R = nuvaro::assistant::KovaExperienceRules;

// Room is measured from the top of the screen's usable area to the orb's top. From 360 up,
// stacksUp is false and the bar ends 10 before the orb: 500 - 10 - 50 = 440. With 359.5 it flips
// and the bar starts 10 past the orb: 359.5 + 80 + 10 = 449.5.
TEST(KovaExperienceRules, TheColumnHangsBelowOrAboveTheOrbOnItsScreen)
{
    // Each screen has its full area first and its usable area second. On the right screen an orb
    // at y 100 has 100 - 30 = 70 free.
    const R::Screen wide{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875)};
    const R::Screen right{QRectF(1440, 0, 1280, 800), QRectF(1440, 30, 1280, 770)};
    const R::Screen narrow{QRectF(0, 0, 390, 800), QRectF(0, 0, 390, 800)};
    struct Case {
        const char* name;
        QRectF anchor;
        std::vector<R::Screen> screens;
        bool up;
        QRectF bar;
        QList<QRectF> tiles; // oldest first
    };
    // The bar is centred on the orb, 640 - 190 = 450, then kept 8 from the screen's edges: 1470 -
    // 190 = 1280 becomes 1448. A 390 wide screen cannot give 8 on both sides, so the right margin
    // wins: 390 - 8 - 380 = 2.
    const Case cases[] = {
        {"below", QRectF(600, 500, 80, 80), {wide}, false, QRectF(450, 440, 380, 50),
         {QRectF(450, 260, 380, 100), QRectF(450, 370, 380, 60)}},
        {"360 free is below", QRectF(600, 360, 80, 80), {wide}, false, QRectF(450, 300, 380, 50),
         {QRectF(450, 120, 380, 100), QRectF(450, 230, 380, 60)}},
        {"359.5 free is above", QRectF(600, 359.5, 80, 80), {wide}, true, QRectF(450, 449.5, 380, 50),
         {QRectF(450, 579.5, 380, 100), QRectF(450, 509.5, 380, 60)}},
        {"the orb's own screen", QRectF(2000, 100, 80, 80), {wide, right}, true, QRectF(1850, 190, 380, 50),
         {QRectF(1850, 320, 380, 100), QRectF(1850, 250, 380, 60)}},
        {"kept inside on the left", QRectF(1450, 500, 40, 40), {wide, right}, false, QRectF(1448, 440, 380, 50),
         {QRectF(1448, 260, 380, 100), QRectF(1448, 370, 380, 60)}},
        {"narrower than 396", QRectF(100, 500, 80, 80), {narrow}, false, QRectF(2, 440, 380, 50),
         {QRectF(2, 260, 380, 100), QRectF(2, 370, 380, 60)}},
        {"no screen", QRectF(1100, 700, 80, 80), {}, false, QRectF(812, 640, 380, 50),
         {QRectF(812, 460, 380, 100), QRectF(812, 570, 380, 60)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tile heights are oldest first; the newest tile lies next to the bar and takes its
        // width.
        const R::Layout got = R::layout(c.anchor, c.screens, QSizeF(380, 50), {100, 60});
        EXPECT_EQ(got.stacksUp, c.up);
        EXPECT_EQ(got.bar, c.bar);
        EXPECT_EQ(got.tiles, c.tiles);
    }
}

TEST(KovaExperienceRules, SpokenCommands)
{
    using Kind = R::VoiceCommand::Kind;
    struct Case {
        const char* text;
        Kind kind;
        int ordinal = 0;
    };
    // A command word alone is not enough: longer sentences stay ordinary speech, and so does an
    // ordinal beyond the fifth.
    const Case cases[] = {
        {"close", Kind::DismissNewest},
        {"Close.", Kind::DismissNewest},
        {"dismiss that one", Kind::DismissNewest},
        {"clear", Kind::DismissAll},
        {"clear the screen", Kind::DismissAll},
        {"close all", Kind::DismissAll},
        {"hide all", Kind::DismissAll},
        {"close the last two tiles", Kind::None},
        {"open the second one", Kind::Open, 2},
        {"show me the 3rd", Kind::Open, 3},
        {"open the last one", Kind::Open, -1},
        {"open the sixth", Kind::None},
        {"open the first of those five please", Kind::None},
        {"open my calendar", Kind::None},
        {"what is the first one", Kind::None},
        {"", Kind::None},
        {"?!", Kind::None},
    };
    for (const Case& c : cases) {
        const R::VoiceCommand got = R::voiceCommand(QString::fromUtf8(c.text));
        EXPECT_EQ(got.kind, c.kind) << c.text;
        if (c.kind == Kind::Open) {
            EXPECT_EQ(got.ordinal, c.ordinal) << c.text;
        }
    }
    // Turns a spoken position, counted from 1, into a row counted from 0. Only five rows can be
    // meant, so the last of 7 is row 4. A position past the end, or an empty list, gives no row.
    EXPECT_EQ(R::rowFor(2, 3), 1);
    EXPECT_EQ(R::rowFor(-1, 7), 4);
    EXPECT_EQ(R::rowFor(-1, 3), 2);
    EXPECT_EQ(R::rowFor(4, 3), std::nullopt);
    EXPECT_EQ(R::rowFor(-1, 0), std::nullopt);
}
