// Download on demand, item creation and freeing space after uploads, through
// the extension against the fake drive.
#include "ExtensionTestSupport.h"

#include "common/UploadSettings.h"
#include "drive/DriveFileProviderItem.h"
#include "drive/UploadGate.h"
#include "platform/Digest.h"
#include "platform/fileprovider/host/DriveHost.h"

#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

using namespace nuvaro::test;
using namespace std::chrono_literals;
using nuvaro::common::UploadSettings;
using nuvaro::drive::FileProviderExtension;
using nuvaro::drive::SyncRules;

namespace {

// Adds what the download tests look at: the storage object behind a file, the number of signed
// URLs asked for, and the files left in the manager's folder.
class FileProviderContentsTest : public ExtensionFixture {
protected:
    // Uses the row's content key at the time of the call, so a fault has to be injected after the
    // contents were last changed.
    QString storagePath(const QString& fileId) const { return FakeService::objectPath(drive->item(fileId)->contentKey); }
    int signedUrls() const { return calls(QStringLiteral("files_get_signed_url")); }
    // Hidden files are listed too, so a partial download under a dot name would not go unnoticed.
    QStringList temporaryFiles() const { return QDir(manager->temporaryPath()).entryList(QDir::Files | QDir::Hidden); }
};

} // namespace

// ---- Download on demand ----

TEST_F(FileProviderContentsTest, AFileIsDownloadedIntoTheManagersPrivateFolder)
{
    const QString id = drive->addFile(user, std::nullopt, QStringLiteral("notes.txt"), "hello drive");
    // The version the host knows plays no part: the current bytes come.
    drive->replaceFileContent(id, "newer bytes");
    const FetchAnswer answer = fetch(id);
    ASSERT_FALSE(answer.get<2>()) << answer.get<2>()->description.toStdString();
    ASSERT_TRUE(answer.get<0>());
    const QFileInfo path(*answer.get<0>());
    // The file must lie directly in the manager's folder, not in a folder below it.
    EXPECT_EQ(path.absolutePath(), QFileInfo(manager->temporaryPath()).absoluteFilePath());
    // fromString() gives a null id for text that is not a UUID, so this checks that the file has a
    // generated name and not the item's own.
    EXPECT_FALSE(QUuid::fromString(path.fileName()).isNull());
    // Old and new contents are both 11 bytes long, so the size checked below could not tell them
    // apart; only this comparison proves that the current bytes came.
    EXPECT_EQ(nuvaro::test::fileContents(path.filePath()), QByteArray("newer bytes"));
    EXPECT_EQ(answer.get<1>()->filename, QStringLiteral("notes.txt"));
    EXPECT_EQ(answer.get<1>()->documentSize, 11);
    EXPECT_TRUE(answer.progress->isFinished());
    EXPECT_EQ(temporaryFiles(), QStringList{path.fileName()}) << "nothing staged is left behind";
}

TEST_F(FileProviderContentsTest, ARefusedUrlIsFetchedAfreshOnceAndStorageFailuresAreMapped)
{
    const QString id = drive->addFile(user, std::nullopt, QStringLiteral("a.bin"), "abc");

    // A single 403 from storage: the first signed URL is refused and the second one works, hence
    // two URLs for one successful fetch.
    service.injectFault(storagePath(id), Fault::withStatus(403));
    const FetchAnswer refetched = fetch(id);
    ASSERT_FALSE(refetched.get<2>());
    EXPECT_EQ(nuvaro::test::fileContents(*refetched.get<0>()), QByteArray("abc"));
    EXPECT_EQ(signedUrls(), 2);
    EXPECT_EQ(refetched.progress->totalUnitCount(), 200);
    EXPECT_TRUE(refetched.progress->isFinished());
    // Removed by hand, so that the check at the end of the test sees only what the failed
    // downloads leave.
    QFile::remove(*refetched.get<0>());

    struct Case {
        int status;
        int times;
        int urls;
        bool noSuchItem;
    };
    // A 403 is tried once more with a new URL and then given up. A 404 means that the object is
    // gone and is reported as a missing item. A 500 ends this request with the first URL, leaving
    // any further try to the host.
    for (const Case& c : {Case{403, 2, 2, false}, Case{404, 1, 1, true}, Case{500, 1, 1, false}}) {
        // Starts the count of signed URLs again for each case.
        drive->clearCalls();
        service.injectFault(storagePath(id), Fault::withStatus(c.status), c.times);
        const FetchAnswer failed = fetch(id);
        EXPECT_FALSE(failed.get<0>());
        ASSERT_TRUE(failed.get<2>()) << c.status;
        EXPECT_EQ(signedUrls(), c.urls) << c.status;
        if (c.noSuchItem)
            EXPECT_EQ(*failed.get<2>(), fp::Error::nonExistentItem(id));
        else
            EXPECT_EQ(failed.get<2>()->info(fp::UserInfoKey::debugDescription),
                      QStringLiteral("download HTTP %1").arg(c.status));
    }
    EXPECT_TRUE(temporaryFiles().isEmpty()) << "a failed download leaves no file";
}

