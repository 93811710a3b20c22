/*
 * Runs a DriveHost and its DriveBusService inside the test and talks to them through DomainManager
 * and DriveHostEvents, so requests, replies and events cross the session bus. The service compares
 * the caller's executable with a trusted list before it lets a change through to the host. Results
 * come back as a ManagerReply, and changes in the host as signals of DriveHostEvents. Replies and
 * signals both need the event loop, which is why the tests wait by polling and not by blocking.
 * The host keeps its state in a temporary folder, so one test can stop it and open it again with
 * the domains still there.
 */
#include "platform/fileprovider/DomainManager.h"
#include "platform/fileprovider/DriveBus.h"
#include "platform/fileprovider/ItemIdentifiers.h"
#include "platform/fileprovider/host/DriveBusService.h"
#include "platform/fileprovider/host/DriveHost.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>

namespace fp = nuvaro::platform::fp;
using fp::DomainManager;
using fp::ManagerReply;
using fp::host::DriveHost;

namespace {

// Stands for the top folder of a domain; userVisiblePath() turns it into the domain's mount
// folder.
const QString kRoot = QString::fromLatin1(fp::ItemIdentifiers::rootContainer);

// The host and its service on a connection of their own (a client call on
// the same connection would never reach the bus), under a bus name of this
// test's own.
struct DriveBusServiceTest : ::testing::Test {
    // Holds the host's data and home folders. It lives as long as the fixture, so a second start()
    // finds what the first host stored.
    QTemporaryDir dir;
    std::unique_ptr<DriveHost> host;
    // Built on *host and declared after it, so it is destroyed first.
    std::unique_ptr<fp::host::DriveBusService> service;
    // Stays the same for the whole test. Qt returns the existing connection for a name still in
    // use, so it has to be disconnected before start() runs again.
    QString connectionName = nuvaro::test::uniqueName(QStringLiteral("host"));

    // Client calls come from this very process, so trusting its own executable makes the tests
    // count as the application.
    void SetUp() override { start({QCoreApplication::applicationFilePath()}); }
    void TearDown() override
    {
        service.reset();
        QDBusConnection::disconnectFromBus(connectionName);
    }
    // Expects that no host, service or connection from an earlier start is left. The trusted list
    // holds the paths of the executables that may change domains.
    void start(const QStringList& trusted)
    {
        // The d before the unique part keeps the last element of the bus name valid even if that
        // part begins with a digit.
        const QString name = QStringLiteral("com.corby.works.nuvarodesktop.Test.d")
            + nuvaro::test::uniqueName(QString()).remove(QLatin1Char('-'));
        // The service is handed the name directly, but the client calls take none, so this
        // variable is how they find this host and not another.
        qputenv("NUVARO_DRIVE_BUS_NAME", name.toUtf8());
        QString error;
        host = DriveHost::open({dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("home"))}, &error);
        ASSERT_TRUE(host) << error.toStdString();
        service = std::make_unique<fp::host::DriveBusService>(*host, fp::host::BusCallerCheck(trusted));
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        ASSERT_TRUE(service->registerOn(bus, name));
    }
};

// Turns a call with a completion into a returned reply by running the event loop for up to 5 s.
// NoManager is also what a timeout returns, so in a test that expects NoManager only the failed
// check in here tells the two apart.
ManagerReply wait(const std::function<void(DomainManager::Completion)>& call)
{
    std::optional<ManagerReply> reply;
    call([&](const ManagerReply& r) { reply = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000));
    return reply.value_or(ManagerReply{ManagerReply::Outcome::NoManager, {}});
}

// The same for calls that also deliver a value; a timeout gives a default T. Callers have to name
// T, as it cannot be deduced from a lambda.
template <typename T>
std::pair<ManagerReply, T> waitForValue(const std::function<void(DomainManager::ValueCompletion<T>)>& call)
{
    std::optional<std::pair<ManagerReply, T>> reply;
    call([&](const ManagerReply& r, const T& value) { reply.emplace(r, value); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000));
    return reply.value_or(std::pair<ManagerReply, T>{ManagerReply{ManagerReply::Outcome::NoManager, {}}, T{}});
}

