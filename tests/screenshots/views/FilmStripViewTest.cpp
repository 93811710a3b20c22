/*
 * Runs the film strip view over a temporary folder of generated PNG files and checks its tiles,
 * their pictures, order and mark, the scrolling, and the menu of a tile. Fixture points the strip
 * at the folder and counts its applied signals; scans and pictures arrive later through the event
 * loop, so tests wait with scanned() and thumbnailsShown() before they look. Files are written
 * before start(), or before a reload() when they change later. Positions follow from a left margin
 * of 16 and tiles 104 wide with gaps of 8.
 */
#include "screenshots/ScreenshotFilmStripView.h"
#include "screenshots/ScreenshotThumbnailView.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTextDocument>
#include <QWheelEvent>
#include <gtest/gtest.h>

using nuvaro::screenshots::FilmStripTile;
using nuvaro::screenshots::ScreenshotFilmStrip;
using nuvaro::screenshots::ScreenshotFilmStripView;

namespace {

// A picture of one colour with its number written large, saved as a PNG.
bool writeShot(const QString& path, const QColor& colour, int number, QSize size = {1600, 1000})
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    QPainter painter(&picture);
    painter.fillRect(QRect(QPoint(size.width() / 8, size.height() / 6), size / 3), QColor(250, 250, 245));
    QFont font;
    font.setPixelSize(size.height() / 3);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(picture.rect(), Qt::AlignBottom | Qt::AlignRight, QString::number(number));
    painter.end();
    return picture.save(path, "PNG");
}

// `folder` is built from `root`, so `root` has to be declared first. The view is shown but not
// started, which leaves each test to prepare its files before the first scan.
struct Fixture {
    QTemporaryDir root;
    QString folder = root.filePath(QStringLiteral("Screenshots"));
    ScreenshotFilmStripView view;
    int applied = 0;

    Fixture()
    {
        QDir().mkpath(folder);
        view.reduceMotion = [] { return true; };
        view.strip().folder = [this] { return folder; };
        view.strip().liveFiles = [] { return QStringList(); };
        QObject::connect(&view.strip(), &ScreenshotFilmStrip::applied, [this] { ++applied; });
        // At 640 wide, twelve tiles do not fit: the last begins at 16 + 11 × 112 = 1248.
        view.resize(640, ScreenshotFilmStripView::kHeight);
        view.show();
    }

    QString file(int n) const { return folder + QStringLiteral("/Screenshot %1.png").arg(n, 2, 10, QLatin1Char('0')); }

    bool writeShots(int count)
    {
        for (int n = 1; n <= count; ++n) {
            const QColor colour = QColor::fromHsv((n * 37) % 360, 160, 200);
            if (!writeShot(file(n), colour, n))
                return false;
            QFile touched(file(n));
            touched.open(QIODevice::ReadWrite);
            // File 1 is dated 99 seconds back and file 12 is dated 88 seconds back, so a higher
            // number is newer though the files are written almost together.
            touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(n - 100), QFileDevice::FileBirthTime);
            touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(n - 100), QFileDevice::FileModificationTime);
        }
        return true;
    }

    // `count` is the total since the fixture was made, not the number of new scans: after a
    // reload() a test has to ask for 2, as asking for 1 again would return at once on the first
    // scan.
    bool scanned(int count) { return QTest::qWaitFor([&] { return applied >= count; }, 5000); }

    // Also true when there are no tiles, so a test that relies on their number checks it
    // separately.
    bool thumbnailsShown()
    {
        return QTest::qWaitFor([&] {
            for (FilmStripTile* tile : view.tiles())
                if (!tile->picture()->image())
                    return false;
            return true;
        }, 5000);
    }
};

// One notch is an angle of 120, negative for down; the pixel delta and the phase stay empty, as
// with a wheel that clicks.
void classicWheel(QWidget* target, int notches)
{
    QWheelEvent event(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // As from the device: only such events travel up to the parents.
    // (sendEvent() would clear the mark).
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::instance()->notify(target, &event);
}

} // namespace

TEST(ScreenshotFilmStripView, EmptyLabelOnlyAfterAScanFoundNothing)
{
    Fixture fixture;
    EXPECT_FALSE(fixture.view.isLoaded());
    EXPECT_FALSE(fixture.view.emptyLabel()->isVisible());
    fixture.view.start();
    ASSERT_TRUE(fixture.scanned(1));
    EXPECT_TRUE(fixture.view.emptyLabel()->isVisible());
    EXPECT_EQ(fixture.view.emptyLabel()->text(), QStringLiteral("Screenshots you take will appear here"));

    ASSERT_TRUE(fixture.writeShots(1));
    fixture.view.reload();
    ASSERT_TRUE(fixture.scanned(2));
    EXPECT_FALSE(fixture.view.emptyLabel()->isVisible());
    ASSERT_EQ(fixture.view.tiles().size(), 1);
    EXPECT_EQ(fixture.view.tiles()[0]->picture()->accessibleName(),
              QStringLiteral("Screenshot 01. Click to edit, drag into an app to share."));
}