TEST_F(FileProviderContentsTest, FoldersAndContainersHaveNoContents)
{
    for (const QString& identifier : {kRoot, kTrash, kWorkingSet}) {
        const FetchAnswer answer = fetch(identifier);
        // The containers are known by their identifiers, so they are refused inside the call
        // without a lookup.
        EXPECT_TRUE(answer.beforeReturn);
        EXPECT_EQ(answer.get<2>(), fp::Error::nonExistentItem(identifier));
    }
    EXPECT_TRUE(drive->calls().isEmpty());

    const QString folder = drive->addFolder(user, std::nullopt, QStringLiteral("Docs"));
    const FetchAnswer answer = fetch(folder);
    ASSERT_TRUE(answer.get<2>());
    EXPECT_TRUE(answer.get<2>()->is(fp::ErrorDomain::cocoa, fp::CocoaErrorCode::fileReadUnknown));
    // An ordinary folder is recognised only by its row. That costs one lookup, and the request
    // ends there, before a signed URL is asked for.
    EXPECT_EQ(calls(QStringLiteral("drive_sync_item")), 1);
    EXPECT_EQ(signedUrls(), 0);
}

TEST_F(FileProviderContentsTest, CancellingOrInvalidatingStopsARunningDownload)
{
    const QString id = drive->addFile(user, std::nullopt, QStringLiteral("big.bin"), QByteArray(64, 'x'));
    for (const bool byInvalidate : {false, true}) {
        // Sent in small pieces with 100 ms between them, the body is still under way when the
        // download is stopped below.
        service.injectFault(storagePath(id), Fault::slowBody(QByteArray(64, 'x'), 1, 100ms));
        // The outer optional tells that the completion ran, the inner one whether it carried an
        // error.
        std::optional<std::optional<fp::Error>> error;
        const auto progress = extension->fetchContents(
            id, std::nullopt,
            [&](const std::optional<QString>&, const fp::ItemPtr&, const std::optional<fp::Error>& e) { error = e; });
        // Waits until storage has seen the request, so that the stop hits a running transfer and
        // not one still being prepared.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !service.requestsTo(storagePath(id)).isEmpty(); }, 5000));
        QTest::qWait(150);
        if (byInvalidate)
            extension->invalidate();
        else
            progress->cancel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return error.has_value(); }, 5000));
        ASSERT_TRUE(*error);
        EXPECT_TRUE((*error)->isCancelled()) << (*error)->description.toStdString();
        service.clearFaults();
        // The wait for the request looks in this log. An entry left from the first round would end
        // it at once in the second, and the last check of the test needs an empty log as well.
        service.clearLog();
    }
    EXPECT_TRUE(temporaryFiles().isEmpty());

    // Cancelled before the transfer exists: it is never sent.
    std::optional<std::optional<fp::Error>> early;
    extension->fetchContents(id, std::nullopt,
                             [&](const std::optional<QString>&, const fp::ItemPtr&, const std::optional<fp::Error>& e) {
                                 early = e;
                             })
        ->cancel();
    // The cancel came in the same statement as the fetch, before the event loop ran again, yet the
    // completion still has to be called.
    ASSERT_TRUE(QTest::qWaitFor([&] { return early.has_value(); }, 5000));
    ASSERT_TRUE(*early);
    EXPECT_TRUE((*early)->isCancelled());
    EXPECT_TRUE(service.requestsTo(storagePath(id)).isEmpty());
}

// ---- Creation ----

