/*
 * Checks how a folder of screenshots is listed, how a listed file becomes a session again and how
 * its thumbnail is decoded and cached. The files are made in temporary folders, given creation
 * times or densities where a test needs them, and passed to the code under test. The scan is
 * static, while sessions and thumbnails go through one shared library object, whose hook and cache
 * outlast a single test. Thumbnail completions are delivered by the event loop, which each loading
 * test has to run itself.
 */
#include "screenshots/ScreenshotLibrary.h"
#include "screenshots/ScreenshotSession.h"

#include "platform/Defaults.h"
#include "screenshots/ScreenshotFixtures.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

using nuvaro::platform::Defaults;
using nuvaro::screenshots::ScreenshotLibrary;
using nuvaro::screenshots::ScreenshotSession;
using namespace nuvaro::test;

namespace {

using Shot = ScreenshotLibrary::Shot;

QStringList namesOf(const QList<Shot>& shots)
{
    QStringList names;
    for (const Shot& shot : shots)
        names.append(QFileInfo(shot.path).fileName());
    return names;
}

} // namespace

TEST(ScreenshotScan, ListsCaptureNamedPngsAndLiveFilesOnce)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("shots"));
    QDir().mkpath(folder);
    const qint64 base = 1'700'000'000'000;
    struct File {
        const char* name;
        bool listed;
    };
    // Letter case doesn't matter to the filter: the .PNG suffix and the small s both pass. A split
    // first word, another extension, another name or a leading dot keeps a file out.
    const File files[] = {
        {"Screenshot 1.PNG", true},
        {"screenshot-2.png", true},
        {"Screen Shot 1.png", false},
        {"Screenshot 1.jpg", false},
        {"notes.png", false},
        {".Screenshot 3.png", false},
        {"Screenshot é \xF0\x9F\x93\xB7.png", true},
    };
    int n = 0;
    for (const File& file : files) {
        const QString path = folder + QLatin1Char('/') + QString::fromUtf8(file.name);
        ASSERT_TRUE(writePng(path));
        // The counter grows before use, so the first file gets base + 1000 and the seventh base +
        // 7000. Newest first therefore means the reverse of the table.
        ASSERT_TRUE(setCreated(path, base + 1000 * ++n));
    }
    // A folder and a symbolic link with fitting names must not appear; the link would otherwise
    // list screenshot-2.png twice.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("Screenshot x.png")));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/screenshot-2.png"), folder + QStringLiteral("/Screenshot link.png")));
    // This name fails the filter, so the file can be listed only through the extra paths. Its
    // time, base, is older than the rest and puts it last.
    const QString elsewhere = root.filePath(QStringLiteral("Edited.png"));
    ASSERT_TRUE(writePng(elsewhere));
    ASSERT_TRUE(setCreated(elsewhere, base));

    // Only the first entry adds a row. The second is another spelling of a file the folder already
    // gave, the third doesn't exist and the fourth is a folder.
    const QStringList extra{elsewhere, folder + QStringLiteral("/./screenshot-2.png"),
                            root.filePath(QStringLiteral("vanished.png")), folder};
    const QList<Shot> shots = ScreenshotLibrary::scan(folder, extra);
    EXPECT_EQ(namesOf(shots), (QStringList{QString::fromUtf8("Screenshot é \xF0\x9F\x93\xB7.png"),
                                           QStringLiteral("screenshot-2.png"), QStringLiteral("Screenshot 1.PNG"),
                                           QStringLiteral("Edited.png")}));
    for (const Shot& shot : shots) {
        EXPECT_EQ(shot.path, QDir::cleanPath(shot.path));
        EXPECT_TRUE(shot.modified.isValid());
    }
    EXPECT_EQ(shots.at(1).created.toMSecsSinceEpoch(), base + 2000);

    EXPECT_TRUE(ScreenshotLibrary::scan(root.filePath(QStringLiteral("missing")), {}).isEmpty());
    EXPECT_TRUE(ScreenshotLibrary::scan(QString(), {}).isEmpty());
}

