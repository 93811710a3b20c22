// Creating and updating dock apps through "pin": the order of the replies,
// the confirmation, the build, pinning, launching and updates.
#include "ManagerWorld.h"

#include "dockapps/DockAppsPaths.h"
#include "platform/desktop/AppBundle.h"
#include "platform/desktop/SingleInstance.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::dockapps;
using nuvaro::test::ManagerWorld;

namespace {

// Builds the whole expected reply, so a comparison also fails on a missing or extra field.
QJsonObject failure(const char* word) { return QJsonObject{{"ok", false}, {"error", word}}; }
QJsonObject success(const char* status) { return QJsonObject{{"ok", true}, {"status", status}}; }

// The bundle id of the dock app with the key "mail". Its launcher in the favourites is this id
// plus ".desktop", and the bus name of a running copy is made from it.
const QString kMailId = QStringLiteral("com.corby.works.nuvarodesktop.app.mail");

DockAppEntry entry(const QString& key) { return ManagerWorld::entry(key); }

// Makes the dock app `key` through the sheet's `choice`; its reply.
std::optional<QJsonObject> create(ManagerWorld& world, const QJsonObject& body, const QString& choice)
{
    std::optional<QJsonObject> reply;
    // Sent without waiting: the reply comes after the sheet is answered, so waiting here would
    // leave nobody to press the button.
    world.send(QStringLiteral("pin"), body, &reply);
    // A choice that can't be made and a reply that doesn't come within 20 s both give an empty
    // optional. It equals no reply object, so the caller's comparison simply fails.
    if (!world.choose(choice))
        return std::nullopt;
    (void)QTest::qWaitFor([&] { return reply.has_value(); }, 20000);
    return reply;
}

// Changes the version in the host's Info.json and keeps the other keys. The function is void
// because ASSERT_TRUE returns from the function it stands in; a failed write ends this helper, not
// the calling test.
void setHostVersion(ManagerWorld& world, const QString& version)
{
    const QString info = world.hostPath() + QStringLiteral("/Contents/Info.json");
    QJsonObject object = QJsonDocument::fromJson(test::fileContents(info)).object();
    object.insert(QStringLiteral("CFBundleShortVersionString"), version);
    ASSERT_TRUE(test::writeFile(info, QJsonDocument(object).toJson()));
}

// An absent info, a missing key and a value that isn't text come back as an empty string, so a
// comparison with a real value fails without a crash.
QString bundleInfo(const QString& bundle, const char* key)
{
    return platform::bundles::infoOf(bundle).value_or(QJsonObject()).value(QLatin1String(key)).toString();
}

} // namespace

