/*
 * Runs whole picking sessions: begin() shows the overlays, hovering sets the current target, a
 * click starts a shareability check, and the check's answer either ends the session with a Pick or
 * lets picking go on. A cancelled session answers with no pick. X events and window mapping take
 * real time and are awaited, while the picker's delays run on a ManualScheduler that the tests
 * advance. ScriptedPicker supplies the window list and holds back check answers; the later suites
 * use real windows and monitors.
 */
#include "overlays/TargetPicker.h"
#include "overlays/TargetPickerView.h"

#include "platform/ManualScheduler.h"
#include "platform/capture/ScreenRegistry.h"

#include "OtherClient.h"
#include "OverlayTestSupport.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/display/ColouredWindow.h"
#include "support/display/XProbe.h"

#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using nuvaro::overlays::TargetPicker;
using nuvaro::overlays::TargetPickerView;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::platform::capture::WindowInfo;
using nuvaro::test::OtherClient;
using nuvaro::test::waitFor;
using nuvaro::test::XProbe;
using Pick = TargetPicker::Pick;

namespace {

const QString kHint = QStringLiteral("Hover a window and click to select it · Esc to cancel");
const QString kButton = QStringLiteral("Select this window");

WindowInfo scripted(std::uint32_t id, QRect frame, QString owner, QString title)
{
    WindowInfo w;
    w.id = id;
    w.frame = frame;
    w.owner = std::move(owner);
    w.title = std::move(title);
    w.pid = 1;
    w.viewable = true;
    return w;
}

// A picker on a scripted window list whose capture checks the test
// answers, on a scheduler the test moves.
struct ScriptedPicker {
    ManualScheduler scheduler;
    ScreenRegistry registry;
    // The frame spans x 400 to 700 and y 200 to 500, so the default hover point (500, 300) lands
    // on it.
    std::vector<WindowInfo> windows{scripted(77, QRect(400, 200, 300, 300), QStringLiteral("Sheets"), QStringLiteral("Budget"))};
    // Answers are stored instead of called, so a test can act while a check is still open and
    // choose when and how it ends.
    std::vector<std::function<void(bool, const QString&)>> checks;
    std::unique_ptr<TargetPicker> picker;
    std::vector<std::optional<Pick>> answers;
    std::vector<std::optional<Pick>> otherAnswers;
    XProbe probe;
    OtherClient other;

    ScriptedPicker()
    {
        // Installed before the picker is built, so that the delays it starts run on the clock the
        // test moves.
        Scheduler::setCurrent(&scheduler);
        TargetPicker::Sources sources;
        // Returns a copy of the list as it stands at each call, so a test changes what the picker
        // sees just by editing the member.
        sources.windows = [this] { return windows; };
        sources.shareable = [this](const TargetPicker::Target&, std::function<void(bool, const QString&)> answer) {
            checks.push_back(std::move(answer));
        };
        picker = std::make_unique<TargetPicker>(registry, sources);
    }
    ~ScriptedPicker()
    {
        // The picker must go first. The answer vectors are declared after it and would be
        // destroyed before it, while its callback holds a pointer to one of them, and the
        // scheduler should still be current during its teardown.
        picker.reset();
        Scheduler::setCurrent(nullptr);
    }
    // Starts a session whose answers go to the given vector, or to the answers member if none is
    // given. The callback keeps the bare pointer, so the vector must outlive any answer still to
    // come.
    void begin(std::vector<std::optional<Pick>>* into = nullptr)
    {
        auto* target = into ? into : &answers;
        picker->begin(TargetPicker::Mode::Window, kHint, kButton,
                      [target](const std::optional<Pick>& pick) { target->push_back(pick); });
    }
    // Asks the X server instead of the picker, so true means that the first overlay is really
    // mapped. The empty check protects front().
    bool overlaysShown()
    {
        const auto ids = picker->windowNumbers();
        return !ids.empty() && probe.isViewable(ids.front());
    }
    TargetPickerView* view() { return picker->views().front(); }
    // The pointer over the scripted window, as the user moves it.
    void hover(QPoint at = QPoint(500, 300))
    {
        // Goes to a point 3 pixels off first, because a pointer already resting at the goal would
        // produce no motion event. The result of the wait is dropped on purpose: over the desktop
        // no target is expected, and the tests assert on current() themselves.
        probe.movePointer(at + QPoint(3, 3));
        QTest::qWait(40);
        probe.movePointer(at);
        waitFor([&] { return picker->current().has_value(); }, 2000);
    }
};

} // namespace