// Drops the outcome, so a call that timed out looks like an empty list here, besides failing the
// check in waitForValue().
QList<fp::DomainStatus> list()
{
    return waitForValue<QList<fp::DomainStatus>>([](auto done) { DomainManager::listDomains(done); }).second;
}

} // namespace

TEST_F(DriveBusServiceTest, TheApplicationAddsPausesResumesAndListsDomains)
{
    const fp::Domain domain{QStringLiteral("nuvaro-drive"), QStringLiteral("Nuvaro Drive")};
    fp::DriveHostEvents events;
    // The events have to be listening before the first change, or the count of three at the end
    // would come out short.
    ASSERT_TRUE(events.isListening());
    QSignalSpy changed(&events, &fp::DriveHostEvents::domainsChanged);

    EXPECT_EQ(wait([&](auto done) { DomainManager::add(domain, done); }).outcome, ManagerReply::Outcome::Done);
    const auto manager = DomainManager::forDomain(domain);
    ASSERT_TRUE(manager);
    EXPECT_EQ(wait([&](auto done) { manager->disconnect(QStringLiteral("Paused from the Nuvaro menu"), true, done); }).outcome,
              ManagerReply::Outcome::Done);
    QList<fp::DomainStatus> domains = list();
    ASSERT_EQ(domains.size(), 1);
    EXPECT_EQ(domains[0].domain, domain);
    EXPECT_FALSE(domains[0].connected);
    // Pausing and the user's own switch are separate states: a disconnected domain stays enabled.
    EXPECT_TRUE(domains[0].userEnabled);
    EXPECT_EQ(domains[0].disconnectReason, QStringLiteral("Paused from the Nuvaro menu"));
    EXPECT_TRUE(domains[0].disconnectTemporary);
    // The mount folder is named after the display name, not after the identifier.
    EXPECT_EQ(domains[0].mountPath, dir.filePath(QStringLiteral("home/Nuvaro Drive")));

    // A paused domain refuses re-enumeration as disabled, the answer the
    // application ignores.
    const ManagerReply disabled = wait([&](auto done) { manager->signalEnumerator(kRoot, done); });
    EXPECT_EQ(disabled.outcome, ManagerReply::Outcome::Failed);
    EXPECT_TRUE(disabled.error.isFileProvider(fp::ErrorCode::domainDisabled));

    EXPECT_EQ(wait([&](auto done) { manager->reconnect(done); }).outcome, ManagerReply::Outcome::Done);
    EXPECT_TRUE(list()[0].connected);
    // Set up after the refused request, so it counts only the one that is let through.
    QSignalSpy enumerations(host.get(), &DriveHost::enumerationRequested);
    EXPECT_EQ(wait([&](auto done) { manager->signalEnumerator(kRoot, done); }).outcome, ManagerReply::Outcome::Done);
    EXPECT_EQ(enumerations.size(), 1);
    // The signals travel over the bus apart from the replies, so the last may still be under way
    // although all three calls are answered.
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed.size() >= 3; }, 5000)) << "add, disconnect, reconnect";

    const auto root = waitForValue<QString>([&](auto done) { manager->userVisiblePath(kRoot, done); });
    EXPECT_EQ(root.second, dir.filePath(QStringLiteral("home/Nuvaro Drive")));

    // A domain the host does not serve has no manager.
    const DomainManager other = *DomainManager::forDomain({QStringLiteral("nuvaro-drive-other"), QStringLiteral("x")});
    EXPECT_EQ(wait([&](auto done) { other.reconnect(done); }).outcome, ManagerReply::Outcome::NoManager);
    // An identifier with "../" in it is turned down, and the reply's error carries the errno value
    // as its code.
    EXPECT_EQ(wait([&](auto done) { DomainManager::add({QStringLiteral("../x"), QStringLiteral("x")}, done); }).error.code, EINVAL);
}