// Where it can, the test leaves a later obstacle standing while an earlier one is tried. The reply
// then shows which check came first, not just that both exist.
TEST(DockAppsCreate, RepliesComeInTheOrderOfTheChecks)
{
    ManagerWorld world;
    const QString icon = ManagerWorld::iconPng();
    // Starts true, so the invalid requests below meet two obstacles at once and must still be
    // answered with "invalid".
    bool translocated = true;
    // Captured by reference: changing the local variable later is enough to move the host in and
    // out of a good location.
    world.apps().hostLocationCheck = [&translocated] { return !translocated; };
    // A request with a bad icon is invalid before anything else is looked at.
    const struct {
        const char* name;
        QJsonObject body;
    } invalid[] = {
        {"no key", ManagerWorld::pinBody(QString())},
        {"capital key", ManagerWorld::pinBody(QStringLiteral("Mail"))},
        {"blank label", ManagerWorld::pinBody(QStringLiteral("mail"), QStringLiteral(" \t"))},
        {"label not text", QJsonObject{{"key", "mail"}, {"label", 1}, {"startPath", "/mail"}}},
        {"bad start path", ManagerWorld::pinBody(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("//x"))},
        {"icon not base64", ManagerWorld::pinBody(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("/mail"),
                                                  QStringLiteral("@@@@"))},
        {"icon too small", ManagerWorld::pinBody(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("/mail"),
                                                 ManagerWorld::iconPng(100))},
    };
    for (const auto& c : invalid)
        EXPECT_EQ(world.ask(QStringLiteral("pin"), c.body), failure("invalid")) << c.name;
    EXPECT_TRUE(world.alerts.isEmpty());

    // Carries a valid icon, which gives the later check that cancelling leaves no icon file
    // something to find.
    const QJsonObject mail =
        ManagerWorld::pinBody(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("/mail"), icon);
    EXPECT_EQ(world.ask(QStringLiteral("pin"), mail), failure("translocated"));
    ASSERT_EQ(world.alerts.size(), 1);
    EXPECT_EQ(world.alerts.at(0).first, QStringLiteral("Install Nuvaro Desktop first"));
    translocated = false;

    // The sheet is up: another pin is busy, and so is one while the window
    // is hidden (no sheet then).
    std::optional<QJsonObject> first;
    // The reply stays open in `first` while the sheet is up; the requests made in the meantime
    // must not settle it.
    world.send(QStringLiteral("pin"), mail, &first);
    ASSERT_NE(world.sheet(), nullptr);
    EXPECT_TRUE(world.apps().confirming());
    EXPECT_EQ(world.sheet()->text(), QStringLiteral("Add Mail to the dock?"));
    // For a look at it: NUVARO_DOCKAPPS_PNG_DIR=<folder>.
    if (const QString folder = qEnvironmentVariable("NUVARO_DOCKAPPS_PNG_DIR"); !folder.isEmpty())
        world.sheet()->grab().save(folder + QStringLiteral("/confirmation.png"));
    // Another key than the one being confirmed: the manager as a whole is busy, not just this app.
    EXPECT_EQ(world.ask(QStringLiteral("pin"), ManagerWorld::pinBody(QStringLiteral("crm"))), failure("busy"));
    // The location comes before being busy.
    translocated = true;
    EXPECT_EQ(world.ask(QStringLiteral("pin"), ManagerWorld::pinBody(QStringLiteral("crm"))), failure("translocated"));
    translocated = false;
    // Cancel: nothing is written, not even the icon.
    ASSERT_TRUE(world.choose(QStringLiteral("Cancel")));
    EXPECT_EQ(first, failure("cancelled"));
    EXPECT_FALSE(world.apps().confirming());
    EXPECT_FALSE(QFileInfo::exists(paths::iconPath(QStringLiteral("mail"))));
    EXPECT_TRUE(world.apps().registry().all().isEmpty());

    // Escape is Cancel.
    first.reset();
    world.send(QStringLiteral("pin"), mail, &first);
    ASSERT_NE(world.sheet(), nullptr);
    QTest::keyClick(world.sheet(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.has_value(); }, 5000));
    EXPECT_EQ(first, failure("cancelled"));

    world.window().hide();
    // The location is good and the earlier sheet is gone, which leaves the hidden window as the
    // reason for "busy".
    EXPECT_EQ(world.ask(QStringLiteral("pin"), mail), failure("busy"));
    EXPECT_EQ(world.sheet(), nullptr);
    world.window().show();

    // 24 entries, bundles or not: a new key is over the limit, a registered
    // one is still an update.
    QMap<QString, DockAppEntry> full;
    for (int i = 0; i < DockApps::kMaxApps; ++i)
        full.insert(QStringLiteral("app%1").arg(i), entry(QStringLiteral("app%1").arg(i)));
    // The registry now holds app0 to app23 and no bundles were made, so it is the entries that
    // count. "mail" isn't among them, "app3" is.
    world.apps().registry().setAll(full);
    // Drops the alerts about the location, so that the count below is the limit's alert alone.
    world.alerts.clear();
    EXPECT_EQ(world.ask(QStringLiteral("pin"), mail), failure("limit"));
    ASSERT_EQ(world.alerts.size(), 1);
    EXPECT_EQ(world.alerts.at(0).first, QStringLiteral("You have 24 Nuvaro apps in the dock"));
    EXPECT_EQ(world.alerts.at(0).second,
              QStringLiteral("Remove one in File \u203a Nuvaro Apps in the Dock, then add Mail again."));
    // Answered without a choice on the sheet: an update of a registered key skips the confirmation
    // as well as the limit.
    EXPECT_EQ(world.ask(QStringLiteral("pin"), ManagerWorld::pinBody(QStringLiteral("app3"), QStringLiteral("App 3"),
                                                                      QStringLiteral("/app3"))),
              success("updated"));
}

