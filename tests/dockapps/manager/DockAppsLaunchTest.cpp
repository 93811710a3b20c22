// The host's launch step for dock apps: staging copies, rebuilds after a
// host update, and bundles the user deleted or moved.
#include "ManagerWorld.h"
#include "dockapps/DockAppsPaths.h"
#include "platform/AppPaths.h"
#include "support/FakeService.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace nuvaro;
using namespace nuvaro::dockapps;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeService;
using nuvaro::test::ManagerWorld;

namespace {

// Registers `key` (built by `entryVersion`) and, when `bundleVersion` is
// given, makes its bundle carrying it ("" for none).
void add(ManagerWorld& world, const QString& key, const QString& entryVersion,
         const std::optional<QString>& bundleVersion)
{
    // The entry goes in with the version the test chose, which may differ from the bundle's. The
    // two are set apart so that a mismatch on either side can be tried alone.
    DockAppEntry e = ManagerWorld::entry(key);
    e.hostVersion = entryVersion;
    world.apps().registry().setEntry(key, e);
    if (!bundleVersion)
        return;
    // The key is written even when the version is left out, so a bundle with an empty
    // `bundleVersion` still says which app it belongs to and lacks just the version.
    QJsonObject info{{"NuvaroAppKey", key}};
    if (!bundleVersion->isEmpty())
        info.insert(QStringLiteral("NuvaroHostVersion"), *bundleVersion);
    ManagerWorld::writeIn(world.bundlePath(e.fileName) + QStringLiteral("/Contents/Info.json"),
                          QJsonDocument(info).toJson());
}

// Builds recorded in order, each succeeding at once but for `heldKey`'s,
// which ends only once `gate` is released: a build that ends before the
// manager looks leaves nothing running to look at.
struct Builds {
    // Shared with the builder's lambda, so the test can read the list while the manager holds its
    // own copy of the builder.
    std::shared_ptr<QStringList> keys = std::make_shared<QStringList>();
    // Copied when builder() is called, so it has to be set before that; a later change does not
    // reach a builder already handed out.
    QString heldKey;
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
    DockApps::Builder builder()
    {
        // Captures copies of the two shared pointers and of the key, not `this`, so the builder
        // does not depend on this struct staying alive.
        return [keys = keys, held = heldKey, gate = gate](const ShimBuilder::Spec& spec, const QString&,
                                                          const QString&) -> std::optional<ShimError> {
            // Blocks the calling thread until the test releases the gate, so the manager must run
            // builds off the test's thread. The key is recorded after the wait: a held build shows
            // up in `keys` when it ends, not when it starts.
            if (spec.key == held)
                gate->acquire();
            keys->append(spec.key);
            return std::nullopt;
        };
    }
};

} // namespace

TEST(DockAppsLaunch, StagingCopiesGoAndOtherVersionsAreRebuiltInKeyOrder)
{
    ManagerWorld world;
    test::LogCapture log;
    Builds builds;
    builds.heldKey = QStringLiteral("f");
    // Declared after `world`, so it runs before the world is destroyed. If an assertion leaves the
    // test early, a build still held at the gate can then finish. After a normal run it adds one
    // permit that no build takes.
    const auto releaseAtEnd = qScopeGuard([&builds] { builds.gate->release(); });
    DockApps::Environment environment = world.environment();
    environment.build = builds.builder();
    world.remake(environment);
    // Just the first name has both the staging prefix and the .app suffix. The other two miss one
    // of them each and must survive the launch.
    for (const char* name : {".staging-ab12.app", ".staging-ab12", "Mail.app"})
        ASSERT_TRUE(QDir().mkpath(world.bundlePath(QLatin1String(name))));

    // The host is at 1.4.0, and an app is rebuilt when its entry or its bundle says anything else.
    // So b (entry 1.0), a (bundle without a version), d (empty entry version) and e (bundle 1.3.0)
    // are due, and c, with 1.4.0 on both sides, is not. They are added out of order so that the
    // sorted result below cannot come from insertion order.
    add(world, QStringLiteral("b"), QStringLiteral("1.0"), QStringLiteral("1.4.0"));   // the entry's version
    add(world, QStringLiteral("a"), QStringLiteral("1.4.0"), QString());               // no bundle version
    add(world, QStringLiteral("c"), QStringLiteral("1.4.0"), QStringLiteral("1.4.0")); // current
    add(world, QStringLiteral("d"), QString(), QStringLiteral("1.4.0"));               // a pending update
    add(world, QStringLiteral("e"), QStringLiteral("1.4.0"), QStringLiteral("1.3.0")); // the bundle's version

    // The folder is checked straight after this call, with no event loop in between, so the
    // staging copies must be gone by the time it returns. The rebuilds may end later.
    world.apps().hostLaunched();
    EXPECT_FALSE(QFileInfo::exists(world.bundlePath(QStringLiteral(".staging-ab12.app"))));
    EXPECT_TRUE(QFileInfo::exists(world.bundlePath(QStringLiteral(".staging-ab12"))));
    EXPECT_TRUE(QFileInfo::exists(world.bundlePath(QStringLiteral("Mail.app"))));
    // Four recorded keys are not enough to go on: a key is added just before its build returns,
    // and the manager still has to update the entry and log. Waiting for idle as well covers that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return builds.keys->size() == 4 && !world.apps().busy(); }, 20000));
    EXPECT_EQ(*builds.keys, (QStringList{"a", "b", "d", "e"}));
    // The old version in the log line is the one from the entry, here 1.0, although b's bundle
    // already carried 1.4.0.
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapps: regenerated b 1.0->1.4.0")));
    // A successful rebuild writes the host's version into the entry, which turns d's empty version
    // into 1.4.0 and keeps it from being due again at the next launch.
    EXPECT_EQ(world.apps().registry().entry(QStringLiteral("d"))->hostVersion, QStringLiteral("1.4.0"));

    // While something builds, staging copies stay.
    ASSERT_TRUE(QDir().mkpath(world.bundlePath(QStringLiteral(".staging-cd34.app"))));
    // This is the held key, so its build stays at the gate and the manager is sure to be busy
    // during the second launch.
    add(world, QStringLiteral("f"), QStringLiteral("1.0"), QStringLiteral("1.0"));
    world.apps().regenerateWhenIdle(QStringLiteral("f"));
    ASSERT_TRUE(world.apps().busy());
    world.apps().hostLaunched();
    EXPECT_TRUE(QFileInfo::exists(world.bundlePath(QStringLiteral(".staging-cd34.app"))));
    builds.gate->release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !world.apps().busy(); }, 20000));
}

