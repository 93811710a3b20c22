/*
 * Follows a screenshot session through its life: made by capture() or reopen(), found by path
 * while it is alive, and gone with its last shared pointer. A capture copies the picture twice, to
 * a visible file under a free name and to an original in a private folder, then writes an index
 * entry and announces itself. cleanup() removes the private original and ensureOriginal() makes it
 * again from the visible file. The registry and the index are shared by the sessions, and the last
 * test joins them with the library's lookup and scan.
 */
#include "screenshots/ScreenshotLibrary.h"
#include "screenshots/ScreenshotSession.h"

#include "platform/Defaults.h"
#include "screenshots/ScreenshotFixtures.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using nuvaro::screenshots::ScreenshotNotices;
using nuvaro::screenshots::ScreenshotPresenter;
using nuvaro::screenshots::ScreenshotSession;
using namespace nuvaro::test;

namespace {

const QString kName = QStringLiteral("Screenshot 2026-12-17 at 06.30.00.png");

// Gives an empty map both when the dictionary is missing and when it has no entry for the path.
// The path must be spelled as the session gives it, since the lookup is by exact key.
QVariantMap indexEntry(const QString& path)
{
    return nuvaro::platform::Defaults::standard()
        .dictionary(QStringLiteral("screenshotDriveIndex.v1"))
        .value_or(QVariantMap())
        .value(path)
        .toMap();
}

class RecordingEditor : public ScreenshotPresenter {
public:
    void setStatus(const QString& text) override { statuses.append(text); }
    QStringList statuses;
};

// Gives each test its own temporary folder with one PNG to capture or reopen. Sessions are locals
// of the test body, so they are gone before the folder is deleted.
struct ScreenshotSessionTest : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        capturePath = root.filePath(QStringLiteral("capture.png"));
        ASSERT_TRUE(writePng(capturePath));
        captureBytes = fileContents(capturePath);
    }

    // A home with a Desktop, and the given Pictures folder.
    QString useDesktop()
    {
        const QString home = root.filePath(QStringLiteral("home"));
        const QString desktop = home + QStringLiteral("/Desktop");
        QDir().mkpath(desktop);
        // The Pictures folder is left empty, so there is no Screenshots folder to prefer and
        // captures go to the Desktop.
        setUserFolders(home, {}, desktop);
        return desktop;
    }

    QTemporaryDir root;
    QString capturePath;
    QByteArray captureBytes;
};

} // namespace

TEST_F(ScreenshotSessionTest, FolderChoiceAndFreeNames)
{
    enum class Screenshots { Missing, File, Folder };
    struct Row {
        const char* what;
        Screenshots screenshots;
        bool desktop;
        int taken; // files of the name already there: 0, the name, the name and " (2)"
        const char* expectedFolder; // relative to home; "" is home itself
        const char* expectedName;
    };
    // An existing Pictures/Screenshots folder comes first, then the Desktop, then home itself. A
    // plain file called Screenshots doesn't count as the folder. Numbering starts at 2, so with
    // two names taken the third capture gets (3).
    const Row rows[] = {
        {"free name on the Desktop", Screenshots::Missing, true, 0, "Desktop", "Screenshot 1.png"},
        {"second capture of the same second", Screenshots::Missing, true, 1, "Desktop", "Screenshot 1 (2).png"},
        {"third capture", Screenshots::Missing, true, 2, "Desktop", "Screenshot 1 (3).png"},
        {"Screenshots is a file", Screenshots::File, true, 0, "Desktop", "Screenshot 1.png"},
        {"Screenshots folder", Screenshots::Folder, true, 1, "Pictures/Screenshots", "Screenshot 1 (2).png"},
        {"no Desktop", Screenshots::Missing, false, 0, "", "Screenshot 1.png"},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString home = root.filePath(QStringLiteral("home%1").arg(index++));
        const QString pictures = home + QStringLiteral("/Pictures");
        QDir().mkpath(pictures);
        if (row.screenshots == Screenshots::File) {
            ASSERT_TRUE(writeFile(pictures + QStringLiteral("/Screenshots"), "not a folder"));
        }
        if (row.screenshots == Screenshots::Folder)
            QDir().mkpath(pictures + QStringLiteral("/Screenshots"));
        if (row.desktop)
            QDir().mkpath(home + QStringLiteral("/Desktop"));
        ASSERT_TRUE(setUserFolders(home, pictures, row.desktop ? home + QStringLiteral("/Desktop") : QString()));

        // cleanPath() drops the slash left at the end when the expected folder is home itself.
        const QString folder = QDir::cleanPath(home + QLatin1Char('/') + QLatin1String(row.expectedFolder));
        EXPECT_EQ(ScreenshotSession::screenshotsFolder(), folder);
        const QStringList taken{QStringLiteral("Screenshot 1.png"), QStringLiteral("Screenshot 1 (2).png")};
        for (int i = 0; i < row.taken; ++i)
            ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + taken[i], "earlier"));

        const auto session = ScreenshotSession::capture(capturePath, QStringLiteral("Screenshot 1.png"), 2);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->file(), folder + QLatin1Char('/') + QLatin1String(row.expectedName));
        EXPECT_EQ(fileContents(session->file()), captureBytes);
        // Files that were there before must keep their content: a taken name is passed over and
        // not overwritten.
        for (int i = 0; i < row.taken; ++i)
            EXPECT_EQ(fileContents(folder + QLatin1Char('/') + taken[i]), "earlier");
    }
}

