/*
 * Checks the picker's rules as plain functions, without a display: which window or screen is under
 * the pointer, what it is called, when it counts as new, which monitor carries the outline, name
 * and button, and where those sit. Window frames and the pointer given to windowTargetAt have
 * their origin at the top left, while targets and layout rectangles have it at the bottom left, so
 * there a larger y is higher up. Small builders make the inputs, and most layouts and filters are
 * tables whose row label is printed on failure.
 */
#include "overlays/TargetPickerRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace nuvaro::overlays::picker;
using nuvaro::platform::Geometry;
using nuvaro::platform::capture::ScreenInfo;
using nuvaro::platform::capture::WindowInfo;

namespace {

// client() gives out pids of 100 + id, which for the ids used here stay far below this one, so a
// window is ours only where a row sets the pid.
constexpr std::int64_t kOurPid = 4242;

// Makes a window that passes the filters by default, so a row needs to spell out only the one
// property that should get it rejected.
WindowInfo client(std::uint32_t id, QRect frame, QString owner, QString title = {})
{
    WindowInfo w;
    w.id = id;
    w.frame = frame;
    w.owner = std::move(owner);
    w.title = std::move(title);
    w.pid = 100 + id;
    w.viewable = true;
    return w;
}

// Takes the window by value, changes the copy and returns it, which lets a table row alter one
// field inline.
template <typename Change>
WindowInfo with(WindowInfo w, Change change)
{
    change(w);
    return w;
}

// The visible frame equals the full frame, so no space is reserved for desktop panels.
ScreenInfo screen(std::uint32_t id, QRectF frame, QString name = QStringLiteral("DP-1"))
{
    ScreenInfo s;
    s.displayId = id;
    s.frame = frame;
    s.visibleFrame = frame;
    s.localizedName = std::move(name);
    return s;
}

} // namespace

TEST(TargetPickerRules, WindowCandidateIsTheFrontmostThatPasses)
{
    // A 1000-point-high primary screen; the pointer at (500, 300) top-left.
    const Geometry geometry(QRectF(0, 0, 1600, 1000));
    // Spans x 400 to 700 and y 200 to 500, so it contains the pointer.
    const QRect under(400, 200, 300, 300);
    // A window is skipped as our own panel only when both the pid and the number match. The last
    // three rows take this apart: 50 with our pid is skipped, 7 with our pid is picked, and 51
    // with another pid is picked.
    const OwnWindows own{kOurPid, [](std::uint32_t id) { return id == 50 || id == 51; }};
    // Fills the screen behind the row's windows. An expected 9 therefore shows that a rejected
    // window is passed over and the search goes on to the next one.
    const WindowInfo behind = client(9, QRect(0, 0, 1600, 1000), QStringLiteral("Sheets"), QStringLiteral("Budget"));

    struct Row {
        const char* what;
        std::vector<WindowInfo> front; // in front of `behind`
        std::optional<std::uint32_t> picked;
    };
    // The undersized windows start at (450, 250) so that they still contain the pointer; 79 wide
    // reaches past x 500. Their size is then the only ground for rejecting them, and 80 × 80 at
    // the same place marks the limit.
    const std::vector<Row> rows{
        {"over the desktop", {}, std::nullopt},
        {"the first that passes wins", {client(1, under, QStringLiteral("Editor")), client(2, under, QStringLiteral("B"))}, 1},
        {"not under the pointer", {client(1, QRect(0, 0, 100, 100), QStringLiteral("A"))}, 9},
        {"under 80 wide", {client(1, QRect(450, 250, 79, 200), QStringLiteral("A"))}, 9},
        {"under 80 high", {client(1, QRect(450, 250, 200, 79), QStringLiteral("A"))}, 9},
        {"80 × 80 passes", {client(1, QRect(450, 250, 80, 80), QStringLiteral("A"))}, 1},
        {"opacity 0", {with(client(1, under, QStringLiteral("A")), [](WindowInfo& w) { w.opacity = 0; })}, 9},
        {"skipped owner", {client(1, under, QStringLiteral("Dock")), client(2, under, QStringLiteral("Spotlight"))}, 9},
        {"a dock by type", {with(client(1, under, QStringLiteral("A")), [](WindowInfo& w) { w.type = WindowInfo::Type::Dock; })}, 9},
        {"a notification by type",
         {with(client(1, under, QStringLiteral("A")), [](WindowInfo& w) { w.type = WindowInfo::Type::Notification; })}, 9},
        {"a dialog is layer 0", {with(client(1, under, QStringLiteral("A")), [](WindowInfo& w) { w.type = WindowInfo::Type::Dialog; })}, 1},
        {"hidden", {with(client(1, under, QStringLiteral("A")), [](WindowInfo& w) { w.hidden = true; })}, 9},
        {"not viewable", {with(client(1, under, QStringLiteral("A")), [](WindowInfo& w) { w.viewable = false; })}, 9},
        {"another desktop", {with(client(1, under, QStringLiteral("A")), [](WindowInfo& w) { w.onCurrentDesktop = false; })}, 9},
        {"sticky on another desktop",
         {with(client(1, under, QStringLiteral("A")), [](WindowInfo& w) { w.onCurrentDesktop = false; w.sticky = true; })}, 1},
        {"our own panel", {with(client(50, under, QStringLiteral("nuvaro-desktop")), [](WindowInfo& w) { w.pid = kOurPid; })}, 9},
        {"our main window", {with(client(7, under, QStringLiteral("nuvaro-desktop")), [](WindowInfo& w) { w.pid = kOurPid; })}, 7},
        {"another process's window with a panel's number",
         {client(51, under, QStringLiteral("Other"))}, 51},
    };
    for (const Row& row : rows) {
        std::vector<WindowInfo> list = row.front;
        // The label doubles as a switch: the row called "over the desktop" runs on an empty list.
        // If that text were changed here or in the table, the backing window would be added and 9
        // found where nothing is expected.
        if (row.picked != std::nullopt || std::string(row.what) != "over the desktop")
            list.push_back(behind);
        const auto target = windowTargetAt(list, QPointF(500, 300), own, geometry);
        if (!row.picked) {
            EXPECT_FALSE(target) << row.what;
            continue;
        }
        // Guards the dereferences below. A failure here leaves the whole test, so later rows do
        // not run.
        ASSERT_TRUE(target) << row.what;
        EXPECT_EQ(target->id, *row.picked) << row.what;
        EXPECT_EQ(target->type, QStringLiteral("window")) << row.what;
    }
}

