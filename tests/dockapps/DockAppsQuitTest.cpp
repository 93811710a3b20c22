/*
 * Checks how a running dock app is ended, using real processes on a private session bus. The
 * fixture builds a bundle around a copy of the probe program, and the tests start the probe from
 * inside or outside that bundle under the bus name derived from the bundle identifier. They then
 * call DockApps::quit, DockApps::forceQuit or ShimBuilder::build and look at whether the process
 * exited by itself, was killed or was spared. A process has to report "ready" through start()
 * before anything is asked of it.
 */
#include "dockapps/DockApps.h"
#include "dockapps/ShimBuilder.h"
#include "platform/desktop/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/BareSessionBus.h"
#include "support/TestEnvironment.h"

#include <memory>

using nuvaro::dockapps::DockApps;
using namespace std::chrono_literals;

namespace {

const QString kBundleId = QStringLiteral("com.corby.works.nuvarodesktop.app.7z");

// A private bus, a dock app's bundle whose executable is the test probe,
// and copies of the probe playing a running application.
class DockAppsQuit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body but still run TearDown, so
        // the tests can rely on the bus, the connection and the bundle being there.
        ASSERT_FALSE(bus_.address().isEmpty());
        connection_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus_.address(), QStringLiteral("quit-test")));
        ASSERT_TRUE(connection_->isConnected());
        bundle_ = dir_.filePath(QStringLiteral("Nuvaro Apps/7z.app"));
        ASSERT_TRUE(QDir().mkpath(bundle_ + QStringLiteral("/Contents/MacOS")));
        insideExecutable_ = bundle_ + QStringLiteral("/Contents/MacOS/nuvaro-desktop");
        // QFile::copy carries the permissions over, so the copy can be run. Its path inside the
        // bundle is what sets it apart from the same program started through toolPath.
        ASSERT_TRUE(QFile::copy(nuvaro::test::toolPath(QStringLiteral("nuvaro-test-probe")), insideExecutable_));
    }

    void TearDown() override
    {
        // Ends whatever a test left running, such as a squatter that was spared. For a process
        // that has already finished, kill() does nothing.
        for (auto& process : processes_) {
            process->kill();
            process->waitForFinished(10000);
        }
    }

    // Starts `executable` as the application owning the dock app's name.
    QProcess* start(const QString& executable, const char* mode)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Points the child at the private bus; with the inherited address it would claim the name
        // on the user's own session bus.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
        process->setProcessEnvironment(environment);
        process->start(executable, {QStringLiteral("application"),
                                    nuvaro::platform::SingleInstance::busNameFor(kBundleId), QString::fromLatin1(mode)});
        // Silence for ten seconds, or a first line other than "ready", gives nullptr. The local
        // unique_ptr then destroys the QProcess, which kills the child.
        if (!process->waitForReadyRead(10000) || process->readLine().trimmed() != "ready")
            return nullptr;
        processes_.push_back(std::move(process));
        // The pointer stays valid when more processes are added, because a growing vector moves
        // only the unique_ptrs.
        return processes_.back().get();
    }

    static bool endedBySignal(QProcess* process)
    {
        // On Unix, QProcess reports CrashExit for a process ended by a signal. A process that
        // exits by itself gives false whatever its exit code, and so does one still running after
        // ten seconds.
        return process->waitForFinished(10000) && process->exitStatus() == QProcess::CrashExit;
    }

    nuvaro::test::BareSessionBus bus_;
    std::unique_ptr<QDBusConnection> connection_;
    QTemporaryDir dir_;
    QString bundle_;
    QString insideExecutable_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

} // namespace

TEST_F(DockAppsQuit, NothingRunningReturnsAtOnceAndACopyThatObeysEndsOnItsOwn)
{
    int sleeps = 0;
    // The callback takes the place of sleeping, so a count of zero shows that quit() did not wait
    // when the name had no owner.
    DockApps::quit(kBundleId, bundle_, *connection_, [&](std::chrono::milliseconds) { ++sleeps; });
    EXPECT_EQ(sleeps, 0);

    QProcess* copy = start(insideExecutable_, "obey");
    ASSERT_NE(copy, nullptr);
    DockApps::quit(kBundleId, bundle_, *connection_);
    ASSERT_TRUE(copy->waitForFinished(10000));
    // A normal exit with code 0 tells a copy that obeyed the request from one that was killed.
    EXPECT_EQ(copy->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(copy->exitCode(), 0);
}

TEST_F(DockAppsQuit, ACopyThatIgnoresTheRequestIsForcedAfterFiftyChecks)
{
    QProcess* copy = start(insideExecutable_, "ignore");
    ASSERT_NE(copy, nullptr);
    std::vector<std::chrono::milliseconds> sleeps;
    // Since nothing really sleeps here, all the checks would pass in a moment, and the copy could
    // be killed before it had read the request.
    DockApps::quit(kBundleId, bundle_, *connection_, [&](std::chrono::milliseconds duration) {
        // The first wait lasts until the copy has had the request.
        if (sleeps.empty()) {
            EXPECT_TRUE(copy->waitForReadyRead(10000) && copy->readLine().trimmed() == "quit ignored");
        }
        sleeps.push_back(duration);
    });
    // Fifty waits of 100 ms, five seconds in all, then a single one of 300 ms. The count stops
    // before the last element, so the longer wait has to come at the end.
    ASSERT_EQ(sleeps.size(), 51u);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end() - 1, 100ms), 50);
    EXPECT_EQ(sleeps.back(), 300ms);
    EXPECT_TRUE(endedBySignal(copy));
}

