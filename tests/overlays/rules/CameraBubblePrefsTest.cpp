/*
 * Pins down how the camera bubble's shape, size and origin are limited, stored and read back. The
 * fixture's tests go both ways through one settings store: some write raw values and read them
 * through the prefs object, others save through it and look at the raw entries. Sizes are kept by
 * shape and origins by screen, and a frame is put together from the two on reading, fitted and
 * moved into the visible frame. Values of the wrong type fall back to defaults, while numbers out
 * of range are clamped.
 */
#include "overlays/CameraBubblePrefs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nuvaro::overlays;
using nuvaro::platform::Defaults;
using nuvaro::platform::capture::ScreenInfo;
using Shape = nuvaro::overlays::CameraBubbleShape;

namespace {

// Builds a screen whose full frame reaches 25 further than the visible one at the low-y side, so
// the two differ and a result based on the wrong one would show.
ScreenInfo screen(std::uint32_t id, const QRectF& visible)
{
    ScreenInfo info;
    info.displayId = id;
    info.visibleFrame = visible;
    info.frame = visible.adjusted(0, -25, 0, 0);
    return info;
}

class CameraBubblePrefsTest : public ::testing::Test {
protected:
    // Declaration order matters: the store's path comes from the folder and prefs is built on the
    // store. Each test gets a new fixture, so it starts with nothing stored.
    QTemporaryDir folder;
    Defaults store{folder.filePath(QStringLiteral("standard.json"))};
    CameraBubblePrefs prefs{store};
    const ScreenInfo main = screen(7, {0, 25, 1440, 875});
};

} // namespace

TEST(CameraBubbleShapes, CornerRadiusAndClamp)
{
    // A circle takes half its side. The other shapes fit an eighth of the shorter side, rounded
    // down and limited to 56: 405 / 8 = 50.625 gives 50, and 500 / 8 = 62.5 gives 56.
    EXPECT_EQ(CameraBubbleShapes::cornerRadius(Shape::Circle, {150, 150}), 75);
    EXPECT_EQ(CameraBubbleShapes::cornerRadius(Shape::Vertical, {150, 150}), 18);
    EXPECT_EQ(CameraBubbleShapes::cornerRadius(Shape::Horizontal, {150, 150}), 18);
    EXPECT_EQ(CameraBubbleShapes::cornerRadius(Shape::Horizontal, {720, 405}), 50);
    EXPECT_EQ(CameraBubbleShapes::cornerRadius(Shape::Vertical, {96, 700}), 12);
    EXPECT_EQ(CameraBubbleShapes::cornerRadius(Shape::Vertical, {500, 700}), 56);

    // Sides are rounded and kept within 96 to 720, then the width follows the height: a vertical
    // 400 high is at least 160 wide, a horizontal 100 high at most 250. A circle takes the longer
    // side, within 120 to 420. Numbers that aren't finite still end inside these limits.
    const struct {
        Shape shape;
        QSizeF size;
        QSizeF result;
    } rows[] = {
        {Shape::Vertical, {100, 400}, {160, 400}},   {Shape::Horizontal, {1000, 100}, {250, 100}},
        {Shape::Vertical, {0, 0}, {96, 96}},         {Shape::Horizontal, {2000, 800}, {720, 720}},
        {Shape::Circle, {100, 300}, {300, 300}},     {Shape::Circle, {10, 10}, {120, 120}},
        {Shape::Vertical, {180.5, 320.4}, {181, 320}}, {Shape::Horizontal, {-50, 150}, {150, 150}},
        {Shape::Vertical, {qQNaN(), qQNaN()}, {96, 96}}, {Shape::Circle, {qQNaN(), qInf()}, {420, 420}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CameraBubbleShapes::clamp(row.shape, row.size), row.result)
            << CameraBubbleShapes::rawValue(row.shape).toStdString() << " " << row.size.width() << " × "
            << row.size.height();
    }
}

