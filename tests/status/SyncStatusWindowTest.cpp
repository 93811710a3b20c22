/*
 * Checks the Sync Status window, the model behind it and the link to the drive host. The model
 * combines the shared session, the pause flag, the uploads and quota in StorageStatus, and what a
 * fake drive host answers; the window shows the result and refreshes it on a timer while open.
 * Host answers are asynchronous, so the tests wait for a text or a signal before they compare. The
 * window controller outlives the call that shows it, so tests that open it delete it before the
 * fixture goes.
 */
#include "common/SharedSession.h"
#include "common/UploadSettings.h"
#include "platform/Defaults.h"
#include "status/ByteCount.h"
#include "status/HostStorageDrive.h"
#include "status/StorageStatus.h"
#include "status/SyncStatusModel.h"
#include "status/SyncStatusWindow.h"

#include "DriveHostFixture.h"

#include <QDialog>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

using nuvaro::common::SharedSession;
using nuvaro::common::UploadSettings;
using nuvaro::platform::fp::DomainProgress;
using nuvaro::platform::fp::DomainStatus;
using nuvaro::status::StorageStatus;
using nuvaro::status::SyncStatusModel;
using nuvaro::status::SyncStatusWindowController;
using State = SyncStatusModel::State;

namespace {

// Writes the shared session directly, which is where a refresh looks to tell whether someone is
// signed in.
void signIn()
{
    SharedSession::write(SharedSession::Session(QStringLiteral("token"), std::nullopt, QStringLiteral("u"),
                                                QDateTime::currentDateTimeUtc()));
}

// The model reaches `paused`, the counters and `storage` through `this` and a plain pointer, so it
// must be gone before the fixture is. The pause flag is asked for through a callback, so a test
// can simply set it and refresh.
struct SyncStatusTest : nuvaro::test::FakeHostFixture {
    StorageStatus storage{nuvaro::platform::Defaults::standard()};
    bool paused = false;
    int opened = 0;
    int toggled = 0;
    int modelsMade = 0;

    std::unique_ptr<SyncStatusModel> makeModel()
    {
        ++modelsMade;
        return std::make_unique<SyncStatusModel>([this] { return paused; }, [this] { ++opened; },
                                                 [this] { paused = !paused, ++toggled; }, &storage);
    }

    // Refreshes `model` and waits for the drive host's answer.
    static void refreshed(SyncStatusModel& model)
    {
        // A signed-in refresh announces two changes, first what is known locally and then the
        // host's answer, while a signed-out one has only the first. The connection is made before
        // refresh() because the first change can arrive during that call.
        int changes = 0;
        const auto connection = QObject::connect(&model, &SyncStatusModel::changed, [&] { ++changes; });
        model.refresh();
        const bool signedOut = !SharedSession::read();
        EXPECT_TRUE(QTest::qWaitFor([&] { return changes >= (signedOut ? 1 : 2); }, 5000));
        // The handler refers to the local counter, so it must not stay connected once this
        // function has returned.
        QObject::disconnect(connection);
    }

    // Looks the label up by object name on each call, so it reads what the window shows now. A
    // missing label gives a text of its own, which fails a comparison visibly instead of crashing.
    QString text(const char* name) const
    {
        const auto* label = SyncStatusWindowController::current()->window()->findChild<QLabel*>(QLatin1String(name));
        return label ? label->text() : QStringLiteral("<none>");
    }
};

void renderTo(QWidget* window, const QString& state)
{
    // Pictures are saved only when the variable names a folder; the tests pass or fail the same
    // either way.
    if (const QByteArray folder = qgetenv("NUVARO_SYNC_STATUS_PNG_DIR"); !folder.isEmpty())
        window->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/sync-status-") + state + QStringLiteral(".png"));
}

} // namespace