TEST(TargetPickerRules, WindowTargetFrameIsInBottomLeftSpace)
{
    const Geometry geometry(QRectF(0, 0, 1600, 1000));
    const auto target = windowTargetAt({client(3, QRect(400, 200, 300, 250), QStringLiteral("Sheets"), QStringLiteral("Budget"))},
                                       QPointF(500, 300), OwnWindows{}, geometry);
    ASSERT_TRUE(target);
    // The window's lower edge is 200 + 250 = 450 from the top, which is 1000 − 450 = 550 from the
    // bottom.
    EXPECT_EQ(target->frame, QRectF(400, 1000 - 450, 300, 250));
    EXPECT_EQ(target->name, QStringLiteral("Sheets — Budget"));
    // Pixels at a scale of 2 are half as many points.
    const auto scaled = windowTargetAt({client(3, QRect(800, 400, 600, 500), QStringLiteral("S"))}, QPointF(500, 300),
                                       OwnWindows{}, geometry, 2.0);
    ASSERT_TRUE(scaled);
    // The frame halves to (400, 200, 300, 250) and is then flipped: 1000 − (200 + 250) = 550. The
    // pointer and the screen height are already in points and are not scaled.
    EXPECT_EQ(scaled->frame, QRectF(400, 550, 300, 250));
}