TEST(TargetPicker, EveryCancelPathAnswersNoneOnceAfterTheOverlaysAreGone)
{
    struct Row {
        const char* what;
        std::function<void(ScriptedPicker&)> cancel;
    };
    const std::vector<Row> rows{
        {"Esc", [](ScriptedPicker& s) { s.probe.tapKey(9); }},
        {"a right click",
         [](ScriptedPicker& s) {
             s.probe.button(true, 3);
             QTest::qWait(30);
             s.probe.button(false, 3);
         }},
        {"a monitor added", [](ScriptedPicker& s) { Q_EMIT s.registry.changed(); }},
        {"another client taking the focus", [](ScriptedPicker& s) { s.other.takeFocus(); }},
        {"begin while pending",
         [](ScriptedPicker& s) {
             // The second begin() must end the first session with no pick. Its own answers go to a
             // separate vector, so the count of one checked below belongs to the first session
             // alone; the cancel then takes the second session's overlays down too.
             s.begin(&s.otherAnswers);
             ASSERT_TRUE(s.picker->isActive());
             s.picker->cancel();
         }},
    };
    for (const Row& row : rows) {
        ScriptedPicker s;
        s.begin();
        ASSERT_TRUE(waitFor([&] { return s.overlaysShown(); }, 15000)) << row.what;
        s.hover();
        // Read before the cancel, since it is needed to see that this very window has gone.
        const std::uint32_t overlay = s.picker->windowNumbers().front();
        // X button 2 is the middle one. Neither its press nor its release may end the session, or
        // the cancel path under test would have nothing left to cancel.
        const bool middleClickIgnored = [&] {
            s.probe.button(true, 2);
            QTest::qWait(30);
            s.probe.button(false, 2);
            QTest::qWait(30);
            return s.picker->isActive();
        }();
        EXPECT_TRUE(middleClickIgnored) << row.what;
        row.cancel(s);
        // The manual clock has not moved yet, so the overlay must disappear while the answer is
        // still outstanding.
        ASSERT_TRUE(waitFor([&] { return s.answers.size() == 0 && !s.probe.isViewable(overlay); }, 3000)) << row.what;
        EXPECT_TRUE(s.answers.empty()) << row.what << ": not before 0.15 s";
        // 149 ms plus 1 ms pins the delay at exactly 150 ms. The further second would expose a
        // second answer.
        s.scheduler.advance(149ms);
        EXPECT_TRUE(s.answers.empty()) << row.what;
        s.scheduler.advance(1ms);
        s.scheduler.advance(1s);
        ASSERT_EQ(s.answers.size(), 1u) << row.what;
        EXPECT_EQ(s.answers.front(), std::nullopt) << row.what;
    }
}