TEST_F(FileProviderContentsTest, RefusalsAreAnsweredAtOnceWithoutAskingTheService)
{
    const QString bytes = file(QStringLiteral("b"), "bytes");
    const QString empty = file(QStringLiteral("e"), "");
    struct Case {
        fp::Item item;
        std::optional<QString> contents;
        fp::Error error;
    };
    const QString link = QString::fromLatin1(fp::ContentType::symbolicLink);
    // The cases also fix the order of the checks. "._notes.txt" is aimed at the trash but is
    // answered as excluded, so the name is judged before the parent. "local-3" is an identifier
    // the service never gave out, so no folder can be looked up for it.
    const QList<Case> cases{
        {newItem(QStringLiteral(".DS_Store")), bytes, SyncRules::excludedFromSync()},
        {newItem(QStringLiteral("._notes.txt"), kTrash), bytes, SyncRules::excludedFromSync()},
        {newItem(QStringLiteral("link"), kRoot, link), std::nullopt, SyncRules::excludedFromSync()},
        {newItem(QStringLiteral("a.txt"), kTrash), bytes,
         SyncRules::cannotSynchronize(FileProviderExtension::noTrashReason())},
        {newItem(QStringLiteral("a.txt"), kWorkingSet), bytes, fp::Error::nonExistentItem(kWorkingSet)},
        {newItem(QStringLiteral("a.txt"), QStringLiteral("local-3")), bytes,
         fp::Error::nonExistentItem(QStringLiteral("local-3"))},
        {newItem(QStringLiteral("empty.txt")), empty, SyncRules::excludedFromSync()},
        {newItem(QStringLiteral("nothing.txt")), std::nullopt, SyncRules::excludedFromSync()},
    };
    for (const Case& c : cases) {
        // A pending tag is passed in each time, to show that a refusal drops it instead of handing
        // it back.
        const ChangeAnswer answer = create(c.item, c.contents, {}, fp::ItemField::TagData);
        EXPECT_TRUE(answer.beforeReturn) << c.item.filename.toStdString();
        EXPECT_FALSE(answer.get<0>());
        EXPECT_EQ(answer.get<1>(), fp::ChangedFields()) << "failures carry no pending fields";
        EXPECT_EQ(answer.get<3>(), c.error) << c.item.filename.toStdString();
    }
    EXPECT_TRUE(drive->calls().isEmpty());

    // A size that can't be read is not an empty file: the host tries again.
    const ChangeAnswer unreadable = create(newItem(QStringLiteral("gone.txt")), dir.filePath(QStringLiteral("missing")));
    ASSERT_TRUE(unreadable.get<3>());
    // An exclusion would keep the file local for good, while this failure can pass.
    EXPECT_NE(*unreadable.get<3>(), SyncRules::excludedFromSync());
    EXPECT_TRUE(unreadable.get<3>()->is(fp::ErrorDomain::cocoa, fp::CocoaErrorCode::fileWriteUnknown));
}

TEST_F(FileProviderContentsTest, FoldersAreCreatedOnceAndASameNamedFolderIsAdopted)
{
    const QString folder = QString::fromLatin1(fp::ContentType::folder);
    const ChangeAnswer made = create(newItem(QStringLiteral("Docs"), kRoot, folder), std::nullopt, {},
                                     fp::ItemField::Filename | fp::ItemField::TagData);
    ASSERT_FALSE(made.get<3>());
    EXPECT_TRUE(made.get<0>()->isFolder());
    // The name was used for the folder and is settled; the tag is not stored and stays pending.
    EXPECT_EQ(made.get<1>(), fp::ChangedFields(fp::ItemField::TagData));
    EXPECT_TRUE(drive->callsTo(QStringLiteral("drive_sync_create_folder")).first().params.value(QStringLiteral("p_parent_id")).isNull());

    // The service made the folder but the answer was lost: the host's retry
    // finds it, and the drive holds one folder.
    service.injectRpcFault(QStringLiteral("drive_sync_create_folder"), Fault::answerLost());
    // The request fails although the service has the folder, which leaves the two sides
    // disagreeing until the retry.
    const ChangeAnswer lost = create(newItem(QStringLiteral("Inner"), made.get<0>()->identifier, folder));
    ASSERT_TRUE(lost.get<3>());
    // Sent without the option that an item may already exist, so adopting a folder of the same
    // name does not depend on it.
    const ChangeAnswer retried = create(newItem(QStringLiteral("Inner"), made.get<0>()->identifier, folder));
    ASSERT_FALSE(retried.get<3>());
    EXPECT_EQ(drive->children(user, made.get<0>()->identifier).size(), 1);
    // The retry must answer with the folder made the first time, or the host would hold an
    // identifier the drive does not know.
    EXPECT_EQ(retried.get<0>()->identifier, drive->children(user, made.get<0>()->identifier).first().id);

    // A file holding the name is a collision.
    drive->addFile(user, std::nullopt, QStringLiteral("taken"), "x");
    const ChangeAnswer collision = create(newItem(QStringLiteral("taken"), kRoot, folder));
    // There is no folder to adopt here, and a file can't stand in for one.
    EXPECT_EQ(collision.get<3>(), fp::Error::fileProvider(fp::ErrorCode::filenameCollision));
}

