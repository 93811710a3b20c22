/*
 * Checks how storage use is fetched, saved, worded, drawn and announced when full. In the
 * StorageTest cases a refresh goes from StorageStatus through a real CaptureAPI to a fake local
 * service, whose answer is read into a Quota, saved in Defaults and compared here. These answers
 * arrive asynchronously, so the tests spin the event loop until a condition holds. The plain TEST
 * cases call static functions or use a StorageStatus with no service behind it. The default locale
 * and the current clock are process-wide, so tests that depend on them set them first.
 */
#include "status/ByteCount.h"
#include "status/StorageBarView.h"
#include "status/StorageStatus.h"

#include "capture/client/CaptureAPI.h"
#include "common/SharedSession.h"
#include "common/StorageSignal.h"
#include "platform/Defaults.h"
#include "platform/desktop/DesktopNotifications.h"
#include "platform/ManualClock.h"

#include "support/FakeDrive.h"
#include "support/FakeService.h"
#include "support/LogCapture.h"
#include "support/NotificationServerTurn.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace std::chrono_literals;
using status::StorageBarView;
using status::StorageStatus;
using Quota = StorageStatus::Quota;

namespace {

// Takes the token by value, so the coroutine frame owns its copy for as long as it lives. The
// lambda given to CaptureAPI only calls this function and is no coroutine itself, which keeps its
// captured `this` out of any suspended frame.
QCoro::Task<std::optional<QString>> yieldToken(std::optional<QString> token)
{
    co_return token;
}

// The drive host as a script: a progress to report, and a count of the
// quota-resolved signals.
struct ScriptedDrive : status::StorageDrive {
    // Empty means that the drive has nothing to report, which is how a test starts.
    std::optional<platform::fp::DomainProgress> progress;
    int attached = 0;
    int resolved = 0;
    std::optional<platform::fp::DomainProgress> uploadProgress() override { return progress; }
    void attachProgress() override { ++attached; }
    void quotaResolved() override { ++resolved; }
};

// Member order matters: members are built from top to bottom and destroyed in reverse. `defaults`
// needs the path of `dir`, `api` needs the address of `service`, and `status` comes last so that
// it goes first, while everything its callbacks reach is still alive.
struct StorageTest : ::testing::Test {
    static inline const QString user = QStringLiteral("user-1");
    static inline const QString bearer = QStringLiteral("storage-bearer-51c2");

    void SetUp() override
    {
        // The expected texts use a decimal point, as in "1.5 GB", which a machine's own locale
        // could turn into a comma.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(service.isRunning());
        // The bearer has to be known to the fake drive before the first refresh, because that is
        // how a request is matched to the user whose files and quota are set in the tests.
        service.addModule(drive);
        drive->addUser(bearer, user);
        platform::Clock::setCurrent(&clock);
        status.setRpc([this](QString name, QJsonObject params) { return api.rpc(name, params); });
        status.setDrive(host);
    }
    // The clock is a member of the fixture, so the process-wide pointer to it must be cleared
    // before the fixture is destroyed.
    void TearDown() override { platform::Clock::setCurrent(nullptr); }

    int quotaCalls() const { return drive->callsTo(QString::fromLatin1(StorageStatus::kQuotaRpc)).size(); }
    // Runs the event loop until `done` holds (at most 5 s).
    static bool until(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }
    // Relies on refresh() turning refreshing() on before it returns; otherwise the wait would end
    // at once and the caller would check old values. A timeout here ends only this helper, since
    // ASSERT returns from the function it stands in.
    void refreshAndWait()
    {
        status.refresh();
        ASSERT_TRUE(until([&] { return !status.refreshing(); }));
    }
    // The file in the shared container that holds the last quota event. Writing it directly lets a
    // test choose the event's time and leave out its byte counts.
    static QString eventFile()
    {
        return *common::SharedSession::containerFile(QString::fromLatin1(common::StorageSignal::fileName));
    }