// Follows one app from the request to a running copy. Pinning and launching may still be under way
// when the reply comes, so the entry and the files are checked at once, while the favourites and
// the launch are waited for.
TEST(DockAppsCreate, KeepInDockMakesPinsAndLaunchesTheApp)
{
    ManagerWorld world;
    test::LogCapture log;
    const QString icon = ManagerWorld::iconPng();
    // The label has spaces around it and the path has its own query; the first must be trimmed,
    // the second kept.
    EXPECT_EQ(create(world, ManagerWorld::pinBody(QStringLiteral("mail"), QStringLiteral(" Mail "),
                                                 QStringLiteral("/mail?box=in"), icon),
                     QStringLiteral("Keep in Dock")),
              success("created"));
    EXPECT_FALSE(world.apps().busy());

    const std::optional<DockAppEntry> made = world.apps().registry().entry(QStringLiteral("mail"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->label, QStringLiteral("Mail"));
    EXPECT_EQ(made->fileName, QStringLiteral("Mail.app"));
    // The path already has a query, so standalone=1 is joined with "&"; a plain /mail would need
    // "?" instead.
    EXPECT_EQ(made->startUrl, QStringLiteral("https://app.nuvaro.test/mail?box=in&standalone=1"));
    EXPECT_EQ(made->hostVersion, QStringLiteral("1.4.0"));
    ASSERT_TRUE(made->iconSha256);
    // The hash covers the decoded image bytes, not the base64 text of the request, and so matches
    // the stored icon file.
    EXPECT_EQ(*made->iconSha256, DockApps::sha256(QByteArray::fromBase64(icon.toLatin1())));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(*made->iconSha256).hasMatch());
    EXPECT_EQ(test::fileContents(paths::iconPath(QStringLiteral("mail"))), QByteArray::fromBase64(icon.toLatin1()));
    const QString bundle = world.bundlePath(QStringLiteral("Mail.app"));
    EXPECT_EQ(bundleInfo(bundle, "NuvaroAppKey"), QStringLiteral("mail"));
    EXPECT_TRUE(QFileInfo::exists(bundle + QStringLiteral("/Contents/Resources/AppIcon.png")));
    // Matched up to "in " and no further, so the test doesn't depend on the rest of the message.
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapps: generated mail in ")));

    // Pinned, then launched from its own bundle.
    EXPECT_TRUE(QTest::qWaitFor([&] { return world.favourites().contains(kMailId + QStringLiteral(".desktop")); },
                                10000));
    // Has its own wait because the favourites can change before the entry is marked.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return world.apps().registry().entry(QStringLiteral("mail"))->pinnedByUs; }, 10000));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapps: pinned mail")));
    ASSERT_TRUE(world.waitForLaunches(1));
    // A launch report is one line with tabs between its fields: the executable's path, then the
    // startup id. value() gives an empty string for a field that isn't there.
    const QStringList launched = world.launchReports().at(0).split(QLatin1Char('\t'));
    EXPECT_EQ(launched.value(0), QFileInfo(platform::bundles::executableIn(bundle)).canonicalFilePath());
    EXPECT_FALSE(launched.value(1).isEmpty()); // with a startup id
}

