/*
 * Drives a Teleprompter through its buttons, its callbacks and real X input, and checks its speed,
 * scrolling, visibility, editing, resizing and what it stores. Two clocks are at work: the fixture
 * makes a ManualScheduler the current one, so scrolling and fades go on when a test calls
 * advance(), while mapping, focus and clicks go through an X server and have to be waited for.
 * Prompters made in one test share one Defaults store in a temporary directory, which is how a
 * later one picks up the text size and frame an earlier one saved. With preview set a prompter can
 * be edited; without it, it is in recording mode.
 */
#include "overlays/HUDPanel.h"
#include "overlays/ScreenKeys.h"
#include "overlays/StringForms.h"
#include "overlays/Teleprompter.h"
#include "overlays/TeleprompterPrefs.h"
#include "overlays/TeleprompterViews.h"

#include "platform/Defaults.h"
#include "platform/ManualScheduler.h"

#include "OverlayTestSupport.h"
#include "support/PrivateDisplay.h"
#include "support/display/XProbe.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nuvaro::overlays::ResizeGrip;
using nuvaro::overlays::screenDefaultsKey;
using nuvaro::overlays::Teleprompter;
using nuvaro::overlays::TeleprompterPrefs;
using nuvaro::overlays::TeleprompterTextView;
using nuvaro::platform::Defaults;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::platform::capture::ScreenInfo;
using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::test::waitFor;
using nuvaro::test::XProbe;
using Control = Teleprompter::Control;

namespace {

// The string is the suite name, which gtest takes from the fixture class TeleprompterUnderPicom,
// so the two have to be renamed together.
const nuvaro::test::DisplayForSuite kPicom("TeleprompterUnderPicom", {.compositor = nuvaro::test::picomCompositor()});

// Key codes of Xvfb's keyboard map.
constexpr std::uint8_t kKeyH = 43;
constexpr std::uint8_t kKeyI = 31;
constexpr std::uint8_t kEscape = 9;

// A heading and 80 numbered lines, enough to be much taller than the panel. The scrolling tests
// rely on that, and one of them asserts a range of more than 400.
QString longScript()
{
    QStringList lines{QStringLiteral("# A long script")};
    for (int line = 1; line <= 80; ++line)
        lines << QStringLiteral("Line %1 of the script, with **bold** and *italic* words.").arg(line);
    return lines.join(u'\n');
}

class TeleprompterTest : public ::testing::Test {
protected:
    // The scheduler member is built before this body runs and a test makes its prompters later
    // still, so they find it as the current one. The destructor body runs before the members are
    // destroyed, so the current scheduler never points at a dead object.
    TeleprompterTest() { Scheduler::setCurrent(&scheduler); }
    ~TeleprompterTest() override { Scheduler::setCurrent(nullptr); }

    // The prompter gets pointers and references into the fixture, so a test keeps it as a local
    // that dies before the fixture does. Without the last argument it is in recording mode, which
    // has no title and no Edit button.
    std::unique_ptr<Teleprompter> prompter(const QString& text, double speed = 40, bool preview = false)
    {
        return std::make_unique<Teleprompter>(registry, screen, text, speed,
                                              Teleprompter::Options{.preview = preview, .store = &defaults});
    }
    // Shows it and waits for the X server to map it.
    void showAndWait(Teleprompter& t)
    {
        // gtest allows ASSERT only in functions returning void, and a failure here leaves this
        // helper alone: the calling test carries on with its next line.
        t.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(t.panel()));
    }
    double scrollPosition(Teleprompter& t) { return t.textView()->verticalScrollBar()->value(); }
    // The furthest the text can scroll: what the document has beyond the visible part. A script
    // that fits would give a negative number, so it counts as 0.
    double maxOffset(Teleprompter& t)
    {
        return std::max(t.textView()->documentHeight() - t.textView()->clipHeight(), 0.0);
    }
    // A key that was never written reads as an empty map, so a test can ask for isEmpty() before
    // anything is saved.
    QVariantMap frames() const { return defaults.dictionary(TeleprompterPrefs::frameKey).value_or(QVariantMap{}); }

