/*
 * Checks the thumbnail from showing to dismissal: its place and size, the countdown that removes
 * it, its menu, swipes, clicks and the data of a drag. Fixture makes a ManualScheduler the current
 * one, so countdowns move only with advance(), while slide animations run on real time and are
 * awaited through the event loop. A test of the whole thumbnail shows a session, calls the view's
 * callbacks or sends it events, and reads the outcome from panel(), thumbnailShown or the logged
 * events. Two tests use ScreenshotThumbnailView without a panel.
 */
#include "platform/ManualScheduler.h"
#include "screenshots/ScreenshotSession.h"
#include "screenshots/ScreenshotThumbnail.h"
#include "screenshots/ScreenshotThumbnailView.h"
#include "screenshots/ThumbnailPanel.h"

#include "screenshots/ScreenshotFixtures.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <chrono>

using nuvaro::platform::Geometry;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::platform::capture::ScreenInfo;
using nuvaro::screenshots::ScreenshotSession;
using nuvaro::screenshots::ScreenshotThumbnail;
using nuvaro::screenshots::ScreenshotThumbnailView;
using namespace nuvaro::test;
using namespace std::chrono_literals;

namespace {

// The thumbnail's timers run only when the test moves time on.
struct ManualTime {
    ManualScheduler scheduler;
    ManualTime() { Scheduler::setCurrent(&scheduler); }
    // Runs before the member `scheduler` is destroyed, so the current scheduler is not left
    // pointing at it. As setCurrent() is static, a second ManualTime alive at the same time would
    // replace the first.
    ~ManualTime() { Scheduler::setCurrent(nullptr); }
};

// Order matters here: `time` comes before `thumbnail`, so the manual scheduler is in force when
// the thumbnail is built and still there when it is destroyed.
struct Fixture {
    QTemporaryDir root;
    ManualTime time;
    bool reduceMotion = true;
    ScreenshotThumbnail thumbnail;
    std::vector<QString> events;
    QStringList revealed;
    ScreenInfo screen;

    Fixture()
    {
        thumbnail.reduceMotion = [this] { return reduceMotion; };
        thumbnail.geometry = [] { return Geometry(QRectF(0, 0, 1440, 900)); };
        thumbnail.revealFile = [this](const QString& path) { revealed.append(path); };
        thumbnail.onOpen = [this](const auto& session) { events.push_back("open " + session->name()); };
        thumbnail.onDismiss = [this](const auto& session) { events.push_back("dismiss " + session->name()); };
        thumbnail.onOpenLink = [this](const QUrl& link) { events.push_back("link " + link.toString()); };
        // Here y is counted upwards from the bottom of the screen, while the panel's is counted
        // downwards. With a margin of 20 the panel, 200 × 113, gets x = 1440 − 20 − 200 = 1220 and
        // its lower edge at 25 + 20 = 45 from the bottom, so y = 900 − 45 − 113 = 742.
        screen.visibleFrame = QRectF(0, 25, 1440, 875);
    }

    std::shared_ptr<ScreenshotSession> session(const QString& name, QSize size = {1920, 1080})
    {
        const QString path = root.filePath(name);
        if (!writePng(path, size))
            return nullptr;
        return ScreenshotSession::reopen(path, 1);
    }

    void show(const std::shared_ptr<ScreenshotSession>& session)
    {
        thumbnail.show(session, QImage(session->file()), screen);
    }

    // Building the menu is not a neutral look: menuProvider() by itself stops the countdown, even
    // if the menu is never opened.
    QStringList menuTitles()
    {
        QStringList titles;
        std::unique_ptr<QMenu> menu = thumbnail.view()->menuProvider();
        for (QAction* action : menu->actions())
            titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return titles;
    }