TEST(TargetPicker, HoverOutlinesAndNamesTheWindowAndAClickPicksIt)
{
    ScriptedPicker s;
    s.begin();
    ASSERT_TRUE(waitFor([&] { return s.overlaysShown(); }, 15000));
    s.hover();
    ASSERT_TRUE(s.picker->current());
    EXPECT_EQ(s.picker->current()->id, 77);
    TargetPickerView* view = s.view();
    EXPECT_TRUE(view->highlightShown() && view->labelShown() && view->buttonShown());
    EXPECT_EQ(view->nameLabel()->text(), QStringLiteral("Sheets \u2014 Budget"));
    // The outline is the window grown by 2, in the view's bottom-left space.
    EXPECT_EQ(view->frameOf(view->highlight()), QRectF(398, 1080 - 502, 304, 304));

    // Return and other keys do nothing (and reach no other program).
    s.probe.tapKey(36);
    s.probe.tapKey(38);
    EXPECT_TRUE(s.picker->isActive());
    EXPECT_FALSE(OtherClient().canGrabKeyboard()) << "the keyboard is ours while picking";

    // Over the desktop: nothing outlined, and a click does nothing.
    s.hover(QPoint(1500, 900));
    // hover() can return at once here because the earlier target is still set, so the test waits
    // for it to be cleared.
    ASSERT_TRUE(waitFor([&] { return !s.picker->current(); }));
    EXPECT_FALSE(view->highlightShown());
    s.probe.click(QPoint(1500, 900));
    EXPECT_TRUE(s.checks.empty());
    EXPECT_TRUE(s.picker->isActive());

    s.hover();
    s.probe.click(QPoint(500, 300));
    ASSERT_EQ(s.checks.size(), 1u);
    EXPECT_TRUE(s.picker->isValidating());
    // While the check runs the highlight stays where it was.
    s.windows.clear();
    // In 250 ms of manual time the picker would normally re-read the list, as the moving-window
    // test shows. With the list now empty, a picker that was not validating would lose its target.
    s.scheduler.advance(250ms);
    EXPECT_EQ(s.picker->current()->id, 77);
    s.checks.front()(true, {});
    // A successful pick is held back by the same 150 ms as a cancel.
    s.scheduler.advance(150ms);
    ASSERT_EQ(s.answers.size(), 1u);
    EXPECT_EQ(s.answers.front(), (Pick{QStringLiteral("window"), 77, QStringLiteral("Sheets \u2014 Budget")}));
}

TEST(TargetPicker, AStaleCheckAnswerIsDropped)
{
    ScriptedPicker s;
    s.begin();
    ASSERT_TRUE(waitFor([&] { return s.overlaysShown(); }, 15000));
    s.hover();
    s.probe.click(QPoint(500, 300));
    ASSERT_EQ(s.checks.size(), 1u);
    std::vector<std::optional<Pick>> second;
    s.begin(&second);
    // This answers the check of the first session, which the second begin() has already ended. A
    // yes arriving now must neither finish the new session nor turn the old one's empty answer
    // into a pick.
    s.checks.front()(true, {});
    s.scheduler.advance(1s);
    EXPECT_TRUE(s.picker->isActive());
    EXPECT_TRUE(second.empty());
    ASSERT_EQ(s.answers.size(), 1u);
    EXPECT_EQ(s.answers.front(), std::nullopt);
}

