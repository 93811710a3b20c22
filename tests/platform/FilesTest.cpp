/*
 * Runs the file helpers on real temporary folders and reads the outcome back from the disk:
 * contents, modes and directory listings. Where a call must refuse, the tests also check that
 * source and target are as they were, and often that no temporary file remains. Cases that cross
 * file systems need /dev/shm and are skipped without it, and a full disk is imitated with a file
 * size limit. The container and Trash tests find their folders through XDG_DATA_HOME, which some
 * of them set for the whole process before the call.
 */
#include "platform/AppGroupContainer.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "support/FileSizeLimit.h"
#include "support/TestEnvironment.h"

#include <sys/stat.h>

using nuvaro::platform::AppGroupContainer;
using nuvaro::platform::Files;

namespace {

// The permission bits, including set-id and sticky, read with stat() and not with Files::modeOf(),
// so that the helpers are not checked against themselves. It gives 0 when the path cannot be read,
// which matches none of the modes expected here.
unsigned modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

} // namespace

TEST(Files, AtomicWriteSetsTheModeFromTheStartWhateverTheUmask)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.json"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    ::chmod(QFile::encodeName(path).constData(), 0666);

    // This umask would cut 0640 down to 0600, and the old file has 0666, so a result of 0640 can
    // only come from the argument. The umask belongs to the whole process and is put back right
    // after the call.
    const mode_t previous = ::umask(0077);
    QString error;
    EXPECT_TRUE(Files::writeAtomically(path, "new", 0640, &error)) << error.toStdString();
    ::umask(previous);
    EXPECT_EQ(nuvaro::test::fileContents(path), QByteArray("new"));
    EXPECT_EQ(modeOf(path), 0640u);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(Files, AtomicWriteHandsTheFinishedTemporaryFileOverBeforeTheRename)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shot.png"));
    ASSERT_TRUE(Files::writeAtomically(path, "old", 0604));
    EXPECT_EQ(Files::modeOf(path), 0604u);
    // A missing file has no mode at all, which differs from a mode of 0.
    EXPECT_FALSE(Files::modeOf(dir.filePath(QStringLiteral("missing"))));

    QString seenTemp;
    QByteArray tempBytes, targetBytes;
    // The callback reads both files at the moment it is called: the temporary one must already
    // hold all of "new" while the target still holds "old". Work on the finished file, such as
    // carrying times over, can therefore be done before anyone sees it under its final name.
    ASSERT_TRUE(Files::writeAtomically(path, "new", 0604, nullptr, true, [&](const QString& temp) {
        seenTemp = temp;
        tempBytes = nuvaro::test::fileContents(temp);
        targetBytes = nuvaro::test::fileContents(path);
    }));
    // The temporary file must be in the target's own folder, because a rename is atomic only
    // within one file system.
    EXPECT_EQ(QFileInfo(seenTemp).absolutePath(), QFileInfo(path).absolutePath());
    EXPECT_EQ(tempBytes, QByteArray("new"));
    EXPECT_EQ(targetBytes, QByteArray("old"));
    EXPECT_EQ(nuvaro::test::fileContents(path), QByteArray("new"));

    // A write that fails never calls it.
    bool called = false;
    EXPECT_FALSE(Files::writeAtomically(dir.filePath(QStringLiteral("missing/a")), "x", 0600, nullptr, true,
                                        [&](const QString&) { called = true; }));
    EXPECT_FALSE(called);
}

TEST(Files, AtomicWriteFailureLeavesNothingBehind)
{
    QTemporaryDir dir;
    // The target is a folder with content: the final rename must fail.
    const QString path = dir.filePath(QStringLiteral("a.json"));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    QString error;
    EXPECT_FALSE(Files::writeAtomically(path, "lost", 0600, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(path).isDir());
    // The listing leaves folders out, so the target itself is not counted and 0 means that the
    // temporary file is gone.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);

    // Parent folders are not created on the way: a missing one makes the write fail.
    EXPECT_FALSE(Files::writeAtomically(dir.filePath(QStringLiteral("missing/a.json")), "x", 0600, &error));
}

TEST(Files, RenameNoReplaceNeverOverwrites)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b"));
    ASSERT_TRUE(Files::writeAtomically(a, "A"));
    ASSERT_TRUE(Files::writeAtomically(b, "B"));
    QString error;
    EXPECT_FALSE(Files::renameNoReplace(a, b, &error));
    EXPECT_EQ(nuvaro::test::fileContents(b), QByteArray("B"));
    // With b gone the same call succeeds, so the refusal above was due to the existing target and
    // nothing else.
    ASSERT_TRUE(QFile::remove(b));
    EXPECT_TRUE(Files::renameNoReplace(a, b));
    EXPECT_EQ(nuvaro::test::fileContents(b), QByteArray("A"));
    EXPECT_FALSE(QFile::exists(a));
}