// There are two ways to end up without a tile: the user didn't ask for one, or the desktop has no
// dock to put it in. Neither stops the app from being created, and in both pinnedByUs must stay
// false.
TEST(DockAppsCreate, OpenAsAppLaunchesWithoutATileAndARefusedPinIsAnAlert)
{
    ManagerWorld world;
    EXPECT_EQ(create(world, ManagerWorld::pinBody(QStringLiteral("mail")), QStringLiteral("Open as App")),
              success("created"));
    // Waiting for the launch first gives a tile added by mistake time to show up before the
    // favourites are checked.
    ASSERT_TRUE(world.waitForLaunches(1));
    EXPECT_TRUE(world.favourites().isEmpty());
    EXPECT_FALSE(world.apps().registry().entry(QStringLiteral("mail"))->pinnedByUs);
    EXPECT_FALSE(QFileInfo::exists(paths::iconPath(QStringLiteral("mail"))));

    // No dock on this desktop: "created" all the same, then the alert.
    DockApps::Environment environment = world.environment();
    // With a schema that isn't there, the favourites can't be changed. The manager gets its
    // environment when it is made, hence the remake.
    environment.desktop.gnomeSchema = QStringLiteral("org.gnome.missing");
    world.remake(environment);
    EXPECT_EQ(create(world, ManagerWorld::pinBody(QStringLiteral("crm"), QStringLiteral("CRM"), QStringLiteral("/crm")),
                     QStringLiteral("Keep in Dock")),
              success("created"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !world.alerts.isEmpty(); }, 10000));
    ASSERT_EQ(world.alerts.size(), 1);
    EXPECT_EQ(world.alerts.at(0).first, QStringLiteral("Couldn't pin CRM"));
    EXPECT_FALSE(world.apps().registry().entry(QStringLiteral("crm"))->pinnedByUs);
}

TEST(DockAppsCreate, AFailedBuildIsItsCodeAndAnAlert)
{
    ManagerWorld world;
    DockApps::Environment environment = world.environment();
    // Takes the place of the real build and fails at once. The kind of error, sign, becomes the
    // word in the reply, while its detail, "verify", appears in the log line below.
    environment.build = [](const ShimBuilder::Spec&, const QString&, const QString&) -> std::optional<ShimError> {
        return ShimError::sign(QStringLiteral("verify"));
    };
    world.remake(environment);
    test::LogCapture log;
    EXPECT_EQ(create(world, ManagerWorld::pinBody(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("/mail"),
                                                 ManagerWorld::iconPng()),
                     QStringLiteral("Keep in Dock")),
              failure("sign"));
    // There is no wait here: the alert must have been raised by the time the failure is reported.
    ASSERT_EQ(world.alerts.size(), 1);
    EXPECT_EQ(world.alerts.at(0).first, QStringLiteral("Couldn't add Mail to the dock"));
    EXPECT_TRUE(world.apps().registry().all().isEmpty());
    // The icon stays for a later try.
    EXPECT_TRUE(QFileInfo::exists(paths::iconPath(QStringLiteral("mail"))));
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapps: generate mail failed: sign(\"verify\")")));
    EXPECT_TRUE(world.favourites().isEmpty());
}