TEST_F(DriveBusServiceTest, ErrorsAndProgressReachTheApplicationWhole)
{
    const fp::Domain domain{QStringLiteral("nuvaro-drive"), QStringLiteral("Nuvaro Drive")};
    // Goes to the host directly and not over the bus; an empty optional means there was no error.
    ASSERT_EQ(host->addDomain(domain), std::nullopt);
    auto item = std::make_shared<fp::Item>();
    item->identifier = QStringLiteral("a");
    item->parentIdentifier = kRoot;
    item->filename = QStringLiteral("a.txt");
    ASSERT_TRUE(host->store().applyListedItems(domain.identifier, {item}));
    ASSERT_TRUE(host->store().setMaterialised(domain.identifier, QStringLiteral("a"), true));
    // Listening starts after the domain is set up but before the failure and the upload that the
    // spies are meant to catch.
    fp::DriveHostEvents events;
    QSignalSpy errors(&events, &fp::DriveHostEvents::errorOccurred);
    QSignalSpy pending(&events, &fp::DriveHostEvents::pendingItemsChanged);
    QSignalSpy progress(&events, &fp::DriveHostEvents::progressChanged);

    // An edit the service refuses: the item waits for the user with the
    // extension's own texts, and the application gets them all.
    ASSERT_TRUE(host->store().addFlags(domain.identifier, QStringLiteral("a"), fp::host::SyncFlag::DirtyContent));
    // The flag was written straight into the store, past the host, so the host has to be told that
    // the number of pending items changed.
    host->notePendingChanged(domain.identifier);
    fp::Error refused = fp::Error::fileProvider(fp::ErrorCode::cannotSynchronize);
    refused.description = QStringLiteral("drive_sync_modify refused");
    refused.userInfo.insert(QString::fromLatin1(fp::UserInfoKey::localizedDescription), QStringLiteral("The file is too large"));
    refused.userInfo.insert(QStringLiteral("localizedRecoverySuggestion"), QStringLiteral("Make it smaller"));
    host->requestFailed(domain.identifier, QStringLiteral("a"), fp::host::RequestKind::ModifyContents, refused, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 5000));
    EXPECT_EQ(errors[0][0].toString(), domain.identifier);
    EXPECT_EQ(errors[0][1].toString(), QStringLiteral("a"));
    EXPECT_EQ(errors[0][2].value<fp::Error>(), refused);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pending.isEmpty(); }, 5000));
    // The second argument is the number of waiting items; only "a" has been flagged.
    EXPECT_EQ(pending[0][1].toInt(), 1);

    // A refusal comes back typed, description included.
    const auto manager = DomainManager::forDomain(domain);
    // Fails because of the DirtyContent flag set above: evicting gives up the local content, and
    // the edit in it has not been uploaded.
    const ManagerReply evict = wait([&](auto done) { manager->evictItem(QStringLiteral("a"), done); });
    EXPECT_EQ(evict.outcome, ManagerReply::Outcome::Failed);
    EXPECT_EQ(evict.error.domain, QString::fromLatin1(fp::ErrorDomain::posix));
    EXPECT_EQ(evict.error.code, EBUSY);
    EXPECT_EQ(evict.error.description, QStringLiteral("the file has changes that are not uploaded yet"));

    // Upload progress.
    auto upload = fp::Progress::create(1000);
    const auto ticket = host->beginRequest(domain.identifier, fp::host::RequestKind::Create, QStringLiteral("b"), upload);
    ASSERT_TRUE(ticket);
    upload->setCompletedUnitCount(250);
    // Earlier signals may carry a lower count, so the newest one is looked at until it shows 250.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !progress.isEmpty() && progress.last()[1].value<fp::DomainProgress>().completedUnitCount == 250;
    }, 5000));
    const auto asked = waitForValue<fp::DomainProgress>([&](auto done) { manager->progress(done); });
    // The same state, asked for instead of announced: 1000 and 250 are the total and the completed
    // units of the one running upload.
    EXPECT_EQ(asked.second, (fp::DomainProgress{1, 0, 1000, 250}));
    // The ticket from beginRequest() names the request to close, so it has to be kept until the
    // work is over.
    host->endRequest(domain.identifier, *ticket);
}