TEST(ScreenshotScan, EqualCreationTimesPutTheGreaterNameFirst)
{
    QTemporaryDir folder;
    // With the times equal the names decide, ignoring case and reading digits as numbers, in
    // descending order: 10, 9, 2, 1. A plain character comparison would put 9 before 10 and the
    // small s before everything.
    for (const char* name : {"Screenshot 9.png", "Screenshot 10.png", "screenshot 2.png", "Screenshot 1.png"}) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(writePng(path));
        ASSERT_TRUE(setCreated(path, 1'700'000'000'000));
    }
    EXPECT_EQ(namesOf(ScreenshotLibrary::scan(folder.path(), {})),
              (QStringList{QStringLiteral("Screenshot 10.png"), QStringLiteral("Screenshot 9.png"),
                           QStringLiteral("screenshot 2.png"), QStringLiteral("Screenshot 1.png")}));
}

TEST(ScreenshotScan, WithoutOurAttributeTheFileSystemsTimesCount)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Screenshot.png"));
    ASSERT_TRUE(writePng(path));
    const QList<Shot> shots = ScreenshotLibrary::scan(folder.path(), {});
    ASSERT_EQ(shots.size(), 1);
    // No creation time was set here, so the file system supplies it; a minute of slack covers a
    // slow run.
    EXPECT_LE(qAbs(shots[0].created.secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_EQ(shots[0].modified, QFileInfo(path).lastModified().toUTC());
}

TEST(ScreenshotLibrary, ScaleOfAReopenedFile)
{
    QTemporaryDir root;
    struct Row {
        const char* what;
        double dpi; // 0: no pHYs chunk
        std::optional<double> indexed;
        double expected;
    };
    // The index wins over the density. Otherwise the scale is dpi / 72 rounded: 108 / 72 = 1.5
    // gives 2 and 100 / 72 = 1.39 gives 1. Exactly 72 dpi, no density, or 1200 / 72 = 16.7 gives
    // the scale of the screen, while 1152 / 72 = 16 is still accepted.
    const Row rows[] = {
        {"index scale 3 over 144 dpi", 144, 3.0, 3},
        {"144 dpi", 144, std::nullopt, 2},
        {"216 dpi", 216, std::nullopt, 3},
        {"108 dpi rounds half up", 108, std::nullopt, 2},
        {"100 dpi", 100, std::nullopt, 1},
        {"72 dpi: the screen's", 72, std::nullopt, screenScale()},
        {"no resolution: the screen's", 0, std::nullopt, screenScale()},
        {"1152 dpi", 1152, std::nullopt, 16},
        {"beyond any screen: the screen's", 1200, std::nullopt, screenScale()},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = root.filePath(QStringLiteral("shot%1.png").arg(n++));
        if (row.dpi > 0)
            ASSERT_TRUE(writePng(path, {30, 30}, row.dpi));
        else
            ASSERT_TRUE(writeFile(path, pngWithoutDensity()));
        if (row.indexed) {
            // Entries are keyed by the file's path, so this one doesn't apply to later rows, which
            // use other names.
            ASSERT_TRUE(Defaults::standard().setValue(
                QStringLiteral("screenshotDriveIndex.v1"),
                QVariantMap{{path, QVariantMap{{QStringLiteral("scale"), *row.indexed}}}}));
        }
        const auto session = ScreenshotLibrary::shared().session(path);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->pixelsPerPoint(), row.expected);
    }
}

TEST(ScreenshotLibrary, ANonPictureStillGetsASessionWithTheScreensScale)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("Screenshot.png"));
    // These bytes hold no density to read, so the scale falls back to the screen's, but the
    // session is still made.
    ASSERT_TRUE(writeFile(path, "not a picture"));
    const auto session = ScreenshotLibrary::shared().session(path);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->pixelsPerPoint(), screenScale());
}

TEST(ScreenshotLibrary, LiveSessionsAreReusedUnlessTheirOriginalIsLost)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("Screenshot.png"));
    ASSERT_TRUE(writePng(path));
    const auto live = ScreenshotSession::reopen(path, 3);
    ASSERT_TRUE(live);
    EXPECT_EQ(ScreenshotLibrary::shared().session(root.path() + QStringLiteral("/./Screenshot.png")), live);

    // The private original is gone but the file is still there, so the lookup makes the original
    // again and the generation becomes 1.
    live->cleanup();
    EXPECT_EQ(ScreenshotLibrary::shared().session(path), live);
    EXPECT_EQ(live->originalGeneration(), 1);

    // Now both the original and the file are gone. The lookup gives null although the session is
    // still held, and the other picture in the folder doesn't stand in for it.
    live->cleanup();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(writePng(root.filePath(QStringLiteral("other.png"))));
    EXPECT_EQ(ScreenshotLibrary::shared().session(path), nullptr);
}

