/*
 * Runs whole area picks on two monitors and checks what each completion gets, when it comes and in
 * which coordinates. TwoScreens puts a manual scheduler in place, builds the selector on a real
 * ScreenRegistry and collects replies in Answers. A test begins a pick, waits for the overlays,
 * acts, and then advances the clock by the 150 ms after which the reply is due. Input is either
 * real X input through the probe, in root coordinates, or synthetic Qt events in a view's
 * bottom-left space. Areas go in and come back relative to their monitor's top-left corner, so the
 * expected numbers are flipped against the monitor's height.
 */
#include "overlays/HUDPanel.h"
#include "overlays/RecordAreaSelector.h"

#include "platform/ManualScheduler.h"
#include "platform/capture/ScreenRegistry.h"

#include "OtherClient.h"
#include "OverlayTestSupport.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/RecordingHaptics.h"
#include "support/display/ColouredWindow.h"
#include "support/display/XProbe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using nuvaro::overlays::AreaSelectView;
using nuvaro::overlays::RecordAreaSelector;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::test::OtherClient;
using nuvaro::test::waitFor;
using nuvaro::test::XProbe;
using Area = RecordAreaSelector::Area;

namespace {

// A 1280 × 800 primary monitor and a 1024 × 768 one to its right, tops
// aligned: in bottom-left space the second one starts 32 points up.
const QRect kFirst(0, 0, 1280, 800);
const QRect kSecond(1280, 0, 1024, 768);
// Has to be the same string as the suite name in the tests below, which rely on both monitors
// being there.
const nuvaro::test::DisplayForSuite kTwo("RecordAreaSelectorOnTwoMonitors", {.monitors = {kFirst, kSecond}});

// One completion's answers, and whether each came on the main thread after
// the overlays were unmapped.
struct Answers {
    // Gets one entry per call, so its size shows whether the completion ran exactly once. An empty
    // optional is the reply of a cancelled pick.
    std::vector<std::optional<Area>> areas;
    // Starts true and is only ever narrowed, so one bad reply sticks. It also stays true when no
    // reply came, which is why tests check the number of areas as well.
    bool onMainThreadAfterTheOverlays = true;

    RecordAreaSelector::Completion completion(const RecordAreaSelector& selector)
    {
        // Copied now and captured by value: by the time the reply comes, the selector may already
        // hold another pick's overlays. The lambda also keeps a pointer to this object, which must
        // therefore outlive the pick.
        std::vector<std::uint32_t> overlays = selector.windowNumbers();
        return [this, overlays](const std::optional<Area>& area) {
            XProbe probe;
            for (std::uint32_t id : overlays)
                onMainThreadAfterTheOverlays = onMainThreadAfterTheOverlays && !probe.isViewable(id);
            // The application object lives on the main thread, so its thread is the one to compare
            // with.
            onMainThreadAfterTheOverlays =
                onMainThreadAfterTheOverlays && QThread::currentThread() == QCoreApplication::instance()->thread();
            areas.push_back(area);
        };
    }
};

// A selector on the two monitors, on a scheduler the test moves.
struct TwoScreens {
    // The order of the members matters: the selector is built on the registry, so the registry is
    // declared first and destroyed later.
    ManualScheduler scheduler;
    ScreenRegistry registry;
    std::unique_ptr<RecordAreaSelector> selector;
    Answers answers;
    XProbe probe;