TEST_F(FileProviderContentsTest, FilesAreUploadedWithTheirTypeAndProgress)
{
    LogCapture log;
    const ChangeAnswer notes = create(newItem(QStringLiteral("notes"), kRoot, QStringLiteral("text/plain")),
                                      file(QStringLiteral("n"), "0123456789"), {}, fp::ItemField::ContentModificationDate);
    ASSERT_FALSE(notes.get<3>()) << notes.get<3>()->description.toStdString();
    EXPECT_EQ(notes.get<1>(), fp::ChangedFields(fp::ItemField::ContentModificationDate));
    // The name has no extension, so the type comes from the template.
    EXPECT_EQ(drive->item(notes.get<0>()->identifier)->mimeType, QStringLiteral("text/plain"));
    EXPECT_EQ(notes.progress->totalUnitCount(), 10);
    // Units are bytes: the ten digits of the file, counted to the end.
    EXPECT_EQ(notes.progress->completedUnitCount(), 10);
    EXPECT_TRUE(log.contains(QStringLiteral("extension"), QStringLiteral("uploaded %1 (10 B)").arg(notes.get<0>()->identifier)));

    const ChangeAnswer photo = create(newItem(QStringLiteral("photo.jpg"), kRoot, QStringLiteral("text/plain")),
                                      file(QStringLiteral("p"), "jpeg"));
    ASSERT_FALSE(photo.get<3>());
    // The template says text/plain, but the extension .jpg decides.
    EXPECT_EQ(drive->item(photo.get<0>()->identifier)->mimeType, QStringLiteral("image/jpeg"));

    // Above 5 MiB: a multipart upload, into a folder, counted to the end.
    const QString folder = drive->addFolder(user, std::nullopt, QStringLiteral("Big"));
    // 6,291,461 bytes. The five extra ones keep the size off a whole number of mebibytes, so the
    // last part is an uneven one.
    const qint64 size = 6 * 1024 * 1024 + 5;
    QByteArray big(size, '\0');
    // A pattern instead of zeros, so that parts joined in the wrong order or sent twice fail the
    // comparison of the bytes.
    FakeService::fillPattern(big.data(), 0, size);
    const ChangeAnswer large = create(newItem(QStringLiteral("big.bin"), folder), file(QStringLiteral("big"), big));
    ASSERT_FALSE(large.get<3>()) << large.get<3>()->description.toStdString();
    EXPECT_EQ(drive->fileBytes(large.get<0>()->identifier), big);
    EXPECT_EQ(drive->item(large.get<0>()->identifier)->parentId, folder);
    // Shows that the file really went the multipart way; the two small files before it did not
    // complete one.
    EXPECT_EQ(calls(QStringLiteral("files_mpu_complete")), 1);
    EXPECT_EQ(large.progress->completedUnitCount(), size);

    // A commit whose answer was lost leaves one file, and the creation
    // succeeds.
    service.injectRpcFault(QStringLiteral("files_commit_upload"), Fault::answerLost());
    const ChangeAnswer lost = create(newItem(QStringLiteral("once.txt")), file(QStringLiteral("o"), "once"));
    // Unlike the lost answer for a folder, this one is recovered within the same request, so the
    // host sees no error.
    ASSERT_FALSE(lost.get<3>());
    int named = 0;
    // Each match adds one. A second upload after the lost answer would show up here as two.
    for (const FakeDrive::Item& child : drive->children(user, std::nullopt))
        named += child.name == QLatin1String("once.txt");
    EXPECT_EQ(named, 1);
}

