/*
 * Drives the screenshot editor from opening a file to the saved bytes on disk, with real files in
 * a temporary folder, real mouse events and a film strip that only records calls. Two clocks are
 * at work. The delay before a save runs on a manual scheduler and passes only when a test advances
 * it, while decoding and writing finish in real time and are awaited by running the event loop.
 * The editor works on one file at a time, and each file's session holds its edit version, status
 * and history; the tests read sessions to see what was reported and files to see what was written.
 */
#include "screenshots/ScreenshotEditorController.h"

#include "platform/FileTimes.h"
#include "platform/ManualScheduler.h"
#include "screenshots/MarkupToolButton.h"
#include "screenshots/ScreenshotEditorToolBar.h"
#include "screenshots/ScreenshotFilmStripView.h"
#include "screenshots/ScreenshotFixtures.h"
#include "screenshots/ScreenshotLibrary.h"
#include "screenshots/ScreenshotSession.h"
#include "screenshots/WindowPicture.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace nuvaro::screenshots;
using namespace nuvaro::test;
using namespace std::chrono_literals;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;

namespace {

// The film strip as far as the editor sees it: a listing the test sets and
// a record of what the editor asked of it.
class TestStrip : public ScreenshotEditorStrip {
public:
    // The label starts without a parent, as the editor's views do until a window takes them in.
    // Its fixed height and colours only matter when it is shown.
    TestStrip() : m_view(new QLabel(QStringLiteral("film strip")))
    {
        m_view->setFixedHeight(84);
        m_view->setAlignment(Qt::AlignCenter);
        m_view->setStyleSheet(QStringLiteral("background: #202020; color: #aaaaaa;"));
    }
    ~TestStrip() override
    {
        // Inside a window the parent deletes the label; without one nobody else would. If the
        // window went first, the pointer has already become null.
        if (m_view && !m_view->parent())
            delete m_view;
    }
    QWidget* view() override { return m_view; }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void reload() override { ++reloads; }
    void setCurrent(const std::optional<QString>& path) override { current = path; }
    QList<ScreenshotLibrary::Shot> shots() const override { return listed; }
    // The strip counts as loaded from the start, so the editor has no first listing to wait for.
    bool isLoaded() const override { return true; }