// One app goes through its updates in a row, and the steps build on each other: the launches add
// up from 1 to 3, and the host version goes from 1.4.0 to 1.5.0 and 1.6.0. Moving a step means
// adjusting the counts and versions after it.
TEST(DockAppsCreate, UpdatesLaunchRebuildOrWaitForTheRunningCopy)
{
    ManagerWorld world;
    test::LogCapture log;
    const QJsonObject mail = ManagerWorld::pinBody(QStringLiteral("mail"), QStringLiteral("Mail"),
                                                   QStringLiteral("/mail"), ManagerWorld::iconPng());
    ASSERT_EQ(create(world, mail, QStringLiteral("Open as App")), success("created"));
    ASSERT_TRUE(world.waitForLaunches(1));
    const QString bundle = world.bundlePath(QStringLiteral("Mail.app"));
    // The raw stored value, so a change to whichever field is noticed.
    const auto before = world.defaults().data(QLatin1String(DockAppRegistry::kDefaultsKey));

    // Nothing changed: launched again, nothing written.
    EXPECT_EQ(world.ask(QStringLiteral("pin"), mail), success("exists"));
    EXPECT_TRUE(world.waitForLaunches(2));
    EXPECT_EQ(world.defaults().data(QLatin1String(DockAppRegistry::kDefaultsKey)), before);

    // Another host version: rebuilt with the stored icon, no sheet.
    setHostVersion(world, QStringLiteral("1.5.0"));
    // A request without an icon must not wipe the stored one; the rebuild takes that file instead.
    const QJsonObject withoutIcon = ManagerWorld::pinBody(QStringLiteral("mail"));
    // With the bundle's own copy gone, finding it again further down shows that the bundle was
    // really written anew.
    ASSERT_TRUE(QFile::remove(bundle + QStringLiteral("/Contents/Resources/AppIcon.png")));
    EXPECT_EQ(world.ask(QStringLiteral("pin"), withoutIcon), success("updated"));
    EXPECT_EQ(world.apps().registry().entry(QStringLiteral("mail"))->hostVersion, QStringLiteral("1.5.0"));
    EXPECT_EQ(bundleInfo(bundle, "NuvaroHostVersion"), QStringLiteral("1.5.0"));
    EXPECT_TRUE(QFileInfo::exists(bundle + QStringLiteral("/Contents/Resources/AppIcon.png")));
    EXPECT_TRUE(world.waitForLaunches(3));

    // The stored icon deleted: the rebuilt app has none of its own.
    ASSERT_TRUE(QFile::remove(paths::iconPath(QStringLiteral("mail"))));
    // Another version change makes the same request an update again. With no icon in the request
    // and none stored, nothing is left to put into the bundle.
    setHostVersion(world, QStringLiteral("1.6.0"));
    EXPECT_EQ(world.ask(QStringLiteral("pin"), withoutIcon), success("updated"));
    EXPECT_FALSE(QFileInfo::exists(bundle + QStringLiteral("/Contents/Resources/AppIcon.png")));

    // Running (its name owned): "updated" at once, out of date until the
    // copy quits, then rebuilt.
    QProcess running;
    running.start(test::toolPath(QStringLiteral("nuvaro-test-probe")),
                  {QStringLiteral("application"), platform::SingleInstance::busNameFor(kMailId), QStringLiteral("ignore")});
    // The first output is awaited so that the probe owns the name before the update is sent;
    // otherwise the bundle could be rebuilt at once.
    ASSERT_TRUE(running.waitForReadyRead(10000));
    const QJsonObject renamed =
        ManagerWorld::pinBody(QStringLiteral("mail"), QStringLiteral("Letters"), QStringLiteral("/mail"));
    EXPECT_EQ(world.ask(QStringLiteral("pin"), renamed), success("updated"));
    std::optional<DockAppEntry> waiting = world.apps().registry().entry(QStringLiteral("mail"));
    // The empty version marks the entry as out of date. The registry has the new label already,
    // whereas the bundle keeps the old one as long as the copy runs.
    EXPECT_EQ(waiting->hostVersion, QString());
    EXPECT_EQ(waiting->label, QStringLiteral("Letters"));
    EXPECT_EQ(bundleInfo(bundle, "NuvaroAppLabel"), QStringLiteral("Mail"));
    // The end of the process gives up the bus name, and that is what the pending rebuild waits
    // for.
    running.kill();
    running.waitForFinished(10000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bundleInfo(bundle, "NuvaroAppLabel") == QLatin1String("Letters"); },
                                20000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return world.apps().registry().entry(QStringLiteral("mail"))->hostVersion == QLatin1String("1.6.0"); },
        10000));
    // Nothing stands before the arrow because the entry's version was emptied while the copy ran;
    // 1.6.0 is the host's version now.
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("dockapps: regenerated mail ->1.6.0")));
}