    // The order of these members matters, as they are built from the top down: screen is read out
    // of registry, and defaults takes its path from store. They go in reverse, so the directory
    // outlives the Defaults that uses it.
    ManualScheduler scheduler;
    ScreenRegistry registry;
    // Needs a primary screen: the result is dereferenced without a check.
    ScreenInfo screen = *registry.primary();
    XProbe x;
    QTemporaryDir store;
    Defaults defaults{store.filePath(QStringLiteral("standard.json"))};
};

// Adds nothing to the fixture. It exists to give its tests a suite name of their own, which ties
// them to the display with a compositor declared above.
class TeleprompterUnderPicom : public TeleprompterTest {};

} // namespace

TEST_F(TeleprompterTest, SpeedIsClampedAndReadAsAMultipleOfForty)
{
    // Speeds are held between 10 and 200. NaN needs its own row because each comparison with it is
    // false, so a plain clamp would hand it back unchanged; here it ends at the minimum.
    EXPECT_EQ(prompter(QStringLiteral("x"), 5)->speed(), 10);
    EXPECT_EQ(prompter(QStringLiteral("x"), 500)->speed(), 200);
    EXPECT_EQ(prompter(QStringLiteral("x"), qQNaN())->speed(), 10);

    // The readout is the speed divided by 40, without trailing zeros: 130 / 40 is 3.25, 60 / 40 is
    // 1.5 and 200 / 40 is just 5.
    const struct {
        double speed;
        const char* readout;
    } rows[] = {{40, "1×"}, {50, "1.25×"}, {60, "1.5×"}, {10, "0.25×"}, {200, "5×"}, {130, "3.25×"}, {70, "1.75×"}};
    for (const auto& row : rows)
        EXPECT_EQ(Teleprompter::speedReadout(row.speed), QString::fromUtf8(row.readout)) << row.speed;
    EXPECT_EQ(Teleprompter::speedTooltip(50), QStringLiteral("50 pt/s"));
    // A half rounds up; rounding to the even neighbour would give 42.
    EXPECT_EQ(Teleprompter::speedTooltip(42.5), QStringLiteral("43 pt/s"));

    auto t = prompter(QStringLiteral("x"), 50);
    EXPECT_EQ(t->speedLabel()->text(), QStringLiteral("1.25×"));
    EXPECT_EQ(t->speedLabel()->toolTip(), QStringLiteral("50 pt/s"));
    EXPECT_EQ(t->speedLabel()->accessibleName(), QStringLiteral("Speed 1.25×"));
    // Programmatic speeds are neither stored nor reported.
    int reports = 0;
    t->onSpeedChanged = [&](double) { ++reports; };
    t->setSpeed(500);
    EXPECT_EQ(t->speed(), 200);
    EXPECT_EQ(t->speedLabel()->text(), QStringLiteral("5×"));
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(defaults.contains(TeleprompterPrefs::speedKey));
}