    QList<ScreenshotLibrary::Shot> listed;
    std::optional<QString> current;
    int starts = 0;
    int stops = 0;
    int reloads = 0;

private:
    // Cleared by Qt when the label is destroyed, which lets the destructor tell a label that is
    // gone from one that is still there.
    QPointer<QLabel> m_view;
};

// Gives every test its own folder, clock and editor, with callbacks that record into the members
// below. Tests call openAndWait first, then draw, then advance the scheduler or trigger a flush,
// and finally look at the file or its session.
struct EditorTest : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        folder = root.filePath(QStringLiteral("Pictures"));
        QDir().mkpath(folder);
        // The manual clock must be current before the editor exists, so that nothing the editor
        // schedules lands on another one.
        Scheduler::setCurrent(&scheduler);
        auto owned = std::make_unique<TestStrip>();
        // Taken before ownership moves to the editor; the pointer is valid only as long as this
        // editor lives.
        strip = owned.get();
        editor = std::make_unique<ScreenshotEditorController>(std::move(owned));
        editor->reduceMotion = [this] { return reduceMotion; };
        editor->revealFile = [this](const QString& path) {
            revealed.append(path);
            // Read at the moment of the call, so a test can tell whether the edit was on disk
            // before the file was revealed, not just soon after.
            revealedBytes = fileContents(path);
        };
        editor->onChange = [this] {
            changes.append(editor->currentFile().value_or(QString()));
            // Repeats are dropped, which leaves the sequence of distinct statuses whatever the
            // number of change calls in between.
            if (statuses.isEmpty() || statuses.last() != editor->status())
                statuses.append(editor->status());
        };
        editor->onFailure = [this](const QString& message) { failures.append(message); };
        editor->canvasHost()->resize(420, 240);
        editor->canvasHost()->show();
    }
    void TearDown() override
    {
        // The editor goes first, while the clock it schedules on is still current and the members
        // its callbacks write to still exist.
        editor.reset();
        Scheduler::setCurrent(nullptr);
        // The library is shared by the whole process, so a hook that captured a test's local
        // variables must not outlive that test.
        ScreenshotLibrary::shared().onEditorClosed = {};
    }

    QString shot(const QString& name, QSize size = {200, 100})
    {
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(writePng(path, size));
        return path;
    }
    // Opens `path` and waits until the decode was presented or refused.
    void openAndWait(const QString& path)
    {
        editor->open(path);
        // Loading also ends when a file is refused, so success here does not mean that the file is
        // shown; callers check currentFile or the failures.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !editor->isLoading(); }, 5000));
    }
    std::shared_ptr<ScreenshotSession> session(const QString& path)
    {
        return ScreenshotSession::live(path);
    }

    void mouse(QEvent::Type type, QPointF picture, Qt::MouseButtons held)
    {
        MarkupCanvasView* canvas = editor->canvas();
        // Tests speak in picture pixels, and the canvas converts them, so they hold at whatever
        // zoom fits the picture into the host.
        const QPointF at = canvas->toView(picture);
        // Qt reports no causing button for a move; the held buttons are what mark it as a drag.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, canvas->mapToGlobal(at), button, held, {});
        QApplication::sendEvent(canvas, &event);
    }
    // One rectangle mark over picture pixels `from` to `to`: one change.
    void drawRectangle(QPointF from, QPointF to)
    {
        editor->canvas()->setTool(MarkupTool::Rectangle);
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        // A stop halfway makes this a real drag with several moves, which must still count as a
        // single change.
        mouse(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        mouse(QEvent::MouseMove, to, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    QAction* menuItem(QMenu* menu, const QString& title)
    {
        for (QAction* item : menu->actions()) {
            if (item->text() == title)
                return item;
        }
        // Marks the test as failed without leaving it; the helper then returns null.
        ADD_FAILURE() << "no menu item " << title.toStdString();
        return nullptr;
    }
    // Waits for the save worker's report to come back to the main thread.
    bool waitForEditVersion(const QString& path, qint64 version)
    {
        // The session may not be live yet or any more, so it is looked up anew on each poll and
        // tested before use.
        return QTest::qWaitFor([&] { return session(path) && session(path)->editVersion() == version; }, 5000);
    }

    QTemporaryDir root;
    QString folder;
    ManualScheduler scheduler;
    TestStrip* strip = nullptr;
    std::unique_ptr<ScreenshotEditorController> editor;
    bool reduceMotion = false;
    QStringList revealed;
    QByteArray revealedBytes;
    QStringList changes;
    QStringList statuses;
    QStringList failures;
};

unsigned modeOf(const QString& path)
{
    // Zeroed first, so a file that cannot be read yields mode 0 rather than leftover memory.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

} // namespace

TEST_F(EditorTest, ABurstOfEditsIsOneWriteKeepingModeAndCreationTime)
{
    const QString path = shot(QStringLiteral("Screenshot 1.png"));
    // A creation time far in the past and an unusual mode make it obvious if a save replaces the
    // file without carrying them over.
    ASSERT_TRUE(setCreated(path, 1'600'000'000'000));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    const QByteArray before = fileContents(path);
    openAndWait(path);
    ASSERT_NE(editor->canvas(), nullptr);
    EXPECT_EQ(editor->status(), QStringLiteral("Saved to Pictures"));
    EXPECT_EQ(strip->current, path);
    // Drops what opening reported, so the list compared below holds the statuses of the save
    // alone.
    statuses.clear();

    for (int i = 0; i < 10; ++i) {
        // Apart from each other: a press near a mark would move it instead.
        const QPointF corner(5.0 + 38 * (i % 5), 5.0 + 48 * (i / 5));
        // For i = 7 the corner is (5 + 38 × 2, 5 + 48 × 1) = (81, 53) and the mark ends at (101,
        // 83). Neighbours stay 18 pixels apart and all ten fit into 200 by 100.
        drawRectangle(corner, corner + QPointF(20, 30));
        // Shorter than the save delay, so each edit has to restart the wait. By the check below
        // the first edit is 800 ms old and the last 440 ms, so a delay counted from the first
        // would already have written.
        scheduler.advance(40ms);
    }
    ASSERT_EQ(editor->canvas()->document().items.size(), 10);
    scheduler.advance(400ms); // 0.4 s after the last edit: still waiting
    QTest::qWait(50); // nothing may be written yet
    EXPECT_EQ(fileContents(path), before);
    EXPECT_EQ(session(path)->editVersion(), 0);

    scheduler.advance(100ms);
    // Ten edits raise the version by one, which shows that they were written together.
    ASSERT_TRUE(waitForEditVersion(path, 1));
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Saving…"), QStringLiteral("Saved to Pictures")}));
    EXPECT_NE(fileContents(path), before);
    EXPECT_EQ(strip->reloads, 1);
    QImage saved(path);
    ASSERT_EQ(saved.size(), QSize(200, 100));
    // (5, 20) lies on the left edge of the first rectangle, so the saved file really contains the
    // marks.
    EXPECT_NE(saved.pixelColor(5, 20), QImage::fromData(before).pixelColor(5, 20));

    // A second save keeps them too; each save is reported once.
    drawRectangle({100, 20}, {150, 80});
    scheduler.advance(500ms);
    ASSERT_TRUE(waitForEditVersion(path, 2));
    // Gives a second report of the same save time to arrive, which would push the version to 3.
    QTest::qWait(20);
    EXPECT_EQ(session(path)->editVersion(), 2);
    EXPECT_EQ(modeOf(path), 0640u);
    const std::optional<nuvaro::platform::FileTimes> times = nuvaro::platform::readFileTimes(path);
    ASSERT_TRUE(times);
    EXPECT_EQ(times->created.toMSecsSinceEpoch(), 1'600'000'000'000);
    // Hidden files are listed too, so a temporary file left behind by a save would show up here.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Screenshot 1.png")});

    // Leaving reports nothing more: both saves were reported.
    editor->close();
    EXPECT_EQ(session(path)->editVersion(), 2);
}

TEST_F(EditorTest, AWaitingEditIsOnDiskBeforeEveryFlushPointReturns)
{
    // The ways of leaving or handing out a file that may not wait for the delay; each row checks
    // the bytes as soon as the call is done.
    enum class Flush { Switch, Reveal, FlushSave, DragOut };
    const struct {
        const char* what;
        Flush flush;
    } rows[] = {
        {"switch to another file", Flush::Switch},
        {"show in file manager", Flush::Reveal},
        {"flushSave", Flush::FlushSave},
        {"drag out of the strip", Flush::DragOut},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The counter gives every row two new files, so no row inherits a session, version or mark
        // from the one before.
        const QString a = shot(QStringLiteral("Screenshot a%1.png").arg(++n));
        const QString b = shot(QStringLiteral("Screenshot b%1.png").arg(n));
        openAndWait(a);
        const QByteArray before = fileContents(a);
        drawRectangle({20, 20}, {120, 80});
        // The debounce never falls due: only the flush can write.
        switch (row.flush) {
        case Flush::Switch: {
            QByteArray atSwitch;
            editor->onChange = [&] {
                if (editor->currentFile() == b && atSwitch.isEmpty())
                    atSwitch = fileContents(a);
            };
            openAndWait(b);
            ASSERT_EQ(editor->currentFile(), b);
            EXPECT_NE(atSwitch, before);
            break;
        }
        case Flush::Reveal:
            editor->showInFinder();
            EXPECT_EQ(revealed.value(0), a);
            EXPECT_NE(revealedBytes, before);
            revealed.clear();
            break;
        case Flush::FlushSave:
            editor->flushSave();
            EXPECT_NE(fileContents(a), before);
            break;
        case Flush::DragOut:
            // Calls the hook the way a strip does when a drag begins. The bytes must be complete
            // on return, since the drop target may read them at once.
            strip->onWillDrag(a);
            EXPECT_NE(fileContents(a), before);
            break;
        }
        // The bytes are already on disk, but the worker's report still has to reach the main
        // thread, hence the wait.
        EXPECT_TRUE(waitForEditVersion(a, 1));
        editor->close();
        editor->onChange = {};
    }
}

TEST_F(EditorTest, OpeningPresentsOnlyTheNewestRequestAndRefusesNonPictures)
{
    // The much larger picture takes longer to decode, so its result is likely to come in after the
    // one for b.
    const QString a = shot(QStringLiteral("Screenshot a.png"), {1600, 1000});
    const QString b = shot(QStringLiteral("Screenshot b.png"));
    const QString notPicture = folder + QStringLiteral("/Screenshot bad.png");
    ASSERT_TRUE(writeFile(notPicture, "not a picture at all"));

    editor->open(a);
    // No event loop runs between the two calls, so the first request is still pending when the
    // second replaces it.
    editor->open(b);
    EXPECT_TRUE(editor->isLoading());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !editor->isLoading(); }, 5000));
    QTest::qWait(50); // A's late result would have arrived by now
    EXPECT_EQ(editor->currentFile(), b);
    EXPECT_FALSE(changes.contains(a));
    ASSERT_TRUE(session(a));
    // The overtaken request must be counted down as well, or its session would look as if an open
    // were still under way.
    EXPECT_EQ(session(a)->pendingOpens(), 0);
    EXPECT_EQ(session(b)->pendingOpens(), 0);
    EXPECT_EQ(session(b)->editor(), editor.get());

    // The presented file again: same canvas, same selection, no decode.
    drawRectangle({20, 20}, {120, 80});
    editor->canvas()->setTool(MarkupTool::Arrow);
    // A click on the rectangle's left edge, x = 20, selects it instead of starting an arrow, which
    // gives the reopening something to lose.
    mouse(QEvent::MouseButtonPress, {20, 50}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {20, 50}, Qt::NoButton);
    const std::optional<QUuid> selected = editor->canvas()->selection();
    ASSERT_TRUE(selected);
    MarkupCanvasView* canvas = editor->canvas();
    const int changesBefore = changes.size();
    // The extra "./" spells the same file differently, so the comparison cannot rest on the raw
    // string.
    editor->open(folder + QStringLiteral("/./Screenshot b.png"));
    EXPECT_FALSE(editor->isLoading());
    EXPECT_EQ(editor->canvas(), canvas);
    EXPECT_EQ(editor->canvas()->selection(), selected);
    // Reopening the shown file still notifies once, although nothing was loaded.
    EXPECT_EQ(changes.size(), changesBefore + 1);

    // Not a picture: refused by name, what is shown stays, and the newest
    // readable file skips it.
    strip->listed = {{notPicture, {}, {}}, {b, {}, {}}, {a, {}, {}}};
    // An untried file counts as readable: the listing's first entry is returned here and is
    // skipped only after the refusal below.
    EXPECT_EQ(editor->newestReadable(), notPicture);
    openAndWait(notPicture);
    EXPECT_EQ(failures, QStringList{QStringLiteral("Couldn't open “Screenshot bad”.")});
    EXPECT_EQ(editor->currentFile(), b);
    EXPECT_EQ(strip->current, b);
    EXPECT_EQ(editor->newestReadable(), b);
    openAndWait(folder + QStringLiteral("/Screenshot gone.png"));
    EXPECT_EQ(failures.value(1), QStringLiteral("Couldn't open “Screenshot gone”."));
    EXPECT_EQ(editor->currentFile(), b);
    // A refused file may have no live session at all, which counts as no pending opens.
    EXPECT_EQ(ScreenshotSession::live(notPicture) ? ScreenshotSession::live(notPicture)->pendingOpens() : 0, 0);
}

