/*
 * Checks the film strip in two layers: the list model, which turns a new listing into row signals,
 * and the strip, which scans a folder, fills that model and reports through signals and callbacks.
 * The strip tests share a fixture that puts its own folder and scanner into the strip, so a test
 * changes these before start() and then waits on the applied counter. Scans run off the test's
 * thread, so results are awaited in the event loop, with fixed waits where nothing should happen.
 */
#include "screenshots/ScreenshotFilmStrip.h"
#include "screenshots/ScreenshotFilmStripModel.h"
#include "screenshots/ScreenshotSession.h"

#include "screenshots/ScreenshotFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>

using nuvaro::screenshots::ScreenshotFilmStrip;
using nuvaro::screenshots::ScreenshotFilmStripModel;
using nuvaro::screenshots::ScreenshotLibrary;
using nuvaro::screenshots::ScreenshotNotices;
using namespace nuvaro::test;

namespace {

using Shot = ScreenshotLibrary::Shot;

// Both dates get the same time, in milliseconds since the epoch, so one path with two numbers
// stands for a file before and after a rewrite.
Shot shot(const QString& path, qint64 modified = 1)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(modified, Qt::UTC);
    return {path, at, at};
}

QStringList pathsOf(const QList<Shot>& shots)
{
    QStringList paths;
    for (const Shot& one : shots)
        paths.append(one.path);
    return paths;
}

// A strip on a folder of its own, counting the scans it runs.
struct Fixture {
    // Order matters: folder is built from root, and the strip, declared after both, is destroyed
    // before root deletes the directory.
    QTemporaryDir root;
    QString folder = root.filePath(QStringLiteral("shots"));
    ScreenshotFilmStrip strip;
    // Atomic and shared because scans run on other threads: the scanner holds its own reference,
    // so a scan that outlives the fixture still has a counter to raise.
    std::shared_ptr<std::atomic_int> scans = std::make_shared<std::atomic_int>(0);
    int applied = 0;

    Fixture()
    {
        QDir().mkpath(folder);
        // The field is read when the strip asks, so a test can point it elsewhere before start().
        strip.folder = [this] { return folder; };
        strip.liveFiles = [] { return QStringList(); };
        strip.scanner = [scans = scans](const QString& where, const QStringList& extra) {
            ++*scans;
            return ScreenshotLibrary::scan(where, extra);
        };
        QObject::connect(&strip, &ScreenshotFilmStrip::applied, [this] { ++applied; });
    }

    QString file(int n) const { return folder + QStringLiteral("/Screenshot %1.png").arg(n); }

    // Waits for exactly one applied listing, so it works once, on a strip not started before.
    bool startAndLoad()
    {
        strip.start();
        return QTest::qWaitFor([this] { return applied == 1; }, 5000);
    }
};

} // namespace

TEST(FilmStripModel, ChangesOnlyTheRowsThatDiffer)
{
    ScreenshotFilmStripModel model;
    model.apply({shot("/s/a"), shot("/s/b"), shot("/s/c"), shot("/s/d")});

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // b goes, e comes first, d moves before a, c is rewritten; "a" twice stays once.
    const QStringList reported =
        model.apply({shot("/s/e"), shot("/s/d"), shot("/s/a"), shot("/s/c", 2), shot("/s/a", 9)});

    // From a b c d: removing b leaves a c d, inserting e gives e a c d, moving d gives e d a c.
    // The second a is ignored along with its time 9, so a is not reported as changed.
    EXPECT_EQ(pathsOf(model.shots()), (QStringList{"/s/e", "/s/d", "/s/a", "/s/c"}));
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(reported, QStringList{"/s/c"});
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 3);
    EXPECT_EQ(model.data(model.index(3), ScreenshotFilmStripModel::ModifiedRole).toDateTime().toMSecsSinceEpoch(), 2);
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("e"));

    // The same listing again changes nothing.
    model.apply(model.shots());
    EXPECT_EQ(inserted.count() + removed.count() + moved.count() + changed.count(), 4);
}

TEST(FilmStrip, ABurstOfFilesIsOneScanAndACaptureScansAtOnce)
{
    Fixture fixture;
    ASSERT_TRUE(fixture.startAndLoad());
    EXPECT_TRUE(fixture.strip.isWatching());
    ASSERT_EQ(*fixture.scans, 1);

    // The files come 100 ms apart, so the folder's quiet time has to outlast that gap for one scan
    // to see all three.
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(writePng(fixture.file(n)));
        QTest::qWait(100);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.applied == 2; }, 5000));
    EXPECT_EQ(fixture.strip.shots().size(), 3);
    // Gives a late extra scan time to show; the count must stay at the first load plus one for the
    // burst.
    QTest::qWait(600);
    EXPECT_EQ(*fixture.scans, 2);

    // A capture rescans now, not after the folder's quiet time.
    const int generation = fixture.strip.scanGeneration();
    Q_EMIT ScreenshotNotices::instance().didCapture(nullptr);
    // No event loop has run since the signal, so the generation must rise inside the emit itself.
    EXPECT_EQ(fixture.strip.scanGeneration(), generation + 1);
    // Waited for here so that this scan is not counted after stop().
    ASSERT_TRUE(QTest::qWaitFor([&] { return *fixture.scans == 3; }, 5000));

    fixture.strip.stop();
    const int stopped = *fixture.scans;
    ASSERT_TRUE(writePng(fixture.file(9)));
    Q_EMIT ScreenshotNotices::instance().didCapture(nullptr);
    QTest::qWait(600);
    EXPECT_EQ(*fixture.scans, stopped);
}

