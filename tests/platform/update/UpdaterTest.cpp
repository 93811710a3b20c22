/*
 * Runs the updater end to end against a local HTTPS fake, after checking version comparison and
 * feed parsing as plain functions. The fixture holds the feed and package bytes that the fake
 * serves; a typical test sets them, builds and starts an Updater, runs a check, then reads the
 * Recorder and the download folder. Reply handlers and test bodies share those bytes under one
 * mutex. Scheduling tests read the sleeps kept by a ManualClock instead of waiting for days. The
 * fixture builds a genuine package before each test, so dpkg-deb must be installed.
 */
#include "platform/update/Appcast.h"
#include "platform/Defaults.h"
#include "platform/update/Ed25519.h"
#include "platform/ManualClock.h"
#include "platform/update/Updater.h"
#include "support/FakeService.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace nuvaro::platform;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeRequest;
using nuvaro::test::FakeService;
using namespace std::chrono_literals;

namespace {

// `extra` goes in as raw XML between the version and the enclosure, so it must be well-formed and
// may use the nuvaro: prefix.
QByteArray itemXml(const QString& version, const QUrl& package, qint64 length, const QByteArray& signature,
                   const QString& extra = {})
{
    // One arg() call with all the values replaces the markers in a single pass. Chained calls
    // would scan the inserted text again and could take a URL escape such as %20 for a marker.
    return QStringLiteral("<item><title>Nuvaro Desktop %1</title><nuvaro:version>%1</nuvaro:version>%5"
                          "<enclosure url=\"%2\" length=\"%3\" type=\"application/vnd.debian.binary-package\""
                          " nuvaro:edSignature=\"%4\"/></item>")
        .arg(version, package.toString(QUrl::FullyEncoded), QString::number(length), QString::fromLatin1(signature.toBase64()), extra)
        .toUtf8();
}

// The channel's own link is the page that items without a link fall back to. Empty `items` still
// gives a well-formed feed, which the scheduling tests use for checks that download nothing.
QByteArray feedXml(const QByteArray& items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" xmlns:nuvaro=\""
        + QByteArray(Appcast::kNamespace)
        + "\"><channel><title>Nuvaro Desktop</title><link>https://nuvaro.example/download</link>" + items
        + "</channel></rss>";
}

// A real Debian package of `version`, as the release tooling builds one,
// with a payload large enough to take several reads.
QByteArray debianPackage(const QString& version)
{
    // Removed with all its contents on return, which is why the finished package is handed back as
    // bytes and not as a path.
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("root"));
    QDir().mkpath(root + QStringLiteral("/DEBIAN"));
    QDir().mkpath(root + QStringLiteral("/opt/nuvaro"));
    nuvaro::test::writeFile(root + QStringLiteral("/DEBIAN/control"),
                            "Package: nuvaro-desktop\nVersion: " + version.toUtf8()
                                + "\nArchitecture: all\nMaintainer: Nuvaro <dev@nuvaro.example>\n"
                                  "Description: Nuvaro Desktop\n");
    // Joins the digits of 0, 7919, 15838 and so on until at least 70000 bytes are there, so the
    // content is varied yet the same on every run.
    QByteArray payload;
    for (int i = 0; payload.size() < 70000; ++i)
        payload += QByteArray::number(i * 7919);
    nuvaro::test::writeFile(root + QStringLiteral("/opt/nuvaro/payload"), payload);
    const QString deb = folder.filePath(QStringLiteral("p.deb"));
    QProcess build;
    // Root ownership is written into the archive without the test running as root, and -Znone
    // leaves the payload uncompressed, so the package stays larger than 70000 bytes.
    build.start(QStringLiteral("dpkg-deb"), {QStringLiteral("--root-owner-group"), QStringLiteral("-Znone"),
                                             QStringLiteral("--build"), root, deb});
    // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions that
    // return void.
    EXPECT_TRUE(build.waitForFinished(30000) && build.exitCode() == 0) << build.readAllStandardError().toStdString();
    QFile file(deb);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Takes both callback roles, so a test can tell what the delegate heard from what the user was
// shown. Tests reset it by assigning a fresh Recorder in place; the updater keeps pointing at the
// same object.
struct Recorder : UpdaterDelegate, UpdaterUserDriver {
    // Also receives NoUpdateFound, so an entry here does not by itself mean that something failed.
    QList<int> aborts;
    QStringList found;
    int notFound = 0;
    QList<QUrl> pages;
    QStringList ready;
    QList<int> shownErrors;