TEST(TargetPickerRules, WindowNames)
{
    struct Row {
        QString owner, title, name;
    };
    // An owner equal to the title is given once, and an empty part drops the dash as well. In the
    // last row each control character or line separator becomes one space, with no merging or
    // trimming: the carriage return, tab and U+2028 leave three spaces before the x, and the
    // escape leaves one at the end.
    const std::vector<Row> rows{
        {QStringLiteral("Editor"), QStringLiteral("Editor"), QStringLiteral("Editor")},
        {QStringLiteral("Sheets"), QStringLiteral("Budget"), QStringLiteral("Sheets \u2014 Budget")},
        {QStringLiteral("Mail"), QString(), QStringLiteral("Mail")},
        {QString(), QStringLiteral("Inbox"), QStringLiteral("Inbox")},
        {QString(), QString(), QString()},
        {QStringLiteral("Sheets"), QStringLiteral("Budget\nQ3\r\t\u2028x\x1b"), QStringLiteral("Sheets \u2014 Budget Q3   x ")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(windowName(row.owner, row.title), row.name) << qPrintable(row.owner) << "/" << qPrintable(row.title);
}

TEST(TargetPickerRules, DisplayCandidateAndChangeDetection)
{
    const std::vector<ScreenInfo> screens{screen(11, QRectF(0, 0, 1280, 800), QStringLiteral("Left")),
                                          screen(22, QRectF(1280, 0, 1024, 768), QStringLiteral("Right"))};
    EXPECT_EQ(displayTargetAt(screens, QPointF(1300, 10))->name, QStringLiteral("Right"));
    EXPECT_EQ(displayTargetAt(screens, QPointF(1300, 10))->id, 22);
    // x 1300 is beyond the left screen, which ends at 1280, and y 790 is beyond the right one,
    // which is 768 high. The point lies in the corner that neither screen covers.
    EXPECT_FALSE(displayTargetAt(screens, QPointF(1300, 790)));
    EXPECT_FALSE(displayTargetAt({}, QPointF(0, 0)));

    // Only the type and the id decide whether a target is new. A window that moves or changes its
    // title stays the same target; going to or from no target counts as a change.
    const Target a{QStringLiteral("window"), 5, QStringLiteral("A"), QRectF(0, 0, 100, 100)};
    Target moved = a;
    moved.frame.translate(10, 0);
    Target renamed = a;
    renamed.name = QStringLiteral("A — 2");
    Target other = a;
    other.id = 6;
    Target display = a;
    display.type = QStringLiteral("display");
    EXPECT_FALSE(isNewTarget(a, moved));
    EXPECT_FALSE(isNewTarget(a, renamed));
    EXPECT_TRUE(isNewTarget(a, other));
    EXPECT_TRUE(isNewTarget(a, display));
    EXPECT_TRUE(isNewTarget(std::nullopt, a));
    EXPECT_TRUE(isNewTarget(a, std::nullopt));
}

TEST(TargetPickerRules, PlanAcrossTwoMonitors)
{
    const std::vector<ScreenInfo> screens{screen(11, QRectF(0, 0, 1280, 800)), screen(22, QRectF(1280, 0, 1024, 768))};
    // A window mostly on the right monitor, its top centre on the left one.
    const Target spanning{QStringLiteral("window"), 5, QStringLiteral("W"), QRectF(1000, 100, 600, 600)};
    auto plan = planOverlays(spanning, screens);
    // The outline is the window grown by 2 on each side, in the monitor's own coordinates. The
    // left monitor shows its share of the outline but no name or button.
    EXPECT_EQ(plan[0], (OverlayShow{QRectF(998, 98, 604, 604), false, false}));
    // Here x is 998 − 1280 = −282. The window's centre is at x 1000 + 300 = 1300, past the
    // boundary at 1280, so the right monitor carries the name and the button.
    EXPECT_EQ(plan[1], (OverlayShow{QRectF(-282, 98, 604, 604), true, true}));
    // Its top centre above both monitors: the name goes where most of it is.
    const Target tall{QStringLiteral("window"), 5, QStringLiteral("W"), QRectF(1100, 0, 300, 1000)};
    plan = planOverlays(tall, screens);
    // The top centre, (1250, 1000), is above both screens. The left one holds 180 × 800 = 144000
    // of the window and the right one 120 × 768 = 92160, so the left one wins.
    EXPECT_TRUE(plan[0].label && plan[0].button);
    EXPECT_FALSE(plan[1].label || plan[1].button);
    EXPECT_TRUE(plan[1].highlight);
    // A display only on its own monitor, inset by 3.
    const Target right{QStringLiteral("display"), 22, QStringLiteral("Right"), screens[1].frame};
    plan = planOverlays(right, screens);
    EXPECT_EQ(plan[0], OverlayShow{});
    // Insetting 1024 × 768 by 3 on each side leaves 1018 × 762.
    EXPECT_EQ(plan[1].highlight, QRectF(3, 3, 1018, 762));
    // A window wholly on the left gives the right monitor nothing.
    plan = planOverlays(Target{QStringLiteral("window"), 5, {}, QRectF(10, 10, 200, 200)}, screens);
    EXPECT_EQ(plan[1], OverlayShow{});
    EXPECT_TRUE(plan[0].label && plan[0].button);
}

TEST(TargetPickerRules, NamePillWidth)
{
    const QRectF bounds(0, 0, 1000, 800);
    const QRectF wide(100, 100, 800, 600);
    struct Row {
        const char* what;
        qreal labelWidth;
        QRectF highlight;
        QRectF bounds;
        qreal width;
    };
    // The text width is rounded up and 28 added, then capped by 520, the highlight less 16 and the
    // screen less 16, and last raised to at least 60. So 100.2 gives 101 + 28 = 129, and the
    // 40-wide highlight caps at 24 but still ends at 60.
    const std::vector<Row> rows{
        {"one letter: never under 60", 8, wide, bounds, 60},
        {"natural width + 28", 100, wide, bounds, 128},
        {"rounded up first", 100.2, wide, bounds, 129},
        {"at most 520", 900, QRectF(0, 0, 1000, 600), bounds, 520},
        {"at most the highlight − 16", 900, QRectF(100, 100, 300, 300), bounds, 284},
        {"at most the screen − 16", 900, QRectF(0, 0, 400, 300), QRectF(0, 0, 400, 300), 384},
        {"a tiny highlight still 60", 900, QRectF(100, 100, 40, 40), bounds, 60},
    };
    for (const Row& row : rows)
        EXPECT_EQ(layout::namePillFrame(row.labelWidth, row.highlight, row.bounds, std::nullopt).width(), row.width)
            << row.what;
}

TEST(TargetPickerRules, NamePillPlacement)
{
    const QRectF bounds(0, 0, 1000, 800);
    // Centred, its top 14 under the highlight's top.
    EXPECT_EQ(layout::namePillFrame(72, QRectF(100, 100, 400, 300), bounds, std::nullopt),
              QRectF(300 - 50, 400 - 28 - 14, 100, 28));
    // Kept 8 inside the screen.
    EXPECT_EQ(layout::namePillFrame(72, QRectF(-300, 100, 400, 780), bounds, std::nullopt).topLeft(), QPointF(8, 764));
    // A window whose top is under the visible hint: 10 under the hint.
    const QRectF hint(300, 700, 400, 40);
    // Without the hint the pill would sit at 708 to 736, inside the hint's 700 to 740, so it drops
    // to 662.
    EXPECT_EQ(layout::namePillFrame(72, QRectF(100, 100, 800, 650), bounds, hint).y(), 700 - 28 - 10);
    EXPECT_EQ(layout::namePillFrame(72, QRectF(100, 100, 800, 650), bounds, std::nullopt).y(), 750 - 42);
    // The hint pill: 20 under the visible frame's top, centred, at most the view less 32.
    EXPECT_EQ(layout::hintFrame(1000, 300, QRectF(0, 0, 1000, 770)), QRectF(330, 710, 340, 40));
    // 600 + 40 is wider than the view, so the limit 300 − 32 = 268 applies.
    EXPECT_EQ(layout::hintFrame(300, 600, QRectF(0, 0, 300, 800)).width(), 268);
}

TEST(TargetPickerRules, ButtonPlacementAndRadius)
{
    const QRectF bounds(0, 0, 1000, 800);
    const QSizeF size(160, 44);
    // Odd coordinates that no other row could produce, so the row expecting this frame proves that
    // it was handed back untouched.
    const QRectF previous(1, 2, 160, 44);
    struct Row {
        const char* what;
        QRectF target;
        std::optional<QRectF> pill;
        QRectF expected;
    };
    // The button is centred first: for the first target the centre (300, 250) less half of 160 ×
    // 44 gives (220, 228). In the overlap row it would cover y 138 to 182 and meet the pill at 150
    // to 178, so it goes to 150 − 44 − 10 = 96. In the last row the same move gives 20 − 54 = −34,
    // which is raised to 8 to stay on screen.
    const std::vector<Row> rows{
        {"centred on the target", QRectF(100, 100, 400, 300), std::nullopt, QRectF(220, 228, 160, 44)},
        {"centred on the visible part", QRectF(-200, 100, 400, 300), std::nullopt, QRectF(24, 228, 160, 44)},
        {"no visible part keeps its frame", QRectF(-500, 100, 400, 300), std::nullopt, previous},
        {"low > high: the midpoint", QRectF(100, 100, 100, 100), std::nullopt, QRectF(70, 128, 160, 44)},
        {"under the pill when they overlap", QRectF(100, 100, 300, 120), QRectF(200, 150, 100, 28),
         QRectF(170, 150 - 44 - 10, 160, 44)},
        {"a far pill changes nothing", QRectF(100, 100, 400, 300), QRectF(800, 700, 100, 28), QRectF(220, 228, 160, 44)},
        {"moved under the pill but kept on screen", QRectF(100, 8, 300, 60), QRectF(200, 20, 100, 28),
         QRectF(170, 8, 160, 44)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(layout::buttonFrame(row.target, size, bounds, previous, row.pill), row.expected) << row.what;

    EXPECT_EQ(layout::highlightRadius(bounds.adjusted(3, 3, -3, -3), 1000), 16);
    // The radius depends on the width alone: from the screen's width less 8, here 992, it is 16,
    // and below that 12. The heights of 10 play no part.
    EXPECT_EQ(layout::highlightRadius(QRectF(0, 0, 992, 10), 1000), 16);
    EXPECT_EQ(layout::highlightRadius(QRectF(0, 0, 991, 10), 1000), 12);
}