TEST_F(CameraBubblePrefsTest, NothingStoredGivesTheDefaults)
{
    EXPECT_EQ(prefs.shape(), Shape::Circle);
    EXPECT_EQ(prefs.side(), 150);
    EXPECT_EQ(prefs.size(Shape::Vertical), QSizeF(180, 320));
    EXPECT_EQ(prefs.size(Shape::Horizontal), QSizeF(320, 180));
    // The default origin lies 32 in from the visible frame's corner, so y is 25 + 32 = 57.
    EXPECT_EQ(prefs.frame(main), QRectF(32, 57, 150, 150));
    EXPECT_EQ(prefs.frame(main, Shape::Vertical), QRectF(32, 57, 180, 320));
}

TEST_F(CameraBubblePrefsTest, StoredValuesReadByTheirTypes)
{
    const struct {
        QVariant stored;
        // Numbers are rounded and clamped to 120..420. A text or a bool is not taken as a number,
        // even "200", and gives the default 150.
        double side;
    } sides[] = {{1000, 420}, {50, 120}, {150.5, 151}, {QStringLiteral("200"), 150}, {true, 150}};
    for (const auto& row : sides) {
        ASSERT_TRUE(store.setValue(CameraBubblePrefs::sizeKey, row.stored));
        EXPECT_EQ(prefs.side(), row.side) << row.stored.toString().toStdString();
    }

    const struct {
        QVariant stored;
        Shape shape;
    } shapes[] = {{QStringLiteral("vertical"), Shape::Vertical}, {QStringLiteral("horizontal"), Shape::Horizontal},
                  {QStringLiteral("Circle"), Shape::Circle},     {QStringLiteral("oval"), Shape::Circle},
                  {QStringLiteral("Vertical"), Shape::Circle},   {2, Shape::Circle}};
    for (const auto& row : shapes) {
        ASSERT_TRUE(store.setValue(CameraBubblePrefs::shapeKey, row.stored));
        EXPECT_EQ(prefs.shape(), row.shape) << row.stored.toString().toStdString();
    }
    prefs.setShape(Shape::Horizontal);
    EXPECT_EQ(store.string(CameraBubblePrefs::shapeKey), QStringLiteral("horizontal"));

    // A rectangle entry that isn't a size text: the smallest valid size.
    ASSERT_TRUE(store.setValue(CameraBubblePrefs::rectKey,
                               QVariantMap{{QStringLiteral("vertical"), QStringLiteral("big")},
                                           {QStringLiteral("horizontal"), QStringLiteral("{400, 200}")}}));
    EXPECT_EQ(prefs.size(Shape::Vertical), QSizeF(96, 96));
    EXPECT_EQ(prefs.size(Shape::Horizontal), QSizeF(400, 200));
}

TEST_F(CameraBubblePrefsTest, AnUnreadableDictionaryIsIgnoredAndReplacedOnTheNextSave)
{
    // A single entry that isn't text spoils the whole dictionary: the good vertical size is passed
    // over for the default 180 x 320, and the next save drops it. An unreadable text, by contrast,
    // affects its own shape only.
    ASSERT_TRUE(store.setValue(CameraBubblePrefs::rectKey,
                               QVariantMap{{QStringLiteral("vertical"), QStringLiteral("{200, 400}")},
                                           {QStringLiteral("horizontal"), 7}}));
    EXPECT_EQ(prefs.size(Shape::Vertical), QSizeF(180, 320));
    prefs.save({10, 40, 300, 200}, main, Shape::Horizontal);
    EXPECT_EQ(store.dictionary(CameraBubblePrefs::rectKey),
              (QVariantMap{{QStringLiteral("horizontal"), QStringLiteral("{300, 200}")}}));

    // A readable one keeps the other shape's entry; the saved size is clamped first.
    prefs.save({10, 40, 100, 400}, main, Shape::Vertical);
    EXPECT_EQ(store.dictionary(CameraBubblePrefs::rectKey),
              (QVariantMap{{QStringLiteral("horizontal"), QStringLiteral("{300, 200}")},
                           {QStringLiteral("vertical"), QStringLiteral("{160, 400}")}}));

    // The circle saves its width as its side, as a double.
    prefs.save({0, 0, 333.5, 100}, main);
    EXPECT_EQ(store.value(CameraBubblePrefs::sizeKey).typeId(), QMetaType::Double);
    EXPECT_EQ(prefs.side(), 334);

    // A frame of no numbers stores nothing that would not read back.
    const QVariant origins = store.value(CameraBubblePrefs::originKey);
    // Only the origins survive this. The vertical size falls from 160 x 400 to the smallest one
    // and the side from 334 to the default.
    prefs.save({qQNaN(), qInf(), qQNaN(), qQNaN()}, main, Shape::Vertical);
    prefs.save({qQNaN(), 0, qQNaN(), qQNaN()}, main);
    EXPECT_EQ(store.value(CameraBubblePrefs::originKey), origins);
    EXPECT_EQ(prefs.size(Shape::Vertical), QSizeF(96, 96));
    EXPECT_EQ(prefs.side(), 150);
}