TEST_F(FileProviderContentsTest, AReImportUploadsOnlyWhatTheServiceLacks)
{
    const QString existing = drive->addFile(user, std::nullopt, QStringLiteral("r.txt"), "12345");
    const fp::CreateOptions reimport = fp::CreateOption::MayAlreadyExist;

    // Name, size and bytes all agree, so the existing file is taken over and no upload URL is
    // asked for. The URL count is never reset in this test: it goes 0, 1, 2, 2, 3, 3.
    const ChangeAnswer same = create(newItem(QStringLiteral("r.txt")), file(QStringLiteral("s"), "12345"), reimport);
    EXPECT_EQ(same.get<0>()->identifier, existing);
    EXPECT_EQ(calls(QStringLiteral("files_presigned_upload_url")), 0);

    const ChangeAnswer bare = create(newItem(QStringLiteral("r.txt")), std::nullopt, reimport);
    EXPECT_EQ(bare.get<0>()->identifier, existing) << "without contents, any size matches";

    const ChangeAnswer nowhere = create(newItem(QStringLiteral("none.txt")), std::nullopt, reimport);
    // Whether the file exists is only known to the service, so this answer can't come before the
    // call returns.
    EXPECT_FALSE(nowhere.beforeReturn);
    // Nothing on the service and no bytes to send: the answer has neither an item nor an error.
    EXPECT_FALSE(nowhere.get<0>());
    EXPECT_FALSE(nowhere.get<3>());

    // Another size, or other bytes of that size, are another file's: this
    // one goes up.
    const ChangeAnswer other = create(newItem(QStringLiteral("r.txt")), file(QStringLiteral("o"), "longer!"), reimport);
    ASSERT_FALSE(other.get<3>());
    // Seven bytes against five, so the size alone shows that it is another file.
    EXPECT_NE(other.get<0>()->identifier, existing);
    EXPECT_EQ(calls(QStringLiteral("files_presigned_upload_url")), 1);
    // A fresh folder, because the root now holds two files named r.txt and a match there would be
    // ambiguous.
    const QString folder = drive->addFolder(user, std::nullopt, QStringLiteral("f"));
    const QString inFolder = drive->addFile(user, folder, QStringLiteral("r.txt"), "12345");
    // Both files are five bytes long, so a check of the size alone would wrongly adopt the other
    // one.
    const ChangeAnswer sameSize = create(newItem(QStringLiteral("r.txt"), folder), file(QStringLiteral("e"), "abcde"), reimport);
    ASSERT_FALSE(sameSize.get<3>());
    EXPECT_NE(sameSize.get<0>()->identifier, inFolder);
    EXPECT_EQ(calls(QStringLiteral("files_presigned_upload_url")), 2);

    // The bytes an earlier attempt handed over (the file was written to
    // since) make the service's file this create's own: the bytes now
    // follow as a change of it.
    const QString earlier = drive->addFile(user, std::nullopt, QStringLiteral("e.txt"), "sent first");
    // The record is a size and an MD5 digest: "sent first" has 10 bytes. The same record is used
    // for all the creates that follow.
    const QList<fp::SentBytes> sent{{10, nuvaro::platform::Digest::hexOf(nuvaro::platform::Digest::Algorithm::Md5, "sent first")}};
    const ChangeAnswer adopted =
        create(newItem(QStringLiteral("e.txt")), file(QStringLiteral("e2"), "written since"), reimport, {}, sent);
    ASSERT_FALSE(adopted.get<3>());
    EXPECT_EQ(adopted.get<0>()->identifier, earlier);
    // The file now holds "written since", which the service lacks. Leaving the contents pending is
    // what makes the host send them as a change.
    EXPECT_TRUE(adopted.get<1>() & fp::ItemField::Contents);
    EXPECT_EQ(calls(QStringLiteral("files_presigned_upload_url")), 2);
    // Other bytes of the size recorded are another file's.
    const QString another = drive->addFile(user, std::nullopt, QStringLiteral("a.txt"), "sent firsT");
    // "sent firsT" has the recorded 10 bytes but another digest, so the record does not claim it
    // and the file is uploaded as a new one.
    const ChangeAnswer notOurs =
        create(newItem(QStringLiteral("a.txt")), file(QStringLiteral("a2"), "written since"), reimport, {}, sent);
    ASSERT_FALSE(notOurs.get<3>());
    EXPECT_NE(notOurs.get<0>()->identifier, another);
    EXPECT_FALSE(notOurs.get<1>() & fp::ItemField::Contents);
    EXPECT_EQ(calls(QStringLiteral("files_presigned_upload_url")), 3);
    // Emptied since: the service's file takes the emptying; with no such
    // file, the empty file stays local.
    const QString emptied = drive->addFile(user, std::nullopt, QStringLiteral("z.txt"), "sent first");
    const ChangeAnswer empty = create(newItem(QStringLiteral("z.txt")), file(QStringLiteral("z"), ""), reimport, {}, sent);
    ASSERT_FALSE(empty.get<3>());
    // An empty file is normally kept out of the drive, but here the service still holds bytes that
    // this file once had. Adopting it lets the host go on to handle the emptying.
    EXPECT_EQ(empty.get<0>()->identifier, emptied);
    EXPECT_TRUE(empty.get<1>() & fp::ItemField::Contents);
    const ChangeAnswer local = create(newItem(QStringLiteral("y.txt")), file(QStringLiteral("y"), ""), reimport, {}, sent);
    ASSERT_TRUE(local.get<3>());
    // No y.txt exists on the service, so the ordinary rule for empty files applies and no upload
    // is started.
    EXPECT_EQ(local.get<3>()->code, SyncRules::excludedFromSync().code);
    EXPECT_EQ(calls(QStringLiteral("files_presigned_upload_url")), 3);
}

