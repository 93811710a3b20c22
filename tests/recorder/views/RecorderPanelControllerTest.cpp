// The recorder panel controller offscreen on the manual scheduler: its
// stages through the owner's pickers on one and two monitors, the window
// re-pick and the area adjustment, the keys, the dismissal's timing and
// reports, the menus' anchors and the refit per turn.
#include "recorder/RecorderPanelController.h"

#include "recorder/RecorderPanelSupport.h"
#include "recorder/ScriptPickerTestSupport.h"

#include <QCoroTask>

#include "overlays/AreaRecordingFrame.h"
#include "overlays/Teleprompter.h"
#include "platform/ManualClock.h"
#include "platform/ManualScheduler.h"
#include "recorder/RecorderFloat.h"
#include "support/RecordingHaptics.h"

#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace nuvaro::test {
namespace {

using namespace std::chrono_literals;
using overlays::RecorderChoice;
using recorder::RecorderPanelController;
using recorder::RecorderPanelModel;
using Stage = RecorderPanelModel::Stage;
using Source = RecorderPanelModel::Source;
using Key = recorder::RecorderPanelKeys::Key;
using platform::capture::ScreenInfo;

// The visible frame loses 25 points at its larger y. Heights grow upwards here, so that is a strip
// along the top of the monitor: one 900 high stays usable from 0 to 875.
ScreenInfo monitor(std::uint32_t id, const QRectF& frame)
{
    ScreenInfo info;
    info.displayId = id;
    info.outputName = QStringLiteral("OUT-%1").arg(id);
    info.localizedName = info.outputName;
    info.frame = frame;
    info.visibleFrame = frame.adjusted(0, 0, 0, -25);
    return info;
}

// A stand-in view of a given size.
class Sized final : public QWidget {
public:
    // The controller sizes its panels from the views it is given, so this hint comes back in the
    // frames: the 560 × 240 tiles view gives a 560 × 240 panel.
    explicit Sized(QSize size) : m_size(size) {}
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

// The widget has no parent, so whoever calls the view factory takes it over.
QWidget* sized(int width, int height) { return new Sized(QSize(width, height)); }

// One call of onStageChange, kept as a value. The defaulted comparison lets a test match whole
// reports, or a list of them, at once.
struct Report {
    Stage stage;
    Source source;
    bool starting;
    bool operator==(const Report&) const = default;
};

// Builds one controller per test and replaces its surroundings with members the test can change.
// The hooks append what the controller tells its owner to vectors, and time moves when a test
// advances the scheduler. The pickers are left unset until a test calls one of the with…Picker
// helpers.
class RecorderPanelControllerTest : public ::testing::Test {
protected:
    RecorderPanelControllerTest()
    {
        // Both must be current before the controller is built, since its initial report is already
        // queued on the scheduler.
        platform::Clock::setCurrent(&clock);
        platform::Scheduler::setCurrent(&scheduler);
        // Starts need no device access here.
        store.setValue(RecorderChoice::handGesturesKey, false);
        recorder::RecorderPanelViews views;
        views.tiles = [](RecorderPanelModel&) { return sized(560, 240); };
        views.cluster = [](const QString& id, RecorderPanelModel&) {
            const int height = id == QStringLiteral("camera") ? 80 : id == QStringLiteral("start") ? 120 : 100;
            return sized(300, height);
        };
        controller = std::make_unique<RecorderPanelController>(
            devices.bind(), [this]() -> QCoro::Task<QList<capture::ScriptNote>> { co_return notes; }, registry, views,
            store, noServer);
        // Reads the member at the time of the call, so a test can still add a monitor before it
        // calls show().
        controller->listScreens = [this] { return screens; };
        // The pointer stays inside monitor 1, also in the tests with two monitors, so landing on
        // monitor 2 has to come from the picked display or window.
        controller->pointer = [] { return QPointF(100, 100); };
        // The id is ignored: whichever window is asked about gets the frame the test set, or none
        // by default.
        controller->windowFrame = [this](std::uint32_t) { return frameOfWindow; };
        // One id at a time counts as open. It starts as 0, so a picked window such as 9 counts as
        // closed until the test says otherwise.
        controller->model().windowIsOpen = [this](std::int64_t id) { return id == openWindow; };
        controller->onStageChange = [this](Stage stage, Source source, bool starting) {
            reports.push_back({stage, source, starting});
        };
        // An empty entry means that the preview was taken away, so the order of entries tells
        // openings from closings.
        controller->onCameraPreview = [this](const std::optional<QString>&, const std::optional<ScreenInfo>& on,
                                             RecorderPanelModel::Shape) { previews.push_back(on); };
        controller->onStart = [this](const RecorderChoice& choice) { starts.push_back(choice); };
        // Keeps the number of entries and the position rather than the menu itself, so the
        // assertions do not depend on how long the menu lives.
        controller->popUpMenu = [this](QMenu* menu, const QPoint& at) { menus.push_back({menu->actions().size(), at}); };
    }
    ~RecorderPanelControllerTest() override
    {
        // The controller goes first, while the scheduler and the clock are still current. Left to
        // member destruction it would outlive both settings, and also the vectors its hooks write
        // to, which are declared after it.
        controller.reset();
        platform::Scheduler::setCurrent(nullptr);
        platform::Clock::setCurrent(nullptr);
    }