    // Triggers the action without opening the menu; a title that is not there does nothing. The
    // menu is held here, so the loop can finish after an action has removed the panel.
    void choose(const QString& title)
    {
        std::unique_ptr<QMenu> menu = thumbnail.view()->menuProvider();
        for (QAction* action : menu->actions())
            if (action->text() == title)
                action->trigger();
    }
};

// A trackpad event: it has a pixel delta, which classicWheel() leaves empty. The time stamp is
// given by the test, as the pause between events decides whether they belong to one swipe.
void wheel(QWidget* view, QPoint pixels, Qt::ScrollPhase phase, quint64 at, bool inverted = false)
{
    QWheelEvent event(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), pixels, pixels * 3, Qt::NoButton,
                      Qt::NoModifier, phase, inverted);
    event.setTimestamp(at);
    QApplication::sendEvent(view, &event);
}

void classicWheel(QWidget* view, QPoint angle, quint64 at)
{
    QWheelEvent event(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), angle, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    event.setTimestamp(at);
    QApplication::sendEvent(view, &event);
}

} // namespace

TEST(ScreenshotThumbnail, SlidesInAtTheBottomRightOfTheVisibleFrame)
{
    Fixture fixture;
    fixture.reduceMotion = false;
    auto session = fixture.session("Screenshot.png");
    ASSERT_TRUE(session);
    fixture.show(session);
    ASSERT_TRUE(fixture.thumbnail.panel());
    EXPECT_TRUE(session->thumbnailShown);
    EXPECT_EQ(fixture.thumbnail.panel()->size(), QSize(200, 113));
    // It starts off the edge, transparent, and glides to its corner.
    EXPECT_EQ(fixture.thumbnail.panel()->geometry(), QRect(1460, 742, 200, 113));
    // It starts at x 1460, 20 past the screen's right edge, and moves 240 to the left. This wait
    // passes real time only, so the six seconds have not begun to run down when the animation
    // ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.thumbnail.panel()->alphaValue() == 1.0; }));
    EXPECT_EQ(fixture.thumbnail.panel()->geometry(), QRect(1220, 742, 200, 113));
    EXPECT_DOUBLE_EQ(fixture.thumbnail.panel()->alphaValue(), 1.0);

    // 6 s later it slides out; the session is let go at the end.
    fixture.time.scheduler.advance(5999ms);
    ASSERT_TRUE(fixture.thumbnail.panel());
    fixture.time.scheduler.advance(1ms);
    // panel() is null as soon as the time is over, while thumbnailShown stays true until the slide
    // out ends.
    EXPECT_EQ(fixture.thumbnail.panel(), nullptr);
    EXPECT_TRUE(session->thumbnailShown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->thumbnailShown; }));
    EXPECT_EQ(fixture.events, std::vector<QString>{"dismiss Screenshot.png"});
}