TEST_F(TeleprompterTest, SpeedAndSizeButtonsStoreAndReportEvenAtTheirLimits)
{
    // Stored before the prompter is made, because it reads its text size when it is built.
    ASSERT_TRUE(defaults.setValue(TeleprompterPrefs::fontSizeKey, 56.0));
    auto t = prompter(longScript(), 10);
    std::vector<double> reported;
    t->onSpeedChanged = [&](double speed) { reported.push_back(speed); };
    // Already at the minimum, so the speed stays at 10, yet the click is stored and reported. That
    // is the first 10 in the list below; the two Faster clicks then add 10 each, for 20 and 30.
    t->button(Control::Slower)->click();
    EXPECT_EQ(t->speed(), 10);
    EXPECT_EQ(TeleprompterPrefs(defaults).speed(), 10);
    t->button(Control::Faster)->click();
    t->button(Control::Faster)->click();
    EXPECT_EQ(reported, (std::vector<double>{10, 20, 30}));
    EXPECT_EQ(defaults.value(TeleprompterPrefs::speedKey), QVariant(30.0));
    EXPECT_EQ(t->speedLabel()->text(), QStringLiteral("0.75×"));

    EXPECT_EQ(t->fontSize(), 56);
    // 56 is the largest size. Taking the stored value away first makes the next check mean
    // something: if 56 is there again after the click, the button wrote it although the size did
    // not change.
    ASSERT_TRUE(defaults.remove(TeleprompterPrefs::fontSizeKey));
    t->button(Control::Larger)->click();
    EXPECT_EQ(t->fontSize(), 56);
    EXPECT_EQ(defaults.value(TeleprompterPrefs::fontSizeKey), QVariant(56.0));
    // One step is 2, so 56 becomes 54.
    t->button(Control::Smaller)->click();
    EXPECT_EQ(t->fontSize(), 54);
    // The next teleprompter opens at the stored size.
    EXPECT_EQ(prompter(QStringLiteral("x"))->fontSize(), 54);
}

TEST_F(TeleprompterTest, ScrollsAtItsSpeedStopsAtTheEndAndStartsAgainFromTheTop)
{
    auto t = prompter(longScript(), 40);
    showAndWait(*t);
    // The steps below scroll to 200 and on to 220, so a shorter script would reach its end too
    // early and make their numbers meaningless.
    ASSERT_GT(maxOffset(*t), 400);
    EXPECT_EQ(scrollPosition(*t), 0);
    t->play();
    EXPECT_TRUE(t->isPlaying());
    EXPECT_EQ(t->button(Control::Play)->property("symbol"), QStringLiteral("pause.fill"));
    EXPECT_EQ(t->button(Control::Play)->toolTip(), QStringLiteral("Pause"));
    scheduler.advance(1000ms);
    // 40 points a second, by the time measured between the steps.
    EXPECT_NEAR(t->offset(), 40, 1);
    // The offset is fractional while a scroll bar holds whole numbers, so the two may differ by up
    // to half a point.
    EXPECT_NEAR(scrollPosition(*t), t->offset(), 0.5);

    // The user scrolls by hand: the teleprompter goes on from there.
    t->textView()->verticalScrollBar()->setValue(200);
    // Half a second at 40 a second adds 20 to the 200 set by hand. An offset that ignored the
    // scroll bar would end near 60 instead.
    scheduler.advance(500ms);
    EXPECT_NEAR(t->offset(), 220, 1);

    // To the end, where it stops by itself.
    scheduler.advance(120s);
    EXPECT_FALSE(t->isPlaying());
    // The last step is cut to the end exactly rather than overshooting: 120 seconds at this speed
    // would be 4800 points.
    EXPECT_DOUBLE_EQ(t->offset(), maxOffset(*t));
    EXPECT_EQ(t->button(Control::Play)->property("symbol"), QStringLiteral("play.fill"));
    // Once stopped, no further step is left waiting in the scheduler.
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    // Playing from the very end rewinds at once, before time has moved, so both positions are 0
    // already.
    t->play();
    EXPECT_EQ(t->offset(), 0);
    EXPECT_EQ(scrollPosition(*t), 0);
    scheduler.advance(500ms);
    EXPECT_NEAR(t->offset(), 20, 1);
    t->pause();
    // A whole second passes while paused and the offset stays at the 20 reached before.
    scheduler.advance(1s);
    EXPECT_NEAR(t->offset(), 20, 1);

    // A script that fits stops after one step; a word longer than the
    // panel is wide breaks rather than running off its edge.
    t->setText(QStringLiteral("https://example.com/") + QString(400, u'x'));
    EXPECT_LE(t->textView()->document()->size().width(), t->textView()->viewport()->width());
    t->setText(QStringLiteral("Short"));
    t->play();
    scheduler.advance(16ms);
    EXPECT_FALSE(t->isPlaying());
    EXPECT_EQ(t->offset(), 0);
    // Hostile-looking text is only ever text.
    t->setText(QStringLiteral("<img src=\"file:///etc/passwd\"> <script>x</script>"));
    EXPECT_EQ(t->textView()->toPlainText(), QStringLiteral("<img src=\"file:///etc/passwd\"> <script>x</script>"));
}

