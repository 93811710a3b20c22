/*
 * Runs DriveDomain against the real drive host on a private session bus: opening the folder,
 * registering, removing, and failing when no host can be started. Requests return before their
 * work is done, so the tests wait for the recorded folder, the callback or the log line, and then
 * compare mounts, listed domains and log messages.
 */
#include "common/DriveSignal.h"
#include "status/DriveDomain.h"

#include "DriveHostFixture.h"
#include "support/LogCapture.h"
#include "support/Mounts.h"

#include <QUrl>

using nuvaro::common::DriveSignal;
using nuvaro::platform::fp::DriveHostLauncher;
using nuvaro::platform::fp::Error;
using nuvaro::status::DriveDomain;
using nuvaro::test::mountCount;

namespace {

using DriveDomainTest = nuvaro::test::DriveHostFixture;

// Gives the first "app" message that starts with the prefix, or an empty string, so a wait can use
// emptiness as "not logged yet".
QString appLine(const nuvaro::test::LogCapture& log, const QString& prefix)
{
    for (const QString& line : log.messages(QStringLiteral("app")))
        if (line.startsWith(prefix))
            return line;
    return {};
}

} // namespace

TEST(DriveDomainIdentity, IsTheDomainTheSignalsName)
{
    EXPECT_EQ(DriveDomain::identifier(), QStringLiteral("nuvaro-drive"));
    EXPECT_EQ(DriveDomain::domain().displayName, QStringLiteral("Nuvaro Drive"));
    EXPECT_EQ(DriveDomain::domain(), DriveSignal::domain());
}

TEST_F(DriveDomainTest, OpeningStartsTheHostRegistersAndShowsTheFolder)
{
    nuvaro::test::LogCapture log;
    DriveDomain::openInFinder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fileManager.shownFolders.isEmpty(); }, 20000));
    EXPECT_EQ(fileManager.shownFolders, QStringList{QUrl::fromLocalFile(mountPath()).toString(QUrl::FullyEncoded)});
    EXPECT_EQ(mountCount(mountPath()), 1);
    EXPECT_EQ(DriveHostLauncher::shared().starts(), 1);
    EXPECT_EQ(log.messages(QStringLiteral("app")).count(QStringLiteral("drive domain registered")), 1);

    // Registered now: the folder opens without another registration.
    DriveDomain::openInFinder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileManager.shownFolders.size() == 2; }, 10000));
    EXPECT_EQ(log.messages(QStringLiteral("app")).count(QStringLiteral("drive domain registered")), 1);

    // Each call gets its own answer; removing it takes the folder away.
    int answers = 0;
    // A success adds 1 and a failure 100, so the sum is 2 only when both calls were answered
    // without an error; one failure would make it 101.
    DriveDomain::registerDomain([&](const std::optional<Error>& error) { answers += error ? 100 : 1; });
    DriveDomain::registerDomain([&](const std::optional<Error>& error) { answers += error ? 100 : 1; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 2; }, 10000));
    // The outer optional tells whether the callback has run, the inner one whether it brought an
    // error.
    std::optional<std::optional<Error>> removed;
    DriveDomain::remove([&](const std::optional<Error>& error, const QString& recoveryPath) {
        removed = error;
        EXPECT_TRUE(recoveryPath.isEmpty());
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return removed.has_value(); }, 10000));
    EXPECT_FALSE(removed->has_value());
    EXPECT_EQ(mountCount(mountPath()), 0);
    EXPECT_TRUE(domains().isEmpty());
    EXPECT_TRUE(log.messages(QStringLiteral("app")).contains(QStringLiteral("drive domain removed")));
}

TEST_F(DriveDomainTest, WithoutAHostNothingOpensAndTheFailureIsLogged)
{
    // Replaces the real executable set by the fixture with a path where nothing exists, so the
    // launcher can't start a host.
    qputenv("NUVARO_DRIVE_EXECUTABLE", dir.filePath(QStringLiteral("no-such-nuvaro-drive")).toUtf8());
    nuvaro::test::LogCapture log;
    DriveDomain::openInFinder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !appLine(log, QStringLiteral("drive domain add failed: ")).isEmpty(); }, 15000));
    EXPECT_EQ(appLine(log, QStringLiteral("drive domain add failed: ")),
              QStringLiteral("drive domain add failed: ") + DriveDomain::describe(DriveHostLauncher::unavailableError()));

    std::optional<std::optional<Error>> removed;
    DriveDomain::remove([&](const std::optional<Error>& error, const QString&) { removed = error; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return removed.has_value(); }, 15000));
    // Compares the inner optional with an error: it is equal only if an error is present and is
    // this one.
    EXPECT_EQ(*removed, DriveHostLauncher::unavailableError());
    // Something that must not happen can't be waited for, so a folder shown late gets 200 ms to
    // turn up.
    QTest::qWait(200);
    EXPECT_TRUE(fileManager.shownFolders.isEmpty());
}