    platform::ManualClock clock;
    QTemporaryDir dir;
    // A new temporary folder for each test means that no quota or notification time is left over
    // from an earlier one.
    platform::Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    test::FakeService service;
    std::shared_ptr<test::FakeDrive> drive = std::make_shared<test::FakeDrive>();
    // Read again whenever the client wants a token, so resetting it in the middle of a test signs
    // the user out.
    std::optional<QString> token = bearer;
    capture::CaptureAPI api{[this] { return yieldToken(token); }, service.baseUrl()};
    std::shared_ptr<ScriptedDrive> host = std::make_shared<ScriptedDrive>();
    StorageStatus status{defaults};
};

} // namespace

TEST(StorageTexts, BytesUsageAndUploads)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Storage texts count in steps of 1024, while fileByteCount counts in steps of 1000.
    constexpr qint64 MB = 1024 * 1024;
    constexpr qint64 GB = 1024 * MB;
    // The smallest unit is MB, so a single byte reads as 0 MB, and negative counts are held at
    // zero. One byte less than 1024 GB rounds to 1024 GB and must then move up a unit, to "1 TB".
    const struct {
        qint64 bytes;
        const char* text;
    } byteCases[] = {
        {0, "0 MB"},          {-5, "0 MB"},          {1, "0 MB"},           {MB / 2, "0.5 MB"},
        {512 * MB, "512 MB"}, {GB * 3 / 2, "1.5 GB"}, {GB + GB / 4, "1.25 GB"}, {GB * 1024 - 1, "1 TB"},
        {GB * 1024 * 3, "3 TB"},
    };
    for (const auto& c : byteCases)
        EXPECT_EQ(StorageStatus::bytes(c.bytes), QString::fromUtf8(c.text)) << c.bytes;

    // An unknown quota shows only the bare word, while a known quota of zero is still spelled out
    // in numbers.
    EXPECT_EQ(StorageStatus::usageText(std::nullopt), QStringLiteral("Storage"));
    EXPECT_EQ(StorageStatus::usageText(Quota{0, 0}), QStringLiteral("0 MB of 0 MB used"));
    EXPECT_EQ(StorageStatus::usageText(Quota{-3, 2 * GB}), QStringLiteral("0 MB of 2 GB used"));

    // Percentages are cut, not rounded: 0.429 gives 42 and 0.999 gives 99, so 100% does not appear
    // before the last byte. Without a fraction the text ends in an ellipsis instead.
    const struct {
        StorageStatus::Uploads uploads;
        const char* text;
    } uploadCases[] = {
        {{1, 0.3}, "Uploading 1 file · 30%"},
        {{1, std::nullopt}, "Uploading 1 file…"},
        {{3, 0.429}, "Uploading 3 files · 42%"},
        {{2, 0.999}, "Uploading 2 files · 99%"},
    };
    for (const auto& c : uploadCases)
        EXPECT_EQ(StorageStatus::uploadsText(c.uploads), QString::fromUtf8(c.text));

    // The quota code is found inside a longer server message, after the name of the call that
    // failed.
    EXPECT_TRUE(StorageStatus::isQuotaError(
        capture::CaptureError::server(QStringLiteral("files_presigned_upload_url: quota_exceeded"))));
    EXPECT_FALSE(StorageStatus::isQuotaError(capture::CaptureError::signedOut()));
}