TEST_F(TeleprompterTest, ATextSizeChangeKeepsTheReadingProportion)
{
    auto t = prompter(longScript());
    showAndWait(*t);
    const double before = maxOffset(*t);
    // The scroll bar takes whole numbers, so the half is cut down by up to one point. The
    // tolerances below leave room for that.
    t->textView()->verticalScrollBar()->setValue(int(before / 2));
    t->button(Control::Larger)->click();
    const double after = maxOffset(*t);
    EXPECT_GT(after, before);
    // The tolerance is two points of scrolling, turned into a share of the new range.
    EXPECT_NEAR(scrollPosition(*t) / after, 0.5, 2 / after);
    // The offset that playing counts from has to move along with the scroll bar, or the next step
    // would jump back to the old place.
    EXPECT_NEAR(t->offset(), after / 2, 2);
    // Playing goes on from there.
    t->play();
    scheduler.advance(16ms);
    // One step of 16 ms at 40 a second adds only 0.64, well within the 3 allowed.
    EXPECT_NEAR(t->offset(), after / 2, 3);
}

TEST_F(TeleprompterTest, HideStopsShowDoesNotRestartAndCloseTellsNothing)
{
    auto t = prompter(longScript());
    std::vector<bool> visibility;
    t->onVisibilityChanged = [&](bool visible) { visibility.push_back(visible); };
    showAndWait(*t);
    t->play();
    t->hide();
    // Hiding takes effect at once for the state, while the panel stays ordered front, lets the
    // mouse through and fades. Its alpha is 0 only after the scheduler has run the fade.
    EXPECT_FALSE(t->isPlaying());
    EXPECT_FALSE(t->isVisible());
    EXPECT_TRUE(t->panel()->isOrderedFront());
    EXPECT_TRUE(t->panel()->ignoresMouseEvents());
    scheduler.advance(300ms);
    EXPECT_EQ(t->panel()->alphaValue(), 0);
    t->toggleVisible();
    scheduler.advance(300ms);
    EXPECT_TRUE(t->isVisible());
    EXPECT_FALSE(t->isPlaying());
    EXPECT_EQ(t->panel()->alphaValue(), 1);
    EXPECT_FALSE(t->panel()->ignoresMouseEvents());
    // One entry each for showing, hiding and toggling back. Closing below must leave the count at
    // 3.
    EXPECT_EQ(visibility, (std::vector<bool>{true, false, true}));

    t->play();
    t->close();
    EXPECT_FALSE(t->isPlaying());
    EXPECT_FALSE(t->panel()->isOrderedFront());
    // Asks the X server itself, which handles the unmapping in its own time, hence the wait.
    EXPECT_TRUE(waitFor([&] { return !x.isViewable(static_cast<xcb_window_t>(t->windowNumber())); }));
    EXPECT_EQ(visibility.size(), 3u);
    // The close button only fades it out.
    showAndWait(*t);
    t->button(Control::Close)->click();
    EXPECT_FALSE(t->isVisible());
    EXPECT_TRUE(t->panel()->isOrderedFront());
    EXPECT_EQ(t->button(Control::Edit), nullptr);
}