TEST(ScreenshotThumbnail, TimerFollowsThePointerDragsAndMenu)
{
    // Each row: what the user does after the thumbnail appeared, and when it
    // then goes by itself (0: it stays).
    using Act = std::function<void(Fixture&)>;
    auto view = [](Fixture& fixture) { return fixture.thumbnail.view(); };
    // `alpha` is the panel's opacity right after the acts; it is 0 while dragging, when the panel
    // still exists but is not seen.
    struct Row {
        const char* what;
        std::vector<Act> acts;
        std::chrono::milliseconds goesAfter;
        double alpha;
    };
    const Act hover = [&](Fixture& f) { view(f)->onHover(true); };
    const Act leave = [&](Fixture& f) { view(f)->onHover(false); };
    const Act drag = [&](Fixture& f) { view(f)->onDragBegan(); };
    const Act refused = [&](Fixture& f) { view(f)->onDragEnded(false); };
    const Act menu = [&](Fixture& f) { view(f)->menuProvider(); };
    const Act copy = [&](Fixture& f) { f.choose("Copy"); };
    // Acts happen at 1000 ms, so "pointer left" goes at 5000, before the 6000 of the first
    // countdown, and "copy" goes at 4000: an act that sets a new time replaces the old one.
    // "shown" has no acts and counts from show().
    const Row rows[] = {
        {"shown", {}, 6000ms, 1},
        {"pointer resting on it", {hover}, 0ms, 1},
        {"pointer left", {hover, leave}, 4000ms, 1},
        {"dragging", {hover, drag}, 0ms, 0},
        {"refused drop", {hover, drag, refused}, 4000ms, 1},
        {"context menu", {hover, leave, menu}, 0ms, 1},
        {"copy", {menu, copy}, 3000ms, 1},
    };
    for (const Row& row : rows) {
        Fixture fixture;
        auto session = fixture.session("Screenshot.png");
        ASSERT_TRUE(session);
        fixture.show(session);
        // Reduce motion: in place at once.
        EXPECT_EQ(fixture.thumbnail.panel()->geometry(), QRect(1220, 742, 200, 113)) << row.what;
        // A second on: the time that follows counts from the last act.
        if (!row.acts.empty())
            fixture.time.scheduler.advance(1000ms);
        for (const Act& act : row.acts)
            act(fixture);
        ASSERT_TRUE(fixture.thumbnail.panel()) << row.what;
        EXPECT_EQ(fixture.thumbnail.panel()->alphaValue(), row.alpha) << row.what;
        if (row.goesAfter == 0ms) {
            fixture.time.scheduler.advance(60s);
            EXPECT_TRUE(fixture.thumbnail.panel()) << row.what;
            continue;
        }
        // One millisecond short and then exact, so a countdown that is too long fails as surely as
        // one that is too short.
        fixture.time.scheduler.advance(row.goesAfter - 1ms);
        EXPECT_TRUE(fixture.thumbnail.panel()) << row.what;
        fixture.time.scheduler.advance(1ms);
        EXPECT_FALSE(fixture.thumbnail.panel()) << row.what;
        EXPECT_FALSE(session->thumbnailShown) << row.what;
        EXPECT_EQ(fixture.events, std::vector<QString>{"dismiss Screenshot.png"}) << row.what;
    }

    // An accepted drop takes it away at once, and its timer with it.
    Fixture fixture;
    auto session = fixture.session("Screenshot.png");
    ASSERT_TRUE(session);
    fixture.show(session);
    view(fixture)->onDragBegan();
    view(fixture)->onDragEnded(true);
    EXPECT_EQ(fixture.thumbnail.panel(), nullptr);
    EXPECT_FALSE(session->thumbnailShown);
    EXPECT_FALSE(fixture.thumbnail.isTimerRunning());
    EXPECT_EQ(fixture.events, std::vector<QString>{"dismiss Screenshot.png"});
}

TEST(ScreenshotThumbnail, StaysWhileItsMenuIsOpenAndTheMenuStillActs)
{
    // The menu opens over the thumbnail and takes the pointer from it.
    const auto open = [](Fixture& fixture) {
        // The caller has to keep the returned menu, since its end would close it. The leave is
        // sent by hand after popup(), as it must not start the countdown while the menu is open.
        std::unique_ptr<QMenu> menu = fixture.thumbnail.view()->menuProvider();
        menu->popup(QPoint(0, 0));
        fixture.thumbnail.view()->onHover(false);
        return menu;
    };
    const auto action = [](QMenu& menu, const QString& title) {
        for (QAction* item : menu.actions())
            if (item->text() == title)
                return item;
        return static_cast<QAction*>(nullptr);
    };
    {
        SCOPED_TRACE("Edit… after a long look at the menu");
        Fixture fixture;
        auto session = fixture.session("Screenshot.png");
        ASSERT_TRUE(session);
        fixture.show(session);
        fixture.time.scheduler.advance(1000ms);
        std::unique_ptr<QMenu> menu = open(fixture);
        fixture.time.scheduler.advance(60s);
        ASSERT_TRUE(fixture.thumbnail.panel());
        EXPECT_TRUE(session->thumbnailShown);
        // As a click on an item does: the menu closes, then the action runs.
        QAction* edit = action(*menu, QStringLiteral("Edit…"));
        ASSERT_TRUE(edit);
        // Hiding comes first and starts only the leave countdown; the thumbnail must not be
        // dismissed by it, or the action would have nothing left to open.
        menu->hide();
        edit->trigger();
        EXPECT_EQ(fixture.events, (std::vector<QString>{"open Screenshot.png", "dismiss Screenshot.png"}));
        EXPECT_FALSE(fixture.thumbnail.panel());
    }
    {
        SCOPED_TRACE("the menu closed without a choice");
        Fixture fixture;
        auto session = fixture.session("Screenshot.png");
        ASSERT_TRUE(session);
        fixture.show(session);
        std::unique_ptr<QMenu> menu = open(fixture);
        fixture.time.scheduler.advance(60s);
        menu->hide();
        // The countdown runs from the closing of the menu: the minute it was open does not count.
        fixture.time.scheduler.advance(ScreenshotThumbnail::kAfterLeaveTime - 1ms);
        EXPECT_TRUE(fixture.thumbnail.panel());
        fixture.time.scheduler.advance(1ms);
        EXPECT_FALSE(fixture.thumbnail.panel());
        EXPECT_EQ(fixture.events, std::vector<QString>{"dismiss Screenshot.png"});
    }
}

