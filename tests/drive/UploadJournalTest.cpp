// The upload journal: keys, fingerprints, the file and its 24-hour expiry.
#include "drive/UploadJournal.h"

#include "common/SharedSession.h"

#include "platform/Digest.h"
#include "platform/ManualClock.h"

#include "support/FakeService.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using nuvaro::drive::UploadJournal;
using nuvaro::platform::Clock;
using nuvaro::platform::Digest;
using nuvaro::platform::ManualClock;
using namespace std::chrono_literals;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Returns `size` bytes of the fake's pattern starting at offset `from`, so pattern(MiB, 2 * MiB)
// equals the last MiB of pattern(3 * MiB).
QByteArray pattern(qint64 size, qint64 from = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    nuvaro::test::FakeService::fillPattern(bytes.data(), from, size);
    return bytes;
}

// Puts a manual clock in place of the current one, so that entries age only when a test advances
// it, and reads the journal's file directly to compare it with what the journal reports. A journal
// built on `locator` must not outlive the fixture, because the lambda reads `path` through `this`
// when it is called.
class Journal : public ::testing::Test {
protected:
    void SetUp() override { Clock::setCurrent(&clock); }
    // The clock is a member and dies with the fixture, so it must not stay installed.
    void TearDown() override { Clock::setCurrent(nullptr); }

    // Opening for writing truncates, so a second call with the same name replaces the content. The
    // file is flushed and closed when `file` goes out of scope, before the caller reads it. The
    // local `path` hides the fixture's member of that name.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Parses the file anew on each call, independently of what a journal holds in memory. Content
    // that is not a JSON object comes back as an empty object.
    QJsonObject onDisk() const { return QJsonDocument::fromJson(nuvaro::test::fileContents(path)).object(); }

    ManualClock clock;
    QTemporaryDir dir;
    // Where the extension keeps it: the app group's container.
    QString path = nuvaro::common::SharedSession::containerFile(QString::fromLatin1(UploadJournal::fileName)).value();
    UploadJournal::Locator locator = [this] { return std::optional<QString>(path); };
};

// The size and the hashed bytes are given separately because they need not agree: a sampled file
// hashes fewer bytes than its size, and a file of three bytes can be fingerprinted with a stated
// size of 10.
QString expectedFingerprint(qint64 size, const QByteArray& hashed)
{
    return QString::number(size) + QLatin1Char(':') + QString::fromLatin1(Digest::hexOf(Digest::Algorithm::Sha256, hashed));
}

} // namespace

TEST_F(Journal, FingerprintsHashTheWholeSmallFileAndTheFirstAndLastMiBOfALargeOne)
{
    // Up to 2 MiB the whole file is hashed once. At 1,500,000 bytes the first and the last MiB
    // would overlap by 597,152 bytes, and those must not be counted twice. At 3 MiB the middle one
    // is left out.
    const struct {
        qint64 size;
        QByteArray hashed;
    } cases[] = {
        {MiB, pattern(MiB)},
        {1'500'000, pattern(1'500'000)},
        {2 * MiB, pattern(2 * MiB)},
        {3 * MiB, pattern(MiB) + pattern(MiB, 2 * MiB)},
    };
    for (const auto& c : cases) {
        const QString file = write(QStringLiteral("f%1").arg(c.size), pattern(c.size));
        EXPECT_EQ(UploadJournal::fingerprint(file, c.size).value(), expectedFingerprint(c.size, c.hashed)) << c.size;
    }

    // Bytes changed in the middle of a large file keep the key; in the last
    // MiB they change it.
    QByteArray bytes = pattern(5 * MiB);
    const QString original = UploadJournal::fingerprint(write(QStringLiteral("g"), bytes), bytes.size()).value();
    // Of the five MiB only the first and the fifth are hashed, and this offset opens the third.
    // Flipping one bit guarantees that the byte really differs.
    bytes[2 * MiB] = char(bytes[2 * MiB] ^ 1);
    EXPECT_EQ(UploadJournal::fingerprint(write(QStringLiteral("g"), bytes), bytes.size()).value(), original);
    // The change in the middle is still there, so the new fingerprint comes from this last byte
    // alone.
    bytes[5 * MiB - 1] = char(bytes[5 * MiB - 1] ^ 1);
    EXPECT_NE(UploadJournal::fingerprint(write(QStringLiteral("g"), bytes), bytes.size()).value(), original);

    // The caller's size counts; a file that ends early contributes what it has.
    EXPECT_EQ(UploadJournal::fingerprint(write(QStringLiteral("h"), "abc"), 10).value(), expectedFingerprint(10, "abc"));
    EXPECT_FALSE(UploadJournal::fingerprint(dir.filePath(QStringLiteral("missing")), 10).ok());
}