TEST(TargetPicker, ANotListedTargetIsLoggedAndOfferedAgainAsNew)
{
    nuvaro::test::LogCapture log;
    ScriptedPicker s;
    s.begin();
    ASSERT_TRUE(waitFor([&] { return s.overlaysShown(); }, 15000));
    s.hover();
    // A baseline: the hover has started springs already, so only the increase counts.
    const int springs = s.view()->springsStarted();
    s.probe.click(QPoint(500, 300));
    ASSERT_EQ(s.checks.size(), 1u);
    s.checks.front()(false, {});
    const QStringList lines = log.messages(QStringLiteral("app")).filter(QStringLiteral("picker:"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.front(), QStringLiteral("picker: Picked window 77 is not shareable (not listed); keep picking"));
    EXPECT_TRUE(s.picker->isActive());
    EXPECT_FALSE(s.picker->isValidating());
    ASSERT_TRUE(s.picker->current());
    EXPECT_EQ(s.picker->current()->id, 77);
    // The id is 77 as before, which on its own would not count as a new target. The extra spring
    // shows that the refusal makes the picker present it afresh.
    EXPECT_EQ(s.view()->springsStarted(), springs + 1) << "highlighted again as a new target";
    s.scheduler.advance(1s);
    EXPECT_TRUE(s.answers.empty());
}

TEST(TargetPicker, AWindowMovingUnderAStillPointerGlidesWithoutSpringing)
{
    ScriptedPicker s;
    s.begin();
    ASSERT_TRUE(waitFor([&] { return s.overlaysShown(); }, 15000));
    s.hover();
    TargetPickerView* view = s.view();
    const int springs = view->springsStarted();
    // The frame now starts at 440 and still contains the pointer at 500. The outline's x is 440 −
    // 2 = 438.
    s.windows.front().frame.translate(40, 0);
    s.scheduler.advance(250ms);
    EXPECT_EQ(view->frameOf(view->highlight()).x(), 438);
    EXPECT_EQ(view->springsStarted(), springs);
    // Another window under the pointer is a new target.
    s.windows.insert(s.windows.begin(), scripted(78, QRect(450, 250, 200, 200), QStringLiteral("Mail"), QStringLiteral("Inbox")));
    s.scheduler.advance(250ms);
    EXPECT_EQ(s.picker->current()->id, 78);
    EXPECT_EQ(view->springsStarted(), springs + 1);
}

TEST(TargetPickerOnOpenbox, PointingAtARealClientOutlinesItNamesItLiterallyAndPicksIt)
{
    ManualScheduler scheduler;
    Scheduler::setCurrent(&scheduler);
    QWidget client;
    // Text that would show as bold and italic if the label took it for rich text; the test wants
    // the tags to appear as typed.
    client.setWindowTitle(QStringLiteral("<b>Budget</b> & <i>co</i>"));
    client.setGeometry(400, 200, 600, 400);
    client.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&client));
    QTest::qWait(300);
    ScreenRegistry registry;
    std::vector<std::optional<Pick>> answers;
    {
        // The inner scope destroys the picker before the scheduler is uninstalled at the end, the
        // same order that ScriptedPicker keeps.
        TargetPicker picker(registry);
        picker.begin(TargetPicker::Mode::Window, kHint, kButton,
                     [&](const std::optional<Pick>& pick) { answers.push_back(pick); });
        XProbe probe;
        ASSERT_TRUE(waitFor([&] { return picker.overlays().isShown(); }, 15000));
        QTest::qWait(50);
        probe.movePointer(QPoint(700, 400));
        QTest::qWait(40);
        probe.movePointer(QPoint(701, 401));
        ASSERT_TRUE(waitFor([&] { return picker.current().has_value(); }));
        // The picked id has to be the client's own window, not a frame that the window manager may
        // put around it.
        const auto id = static_cast<std::int64_t>(client.winId());
        EXPECT_EQ(picker.current()->id, id) << "our own main window may be picked";
        TargetPickerView* view = picker.views().front();
        EXPECT_EQ(view->nameLabel()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(view->nameLabel()->text().contains(QStringLiteral("<b>Budget</b> & <i>co</i>"))) << qPrintable(view->nameLabel()->text());
        QTest::qWait(300); // fades and glides end
        EXPECT_FALSE(picker.views().front()->backdrop().isNull()) << "no compositor: the screen beneath, dimmed";
        nuvaro::test::saveScreen(QStringLiteral("target-picker-window"));

        probe.click(QPoint(701, 401));
        ASSERT_TRUE(waitFor([&] { return !picker.isActive(); }));
        scheduler.advance(150ms);
        ASSERT_EQ(answers.size(), 1u);
        // An empty optional would mean a cancel, so this is checked before the fields are read.
        ASSERT_TRUE(answers.front());
        EXPECT_EQ(answers.front()->type, QStringLiteral("window"));
        EXPECT_EQ(answers.front()->id, id);
    }
    Scheduler::setCurrent(nullptr);
}