TEST_F(EditorTest, EachFileKeepsItsHistoryAndTheNextFileGetsToolAndStyle)
{
    const QString a = shot(QStringLiteral("Screenshot a.png"));
    const QString b = shot(QStringLiteral("Screenshot b.png"));
    openAndWait(a);
    drawRectangle({10, 10}, {60, 60});
    drawRectangle({80, 10}, {140, 60});
    // Leaves one mark, one undo step and one redo step, so losing any part of the history shows
    // when the file comes back.
    editor->canvas()->undo();
    const MarkupDocument kept = editor->canvas()->document();

    // Tool and style chosen through the tool bar.
    editor->toolTapped(editor->toolBarView()->toolButtons().value(MarkupTool::Pen));
    // The caller owns the menu, and triggering an entry applies it as a click would, without the
    // menu being shown.
    std::unique_ptr<QMenu> colours = editor->colorMenu();
    ASSERT_TRUE(colours);
    menuItem(colours.get(), QStringLiteral("Blue"))->trigger();
    const QColor blue = editor->canvas()->style().color;
    menuItem(colours.get(), QStringLiteral("Thick"))->trigger();
    std::unique_ptr<QMenu> fills = editor->fillMenu();
    menuItem(fills.get(), QStringLiteral("Yellow"))->trigger();
    const MarkupStyle chosen = editor->canvas()->style();
    EXPECT_EQ(chosen.width, 8);
    ASSERT_TRUE(chosen.fill);

    openAndWait(b);
    // Tool and style belong to the editor and move on to the next file; the marks belong to the
    // file and do not.
    EXPECT_EQ(editor->canvas()->tool(), MarkupTool::Pen);
    EXPECT_EQ(editor->canvas()->style(), chosen);
    EXPECT_TRUE(editor->toolBarView()->toolButtons().value(MarkupTool::Pen)->isActive());
    EXPECT_TRUE(editor->canvas()->document().items.isEmpty());

    openAndWait(a);
    const MarkupCanvasView::History back = editor->canvas()->history();
    EXPECT_EQ(back.doc, kept);
    EXPECT_EQ(back.undo.size(), 1);
    EXPECT_EQ(back.redo.size(), 1);
    EXPECT_EQ(blue, MarkupPalette::colors().at(5).color);

    // Its original made again (after a clean-up): the picture already holds
    // the marks, so the file starts over with an empty mark-up.
    openAndWait(b);
    // Done while b is shown. The clean-up drops the kept original, so the next opening takes the
    // saved picture, marks included, as a new original and counts its generation up to 1.
    // Restoring the old marks would draw them twice.
    session(a)->cleanup();
    openAndWait(a);
    EXPECT_EQ(session(a)->originalGeneration(), 1);
    EXPECT_TRUE(editor->canvas()->document().items.isEmpty());
    EXPECT_TRUE(editor->canvas()->history().undo.isEmpty());
}