TEST_F(DriveBusServiceTest, OnlyOurApplicationMayChangeDomains)
{
    const fp::Domain domain{QStringLiteral("nuvaro-drive"), QStringLiteral("Nuvaro Drive")};
    // This test's executable stands for the application in the fixture;
    // here only another file is trusted.
    service.reset();
    // start() opens the same data folder and the same connection name again, so the old host and
    // connection have to be gone by then.
    host.reset();
    QDBusConnection::disconnectFromBus(connectionName);
    start({QStringLiteral("/bin/true")});
    // Set up on the host itself, since the same request over the bus would be refused here.
    ASSERT_EQ(host->addDomain(domain), std::nullopt);
    // Gives the domain a known paused state, so the checks after the refused calls can tell
    // whether one of them got through.
    ASSERT_EQ(host->disconnect(domain.identifier, QStringLiteral("Paused"), true), std::nullopt);
    const auto refused = waitForValue<QString>([&](auto done) { DomainManager::remove(domain, done); });
    EXPECT_EQ(refused.first.outcome, ManagerReply::Outcome::Failed);
    EXPECT_EQ(refused.first.error.code, EPERM);
    EXPECT_EQ(host->domains().size(), 1u);
    // Every call that changes something is refused the same way.
    const auto manager = DomainManager::forDomain(domain);
    ASSERT_TRUE(manager);
    // The names serve only to tell in a failure message which call it was. The calls run in this
    // order against the same paused domain.
    const std::vector<std::pair<const char*, std::function<void(DomainManager::Completion)>>> calls{
        {"AddDomain", [](auto done) { DomainManager::add({QStringLiteral("nuvaro-drive-2"), QStringLiteral(".config")}, done); }},
        {"DisconnectDomain", [&](auto done) { manager->disconnect(QStringLiteral("x"), false, done); }},
        {"ReconnectDomain", [&](auto done) { manager->reconnect(done); }},
        {"EvictItem", [&](auto done) { manager->evictItem(QStringLiteral("a"), done); }},
        {"SignalErrorResolved", [&](auto done) { manager->signalErrorResolved(fp::Error::fileProvider(fp::ErrorCode::notAuthenticated), done); }},
    };
    for (const auto& [name, call] : calls) {
        const ManagerReply reply = wait(call);
        EXPECT_EQ(reply.outcome, ManagerReply::Outcome::Failed) << name;
        EXPECT_EQ(reply.error.code, EPERM) << name;
    }
    // Stops the test if the count is wrong, because the next lines read element 0. An AddDomain
    // that got through would make it 2.
    ASSERT_EQ(host->domains().size(), 1u);
    // A ReconnectDomain that got through would clear this flag, and a DisconnectDomain would have
    // replaced the reason "Paused" with "x".
    EXPECT_TRUE(host->domains()[0].pause.disconnected);
    EXPECT_EQ(host->domains()[0].pause.disconnectReason, QStringLiteral("Paused"));

    service.reset();
    host.reset();
    QDBusConnection::disconnectFromBus(connectionName);
    // Trusts this executable again. The domain is not added a second time: the new host reads it
    // from the data folder.
    start({QCoreApplication::applicationFilePath()});
    auto item = std::make_shared<fp::Item>();
    item->identifier = QStringLiteral("a");
    item->parentIdentifier = kRoot;
    item->filename = QStringLiteral("draft.txt");
    ASSERT_TRUE(host->store().applyListedItems(domain.identifier, {item}));
    // Writes the local content where the host keeps it for item "a", as the store calls around it
    // record only the item's state.
    QFile blob(*host->files().blobPath(domain.identifier, QStringLiteral("a")));
    ASSERT_TRUE(blob.open(QIODevice::WriteOnly));
    blob.write("unsynced");
    blob.close();
    ASSERT_TRUE(host->store().setMaterialised(domain.identifier, QStringLiteral("a"), true));
    // With the blob and the materialised mark, this makes "draft.txt" a local file whose changes
    // were never uploaded.
    ASSERT_TRUE(host->store().addFlags(domain.identifier, QStringLiteral("a"), fp::host::SyncFlag::DirtyContent));

    const auto removed = waitForValue<QString>([&](auto done) { DomainManager::remove(domain, done); });
    EXPECT_EQ(removed.first.outcome, ManagerReply::Outcome::Done);
    // The value that comes with the reply is the folder where removal left such files. They lie
    // there under their file name, not under the identifier "a".
    EXPECT_EQ(nuvaro::test::fileContents(removed.second + QStringLiteral("/draft.txt")), QByteArray("unsynced"));
    EXPECT_TRUE(host->domains().empty());
}