TEST(ScreenshotFilmStripView, NamesShowAsTheyAreNeverAsMarkup)
{
    Fixture fixture;
    const QString name = QStringLiteral("Screenshot <img src=\"x.png\"> & <b>bold");
    ASSERT_TRUE(writeShot(fixture.folder + QLatin1Char('/') + name + QStringLiteral(".png"), Qt::red, 1));
    fixture.view.start();
    ASSERT_TRUE(fixture.scanned(1));
    ASSERT_EQ(fixture.view.tiles().size(), 1);
    QTextDocument shown;
    // Reading the tooltip as HTML and back as text gives the name only if it was escaped:
    // otherwise the image tag would vanish and the bold tag would turn into formatting.
    shown.setHtml(fixture.view.tiles()[0]->picture()->toolTip());
    EXPECT_EQ(shown.toPlainText(), name);
}

TEST(ScreenshotFilmStripView, RendersADozenNewestFirstWithTheOpenOneMarked)
{
    Fixture fixture;
    ASSERT_TRUE(fixture.writeShots(12));
    // Set before the first scan, so the view has to keep the path until a tile for it exists.
    fixture.view.setCurrent(fixture.file(4));
    fixture.view.start();
    ASSERT_TRUE(fixture.scanned(1));
    ASSERT_TRUE(fixture.thumbnailsShown());
    ASSERT_EQ(fixture.view.tiles().size(), 12);
    EXPECT_EQ(fixture.view.tiles()[0]->shotID(), fixture.file(12));
    EXPECT_EQ(fixture.view.tiles()[0]->pos(), QPoint(16, 9));
    EXPECT_EQ(fixture.view.tiles()[1]->pos(), QPoint(16 + 104 + 8, 9));
    for (FilmStripTile* tile : fixture.view.tiles())
        EXPECT_EQ(tile->isCurrent(), tile->shotID() == fixture.file(4));
    // The first scan brought the open file (the ninth tile) into sight.
    QScrollBar* bar = fixture.view.scrollArea()->horizontalScrollBar();
    // Newest first, file 4 is at index 12 − 4 = 8. Its tile runs from 912 to 1016, past the 640
    // wide window, so it is in sight only if the bar has moved.
    const int left = 16 + 8 * (104 + 8);
    EXPECT_GE(left + 104, bar->value());
    EXPECT_LE(left + 104, bar->value() + fixture.view.scrollArea()->viewport()->width());
    EXPECT_GT(bar->value(), 0);

    const QImage shot = fixture.view.grab().toImage();
    EXPECT_EQ(shot.height(), ScreenshotFilmStripView::kHeight);
    if (const QByteArray out = qgetenv("NUVARO_RENDER_DIR"); !out.isEmpty())
        shot.save(QString::fromLocal8Bit(out) + QStringLiteral("/film-strip.png"));
}

TEST(ScreenshotFilmStripView, ClassicWheelScrollsSidewaysWithinTheEnds)
{
    Fixture fixture;
    ASSERT_TRUE(fixture.writeShots(12));
    fixture.view.start();
    ASSERT_TRUE(fixture.scanned(1));
    QScrollBar* bar = fixture.view.scrollArea()->horizontalScrollBar();
    QWidget* viewport = fixture.view.scrollArea()->viewport();
    ASSERT_EQ(bar->value(), 0);
    const int largest = fixture.view.scrollArea()->widget()->width() - viewport->width();
    ASSERT_GT(largest, 20);

    // Over a tile: the tile passes it on to the strip.
    classicWheel(fixture.view.tiles()[0]->picture(), -1); // down: 10 points to the right
    EXPECT_EQ(bar->value(), 10);
    classicWheel(viewport, 1);
    EXPECT_EQ(bar->value(), 0);
    classicWheel(viewport, 1); // never before the start
    EXPECT_EQ(bar->value(), 0);
    // Five short of the end, a full notch of 10 would overshoot by five, so the bar has to stop at
    // `largest`.
    bar->setValue(largest - 5);
    classicWheel(viewport, -1); // nor beyond the end
    EXPECT_EQ(bar->value(), largest);
}