// Two builds must not overlap, even when the user has confirmed the second. The rebuild of "old"
// is held at a semaphore, "mail" is confirmed meanwhile, and the recorded starts and ends show the
// order.
TEST(DockAppsCreate, AConfirmedBuildWaitsForARunningRebuild)
{
    ManagerWorld world;
    // Shared and captured by value, so the three objects outlive the test body should it end early
    // with a build still in progress.
    auto gate = std::make_shared<QSemaphore>();
    auto events = std::make_shared<QStringList>();
    auto mutex = std::make_shared<QMutex>();
    DockApps::Environment environment = world.environment();
    // Must run on another thread than the test: acquire() blocks, and on the test's own thread it
    // would stop the event loop before release() is reached.
    environment.build = [gate, events, mutex](const ShimBuilder::Spec& spec, const QString&,
                                              const QString&) -> std::optional<ShimError> {
        {
            QMutexLocker lock(mutex.get());
            events->append(QStringLiteral("start ") + spec.key);
        }
        // The lock taken in the block above has been given up by now. If it were held during
        // acquire(), seen() would block the test thread and the gate would stay shut.
        if (spec.key == QLatin1String("old"))
            gate->acquire();
        QMutexLocker lock(mutex.get());
        events->append(QStringLiteral("end ") + spec.key);
        return std::nullopt;
    };
    world.remake(environment);
    // Returns a copy made under the lock, because the build appends from its own thread.
    const auto seen = [&] {
        QMutexLocker lock(mutex.get());
        return *events;
    };

    std::optional<QJsonObject> reply;
    world.send(QStringLiteral("pin"), ManagerWorld::pinBody(QStringLiteral("mail")), &reply);
    ASSERT_NE(world.sheet(), nullptr);
    // A rebuild starts while the sheet is up (the rebuild queue looks only
    // at the builds).
    DockAppEntry old = entry(QStringLiteral("old"));
    // Older than the host's 1.4.0, so there is something to rebuild.
    old.hostVersion = QStringLiteral("1.0");
    world.apps().registry().setEntry(QStringLiteral("old"), old);
    world.apps().regenerateWhenIdle(QStringLiteral("old"));
    // The sheet must not be answered before the rebuild has begun, or "mail" could be built first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen() == QStringList{QStringLiteral("start old")}; }, 10000));

    ASSERT_TRUE(world.choose(QStringLiteral("Open as App")));
    // Nothing should happen here, so there is no condition to wait for; the pause gives a build
    // started too early time to be recorded.
    QTest::qWait(200);
    EXPECT_EQ(seen(), QStringList{QStringLiteral("start old")});
    EXPECT_TRUE(world.apps().busy());
    EXPECT_EQ(world.ask(QStringLiteral("unpin"), {{"key", "old"}}), failure("busy"));
    // One release lets the held build go on; "mail" doesn't stop at the gate.
    gate->release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 20000));
    EXPECT_EQ(reply, success("created"));
    EXPECT_EQ(seen(), (QStringList{QStringLiteral("start old"), QStringLiteral("end old"), QStringLiteral("start mail"),
                                   QStringLiteral("end mail")}));
    EXPECT_FALSE(world.apps().busy());
}