    // Runs what is already due without moving the clock, so posted reports and refits arrive while
    // animations stay where they are.
    void turn() { scheduler.advance(0ms); }
    // Lets every show and hide animation end.
    void settle() { scheduler.advance(1s); }

    // A display picker that keeps its completion for the test to answer.
    void withDisplayPicker()
    {
        controller->pickDisplay = [this](auto done) { displayAnswer = std::move(done); };
    }
    void withWindowPicker()
    {
        // The completion is kept without being called, so the controller stays waiting until the
        // test answers. The count tells a second question from the first.
        controller->pickWindow = [this](auto done) { windowAnswer = std::move(done); ++windowAsks; };
    }
    void withAreaPicker()
    {
        controller->pickArea = [this](const auto& initial, auto done) {
            // Records the area the picker is asked to begin with, which is how the adjustment test
            // sees the earlier choice handed over.
            areaInitial = initial;
            areaAnswer = std::move(done);
        };
    }

    // Must stay above the store and the audio server, whose initialisers ask it for paths. The
    // clock likewise has to come before the scheduler that takes its address.
    QTemporaryDir folder;
    platform::Defaults store{folder.filePath(QStringLiteral("defaults.json"))};
    const platform::audio::AudioServer noServer{"unix:" + folder.filePath(QStringLiteral("none")).toUtf8(), 200ms};
    platform::ManualClock clock;
    platform::ManualScheduler scheduler{&clock};
    RecordingHaptics haptics;
    ScriptedDevices devices;
    QList<capture::ScriptNote> notes;
    platform::capture::ScreenRegistry registry;
    std::vector<ScreenInfo> screens{monitor(1, {0, 0, 1440, 900})};
    std::optional<QRectF> frameOfWindow;
    std::int64_t openWindow = 0;
    std::unique_ptr<RecorderPanelController> controller;