TEST_F(EditorTest, AFailedWriteIsNeverReportedAsSaved)
{
    LogCapture log;
    const QString gone = root.filePath(QStringLiteral("Gone"));
    QDir().mkpath(gone);
    const QString path = gone + QStringLiteral("/Screenshot 1.png");
    ASSERT_TRUE(writePng(path));
    const QString other = shot(QStringLiteral("Screenshot 2.png"));
    openAndWait(path);
    // Holds the session so that its version and status can still be read after the editor has
    // moved to another file.
    const std::shared_ptr<ScreenshotSession> held = session(path);
    drawRectangle({10, 10}, {60, 60});
    // Removed after the decode, so opening and drawing work and only the write has nowhere to go.
    ASSERT_TRUE(QDir(gone).removeRecursively());
    scheduler.advance(500ms);
    ASSERT_TRUE(QTest::qWaitFor([this] { return editor->status() == QStringLiteral("Could not save the edit"); }, 5000));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("screenshot edit: write failed: ")));
    EXPECT_EQ(held->editVersion(), 0);

    // Leaving does not report it either, and the failure is what the file
    // shows when opened again.
    openAndWait(other);
    EXPECT_EQ(held->editVersion(), 0);
    EXPECT_EQ(held->status(), QStringLiteral("Could not save the edit"));
    // The strip is reloaded after a save that worked; a failed one gives it nothing new to list.
    EXPECT_EQ(strip->reloads, 0);
}