TEST(FileByteCount, ReadsAsFileManagersShowSizes)
{
    // These sizes count in steps of 1000, unlike the storage texts. 999,999,999 bytes round to
    // 1000 MB and therefore move up to "1 GB", and only a count of exactly one is singular.
    const std::pair<qint64, const char*> cases[] = {
        {-5, "0 bytes"}, {1, "1 byte"}, {999, "999 bytes"}, {1000, "1 KB"}, {100'000'000, "100 MB"},
        {1'500'000'000, "1.5 GB"}, {999'999'999, "1 GB"}, {2'000'000'000'000, "2 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(nuvaro::status::fileByteCount(bytes), QString::fromUtf8(text)) << bytes;
}

TEST_F(SyncStatusTest, TheStateFollowsTheSignInTheHostAndThePause)
{
    auto model = makeModel();
    // Signed out is known at once.
    model->refresh();
    EXPECT_EQ(model->state(), State::SignedOut);
    EXPECT_EQ(model->uploadsText(), QStringLiteral("Nothing waiting"));
    EXPECT_EQ(model->freeUpSpaceText(), QStringLiteral("Off"));

    signIn();
    struct Case {
        bool listed;
        bool paused;
        int uploads;
        State state;
        const char* uploadsText;
    };
    // Being absent from the host's list outweighs the rest, and a pause changes only the wording
    // of waiting uploads. The uploads below have size 0, so the last case has no percentage and
    // ends in an ellipsis.
    const Case cases[] = {
        {false, false, 0, State::OffInFinder, "Nothing waiting"},
        {true, false, 0, State::Syncing, "Up to date"},
        {true, true, 3, State::Paused, "3 files waiting — resume to upload"},
        {true, true, 1, State::Paused, "1 file waiting — resume to upload"},
        {true, false, 1, State::Syncing, "Uploading 1 file…"},
    };
    for (const Case& c : cases) {
        host.listed = c.listed ? QList<DomainStatus>{nuvaro::test::FakeDriveHost::served()} : QList<DomainStatus>{};
        // Has to be set before the refresh, which asks for it through the callback.
        paused = c.paused;
        QList<QUuid> uploads;
        for (int i = 0; i < c.uploads; ++i)
            uploads << storage.recorderUploadBegan(0);
        refreshed(*model);
        EXPECT_EQ(model->state(), c.state) << c.uploadsText;
        EXPECT_EQ(model->uploadsText(), QString::fromUtf8(c.uploadsText));
        // Uploads that were left running would add up over the cases: the three of one case and
        // the one of the next would read as four.
        for (const QUuid& id : uploads)
            storage.recorderUploadEnded(id);
    }

    UploadSettings::setFreeUpSpace(true);
    UploadSettings::setThresholdBytes(250'000'000);
    // The setting is read when the text is asked for, so no refresh is needed between the change
    // and this check.
    EXPECT_EQ(model->freeUpSpaceText(), QStringLiteral("Files over 250 MB"));
}

TEST_F(SyncStatusTest, OneWindowRefreshedEverySecondWhileOpen)
{
    signIn();
    host.listed[0].mountPath = QStringLiteral("/home/someone/Nuvaro Drive");
    // Never ended in this test: the same upload is what later reads as one file waiting. It has a
    // size but no progress, hence the 0% below.
    storage.recorderUploadBegan(100);
    SyncStatusWindowController::show([this] { return makeModel(); });
    SyncStatusWindowController* controller = SyncStatusWindowController::current();
    ASSERT_NE(controller, nullptr);
    QDialog* window = controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Sync Status"));
    EXPECT_TRUE(controller->isRefreshing());
    // The host's answer names the drive's folder.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("explanation").contains(QStringLiteral("/home/someone/Nuvaro Drive")); }, 5000));
    EXPECT_EQ(text("stateTitle"), QStringLiteral("Syncing"));
    EXPECT_EQ(text("uploadsValue"), QStringLiteral("Uploading 1 file · 0%"));
    // No RPC is set, so the quota stays unknown and the row falls back to the bare word.
    EXPECT_EQ(text("storageValue"), QStringLiteral("Storage"));
    auto* pause = window->findChild<QPushButton*>(QStringLiteral("pauseButton"));
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(pause->text(), QStringLiteral("Pause Sync"));
    renderTo(window, QStringLiteral("syncing"));

    // The pause button acts and the window follows at once.
    pause->click();
    EXPECT_EQ(toggled, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("stateTitle") == QStringLiteral("Paused"); }, 5000));
    EXPECT_EQ(pause->text(), QStringLiteral("Resume Sync"));
    EXPECT_EQ(text("uploadsValue"), QStringLiteral("1 file waiting — resume to upload"));
    renderTo(window, QStringLiteral("paused"));

    // A change elsewhere shows within a second.
    SharedSession::clear();
    // Nothing here asks for a refresh, so only the window's own timer can notice the lost session;
    // three seconds leave room for more than one tick.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("stateTitle") == QStringLiteral("Not signed in"); }, 3000));
    EXPECT_FALSE(pause->isVisible());
    renderTo(window, QStringLiteral("signed-out"));

    window->findChild<QPushButton*>(QStringLiteral("openButton"))->click();
    // Opening the drive works while signed out as well, when the pause button is hidden.
    EXPECT_EQ(opened, 1);

    // Return presses Done: the window hides and stops refreshing.
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(controller->isRefreshing());

    // Showing again reuses the window and its model, refreshed at once.
    signIn();
    // The factory is passed again but must not run, since the hidden window still has its model.
    SyncStatusWindowController::show([this] { return makeModel(); });
    EXPECT_EQ(modelsMade, 1);
    EXPECT_EQ(SyncStatusWindowController::current(), controller);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(controller->isRefreshing());
    // The pause flag was never switched back, so signing in again leads to Paused, not Syncing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("stateTitle") == QStringLiteral("Paused"); }, 3000));
    // The controller survives a closed window, and its model points into this fixture, so it has
    // to go before the fixture does.
    delete controller;
}

