/*
 * Checks the recorder's remembered choices, first as plain mappings and then as values read back
 * from a defaults store. Tests that store something use TempDefaults, whose file goes away with
 * the test. Screens are built by hand with screenWithId(), so the area and lookup tests do not
 * depend on the monitors attached. Only the picked window test opens a window, and it reads that
 * window's state from the X server.
 */
#include "overlays/RecorderChoice.h"

#include "platform/Defaults.h"
#include "support/RecordingHaptics.h"
#include "support/display/XProbe.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

using nuvaro::overlays::capturedScreen;
using nuvaro::overlays::RecorderChoice;
using nuvaro::platform::Defaults;
using nuvaro::platform::HapticFeedback;
using nuvaro::platform::capture::ScreenInfo;
using nuvaro::test::waitFor;
using Source = RecorderChoice::Source;

struct TempDefaults {
    // Declared before defaults, whose initialiser needs the path. The folder is therefore also
    // removed only after the store is gone.
    QTemporaryDir dir;
    // The file does not exist yet, so each store starts without any value.
    Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
};

ScreenInfo screenWithId(std::uint32_t id, const QString& name)
{
    ScreenInfo screen;
    screen.displayId = id;
    screen.outputName = name;
    return screen;
}

TEST(RecorderChoice, SourcesByNameAndFingers)
{
    // Names must match exactly: another case, a trailing space and a null string each give no
    // source.
    const struct {
        QString raw;
        std::optional<Source> source;
    } names[] = {{QStringLiteral("display"), Source::display}, {QStringLiteral("window"), Source::window},
                 {QStringLiteral("area"), Source::area},       {QStringLiteral("Display"), std::nullopt},
                 {QStringLiteral("area "), std::nullopt},      {QString(), std::nullopt}};
    for (const auto& row : names) {
        EXPECT_EQ(RecorderChoice::sourceNamed(row.raw), row.source) << row.raw.toStdString();
        // Only rows with a source can be turned back, and there the raw name has to survive the
        // round trip.
        if (row.source) {
            EXPECT_EQ(RecorderChoice::rawValue(*row.source), row.raw);
        }
    }

    // One to three fingers choose a source. The rows with 0, 4 and -1 hold both ends of that
    // range.
    const struct {
        int fingers;
        std::optional<Source> source;
    } counts[] = {{1, Source::display}, {2, Source::window}, {3, Source::area},
                  {0, std::nullopt},    {4, std::nullopt},   {-1, std::nullopt}};
    for (const auto& row : counts) {
        EXPECT_EQ(RecorderChoice::byFingers(row.fingers), row.source) << row.fingers;
        // The same mapping as the hand flow's own.
        const auto hand = nuvaro::hands::HandRecordFlow::source(row.fingers);
        EXPECT_EQ(hand.has_value(), row.source.has_value()) << row.fingers;
        if (row.source) {
            EXPECT_EQ(RecorderChoice::fingers(*row.source), row.fingers);
            // Two separate enums are compared here, so a new source has to be added to both
            // mappings in the same place.
            EXPECT_EQ(RecorderChoice::handSource(*row.source), *hand);
        }
    }
}

TEST(RecorderChoice, SavedHandGesturesIsTrueUnlessABooleanSaysOtherwise)
{
    TempDefaults store;
    EXPECT_TRUE(RecorderChoice::savedHandGestures(store.defaults));
    // As a QVariant both this text and the number 0 would convert to false. Reading them as true
    // shows that only a stored boolean counts, and that anything else is treated like a missing
    // value.
    store.defaults.setValue(RecorderChoice::handGesturesKey, QStringLiteral("false"));
    EXPECT_TRUE(RecorderChoice::savedHandGestures(store.defaults));
    store.defaults.setValue(RecorderChoice::handGesturesKey, 0);
    EXPECT_TRUE(RecorderChoice::savedHandGestures(store.defaults));
    store.defaults.setValue(RecorderChoice::handGesturesKey, false);
    EXPECT_FALSE(RecorderChoice::savedHandGestures(store.defaults));
}