    std::vector<Report> reports;
    std::vector<std::optional<ScreenInfo>> previews;
    std::vector<RecorderChoice> starts;
    std::vector<std::pair<qsizetype, QPoint>> menus;
    std::function<void(std::optional<std::uint32_t>)> displayAnswer;
    std::function<void(std::optional<RecorderChoice::PickedWindow>)> windowAnswer;
    int windowAsks = 0;
    std::optional<RecorderChoice::Area> areaInitial;
    std::function<void(std::optional<RecorderChoice::Area>)> areaAnswer;
};

TEST_F(RecorderPanelControllerTest, OneScreenGoesFromTheTilesStraightToSetup)
{
    // The first report is posted rather than made during construction, so it takes a turn to
    // arrive.
    turn();
    ASSERT_EQ(reports, (std::vector<Report>{{Stage::hidden, Source::display, false}})) << "the initial report";

    controller->show();
    EXPECT_EQ(controller->stage(), Stage::tiles);
    ASSERT_TRUE(controller->tiles());
    settle();
    // Centred across the monitor: (1440 − 560) / 2 = 440.
    EXPECT_EQ(controller->tiles()->panel()->frame(), QRectF(440, 370, 560, 240));

    // With a single monitor there is no display to ask for, so the picking stage is skipped and
    // monitor 1 is taken, although no display picker is set.
    controller->handleKey(Key::one);
    EXPECT_EQ(controller->stage(), Stage::setup);
    ASSERT_EQ(controller->clusters().size(), 4u);
    ASSERT_EQ(previews.size(), 1u);
    ASSERT_TRUE(previews[0]);
    EXPECT_EQ(previews[0]->displayId, 1u);
    EXPECT_EQ(controller->model().displayId(), 1u);
    settle();
    // The expected places come from the controller's own layout, so this checks that the
    // animations end exactly there, whatever the layout's numbers are.
    const auto frames = controller->defaultFrames(screens[0]);
    for (const auto& cluster : controller->clusters()) {
        EXPECT_TRUE(cluster->panel()->isOrderedFront()) << cluster->id().toStdString();
        EXPECT_EQ(cluster->panel()->frame(), frames.at(cluster->id())) << cluster->id().toStdString();
    }
    EXPECT_FALSE(controller->tiles()->panel()->isOrderedFront());
    turn();
    EXPECT_EQ(reports.back(), (Report{Stage::setup, Source::display, false}));
}

TEST_F(RecorderPanelControllerTest, TwoMonitorsAskForTheDisplayAndCancelReturnsToTheTiles)
{
    // Added before show(), and placed to begin at x = 1440, where monitor 1 ends.
    screens.push_back(monitor(2, {1440, 0, 1920, 1080}));
    withDisplayPicker();
    controller->show();
    controller->handleKey(Key::one);
    EXPECT_EQ(controller->stage(), Stage::picking);
    ASSERT_TRUE(displayAnswer);
    // Empties the member before calling the completion, so the later check that displayAnswer is
    // set proves the picker was asked a second time.
    std::exchange(displayAnswer, nullptr)(std::nullopt);
    EXPECT_EQ(controller->stage(), Stage::tiles);

    // Enter takes the focused tile, which is still the display after the cancelled pick, and leads
    // to the same question as the digit.
    controller->handleKey(Key::enter); // the focused tile: display
    ASSERT_TRUE(displayAnswer);
    displayAnswer(2u);
    EXPECT_EQ(controller->stage(), Stage::setup);
    ASSERT_TRUE(controller->screen());
    EXPECT_EQ(controller->screen()->displayId, 2u);
    EXPECT_EQ(controller->model().displayId(), 2u);
}

TEST_F(RecorderPanelControllerTest, WindowSourceWithAndWithoutAPicker)
{
    screens.push_back(monitor(2, {1440, 0, 1920, 1080}));
    controller->show();
    controller->handleKey(Key::two);
    EXPECT_EQ(controller->stage(), Stage::tiles) << "no window picker: back at once";

    withWindowPicker();
    controller->handleKey(Key::two);
    EXPECT_EQ(controller->stage(), Stage::picking);
    EXPECT_EQ(controller->model().tileFocus(), Source::window);
    // A window whose centre lies on the second monitor.
    frameOfWindow = QRectF(1500, 100, 800, 600);
    // The frame's centre is (1500 + 400, 100 + 300) = (1900, 400). Its x is past 1440, so set-up
    // opens on monitor 2 although the pointer is on monitor 1.
    windowAnswer(RecorderChoice::PickedWindow{77, QStringLiteral("Editor")});
    EXPECT_EQ(controller->stage(), Stage::setup);
    EXPECT_EQ(controller->screen()->displayId, 2u);
    EXPECT_EQ(controller->model().source(), Source::window);
    EXPECT_EQ(controller->model().window()->id, 77);

    // A picker that answers again finds the choice made.
    windowAnswer(std::nullopt);
    EXPECT_EQ(controller->stage(), Stage::setup);
    EXPECT_EQ(controller->model().window()->id, 77);
}

TEST_F(RecorderPanelControllerTest, AnAnswerForAnEarlierOpeningChangesNothing)
{
    withWindowPicker();
    controller->show();
    controller->handleKey(Key::two);
    // A copy, so that the first opening's completion can still be called after the panel has
    // closed and opened again. The new opening is also at a stage that waits for no window, and
    // must take nothing from it.
    auto stale = windowAnswer;
    controller->close();
    scheduler.advance(200ms);
    controller->show();
    EXPECT_EQ(controller->stage(), Stage::tiles);
    stale(RecorderChoice::PickedWindow{5, QStringLiteral("Old")});
    EXPECT_EQ(controller->stage(), Stage::tiles);
    EXPECT_FALSE(controller->model().window());
}

TEST_F(RecorderPanelControllerTest, CancelledAreaAdjustmentKeepsTheAreaAndItsOutline)
{
    const RecorderChoice::Area area{1, QRectF(100, 50, 640, 360)};
    withAreaPicker();
    // A source passed to show() skips the tiles and goes straight to its picker.
    controller->show(std::nullopt, Source::area);
    ASSERT_EQ(controller->stage(), Stage::picking);
    areaAnswer(area);
    ASSERT_EQ(controller->stage(), Stage::setup);
    ASSERT_TRUE(controller->areaOutline());

    // Adjusting hides the clusters and takes the outline away while the picker runs. A cancelled
    // pick therefore has to bring both back, besides leaving the area as it was.
    controller->model().onAdjustArea();
    EXPECT_EQ(controller->stage(), Stage::picking);
    EXPECT_FALSE(controller->areaOutline());
    EXPECT_EQ(areaInitial, area);
    for (const auto& cluster : controller->clusters())
        EXPECT_FALSE(cluster->panel()->isOrderedFront());
    areaAnswer(std::nullopt);
    EXPECT_EQ(controller->stage(), Stage::setup);
    EXPECT_EQ(controller->model().area(), area);
    ASSERT_TRUE(controller->areaOutline());
    for (const auto& cluster : controller->clusters())
        EXPECT_TRUE(cluster->panel()->isOrderedFront());
    // The outline hugs the area, 4 points out: (100, 900 − 410) on the display.
    const QRect window = controller->areaOutline()->panel()->geometry();
    // The margin counts on both sides: 640 + 2 × 4 = 648 and 360 + 2 × 4 = 368.
    EXPECT_EQ(window.size(), QSize(648, 368));
}

TEST_F(RecorderPanelControllerTest, AnAreaOnADetachedDisplayOpensHereWithoutAnOutline)
{
    withAreaPicker();
    controller->show();
    controller->handleKey(Key::three);
    // No monitor has the id 99, so set-up falls back to monitor 1. An outline there would mark a
    // place the area does not belong to.
    areaAnswer(RecorderChoice::Area{99, QRectF(0, 0, 200, 100)});
    ASSERT_EQ(controller->stage(), Stage::setup);
    EXPECT_EQ(controller->screen()->displayId, 1u);
    EXPECT_FALSE(controller->areaOutline());

    // Back to the tiles and on to the display source: no outline either.
    controller->model().onChangeSource();
    EXPECT_EQ(controller->stage(), Stage::tiles);
    EXPECT_EQ(previews.back(), std::nullopt) << "the camera bubble closes with the set-up";
    // The area is still known from the earlier pick, so this checks that the outline depends on
    // the current source and not merely on there being an area.
    controller->handleKey(Key::one);
    EXPECT_FALSE(controller->areaOutline());
}

TEST_F(RecorderPanelControllerTest, StartWithAClosedWindowPicksOneThenStartsOnce)
{
    withWindowPicker();
    controller->show(std::nullopt, Source::window);
    windowAnswer(RecorderChoice::PickedWindow{9, QStringLiteral("Gone")});
    ASSERT_EQ(controller->stage(), Stage::setup);
    // Whether the window is open is checked at the start, not when it is picked: window 9 was
    // accepted while openWindow was still 0.
    openWindow = 10; // window 9 has closed since

    controller->handleKey(Key::enter);
    // The first ask came from show(), the second from Enter. Unlike a pick from the tiles, this
    // one keeps the set-up stage and just hides the clusters.
    EXPECT_EQ(windowAsks, 2);
    EXPECT_EQ(controller->stage(), Stage::setup);
    for (const auto& cluster : controller->clusters())
        EXPECT_FALSE(cluster->panel()->isOrderedFront());
    // Window 10 matches openWindow, so the start goes on by itself, without a second Enter. The
    // stage turns hidden at once, while onStart waits for the end of the animation.
    windowAnswer(RecorderChoice::PickedWindow{10, QStringLiteral("New")});
    EXPECT_EQ(controller->stage(), Stage::hidden);
    EXPECT_TRUE(starts.empty()) << "the owner hears of it after the clusters condensed";
    // 259 ms and then 1 ms pin the delay to exactly 260 ms, so the owner hears neither early nor
    // late.
    scheduler.advance(259ms);
    EXPECT_TRUE(starts.empty());
    scheduler.advance(1ms);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].source, Source::window);
    EXPECT_EQ(starts[0].windowId, 10);
    // The last field tells this hiding from a plain dismissal: the panel went away because a
    // recording is starting.
    EXPECT_EQ(reports.back(), (Report{Stage::hidden, Source::window, true}));
}