TEST_F(SyncStatusTest, StorageUsedIsAskedWhenTheWindowOpensAndWhenAnUploadEnds)
{
    // The service's quota answer, and the drive's uploads, as a script.
    struct Drive : nuvaro::status::StorageDrive {
        std::optional<DomainProgress> progress;
        std::optional<DomainProgress> uploadProgress() override { return progress; }
        void attachProgress() override {}
        void quotaResolved() override {}
    };
    auto drive = std::make_shared<Drive>();
    // Replaces the link to the real host, so the test decides when one of the drive's uploads has
    // finished.
    storage.setDrive(drive);
    // Captured by reference and changed before each trigger, so the new amount can appear only if
    // the quota was really asked for again.
    qint64 used = 23'000'000;
    int asked = 0;
    storage.setRpc([&](QString, QJsonObject) -> QCoro::Task<nuvaro::capture::CaptureResult<QJsonValue>> {
        ++asked;
        co_return QJsonValue(QJsonObject{{QStringLiteral("used_bytes"), used},
                                         {QStringLiteral("quota_bytes"), 100'000'000'000LL}});
    });
    // Compares with the text that StorageStatus itself would give. The amounts are far enough
    // apart to differ after rounding: 60,000,000 and 61,000,000 bytes are about 57.2 and 58.2 MB.
    const auto shows = [&](qint64 bytes) {
        const QString expected = StorageStatus::usageText(StorageStatus::Quota{bytes, 100'000'000'000LL});
        return QTest::qWaitFor([&] { return text("storageValue") == expected; }, 5000);
    };
    signIn();

    SyncStatusWindowController::show([this] { return makeModel(); });
    EXPECT_TRUE(shows(used));
    // The refresh each second must not ask the service; opening the window does so once.
    EXPECT_EQ(asked, 1);

    // An upload of the application's own ends.
    used = 48'000'000;
    // The upload begins and ends within one statement, so no timed refresh can see it running. The
    // new amount has to come from the end itself.
    storage.recorderUploadEnded(storage.recorderUploadBegan(25'000'000));
    EXPECT_TRUE(shows(used));

    // One of the drive's uploads ends.
    drive->progress = DomainProgress{2, 0, 2000, 0};
    const int before = asked;
    // A finished drive upload shows only as a drop in the files left, here from 2 to 1. The window
    // must have seen the 2 first, or there would be nothing to compare with.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("uploadsValue").contains(QStringLiteral("2 files")); }, 5000));
    used = 60'000'000;
    drive->progress = DomainProgress{2, 1, 2000, 1000};
    EXPECT_TRUE(shows(used));
    // One finished file asks once.
    EXPECT_EQ(asked, before + 1);

    // Opening the window again asks again.
    SyncStatusWindowController::current()->window()->hide();
    used = 61'000'000;
    SyncStatusWindowController::show([this] { return makeModel(); });
    EXPECT_TRUE(shows(used));
    // The RPC refers to locals of this test while `storage` belongs to the fixture and lives
    // longer, so it is taken away before they go out of scope.
    storage.setRpc({});
    delete SyncStatusWindowController::current();
}

TEST_F(SyncStatusTest, StorageStatusReadsTheDrivesProgressAndReportsRoomAgain)
{
    nuvaro::status::HostStorageDrive drive;
    // Nothing is known until attachProgress() has been called and the host has answered.
    EXPECT_FALSE(drive.uploadProgress());
    host.progress = DomainProgress{4, 1, 4000, 1000};
    drive.attachProgress();
    ASSERT_TRUE(QTest::qWaitFor([&] { return drive.uploadProgress().has_value(); }, 5000));
    EXPECT_EQ(*drive.uploadProgress(), host.progress);

    // Pushed by the host as it changes.
    const DomainProgress pushed{2, 2, 10, 10};
    // Built by hand and sent over the fake host's own connection. host.progress stays as it was,
    // so seeing the pushed value proves that it came with the signal and not from asking again.
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(nuvaro::platform::fp::DriveBus::path),
                                                     QLatin1String(nuvaro::platform::fp::DriveBus::interface),
                                                     QStringLiteral("ProgressChanged"));
    // The domain's identifier comes first and the progress map second, in the order the receiver
    // reads them.
    signal << nuvaro::status::DriveDomain::identifier() << nuvaro::platform::fp::DriveBus::progressToMap(pushed);
    ASSERT_TRUE(hostBus.send(signal));
    ASSERT_TRUE(QTest::qWaitFor([&] { return drive.uploadProgress() == pushed; }, 5000));

    drive.quotaResolved();
    // quotaResolved() returns before the host has handled the call, so the test waits until the
    // fake host has recorded it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.calls.contains(QStringLiteral("resolved nuvaro-drive -1003")); }, 5000));
}