TEST_F(ScreenshotSessionTest, CaptureKeepsAnOriginalIndexesAndAnnounces)
{
    useDesktop();
    // The spy has to exist before the capture, because the signal is sent during capture() and no
    // event loop runs here.
    QSignalSpy announced(&ScreenshotNotices::instance(), &ScreenshotNotices::didCapture);
    const auto session = ScreenshotSession::capture(capturePath, kName, 2);
    ASSERT_TRUE(session);

    EXPECT_TRUE(session->isCapture());
    EXPECT_EQ(session->name(), kName);
    EXPECT_EQ(fileContents(session->original()), captureBytes);
    // The original sits in a private folder of the private temporary folder.
    const QFileInfo folder(QFileInfo(session->original()).absolutePath());
    EXPECT_TRUE(folder.fileName().startsWith(QStringLiteral("nuvaro_shot_")));
    // The prefix is 12 characters long; the rest of the name must hold no small letters.
    EXPECT_EQ(folder.fileName().mid(12), folder.fileName().mid(12).toUpper());
    // The mask 0x0777 keeps the user, group and other bits and leaves out Qt's separate owner
    // bits, so this demands mode 0700.
    EXPECT_EQ(folder.permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    EXPECT_TRUE(QFileInfo::exists(capturePath)) << "the capture file stays with the caller";

    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.at(0).at(0).value<std::shared_ptr<ScreenshotSession>>(), session);

    const QVariantMap entry = indexEntry(session->file());
    EXPECT_EQ(entry.value(QStringLiteral("scale")).toDouble(), 2.0);
    EXPECT_TRUE(entry.contains(QStringLiteral("at")));
    // Only the scale and the time are stored at first; a file id or link isn't there until it is
    // set.
    EXPECT_EQ(entry.size(), 2);
}

TEST_F(ScreenshotSessionTest, AFolderThatRefusesTheCopyLeavesTheCaptureInTheApplicationsFolder)
{
    // procfs refuses new files even to root, where mode bits refuse nothing.
    const QString home = root.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    // The folder exists, so it is chosen as the Desktop, and the failure comes only when the copy
    // is written.
    ASSERT_TRUE(setUserFolders(home, {}, QStringLiteral("/proc/self")));
    ASSERT_EQ(ScreenshotSession::screenshotsFolder(), QStringLiteral("/proc/self"));
    LogCapture log;

    const auto session = ScreenshotSession::capture(capturePath, kName, 2);
    ASSERT_TRUE(session);
    const QString kept = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/nuvaro-desktop/Screenshots");
    EXPECT_EQ(session->file(), kept + QLatin1Char('/') + kName);
    EXPECT_EQ(fileContents(session->file()), captureBytes);
    EXPECT_EQ(QFileInfo(kept).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("screenshot: could not save to /proc/self: ")));
    EXPECT_FALSE(indexEntry(session->file()).isEmpty());

    // The kept copy outlives the session's private folder.
    session->cleanup();
    EXPECT_TRUE(QFileInfo::exists(session->file()));
    // A second capture of the same name gets a free name there too.
    const auto second = ScreenshotSession::capture(capturePath, kName, 2);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->file().endsWith(QStringLiteral(" (2).png"))) << qPrintable(second->file());
}