TEST(StorageTexts, QuotaValuesAndTheirSavedForm)
{
    // A total of zero gives the fraction 0 instead of a division by zero, and does not count as
    // full. Beyond that the fraction is held between 0 and 1, so 120 of 100 gives 1 and -5 of 100
    // gives 0.
    EXPECT_EQ(Quota({0, 0}).fraction(), 0);
    EXPECT_FALSE(Quota({0, 0}).isFull());
    EXPECT_EQ(Quota({120, 100}).fraction(), 1);
    EXPECT_TRUE(Quota({100, 100}).isFull());
    EXPECT_EQ(Quota({-5, 100}).fraction(), 0);

    // The first number is 2^53 + 1, which a double cannot hold, and the second is the largest
    // qint64. Both survive only if the saved form keeps whole integers from end to end.
    const Quota big{9'007'199'254'740'993, 9'223'372'036'854'775'807};
    EXPECT_EQ(Quota::decoded(big.encoded()), big);
    // The saved form is read more strictly than a service answer: a missing key, a fraction or a
    // number in quotes makes the whole value unreadable, though quotaInteger accepts the last two.
    for (const char* json : {R"({"used":1})", R"({"used":1.5,"total":2})", R"({"used":"1","total":2})", "[1,2]", "x"})
        EXPECT_FALSE(Quota::decoded(json)) << json;
}

TEST(StorageTexts, AnswerNumbersReadAs64BitIntegers)
{
    // Numbers may come as JSON numbers or as decimal strings with an optional sign. A fractional
    // number is cut, 12.9 to 12, but the string "1.5" is refused, as are spaces, trailing letters
    // and booleans. Values beyond qint64 give nothing instead of wrapping: the string one above
    // the maximum and 1e300 both end as nullopt.
    const struct {
        QJsonValue value;
        std::optional<qint64> expected;
    } cases[] = {
        {QJsonValue(1000), 1000},
        {QJsonValue(QStringLiteral("123")), 123},
        {QJsonValue(QStringLiteral("+7")), 7},
        {QJsonValue(QStringLiteral("-7")), -7},
        {QJsonValue(12.9), 12},
        {QJsonValue(qint64(9'007'199'254'740'993)), 9'007'199'254'740'993},
        {QJsonValue(QStringLiteral("9223372036854775807")), 9'223'372'036'854'775'807},
        {QJsonValue(QStringLiteral("9223372036854775808")), std::nullopt},
        {QJsonValue(1e300), std::nullopt},
        {QJsonValue(QString()), std::nullopt},
        {QJsonValue(QStringLiteral(" 12")), std::nullopt},
        {QJsonValue(QStringLiteral("12a")), std::nullopt},
        {QJsonValue(QStringLiteral("1.5")), std::nullopt},
        {QJsonValue(true), std::nullopt},
        {QJsonValue(QJsonValue::Null), std::nullopt},
        {QJsonValue(QJsonValue::Undefined), std::nullopt},
    };
    // The value is wrapped in an array because a QJsonDocument holds only an array or an object at
    // its top level.
    for (const auto& c : cases)
        EXPECT_EQ(status::quotaInteger(c.value), c.expected) << QJsonDocument(QJsonArray{c.value}).toJson().constData();
}

TEST_F(StorageTest, RefreshStoresTheServiceQuotaAndKeepsItThroughFailures)
{
    drive->setQuota(user, 1000);
    drive->addFile(user, std::nullopt, QStringLiteral("a.bin"), QByteArray(123, 'a'));
    // Capturing starts before the first refresh, so the later count of exactly two lines also
    // shows that the successful and the dropped refresh log nothing.
    test::LogCapture log;
    refreshAndWait();
    EXPECT_EQ(status.quota(), Quota({123, 1000}));
    EXPECT_EQ(defaults.data(QLatin1String(StorageStatus::kLastQuotaKey)), Quota({123, 1000}).encoded());
    // A new StorageStatus has no RPC yet, so its quota can only come from the saved form.
    EXPECT_EQ(StorageStatus(defaults).quota(), Quota({123, 1000}));

    // A refresh while one runs is dropped.
    service.injectRpcFault(QString::fromLatin1(StorageStatus::kQuotaRpc), test::Fault::delayed(300ms));
    // The 300 ms delay keeps the first call open while the second is made.
    status.refresh();
    status.refresh();
    ASSERT_TRUE(until([&] { return !status.refreshing(); }));
    // One call from the first refresh and one from the pair above; a third would mean that the
    // second of the pair was queued or sent.
    EXPECT_EQ(quotaCalls(), 2);

    // Failures: logged, quota kept.
    service.injectRpcFault(QString::fromLatin1(StorageStatus::kQuotaRpc), test::Fault::withStatus(500));
    // An HTTP error and an answer with unreadable numbers take different paths but must end alike.
    // "many" is no integer, so the whole answer is refused, even though its quota_bytes is fine.
    refreshAndWait();
    service.onRpc(QString::fromLatin1(StorageStatus::kQuotaRpc),
                  test::FakeReply::json(QJsonObject{{QStringLiteral("used_bytes"), QStringLiteral("many")},
                                                    {QStringLiteral("quota_bytes"), 1000}}));
    refreshAndWait();
    EXPECT_EQ(status.quota(), Quota({123, 1000}));
    const QStringList lines = log.messages(QStringLiteral("app"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("storage: quota status failed: server(\"files_user_quota_status HTTP 500")));
    EXPECT_EQ(lines[1], QStringLiteral("storage: quota status failed: server(\"files_user_quota_status: bad response\")"));

    // Signed out empties the quota and its saved form.
    token.reset();
    // Being signed out is not treated as a failure. If the saved form stayed, the next
    // StorageStatus built on these defaults would bring the old numbers back.
    refreshAndWait();
    EXPECT_EQ(status.quota(), std::nullopt);
    EXPECT_FALSE(defaults.contains(QLatin1String(StorageStatus::kLastQuotaKey)));
}

TEST_F(StorageTest, AnswersInOtherShapesAreReadOrRefused)
{
    const struct {
        QJsonValue answer;
        std::optional<Quota> expected;
    } cases[] = {
        {QJsonObject{{QStringLiteral("used_bytes"), QStringLiteral("123")}, {QStringLiteral("quota_bytes"), 1000}},
         Quota{123, 1000}},
        {QJsonObject{{QStringLiteral("used_bytes"), 99.7}, {QStringLiteral("quota_bytes"), 1000}}, Quota{99, 1000}},
        {QJsonObject{{QStringLiteral("quota_bytes"), 1000}}, std::nullopt},
        {QJsonArray{1, 2}, std::nullopt},
        {QJsonValue(QJsonValue::Null), std::nullopt},
    };
    for (const auto& c : cases) {
        // A refused answer keeps the quota that was there before, and a new StorageStatus starts
        // from the saved one. Without this removal the {99, 1000} of the second case would still
        // be there in the third, which expects nothing.
        defaults.remove(QLatin1String(StorageStatus::kLastQuotaKey));
        StorageStatus fresh(defaults);
        fresh.setRpc([this](QString name, QJsonObject params) { return api.rpc(name, params); });
        service.onRpc(QString::fromLatin1(StorageStatus::kQuotaRpc), test::FakeReply::json(c.answer));
        fresh.refresh();
        ASSERT_TRUE(until([&] { return !fresh.refreshing(); }));
        EXPECT_EQ(fresh.quota(), c.expected) << QJsonDocument(QJsonArray{c.answer}).toJson().constData();
    }
}

// An event is settled by the first refresh that finds room, and it stays open for as long as the
// answers say full.
TEST_F(StorageTest, RoomAgainResolvesEachDriveQuotaEventOnce)
{
    drive->setQuota(user, 1000);
    drive->addFile(user, std::nullopt, QStringLiteral("a.bin"), QByteArray(10, 'a'));
    refreshAndWait();
    EXPECT_EQ(host->resolved, 0); // no event yet

    // The event itself says 1000 of 1000, but the service now answers 10 of 1000. It is the new
    // answer that decides, so the first refresh resolves the event and the second finds it already
    // settled.
    ASSERT_TRUE(test::writeFile(eventFile(), R"({"at":"2026-12-16T10:00:00Z","usedBytes":1000,"quotaBytes":1000})"));
    refreshAndWait();
    refreshAndWait();
    EXPECT_EQ(host->resolved, 1);

    // Still full: nothing is resolved.
    ASSERT_TRUE(test::writeFile(eventFile(), R"({"at":"2026-12-16T11:00:00Z"})"));
    // The file of 10 bytes now fills the quota exactly, so the new event has to wait.
    drive->setQuota(user, 10);
    refreshAndWait();
    EXPECT_EQ(status.quota(), Quota({10, 10}));
    EXPECT_EQ(host->resolved, 1);
    // With room again, the event left open above is resolved without having been written a second
    // time.
    drive->setQuota(user, 1000);
    refreshAndWait();
    EXPECT_EQ(host->resolved, 2);
}

// The guard compares the manual clock with a saved time. With T as the first report, the later
// ones come at T+10, T-10 and T+31 minutes, and only the last passes.
TEST_F(StorageTest, FullReportsPassOncePerHalfHour)
{
    test::LogCapture log;
    drive->setQuota(user, 0);
    status.quotaExceeded(std::nullopt, std::nullopt);
    ASSERT_TRUE(until([&] { return log.contains(QStringLiteral("app"), QStringLiteral("storage: full")); }));
    EXPECT_EQ(quotaCalls(), 1);
    // Zero of zero is not full by isFull(), yet the report goes on: it rests on the refused
    // upload, not on the quota fetched afterwards.
    EXPECT_EQ(status.quota(), Quota({0, 0}));
    EXPECT_EQ(log.messages(QStringLiteral("app")), QStringList{QStringLiteral("storage: full, but notifications are off")});
    // The time is saved even though no notification could be shown, so the guard holds with
    // notifications off as well.
    const auto saved = defaults.string(QLatin1String(StorageStatus::kFullNotifiedAtKey));
    ASSERT_TRUE(saved);

    clock.advance(10min);
    status.quotaExceeded(1, 2);
    // A call that should not happen cannot be waited for, so the test gives a stray one 100 ms of
    // real time to arrive before it counts.
    QTest::qWait(100);
    EXPECT_EQ(quotaCalls(), 1);
    EXPECT_EQ(defaults.string(QLatin1String(StorageStatus::kFullNotifiedAtKey)), saved);

    // A saved time in the future (the clock went back) holds the guard too.
    clock.advance(-20min);
    status.quotaExceeded(1, 2);
    QTest::qWait(100);
    EXPECT_EQ(quotaCalls(), 1);

    clock.advance(41min);
    status.quotaExceeded(1, 2);
    ASSERT_TRUE(until([&] { return quotaCalls() == 2; }));
}

// Nothing here calls quotaExceeded(): once start() has run, the signal alone must lead to the
// notification.
TEST_F(StorageTest, TheDriveProcessNoticeShowsTheFullNotification)
{
    test::NotificationServerTurn turn;
    ASSERT_TRUE(turn.held());
    test::LogCapture log;
    platform::DesktopNotifications center;
    status.setNotifications(&center);
    // With no RPC there is no quota to fetch, so the notification has to manage with what the
    // report carries.
    status.setRpc({});
    status.start();
    // The factor is widened to qint64 first, because 5 * 1024^3 is 5,368,709,120 and does not fit
    // in an int.
    common::StorageSignal::reportQuotaExceeded(qint64(5) * 1024 * 1024 * 1024, qint64(5) * 1024 * 1024 * 1024);
    ASSERT_TRUE(until([&] { return log.contains(QStringLiteral("app"), QStringLiteral("storage: full")); }));
    EXPECT_EQ(log.messages(QStringLiteral("app")), QStringList{QStringLiteral("storage: full notification shown")});
    EXPECT_TRUE(center.isShown(QString::fromLatin1(StorageStatus::notificationIdentifier)));
    // The desktop's notification server is outside this process, so the notification would stay on
    // screen after the test unless its removal is waited for.
    QCoro::waitFor(center.remove(QString::fromLatin1(StorageStatus::notificationIdentifier)));
}

TEST(StorageNotification, TitleActionsAndResponses)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(StorageStatus::fullNotification(std::nullopt).title, QStringLiteral("Your Nuvaro storage is full"));
    const platform::Notification full = StorageStatus::fullNotification(Quota{5LL << 30, 5LL << 30});
    EXPECT_EQ(full.title, QStringLiteral("Your Nuvaro storage is full — 5 GB of 5 GB used"));
    EXPECT_EQ(full.identifier, QStringLiteral("nuvaro-storage-full"));
    ASSERT_EQ(full.actions.size(), 2);
    EXPECT_EQ(full.actions[1].key, QStringLiteral("nuvaro.get-more-storage"));

    QTemporaryDir dir;
    platform::Defaults defaults(dir.filePath(QStringLiteral("d.json")));
    StorageStatus status(defaults);
    int opened = 0;
    status.setOnOpenStoragePage([&] { ++opened; });
    // A response for another identifier is left unhandled so that its owner can take it.
    // Dismissing the full notification counts as handled but opens nothing, while a click on its
    // body or on its button opens the page once.
    const struct {
        const char* identifier;
        const char* action;
        bool handled;
        int opens;
    } cases[] = {
        {"nuvaro-example.com-tag", "default", false, 0},
        {"nuvaro-storage-full", "default", true, 1},
        {"nuvaro-storage-full", "nuvaro.get-more-storage", true, 1},
        {"nuvaro-storage-full", "dismiss", true, 0},
    };
    for (const auto& c : cases) {
        opened = 0;
        EXPECT_EQ(status.handleNotificationResponse(QLatin1String(c.identifier), QLatin1String(c.action)), c.handled);
        EXPECT_EQ(opened, c.opens) << c.identifier << " " << c.action;
    }
}

TEST_F(StorageTest, AnUploadThatEndsAsksForTheQuota)
{
    drive->setQuota(user, 1000);
    refreshAndWait();
    const QUuid id = status.recorderUploadBegan(123);
    // The file must be in the drive before the upload is reported as ended, because the end is
    // what triggers the request that should already count it.
    drive->addFile(user, std::nullopt, QStringLiteral("movie.mp4"), QByteArray(123, 'm'));
    status.recorderUploadEnded(id);
    ASSERT_TRUE(until([&] { return status.quota() == Quota({123, 1000}); }));
    // An id that ended already is no upload.
    status.recorderUploadEnded(id);
    // Checked right after the call, since a refresh started by the repeated id would show at once;
    // the count below confirms that none was sent.
    EXPECT_FALSE(status.refreshing());
    EXPECT_EQ(quotaCalls(), 2);
}

TEST_F(StorageTest, UploadsAddTheDriveAndTheApplicationsOwn)
{
    status.setRpc({}); // no quota asked when an upload ends
    EXPECT_EQ(status.uploads(), std::nullopt);
    const QUuid a = status.recorderUploadBegan(100);
    status.recorderUploadProgressed(a, 30);
    // Progress for an unknown id is dropped; if it were added, the fraction would no longer be 30
    // of 100.
    status.recorderUploadProgressed(QUuid::createUuid(), 50);
    EXPECT_EQ(status.uploads(), StorageStatus::Uploads({1, 0.3}));

    // A negative size still counts as one upload but adds no bytes. Once `a` has ended the total
    // is zero, so there is no fraction to show.
    const QUuid empty = status.recorderUploadBegan(-4);
    status.recorderUploadEnded(a);
    EXPECT_EQ(status.uploads(), StorageStatus::Uploads({1, std::nullopt}));
    status.recorderUploadEnded(empty);

    // The drive: files left, bytes done capped at the total.
    host->progress = platform::fp::DomainProgress{3, 1, 1000, 400};
    // Three files with one done leaves two, and 400 of 1000 bytes gives 0.4.
    EXPECT_EQ(status.uploads(), StorageStatus::Uploads({2, 0.4}));
    host->progress = platform::fp::DomainProgress{2, 2, 1000, 400}; // bytes still moving
    // All files are counted as done but 600 bytes are missing, so one file is still shown instead
    // of none.
    EXPECT_EQ(status.uploads(), StorageStatus::Uploads({1, 0.4}));
    host->progress = platform::fp::DomainProgress{2, 2, 1000, 1000}; // done
    EXPECT_EQ(status.uploads(), std::nullopt);
    host->progress = platform::fp::DomainProgress{1, 0, 100, 500};
    const QUuid b = status.recorderUploadBegan(100);
    status.recorderUploadProgressed(b, 250); // more than its size
    // The drive reports 500 of 100 bytes and the application 250 of 100. Held at their sizes they
    // make 200 of 200, which is 1.0; uncapped they would give 3.75.
    EXPECT_EQ(status.uploads(), StorageStatus::Uploads({2, 1.0}));

    status.attachDriveProgress();
    EXPECT_EQ(host->attached, 1);
}

TEST(StorageBar, LayoutFollowsTheQuota)
{
    using Tint = StorageBarView::Layout::Tint;
    // A view 240 wide leaves a track of 208 after 16 on each side, so 95% fills 197.6. Any use
    // above zero gets at least 5, the height of the bar, so that one byte of a huge quota still
    // shows. The same minimum applies to 5 of 0, which keeps the accent tint because a total of
    // zero is not full.
    const struct {
        std::optional<Quota> quota;
        qreal fill;
        Tint tint;
    } cases[] = {
        {std::nullopt, 0, Tint::Accent},     {Quota{0, 0}, 0, Tint::Accent},
        {Quota{1, 1LL << 40}, 5, Tint::Accent}, {Quota{50, 100}, 104, Tint::Accent},
        {Quota{95, 100}, 197.6, Tint::Orange}, {Quota{100, 100}, 208, Tint::Red},
        {Quota{120, 100}, 208, Tint::Red},    {Quota{5, 0}, 5, Tint::Accent},
    };
    for (const auto& c : cases) {
        const StorageBarView::Layout parts = StorageBarView::layout(c.quota, 240);
        EXPECT_EQ(parts.track, QRectF(16, 2, 208, 5));
        EXPECT_NEAR(parts.fill.width(), c.fill, 1e-9);
        EXPECT_EQ(parts.tint, c.tint);
    }
    // A width of 20 is less than the two margins together, so the track is held at zero instead of
    // turning negative.
    EXPECT_EQ(StorageBarView::layout(Quota{1, 2}, 20).track.width(), 0);
}

TEST(StorageBar, DrawsTrackAndFill)
{
    QPalette palette;
    palette.setColor(QPalette::Highlight, QColor(0, 122, 255));
    const QImage image = StorageBarView::image(Quota{95, 100}, palette, 240, 2.0);
    // Writes the picture for a person to look at; the checks below do not depend on it.
    if (const QByteArray out = qgetenv("NUVARO_RENDER_DIR"); !out.isEmpty())
        image.save(QString::fromLocal8Bit(out) + QStringLiteral("/storage-bar.png"));
    // At a scale of 2, pixel row 9 lies at 4.5, inside the bar's 2 to 7. The fill ends at 213.6,
    // near pixel 427, and the track at pixel 448, so column 440 meets only the track.
    EXPECT_EQ(image.size(), QSize(480, 22));
    EXPECT_EQ(image.pixelColor(100, 9), QColor(255, 149, 0));  // filled, orange
    EXPECT_EQ(image.pixelColor(440, 9).alpha(), 26);            // the bare track
    EXPECT_EQ(image.pixelColor(100, 2).alpha(), 0);             // above the bar
}
