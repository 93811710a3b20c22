// A dock app built from this build's host bundle, started as the desktop
// starts it: one copy per session, and a bundle whose seal is broken ends
// with status 1 before any window of its own.
#include "dockapps/RunnerMode.h"
#include "dockapps/ShimBuilder.h"
#include "platform/desktop/AppBundle.h"
#include "platform/desktop/SingleInstance.h"
#include "shell/WebTestSupport.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::dockapps;

TEST(RunnerProcess, OneCopyPerSessionAndABrokenSealEndsWithStatusOne)
{
    QTemporaryDir dir;
    test::isolateUserFolders(dir.filePath(QStringLiteral("home")));
    test::FakeWebApp web;
    const QString host = QStringLiteral(NUVARO_HOST_BUNDLE);
    ShimBuilder::Spec spec;
    spec.key = test::uniqueName(QStringLiteral("r")).toLower().remove(QLatin1Char('_')).left(30);
    spec.label = QStringLiteral("Mail");
    spec.startUrl = web.appUrl(QStringLiteral("/mail"));
    spec.startUrl.setQuery(QStringLiteral("standalone=1"));
    spec.hostVersion = QStringLiteral("1.0");
    // A host that is not installed: the copy waits on its placeholder.
    spec.hostBundleId = QStringLiteral("com.corby.works.nuvarodesktop.nowhere");
    spec.hostPath = dir.filePath(QStringLiteral("nowhere"));
    ASSERT_TRUE(isValidKey(spec.key)) << spec.key.toStdString();
    const QString bundle = dir.filePath(QStringLiteral("Apps/Mail.app"));
    ASSERT_EQ(ShimBuilder::build(spec, host, bundle), std::nullopt);
    const QString executable = platform::bundles::executableIn(bundle);
    const QString name = platform::SingleInstance::busNameFor(bundleIdFor(spec.key));
    const auto owned = [&] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value(); };

    QProcess first;
    first.start(executable, {});
    ASSERT_TRUE(QTest::qWaitFor(owned, 60000));
    // A second start hands over to the first and ends.
    QProcess second;
    second.start(executable, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);

    // A file changed after sealing: refused, with status 1 once the alert
    // is gone (here: ended), and never the session's copy.
    ASSERT_TRUE(test::writeFile(bundle + QStringLiteral("/Contents/Resources/AppIcon.svg"), "changed"));
    QProcess broken;
    broken.start(executable, {});
    ASSERT_TRUE(broken.waitForStarted(10000));
    QTest::qWait(3000);
    EXPECT_FALSE(owned());
    broken.terminate();
    ASSERT_TRUE(broken.waitForFinished(30000));
    EXPECT_EQ(broken.exitCode(), 1);
}