TEST_F(CameraBubblePrefsTest, OriginsArePerScreenSharedByShapesAndKeptInside)
{
    const ScreenInfo second = screen(9, {1440, 0, 800, 600});
    // Origins are rounded with halves going away from zero, so 1500.5 becomes 1501 and -2.5
    // becomes -3. They are stored even when outside the screen; frame() moves them in on reading.
    prefs.save({1500.5, 99.4, 150, 150}, second);
    prefs.save({-2.5, 300, 150, 150}, main, Shape::Vertical);
    EXPECT_EQ(store.dictionary(CameraBubblePrefs::originKey),
              (QVariantMap{{QStringLiteral("9"), QStringLiteral("{1501, 99}")},
                           {QStringLiteral("7"), QStringLiteral("{-3, 300}")}}));
    // The horizontal shape uses the origin the vertical one saved, moved inside.
    EXPECT_EQ(prefs.frame(main, Shape::Horizontal), QRectF(0, 300, 320, 180));
    EXPECT_EQ(prefs.frame(second), QRectF(1501, 99, 150, 150));

    // A screen smaller than the saved size: the size is fitted first, and a
    // far-off origin comes back inside.
    const ScreenInfo small = screen(9, {1440, 0, 300, 200});
    prefs.save({0, 0, 720, 400}, main, Shape::Horizontal);
    // The width is cut to 300, so the height is 400 * 300 / 720 = 166.67, rounded down to 166. The
    // saved y of 99 then drops to 200 - 166 = 34.
    EXPECT_EQ(prefs.frame(small, Shape::Horizontal), QRectF(1440, 34, 300, 166));
    EXPECT_EQ(prefs.frame(small), QRectF(1501, 50, 150, 150));
}

TEST(CameraBubblePrefsRules, FitAndClamp)
{
    // Fitting keeps the proportions and never enlarges these sizes; one with no positive width
    // comes back as it was, since there is nothing to scale by.
    EXPECT_EQ(CameraBubblePrefs::fit({720, 400}, {0, 0, 600, 400}), QSizeF(600, 333));
    EXPECT_EQ(CameraBubblePrefs::fit({300, 200}, {0, 0, 600, 400}), QSizeF(300, 200));
    EXPECT_EQ(CameraBubblePrefs::fit({0, 900}, {0, 0, 600, 400}), QSizeF(0, 900));
    EXPECT_EQ(CameraBubblePrefs::fit({-5, 900}, {0, 0, 600, 400}), QSizeF(-5, 900));

    const QRectF bounds(0, 0, 80, 500);
    // Clamping moves a rectangle but leaves its size. When it is wider than the bounds the far
    // edge wins: 80 - 100 = -20.
    EXPECT_EQ(CameraBubblePrefs::clamp({30, 10, 100, 50}, bounds), QRectF(-20, 10, 100, 50));
    EXPECT_EQ(CameraBubblePrefs::clamp({-40, 480, 50, 50}, bounds), QRectF(0, 450, 50, 50));
    EXPECT_EQ(CameraBubblePrefs::clamp({10, 10, 50, 50}, bounds), QRectF(10, 10, 50, 50));
}
