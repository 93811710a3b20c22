// The extension's routing of identifiers, item lookups, the operation frame's
// cancellation and the reaction to a new session.
#include "ExtensionTestSupport.h"

#include "drive/DriveEnumerator.h"
#include "drive/DriveFileProviderItem.h"

#include "support/LogCapture.h"

using namespace nuvaro::test;
using nuvaro::common::SharedSession;
using nuvaro::drive::DriveEnumerator;
using nuvaro::drive::DriveFileProviderItem;
using nuvaro::drive::FileProviderExtension;

namespace {

using FileProviderExtensionTest = ExtensionFixture;

// The cast is to a reference, so an enumerator of another type throws std::bad_cast and fails the
// test instead of comparing a wrong kind. The pointer itself must not be null.
DriveEnumerator::Kind kindOf(const std::shared_ptr<fp::Enumerator>& enumerator)
{
    return dynamic_cast<const DriveEnumerator&>(*enumerator).kind();
}

} // namespace

TEST_F(FileProviderExtensionTest, IdentifiersAreRoutedWithoutAskingTheServiceWhereTheyNameNothingThere)
{
    // The root is answered inside the call, with a progress of 0 units; a lookup that goes to the
    // service has 1 unit, as the next test checks.
    const ItemAnswer root = item(kRoot);
    EXPECT_TRUE(root.beforeReturn);
    EXPECT_EQ(root.get<0>(), DriveFileProviderItem::root());
    EXPECT_FALSE(root.get<1>());
    EXPECT_EQ(root.progress->totalUnitCount(), 0);

    // Two container identifiers and two strings that are not UUIDs share one outcome: no item, and
    // an error that carries the identifier exactly as it was passed.
    for (const QString& identifier : {kWorkingSet, kTrash, QStringLiteral("not-a-uuid"), QStringLiteral("../etc")}) {
        const ItemAnswer answer = item(identifier);
        EXPECT_TRUE(answer.beforeReturn);
        EXPECT_FALSE(answer.get<0>());
        EXPECT_EQ(answer.get<1>(), fp::Error::nonExistentItem(identifier)) << identifier.toStdString();
    }

    using Kind = DriveEnumerator::Kind;
    // This test adds no such folder, so the UUID form alone has to be enough for a container
    // enumerator.
    const QString folder = QStringLiteral("0B7C8A8E-1111-4222-8333-944455556666");
    EXPECT_EQ(kindOf(extension->enumerator(kRoot).value()), Kind::container(std::nullopt));
    EXPECT_EQ(kindOf(extension->enumerator(kWorkingSet).value()), Kind::workingSet());
    EXPECT_EQ(kindOf(extension->enumerator(kTrash).value()), Kind::empty());
    EXPECT_EQ(kindOf(extension->enumerator(folder).value()), Kind::container(folder));
    const auto refused = extension->enumerator(QStringLiteral("local-7"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), fp::Error::nonExistentItem(QStringLiteral("local-7")));
    // Has to stay last, since it covers the item lookups and the enumerators above together.
    EXPECT_TRUE(drive->calls().isEmpty());
}

TEST_F(FileProviderExtensionTest, AServerIdIsLookedUpLaterAndFailuresGoThroughTheSyncRules)
{
    const QString file = drive->addFile(user, std::nullopt, QStringLiteral("a.txt"), "abc");
    const ItemAnswer found = item(file);
    EXPECT_FALSE(found.beforeReturn);
    EXPECT_EQ(found.count, 1);
    ASSERT_TRUE(found.get<0>());
    EXPECT_EQ(found.get<0>()->filename, QStringLiteral("a.txt"));
    EXPECT_EQ(found.get<0>()->documentSize, 3);
    EXPECT_EQ(found.progress->totalUnitCount(), 1);

    // A trashed item gives the same error as an identifier that names nothing.
    drive->trashItem(file);
    const ItemAnswer gone = item(file);
    EXPECT_EQ(gone.get<1>(), fp::Error::nonExistentItem(file));

    // A refused sign-in reaches the host as not authenticated (after the
    // client's one refresh).
    drive->revokeToken(QStringLiteral("tok-1"));
    // Needs a fresh file: the first is in the trash, so its lookup could end in nonExistentItem
    // and hide the sign-in error.
    const ItemAnswer refused = item(drive->addFile(user, std::nullopt, QStringLiteral("b.txt"), "b"));
    ASSERT_TRUE(refused.get<1>());
    EXPECT_TRUE(refused.get<1>()->isFileProvider(fp::ErrorCode::notAuthenticated));
}

TEST_F(FileProviderExtensionTest, CancellingTheProgressEndsAWaitingLookupWithTheCancellation)
{
    const QString file = drive->addFile(user, std::nullopt, QStringLiteral("a.txt"), "abc");
    // The delay is twice the 5 second wait below, so an answer within that wait must come from the
    // cancellation and not from the service.
    service.injectRpcFault(QStringLiteral("drive_sync_item"), Fault::delayed(std::chrono::seconds(10)));
    // The outer optional tells whether the handler has run, the inner one whether it was given an
    // error.
    std::optional<std::optional<fp::Error>> answer;
    int answers = 0;
    const auto progress = extension->item(file, [&](const fp::ItemPtr& found, const std::optional<fp::Error>& error) {
        ++answers;
        EXPECT_FALSE(found);
        answer = error;
    });
    // Cancelling only after the request has arrived makes sure that a lookup in flight is ended,
    // not one that has yet to start.
    ASSERT_TRUE(service.waitForRequests(1));
    progress->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    ASSERT_TRUE(*answer);
    EXPECT_TRUE((*answer)->isCancelled());
    // Leaves time for a second answer to show up; the handler must run exactly once.
    QTest::qWait(50);
    EXPECT_EQ(answers, 1);
}

TEST_F(FileProviderExtensionTest, ANewSessionResolvesSignInAndAsksForTheWorkingSetWhileTheExtensionLives)
{
    SharedSession::post(QString::fromLatin1(SharedSession::changedNotification));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->signalledContainers().isEmpty(); }, 5000));
    // The wait above watches only the signalled containers, so the sign-in error has to be
    // resolved by the time the working set is signalled.
    EXPECT_EQ(manager->resolvedErrors(), QList<fp::Error>{fp::Error::fileProvider(fp::ErrorCode::notAuthenticated)});
    EXPECT_EQ(manager->signalledContainers(), QStringList{kWorkingSet});

    LogCapture log;
    extension.reset();
    SharedSession::post(QString::fromLatin1(SharedSession::changedNotification));
    // The absence of a reaction can't be waited for, so a fixed time has to pass. The count of 1
    // below is the signal from the first notice.
    QTest::qWait(300);
    EXPECT_EQ(manager->signalledContainers().size(), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("extension"), QStringLiteral("session changed")));
}