TEST(FilmStrip, AScanInFlightAcrossStopAndStartIsNeverApplied)
{
    Fixture fixture;
    ASSERT_TRUE(writePng(fixture.file(1)));
    auto gate = std::make_shared<QSemaphore>();
    auto calls = std::make_shared<std::atomic_int>(0);
    // The first scan blocks at the gate and then returns a path the folder does not hold; later
    // scans read the folder. The lambda shares ownership of gate and calls, since a blocked worker
    // still needs them.
    fixture.strip.scanner = [gate, calls](const QString& where, const QStringList& extra) {
        if (++*calls == 1) {
            gate->acquire();
            return QList<Shot>{shot("/stale/Screenshot.png")};
        }
        return ScreenshotLibrary::scan(where, extra);
    };
    fixture.strip.start();
    // Lets the first scan reach the gate, so that it is call 1 and the one after the restart is
    // call 2.
    QTest::qWait(50);
    fixture.strip.stop();
    fixture.strip.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.applied == 1; }, 5000));
    // The old scan ends after the new listing is in. Were it applied, the count would be 2 and the
    // list would hold the stale path.
    gate->release();
    QTest::qWait(200);
    EXPECT_EQ(fixture.applied, 1);
    EXPECT_EQ(pathsOf(fixture.strip.shots()), QStringList{fixture.file(1)});
}

TEST(FilmStrip, RevealsOnlyARealChangeToAListedFile)
{
    Fixture fixture;
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(writePng(fixture.file(n)));
    QSignalSpy reveals(&fixture.strip, &ScreenshotFilmStrip::revealRequested);
    QSignalSpy highlights(&fixture.strip, &ScreenshotFilmStrip::currentChanged);
    std::vector<QStringList> changes;
    fixture.strip.onChange = [&](const QStringList& files) { changes.push_back(files); };

    // Set before the first scan: that scan reveals it, without animation.
    fixture.strip.setCurrent(fixture.file(2));
    EXPECT_EQ(reveals.count(), 0);
    ASSERT_TRUE(fixture.startAndLoad());
    ASSERT_EQ(reveals.count(), 1);
    EXPECT_EQ(reveals[0][0].toString(), fixture.file(2));
    EXPECT_FALSE(reveals[0][1].toBool());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].size(), 3);

    struct Step {
        std::optional<QString> current;
        int reveals;    // reveal requests after the step, in all
        int highlights; // highlight changes after the step, in all
    };
    const QString outside = fixture.root.filePath(QStringLiteral("elsewhere.png"));
    const Step steps[] = {
        {fixture.file(2), 1, 1},                                      // the same file again
        {fixture.folder + QStringLiteral("/./Screenshot 2.png"), 1, 1}, // the same file, spelled otherwise
        {fixture.file(3), 2, 2},                                      // another listed file
        {outside, 2, 3},                                              // not listed: unmarked, no scroll
        {std::nullopt, 2, 4},                                         // none
        {std::nullopt, 2, 4},                                         // none again
    };
    // The counts are running totals, 1 and 1 before the table. File 3 raises both to 2; the
    // outside file raises the highlights alone, to 3.
    for (const Step& step : steps) {
        fixture.strip.setCurrent(step.current);
        EXPECT_EQ(reveals.count(), step.reveals) << step.current.value_or("none").toStdString();
        EXPECT_EQ(highlights.count(), step.highlights) << step.current.value_or("none").toStdString();
    }
    EXPECT_TRUE(reveals[1][1].toBool());

    // Later scans never scroll by themselves.
    fixture.strip.setCurrent(fixture.file(1));
    // Taken after the reveal that setCurrent asked for, so the reload alone is measured.
    const int before = int(reveals.count());
    fixture.strip.reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.applied == 2; }, 5000));
    EXPECT_EQ(reveals.count(), before);
}

TEST(FilmStrip, ARewrittenFileIsTheOnlyChangedRow)
{
    Fixture fixture;
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(writePng(fixture.file(n)));
    ASSERT_TRUE(fixture.startAndLoad());
    QSignalSpy changed(&fixture.strip.model(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&fixture.strip.model(), &QAbstractItemModel::rowsInserted);

    // setFileTime needs an open file, and ReadWrite keeps the contents where WriteOnly would
    // truncate them. A time 60 seconds ahead differs even on a file system with coarse times.
    QFile rewritten(fixture.file(2));
    ASSERT_TRUE(rewritten.open(QIODevice::ReadWrite));
    ASSERT_TRUE(rewritten.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
    rewritten.close();
    fixture.strip.reload();
    // At least 2, not exactly 2: the watcher may add a scan to the one asked for. It would find
    // the same times and add no dataChanged.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.applied >= 2; }, 5000));

    ASSERT_EQ(changed.count(), 1);
    const QModelIndex row = changed[0][0].value<QModelIndex>();
    EXPECT_EQ(row.data(ScreenshotFilmStripModel::PathRole).toString(), fixture.file(2));
    EXPECT_EQ(inserted.count(), 0);
}

TEST(FilmStrip, AMissingFolderListsNothingAndIsNotWatched)
{
    Fixture fixture;
    fixture.folder = fixture.root.filePath(QStringLiteral("gone"));
    // Optional, to tell a call with an empty list from no call at all.
    std::optional<QStringList> change;
    fixture.strip.onChange = [&](const QStringList& files) { change = files; };
    ASSERT_TRUE(fixture.startAndLoad());
    EXPECT_TRUE(fixture.strip.isLoaded());
    EXPECT_FALSE(fixture.strip.isWatching());
    ASSERT_TRUE(change.has_value());
    EXPECT_TRUE(change->isEmpty());
}
