/*
 * Checks how the registry describes monitors in points and pixels, derives ids from output names
 * and takes docks out of a monitor's usable area. The first suite reads a live display set up by
 * kScaled and looks its monitor up again through a second registry. The other suite calls static
 * functions with made-up names and rectangles, so input and expected result stand side by side.
 */
#include "platform/capture/ScreenRegistry.h"

#include "support/PrivateDisplay.h"

#include <gtest/gtest.h>

using nuvaro::platform::capture::ScreenInfo;
using nuvaro::platform::capture::ScreenRegistry;

namespace {

// The string matches the suite name in the first TEST, so the two have to change together.
const nuvaro::test::DisplayForSuite kScaled("ScreenRegistryAtScale2", {.size = {1920, 1080}, .scaleFactor = "2"});

// A strut: left, right, top, bottom, then each one's start and end.
std::vector<std::uint32_t> strut(std::uint32_t left, std::uint32_t right, std::uint32_t top, std::uint32_t bottom,
                                 std::array<std::uint32_t, 8> ranges)
{
    std::vector<std::uint32_t> s{left, right, top, bottom};
    // Twelve values result: the four widths, then a start and end pair for each side, so the top
    // strut's range sits at indexes 8 and 9.
    s.insert(s.end(), ranges.begin(), ranges.end());
    return s;
}

} // namespace

TEST(ScreenRegistryAtScale2, ReportsTheMonitorInPointsAndPixels)
{
    ScreenRegistry registry;
    const std::vector<ScreenInfo> screens = registry.screens();
    ASSERT_EQ(screens.size(), 1u);
    const ScreenInfo& screen = screens.front();
    EXPECT_EQ(screen.scale, 2.0);
    EXPECT_EQ(screen.frame, QRectF(0, 0, 960, 540));
    EXPECT_EQ(screen.visibleFrame, QRectF(0, 0, 960, 540));
    EXPECT_EQ(screen.nativeGeometry, QRect(0, 0, 1920, 1080));
    EXPECT_NE(screen.displayId, 0u);
    EXPECT_EQ(screen.displayId, ScreenRegistry::displayIdFor(screen.outputName));

    // Another registry (another process, a later run) names the monitor alike.
    ScreenRegistry again;
    ASSERT_TRUE(again.screen(screen.displayId));
    EXPECT_EQ(again.screen(screen.displayId)->outputName, screen.outputName);
    EXPECT_FALSE(again.screen(screen.displayId + 1));
    EXPECT_FALSE(again.screen(0));
    // (959, 539) is still inside the 960x540 points. x = 961 is past their right edge but well
    // inside the 1920 pixels, so a lookup done in pixels would fail here.
    EXPECT_EQ(again.screenAt(QPointF(959, 539))->displayId, screen.displayId);
    EXPECT_FALSE(again.screenAt(QPointF(961, 10)));
}

TEST(ScreenRegistry, DisplayIdsAreStableAndDifferBetweenOutputs)
{
    EXPECT_EQ(ScreenRegistry::displayIdFor(QString()), 0u);
    const QString names[] = {QStringLiteral("DP-1"), QStringLiteral("DP-2"), QStringLiteral("HDMI-1"),
                             QStringLiteral("eDP-1"), QStringLiteral("screen")};
    for (const QString& a : names) {
        EXPECT_NE(ScreenRegistry::displayIdFor(a), 0u);
        EXPECT_EQ(ScreenRegistry::displayIdFor(a), ScreenRegistry::displayIdFor(QString(a)));
        for (const QString& b : names) {
            if (a != b) {
                EXPECT_NE(ScreenRegistry::displayIdFor(a), ScreenRegistry::displayIdFor(b)) << qPrintable(a + b);
            }
        }
    }
    // FNV-1a: a fixed value, so ids survive a rebuild.
    EXPECT_EQ(ScreenRegistry::displayIdFor(QStringLiteral("a")), 0xe40c292cu);
}

TEST(ScreenRegistry, DocksCutOnlyTheMonitorsTheirStrutsCross)
{
    // Two 1920x1080 monitors side by side on a 3840x1080 root.
    const QSize root(3840, 1080);
    const QRect left(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1920, 1080);
    // These left and right are the expected work areas; in the table the same names mean the full
    // monitors. Widths count from the root's edges: a right dock of 48 starts at 3840 - 48 = 3792,
    // which leaves the right monitor 3792 - 1920 = 1872 columns.
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint32_t>> struts;
        QRect left, right;
    } cases[] = {
        {"no docks", {}, left, right},
        {"top panel on the left monitor", {strut(0, 0, 30, 0, {0, 0, 0, 0, 0, 1919, 0, 0})}, {0, 30, 1920, 1050}, right},
        {"dock at the right edge of the right monitor",
         {strut(0, 48, 0, 0, {0, 0, 0, 1079, 0, 0, 0, 0})},
         left,
         {1920, 0, 1872, 1080}},
        {"bottom panel across both", {strut(0, 0, 0, 40, {0, 0, 0, 0, 0, 0, 0, 3839})}, {0, 0, 1920, 1040},
         {1920, 0, 1920, 1040}},
        {"left dock and a top panel on the right one",
         {strut(64, 0, 0, 0, {0, 1079, 0, 0, 0, 0, 0, 0}), strut(0, 0, 24, 0, {0, 0, 0, 0, 1920, 3839, 0, 0})},
         {64, 0, 1856, 1080},
         {1920, 24, 1920, 1056}},
        {"a strut whose band misses the monitors' rows", {strut(100, 0, 0, 0, {2000, 2100, 0, 0, 0, 0, 0, 0})}, left,
         right},
        {"malformed strut ignored", {{1, 2, 3}}, left, right},
    };
    // Both monitors are checked in each case, so a strut that cuts the wrong one fails too. The
    // band 2000 to 2100 lies below the last row, 1079, and cuts neither.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ScreenRegistry::workArea(left, c.struts, root), c.left);
        EXPECT_EQ(ScreenRegistry::workArea(right, c.struts, root), c.right);
    }
}