TEST_F(TeleprompterUnderPicom, AHiddenPanelStaysMappedAndLetsClicksThrough)
{
    // Counts the presses that get through to a window under the panel.
    struct Target : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } beneath;
    auto t = prompter(QStringLiteral("# Hello"));
    showAndWait(*t);
    const auto panel = static_cast<xcb_window_t>(t->windowNumber());
    // Larger than the panel by 20 on each side, so a click let through anywhere on the panel has
    // to land on this widget.
    beneath.setGeometry(t->panel()->geometry().adjusted(-20, -20, 20, 20));
    beneath.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath));
    // The widget was shown last, yet the panel must be above it. Without this check the first
    // click could not show that a visible panel keeps its clicks.
    ASSERT_TRUE(waitFor([&] { return x.stackIndex(panel) > x.stackIndex(static_cast<xcb_window_t>(beneath.winId())); }));
    const QPoint inside = t->textView()->mapToGlobal(QPoint(60, 60));
    x.click(inside);
    // The expected result is that no press arrives, which leaves no condition to wait for, so this
    // gives a stray one a fixed time to turn up.
    QTest::qWait(100);
    EXPECT_EQ(beneath.presses, 0);

    t->hide();
    scheduler.advance(300ms);
    EXPECT_EQ(t->panel()->alphaValue(), 0);
    // Still viewable at alpha 0, so the click below passes through a mapped window and not through
    // a gap left by an unmapped one.
    EXPECT_TRUE(x.isViewable(panel));
    x.click(inside);
    EXPECT_TRUE(waitFor([&] { return beneath.presses == 1; }));

    t->show();
    scheduler.advance(300ms);
    x.click(inside);
    QTest::qWait(100);
    EXPECT_EQ(beneath.presses, 1);
}

TEST_F(TeleprompterTest, PreviewEditsTheSourceAndReportsEveryTypedChange)
{
    const QString script = QStringLiteral("# Title\n- point **one**");
    auto t = prompter(script, 40, true);
    std::vector<QString> edits;
    std::vector<bool> editing;
    t->onTextEdited = [&](const QString& text) { edits.push_back(text); };
    t->onEditingChanged = [&](bool on) { editing.push_back(on); };
    showAndWait(*t);
    EXPECT_EQ(t->titleLabel()->text(), QStringLiteral("Teleprompter preview"));
    EXPECT_EQ(t->button(Control::Close), nullptr);
    // Rendered: markers and no Markdown characters.
    EXPECT_EQ(t->textView()->toPlainText(), QStringLiteral("Title\n•\tpoint one"));
    // Neither a new text size nor a script set from outside counts as an edit, so the list stays
    // empty.
    t->button(Control::Larger)->click();
    t->setText(script);
    EXPECT_TRUE(edits.empty());

    const QRect pill = t->button(Control::Edit)->rect();
    x.click(t->button(Control::Edit)->mapToGlobal(pill.center()));
    ASSERT_TRUE(waitFor([&] { return t->isEditing(); }));
    EXPECT_EQ(editing, (std::vector<bool>{true}));
    EXPECT_EQ(t->button(Control::Edit)->text(), QStringLiteral("Done"));
    // The raw source in 15-point monospaced type, without the fade.
    EXPECT_EQ(t->textView()->toPlainText(), script);
    const QFont font = t->textView()->document()->begin().charFormat().font();
    EXPECT_EQ(font.pixelSize(), 15);
    const QFontMetricsF metrics(font);
    // The narrow i and the wide M take the same width only in a monospaced font.
    EXPECT_EQ(metrics.horizontalAdvance(u'i'), metrics.horizontalAdvance(u'M'));
    EXPECT_FALSE(t->textView()->isFadeEnabled());
    EXPECT_EQ(t->textView()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_TRUE(t->panel()->allowsKey());
    // X sends key presses to the window with the focus, so the keys must not be tapped before the
    // panel has it.
    ASSERT_TRUE(waitFor([&] { return x.inputFocus() == static_cast<xcb_window_t>(t->windowNumber()); }));
    nuvaro::test::renderOverlay(t->panel(), QStringLiteral("teleprompter-editing"));

    x.tapKey(kKeyH);
    x.tapKey(kKeyI);
    // Each key reports the whole source, not just the letter. The caret starts at the front, so
    // the h comes before the heading's marker.
    ASSERT_TRUE(waitFor([&] { return edits.size() == 2; }));
    EXPECT_EQ(edits[0], u'h' + script);
    EXPECT_EQ(edits[1], QStringLiteral("hi") + script);

    // A new script while editing replaces the source; editing goes on.
    t->setText(QStringLiteral("New **text**"));
    EXPECT_TRUE(t->isEditing());
    EXPECT_EQ(t->textView()->toPlainText(), QStringLiteral("New **text**"));
    EXPECT_EQ(edits.size(), 2u);

    x.tapKey(kEscape);
    ASSERT_TRUE(waitFor([&] { return !t->isEditing(); }));
    // Leaving edit mode reports the source once more even with nothing typed since, so the count
    // goes from 2 to 3. Play, Done and close() each add one below, up to 6.
    EXPECT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits.back(), QStringLiteral("New **text**"));
    EXPECT_EQ(editing, (std::vector<bool>{true, false}));
    EXPECT_EQ(t->markdown(), QStringLiteral("New **text**"));
    EXPECT_EQ(t->textView()->toPlainText(), QStringLiteral("New text"));
    EXPECT_TRUE(t->textView()->isFadeEnabled());
    EXPECT_FALSE(t->panel()->allowsKey());
    EXPECT_EQ(t->button(Control::Edit)->text(), QStringLiteral("Edit"));

    // Play ends editing too, and Done reports once more.
    t->beginEditing();
    t->play();
    EXPECT_FALSE(t->isEditing());
    EXPECT_EQ(edits.size(), 4u);
    t->pause();
    t->beginEditing();
    t->button(Control::Edit)->click();
    EXPECT_FALSE(t->isEditing());
    EXPECT_EQ(edits.size(), 5u);
    EXPECT_EQ(editing, (std::vector<bool>{true, false, true, false, true, false}));
    // Closing leaves edit mode as well.
    t->beginEditing();
    t->close();
    EXPECT_FALSE(t->isEditing());
    EXPECT_EQ(edits.size(), 6u);
    EXPECT_FALSE(t->panel()->allowsKey());
}