TEST_F(EditorTest, AColourChangesTheSelectedMarkInOneStepElseOnlyLaterMarks)
{
    const QString path = shot(QStringLiteral("Screenshot 1.png"));
    openAndWait(path);
    drawRectangle({20, 20}, {120, 80});
    MarkupCanvasView* canvas = editor->canvas();
    const QColor first = canvas->document().items.at(0).style.color;

    // Without a selection only the style of later marks changes.
    canvas->setTool(MarkupTool::Crop); // clears the selection
    canvas->setTool(MarkupTool::Arrow);
    ASSERT_FALSE(canvas->selection());
    std::unique_ptr<QMenu> menu = editor->colorMenu();
    menuItem(menu.get(), QStringLiteral("Green"))->trigger();
    const QColor green = canvas->style().color;
    EXPECT_EQ(canvas->document().items.at(0).style.color, first);
    // The one step is the drawing itself; choosing a style for later marks is not an edit of the
    // document and cannot be undone.
    EXPECT_EQ(canvas->history().undo.size(), 1);

    // With one selected, the mark changes too, as one undo step.
    mouse(QEvent::MouseButtonPress, {20, 50}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {20, 50}, Qt::NoButton);
    ASSERT_TRUE(canvas->selection());
    // A menu is built for the state at that moment, so it has to be made again to show the colour
    // now in use as checked.
    menu = editor->colorMenu();
    EXPECT_TRUE(menuItem(menu.get(), QStringLiteral("Green"))->isChecked());
    menuItem(menu.get(), QStringLiteral("Purple"))->trigger();
    EXPECT_NE(canvas->document().items.at(0).style.color, green);
    EXPECT_EQ(canvas->document().items.at(0).style.color, canvas->style().color);
    canvas->undo();
    // One undo takes the mark from purple straight back to its first colour. Green never reached
    // it, having been chosen while nothing was selected.
    EXPECT_EQ(canvas->document().items.at(0).style.color, first);
}