TEST(DockAppsLaunch, OnlyABundleReallyGoneIsForgotten)
{
    FakeService fake;
    ASSERT_TRUE(fake.isRunning());
    qputenv("NUVARO_API_BASE", fake.baseUrl().toString().toUtf8());
    fake.onRpc(QStringLiteral("desktop_app_handoff_revoke"), FakeReply::json(QJsonObject{{"ok", true}}));
    ManagerWorld world;
    test::LogCapture log;
    world.apps().token = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("host-token"); };
    // Neither app gets a bundle on disk, so both look deleted to a check of the dock-apps folder
    // alone.
    add(world, QStringLiteral("mail"), QStringLiteral("1.4.0"), std::nullopt);
    add(world, QStringLiteral("crm"), QStringLiteral("1.4.0"), std::nullopt);

    // A translocated host touches nothing; nor does a missing dock-apps
    // folder (not mounted yet) make anything deleted.
    world.apps().hostLocationCheck = [] { return false; };
    world.apps().hostLaunched();
    EXPECT_TRUE(log.contains(QStringLiteral("app"),
                             QStringLiteral("dockapps: host not in a stable location, regeneration skipped")));
    world.apps().hostLocationCheck = [] { return true; };
    ASSERT_FALSE(QFileInfo::exists(paths::folder()));
    world.apps().hostLaunched();
    // Both entries outlive two launches: one refused for the host's location, one with the folder
    // absent.
    EXPECT_EQ(world.apps().registry().all().size(), 2);

    // crm was dragged elsewhere: its desktop entry still runs it.
    ASSERT_TRUE(QDir().mkpath(paths::folder()));
    const QString elsewhere = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                              + QStringLiteral("/Elsewhere/CRM.app/Contents/MacOS/nuvaro-desktop");
    ManagerWorld::writeIn(elsewhere, "#!/bin/sh\n");
    // File name and bundle id field both carry crm's id, and the quoted Exec names the script
    // written above. mail gets no such file, which is what separates a moved app from a deleted
    // one in the checks below.
    ManagerWorld::writeIn(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)
                + QStringLiteral("/com.corby.works.nuvarodesktop.app.crm.desktop"),
            "[Desktop Entry]\nType=Application\nName=CRM\nExec=\"" + QFile::encodeName(elsewhere)
                + "\" %u\nX-Nuvaro-BundleID=com.corby.works.nuvarodesktop.app.crm\n");
    const QString mailId = QStringLiteral("com.corby.works.nuvarodesktop.app.mail");
    const platform::AppPaths mailData = *platform::AppPaths::forBundle(mailId);
    // Leftovers of mail, so that the cleanup has a settings file and an icon to take away.
    ManagerWorld::writeIn(mailData.defaultsFile, "{}");
    ManagerWorld::writeIn(paths::iconPath(QStringLiteral("mail")), "png");

    world.apps().hostLaunched();
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapps: crm was moved, left as is")));
    EXPECT_TRUE(world.apps().registry().entry(QStringLiteral("crm")));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapps: mail was deleted, cleaned up")));
    EXPECT_FALSE(world.apps().registry().entry(QStringLiteral("mail")));
    // The registry and the log are settled when hostLaunched() returns, but the revoke travels
    // over HTTP and needs a wait.
    ASSERT_TRUE(fake.waitForRequests(1));
    const QList<test::FakeRequest> revokes = fake.requestsTo(QStringLiteral("/rpc/desktop_app_handoff_revoke"));
    // One request, for mail: the moved crm keeps its handoff.
    ASSERT_EQ(revokes.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(revokes[0].body).object(), (QJsonObject{{"p_app_key", "mail"}}));
    EXPECT_FALSE(QFileInfo::exists(mailData.defaultsFile));
    EXPECT_FALSE(QFileInfo::exists(paths::iconPath(QStringLiteral("mail"))));
}