TEST_F(TeleprompterTest, RecordingModeHasNoEditMode)
{
    auto t = prompter(QStringLiteral("# Hello"));
    int calls = 0;
    t->onEditingChanged = [&](bool) { ++calls; };
    showAndWait(*t);
    // Without preview this call is ignored: the mode, the panel's right to the keyboard and the
    // callback all stay as they were.
    t->beginEditing();
    EXPECT_FALSE(t->isEditing());
    EXPECT_FALSE(t->panel()->allowsKey());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(t->titleLabel(), nullptr);
}

TEST(TeleprompterGrip, KeepsTheTopLeftCornerAndTheMinimumUnlessTheVisibleFrameLeavesLess)
{
    const QRectF visible(0, 0, 1920, 1080);
    const QSizeF min(360, 120);
    // Each QRect is x, y, width, height. In the second row 500 - 400 would be 100 wide and 200 -
    // 150 would be 50 high, so the minimum of 360 by 120 applies. In the third the visible frame
    // ends at 1920 and 1080, which leaves 1820 by 980 from the corner at 100, 100. In the fourth
    // only 1920 - 1700 = 220 is left, less than the minimum, and that smaller width wins.
    const struct {
        QRect start;
        QPoint delta;
        std::optional<QRectF> bounds;
        QRect result;
    } rows[] = {
        {{100, 100, 500, 200}, {50, 30}, visible, {100, 100, 550, 230}},
        {{100, 100, 500, 200}, {-400, -150}, visible, {100, 100, 360, 120}},
        {{100, 100, 500, 200}, {5000, 5000}, visible, {100, 100, 1820, 980}},
        // Within 360 of the right edge: the visible frame wins.
        {{1700, 100, 220, 200}, {100, 0}, visible, {1700, 100, 220, 200}},
        {{1700, 1000, 220, 80}, {-50, -50}, visible, {1700, 1000, 220, 80}},
        // No screen: only the minimum applies.
        {{1700, 100, 500, 200}, {5000, 0}, std::nullopt, {1700, 100, 5500, 200}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ResizeGrip::resized(row.start, row.delta, row.bounds, min), row.result)
            << row.start.x() << "," << row.start.y() << " + " << row.delta.x() << "," << row.delta.y();
    }
}

