/*
 * Checks that a creation time carried from a file to its replacement, before the rename takes the
 * old file away, survives that rename, and that a plain rename brings the new file's own creation
 * time instead.
 */
#include "platform/FileTimes.h"
#include "platform/Files.h"

#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

using nuvaro::platform::carryCreationTime;
using nuvaro::platform::Files;
using nuvaro::platform::readFileTimes;
using nuvaro::test::writeFile;

TEST(FileTimes, AReplacementKeepsTheCreationTimeItWasGiven)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Screenshot 1.png"));
    ASSERT_TRUE(writeFile(path, "first"));
    const auto before = readFileTimes(path);
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->regular);
    // The pause puts the two files' times about 20 ms apart, so that the strict comparisons below
    // can tell old from new.
    QThread::msleep(20);

    // An editor's save: a new file beside, renamed over the old one.
    const QString replacement = dir.filePath(QStringLiteral(".replacement"));
    ASSERT_TRUE(writeFile(replacement, "second"));
    QString error;
    ASSERT_TRUE(carryCreationTime(path, replacement, &error)) << qPrintable(error);
    ASSERT_TRUE(Files::replaceFile(replacement, path));
    const auto after = readFileTimes(path);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->created, before->created);
    EXPECT_GT(after->modified, before->modified);

    // Without it, the new file is as new as its inode.
    const QString plain = dir.filePath(QStringLiteral(".plain"));
    ASSERT_TRUE(writeFile(plain, "third"));
    ASSERT_TRUE(Files::replaceFile(plain, path));
    EXPECT_GT(readFileTimes(path)->created, before->created);
}

TEST(FileTimes, FoldersAndMissingFiles)
{
    QTemporaryDir dir;
    // A folder has times but is not regular. A missing path has none, so carrying from it fails
    // and fills the error.
    const auto folder = readFileTimes(dir.path());
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->regular);
    EXPECT_FALSE(readFileTimes(dir.filePath(QStringLiteral("gone"))));
    QString error;
    EXPECT_FALSE(carryCreationTime(dir.filePath(QStringLiteral("gone")), dir.path(), &error));
    EXPECT_FALSE(error.isEmpty());
}