TEST(Files, RenameExchangeSwapsTwoFoldersOrFailsWithBothAsTheyWere)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b"));
    ASSERT_TRUE(QDir().mkpath(a) && QDir().mkpath(b));
    ASSERT_TRUE(Files::writeAtomically(a + QStringLiteral("/new"), "N"));
    ASSERT_TRUE(Files::writeAtomically(b + QStringLiteral("/old"), "O"));
    // After the swap each name leads to the other's content: "new" is found under b and "old"
    // under a.
    EXPECT_TRUE(Files::renameExchange(a, b));
    EXPECT_EQ(nuvaro::test::fileContents(b + QStringLiteral("/new")), QByteArray("N"));
    EXPECT_EQ(nuvaro::test::fileContents(a + QStringLiteral("/old")), QByteArray("O"));

    QString error;
    // An exchange needs both sides. With one missing it must not fall back to a plain rename, so a
    // stays in place.
    EXPECT_FALSE(Files::renameExchange(a, dir.filePath(QStringLiteral("missing")), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFile::exists(a + QStringLiteral("/old")));
}

TEST(Files, CopyNoReplaceKeepsTheSourceAndNeverOverwrites)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b"));
    ASSERT_TRUE(Files::writeAtomically(a, "A", 0640));
    QString error;
    ASSERT_TRUE(Files::copyNoReplace(a, b, &error)) << error.toStdString();
    EXPECT_EQ(nuvaro::test::fileContents(b), QByteArray("A"));
    EXPECT_EQ(modeOf(b), 0640u);
    EXPECT_EQ(nuvaro::test::fileContents(a), QByteArray("A"));

    // The source now differs from the copy, so b still reading "A" shows that the second call
    // wrote nothing to it.
    ASSERT_TRUE(Files::writeAtomically(a, "changed"));
    EXPECT_FALSE(Files::copyNoReplace(a, b, &error));
    // errno is part of the result here: it tells a taken name from other failures. It must be read
    // before another call can change it.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(nuvaro::test::fileContents(b), QByteArray("A"));
    EXPECT_FALSE(Files::copyNoReplace(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("c"))));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{QStringLiteral("a"), QStringLiteral("b")}))
        << "nothing is left behind";
}

TEST(Files, MoveAcrossFileSystemsCopiesAndNeverOverwrites)
{
    // /dev/shm is a tmpfs, a different file system from the test's folder.
    QTemporaryDir shm(QStringLiteral("/dev/shm/nuvaro-test-XXXXXX"));
    if (!shm.isValid())
        GTEST_SKIP() << "no /dev/shm";
    QTemporaryDir dir;
    const QString from = shm.filePath(QStringLiteral("clip.mp4"));
    const QString to = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(Files::writeAtomically(from, QByteArray(300000, 'x'), 0600));
    QString error;
    // A rename cannot cross file systems, so the move has to copy the bytes and the mode and then
    // remove the source.
    ASSERT_TRUE(Files::moveFile(from, to, &error)) << error.toStdString();
    EXPECT_EQ(nuvaro::test::fileContents(to).size(), 300000);
    EXPECT_EQ(modeOf(to), 0600u);
    EXPECT_FALSE(QFile::exists(from));

    ASSERT_TRUE(Files::writeAtomically(from, "second", 0600));
    // The size tells the two files apart: 300000 bytes are still the first clip, while "second"
    // would be 6.
    EXPECT_FALSE(Files::moveFile(from, to));
    EXPECT_EQ(nuvaro::test::fileContents(to).size(), 300000);
    EXPECT_TRUE(QFile::exists(from));
}