TEST_F(TeleprompterTest, GripAndTextDragsResizeAndMoveAndEachSavesTheFrame)
{
    auto t = prompter(longScript());
    showAndWait(*t);
    // Built and shown: nothing saved yet.
    EXPECT_TRUE(frames().isEmpty());
    const QRect start = t->panel()->geometry();
    const QPoint grip = t->grip()->mapToGlobal(t->grip()->rect().center());
    EXPECT_EQ(t->grip()->cursor().shape(), Qt::CrossCursor);

    x.drag(grip, grip + QPoint(120, 80));
    // The size grows by just the distance the pointer travelled, while the top left corner stays
    // put.
    ASSERT_TRUE(waitFor([&] { return t->panel()->geometry().size() == start.size() + QSize(120, 80); }));
    EXPECT_EQ(t->panel()->geometry().topLeft(), start.topLeft());
    const QString key = screenDefaultsKey(screen);
    const QString resized = frames().value(key).toString();
    // The frame is saved twice, under this screen's own key and under "last".
    EXPECT_EQ(resized, nuvaro::overlays::rectString(t->frame()));
    EXPECT_EQ(frames().value(QStringLiteral("last")).toString(), resized);

    // Pulls back by more than the panel's whole size, so it stops at the minimum of 360 by 120.
    x.drag(grip + QPoint(120, 80), grip - QPoint(1000, 1000));
    ASSERT_TRUE(waitFor([&] { return t->panel()->geometry().size() == QSize(360, 120); }));
    EXPECT_EQ(t->panel()->geometry().topLeft(), start.topLeft());
    // The row and the grip follow the corner.
    EXPECT_EQ(t->grip()->geometry().bottomRight(), QPoint(360 - 4, 120 - 4));

    // A drag on the script moves the panel.
    const QPoint text = t->textView()->mapToGlobal(QPoint(40, 40));
    x.drag(text, text + QPoint(200, 150));
    ASSERT_TRUE(waitFor([&] { return t->panel()->geometry().topLeft() == start.topLeft() + QPoint(200, 150); }));
    EXPECT_EQ(frames().value(key).toString(), nuvaro::overlays::rectString(t->frame()));
    // A teleprompter made later on this screen opens there.
    auto next = prompter(QStringLiteral("x"));
    EXPECT_EQ(next->panel()->geometry(), t->panel()->geometry());
    scheduler.advance(300ms);
    // A second Defaults on the same path shows what reached the file, not what the first one holds
    // in memory. The advance before it lets work waiting in the scheduler run.
    EXPECT_EQ(Defaults(defaults.filePath()).dictionary(TeleprompterPrefs::frameKey), frames());
}

TEST_F(TeleprompterTest, RendersPlaying)
{
    // One script with most kinds of block and inline markup, so that a single picture covers their
    // layout: heading, lists, quote, tasks, rule, code, struck text and link.
    const QString script = QStringLiteral(
        "# Welcome to the demo\n\nToday we look at **three things**:\n\n1. The *new* dashboard\n2. Sharing with "
        "`links`\n3. ~~Old~~ settings\n\n> Keep it short.\n\n- [x] Intro\n- [ ] Wrap up\n\n---\n\nThanks for "
        "watching, and see [the docs](https://example.com).");
    auto t = prompter(script, 50, true);
    showAndWait(*t);
    t->play();
    scheduler.advance(100ms);
    // advance() moves only the manual clock; this runs the real event loop so that pending paints
    // get done before the picture is rendered.
    QTest::qWait(50);
    nuvaro::test::renderOverlay(t->panel(), QStringLiteral("teleprompter-playing"));
    auto recording = prompter(longScript(), 40);
    showAndWait(*recording);
    scheduler.advance(100ms);
    nuvaro::test::renderOverlay(recording->panel(), QStringLiteral("teleprompter-recording"));
}