    void updaterDidAbort(const UpdaterError& error) override { aborts.append(error.code); }
    void updaterDidFindValidUpdate(const AppcastItem& item) override { found.append(item.displayVersion); }
    void showUpdateNotFound() override { ++notFound; }
    void showUpdateAvailable(const AppcastItem& item) override { pages.append(item.releasePage); }
    void showUpdateReady(const AppcastItem&, const QString& path) override { ready.append(path); }
    void showUpdaterError(const UpdaterError& error) override { shownErrors.append(error.code); }
};

// A TLS fake that serves a feed and packages, signed with a key made here.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeService::Options options;
        options.scheme = FakeService::Scheme::Https;
        service = std::make_unique<FakeService>(options);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // server.
        ASSERT_TRUE(service->isRunning());
        // Must be set before a test builds its updater, so that the fake's certificate can be
        // accepted. Each SetUp overwrites the value with the path of its own server.
        qputenv("NUVARO_EXTRA_CA_FILE", service->caCertificatePath().toUtf8());
        keys = Ed25519::generate();
        package = debianPackage(QStringLiteral("1.3.0"));
        // The handler reads `feed` when a request comes in, so a test can change the feed between
        // two checks without registering the route again.
        service->on("GET", QStringLiteral("/appcast.xml"), [this](const FakeRequest&) {
            QMutexLocker lock(&mutex);
            return FakeReply::raw(feed, "application/rss+xml");
        });
        // Any name below /dl/ gets the same bytes, which leaves tests free to put odd file names
        // into the feed.
        service->on("GET", QStringLiteral("/dl/(.+)"), [this](const FakeRequest&) {
            QMutexLocker lock(&mutex);
            return FakeReply::raw(served, "application/vnd.debian.binary-package");
        });
        // The genuine 1.3.0 package is the default answer; a test that needs other bytes calls
        // setServed() before its check.
        setServed(package);
        ASSERT_TRUE(downloads.isValid());
    }

    QUrl url(const QString& path) const { return service->baseUrl().resolved(QUrl(path)); }

    void setFeed(const QByteArray& xml)
    {
        QMutexLocker lock(&mutex);
        feed = xml;
    }
    void setServed(const QByteArray& bytes)
    {
        QMutexLocker lock(&mutex);
        served = bytes;
    }

    // The updater is given plain pointers to the clock, the defaults and the recorder, so these
    // must outlive it. Tests therefore declare a clock before the updater. Settings in `defaults`
    // are written before start().
    std::unique_ptr<Updater> makeUpdater(Clock* clock = nullptr)
    {
        Updater::Options options;
        options.feedUrl = url(QStringLiteral("/appcast.xml"));
        options.publicKeyBase64 = keys.publicKey.toBase64();
        // Equal to 1.2 under compareVersions(), so a feed or package that says 1.2 is not newer,
        // while 1.3 is.
        options.currentVersion = QStringLiteral("1.2.0");
        options.systemVersion = QStringLiteral("12");
        options.defaults = &defaults;
        // The fixture does not create this folder, so the permissions a test finds on it are not
        // the fixture's doing.
        options.downloadDir = downloads.filePath(QStringLiteral("updates"));
        options.clock = clock;
        auto updater = std::make_unique<Updater>(options);
        updater->setDelegate(&recorder);
        updater->setUserDriver(&recorder);
        return updater;
    }

    // Runs the user's check to its end.
    void check(Updater& updater)
    {
        // The spy exists before the check starts, and its count is looked at first: had the signal
        // come during the call, wait() alone would sit out its 20 seconds for another one.
        QSignalSpy finished(&updater, &Updater::checkFinished);
        updater.checkForUpdates();
        ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    }

    // Hidden files count too, so a partial download under a dotted name would show up. A folder
    // that does not exist gives an empty list.
    QStringList packagesLeft() const
    {
        return QDir(downloads.filePath(QStringLiteral("updates"))).entryList(QDir::Files | QDir::Hidden);
    }

    std::unique_ptr<FakeService> service;
    Ed25519::KeyPair keys;
    QByteArray package;
    // Guards `feed` and `served`, which the test body writes and the reply handlers read.
    QMutex mutex;
    QByteArray feed;
    QByteArray served;
    // Must stay above `defaults`, whose initializer asks it for a path; members are initialized in
    // the order of declaration.
    QTemporaryDir downloads;
    Defaults defaults{downloads.filePath(QStringLiteral("defaults.json"))};
    Recorder recorder;
};

} // namespace