// ---- Many changes at once ----

// A copy of many small files into the drive hands the extension all their
// creates at once. They queue for a few connections kept alive to the
// service instead of opening one each, which a service refuses or answers
// slowly, and no create fails for it.
TEST_F(FileProviderContentsTest, ManySmallFilesShareAFewKeptAliveConnections)
{
    constexpr int kFiles = 300;
    constexpr int kConnections = nuvaro::drive::UploadGate::kChangeTurns;
    auto answered = std::make_shared<QList<std::optional<fp::Error>>>();
    // Calls the extension directly, because create() waits for each answer and would never have
    // more than one request in flight.
    for (int i = 0; i < kFiles; ++i) {
        fp::Item item = newItem(QStringLiteral("file %1.txt").arg(i));
        // Each file needs its own identifier, as the host would give it.
        item.identifier = QStringLiteral("local-%1").arg(i);
        // Sizes run from 1,024 bytes for the first file to 7,004 for the last, all small enough to
        // go up in one piece.
        const QString path = file(QStringLiteral("f%1").arg(i), QByteArray(1024 + i * 20, char('a' + i % 26)));
        extension->createItem(item, {}, path, {}, {},
                              [answered](const fp::ItemPtr&, fp::ChangedFields, bool, const std::optional<fp::Error>& error) {
                                  answered->append(error);
                              });
    }
    // Many more connections than that fail at once, without waiting for
    // the creates a crowded service holds up.
    (void)QTest::qWaitFor([&] { return answered->size() == kFiles || service.connectionsAccepted() > 2 * kConnections; },
                          60000);
    // Counts every connection accepted since the service started, not the ones open at once. A
    // connection closed and opened again for each file would break the limit as well.
    EXPECT_LE(service.connectionsAccepted(), kConnections);
    // A wait that ended early, by timeout or by too many connections, stops the test here, before
    // the answers are read.
    ASSERT_EQ(answered->size(), kFiles);
    for (const std::optional<fp::Error>& error : *answered)
        EXPECT_FALSE(error) << error->description.toStdString();
    // One row per file: no create was lost and none was stored twice.
    EXPECT_EQ(drive->children(user, std::nullopt).size(), kFiles);
}