TEST_F(Journal, KeysNameParentNameAndContent)
{
    // No parent is written as "root". A "|" inside a name is not escaped, so a key can be compared
    // as a whole but not split back into its fields.
    EXPECT_EQ(UploadJournal::newFileKey(std::nullopt, QStringLiteral("a|b.mov"), QStringLiteral("9:ff")),
              QStringLiteral("new|root|a|b.mov|9:ff"));
    EXPECT_EQ(UploadJournal::newFileKey(QStringLiteral("f1"), QStringLiteral("a.mov"), QStringLiteral("9:ff")),
              QStringLiteral("new|f1|a.mov|9:ff"));
    EXPECT_EQ(UploadJournal::replaceKey(QStringLiteral("id"), QStringLiteral("9:ff")), QStringLiteral("replace|id|9:ff"));
}

TEST_F(Journal, EntriesPersistPrivatelyAndExpireAfterADay)
{
    {
        // The inner scope destroys this journal before the next one is made, so whatever `later`
        // knows has come from the file.
        UploadJournal journal(locator);
        journal.record(QStringLiteral("new|root|a|1:x"), QStringLiteral("file-a"));
        clock.advance(1h);
        journal.record(QStringLiteral("new|root|b|1:x"), QStringLiteral("file-b"));
        EXPECT_EQ(journal.fileId(QStringLiteral("new|root|a|1:x")), QStringLiteral("file-a"));
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask removes the file type bits and leaves the permissions: the file is for its owner
    // only, and so is its folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The time is the clock's at record(), although the entry was looked up an hour later.
    EXPECT_EQ(onDisk().value(QStringLiteral("new|root|a|1:x")).toObject(),
              (QJsonObject{{"fileId", "file-a"}, {"touchedAt", "2024-01-01T00:00:00Z"}}));

    // Looking an entry up does not renew it: "a" is exactly 24 hours old at
    // the next start and is dropped (and the file rewritten at once), "b" is
    // 23 hours old and stays.
    clock.advance(23h);
    UploadJournal later(locator);
    EXPECT_EQ(later.fileId(QStringLiteral("new|root|a|1:x")), std::nullopt);
    EXPECT_EQ(later.fileId(QStringLiteral("new|root|b|1:x")), QStringLiteral("file-b"));
    // Nothing has been recorded through `later` yet, so opening the journal alone has rewritten
    // the file.
    EXPECT_EQ(onDisk().keys(), QStringList{QStringLiteral("new|root|b|1:x")});

    // Parts' ETags survive a restart, and stay while the entry is renewed for
    // the same upload; an entry for another upload has none.
    const UploadJournal::Parts parts{{1, QStringLiteral("\"aa\"")}, {2, QStringLiteral("\"bb\"")}};
    // The key is new here: recording parts creates the entry as well, with no record() needed
    // first.
    later.recordParts(QStringLiteral("replace|f|1:x"), QStringLiteral("staged-1"), parts);
    later.record(QStringLiteral("replace|f|1:x"), QStringLiteral("staged-1"));
    // JSON object keys are strings, so part numbers are stored as text and turned back into
    // numbers on reading. The ETags keep their quotation marks.
    EXPECT_EQ(onDisk().value(QStringLiteral("replace|f|1:x")).toObject().value(QStringLiteral("parts")).toObject(),
              (QJsonObject{{"1", "\"aa\""}, {"2", "\"bb\""}}));
    EXPECT_EQ(UploadJournal(locator).parts(QStringLiteral("replace|f|1:x")), parts);
    // The same key with another file id is another upload, so the ETags gathered for "staged-1"
    // must go with it.
    later.record(QStringLiteral("replace|f|1:x"), QStringLiteral("staged-2"));
    EXPECT_EQ(UploadJournal(locator).parts(QStringLiteral("replace|f|1:x")), UploadJournal::Parts());
}

TEST_F(Journal, ADamagedFileIsAnEmptyJournalAndIsReplacedByTheNextWrite)
{
    // Three kinds of damage: text that is not JSON, JSON that is not an object, and a well-formed
    // entry whose time cannot be read.
    for (const QByteArray& damaged : {QByteArray("{not json"), QByteArray("[1]"),
                                      QByteArray(R"({"k":{"fileId":"f","touchedAt":"yesterday"}})")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        // Without closing, the bytes could still sit in the buffer when the journal reads the
        // file.
        file.close();
        UploadJournal journal(locator);
        EXPECT_TRUE(journal.entries().isEmpty()) << damaged.constData();
        journal.record(QStringLiteral("k2"), QStringLiteral("f2"));
        EXPECT_EQ(onDisk().keys(), QStringList{QStringLiteral("k2")});
    }
}

TEST_F(Journal, RemoveAndTakeAllWriteOnlyWhenSomethingGoes)
{
    UploadJournal journal(locator);
    journal.record(QStringLiteral("mine"), QStringLiteral("f-mine"));
    // The journal still has "mine" in memory, so the file's absence serves as a detector for
    // writes.
    QFile::remove(path); // any later write would bring it back

    journal.remove(QStringLiteral("absent"));
    // takeAll() spares the key it is given and returns the file ids of the entries it removes;
    // here there are none.
    EXPECT_EQ(journal.takeAll(QStringLiteral("mine")), QStringList());
    EXPECT_FALSE(QFile::exists(path));

    // Each write stores all entries held in memory, which is how "mine" gets back into the file
    // and can be found there at the end.
    journal.record(QStringLiteral("old-1"), QStringLiteral("f1"));
    journal.record(QStringLiteral("old-2"), QStringLiteral("f2"));
    QStringList taken = journal.takeAll(QStringLiteral("mine"));
    // Sorted so that the check does not depend on the order in which entries are taken.
    taken.sort();
    EXPECT_EQ(taken, (QStringList{QStringLiteral("f1"), QStringLiteral("f2")}));
    EXPECT_EQ(onDisk().keys(), QStringList{QStringLiteral("mine")});
}

TEST_F(Journal, TakeAllLeavesUploadsThatAreBeingSentAlone)
{
    UploadJournal journal(locator);
    journal.record(QStringLiteral("running"), QStringLiteral("f-running"));
    journal.record(QStringLiteral("interrupted"), QStringLiteral("f-interrupted"));
    {
        // Marks the key as being sent for as long as this object lives; the inner scope sets when
        // that ends.
        UploadJournal::Sending sending(journal, QStringLiteral("running"));
        // A small replacement with no key of its own meets a full quota.
        EXPECT_EQ(journal.takeAll(QString()), QStringList{QStringLiteral("f-interrupted")});
        EXPECT_EQ(journal.fileId(QStringLiteral("running")), QStringLiteral("f-running"));
    }
    // The mark is gone, so the same call now takes the entry.
    EXPECT_EQ(journal.takeAll(QString()), QStringList{QStringLiteral("f-running")});
}

TEST_F(Journal, WithoutAContainerTheJournalWorksInMemoryAndSaysSo)
{
    nuvaro::test::LogCapture logs;
    // The comparison below covers the whole log, so the missing container is reported once, not
    // again for the record and the lookup.
    UploadJournal journal([] { return std::optional<QString>(); });
    journal.record(QStringLiteral("k"), QStringLiteral("f"));
    EXPECT_EQ(journal.fileId(QStringLiteral("k")), QStringLiteral("f"));
    EXPECT_EQ(logs.messages(QStringLiteral("upload")), QStringList{QStringLiteral("journal: app group container unavailable")});

    // A write that fails is logged; the entries stay in memory.
    logs.clear();
    // A location is given this time, but its folder does not exist and the journal does not create
    // it, so the write itself fails.
    UploadJournal blocked([this] { return std::optional<QString>(dir.filePath(QStringLiteral("no/such/dir/j.json"))); });
    blocked.record(QStringLiteral("k"), QStringLiteral("f"));
    EXPECT_EQ(blocked.fileId(QStringLiteral("k")), QStringLiteral("f"));
    EXPECT_TRUE(logs.contains(QStringLiteral("upload"), QStringLiteral("journal write failed: ")));
}