TEST(Appcast, VersionsCompareByNumericParts)
{
    const struct {
        const char* a;
        const char* b;
        // Empty when either side is not a plain dotted list of numbers, which is different from 0,
        // equal.
        std::optional<int> order;
    } rows[] = {
        {"1.10", "1.9", 1}, {"1.4", "1.4.0", 0}, {"2", "10", -1}, {"1.2.3", "1.2.3", 0},
        {"1.2a", "1.2", std::nullopt}, {"1..2", "1.2", std::nullopt}, {"", "1", std::nullopt},
        {"-1", "1", std::nullopt}, {"1.2 ", "1.2", std::nullopt},
    };
    // Parts compare as numbers, so 1.10 is above 1.9 because 10 > 9, and a part that is absent
    // counts as zero, which makes 1.4 equal to 1.4.0.
    for (const auto& row : rows)
        EXPECT_EQ(compareVersions(QString::fromLatin1(row.a), QString::fromLatin1(row.b)), row.order)
            << row.a << " vs " << row.b;
}

TEST(Appcast, ItemsBreakingTheFormatAreLeftOutAndTheNewestFittingOneWins)
{
    // Has the length of an Ed25519 signature but signs nothing. That is enough here, since parse()
    // is given neither a key nor a package to check it with.
    const QByteArray sig(64, 's');
    const QUrl deb(QStringLiteral("https://dl.example/p.deb"));
    // Each item meant to be dropped breaks one rule and carries a version from 2.0 up: plain http,
    // zero length, a 63-byte signature, a version with letters, no enclosure, one byte over the
    // size limit. Had one slipped through, it would also outrank the 1.9 that is expected as the
    // best update.
    const QByteArray items = itemXml(QStringLiteral("1.3"), deb, 10, sig)
        + itemXml(QStringLiteral("1.9"), deb, 10, sig,
                  QStringLiteral("<nuvaro:minimumSystemVersion>13</nuvaro:minimumSystemVersion>"))
        + itemXml(QStringLiteral("1.5"), deb, 10, sig, QStringLiteral("<link>https://nuvaro.example/1.5</link>"))
        + itemXml(QStringLiteral("2.0"), QUrl(QStringLiteral("http://dl.example/p.deb")), 10, sig)
        + itemXml(QStringLiteral("2.1"), deb, 0, sig) + itemXml(QStringLiteral("2.2"), deb, 10, QByteArray(63, 's'))
        + itemXml(QStringLiteral("2.3beta"), deb, 10, sig) + "<item><nuvaro:version>2.4</nuvaro:version></item>"
        + itemXml(QStringLiteral("2.5"), deb, Appcast::kMaxPackageBytes + 1, sig)
        + itemXml(QStringLiteral("1.6"), deb, 10, sig,
                  QStringLiteral("<nuvaro:shortVersionString>1.6\nupdate available: 9</nuvaro:shortVersionString>"))
        + itemXml(QStringLiteral("1.7"), deb, 10, sig,
                  QStringLiteral("<nuvaro:shortVersionString>1.7 (beta)</nuvaro:shortVersionString>"));
    const auto feed = Appcast::parse(feedXml(items));
    ASSERT_TRUE(feed.ok()) << feed.error().toStdString();
    QStringList versions;
    for (const AppcastItem& item : feed.value().items)
        versions.append(item.version);
    // Items keep the order of the feed and are not sorted by version; the indices used below rely
    // on that.
    EXPECT_EQ(versions, (QStringList{QStringLiteral("1.3"), QStringLiteral("1.9"), QStringLiteral("1.5"),
                                     QStringLiteral("1.6"), QStringLiteral("1.7")}));
    // What is shown never carries a line break of the feed's.
    EXPECT_EQ(feed.value().items[3].displayVersion, QStringLiteral("1.6"));
    // A space and parentheses are accepted in the display version, while the line break in the
    // item before made it fall back to the plain version.
    EXPECT_EQ(feed.value().items[4].displayVersion, QStringLiteral("1.7 (beta)"));

    // The newest that fits the system: 1.7 on release 12, 1.9 on 13.
    EXPECT_EQ(feed.value().bestUpdate(QStringLiteral("1.2"), QStringLiteral("12"))->version, QStringLiteral("1.7"));
    EXPECT_EQ(feed.value().bestUpdate(QStringLiteral("1.2"), QStringLiteral("13"))->version, QStringLiteral("1.9"));
    // A system whose release is unknown does not get an item that needs a newer one.
    EXPECT_EQ(feed.value().bestUpdate(QStringLiteral("1.2"), QStringLiteral("unknown"))->version,
              QStringLiteral("1.7"));
    // An item equal to the running version is not newer, and 1.9 is the highest here, so there is
    // nothing to offer.
    EXPECT_FALSE(feed.value().bestUpdate(QStringLiteral("1.9"), QStringLiteral("13")));
    // An item's own page wins over the channel's.
    EXPECT_EQ(feed.value().items[2].releasePage, QUrl(QStringLiteral("https://nuvaro.example/1.5")));
    EXPECT_EQ(feed.value().items[0].releasePage, QUrl(QStringLiteral("https://nuvaro.example/download")));

    // In turn: text that is not well-formed, a well-formed document with another root, and an rss
    // document that declares an entity in its DOCTYPE. Each must give an error, not an empty feed.
    for (const QByteArray& bad : {QByteArray("not xml <"), QByteArray("<html><body/></html>"),
                                 QByteArray("<!DOCTYPE rss [<!ENTITY a \"aaaa\">]><rss version=\"2.0\"><channel>"
                                            "<title>&a;</title></channel></rss>")})
        EXPECT_FALSE(Appcast::parse(bad).ok()) << bad.constData();
}