TEST(ScreenshotFilmStripView, ARewrittenFileGetsANewPictureAndTheOthersKeepTheirTiles)
{
    Fixture fixture;
    ASSERT_TRUE(fixture.writeShots(3));
    fixture.view.start();
    ASSERT_TRUE(fixture.scanned(1));
    ASSERT_TRUE(fixture.thumbnailsShown());
    const QList<FilmStripTile*> before = fixture.view.tiles();
    QList<QImage> pictures;
    // Copies the images themselves, since the tile objects are expected to stay and one of them to
    // show something else later.
    for (FilmStripTile* tile : before)
        pictures.append(*tile->picture()->image());

    // The editor saves the middle one in place.
    ASSERT_TRUE(writeShot(fixture.file(2), Qt::black, 2));
    QFile rewritten(fixture.file(2));
    ASSERT_TRUE(rewritten.open(QIODevice::ReadWrite));
    rewritten.setFileTime(QDateTime::currentDateTimeUtc().addSecs(30), QFileDevice::FileModificationTime);
    rewritten.close();
    fixture.view.reload();
    ASSERT_TRUE(fixture.scanned(2));
    ASSERT_TRUE(fixture.thumbnailsShown());

    // Compares pointers in order: the tiles are kept, and the newer modification time must not
    // move file 2 from the middle.
    ASSERT_EQ(fixture.view.tiles(), before);
    EXPECT_EQ(*before[0]->picture()->image(), pictures[0]);
    EXPECT_EQ(*before[2]->picture()->image(), pictures[2]);
    EXPECT_NE(*before[1]->picture()->image(), pictures[1]);
}

TEST(ScreenshotFilmStripView, CopyWritesPendingEditsBeforeTheClipboard)
{
    Fixture fixture;
    ASSERT_TRUE(fixture.writeShots(2));
    fixture.view.start();
    ASSERT_TRUE(fixture.scanned(1));
    // Starts empty, so URLs seen on the clipboard in onWillDrag can only come from a copy made too
    // early; the "(late)" added then makes the comparison below fail.
    QApplication::clipboard()->clear();

    std::vector<QString> steps;
    fixture.view.onWillDrag = [&](const QString& path) {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        steps.push_back(QStringLiteral("will drag ") + path + (data && data->hasUrls() ? " (late)" : ""));
    };
    QStringList selected;
    fixture.view.onSelect = [&](const QString& path) { selected.append(path); };
    QStringList revealed;
    fixture.view.revealFile = [&](const QString& path) { revealed.append(path); };

    std::unique_ptr<QMenu> menu = fixture.view.tiles()[1]->picture()->menuProvider();
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->text());
    ASSERT_EQ(titles, (QStringList{"Edit", "Copy", "Show in File Manager"}));
    // Triggers all three actions in turn without opening the menu. Each check below then expects a
    // single call, so an action that also fired another's callback would show.
    for (QAction* action : menu->actions())
        action->trigger();

    EXPECT_EQ(steps, std::vector<QString>{QStringLiteral("will drag ") + fixture.file(1)});
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->urls().value(0).toLocalFile(), fixture.file(1));
    EXPECT_EQ(selected, QStringList{fixture.file(1)});
    EXPECT_EQ(revealed, QStringList{fixture.file(1)});

    // A click selects too.
    QTest::mouseClick(fixture.view.tiles()[0]->picture(), Qt::LeftButton);
    EXPECT_EQ(selected.last(), fixture.file(2));
}

TEST(ScreenshotFilmStripView, MarkingAnUnlistedFileClearsTheMarkWithoutScrolling)
{
    Fixture fixture;
    ASSERT_TRUE(fixture.writeShots(12));
    fixture.view.start();
    ASSERT_TRUE(fixture.scanned(1));
    QScrollBar* bar = fixture.view.scrollArea()->horizontalScrollBar();

    fixture.view.setCurrent(fixture.file(1)); // the last tile: its right edge meets the strip's
    // File 1 is at index 11, from 1248 to 1352; with a viewport 640 wide the bar stands at 712,
    // the least that shows all of it.
    EXPECT_EQ(bar->value(), 16 + 11 * (104 + 8) + 104 - fixture.view.scrollArea()->viewport()->width());
    EXPECT_TRUE(fixture.view.tiles().last()->isCurrent());
    // A position at neither end, so that a jump to the start or to a tile would be noticed.
    bar->setValue(30);
    fixture.view.setCurrent(fixture.root.filePath(QStringLiteral("elsewhere.png")));
    EXPECT_EQ(bar->value(), 30);
    for (FilmStripTile* tile : fixture.view.tiles())
        EXPECT_FALSE(tile->isCurrent());
}
