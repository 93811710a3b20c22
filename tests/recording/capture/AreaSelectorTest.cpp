/*
 * Drives the area selector on private X displays and checks what it answers for drags, clicks,
 * Esc, a right click, a focus change and a monitor change. Two kinds of input are used: mouse
 * events sent straight to a view, which take effect before the call returns, and real X input,
 * which has to be waited for. Time is split as well, because the answer is delayed on a manual
 * scheduler while windows and focus move in real time. A test therefore begins a selection, ends
 * it, and advances the scheduler before it reads the collected answers.
 */
#include "recording/AreaSelector.h"

#include "platform/ManualScheduler.h"
#include "platform/capture/ScreenRegistry.h"

#include "overlays/OtherClient.h"
#include "support/PrivateDisplay.h"
#include "support/display/XProbe.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace std::chrono_literals;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::platform::capture::ScreenRegistry;
using nuvaro::recording::AreaSelectionView;
using nuvaro::recording::AreaSelector;
using nuvaro::test::XProbe;
using Selection = AreaSelector::Selection;

namespace {

const QString kHint = QStringLiteral("Drag to capture an area · click for the whole screen · Esc to cancel");
// X's keycode of Esc.
constexpr std::uint8_t kEscape = 9;

// The suite's name ties this display to the tests declared under it. Their numbers depend on its
// size: the flip from 900 points and the centred hint both assume 1440 × 900.
const nuvaro::test::DisplayForSuite kTall("AreaSelector", {.size = QSize(1440, 900)});
// The second monitor starts at x = 1280, so the root position (1500, 300) is (220, 300) inside its
// own view.
const nuvaro::test::DisplayForSuite kTwoMonitors(
    "AreaSelectorOnTwoMonitors", {.monitors = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1024, 768)}});

// A selector on a scheduler the test moves, with every answer it gave.
struct Running {
    ManualScheduler scheduler;
    ScreenRegistry registry;
    std::optional<AreaSelector> selector;
    // Three outcomes are told apart: an empty entry is a cancelled selection, a Selection without
    // a rect is the whole screen, and one with a rect is an area.
    std::vector<std::optional<Selection>> answers;

    Running()
    {
        // The manual scheduler has to be current before the selector exists, so that no delay of
        // the selector can land on another one.
        Scheduler::setCurrent(&scheduler);
        selector.emplace(registry);
    }
    ~Running()
    {
        // The selector goes first, while its scheduler is still the current one and the registry
        // it was built with is still alive.
        selector.reset();
        Scheduler::setCurrent(nullptr);
    }
    void begin()
    {
        selector->begin(kHint, [this](const std::optional<Selection>& s) { answers.push_back(s); });
    }
    AreaSelectionView* view(std::size_t index = 0) const { return selector->views().at(index); }
    // After the overlays went, the answer comes 0.15 s later.
    void settle() { scheduler.advance(150ms); }
};

void send(QWidget* view, QEvent::Type type, const QPointF& at, Qt::MouseButton button = Qt::LeftButton)
{
    // Qt leaves the released button out of the held ones. Moves are sent with Qt::NoButton, so
    // they report nothing held even in mid-drag; the view has to remember the press itself.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, view->mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
}

// With equal points this is a click: the two moves are still sent, but cover no distance.
void drag(QWidget* view, const QPointF& from, const QPointF& to)
{
    send(view, QEvent::MouseButtonPress, from);
    send(view, QEvent::MouseMove, (from + to) / 2, Qt::NoButton);
    send(view, QEvent::MouseMove, to, Qt::NoButton);
    send(view, QEvent::MouseButtonRelease, to);
}

// The view drawn over a plain backdrop, as NAME.png in
// $NUVARO_RECORDING_PNG_DIR when set.
void render(QWidget* view, const QString& name)
{
    const QString folder = qEnvironmentVariable("NUVARO_RECORDING_PNG_DIR");
    if (folder.isEmpty())
        return;
    // The overlay alone, then laid over the backdrop as a compositor would.
    QImage overlay(view->size(), QImage::Format_ARGB32_Premultiplied);
    overlay.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground keeps the image transparent wherever the view
    // paints nothing, so the backdrop can show through.
    view->render(&overlay, QPoint(), QRegion(), QWidget::DrawChildren);
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(90, 110, 140));
    QPainter painter(&image);
    // The lower half is light and the upper half dark, which shows the overlay's contrast on both.
    painter.fillRect(QRect(0, image.height() / 2, image.width(), image.height() / 2), QColor(235, 235, 225));
    painter.drawImage(QPoint(), overlay);
    painter.end();
    image.save(folder + u'/' + name + QStringLiteral(".png"));
}

} // namespace