TEST_F(UpdaterTest, WithNothingNewerTheAnswerIsNoUpdateFoundAndOnlyTheUserHearsOfIt)
{
    // Version 1.2 against the running 1.2.0: the missing part counts as zero, so the two are
    // equal.
    setFeed(feedXml(itemXml(QStringLiteral("1.2"), url(QStringLiteral("/dl/p.deb")), package.size(),
                            Ed25519::sign(package, keys.secretKey))));
    auto updater = makeUpdater();
    ASSERT_TRUE(updater->start().ok());
    // The first automatic check runs at once (there was none before).
    QSignalSpy finished(updater.get(), &Updater::checkFinished);
    // The spy was made after start(), so this relies on the first check ending once the event loop
    // runs, not inside start().
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(recorder.aborts, QList<int>{UpdaterError::NoUpdateFound});
    EXPECT_EQ(recorder.notFound, 0);
    // The time of a check is kept even when the check found nothing.
    EXPECT_TRUE(updater->lastUpdateCheckDate().has_value());

    check(*updater);
    EXPECT_EQ(recorder.aborts, (QList<int>{UpdaterError::NoUpdateFound, UpdaterError::NoUpdateFound}));
    // Still one after two checks: the automatic one told the delegate alone, the user's told both.
    EXPECT_EQ(recorder.notFound, 1);
    EXPECT_TRUE(recorder.found.isEmpty());
    EXPECT_TRUE(recorder.ready.isEmpty());
}