TEST_F(EditorTest, WithoutAFileTheToolBarDoesNothing)
{
    editor->toolBarView()->toolButtons().value(MarkupTool::Blur)->click();
    // The click must not leave Blur highlighted: the buttons show the editor's tool, and that
    // stays Arrow without a file.
    EXPECT_TRUE(editor->toolBarView()->toolButtons().value(MarkupTool::Arrow)->isActive());
    EXPECT_FALSE(editor->toolBarView()->toolButtons().value(MarkupTool::Blur)->isActive());
    EXPECT_EQ(editor->tool(), MarkupTool::Arrow);
    EXPECT_FALSE(editor->colorMenu());
    EXPECT_FALSE(editor->fillMenu());
    QAction unknown;
    unknown.setData(QColor(Qt::red));
    // An action that comes from no menu, though it carries a valid colour, leaves the style at its
    // default.
    editor->pickColor(&unknown);
    EXPECT_EQ(editor->style(), MarkupStyle::defaultStyle());

    // An unknown tool name does nothing with a file either.
    openAndWait(shot(QStringLiteral("Screenshot 1.png")));
    QObject stray;
    // The tool is found by the sender's object name, and a name matching no tool leaves the
    // current one in place.
    stray.setObjectName(QStringLiteral("lasso"));
    editor->toolTapped(&stray);
    EXPECT_EQ(editor->canvas()->tool(), MarkupTool::Arrow);
}