TEST_F(ScreenshotSessionTest, CaptureFailuresGiveNoSession)
{
    useDesktop();
    LogCapture log;
    struct Row {
        const char* what;
        QString capture;
        QString name;
    };
    // A source that can't be read fails, and so does a name that isn't a plain file name.
    const Row rows[] = {
        {"capture file missing", root.filePath(QStringLiteral("gone.png")), kName},
        {"name climbs out of the folder", capturePath, QStringLiteral("../escape.png")},
        {"name with a slash", capturePath, QStringLiteral("a/b.png")},
        {"empty name", capturePath, QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Without this a message from the row before would satisfy the check.
        log.clear();
        EXPECT_FALSE(ScreenshotSession::capture(row.capture, row.name, 2));
        EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("screenshot: could not keep the original: ")));
    }
    const QString privateDir = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/nuvaro-desktop/tmp");
    EXPECT_TRUE(QDir(privateDir).isEmpty()) << "no private folder is left behind";
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("escape.png"))));
}

TEST_F(ScreenshotSessionTest, RegistryFindsSpellingsOfOnePathButNotALink)
{
    const QString desktop = useDesktop();
    auto session = ScreenshotSession::capture(capturePath, kName, 2);
    ASSERT_TRUE(session);
    // Paths are compared after their dots are resolved as text. Links aren't followed, so a link
    // to the file is a different path to the registry.
    const QString dotted = desktop + QStringLiteral("/./") + kName;
    const QString climbing = desktop + QStringLiteral("/../Desktop/") + kName;
    const QString link = root.filePath(QStringLiteral("link.png"));
    ASSERT_TRUE(QFile::link(session->file(), link));

    EXPECT_EQ(ScreenshotSession::live(dotted), session);
    EXPECT_EQ(ScreenshotSession::live(climbing), session);
    EXPECT_EQ(ScreenshotSession::live(link), nullptr);
    EXPECT_EQ(ScreenshotSession::liveFiles(), QStringList{session->file()});

    const QString privateFolder = QFileInfo(session->original()).absolutePath();
    // The registry doesn't own the session: dropping the last pointer ends it, takes its path off
    // the list and deletes its private folder.
    session.reset();
    EXPECT_TRUE(ScreenshotSession::liveFiles().isEmpty());
    EXPECT_EQ(ScreenshotSession::live(dotted), nullptr);
    EXPECT_FALSE(QFileInfo::exists(privateFolder));
}

TEST_F(ScreenshotSessionTest, ALaterSessionOfThePathTakesTheEntryAndKeepsItWhenTheEarlierGoes)
{
    auto first = ScreenshotSession::reopen(capturePath, 2);
    auto second = ScreenshotSession::reopen(capturePath, 2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(ScreenshotSession::live(capturePath), second);
    // The earlier session may remove only an entry that is still its own, or the later one would
    // vanish from the registry here.
    first.reset();
    EXPECT_EQ(ScreenshotSession::live(capturePath), second);
}

TEST_F(ScreenshotSessionTest, OriginalIsMadeAgainOnceAfterCleanup)
{
    auto session = ScreenshotSession::reopen(capturePath, 2);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->name(), QStringLiteral("capture.png"));
    EXPECT_FALSE(session->isCapture());
    session->cleanup();
    session->cleanup();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(session->original()).absolutePath()));

    // The file was marked up meanwhile: the new original holds the mark-up.
    ASSERT_TRUE(writePng(capturePath, {10, 10}));
    EXPECT_TRUE(session->ensureOriginal());
    EXPECT_EQ(session->originalGeneration(), 1);
    EXPECT_EQ(fileContents(session->original()), fileContents(capturePath));
    // The original exists now, so this call leaves it alone and the generation stays at 1. It
    // counts only originals that were made again.
    EXPECT_TRUE(session->ensureOriginal());
    EXPECT_EQ(session->originalGeneration(), 1);

    // Gone from disk and from the private folder: nothing to make it from.
    LogCapture log;
    session->cleanup();
    ASSERT_TRUE(QFile::remove(capturePath));
    EXPECT_FALSE(session->ensureOriginal());
    EXPECT_EQ(session->originalGeneration(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("screenshot: could not reopen capture.png: ")));
}

TEST_F(ScreenshotSessionTest, ReopenOfAMissingFileGivesNothing)
{
    LogCapture log;
    EXPECT_FALSE(ScreenshotSession::reopen(root.filePath(QStringLiteral("gone.png")), 2));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("screenshot: could not open gone.png: ")));
    // A failed reopen must leave no entry in the registry.
    EXPECT_TRUE(ScreenshotSession::liveFiles().isEmpty());
}