TEST_F(UpdaterTest, ANewerItemIsOfferedAsItsPageOrAsAVerifiedPackageInAPrivateFolder)
{
    // The escaped slash and space would give a subfolder or an odd name if the local file name
    // came from the URL. Length and signature are true, so the package passes its checks.
    setFeed(feedXml(itemXml(QStringLiteral("1.3.0"), url(QStringLiteral("/dl/sub%2Fevil%20name.deb")),
                            package.size(), Ed25519::sign(package, keys.secretKey),
                            QStringLiteral("<nuvaro:shortVersionString>1.3</nuvaro:shortVersionString>"))));
    // With automatic checks off, the two checks below are the only ones, and the recorded lists
    // can be compared exactly.
    defaults.setValue(QString::fromLatin1(Updater::kAutomaticChecksKey), false);
    auto updater = makeUpdater();
    ASSERT_TRUE(updater->start().ok());

    check(*updater);
    // The delegate sees the short version string, 1.3, and not the full 1.3.0.
    EXPECT_EQ(recorder.found, QStringList{QStringLiteral("1.3")});
    EXPECT_EQ(recorder.pages, QList<QUrl>{QUrl(QStringLiteral("https://nuvaro.example/download"))});
    EXPECT_TRUE(recorder.ready.isEmpty());
    // With automatic downloads off, the offer is just the release page and nothing is written to
    // disk.
    EXPECT_TRUE(packagesLeft().isEmpty());

    // Takes effect on the running updater: the next check downloads without another start().
    updater->setAutomaticallyDownloadsUpdates(true);
    check(*updater);
    ASSERT_EQ(recorder.ready.size(), 1);
    const QString path = recorder.ready.first();
    // Our own name, in our own folder, whatever the URL said.
    EXPECT_EQ(QFileInfo(path).absolutePath(), downloads.filePath(QStringLiteral("updates")));
    // The file name carries the full version, 1.3.0, and not the display version 1.3.
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("nuvaro-desktop_1.3.0.deb"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), package);
    EXPECT_TRUE(recorder.aborts.isEmpty());
}