TEST_F(RecorderPanelControllerTest, DismissalsRunTheirContinuationsOnTime)
{
    std::vector<bool> shots;
    controller->onScreenshot = [&](bool area) { shots.push_back(area); };
    controller->show();
    controller->handleKey(Key::one);
    controller->model().onScreenshot(true); // "Screenshot area"
    EXPECT_TRUE(controller->isClosing());
    // A dismissal without a start takes 160 ms, against 260 ms for a start. The continuation must
    // not run a millisecond before that, and isClosing() turns false once it has.
    scheduler.advance(159ms);
    EXPECT_TRUE(shots.empty());
    scheduler.advance(1ms);
    EXPECT_EQ(shots, std::vector<bool>{true});
    EXPECT_FALSE(controller->isClosing());
    turn();
    EXPECT_EQ(reports.back(), (Report{Stage::hidden, Source::display, false}));

    // A second dismissal while the first runs continues at once; a reopen
    // in between leaves the old continuation running, not clearing the new
    // opening's state.
    controller->show();
    controller->model().onScreenshot(false);
    bool second = false;
    // The screenshot's dismissal is still running, so there is no animation left to begin and this
    // continuation is called before dismiss() returns.
    controller->dismiss(false, [&] { second = true; });
    EXPECT_TRUE(second);
    controller->show();
    // 200 ms is past the 160 ms of the first dismissal, so its continuation has run and added
    // false to the shots. The panel opened in the meantime must still be visible on its tiles.
    scheduler.advance(200ms);
    EXPECT_EQ(shots, (std::vector<bool>{true, false}));
    EXPECT_EQ(controller->stage(), Stage::tiles);
    EXPECT_TRUE(controller->isVisible());
}