TEST_F(FileProviderContentsTest, AServiceThatCanNotBeReachedIsOfflineForEveryQueuedCreate)
{
    FakeService gone;
    const QUrl closed = gone.baseUrl();
    // The service was started only to get an address that is now closed, so connecting to it
    // fails.
    gone.stop();
    nuvaro::drive::FileProviderExtension unreachable(fp::Domain{domainId, QStringLiteral("Nuvaro Drive")}, closed);
    // Two full rounds of turns and one more. The last create is answered only if failed ones give
    // their turn back, so a turn kept after a failure would leave this test waiting.
    constexpr int kFiles = 2 * nuvaro::drive::UploadGate::kChangeTurns + 1;
    auto answered = std::make_shared<QList<std::optional<fp::Error>>>();
    for (int i = 0; i < kFiles; ++i) {
        fp::Item item = newItem(QStringLiteral("file %1.txt").arg(i));
        item.identifier = QStringLiteral("local-%1").arg(i);
        unreachable.createItem(item, {}, file(QStringLiteral("f%1").arg(i), "bytes"), {}, {},
                               [answered](const fp::ItemPtr&, fp::ChangedFields, bool, const std::optional<fp::Error>& error) {
                                   answered->append(error);
                               });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered->size() == kFiles; }, 20000));
    // Each one, including those that had to queue, must be told that the server is unreachable and
    // not get some general error.
    for (const std::optional<fp::Error>& error : *answered)
        EXPECT_EQ(error, fp::Error::fileProvider(fp::ErrorCode::serverUnreachable));
}

TEST_F(FileProviderContentsTest, ACreateCancelledWhileItWaitsForItsTurnIsAnsweredAtOnce)
{
    // Every turn held by a create whose first answer is slow.
    constexpr int kTurns = nuvaro::drive::UploadGate::kChangeTurns;
    const QString presign = QStringLiteral("files_presigned_upload_url");
    // Exactly as many delays as there are turns, so each create in the first group holds its turn
    // for three seconds.
    service.injectRpcFault(presign, Fault::delayed(3s), kTurns);
    auto busy = std::make_shared<QList<std::optional<fp::Error>>>();
    for (int i = 0; i < kTurns; ++i) {
        fp::Item item = newItem(QStringLiteral("slow %1.txt").arg(i));
        item.identifier = QStringLiteral("local-%1").arg(i);
        extension->createItem(item, {}, file(QStringLiteral("s%1").arg(i), "slow"), {}, {},
                              [busy](const fp::ItemPtr&, fp::ChangedFields, bool, const std::optional<fp::Error>& error) {
                                  busy->append(error);
                              });
    }
    // Logged as they arrive, before the fake waits.
    const auto arrived = [&] { return service.requestsTo(QStringLiteral("/rpc/") + presign).size(); };
    // The further create may start only when all turns are taken; otherwise it could get one and
    // would not be waiting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived() == kTurns; }, 10000));

    std::optional<std::optional<fp::Error>> waiting;
    const auto progress = extension->createItem(newItem(QStringLiteral("waiting.txt")), {}, file(QStringLiteral("w"), "w"), {}, {},
                                                [&](const fp::ItemPtr&, fp::ChangedFields, bool, const std::optional<fp::Error>& error) {
                                                    waiting = error;
                                                });
    // No event loop runs between the create and this cancel, so the request can have gone no
    // further than the queue.
    progress->cancel();
    // Two seconds, shorter than the three second delay, so an answer in time can't have come from
    // a turn that became free.
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.has_value(); }, 2000));
    EXPECT_EQ(*waiting, fp::Error::cancelled());
    EXPECT_TRUE(busy->isEmpty()) << "answered before any turn was free";
    // A request for the waiting file would raise this count by one.
    EXPECT_EQ(arrived(), kTurns) << "nothing of it reached the service";

    // The cancel must leave the others alone: they all finish once their delays are over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return busy->size() == kTurns; }, 20000));
    for (const std::optional<fp::Error>& error : *busy)
        EXPECT_FALSE(error);
}

// ---- Freeing space ----

