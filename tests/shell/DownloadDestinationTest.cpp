// Download names and their reservation.
#include "QtPrinters.h"

#include "shell/DownloadDestination.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

#include <sys/stat.h>

using nuvaro::shell::DownloadDestination;

TEST(DownloadDestination, Names)
{
    const struct {
        const char* suggested;
        const char* name;
    } names[] = {
        {"report.pdf", "report.pdf"},   {"a/b/c.txt", "c.txt"}, {"../../etc/passwd", "passwd"},
        {"..", "download"},             {".", "download"},      {"/", "download"},
        {"", "download"},               {"dir/", "download"},   {"dir/..", "download"},
        {".profile", ".profile"},
    };
    for (const auto& n : names)
        EXPECT_EQ(DownloadDestination::fileName(QString::fromUtf8(n.suggested)), QString::fromUtf8(n.name))
            << n.suggested;

    const struct {
        const char* name;
        int n;
        const char* candidate;
    } candidates[] = {
        {"report.pdf", 0, "report.pdf"},        {"report.pdf", 1, "report (1).pdf"},
        {"report.pdf", 2, "report (2).pdf"},    {"notes", 1, "notes (1)"},
        {"archive.tar.gz", 1, "archive.tar (1).gz"}, {".profile", 1, ".profile (1)"},
        {"trailing.", 3, "trailing. (3)"},
    };
    for (const auto& c : candidates)
        EXPECT_EQ(DownloadDestination::candidate(QString::fromUtf8(c.name), c.n), QString::fromUtf8(c.candidate))
            << c.name << " " << c.n;
}

TEST(DownloadDestination, ReservesAFreshNameEachTime)
{
    QTemporaryDir folder;
    const QString dir = folder.path();
    QFile existing(dir + QStringLiteral("/a.txt"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // A dangling link counts as taken too.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(dir + QStringLiteral("/a (1).txt")).constData()), 0);

    // Two downloads that choose before either writes get different files.
    EXPECT_EQ(DownloadDestination::reserve(dir, QStringLiteral("a.txt")), dir + QStringLiteral("/a (2).txt"));
    EXPECT_EQ(DownloadDestination::reserve(dir, QStringLiteral("x/a.txt")), dir + QStringLiteral("/a (3).txt"));
    EXPECT_EQ(DownloadDestination::reserve(dir, QStringLiteral("..")), dir + QStringLiteral("/download"));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/a (2).txt")));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::System).size(), 5);

    // A folder that refuses files gives no destination.
    EXPECT_EQ(DownloadDestination::reserve(dir + QStringLiteral("/missing"), QStringLiteral("a.txt")), std::nullopt);
}

TEST(DownloadDestination, FolderIsTheUsersDownloadsFolder)
{
    QTemporaryDir home;
    const QString downloads = home.filePath(QStringLiteral("Downloads here"));
    ASSERT_TRUE(nuvaro::test::setDownloadsFolder(downloads));
    EXPECT_EQ(DownloadDestination::folder(), downloads);
    EXPECT_TRUE(QDir(downloads).exists());
}