TEST_F(RecorderPanelControllerTest, KeysFollowTheStageAndThePicker)
{
    controller->show();
    // The focus goes display, window, area, so two steps from the display reach the area and a
    // third returns to the display.
    controller->handleKey(Key::right);
    controller->handleKey(Key::right);
    EXPECT_EQ(controller->model().tileFocus(), Source::area);
    controller->handleKey(Key::right);
    EXPECT_EQ(controller->model().tileFocus(), Source::display) << "wraps";
    // Space chooses the focused tile. That is the display again after the wrap, and with one
    // monitor it leads straight to set-up.
    controller->handleKey(Key::space);
    ASSERT_EQ(controller->stage(), Stage::setup);
    controller->handleKey(Key::space);
    controller->handleKey(Key::two);
    EXPECT_EQ(controller->stage(), Stage::setup) << "Space and digits do nothing in set-up";

    controller->model().openPicker();
    ASSERT_TRUE(controller->model().pickerOpen());
    ASSERT_TRUE(controller->notes());
    controller->handleKey(Key::escape);
    EXPECT_FALSE(controller->model().pickerOpen());
    EXPECT_EQ(controller->stage(), Stage::setup) << "the first Escape closes only the picker";
    controller->handleKey(Key::escape);
    EXPECT_EQ(controller->stage(), Stage::hidden);
}

TEST_F(RecorderPanelControllerTest, MenusPopUpOverTheirFloatsAndRefitsCoalesce)
{
    controller->show();
    // This menu hangs from the camera cluster, which does not exist while the tiles are shown, so
    // the request is dropped.
    controller->model().presentMenu(RecorderPanelModel::MenuKind::more);
    EXPECT_TRUE(menus.empty()) << "no camera float yet";
    controller->handleKey(Key::one);
    settle();
    controller->model().presentMenu(RecorderPanelModel::MenuKind::microphone);
    controller->model().presentMenu(RecorderPanelModel::MenuKind::more);
    ASSERT_EQ(menus.size(), 2u);
    // The expected anchor is 120 points left of the panel's centre and halfway down, so a panel
    // 300 wide gives x = 150 − 120 = 30. It is worked out from where the panel stands now, so the
    // clusters must have settled before the menus are asked for.
    const auto leftOfCentre = [&](const QString& id) {
        const QWidget* panel = controller->cluster(id)->panel();
        return panel->mapToGlobal(QPoint(panel->width() / 2 - 120, panel->height() / 2));
    };
    EXPECT_EQ(menus[0].second, leftOfCentre(QStringLiteral("audio")));
    EXPECT_EQ(menus[1].second, leftOfCentre(QStringLiteral("camera")));
    EXPECT_EQ(menus[1].first, 5);

    // Clears what is already due, so that the count taken next is a steady base to compare with.
    turn();
    const std::size_t before = scheduler.pendingCount();
    controller->model().setSystemAudio(true);
    controller->model().setCountdown(false);
    controller->model().setSpeed(55);
    EXPECT_EQ(scheduler.pendingCount(), before + 1) << "one refit for the turn";
    // Runs the queued refit. The next change must then queue a new one, which shows that the
    // coalescing starts over after each turn instead of blocking later refits.
    turn();
    controller->model().setCountdown(true);
    EXPECT_EQ(scheduler.pendingCount(), before + 1);
}