TEST(AreaSelector, DragsBecomeIntegralTopLeftAreasOrTheWholeScreen)
{
    Running running;
    ASSERT_EQ(running.registry.screens().size(), 1u);
    const std::uint32_t display = running.registry.screens().front().displayId;
    // The points as the design writes them, bottom-left in a view 900
    // points high; the view gets them top-left.
    const auto flip = [](QPointF p) { return QPointF(p.x(), 900 - p.y()); };
    // A drag needs 4 points on both sides to count as an area: 3 × 200 gives the whole screen, 4 ×
    // 4 is kept. Fractions grow outwards: x from 10.3 to 50.2 becomes 10 to 51, thus 41 wide, and
    // y from 20.6 to 60.1 becomes 20 to 61.
    const struct {
        QPointF from;
        QPointF to;
        std::optional<QRectF> expected;
    } cases[] = {
        {{100, 700}, {300, 500}, QRectF(100, 200, 200, 200)},
        {{100, 700}, {103, 500}, std::nullopt},
        {{100, 700}, {104, 696}, QRectF(100, 200, 4, 4)},
        {{400, 400}, {400, 400}, std::nullopt}, // a click
        {{10.3, 879.4}, {50.2, 839.9}, QRectF(10, 20, 41, 41)},
        // Carried past the edge: handed on unclamped.
        {{1400, 50}, {1500, -50}, QRectF(1400, 850, 100, 100)},
    };
    for (const auto& c : cases) {
        running.begin();
        ASSERT_TRUE(running.selector->isActive());
        drag(running.view(), flip(c.from), flip(c.to));
        // The selection ends with the mouse-up itself, while the answer is still waiting for the
        // scheduler.
        EXPECT_FALSE(running.selector->isActive());
        running.settle();
        ASSERT_EQ(running.answers.size(), 1u);
        ASSERT_TRUE(running.answers.front().has_value());
        EXPECT_EQ(*running.answers.front(), (Selection{display, c.expected}))
            << c.from.x() << "," << c.from.y() << " -> " << c.to.x() << "," << c.to.y();
        running.answers.clear();
    }
    // Any rectangle of fractional points is held by the integral one.
    const QRectF dragged = QRectF(QPointF(10.3, 20.6), QPointF(50.2, 60.1));
    EXPECT_TRUE(AreaSelectionView::selection(dragged.topLeft(), dragged.bottomRight())->contains(dragged));
}

TEST(AreaSelector, EscAndARightClickCancelAndTheAnswerComesOnceAfterTheOverlaysAreGone)
{
    Running running;
    XProbe probe;
    running.begin();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.selector->overlays().isShown(); }, 15000));
    // The key is tapped on the X server, not sent to a widget, so it must wait until the overlays
    // hold the keyboard.
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.selector->overlays().holdsKeyboard(); }, 5000));
    probe.tapKey(kEscape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !running.selector->isActive(); }, 5000));
    EXPECT_FALSE(running.selector->overlays().isOpen());
    // 149 ms without an answer and one more with it pin the delay to exactly 150 ms.
    running.scheduler.advance(149ms);
    EXPECT_TRUE(running.answers.empty());
    running.scheduler.advance(1ms);
    ASSERT_EQ(running.answers.size(), 1u);
    EXPECT_FALSE(running.answers.front().has_value());

    running.answers.clear();
    running.begin();
    // The press alone cancels; no release follows.
    send(running.view(), QEvent::MouseButtonPress, QPointF(50, 50), Qt::RightButton);
    running.settle();
    ASSERT_EQ(running.answers.size(), 1u);
    EXPECT_FALSE(running.answers.front().has_value());

    // Esc right after the mouse-up finds nothing to cancel.
    running.answers.clear();
    running.begin();
    AreaSelectionView* view = running.view();
    drag(view, QPointF(10, 10), QPointF(110, 60));
    QTest::keyClick(view, Qt::Key_Escape);
    running.settle();
    // A second answer caused by the late Esc would turn up within this extra second.
    running.scheduler.advance(1s);
    ASSERT_EQ(running.answers.size(), 1u);
    ASSERT_TRUE(running.answers.front().has_value());
    EXPECT_EQ(running.answers.front()->rect, QRectF(10, 10, 100, 50));
}