TEST_F(UpdaterTest, APackageThatFailsItsChecksIsDeletedAndNeverOffered)
{
    // Its signatures are valid in themselves but do not match the public key that the updater was
    // given.
    const Ed25519::KeyPair stranger = Ed25519::generate();
    QByteArray tampered = package;
    // The length stays the same, so the signature check has to notice the change.
    tampered[100] = 'X';
    // This package and the next are signed with the right key, so they must be refused for their
    // own version: 1.1.9 is below the running 1.2.0, and 1.2 equals it.
    const QByteArray older = debianPackage(QStringLiteral("1.1.9"));
    const QByteArray same = debianPackage(QStringLiteral("1.2"));
    // Signed bytes that are no package at all.
    const QByteArray unversioned = QByteArray("!<arch>\ndebian-binary   ") + QByteArray(70000, 'p');
    const struct {
        const char* name;
        QByteArray served;
        // The length written into the feed. It differs from the size of `served` only in the two
        // length rows: 1000 bytes for a package of over 70000, and 5000 bytes too many.
        qint64 announced;
        QByteArray signature;
        int code;
    } rows[] = {
        {"signed by another key", package, package.size(), Ed25519::sign(package, stranger.secretKey),
         UpdaterError::PackageSignatureInvalid},
        {"bytes changed", tampered, package.size(), Ed25519::sign(package, keys.secretKey),
         UpdaterError::PackageSignatureInvalid},
        {"shorter than announced", package.left(1000), package.size(), Ed25519::sign(package, keys.secretKey),
         UpdaterError::PackageLengthMismatch},
        {"longer than announced", package + QByteArray(5000, 'z'), package.size(),
         Ed25519::sign(package, keys.secretKey), UpdaterError::PackageLengthMismatch},
        // The feed's version is not signed: a hostile feed offers a genuine
        // older package (or this very version) under a newer label.
        {"an older package labelled newer", older, older.size(), Ed25519::sign(older, keys.secretKey),
         UpdaterError::PackageNotNewer},
        {"this version labelled newer", same, same.size(), Ed25519::sign(same, keys.secretKey),
         UpdaterError::PackageNotNewer},
        {"no version of its own", unversioned, unversioned.size(), Ed25519::sign(unversioned, keys.secretKey),
         UpdaterError::PackageNotNewer},
    };
    defaults.setValue(QString::fromLatin1(Updater::kAutomaticChecksKey), false);
    defaults.setValue(QString::fromLatin1(Updater::kAutomaticDownloadsKey), true);
    auto updater = makeUpdater();
    ASSERT_TRUE(updater->start().ok());
    // One updater goes through all the rows, so this also shows that a refused package does not
    // keep the next check from running.
    for (const auto& row : rows) {
        recorder = Recorder{};
        setServed(row.served);
        // The feed claims 1.3 in every row, so each check gets past the version comparison and on
        // to the package itself.
        setFeed(feedXml(itemXml(QStringLiteral("1.3"), url(QStringLiteral("/dl/p.deb")), row.announced,
                                row.signature)));
        check(*updater);
        EXPECT_EQ(recorder.aborts, QList<int>{row.code}) << row.name;
        // The user started the check, so the code that went to the delegate must be shown as well.
        EXPECT_EQ(recorder.shownErrors, QList<int>{row.code}) << row.name;
        EXPECT_TRUE(recorder.ready.isEmpty()) << row.name;
        EXPECT_TRUE(packagesLeft().isEmpty()) << row.name << ": " << packagesLeft().join(u',').toStdString();
    }
}

TEST_F(UpdaterTest, TheDailyCheckRunsOnTheInjectedClock)
{
    setFeed(feedXml({}));
    ManualClock clock;
    // One hour before the manual clock's present, so the first daily check is due in 24 - 1 = 23
    // hours.
    defaults.setValue(QString::fromLatin1(Updater::kLastCheckKey),
                      clock.now().addSecs(-3600).toMSecsSinceEpoch());
    auto updater = makeUpdater(&clock);
    QSignalSpy finished(updater.get(), &Updater::checkFinished);
    ASSERT_TRUE(updater->start().ok());
    // Counts signals instead of calling wait() twice, as several checks may finish within one
    // wait.
    while (finished.count() < 2)
        ASSERT_TRUE(finished.wait(20000));
    const auto sleeps = clock.sleeps();
    ASSERT_GE(sleeps.size(), 2u);
    EXPECT_EQ(sleeps[0], std::chrono::milliseconds(23h));
    EXPECT_EQ(sleeps[1], std::chrono::milliseconds(24h));
    // One feed request for each finished check, so no check fetched the feed twice.
    EXPECT_EQ(service->requestsTo(QStringLiteral("/appcast.xml")).size(), finished.count());

    // Switched off, nothing more is fetched.
    updater->setAutomaticallyChecksForUpdates(false);
    const qsizetype fetched = service->requestsTo(QStringLiteral("/appcast.xml")).size();
    QTest::qWait(300);
    // One more request is allowed, since a check may already have been under way when the switch
    // was turned off.
    EXPECT_LE(service->requestsTo(QStringLiteral("/appcast.xml")).size(), fetched + 1);
}