TEST_F(EditorTest, ShutdownWritesTheLastEditAndEndsTheEditor)
{
    const QString path = shot(QStringLiteral("Screenshot 1.png"));
    const QByteArray before = fileContents(path);
    int closedRuns = 0;
    ScreenshotLibrary::shared().onEditorClosed = [&] { ++closedRuns; };
    editor->start();
    openAndWait(path);
    const std::shared_ptr<ScreenshotSession> held = session(path);
    drawRectangle({10, 10}, {60, 60});

    // The clock was not advanced and no event loop runs before the checks, so shutdown itself must
    // write, wait for the worker and take in its report.
    editor->shutdown();
    EXPECT_NE(fileContents(path), before);
    EXPECT_EQ(held->editVersion(), 1);
    EXPECT_EQ(held->editor(), nullptr);
    EXPECT_EQ(closedRuns, 1);
    EXPECT_EQ(strip->stops, 1);

    editor->start();
    editor->open(path);
    // Still the one start from before: after a shutdown, start and open do nothing, and a second
    // shutdown does not run the closed hook again.
    EXPECT_EQ(strip->starts, 1);
    EXPECT_FALSE(editor->isBusy());
    editor->shutdown();
    EXPECT_EQ(closedRuns, 1);
}

TEST_F(EditorTest, OnlyALaterFileFadesInAndNeverWithReduceMotion)
{
    const QString a = shot(QStringLiteral("Screenshot a.png"));
    const QString b = shot(QStringLiteral("Screenshot b.png"));
    openAndWait(a);
    // The first file has nothing to fade from, so it appears at once; the fade is a graphics
    // effect on the canvas.
    EXPECT_EQ(editor->canvas()->graphicsEffect(), nullptr);
    openAndWait(b);
    EXPECT_NE(editor->canvas()->graphicsEffect(), nullptr);
    // The editor's callback reads this member each time it is asked, so the change applies from
    // the next opening.
    reduceMotion = true;
    openAndWait(a);
    EXPECT_EQ(editor->canvas()->graphicsEffect(), nullptr);
}

