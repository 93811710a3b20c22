#include "overlays/TeleprompterPrefs.h"

#include "overlays/StringForms.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nuvaro::overlays;
using nuvaro::platform::Defaults;
using nuvaro::platform::capture::ScreenInfo;

namespace {

ScreenInfo screen(std::uint32_t id, const QRectF& visible)
{
    ScreenInfo info;
    info.displayId = id;
    info.visibleFrame = visible;
    info.frame = visible.adjusted(0, 0, 0, 25);
    return info;
}

class TeleprompterPrefsTest : public ::testing::Test {
protected:
    QVariantMap frames() const { return store.dictionary(TeleprompterPrefs::frameKey).value_or(QVariantMap{}); }

    QTemporaryDir folder;
    Defaults store{folder.filePath(QStringLiteral("standard.json"))};
    TeleprompterPrefs prefs{store};
    const ScreenInfo main = screen(7, {0, 0, 1440, 875});
};

} // namespace

TEST_F(TeleprompterPrefsTest, DefaultFrameFollowsTheVisibleFrame)
{
    const struct {
        QRectF visible;
        QRectF frame;
    } rows[] = {
        {{0, 0, 1440, 875}, {340, 653, 760, 210}},
        {{0, 0, 1000, 875}, {200, 653, 600, 210}},
        // 60 % of 500 is 300, raised to the smallest panel.
        {{0, 0, 500, 875}, {100, 653, 360, 210}},
        // A visible frame narrower than the smallest panel wins.
        {{0, 0, 300, 875}, {0, 653, 300, 210}},
        {{0, 0, 1440, 100}, {340, 0, 760, 100}},
        // A screen to the left of and below the primary one.
        {{-1920, -1080, 1920, 1050}, {-1340, -252, 760, 210}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(prefs.frame(screen(1, row.visible)), row.frame)
            << row.visible.width() << " × " << row.visible.height();
    }
}

TEST_F(TeleprompterPrefsTest, ClampRaisesToTheSmallestPanelAndMovesInside)
{
    const QRectF bounds(0, 0, 1440, 875);
    const struct {
        QRectF rect;
        QRectF result;
    } rows[] = {
        {{100, 100, 500, 300}, {100, 100, 500, 300}},
        {{100, 100, 200, 80}, {100, 100, 360, 120}},
        // Partly off the visible frame: moved in, size kept.
        {{1300, 800, 500, 300}, {940, 575, 500, 300}},
        {{-50, -20, 500, 300}, {0, 0, 500, 300}},
        // Larger than the visible frame: the frame limits it.
        {{-10, 10, 3000, 2000}, {0, 0, 1440, 875}},
        // Near the right edge a small panel is pushed left, never cut.
        {{1300, 100, 200, 80}, {1080, 100, 360, 120}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TeleprompterPrefs::clamp(row.rect, bounds), row.result) << rectString(row.rect).toStdString();
}

TEST_F(TeleprompterPrefsTest, SavedFrameComesBackPerScreenAndLastSizeServesOthers)
{
    prefs.save({10.4, 20.6, 300.2, 100.0}, main);
    const QString expected = QStringLiteral("{{10, 20}, {301, 101}}");
    EXPECT_EQ(frames().value(QStringLiteral("7")).toString(), expected);
    EXPECT_EQ(frames().value(QStringLiteral("last")).toString(), expected);
    // Read back through the smallest panel.
    EXPECT_EQ(prefs.frame(main), QRectF(10, 20, 360, 120));

    prefs.save({100, 200, 500, 300}, main);
    EXPECT_EQ(prefs.frame(main), QRectF(100, 200, 500, 300));

    // A screen never seen: the last size, centred 12 under its own top.
    const ScreenInfo side = screen(9, {1440, 0, 1000, 800});
    EXPECT_EQ(prefs.frame(side), QRectF(1690, 488, 500, 300));

    // A zero-width entry for this screen is no entry.
    QVariantMap stored = frames();
    stored.insert(QStringLiteral("9"), QStringLiteral("{{1500, 10}, {0, 200}}"));
    ASSERT_TRUE(store.setValue(TeleprompterPrefs::frameKey, stored));
    EXPECT_EQ(prefs.frame(side), QRectF(1690, 488, 500, 300));

    // Saving on one screen keeps the others' entries.
    prefs.save({1500, 10, 400, 150}, side);
    EXPECT_EQ(frames().value(QStringLiteral("7")).toString(), QStringLiteral("{{100, 200}, {500, 300}}"));
    EXPECT_EQ(prefs.frame(side), QRectF(1500, 10, 400, 150));
    EXPECT_EQ(frames().value(QStringLiteral("last")).toString(), QStringLiteral("{{1500, 10}, {400, 150}}"));

    // A screen without an id is "main".
    prefs.save({0, 0, 400, 150}, screen(0, {0, 0, 1440, 875}));
    EXPECT_TRUE(frames().contains(QStringLiteral("main")));
}

TEST_F(TeleprompterPrefsTest, FrameDictionaryOfTheWrongShapeReadsEmptyAndIsReplaced)
{
    QVariantMap stored;
    stored.insert(QStringLiteral("7"), QStringLiteral("{{10, 20}, {500, 300}}"));
    stored.insert(QStringLiteral("8"), 42);
    ASSERT_TRUE(store.setValue(TeleprompterPrefs::frameKey, stored));
    EXPECT_EQ(prefs.frame(main), QRectF(340, 653, 760, 210));

    prefs.save({10, 20, 400, 150}, main);
    EXPECT_EQ(frames().size(), 2);
    EXPECT_EQ(frames().value(QStringLiteral("last")).toString(), QStringLiteral("{{10, 20}, {400, 150}}"));

    // Not a dictionary at all, or an unreadable rectangle text.
    ASSERT_TRUE(store.setValue(TeleprompterPrefs::frameKey, QStringLiteral("{{10, 20}, {400, 150}}")));
    EXPECT_EQ(prefs.frame(main), QRectF(340, 653, 760, 210));
    ASSERT_TRUE(store.setValue(TeleprompterPrefs::frameKey,
                               QVariantMap{{QStringLiteral("7"), QStringLiteral("{{nan, 1}, {500, 300}}")}}));
    EXPECT_EQ(prefs.frame(main), QRectF(340, 653, 760, 210));

    // A frame that is no place is not remembered.
    prefs.save({qQNaN(), 0, 400, 150}, main);
    EXPECT_EQ(frames().size(), 1);
}

TEST_F(TeleprompterPrefsTest, FontSizeAndSpeedReadByTheirTypes)
{
    EXPECT_EQ(prefs.fontSize(), 26);
    const struct {
        QVariant stored;
        double size;
    } sizes[] = {{100, 56}, {4, 16}, {QStringLiteral("40"), 26}, {30.5, 30.5}, {true, 26}};
    for (const auto& row : sizes) {
        ASSERT_TRUE(store.setValue(TeleprompterPrefs::fontSizeKey, row.stored));
        EXPECT_EQ(prefs.fontSize(), row.size) << row.stored.toString().toStdString();
    }
    prefs.setFontSize(100);
    EXPECT_EQ(store.value(TeleprompterPrefs::fontSizeKey), QVariant(100.0));

    EXPECT_EQ(prefs.speed(), std::nullopt);
    ASSERT_TRUE(store.setValue(TeleprompterPrefs::speedKey, 500));
    EXPECT_EQ(prefs.speed(), 500);
    ASSERT_TRUE(store.setValue(TeleprompterPrefs::speedKey, QStringLiteral("50")));
    EXPECT_EQ(prefs.speed(), std::nullopt);
    prefs.setSpeed(3.5);
    EXPECT_EQ(store.value(TeleprompterPrefs::speedKey), QVariant(3.5));
    EXPECT_EQ(prefs.speed(), 3.5);
    prefs.setSpeed(std::nullopt);
    EXPECT_FALSE(store.contains(TeleprompterPrefs::speedKey));

    EXPECT_EQ(TeleprompterPrefs::speedRange.clamp(5), 10);
    EXPECT_EQ(TeleprompterPrefs::speedRange.clamp(500), 200);
    EXPECT_EQ(TeleprompterPrefs::speedRange.clamp(qQNaN()), 10);
}