// A name can be taken in two places: by an entry in the registry, here Mail.app without a bundle,
// or by a folder on disk, here Inbox.app and Notes.app without entries. Both count, unless the
// holder has the key that is asking.
TEST(DockAppsCreate, FreeFileNames)
{
    ManagerWorld world;
    DockAppEntry mail = entry(QStringLiteral("mail"));
    mail.fileName = QStringLiteral("Mail.app");
    world.apps().registry().setEntry(QStringLiteral("mail"), mail);
    // Makes a bundle folder that no entry knows. With a key it gets an Info.json naming its app;
    // without one it has no info and can't be recognised as the asking app's own.
    const auto leftover = [&](const QString& name, const std::optional<QString>& key) {
        const QString path = world.bundlePath(name);
        ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/Contents")));
        if (key) {
            ASSERT_TRUE(test::writeFile(path + QStringLiteral("/Contents/Info.json"),
                                        QJsonDocument(QJsonObject{{"NuvaroAppKey", *key}}).toJson()));
        }
    };
    leftover(QStringLiteral("Inbox.app"), QStringLiteral("inbox"));
    leftover(QStringLiteral("Notes.app"), std::nullopt);
    // A taken name gets the key in brackets. A slash in the label becomes a hyphen, as it would
    // otherwise split the name into folders. A label of dots leaves nothing usable, so the key
    // becomes the name.
    const struct {
        const char* label;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Mail", "mail", "Mail.app"},          // its own entry's name
        {"Mail", "post", "Mail (post).app"},   // another entry's
        {"Mail/Inbox", "box", "Mail-Inbox.app"},
        {"Inbox", "inbox", "Inbox.app"},       // its own leftover
        {"Inbox", "other", "Inbox (other).app"},
        {"Notes", "notes", "Notes (notes).app"}, // not a bundle of ours
        {"...", "dots", "dots.app"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(world.apps().freeFileName(QLatin1String(c.label), QLatin1String(c.key)), QLatin1String(c.expected))
            << c.label << " " << c.key;
    }
}

TEST(DockAppsCreate, HostVersionsAndLocations)
{
    ManagerWorld world;
    EXPECT_EQ(world.apps().hostVersion(), QStringLiteral("1.4.0"));
    const QString info = world.hostPath() + QStringLiteral("/Contents/Info.json");
    // The version is read from the file again at the next call, so rewriting it is enough. A
    // missing version, like the number in the next case, gives "0" and not the empty string that
    // marks an entry as out of date.
    ASSERT_TRUE(test::writeFile(info, R"({"CFBundleIdentifier": "com.corby.works.nuvarodesktop"})"));
    EXPECT_EQ(world.apps().hostVersion(), QStringLiteral("0"));
    ASSERT_TRUE(test::writeFile(info, R"({"CFBundleShortVersionString": 2})"));
    EXPECT_EQ(world.apps().hostVersion(), QStringLiteral("0"));

    // A new QProcessEnvironment is empty and doesn't take over the variables of the test run, so a
    // TMPDIR or APPIMAGE set there has no effect.
    QProcessEnvironment plain;
    QProcessEnvironment tmpdir;
    tmpdir.insert(QStringLiteral("TMPDIR"), QStringLiteral("/var/scratch/"));
    QProcessEnvironment appImage;
    appImage.insert(QStringLiteral("APPIMAGE"), QStringLiteral("/home/u/Nuvaro.AppImage"));
    // /tmp counts as temporary even without TMPDIR, and TMPDIR adds its own folder. Whole folder
    // names are compared: /tmpfoo is not inside /tmp. With APPIMAGE set, even a path under /opt
    // isn't stable.
    const struct {
        const char* path;
        QProcessEnvironment environment;
        bool stable;
    } cases[] = {
        {"/opt/nuvaro-desktop/lib/nuvaro-desktop/Nuvaro Desktop.app", plain, true},
        {"/usr/lib/nuvaro-desktop/Nuvaro Desktop.app", plain, true},
        {"/home/u/.local/lib/Nuvaro Desktop.app", tmpdir, true},
        {"/tmp/.mount_NuvaroXy/Nuvaro Desktop.app", plain, false},
        {"/tmp/build/Nuvaro Desktop.app", plain, false},
        {"/tmpfoo/Nuvaro Desktop.app", plain, true},
        {"/var/scratch/x/Nuvaro Desktop.app", tmpdir, false},
        {"/opt/Nuvaro Desktop.app", appImage, false},
        {"", plain, false},
        {"relative/Nuvaro Desktop.app", plain, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DockApps::isStableLocation(QLatin1String(c.path), c.environment), c.stable) << c.path;

    EXPECT_EQ(DockApps::sha256("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}