TEST(AreaSelector, AnotherProgramTakingTheFocusLeavesTheSelectionToTheUserAndAMonitorChangeCancels)
{
    Running running;
    XProbe probe;
    nuvaro::test::OtherClient other;
    running.begin();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.selector->overlays().isShown(); }, 15000));
    const std::uint32_t overlay = running.selector->overlays().windowNumbers().front();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.inputFocus() == overlay; }, 5000));
    // The spy starts after the overlay has got the focus, so it counts just the later loss to the
    // other client.
    QSignalSpy taken(&running.selector->overlays(), &nuvaro::overlays::ScreenOverlays::focusTaken);

    // A notification takes the focus in the middle of a drag: the overlay
    // takes it back, keeps the keyboard, and the drag goes on.
    AreaSelectionView* view = running.view();
    send(view, QEvent::MouseButtonPress, QPointF(100, 100));
    other.takeFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return taken.count() > 0; }, 5000));
    ASSERT_TRUE(running.selector->isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.inputFocus() == overlay; }, 5000)) << "focus not taken back";
    EXPECT_FALSE(other.canGrabKeyboard());
    send(view, QEvent::MouseMove, QPointF(300, 250), Qt::NoButton);
    send(view, QEvent::MouseButtonRelease, QPointF(300, 250));
    running.settle();
    ASSERT_EQ(running.answers.size(), 1u);
    ASSERT_TRUE(running.answers.front().has_value());
    EXPECT_EQ(running.answers.front()->rect, QRectF(100, 100, 200, 150));

    // A monitor change: the overlays no longer fit, the selection ends.
    running.answers.clear();
    running.begin();
    // The signal is emitted by hand, with the real monitors unchanged; the selection must end
    // before the emit returns.
    Q_EMIT running.registry.changed();
    EXPECT_FALSE(running.selector->isActive());
    running.settle();
    ASSERT_EQ(running.answers.size(), 1u);
    EXPECT_FALSE(running.answers.front().has_value());
}

TEST(AreaSelector, TheHintShowsUntilADragAndTheSizeLabelStaysAboveTheBottomEdge)
{
    // Under the drag's lower-left corner, else 4 points above the bottom.
    const QSizeF text(60, 16);
    // The label sits 2 points below the drag: 150 + 2 = 152. In the next case 895 + 2 = 897 would
    // run off the view, so the top is held at 900 − 4 − 16 = 880.
    EXPECT_EQ(AreaSelectionView::sizeLabelRect(QRectF(100, 100, 50, 50), text, 900), QRectF(100, 152, 60, 16));
    EXPECT_EQ(AreaSelectionView::sizeLabelRect(QRectF(100, 860, 50, 35), text, 900), QRectF(100, 880, 60, 16));
    // Sizes are cut, not rounded: 640.9 reads as 640.
    EXPECT_EQ(AreaSelectionView::sizeText(QRectF(0, 0, 640.9, 480.2)), QStringLiteral("640 × 480"));
    // The pill adds 36 to the text's width and 22 to its height, then is centred: (1440 − 436) / 2
    // = 502 and (900 − 40) / 2 = 430.
    EXPECT_EQ(AreaSelectionView::hintPill(QRectF(0, 0, 1440, 900), QSizeF(400, 18)), QRectF(502, 430, 436, 40));

    Running running;
    running.begin();
    AreaSelectionView* view = running.view();
    EXPECT_EQ(view->size(), QSize(1440, 900));
    EXPECT_EQ(view->dimAlpha(), 0.28);
    EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(view->hint(), kHint);
    render(view, QStringLiteral("area-selector-hint"));
    send(view, QEvent::MouseButtonPress, QPointF(300, 500));
    send(view, QEvent::MouseMove, QPointF(940.5, 880.25), Qt::NoButton);
    // During the drag the rectangle keeps its fractions; whole numbers come with the final
    // selection.
    EXPECT_EQ(view->dragRect(), QRectF(300, 500, 640.5, 380.25));
    render(view, QStringLiteral("area-selector-drag"));
    running.selector->cancel();
    running.settle();
}

TEST(AreaSelectorOnTwoMonitors, EachMonitorGetsAnOverlayAndAClickOnTheSecondSelectsIt)
{
    Running running;
    const auto screens = running.registry.screens();
    ASSERT_EQ(screens.size(), 2u);
    XProbe probe;
    // The pointer is on the second monitor before the overlays open, at the place of the later
    // click.
    probe.movePointer(QPoint(1500, 300));
    QTest::qWait(50);
    running.begin();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.selector->overlays().isShown(); }, 15000));
    const auto views = running.selector->views();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]->size(), QSize(1280, 800));
    EXPECT_EQ(views[1]->size(), QSize(1024, 768));
    QTest::qWait(100);

    probe.click(QPoint(1500, 300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !running.selector->isActive(); }, 5000));
    running.settle();
    ASSERT_EQ(running.answers.size(), 1u);
    ASSERT_TRUE(running.answers.front().has_value());
    EXPECT_EQ(*running.answers.front(), (Selection{screens[1].displayId, std::nullopt}));

    // Begin while active is ignored: the pending selection goes on.
    running.answers.clear();
    running.begin();
    running.selector->begin(kHint, [](const std::optional<Selection>&) { ADD_FAILURE() << "second completion"; });
    // The view's own coordinates go in and come out: the expected area starts at x = 10, not at
    // 1290, and the display id tells which monitor is meant.
    drag(running.selector->views().at(1), QPointF(10, 20), QPointF(110, 70));
    running.settle();
    ASSERT_EQ(running.answers.size(), 1u);
    EXPECT_EQ(*running.answers.front(), (Selection{screens[1].displayId, QRectF(10, 20, 100, 50)}));
}