TEST(ScreenshotThumbnail, ASecondShowReplacesTheFirstAtOnce)
{
    Fixture fixture;
    fixture.reduceMotion = false;
    auto first = fixture.session("First.png");
    auto second = fixture.session("Second.png", {1000, 2000});
    ASSERT_TRUE(first && second);
    fixture.show(first);
    // Starts as true, so the check below also fails when onDismiss is never called.
    bool secondShownAtDismiss = true;
    fixture.thumbnail.onDismiss = [&](const auto& session) {
        fixture.events.push_back("dismiss " + session->name());
        // At the moment of the first dismissal neither the second session nor any panel may be up,
        // which shows that the first is fully gone before the second appears.
        secondShownAtDismiss = second->thumbnailShown || fixture.thumbnail.panel();
    };
    fixture.show(second);
    EXPECT_EQ(fixture.events, std::vector<QString>{"dismiss First.png"});
    EXPECT_FALSE(secondShownAtDismiss);
    EXPECT_FALSE(first->thumbnailShown);
    EXPECT_TRUE(second->thumbnailShown);
    EXPECT_EQ(fixture.thumbnail.session(), second);
    // The height is the limit for a tall picture: 2000 becomes 130 and 1000 becomes 65. A 1920 ×
    // 1080 one is limited by its width of 200, with 112.5 rounded up to 113.
    EXPECT_EQ(fixture.thumbnail.panel()->size(), QSize(65, 130));
    EXPECT_TRUE(fixture.thumbnail.isTimerRunning());
}

TEST(ScreenshotThumbnail, MenuOffersTheLinkOnlyOnceThereIsOne)
{
    Fixture fixture;
    auto session = fixture.session("Screenshot.png");
    ASSERT_TRUE(session);
    fixture.show(session);
    EXPECT_EQ(fixture.menuTitles(), (QStringList{"Edit…", "Copy", "Show in File Manager", "-", "Close"}));
    // Only a web page is opened for the service's answer.
    for (const char* odd : {"file:///etc/passwd", "javascript:alert(1)", "nuvaro-desktop://x"}) {
        session->setLink(QUrl(odd));
        EXPECT_FALSE(fixture.menuTitles().contains("Open in Nuvaro")) << odd;
    }
    session->setLink(QUrl("https://nuvaro.test/s/abc"));
    EXPECT_EQ(fixture.menuTitles(),
              (QStringList{"Edit…", "Copy", "Show in File Manager", "Open in Nuvaro", "-", "Close"}));

    struct Case {
        const char* title;
        std::vector<QString> events;
        bool revealed;
    };
    const Case cases[] = {
        {"Edit…", {"open Screenshot.png", "dismiss Screenshot.png"}, false},
        {"Show in File Manager", {"dismiss Screenshot.png"}, true},
        {"Open in Nuvaro", {"link https://nuvaro.test/s/abc", "dismiss Screenshot.png"}, false},
        {"Close", {"dismiss Screenshot.png"}, false},
    };
    for (const Case& c : cases) {
        fixture.show(session);
        // Emptied after show(), so that a dismissal of the thumbnail still up from before is not
        // counted for this case.
        fixture.events.clear();
        fixture.revealed.clear();
        fixture.choose(QString::fromUtf8(c.title));
        EXPECT_EQ(fixture.events, c.events) << c.title;
        EXPECT_EQ(fixture.revealed, c.revealed ? QStringList{session->file()} : QStringList{}) << c.title;
        EXPECT_EQ(fixture.thumbnail.panel(), nullptr) << c.title;
    }
}