TEST(TargetPickerOnOpenbox, DisplayModeOutlinesTheWholeScreen)
{
    ManualScheduler scheduler;
    Scheduler::setCurrent(&scheduler);
    auto desk = nuvaro::test::colouredWindow(QColor(70, 110, 160), QRect(0, 0, 1920, 1080), true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(desk.get()));
    ScreenRegistry registry;
    std::vector<std::optional<Pick>> answers;
    {
        TargetPicker picker(registry);
        picker.begin(TargetPicker::Mode::Display, QStringLiteral("Click the screen to record · Esc to go back"),
                     QStringLiteral("Record this screen"), [&](const std::optional<Pick>& pick) { answers.push_back(pick); });
        // In display mode there is a target as soon as begin() returns, with no pointer movement
        // needed.
        ASSERT_TRUE(picker.current());
        ASSERT_TRUE(waitFor([&] { return picker.overlays().isShown(); }, 15000));
        TargetPickerView* view = picker.views().front();
        // The full 1920 × 1080 inset by 3 on each side. Its width of 1914 is at least 1920 − 8 =
        // 1912, hence the radius of 16 below.
        EXPECT_EQ(view->frameOf(view->highlight()), QRectF(3, 3, 1914, 1074));
        EXPECT_EQ(view->highlightRadius(), 16);
        EXPECT_EQ(view->nameLabel()->text(), registry.screens().front().localizedName);
        QTest::qWait(300);
        nuvaro::test::saveScreen(QStringLiteral("target-picker-display"));
        XProbe().click(QPoint(900, 500));
        scheduler.advance(1ms); // the check's answer
        ASSERT_FALSE(picker.isActive());
        scheduler.advance(150ms);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers.front(),
                  (Pick{QStringLiteral("display"), registry.screens().front().displayId, registry.screens().front().localizedName}));
    }
    Scheduler::setCurrent(nullptr);
}

namespace {
// The name must match the suite of the TEST below. The monitors stand side by side, meeting at x
// 1280.
const nuvaro::test::DisplayForSuite kTwoMonitors(
    "TargetPickerOnTwoMonitors", {.monitors = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1024, 768)}});
}

TEST(TargetPickerOnTwoMonitors, OnlyTheMonitorUnderThePointerIsOutlinedAndCarriesTheHint)
{
    ManualScheduler scheduler;
    Scheduler::setCurrent(&scheduler);
    ScreenRegistry registry;
    ASSERT_EQ(registry.screens().size(), 2u);
    XProbe probe;
    // Moved before begin(), so the session opens with the pointer on the second monitor, which
    // starts at x 1280.
    probe.movePointer(QPoint(1500, 300));
    QTest::qWait(50);
    {
        TargetPicker picker(registry);
        picker.begin(TargetPicker::Mode::Display, QStringLiteral("Click the screen to record · Esc to go back"),
                     QStringLiteral("Record this screen"), [](const std::optional<Pick>&) {});
        ASSERT_TRUE(waitFor([&] { return picker.overlays().isShown(); }, 15000));
        const auto views = picker.views();
        ASSERT_EQ(views.size(), 2u);
        // The views and the registry's screens are read in the same order, so index 1 means the
        // right monitor in both.
        EXPECT_EQ(picker.current()->id, registry.screens()[1].displayId);
        EXPECT_EQ(picker.hintScreen(), registry.screens()[1].displayId);
        EXPECT_FALSE(views[0]->highlightShown());
        EXPECT_TRUE(views[1]->highlightShown() && views[1]->labelShown() && views[1]->buttonShown());
        // Both views have a hint pill; its alpha is what shows which monitor carries the hint.
        EXPECT_EQ(views[0]->targetAlpha(views[0]->hintPill()), 0.0);
        EXPECT_EQ(views[1]->targetAlpha(views[1]->hintPill()), 1.0);

        // To the other monitor: the outline and the hint follow.
        probe.movePointer(QPoint(600, 400));
        ASSERT_TRUE(waitFor([&] { return picker.current()->id == registry.screens()[0].displayId; }));
        EXPECT_TRUE(views[0]->highlightShown());
        EXPECT_FALSE(views[1]->highlightShown());
        EXPECT_EQ(views[0]->targetAlpha(views[0]->hintPill()), 1.0);
        EXPECT_EQ(views[1]->targetAlpha(views[1]->hintPill()), 0.0);
        picker.cancel();
    }
    // Runs what the cancelled session left on the clock, such as its delayed answer, after the
    // picker is gone but while the scheduler is still installed.
    scheduler.advance(1s);
    Scheduler::setCurrent(nullptr);
}