TEST_F(UpdaterTest, AFeedThatIsCutTooLargeFailedOrNoAppcastIsAFeedError)
{
    setFeed("<html><body>maintenance</body></html>");
    defaults.setValue(QString::fromLatin1(Updater::kAutomaticChecksKey), false);
    auto updater = makeUpdater();
    ASSERT_TRUE(updater->start().ok());
    const QString path = QStringLiteral("/appcast.xml");
    // The codes tell two cases apart: FeedUnreadable for a body that arrived whole but is no
    // appcast, FeedUnavailable for a body that could not be fetched in full, came with an error
    // status or was over the size limit.
    const struct {
        const char* name;
        std::optional<nuvaro::test::Fault> fault;
        int code;
    } rows[] = {
        {"not an appcast", std::nullopt, UpdaterError::FeedUnreadable},
        {"cut", nuvaro::test::Fault::cut(), UpdaterError::FeedUnavailable},
        {"HTTP 500", nuvaro::test::Fault::withStatus(500), UpdaterError::FeedUnavailable},
        {"larger than a feed can be", nuvaro::test::Fault::largeBody(Updater::kMaxFeedBytes + 1),
         UpdaterError::FeedUnavailable},
    };
    for (const auto& row : rows) {
        recorder = Recorder{};
        // The first row has no fault: the HTML page set above is delivered as it is.
        if (row.fault)
            service->injectFault(path, *row.fault);
        check(*updater);
        EXPECT_EQ(recorder.aborts, QList<int>{row.code}) << row.name;
        EXPECT_EQ(recorder.shownErrors, QList<int>{row.code}) << row.name;
        EXPECT_TRUE(recorder.found.isEmpty()) << row.name;
    }
}

TEST_F(UpdaterTest, DailyChecksWaitADayEvenWhenTheTimeOfTheLastCheckCannotBeStored)
{
    setFeed(feedXml({}));
    ManualClock clock;
    // A file where the defaults' folder should be: nothing can be stored.
    ASSERT_TRUE(nuvaro::test::writeFile(downloads.filePath(QStringLiteral("blocked")), "x"));
    // The path leads through a plain file, so the folder it needs cannot be created.
    Defaults unwritable(downloads.filePath(QStringLiteral("blocked/defaults.json")));
    // Filled in by hand because makeUpdater() uses the fixture's defaults, which can be written.
    Updater::Options options;
    options.feedUrl = url(QStringLiteral("/appcast.xml"));
    options.publicKeyBase64 = keys.publicKey.toBase64();
    options.defaults = &unwritable;
    options.downloadDir = downloads.filePath(QStringLiteral("updates"));
    options.clock = &clock;
    Updater updater(options);
    QSignalSpy finished(&updater, &Updater::checkFinished);
    ASSERT_TRUE(updater.start().ok());
    // With no earlier check on record the first one runs at once, so three finished checks have
    // two sleeps between them.
    while (finished.count() < 3)
        ASSERT_TRUE(finished.wait(20000));
    EXPECT_FALSE(updater.lastUpdateCheckDate().has_value());
    const auto sleeps = clock.sleeps();
    ASSERT_GE(sleeps.size(), 2u);
    // A full day although no date could be stored: a schedule worked out from the stored date
    // alone would find each check due again at once.
    EXPECT_EQ(sleeps[0], std::chrono::milliseconds(24h));
    EXPECT_EQ(sleeps[1], std::chrono::milliseconds(24h));
}

TEST_F(UpdaterTest, WithoutAKeyOrAnHttpsFeedItDoesNotStart)
{
    Updater::Options options;
    options.defaults = &defaults;
    options.downloadDir = downloads.filePath(QStringLiteral("updates"));
    options.feedUrl = url(QStringLiteral("/appcast.xml"));
    options.publicKeyBase64 = "c2hvcnQ="; // 5 bytes
    // The feed URL is a proper https one here, so the key is the only thing left to refuse: an
    // Ed25519 public key has 32 bytes.
    auto result = Updater(options).start();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, UpdaterError::NotConfigured);
    EXPECT_EQ(result.error().domain, QStringLiteral("nuvaro.updater"));

    // With the key now valid, the plain http feed URL is what must keep the updater from starting.
    options.publicKeyBase64 = keys.publicKey.toBase64();
    options.feedUrl = QUrl(QStringLiteral("http://127.0.0.1:1/appcast.xml"));
    EXPECT_FALSE(Updater(options).start().ok());
}