TEST(ScreenshotThumbnail, HorizontalTrackpadSwipesDismiss)
{
    struct Case {
        const char* what;
        std::vector<std::tuple<QPoint, Qt::ScrollPhase, quint64>> events;
        bool dismissed;
    };
    // The sideways distance has to pass 40: 30 + 15 = 45 dismisses, 30 + 10 = 40 does not, and the
    // sign makes no difference. "mostly vertical" reaches 60 sideways but 90 down. Without phases,
    // events 100 ms apart add up, and 400 ms apart they do not.
    const Case cases[] = {
        {"30 then 15", {{{30, 0}, Qt::ScrollBegin, 0}, {{15, 2}, Qt::ScrollUpdate, 16}}, true},
        {"leftwards", {{{-30, 0}, Qt::ScrollBegin, 0}, {{-15, 0}, Qt::ScrollUpdate, 16}}, true},
        {"exactly 40", {{{30, 0}, Qt::ScrollBegin, 0}, {{10, 0}, Qt::ScrollUpdate, 16}}, false},
        {"mostly vertical", {{{20, 30}, Qt::ScrollBegin, 0}, {{20, 30}, Qt::ScrollUpdate, 16},
                             {{20, 30}, Qt::ScrollUpdate, 32}}, false},
        {"a new gesture starts over", {{{30, 0}, Qt::ScrollBegin, 0}, {{15, 0}, Qt::ScrollBegin, 16}}, false},
        {"a pause starts over", {{{30, 0}, Qt::NoScrollPhase, 0}, {{15, 0}, Qt::NoScrollPhase, 400}}, false},
        {"without phases", {{{30, 0}, Qt::NoScrollPhase, 0}, {{15, 0}, Qt::NoScrollPhase, 100}}, true},
    };
    for (const Case& c : cases) {
        Fixture fixture;
        auto session = fixture.session("Screenshot.png");
        ASSERT_TRUE(session);
        fixture.show(session);
        for (const auto& [pixels, phase, at] : c.events)
            wheel(fixture.thumbnail.view(), pixels, phase, at);
        EXPECT_EQ(fixture.thumbnail.panel() == nullptr, c.dismissed) << c.what;
    }

    // A classic wheel never swipes.
    Fixture fixture;
    auto session = fixture.session("Screenshot.png");
    ASSERT_TRUE(session);
    fixture.show(session);
    // Five notches make 600 of angle, well over 40, but no pixel delta.
    for (int n = 0; n < 5; ++n)
        classicWheel(fixture.thumbnail.view(), {120, 0}, quint64(n));
    EXPECT_TRUE(fixture.thumbnail.panel());
}