TEST(Files, ReplaceKeepsTheTargetUntilTheNewFileIsInPlace)
{
    // /dev/shm is a tmpfs, a different file system from the test's folder.
    QTemporaryDir shm(QStringLiteral("/dev/shm/nuvaro-test-XXXXXX"));
    if (!shm.isValid())
        GTEST_SKIP() << "no /dev/shm";
    QTemporaryDir dir;
    const QString to = dir.filePath(QStringLiteral("report.pdf"));
    const auto leftovers = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); };
    struct Case {
        const char* what;
        QString from;
        QString to;
    };
    // 255 bytes is the longest file name Linux file systems commonly allow, so a temporary name
    // made by adding to the target's would be refused there.
    const Case cases[] = {
        {"same file system", dir.filePath(QStringLiteral("new")), to},
        {"across file systems", shm.filePath(QStringLiteral("new")), to},
        // The copy's temporary name must not grow with the target's.
        {"across, longest name", shm.filePath(QStringLiteral("new")), dir.filePath(QString(255, QLatin1Char('n')))},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Files::writeAtomically(c.to, "old", 0644));
        ASSERT_TRUE(Files::writeAtomically(c.from, "new", 0600));
        QString error;
        EXPECT_TRUE(Files::replaceFile(c.from, c.to, &error)) << c.what << ": " << error.toStdString();
        EXPECT_EQ(nuvaro::test::fileContents(c.to), QByteArray("new")) << c.what;
        // The mode comes from the new file, 0600, and not from the replaced one, which had 0644.
        EXPECT_EQ(modeOf(c.to), 0600u) << c.what;
        EXPECT_FALSE(QFile::exists(c.from)) << c.what;
        // Clears the target for the next case, so that after the loop the folder holds nothing but
        // what a call may have left behind.
        ASSERT_TRUE(QFile::remove(c.to));
    }
    EXPECT_TRUE(leftovers().isEmpty());

    // A copy that fails half-way (the disk is full): the target is still
    // there, whole, and so is the source.
    ASSERT_TRUE(Files::writeAtomically(to, "old", 0644));
    const QString big = shm.filePath(QStringLiteral("big"));
    ASSERT_TRUE(Files::writeAtomically(big, QByteArray(300000, 'x'), 0600));
    {
        // The copy needs 300000 bytes and may write only 100000, so it breaks off after some data
        // is written. The block keeps the limit to this one call.
        nuvaro::test::FileSizeLimit full(100000);
        QString error;
        EXPECT_FALSE(Files::replaceFile(big, to, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(nuvaro::test::fileContents(to), QByteArray("old"));
    EXPECT_EQ(QFileInfo(big).size(), 300000);
    EXPECT_EQ(leftovers(), QStringList{QStringLiteral("report.pdf")});

    // A folder in the way is not replaced.
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inside")));
    // The folder has content, and it must survive along with the source.
    EXPECT_FALSE(Files::replaceFile(big, folder));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/inside")).isDir());
    EXPECT_TRUE(QFile::exists(big));
}

TEST(Files, RemoveIfPresentFailsOnlyWhenSomethingStays)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("session.json"));
    ASSERT_TRUE(Files::writeAtomically(file, "x"));
    EXPECT_TRUE(Files::removeIfPresent(file));
    EXPECT_FALSE(QFile::exists(file));
    // A file that is already gone counts as success: what matters is that nothing is there
    // afterwards.
    EXPECT_TRUE(Files::removeIfPresent(file));
    // A folder now has the file's name. It is not removed, so the call must report failure.
    ASSERT_TRUE(QDir().mkpath(file));
    QString error;
    EXPECT_FALSE(Files::removeIfPresent(file, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(file).isDir());
}

TEST(Files, SafeComponents)
{
    struct Case {
        QString name;
        bool safe;
    };
    // A component is one name within a folder. Only "." and ".." have a special meaning, so "..."
    // is an ordinary name. A slash would make it a path, and a zero character would end it early
    // in system calls: "a", zero, "b" would arrive as "a". The limit is 255 bytes, not characters.
    const Case cases[] = {
        {QStringLiteral("report.pdf"), true},
        {QStringLiteral(".hidden"), true},
        {QStringLiteral("..."), true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false},
        {QString(255, QLatin1Char('n')), true},
        {QString(256, QLatin1Char('n')), false},
        {QString(128, QChar(0x00e9)), false}, // 256 bytes in UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(Files::isSafeComponent(c.name), c.safe) << c.name.toStdString();
}

TEST(Files, PrivateTempDirIsMode0700AndRepairsItsMode)
{
    const auto dir = Files::privateTempDir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(modeOf(*dir), 0700u);
    ::chmod(QFile::encodeName(*dir).constData(), 0755);
    // The folder exists by now with 0755, so this call must tighten it and not merely accept it.
    ASSERT_TRUE(Files::privateTempDir());
    EXPECT_EQ(modeOf(*dir), 0700u);
    const auto a = Files::uniqueTempPath(QStringLiteral("rec-"), QStringLiteral(".mp4"));
    const auto b = Files::uniqueTempPath(QStringLiteral("rec-"), QStringLiteral(".mp4"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(a->startsWith(*dir + QStringLiteral("/rec-")));
}

TEST(AppGroupContainer, IsAPrivateFolderUnderTheDataHome)
{
    const auto path = AppGroupContainer::path(QStringLiteral("T5M8Q2RWX9.com.corby.works.nuvarodesktop"));
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->startsWith(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))));
    EXPECT_EQ(modeOf(*path), 0700u);
    // Asking again finds the folder already made and gives the same path.
    EXPECT_EQ(AppGroupContainer::path(QStringLiteral("T5M8Q2RWX9.com.corby.works.nuvarodesktop")), path);
}

TEST(AppGroupContainer, NoContainerIsARealAnswer)
{
    // Joined to the data home, this name would lead out of it.
    EXPECT_FALSE(AppGroupContainer::path(QStringLiteral("../escape")));
    EXPECT_FALSE(AppGroupContainer::path(QString()));

    // A data home that is a file: the folder cannot be made.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("not-a-folder"));
    ASSERT_TRUE(Files::writeAtomically(file, "x"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(file));
    EXPECT_FALSE(AppGroupContainer::path(QStringLiteral("group")));
}

// The user's Trash as file managers read it: the item under a free name, and
// its .trashinfo with where it came from.
TEST(Files, MoveToTrashKeepsWhereItCameFrom)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    const QString trash = home.filePath(QStringLiteral("data/Trash"));
    // The second round trashes a new item from the same place, so its name is already taken in the
    // Trash and becomes "Mail.app.2".
    for (int round = 1; round <= 2; ++round) {
        const QString item = home.filePath(QStringLiteral("Nuvaro Apps/Mail.app"));
        ASSERT_TRUE(QDir().mkpath(item + QStringLiteral("/Contents")));
        ASSERT_TRUE(nuvaro::platform::Files::moveToTrash(item));
        EXPECT_FALSE(QFileInfo::exists(item));
        const QString name = round == 1 ? QStringLiteral("Mail.app") : QStringLiteral("Mail.app.2");
        EXPECT_TRUE(QFileInfo(trash + QStringLiteral("/files/") + name + QStringLiteral("/Contents")).isDir());
        QFile info(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
        ASSERT_TRUE(info.open(QIODevice::ReadOnly));
        const QByteArray text = info.readAll();
        // The path is percent-encoded except for its slashes, so "Nuvaro Apps" is written as
        // "Nuvaro%20Apps". The date changes with each run, so only its key is compared.
        EXPECT_TRUE(text.startsWith("[Trash Info]\nPath=" + QUrl::toPercentEncoding(item, "/") + "\nDeletionDate="))
            << text.constData();
    }
    // No Trash can be made: the item stays.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("blocked"))));
    // Opening for writing creates an empty file, and no Trash folder can be made below a file.
    ASSERT_TRUE(QFile(home.filePath(QStringLiteral("blocked"))).open(QIODevice::WriteOnly));
    const QString kept = home.filePath(QStringLiteral("kept.txt"));
    ASSERT_TRUE(QFile(kept).open(QIODevice::WriteOnly));
    EXPECT_FALSE(nuvaro::platform::Files::moveToTrash(kept));
    EXPECT_TRUE(QFileInfo::exists(kept));
}