TEST(ScreenshotLibrary, EditsOfAReopenedSessionReachTheHookWithoutKeepingItAlive)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("Screenshot.png"));
    ASSERT_TRUE(writePng(path));
    auto& library = ScreenshotLibrary::shared();
    std::vector<std::pair<ScreenshotSession*, qint64>> heard;
    // The hook belongs to the shared library and captures a local by reference, so it is cleared
    // at the end of the test. It stores a raw pointer, as a shared one would keep the session
    // alive.
    library.onEdited = [&](const std::shared_ptr<ScreenshotSession>& session) {
        heard.emplace_back(session.get(), session->editVersion());
    };
    auto session = library.session(path);
    ASSERT_TRUE(session);
    session->edited();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, session.get());
    EXPECT_EQ(heard[0].second, 1);

    // The callback is stored in the session itself, so a strong pointer inside it would form a
    // cycle and the session would never expire.
    std::weak_ptr<ScreenshotSession> weak = session;
    session.reset();
    EXPECT_TRUE(weak.expired()) << "the installed callback holds the session weakly";
    library.onEdited = nullptr;
}

TEST(ScreenshotThumbnails, DecodedSmallAndCachedUnderTheFilesTime)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("Screenshot.png"));
    ASSERT_TRUE(writePng(path, {1280, 400}));
    auto& library = ScreenshotLibrary::shared();
    Shot shot = ScreenshotLibrary::scan(root.path(), {}).value(0);
    ASSERT_EQ(shot.path, path);
    EXPECT_FALSE(library.cachedThumbnail(shot));

    // The outer optional tells whether the completion ran, the inner one whether it brought a
    // picture.
    std::optional<std::optional<QImage>> delivered;
    library.loadThumbnail(shot, [&](std::optional<QImage> image) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        delivered = std::move(image);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.has_value(); }));
    ASSERT_TRUE(delivered->has_value());
    // The picture is shrunk by 4 with its shape kept: 1280 x 400 becomes 320 x 100.
    EXPECT_EQ((*delivered)->size(), QSize(320, 100));
    EXPECT_EQ(library.cachedThumbnail(shot)->size(), QSize(320, 100));

    // An edit moves the modification time: the new row misses the cache.
    Shot edited = shot;
    edited.modified = shot.modified.addMSecs(1);
    EXPECT_NE(ScreenshotLibrary::thumbnailKey(edited), ScreenshotLibrary::thumbnailKey(shot));
    EXPECT_FALSE(library.cachedThumbnail(edited));
}

TEST(ScreenshotThumbnails, ACancelledLoadNeverCompletesYetItsPictureIsCached)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("Screenshot.png"));
    ASSERT_TRUE(writePng(path, {64, 48}));
    auto& library = ScreenshotLibrary::shared();
    const Shot shot = ScreenshotLibrary::scan(root.path(), {}).value(0);

    bool completed = false;
    auto load = library.loadThumbnail(shot, [&](std::optional<QImage>) { completed = true; });
    // Without the event loop the completion can't run yet: wait for the
    // decode alone, then cancel.
    QDeadlineTimer deadline(5000);
    // The decode fills the cache ahead of the completion, so polling the cache shows when it is
    // done.
    while (!library.cachedThumbnail(shot) && !deadline.hasExpired())
        QThread::msleep(5);
    ASSERT_TRUE(library.cachedThumbnail(shot));
    load->cancel();
    // Two rounds of events with a pause between give a completion that is queued late the chance
    // to show up.
    QCoreApplication::processEvents();
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_FALSE(completed);
    EXPECT_EQ(library.cachedThumbnail(shot)->size(), QSize(64, 48));
}

TEST(ScreenshotThumbnails, AnUndecodableFileGivesNothingAndCachesNothing)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("Screenshot.png"));
    ASSERT_TRUE(writeFile(path, "a text file named like a screenshot"));
    auto& library = ScreenshotLibrary::shared();
    const Shot shot = ScreenshotLibrary::scan(root.path(), {}).value(0);
    std::optional<std::optional<QImage>> delivered;
    library.loadThumbnail(shot, [&](std::optional<QImage> image) { delivered = std::move(image); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.has_value(); }));
    // The completion still runs, with an empty picture, so a caller isn't left waiting.
    EXPECT_FALSE(delivered->has_value());
    EXPECT_FALSE(library.cachedThumbnail(shot));
}