TEST_F(RecorderPanelControllerTest, NotesFloatAndPreviewFollowTheChosenNote)
{
    controller->show();
    controller->handleKey(Key::one);
    settle();
    controller->model().openPicker();
    ASSERT_TRUE(controller->notes());
    settle();
    // Beside the options cluster; hung from its top, it would reach below
    // the visible frame, so it rests on the visible bottom.
    const QRectF options = controller->cluster(QStringLiteral("options"))->panel()->frame();
    const QRectF notesFrame = controller->notes()->panel()->frame();
    EXPECT_EQ(notesFrame.left(), options.right() + 12);
    // With y growing upwards, bottom() is the upper edge of the options cluster. The float is
    // taller than that edge is high, so hanging it from there would put its lower end below 0, and
    // it is held at 0 instead.
    EXPECT_LT(options.bottom(), notesFrame.height());
    EXPECT_EQ(notesFrame.top(), 0);

    const capture::ScriptNote note = scriptNote(QStringLiteral("n1"), QStringLiteral("Plan"), QStringLiteral("# Hello"));
    controller->model().setNote(note);
    ASSERT_TRUE(controller->preview());
    EXPECT_EQ(controller->preview()->markdown(), QStringLiteral("# Hello"));
    EXPECT_FALSE(controller->preview()->frame().intersects(controller->cluster(QStringLiteral("start"))->panel()->frame()))
        << "the preview stands beside the Start cluster";

    // The preview's edits and speed reach the model, and the model's speed
    // the preview.
    controller->preview()->onTextEdited(QStringLiteral("# Edited"));
    EXPECT_EQ(controller->model().script(note), QStringLiteral("# Edited"));
    controller->preview()->onSpeedChanged(80);
    EXPECT_EQ(controller->model().speed(), 80);
    controller->model().setSpeed(60);
    EXPECT_EQ(controller->preview()->speed(), 60);

    // Chosen again later in the run: the edited text.
    controller->model().clearNote();
    EXPECT_FALSE(controller->preview());
    // Passes the same unedited note again, so the edited text can come only from what the model
    // kept when clearNote() closed the preview.
    controller->model().setNote(note);
    ASSERT_TRUE(controller->preview());
    EXPECT_EQ(controller->preview()->markdown(), QStringLiteral("# Edited"));

    // No time passes after the close: the preview is gone at once, while the notes float still
    // exists and is merely taken off the screen.
    controller->close();
    EXPECT_FALSE(controller->preview());
    EXPECT_FALSE(controller->notes()->panel()->isOrderedFront());
}

TEST_F(RecorderPanelControllerTest, HandInputMovesTheFocusChoosesAndStarts)
{
    controller->show();
    controller->setHandHold(4, 0.5);
    EXPECT_EQ(controller->model().tileFocus(), Source::display) << "four fingers choose nothing";
    // The number of fingers names the tile by its place, so three choose the third, the area. The
    // focus moves without leaving the tiles; choosing takes a separate call.
    controller->setHandHold(3, 0.2);
    EXPECT_EQ(controller->model().tileFocus(), Source::area);
    EXPECT_EQ(controller->model().hand().count(), 3);
    EXPECT_FALSE(controller->startByHand()) << "not in set-up";
    controller->chooseByHand(Source::display);
    ASSERT_EQ(controller->stage(), Stage::setup);
    controller->chooseByHand(Source::window);
    EXPECT_EQ(controller->stage(), Stage::setup) << "only from the tiles";
    // With no access to wait for, the start runs to its end at once.
    EXPECT_FALSE(controller->startByHand());
    EXPECT_EQ(controller->stage(), Stage::hidden);
    // A start by hand takes the same 260 ms as one by key before onStart is called.
    scheduler.advance(260ms);
    EXPECT_EQ(starts.size(), 1u);
}

} // namespace
} // namespace nuvaro::test