// The editor with its real film strip over a folder of screenshots, as the
// library window shows it.
TEST_F(EditorTest, DrawsToolColumnCanvasAndStrip)
{
    for (int i = 1; i <= 4; ++i) {
        const QString path = folder + QStringLiteral("/Screenshot %1.png").arg(i);
        // The files are made a second apart in creation time, which fixes their order: Screenshot
        // 4 is the newest and comes first.
        ASSERT_TRUE(windowScreenshot({960, 600}, 2).save(path));
        ASSERT_TRUE(setCreated(path, 1'700'000'000'000 + i * 1000));
    }
    // Destroys the fixture's editor along with its test strip, so the strip member must not be
    // used from here on.
    editor.reset();
    auto owned = std::make_unique<FilmStripEditorStrip>();
    ScreenshotFilmStrip& films = owned->filmStrip()->strip();
    // Folder and live files are set before the strip starts, so its first listing already reads
    // the test folder.
    films.folder = [this] { return folder; };
    films.liveFiles = [] { return QStringList(); };
    owned->filmStrip()->reduceMotion = [] { return true; };
    editor = std::make_unique<ScreenshotEditorController>(std::move(owned));
    int listings = 0;
    editor->onChange = [&] { ++listings; };

    // On the heap, so that the test can destroy the window before the editor at the end.
    auto owningWindow = std::make_unique<QWidget>();
    QWidget& window = *owningWindow;
    window.setStyleSheet(QStringLiteral("QWidget#window { background: #1b1b1b; }"));
    window.setObjectName(QStringLiteral("window"));
    auto* column = new QVBoxLayout(&window);
    auto* row = new QHBoxLayout;
    row->addWidget(editor->toolBar(), 0, Qt::AlignTop);
    row->addWidget(editor->canvasHost(), 1);
    column->addLayout(row, 1);
    column->addWidget(editor->strip().view());
    window.resize(720, 560);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    editor->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->strip().shots().size() == 4; }, 5000));
    EXPECT_GE(listings, 1);
    const std::optional<QString> newest = editor->newestReadable();
    ASSERT_EQ(newest, folder + QStringLiteral("/Screenshot 4.png"));
    openAndWait(*newest);
    ASSERT_TRUE(editor->canvas());
    drawRectangle({80, 60}, {520, 300});
    std::unique_ptr<QMenu> fills = editor->fillMenu();
    menuItem(fills.get(), QStringLiteral("Yellow"))->trigger();
    editor->canvas()->setTool(MarkupTool::Pen);
    mouse(QEvent::MouseButtonPress, {600, 400}, Qt::LeftButton);
    // A zigzag: x goes from 625 to 850 while y alternates between 440 and 400, ending exactly
    // where the button is released.
    for (int i = 1; i <= 10; ++i)
        mouse(QEvent::MouseMove, {600.0 + i * 25, 400.0 + (i % 2) * 40}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {850, 400}, Qt::NoButton);
    editor->toolTapped(editor->toolBarView()->toolButtons().value(MarkupTool::Rectangle));

    ScreenshotFilmStripView* view = static_cast<FilmStripEditorStrip&>(editor->strip()).filmStrip();
    QTest::qWait(300); // thumbnails
    const QImage picture = window.grab().toImage();
    // The height adds up to 192 + 2 + 64 + 48 + 16 = 322.
    EXPECT_EQ(editor->toolBarSize(), QSize(48, 6 * 32 + 2 + 2 * 32 + 8 * 6 + 16));
    // The tool column's dark plate, and the active tool's light one.
    const QPoint plate = editor->toolBar()->mapTo(&window, QPoint(3, 60));
    EXPECT_LT(picture.pixelColor(plate).lightness(), 60);
    const QPoint active = editor->toolBarView()->toolButtons().value(MarkupTool::Rectangle)->mapTo(&window, QPoint(3, 3));
    EXPECT_GT(picture.pixelColor(active).lightness(), 180);
    // The picture is written for a person to look at, and only when the variable names a folder;
    // the test does not depend on it.
    if (const QByteArray out = qgetenv("NUVARO_RENDER_DIR"); !out.isEmpty())
        picture.save(QString::fromLocal8Bit(out) + QStringLiteral("/screenshot-editor.png"));

    // The strip marks the file shown; choosing another tile opens it.
    ASSERT_EQ(view->tiles().size(), 4);
    EXPECT_TRUE(view->tiles().at(0)->isCurrent());
    // Tiles run from newest to oldest, 4, 3, 2, 1, so index 2 is Screenshot 2.
    view->onSelect(view->tiles().at(2)->shotID());
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->currentFile() == folder + QStringLiteral("/Screenshot 2.png"); }, 5000));
    EXPECT_TRUE(view->tiles().at(2)->isCurrent());
    EXPECT_FALSE(view->tiles().at(0)->isCurrent());
    // Choosing another tile is a switch like any other, so the marks still waiting on the first
    // file are written without the clock moving.
    EXPECT_TRUE(waitForEditVersion(*newest, 1));

    // The window goes before the editor: the waiting change is still written.
    const QString second = folder + QStringLiteral("/Screenshot 2.png");
    const QByteArray before = fileContents(second);
    drawRectangle({40, 40}, {300, 200});
    const std::shared_ptr<ScreenshotSession> held = session(second);
    // Takes the tool bar, canvas and strip view with it, since the layouts made them its children.
    // The edit has to be written before the canvas is gone, because the marks could not be drawn
    // from it afterwards.
    owningWindow.reset();
    EXPECT_NE(fileContents(second), before);
    editor.reset();
    // With no event loop run since the window went, the editor's own end must deliver the report
    // of that last write.
    EXPECT_EQ(held->editVersion(), 1);
}