    TwoScreens()
    {
        // Done before the selector exists, so that its delays run on the test's clock from the
        // start.
        Scheduler::setCurrent(&scheduler);
        selector = std::make_unique<RecordAreaSelector>(registry);
    }
    ~TwoScreens()
    {
        // Reset by hand while the scheduler is still current. It also comes before answers is
        // destroyed, which as a later member would otherwise go first, although a pending
        // completion points into it.
        selector.reset();
        Scheduler::setCurrent(nullptr);
    }
    // Uses at(), so a missing monitor throws instead of reading past the end.
    std::uint32_t id(std::size_t screen) const { return registry.screens().at(screen).displayId; }
    // Begins a pick whose completion the callback gets once it exists (the
    // overlay ids are known only once they do).
    void begin(const std::optional<Area>& initial = std::nullopt, Answers* into = nullptr)
    {
        // A second pick passes its own Answers, which keeps its reply apart from that of the pick
        // it replaces.
        Answers* target = into ? into : &answers;
        // The shared slot outlives this function because the lambda holds a copy of the pointer.
        // It is filled only after begin() returns, so the selector must not reply from inside
        // begin(): calling the empty std::function would throw.
        auto late = std::make_shared<RecordAreaSelector::Completion>();
        selector->begin(initial, [late](const std::optional<Area>& area) { (*late)(area); });
        *late = target->completion(*selector);
    }
    // Gives false after 15 s instead of failing by itself, so callers wrap it in ASSERT_TRUE.
    bool shown() { return waitFor([&] { return selector->overlays().isShown(); }, 15000); }
    // A drag made of synthetic mouse events on one view, in view space.
    static void send(AreaSelectView* view, QEvent::Type type, QPointF at, Qt::MouseButton button,
                     Qt::MouseButtons buttons)
    {
        nuvaro::test::sendMouseBottomLeft(view, type, at, button, buttons);
    }
    static void drag(AreaSelectView* view, QPointF from, QPointF to)
    {
        // The last argument is the set of buttons held after the event: left for the press and the
        // move, none for the release. The move names no button because none changes. With from
        // equal to to, the whole sequence is a plain click.
        send(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(view, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
};

} // namespace

TEST(RecordAreaSelectorOnTwoMonitors, ABeginDuringABeginAnswersTheFirstWithNoneAndConfirmSelectionTakesTheSecondScreen)
{
    TwoScreens s;
    ASSERT_EQ(s.registry.screens().size(), 2u);
    s.begin();
    ASSERT_TRUE(s.shown());
    // Kept aside because windowNumbers() will give the second pick's overlays after the next
    // begin().
    const std::vector<std::uint32_t> first = s.selector->windowNumbers();
    Answers second;
    s.begin(std::nullopt, &second);
    ASSERT_TRUE(s.shown());
    ASSERT_EQ(s.selector->windows().size(), 2u) << "one set of overlays";
    for (std::uint32_t id : first)
        EXPECT_TRUE(waitFor([&] { return !s.probe.isViewable(id); })) << "the first pick's overlays are gone";
    // The replaced pick is answered late like any other: still nothing at 149 ms, the reply at 150
    // ms.
    s.scheduler.advance(149ms);
    EXPECT_TRUE(s.answers.areas.empty());
    s.scheduler.advance(1ms);
    ASSERT_EQ(s.answers.areas.size(), 1u);
    EXPECT_EQ(s.answers.areas.front(), std::nullopt);
    // The first pick's late reply must not end the second one, which is still running.
    EXPECT_TRUE(s.selector->isActive());

    // Nothing selected yet: nothing to confirm, and the pick goes on.
    EXPECT_FALSE(s.selector->confirmSelection());
    EXPECT_TRUE(s.selector->isActive());

    // The hub's hand hint reaches every view while the pick runs.
    s.selector->setHandHint(RecordAreaSelector::HandHint{0.5, 0});
    const auto views = s.selector->views();
    for (AreaSelectView* view : views)
        EXPECT_EQ(view->handHint(), s.selector->handHint());

    // A selection on the second monitor: (100, 100) to (400, 400) in its
    // view space, 768 high. While it is drawn there is nothing to confirm.
    nuvaro::test::RecordingHaptics haptics;
    // Press and move without a release leave the drag open, the state in which confirmSelection()
    // has to refuse.
    TwoScreens::send(views[1], QEvent::MouseButtonPress, {100, 400}, Qt::LeftButton, Qt::LeftButton);
    TwoScreens::send(views[1], QEvent::MouseMove, {102, 398}, Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(s.selector->confirmSelection());
    // Lets go after only 2 points each way. The haptics counted below cover this small drag, the
    // real one after it and the confirmation together.
    TwoScreens::send(views[1], QEvent::MouseButtonRelease, {102, 398}, Qt::LeftButton, Qt::NoButton);
    TwoScreens::drag(views[1], {100, 400}, {400, 100});
    ASSERT_TRUE(views[1]->selection());
    EXPECT_TRUE(s.selector->confirmSelection());
    EXPECT_FALSE(s.selector->isActive());
    EXPECT_EQ(s.selector->handHint(), std::nullopt) << "cleared when the pick ends";
    EXPECT_EQ(haptics.performed.size(), 1u) << "the drawing's alignment only: confirmSelection() plays none";
    EXPECT_FALSE(s.selector->confirmSelection()) << "no pick runs";
    // The pick is already inactive, yet its reply still waits for the full 150 ms.
    s.scheduler.advance(149ms);
    EXPECT_TRUE(second.areas.empty());
    s.scheduler.advance(1ms);
    ASSERT_EQ(second.areas.size(), 1u);
    // The selection's top edge is at y 400 in the 768 high view, counted from the bottom. From the
    // top that is 768 - 400 = 368, while x and the size stay as drawn.
    EXPECT_EQ(second.areas.front(), (Area{s.id(1), QRectF(100, 368, 300, 300)}));
    EXPECT_TRUE(second.onMainThreadAfterTheOverlays);
    EXPECT_TRUE(s.answers.onMainThreadAfterTheOverlays);
}

TEST(RecordAreaSelectorOnTwoMonitors, EscARightClickAndAMonitorChangeCancel)
{
    struct Row {
        const char* what;
        std::function<void(TwoScreens&)> act;
    };
    // Each row ends the pick in another way. tapKey() takes an X keycode, and 9 is Esc on the
    // usual keyboard map. The monitor change is only the registry's signal; the monitors
    // themselves stay as they are.
    const std::vector<Row> rows{
        {"Esc", [](TwoScreens& s) { s.probe.tapKey(9); }},
        // The overlays no longer cover the monitors as they are.
        {"a monitor change", [](TwoScreens& s) { Q_EMIT s.registry.changed(); }},
        {"a right click",
         [](TwoScreens& s) {
             // This point is on the second monitor while the initial area is on the first, so a
             // right click must cancel from a monitor without a selection too.
             s.probe.movePointer(QPoint(1500, 300));
             // The pauses let the events be handled one at a time, so that the press comes after
             // the pointer has arrived over the overlay.
             QTest::qWait(30);
             // X numbers the right button 3.
             s.probe.button(true, 3);
             QTest::qWait(30);
             s.probe.button(false, 3);
             QTest::qWait(30);
         }},
    };
    for (const Row& row : rows) {
        // A fresh fixture for each row, so every one starts with its own clock, selector and empty
        // answers.
        TwoScreens s;
        // Begins with an area already selected, so the empty reply shows that cancelling drops it
        // and does not hand it back.
        s.begin(Area{s.id(0), QRectF(100, 100, 300, 200)});
        ASSERT_TRUE(s.shown()) << row.what;
        row.act(s);
        ASSERT_TRUE(waitFor([&] { return !s.selector->isActive(); }, 3000)) << row.what;
        s.scheduler.advance(150ms);
        ASSERT_EQ(s.answers.areas.size(), 1u) << row.what;
        EXPECT_EQ(s.answers.areas.front(), std::nullopt) << row.what;
        EXPECT_TRUE(s.answers.onMainThreadAfterTheOverlays) << row.what;
    }
}

TEST(RecordAreaSelectorOnTwoMonitors, AnEarlierAreaShowsOnItsMonitorUntilAClickOnTheOtherClearsIt)
{
    {
        TwoScreens s;
        s.begin(Area{s.id(1), QRectF(10, 20, 300, 200)});
        ASSERT_TRUE(s.shown());
        const auto views = s.selector->views();
        EXPECT_EQ(views[0]->selection(), std::nullopt);
        // The area is 20 from the top and 200 high, so its lower edge is 768 - 20 - 200 = 548
        // above the monitor's bottom. That edge is the y of a rectangle in view space.
        EXPECT_EQ(views[1]->selection(), QRectF(10, 548, 300, 200));
        // Its monitor has the keyboard, so Return would use it at once.
        EXPECT_TRUE(waitFor([&] { return s.probe.inputFocus() == s.selector->windows()[1]->windowNumber(); }));
        // Leaves the overlays time to paint before the screen is saved; the checks do not depend
        // on it.
        QTest::qWait(100);
        nuvaro::test::saveScreen(QStringLiteral("area-selector-two-monitors"));

        // A click (press and release, no drag) on the first monitor: no
        // selection anywhere, and every monitor shows the instruction.
        TwoScreens::drag(views[0], {600, 400}, {600, 400});
        EXPECT_EQ(views[0]->selection(), std::nullopt);
        EXPECT_EQ(views[1]->selection(), std::nullopt);
        // The click went to the other view, so the selector has to clear the selection and take
        // the confirm button away across views.
        EXPECT_FALSE(views[1]->isConfirmShown());
        EXPECT_FALSE(s.selector->confirmSelection());
        s.selector->cancel();
    }
    struct Row {
        const char* what;
        std::function<Area(const TwoScreens&)> initial;
    };
    // Initial areas that cannot be used. They must not keep the pick from starting, only leave it
    // without a selection.
    const std::vector<Row> dropped{
        {"on a monitor no longer attached", [](const TwoScreens&) { return Area{12345, QRectF(0, 0, 300, 300)}; }},
        {"50 wide", [](const TwoScreens& s) { return Area{s.id(0), QRectF(0, 0, 50, 300)}; }},
    };
    for (const Row& row : dropped) {
        TwoScreens s;
        s.begin(row.initial(s));
        // There is no wait for the overlays here: the views and their selections are there as soon
        // as begin() returns.
        for (AreaSelectView* view : s.selector->views())
            EXPECT_EQ(view->selection(), std::nullopt) << row.what;
        s.selector->cancel();
    }
}

TEST(RecordAreaSelectorOnTwoMonitors, ARealDragOnTheSecondMonitorAndTheButtonReturnItsArea)
{
    nuvaro::test::RecordingHaptics haptics;
    // A desktop to dim, and to see undimmed inside the selection.
    auto desk = nuvaro::test::colouredWindow(QColor(70, 110, 160), QRect(0, 0, 2304, 800), true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(desk.get()));
    TwoScreens s;
    // Parks the pointer on the first monitor, so the keyboard has to move to the second when the
    // drawing starts there.
    s.probe.movePointer(QPoint(600, 400));
    s.begin();
    ASSERT_TRUE(s.shown());
    QTest::qWait(50);
    // Root coordinates. Less the second monitor's left edge at 1280, the drag runs from (100, 150)
    // to (500, 450), which is the 400 x 300 area expected at the end.
    s.probe.drag(QPoint(1380, 150), QPoint(1780, 450));
    AreaSelectView* view = s.selector->views()[1];
    // Waits for drag() to be empty as well, because only then has the release been handled and the
    // selection settled.
    ASSERT_TRUE(waitFor([&] { return view->selection() && !view->drag(); }));
    EXPECT_EQ(s.selector->views()[0]->selection(), std::nullopt);
    EXPECT_TRUE(waitFor([&] { return s.probe.inputFocus() == s.selector->windows()[1]->windowNumber(); }))
        << "the monitor drawn on takes the keyboard";
    s.selector->setHandHint(RecordAreaSelector::HandHint{1, 0.5});
    QTest::qWait(100);
    nuvaro::test::saveScreen(QStringLiteral("area-selector-drawn"));

    // Qt gives the button's geometry from the view's top-left corner, even though selections count
    // from the bottom. Adding the monitor's corner turns it into root coordinates for the real
    // click.
    const QRect button = view->confirmButton()->geometry().translated(kSecond.topLeft());
    s.probe.click(button.center());
    ASSERT_TRUE(waitFor([&] { return !s.selector->isActive(); }, 3000));
    s.scheduler.advance(150ms);
    ASSERT_EQ(s.answers.areas.size(), 1u);
    EXPECT_EQ(s.answers.areas.front(), (Area{s.id(1), QRectF(100, 150, 400, 300)}));
    // The order counts: Alignment comes from drawing, LevelChange from pressing the button.
    // Confirming through confirmSelection() plays no haptic of its own.
    EXPECT_EQ(haptics.performed,
              (std::vector{nuvaro::platform::HapticFeedback::Pattern::Alignment,
                           nuvaro::platform::HapticFeedback::Pattern::LevelChange}));
}

TEST(RecordAreaSelectorOnTwoMonitors, ARefusedKeyboardGrabIsLoggedAndARightClickStillCancels)
{
    nuvaro::test::LogCapture log;
    OtherClient other;
    // X grants the keyboard to one client at a time, so this must happen before begin() for the
    // selector's own grab to be refused.
    ASSERT_TRUE(other.holdKeyboard());
    TwoScreens s;
    s.begin(Area{s.id(0), QRectF(100, 100, 300, 200)});
    // The overlays have to come up all the same; a refused grab does not stop the pick.
    ASSERT_TRUE(s.shown());
    ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("app"), QStringLiteral("overlays: The keyboard grab was refused")); }));
    EXPECT_FALSE(s.selector->overlays().holdsKeyboard());
    // A right click is the way out while another program holds the keys.
    s.probe.movePointer(QPoint(900, 700));
    QTest::qWait(30);
    s.probe.button(true, 3);
    QTest::qWait(30);
    s.probe.button(false, 3);
    ASSERT_TRUE(waitFor([&] { return !s.selector->isActive(); }, 3000));
    s.scheduler.advance(150ms);
    ASSERT_EQ(s.answers.areas.size(), 1u);
    EXPECT_EQ(s.answers.areas.front(), std::nullopt);
    other.releaseKeyboard();
}