TEST(RecorderChoice, SavedAreaReadsOnlyAUsableAreaOnAnAttachedDisplay)
{
    TempDefaults store;
    const std::vector<ScreenInfo> screens = {screenWithId(41, QStringLiteral("DP-1")),
                                             screenWithId(0, QStringLiteral("unnamed"))};
    // An invalid QVariant leaves its key out altogether, so a row can tell a missing entry from
    // one of the wrong type.
    const auto entry = [](const QVariant& display, const QVariant& rect) {
        QVariantMap map;
        if (display.isValid())
            map.insert(QStringLiteral("display"), display);
        if (rect.isValid())
            map.insert(QStringLiteral("rect"), rect);
        return map;
    };
    // A side of 16 is just enough and 15.9 is too small, tried for width and height apart. The
    // display beyond 32 bits is 41 + 2^32: cut to 32 bits it would become 41 again and wrongly
    // match the attached screen.
    const struct {
        const char* what;
        QVariant stored;
        std::optional<RecorderChoice::Area> expected;
    } rows[] = {
        {"16 x 16", entry(41, QStringLiteral("{{10, 20}, {16, 16}}")), RecorderChoice::Area{41, {10, 20, 16, 16}}},
        {"15.9 wide", entry(41, QStringLiteral("{{10, 20}, {15.9, 300}}")), std::nullopt},
        {"15.9 high", entry(41, QStringLiteral("{{10, 20}, {300, 15.9}}")), std::nullopt},
        {"unparsable rect", entry(41, QStringLiteral("{{10, 20}, {300")), std::nullopt},
        {"rect as a number", entry(41, 300), std::nullopt},
        {"rect missing", entry(41, QVariant()), std::nullopt},
        {"display as text", entry(QStringLiteral("41"), QStringLiteral("{{0, 0}, {100, 100}}")), std::nullopt},
        {"display detached", entry(42, QStringLiteral("{{0, 0}, {100, 100}}")), std::nullopt},
        {"display beyond 32 bits", entry(qint64(41) + (qint64(1) << 32), QStringLiteral("{{0, 0}, {100, 100}}")),
         std::nullopt},
        {"display 0 is the screen without an id", entry(0, QStringLiteral("{{0, 0}, {100, 50}}")),
         RecorderChoice::Area{0, {0, 0, 100, 50}}},
        {"not a dictionary", QStringLiteral("{{0, 0}, {100, 100}}"), std::nullopt},
    };
    for (const auto& row : rows) {
        // Each row overwrites the one before it, so no row depends on what an earlier one stored.
        store.defaults.setValue(RecorderChoice::areaKey, row.stored);
        EXPECT_EQ(RecorderChoice::savedArea(screens, store.defaults), row.expected) << row.what;
        // A rejected entry stays as it was.
        EXPECT_EQ(store.defaults.value(RecorderChoice::areaKey), row.stored) << row.what;
    }
}

TEST(RecorderChoice, SavedAreaWritesAndRemoves)
{
    TempDefaults store;
    const std::vector<ScreenInfo> screens = {screenWithId(41, QStringLiteral("DP-1"))};
    const RecorderChoice::Area area{41, {12, 34, 640, 360.5}};
    ASSERT_TRUE(RecorderChoice::setSavedArea(area, store.defaults));
    // Whole numbers are written without a decimal point, while the fraction in 360.5 is kept.
    // Reading the text back must then give an equal area.
    EXPECT_EQ(store.defaults.dictionary(RecorderChoice::areaKey)->value(QStringLiteral("rect")),
              QStringLiteral("{{12, 34}, {640, 360.5}}"));
    EXPECT_EQ(RecorderChoice::savedArea(screens, store.defaults), area);
    // Storing no area removes the key itself and does not leave an empty entry behind.
    ASSERT_TRUE(RecorderChoice::setSavedArea(std::nullopt, store.defaults));
    EXPECT_FALSE(store.defaults.contains(RecorderChoice::areaKey));
    EXPECT_FALSE(RecorderChoice::savedArea(screens, store.defaults));
}

TEST(RecorderChoice, CapturedScreenFindsTheFirstWithTheIdAndZeroForNone)
{
    const std::vector<ScreenInfo> screens = {screenWithId(7, QStringLiteral("DP-1")),
                                             screenWithId(0, QStringLiteral("unknown")),
                                             screenWithId(7, QStringLiteral("DP-2"))};
    // Two screens share id 7, and the earlier one in the list wins.
    EXPECT_EQ(capturedScreen(screens, 7)->outputName, QStringLiteral("DP-1"));
    // Zero is looked up like any other id, so it finds the screen that has none. In an empty list
    // even zero finds nothing.
    EXPECT_EQ(capturedScreen(screens, 0)->outputName, QStringLiteral("unknown"));
    EXPECT_FALSE(capturedScreen(screens, 8));
    EXPECT_FALSE(capturedScreen({}, 0));
}

TEST(RecorderChoice, HapticsGoThroughTheInstalledFeedback)
{
    // Must exist before the call, since it stands in as the feedback that the call goes through.
    nuvaro::test::RecordingHaptics haptics;
    nuvaro::overlays::recorderHaptic(HapticFeedback::Pattern::LevelChange);
    EXPECT_EQ(haptics.performed, std::vector{HapticFeedback::Pattern::LevelChange});
}

TEST(RecorderChoice, PickedWindowIsOpenWhileItExistsMinimisedIncluded)
{
    auto window = std::make_unique<QWidget>();
    window->setGeometry(100, 100, 200, 120);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Window ids are kept here as 64-bit numbers, wider than X's own 32 bits, which is what makes
    // the last check of this test possible.
    const auto id = static_cast<std::int64_t>(window->winId());
    EXPECT_TRUE(RecorderChoice::PickedWindow::isOpen(id));

    window->showMinimized();
    nuvaro::test::XProbe x;
    // Waits until the window has really left the screen, so the next check sees it minimised and
    // not still on its way.
    ASSERT_TRUE(waitFor([&] { return !x.isViewable(static_cast<xcb_window_t>(id)); }));
    EXPECT_TRUE(RecorderChoice::PickedWindow::isOpen(id));

    window.reset();
    // Polled, because the server may handle the window's destruction a little after reset()
    // returns.
    EXPECT_TRUE(waitFor([&] { return !RecorderChoice::PickedWindow::isOpen(id); }));
    EXPECT_FALSE(RecorderChoice::PickedWindow::isOpen(0));
    // 2^40 does not fit an X window id, and its low 32 bits are all zero, so it must not be taken
    // for a window.
    EXPECT_FALSE(RecorderChoice::PickedWindow::isOpen(std::int64_t(1) << 40));
}

} // namespace