TEST_F(FileProviderContentsTest, LargeUploadsAreEvictedAfterThreeThirtyThreeAndOneHundredFiftyThreeSeconds)
{
    LogCapture log;
    UploadSettings::setFreeUpSpace(true);
    // The file below is exactly 10 bytes, so this also shows that a size equal to the threshold is
    // enough.
    UploadSettings::setThresholdBytes(10);
    // The first two evictions fail, which brings out all three tries; the third succeeds.
    manager->refuseEvictions(2);
    const QDateTime start = clock.now();
    const ChangeAnswer made = create(newItem(QStringLiteral("a.bin")), file(QStringLiteral("a"), "0123456789"));
    ASSERT_FALSE(made.get<3>());
    const QString id = made.get<0>()->identifier;
    // The waits run on the manual clock, so more than two minutes of its time pass within this
    // limit of five real seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->evictions().size() == 3; }, 5000));
    QList<qint64> at;
    for (const RecordingManager::Eviction& eviction : manager->evictions()) {
        EXPECT_EQ(eviction.identifier, id);
        at.append(start.secsTo(eviction.at));
    }
    // Measured from before the upload: 3 seconds, then 30 more, then another 120.
    EXPECT_EQ(at, (QList<qint64>{3, 33, 153}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("extension"), QStringLiteral("freed")); }, 5000));
    // One message for each refused try.
    EXPECT_EQ(log.messages(QStringLiteral("extension")).filter(QStringLiteral("not yet")).size(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("extension"), QStringLiteral("freed local copy of %1 (10 B)").arg(id)));

    // One byte short of the threshold, or the setting off: no eviction.
    manager->refuseEvictions(0);
    const ChangeAnswer small = create(newItem(QStringLiteral("b.bin")), file(QStringLiteral("b"), "012345678"));
    // Nine bytes against a threshold of ten.
    ASSERT_FALSE(small.get<3>());
    UploadSettings::setFreeUpSpace(false);
    const ChangeAnswer off = create(newItem(QStringLiteral("c.bin")), file(QStringLiteral("c"), "0123456789"));
    ASSERT_FALSE(off.get<3>());
    // Gives a wrongly scheduled eviction time to happen, since its absence can't be waited for.
    QTest::qWait(100);
    EXPECT_EQ(manager->evictions().size(), 3);
}

TEST_F(FileProviderContentsTest, TheHostsManagerEvictsAnUploadedFile)
{
    namespace host = fp::host;
    // The recording manager has to leave the domain before the host adds the same domain with its
    // own manager.
    fp::Manager::uninstall(manager.get());
    manager.reset();
    QString error;
    auto driveHost = host::DriveHost::open({dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("home"))}, &error);
    ASSERT_TRUE(driveHost) << error.toStdString();
    // An empty answer means that the domain was added.
    ASSERT_EQ(driveHost->addDomain({domainId, QStringLiteral("Nuvaro Drive")}), std::nullopt);
    UploadSettings::setFreeUpSpace(true);
    // Well below the 14 bytes uploaded, so the file qualifies for eviction.
    UploadSettings::setThresholdBytes(4);

    // The host records the new item with its bytes when the creation is
    // answered, as its sync engine does (before the eviction's first try).
    const QByteArray bytes = "uploaded bytes";
    QString id;
    // Set only inside the completion. While it is empty, the wait further down knows that the host
    // has not recorded the file.
    QString blob;
    extension->createItem(newItem(QStringLiteral("a.bin")), {}, file(QStringLiteral("a"), bytes), {}, {},
                          [&](const fp::ItemPtr& made, fp::ChangedFields, bool, const std::optional<fp::Error>& error) {
                              // Inside the completion an assertion leaves only the completion. The
                              // blob path then stays empty, and the wait below fails the test.
                              ASSERT_FALSE(error);
                              id = made->identifier;
                              // The item must be in the store before it can be marked as
                              // materialised below.
                              ASSERT_TRUE(driveHost->store().applyListedItems(domainId, {made}));
                              blob = *driveHost->files().blobPath(domainId, id);
                              QFile out(blob);
                              ASSERT_TRUE(out.open(QIODevice::WriteOnly));
                              out.write(bytes);
                              out.close();
                              ASSERT_TRUE(driveHost->store().setMaterialised(domainId, id, true));
                          });
    // The path is set and the file written within one callback, so when this wait ends the blob is
    // complete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !blob.isEmpty(); }, 5000));
    // Evicting means that the local bytes really disappear from the disk, not only from the host's
    // records.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(blob); }, 5000));
    // The item itself stays in the store, now without local contents, so it can be fetched again
    // on demand.
    EXPECT_FALSE(driveHost->store().item(domainId, id)->materialised);
}
