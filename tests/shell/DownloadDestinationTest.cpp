// Download names and their reservation.
#include "QtPrinters.h"

#include "shell/DownloadDestination.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
        // No hidden file, no dot segments, nothing that shows other than it
        // is named, and nothing the desktop runs or installs.
        {".profile", "profile"},        {"../../.profile", "profile"},
        {"..\\..\\.bashrc", "bashrc"}, {" . .hidden", "hidden"},
        {"a..b...c.txt", "a.b.c.txt"},
        {"invoice\u202Efdp.exe", "invoicefdp.exe.download"},
        {"tag\u200Bged\u2066\u200F\u0007.pdf", "tagged.pdf"},
        {"\u202E", "download"},
        {"evil.desktop", "evil.desktop.download"}, {"run.sh", "run.sh.download"},
        {"Setup.AppImage", "Setup.AppImage.download"}, {"notes.SH", "notes.SH.download"},
        {"sh", "sh"},                   {"r\u00e9sum\u00e9 \U0001F600.pdf", "r\u00e9sum\u00e9 \U0001F600.pdf"},
    };
    for (const auto& n : names)
        EXPECT_EQ(DownloadDestination::fileName(QString::fromUtf8(n.suggested)), QString::fromUtf8(n.name))
            << n.suggested;

    // Number 0 is the name itself. Higher numbers go before the last dot only, so "archive.tar.gz"
    // gives "archive.tar (1).gz". A dot that starts or ends the name opens no extension, and the
    // number then goes at the end.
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
    // Opening for writing creates the file; it stays empty, since its existence alone takes the
    // name.
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // A dangling link counts as taken too.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(dir + QStringLiteral("/a (1).txt")).constData()), 0);

    // Two downloads that choose before either writes get different files.
    EXPECT_EQ(DownloadDestination::reserve(dir, QStringLiteral("a.txt")), dir + QStringLiteral("/a (2).txt"));
    // The directory part is dropped, leaving a.txt again; the plain name, (1) and (2) are now
    // taken, so the next free number is 3.
    EXPECT_EQ(DownloadDestination::reserve(dir, QStringLiteral("x/a.txt")), dir + QStringLiteral("/a (3).txt"));
    EXPECT_EQ(DownloadDestination::reserve(dir, QStringLiteral("..")), dir + QStringLiteral("/download"));
    // Reserving creates the file itself, which is what keeps a later call from choosing the same
    // name.
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/a (2).txt")));
    // The five are a.txt, the link a (1).txt, the reserved (2) and (3), and download. QDir::System
    // is needed for the dangling link to be listed.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::System).size(), 5);

    // A folder that refuses files gives no destination.
    EXPECT_EQ(DownloadDestination::reserve(dir + QStringLiteral("/missing"), QStringLiteral("a.txt")), std::nullopt);
}

TEST(DownloadDestination, ANameTooLongForTheFileSystemIsShortenedKeepingItsExtension)
{
    QTemporaryDir folder;
    const QString smiley = QStringLiteral("\U0001F600");
    // The limit counts UTF-8 bytes, not characters: 200 two-byte letters plus ".txt" make 404
    // bytes, and one "x", 70 four-byte smileys and ".gz" make 284.
    const struct {
        QString suggested;
        QString first;  // how the first name ends
        QString second; // and the second one of the same suggestion
    } cases[] = {
        {QString(300, QLatin1Char('a')) + QStringLiteral(".pdf"), QStringLiteral("aa.pdf"), QStringLiteral("a (1).pdf")},
        // Two-byte and four-byte characters are never cut in half.
        {QString(200, QChar(0x00e9)) + QStringLiteral(".txt"), QStringLiteral("\u00e9.txt"),
         QStringLiteral("\u00e9 (1).txt")},
        {QStringLiteral("x") + smiley.repeated(70) + QStringLiteral(".gz"), smiley + QStringLiteral(".gz"),
         smiley + QStringLiteral(" (1).gz")},
        // An "extension" as long as the name is none.
        {QStringLiteral("a.") + QString(300, QLatin1Char('b')), QStringLiteral("bb"), QStringLiteral("b (1)")},
    };
    for (const auto& c : cases) {
        // The same suggestion is reserved twice in one folder. The first file stays, so the second
        // name needs " (1)" and its stem must shrink further to make room for it.
        for (const QString& ending : {c.first, c.second}) {
            const auto path = DownloadDestination::reserve(folder.path(), c.suggested);
            ASSERT_TRUE(path) << ending.toStdString();
            const QString name = QFileInfo(*path).fileName();
            EXPECT_LE(name.toUtf8().size(), 255) << ending.toStdString();
            // Stopping at a whole character wastes at most three bytes, so a name cut no more than
            // necessary still has at least 252.
            EXPECT_GT(name.toUtf8().size(), 250) << ending.toStdString();
            // Half of a surrogate pair would not survive the round trip through UTF-8.
            EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name); // whole characters only
            EXPECT_TRUE(name.endsWith(ending)) << name.right(20).toStdString();
        }
    }
}

TEST(DownloadDestination, FolderIsTheUsersDownloadsFolder)
{
    QTemporaryDir home;
    // A name other than the usual one, with a space in it, shows that the configured path is used
    // and not a fixed "Downloads".
    const QString downloads = home.filePath(QStringLiteral("Downloads here"));
    ASSERT_TRUE(nuvaro::test::setDownloadsFolder(downloads));
    EXPECT_EQ(DownloadDestination::folder(), downloads);
    EXPECT_TRUE(QDir(downloads).exists());
}