TEST_F(DockAppsQuit, OnlyAnExecutableInsideTheBundleIsForced)
{
    // A squatter: the same program, run from elsewhere.
    QProcess* squatter = start(nuvaro::test::toolPath(QStringLiteral("nuvaro-test-probe")), "ignore");
    ASSERT_NE(squatter, nullptr);
    EXPECT_FALSE(DockApps::forceQuit(kBundleId, bundle_, *connection_));
    DockApps::quit(kBundleId, bundle_, *connection_, [](std::chrono::milliseconds) {});
    EXPECT_FALSE(squatter->waitForFinished(300));
    EXPECT_EQ(squatter->state(), QProcess::Running);
    // The squatter has to be gone before the next start, as the copy below needs the same bus
    // name.
    squatter->kill();
    squatter->waitForFinished(10000);

    // Nor does another bundle whose path begins with this one's.
    const QString lookalike = bundle_ + QStringLiteral("-other");
    ASSERT_TRUE(QDir().mkpath(lookalike));
    QProcess* copy = start(insideExecutable_, "ignore");
    ASSERT_NE(copy, nullptr);
    // The copy runs from 7z.app, so a request naming 7z.app-other returns false and leaves it
    // alive for the next call, which names its own bundle and returns true.
    EXPECT_FALSE(DockApps::forceQuit(kBundleId, lookalike, *connection_));
    EXPECT_TRUE(DockApps::forceQuit(kBundleId, bundle_, *connection_));
    EXPECT_TRUE(endedBySignal(copy));
}

// A build that replaces the bundle a copy runs from ends that copy first; a
// squatter on the name, running from elsewhere, is left running and the
// build goes on.
TEST_F(DockAppsQuit, ABuildOverARunningCopyEndsItButNotASquatter)
{
    nuvaro::test::isolateUserFolders(dir_.filePath(QStringLiteral("home")));
    const QString host = dir_.filePath(QStringLiteral("Host/Nuvaro Desktop.app"));
    ASSERT_TRUE(QDir().mkpath(host + QStringLiteral("/Contents/MacOS")));
    ASSERT_TRUE(nuvaro::test::writeFile(host + QStringLiteral("/Contents/Info.json"),
                                        R"({"CFBundleIdentifier": "com.corby.works.nuvarodesktop"})"));
    // This text is no program but a marker: after a build, the same bytes are expected in the dock
    // app's executable. From then on the copy inside the bundle can't be started as a probe, so
    // the squatter below runs from the tool's own path.
    ASSERT_TRUE(nuvaro::test::writeFile(host + QStringLiteral("/Contents/MacOS/nuvaro-desktop"), "host"));
    nuvaro::dockapps::ShimBuilder::Spec spec;
    // Host identifier and key have to lead to kBundleId, here the host's identifier, ".app." and
    // "7z"; otherwise the build would not look for the name the copy holds.
    spec.key = QStringLiteral("7z");
    spec.label = QStringLiteral("7z");
    spec.startUrl = QUrl(QStringLiteral("https://app.example/7z?standalone=1"));
    spec.hostVersion = QStringLiteral("1.0");
    spec.hostBundleId = QStringLiteral("com.corby.works.nuvarodesktop");
    spec.hostPath = host;

    QProcess* copy = start(insideExecutable_, "ignore");
    ASSERT_NE(copy, nullptr);
    // nullopt means the build reported no error.
    EXPECT_EQ(nuvaro::dockapps::ShimBuilder::build(spec, host, bundle_, *connection_), std::nullopt);
    EXPECT_TRUE(endedBySignal(copy));

    QProcess* squatter = start(nuvaro::test::toolPath(QStringLiteral("nuvaro-test-probe")), "ignore");
    ASSERT_NE(squatter, nullptr);
    // The name now belongs to a process outside the bundle. The build neither ends it nor fails
    // because of it.
    EXPECT_EQ(nuvaro::dockapps::ShimBuilder::build(spec, host, bundle_, *connection_), std::nullopt);
    EXPECT_EQ(squatter->state(), QProcess::Running);
    EXPECT_EQ(nuvaro::test::fileContents(insideExecutable_), QByteArray("host"));
}