TEST(ScreenshotThumbnailView, PressAndReleaseWithinFourPointsIsAClick)
{
    struct Case {
        QPoint moveBy;
        bool click;
    };
    // Straight-line distance decides: (3, 3) is about 4.24 away and so a drag, though neither axis
    // passes 4.
    const Case cases[] = {{{0, 0}, true}, {{4, 0}, true}, {{0, -4}, true}, {{3, 3}, false}, {{5, 0}, false}};
    for (const Case& c : cases) {
        ScreenshotThumbnailView view(std::nullopt, QStringLiteral("/nowhere.png"), false);
        view.resize(100, 60);
        int clicks = 0, drags = 0, presses = 0;
        view.onClick = [&] { ++clicks; };
        view.onMouseDown = [&] { ++presses; };
        view.onWillDrag = [&] { ++drags; };
        // Nothing to drag: the drag stops before it would begin.
        view.dragWriter = [] { return std::unique_ptr<QMimeData>(); };
        const QPoint at(50, 30);
        QTest::mousePress(&view, Qt::LeftButton, {}, at);
        QTest::mouseMove(&view, at + c.moveBy);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, at + c.moveBy);
        EXPECT_EQ(presses, 1);
        EXPECT_EQ(drags, c.click ? 0 : 1) << c.moveBy.x() << "," << c.moveBy.y();
        EXPECT_FALSE(view.isDragging());
    }

    // A right press is the menu's, not a click.
    ScreenshotThumbnailView view(std::nullopt, QStringLiteral("/nowhere.png"), false);
    int clicks = 0;
    view.onClick = [&] { ++clicks; };
    QTest::mouseClick(&view, Qt::RightButton);
    EXPECT_EQ(clicks, 0);
}

TEST(ScreenshotThumbnailView, FileDragCarriesTheUrlAndOnlyRealPngBytes)
{
    QTemporaryDir root;
    // A space, a #, a literal %20 and an accented letter test the path's way through a URL: left
    // unescaped, # would start a fragment and %20 would come back as a space.
    const QString png = root.filePath(QStringLiteral("Screen shot #1 %20 é.png"));
    ASSERT_TRUE(writePng(png));
    const QString fake = root.filePath(QStringLiteral("fake.png"));
    QFile file(fake);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The name says PNG and the content does not, so only a look at the bytes can tell them apart.
    file.write("GIF89a not a png");
    file.close();

    auto data = ScreenshotThumbnailView::fileDragData(png);
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls()[0].toLocalFile(), png);
    QFile reading(png);
    ASSERT_TRUE(reading.open(QIODevice::ReadOnly));
    EXPECT_EQ(data->data(QStringLiteral("image/png")), reading.readAll());

    // Both still give their URL, even the missing file; only the picture data is left out.
    for (const QString& path : {fake, root.filePath(QStringLiteral("missing.png"))}) {
        auto only = ScreenshotThumbnailView::fileDragData(path);
        EXPECT_EQ(only->urls().value(0).toLocalFile(), path);
        EXPECT_FALSE(only->hasFormat(QStringLiteral("image/png"))) << path.toStdString();
    }
}

TEST(ScreenshotThumbnail, RendersFramed)
{
    Fixture fixture;
    const QString path = fixture.root.filePath(QStringLiteral("Shot.png"));
    QImage picture(1920, 1080, QImage::Format_RGB32);
    // This blue has a grey value of (40 × 11 + 110 × 16 + 200 × 5) / 32 = 100, so the check for
    // more than 150 at the top edge passes only where the lighter border covers the picture.
    picture.fill(QColor(40, 110, 200));
    QPainter painter(&picture);
    painter.fillRect(200, 200, 900, 500, QColor(250, 250, 240));
    painter.setPen(QPen(QColor(255, 107, 31), 24));
    painter.drawLine(300, 300, 1000, 600);
    painter.end();
    ASSERT_TRUE(picture.save(path));
    auto session = ScreenshotSession::reopen(path, 1);
    ASSERT_TRUE(session);
    fixture.thumbnail.show(session, picture, fixture.screen);
    QImage shot = fixture.thumbnail.panel()->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(200, 113));
    // The frame's light border at the top edge's middle, the picture inside.
    EXPECT_GT(qGray(shot.pixel(100, 0)), 150);
    // At 1920 / 200 = 9.6 picture pixels to one, (10, 100) shows about (96, 960), outside the
    // light block, where the fill has a blue of 200.
    EXPECT_EQ(shot.pixelColor(10, 100).blue() > 150, true);
    if (const QByteArray out = qgetenv("NUVARO_RENDER_DIR"); !out.isEmpty())
        shot.save(QString::fromLocal8Bit(out) + QStringLiteral("/thumbnail.png"));
}
