// The library window as a new user meets it, on a private X display against
// the fake service: recordings above the film strip, then a screenshot
// opened, marked up and its link copied. With NUVARO_RENDER_DIR set, the
// window is saved there as PNGs.
#include "../RecordingsModelSupport.h"

#include "library/LibraryModel.h"
#include "library/LibraryScreenshotHeader.h"
#include "library/LibraryView.h"
#include "library/LibraryNoticeBar.h"
#include <QLabel>
#include "library/LibraryWindowController.h"
#include "library/RecordingsCell.h"
#include "library/RecordingsStrip.h"
#include "screenshots/MarkupCanvasView.h"
#include "screenshots/MarkupToolButton.h"
#include "screenshots/ScreenshotEditorController.h"
#include "screenshots/ScreenshotSession.h"
#include "support/PrivatePulse.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

namespace nuvaro::test {
namespace {

using library::LibraryWindowController;

// The window controller is reached through a static current(), so a window left open by one test
// would still be there in the next. This fixture therefore adds a sound server and a screenshot
// folder to the base's service, and closes the window again at the end.
class LibraryWindowRender : public LibraryFixture {
public:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        quietHardwareDecoderSearch();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so nothing opens a window
        // without the private sound server. TearDown still runs.
        ASSERT_FALSE(pulse.server().isEmpty());
        // PulseAudio clients read this variable when they connect, so it has to be set before a
        // test opens the window.
        qputenv("PULSE_SERVER", pulse.server());
        // The screenshot folder is "Screenshots" in this test's Pictures.
        pictures = useScreenshotFolder(dir.path());
        ASSERT_FALSE(pictures.isEmpty());
    }
    void TearDown() override
    {
        // current() is null when a test ended before it showed a window.
        if (LibraryWindowController* open = LibraryWindowController::current())
            open->window()->close();
        // Objects given to deleteLater() normally go when an event loop runs. None runs between
        // tests, so their deletion is forced here, before the fixture's members go away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Six recordings, every other one a movie with a poster.
    void addRecordings()
    {
        const QString folder = recordingsFolder();
        for (int n = 1; n <= 6; ++n) {
            QByteArray bytes("not a movie");
            // Recordings 1, 3 and 5 get posters, with hues 53, 159 and 265. These are the three
            // posters the first test waits for; the even ones hold bytes that are no movie.
            if (n % 2 == 1) {
                bytes = posterMovie(QColor::fromHsv((n * 53) % 360, 190, 230));
                ASSERT_FALSE(bytes.isEmpty());
            }
            drive->addFile(user, folder, QStringLiteral("Screen recording %1.mp4").arg(n), bytes);
        }
    }

    // A screenshot with something to look at.
    QString screenshot(const QString& name)
    {
        // QImage leaves its pixels uninitialised, so the gradient has to cover the whole image.
        QImage image(1280, 800, QImage::Format_RGB32);
        QLinearGradient sky(0, 0, 0, 800);
        sky.setColorAt(0, QColor(52, 92, 160));
        sky.setColorAt(1, QColor(190, 210, 235));
        QPainter painter(&image);
        painter.fillRect(image.rect(), sky);
        painter.setBrush(QColor(250, 250, 250));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRect(160, 120, 960, 560), 18, 18);
        painter.setBrush(QColor(230, 90, 60));
        painter.drawEllipse(QRect(220, 180, 120, 120));
        // Text is drawn with the pen, which was switched off above to keep the shapes free of
        // outlines.
        painter.setPen(QColor(40, 40, 40));
        QFont font = painter.font();
        font.setPixelSize(44);
        painter.setFont(font);
        painter.drawText(QRect(380, 200, 700, 80), Qt::AlignVCenter, QStringLiteral("Quarterly report"));
        painter.end();
        const QString path = pictures + u'/' + name;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper
        // returns a path.
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    static bool waitUntil(const std::function<bool()>& done, int ms = 20000)
    {
        // Events are handled between polls, so replies and repaints arrive while a test waits.
        // False means that the time ran out.
        return QTest::qWaitFor(done, ms);
    }
    static QImage grab(QWidget* window)
    {
        // Gives the X server time to show the last repaint. The picture comes from the screen and
        // not from QWidget::grab(), so surfaces drawn outside the widget tree are in it too.
        QTest::qWait(300);
        return window->screen()->grabWindow(window->winId()).toImage();
    }

    PrivatePulse pulse;
    QString pictures;
};

TEST_F(LibraryWindowRender, RecordingsThenAScreenshotMarkedUpAndItsLinkCopied)
{
    // The recordings and the screenshot are in place before the window opens, so its first listing
    // can find them.
    addRecordings();
    const QString path = screenshot(QStringLiteral("Screenshot 2026-12-17 at 10.42.07.png"));
    LibraryWindowController::show(client);
    LibraryWindowController* controller = LibraryWindowController::current();
    ASSERT_TRUE(controller);
    library::LibraryModel& model = controller->model();
    QWidget* window = controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // The recordings arrive and the first one is chosen; the film strip
    // lists the screenshot.
    ASSERT_TRUE(waitUntil([&] { return model.recordings().items().size() == 6; }));
    ASSERT_TRUE(waitUntil([&] { return model.recordings().selectedID().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return model.screenshotCount() == 1; }));
    library::RecordingsStrip* strip = controller->view()->recordingsStrip();
    // The cells are asked for afresh on each poll, since the strip may still be adding some. Three
    // is the most that can be expected: the other three recordings have no picture.
    ASSERT_TRUE(waitUntil([&] {
        int posters = 0;
        for (library::RecordingsCell* cell : strip->cells())
            posters += cell->poster() ? 1 : 0;
        return posters >= 3;
    }, 30000));
    // Ready and Failed both end this wait; it only keeps the saved picture from showing a stage
    // that is still loading.
    ASSERT_TRUE(waitUntil([&] {
        return model.recordings().stage().kind != library::RecordingsModel::Stage::Kind::Loading;
    }));
    saveRender(grab(window), QStringLiteral("library-window-recordings"));

    // The thumbnail's click: the window comes forward on the screenshot.
    LibraryWindowController::show(client, path);
    // A second show() reuses the open window, so the model and window taken above stay valid for
    // the rest of the test.
    EXPECT_EQ(LibraryWindowController::current(), controller);
    ASSERT_TRUE(waitUntil([&] { return model.screenshot() && !model.screenshotLoading(); }));
    // Opening a screenshot clears the recording's selection, so the window never has both chosen.
    EXPECT_FALSE(model.recordings().selectedID());
    screenshots::MarkupCanvasView* canvas = model.editor().canvas();
    ASSERT_TRUE(canvas);
    // The points of the drag are mapped through the canvas below, so it must have its laid-out
    // size first.
    ASSERT_TRUE(waitUntil([&] { return canvas->isVisible() && canvas->width() > 100; }));

    // Draw a rectangle with the tool column's Rectangle button.
    auto* rectangle = model.editor().toolBarView()->toolButtons().value(screenshots::MarkupTool::Rectangle);
    ASSERT_TRUE(rectangle);
    QTest::mouseClick(rectangle, Qt::LeftButton);
    const QPoint from = canvas->toView(QPointF(200, 150)).toPoint();
    const QPoint to = canvas->toView(QPointF(700, 420)).toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    // Eight moves make this a drag and not a jump: step 4 is halfway and step 8 lands exactly on
    // the end point.
    for (int step = 1; step <= 8; ++step) {
        // A move has no button of its own, hence NoButton. The left button goes in the set of held
        // buttons, which is what tells a drag from hovering.
        QMouseEvent move(QEvent::MouseMove, from + (to - from) * step / 8, canvas->mapToGlobal(from + (to - from) * step / 8),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(canvas, &move);
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
    const std::shared_ptr<screenshots::ScreenshotSession> session = model.editor().currentSession();
    ASSERT_TRUE(session);
    // The press, eight moves and release together count as one edit.
    ASSERT_TRUE(waitUntil([&] { return session->editVersion() == 1; }, 5000));

    // Copy Link: nothing uploaded this screenshot yet, so the library does.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QPushButton* copyLink = controller->view()->screenshotHeader()->copyLinkButton();
    ASSERT_TRUE(copyLink->isVisible());
    QTest::mouseClick(copyLink, Qt::LeftButton);
    // The link alone is not enough: the progress must also have ended before the clipboard and
    // notice are checked.
    ASSERT_TRUE(waitUntil([&] { return session->link().has_value() && !model.linkProgress(); }));
    ASSERT_TRUE(session->fileId());
    EXPECT_EQ(QApplication::clipboard()->text(), drive->publicLink(*session->fileId()));
    const std::optional<QByteArray> uploaded = drive->fileBytes(*session->fileId());
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(*uploaded, fileContents(path)); // the marked-up file, as saved
    // The notice is kept by the recordings model, even though the link belongs to a screenshot.
    EXPECT_EQ(model.recordings().notice()->text, QStringLiteral("Link copied"));
    saveRender(grab(window), QStringLiteral("library-window-screenshot"));
}

TEST_F(LibraryWindowRender, AnEmptyLibraryThenAFailedList)
{
    LibraryWindowController::show(client);
    LibraryWindowController* controller = LibraryWindowController::current();
    ASSERT_TRUE(controller);
    library::LibraryModel& model = controller->model();
    QWidget* window = controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // A count of zero could also mean that nothing has been listed yet, so the recordings must
    // have reached Ready as well.
    ASSERT_TRUE(waitUntil([&] {
        return model.recordings().phase().kind == library::RecordingsModel::Phase::Kind::Ready
               && model.screenshotCount() == 0;
    }));
    library::LibraryView* view = controller->view();
    ASSERT_TRUE(waitUntil([&] { return !view->idleStage()->isBusy(); }));
    EXPECT_EQ(view->idleStage()->titleLabel()->text(), QStringLiteral("No recordings or screenshots yet"));
    saveRender(grab(window), QStringLiteral("library-window-empty"));

    // Signed out meanwhile; an error notice stands above the sections.
    token.reset();
    model.recordings().show(QStringLiteral("Couldn't open “Screenshot 3”."), true);
    // The window keeps the list it has until asked again. This reload runs without a token and
    // fails, which brings up the Try Again button.
    model.recordings().reload();
    ASSERT_TRUE(waitUntil([&] { return view->tryAgainButton()->isVisible(); }));
    saveRender(grab(window), QStringLiteral("library-window-signed-out"));
}

} // namespace
} // namespace nuvaro::test