TEST_F(ScreenshotSessionTest, IdleOnlyWithoutEditorOpenThumbnailOrSync)
{
    auto session = ScreenshotSession::reopen(capturePath, 2);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->isIdle());
    {
        RecordingEditor editor;
        // The editor is destroyed at the end of this block without being unset first, so the
        // session has to let go of it by then.
        session->setEditor(&editor);
        EXPECT_FALSE(session->isIdle());
    }
    EXPECT_TRUE(session->isIdle()) << "a closed editor no longer presents it";

    session->beginOpen();
    EXPECT_FALSE(session->isIdle());
    session->endOpen();
    session->endOpen(); // one too many is harmless
    EXPECT_TRUE(session->isIdle());
    // A normal pair after the surplus endOpen() must still end idle, so the surplus isn't carried
    // over.
    session->beginOpen();
    session->endOpen();
    EXPECT_TRUE(session->isIdle());

    session->thumbnailShown = true;
    EXPECT_FALSE(session->isIdle());
    session->thumbnailShown = false;
    session->syncing = true;
    EXPECT_FALSE(session->isIdle());
}

TEST_F(ScreenshotSessionTest, StatusReachesThePresentingEditorAndEditsRunTheCallback)
{
    auto session = ScreenshotSession::reopen(capturePath, 2);
    ASSERT_TRUE(session);
    // No editor is set yet. This text isn't passed on when one comes, so the list below holds only
    // the later one.
    session->setStatus(QStringLiteral("alone"));
    RecordingEditor editor;
    session->setEditor(&editor);
    session->setStatus(QStringLiteral("Saved to Desktop"));
    EXPECT_EQ(session->status(), QStringLiteral("Saved to Desktop"));
    EXPECT_EQ(editor.statuses, QStringList{QStringLiteral("Saved to Desktop")});

    int runs = 0;
    // The callback runs inside edited(), after the version is raised: 1 on the first run, 2 on the
    // second. It captures the session pointer by reference, so it doesn't keep its own session
    // alive.
    session->onEdited = [&] {
        ++runs;
        EXPECT_EQ(session->editVersion(), runs) << "the version grows before the callback";
    };
    session->edited();
    session->edited();
    EXPECT_EQ(runs, 2);
}

TEST(ScreenshotNames, UniquePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("a.png")), "x"));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("notes")), "x"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("b.png")));
    // The target doesn't exist, so a check that follows links would call the name free.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("c.png"))));
    const struct {
        QString name;
        QString expected;
    } rows[] = {
        {QStringLiteral("free.png"), QStringLiteral("free.png")},
        {QStringLiteral("a.png"), QStringLiteral("a (2).png")},
        {QStringLiteral("b.png"), QStringLiteral("b (2).png")},   // a folder takes the name too
        {QStringLiteral("c.png"), QStringLiteral("c (2).png")},   // so does a dangling link
        {QStringLiteral("notes"), QStringLiteral("notes (2)")},   // no extension
    };
    // The number goes before the extension, or at the end when there is none.
    for (const auto& row : rows)
        EXPECT_EQ(ScreenshotSession::uniquePath(dir.path(), row.name), dir.filePath(row.expected)) << qPrintable(row.name);
}

TEST_F(ScreenshotSessionTest, ACaptureReopensWithItsScaleAndDriveCopyAndIsListedFirst)
{
    const QString desktop = useDesktop();
    const QString earlier = desktop + QStringLiteral("/Screenshot 2026-12-16 at 09.00.00.png");
    ASSERT_TRUE(writePng(earlier));
    // Set well in the past, so the new capture is the newer of the two.
    ASSERT_TRUE(setCreated(earlier, 1'700'000'000'000));

    auto captured = ScreenshotSession::capture(capturePath, kName, 3);
    ASSERT_TRUE(captured);
    const QUrl link(QStringLiteral("https://nuvaro.example/s/shot"));
    // Both values have to reach the index by the time the session is dropped, since the reopened
    // one can get them only from there.
    captured->setFileId(QStringLiteral("file-7"));
    captured->setLink(link);
    const QString file = captured->file();
    captured.reset();
    // If the session were still alive the lookup would just return it, and the test would prove
    // nothing about the index.
    ASSERT_FALSE(ScreenshotSession::live(file));

    const auto reopened = nuvaro::screenshots::ScreenshotLibrary::shared().session(file);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->pixelsPerPoint(), 3);
    EXPECT_EQ(reopened->fileId(), QStringLiteral("file-7"));
    EXPECT_EQ(reopened->link(), link);
    EXPECT_EQ(fileContents(reopened->original()), captureBytes);

    // The capture is in the folder and also among the live files, but it must be listed once,
    // which makes two rows.
    const auto shots = nuvaro::screenshots::ScreenshotLibrary::scan(ScreenshotSession::screenshotsFolder(),
                                                                    ScreenshotSession::liveFiles());
    ASSERT_EQ(shots.size(), 2);
    EXPECT_EQ(shots[0].path, file);
    EXPECT_EQ(shots[1].path, earlier);
}
