/*
 * Checks how screenshot sessions keep their scale, file id and link in an index stored in the
 * defaults under one key, as a dictionary from file path to entry. The tests seed or read that
 * dictionary directly and drive the code through a session, so they pin the stored format as well
 * as the behaviour. Sessions come from two places: a plain reopen, which leaves the index alone
 * until a setter runs, and the shared library, which reads the entry and renews its time. A manual
 * clock makes the written times predictable.
 */
#include "screenshots/ScreenshotLibrary.h"
#include "screenshots/ScreenshotSession.h"

#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "screenshots/ScreenshotFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using nuvaro::platform::Clock;
using nuvaro::platform::Defaults;
using nuvaro::platform::ManualClock;
using nuvaro::screenshots::ScreenshotLibrary;
using nuvaro::screenshots::ScreenshotSession;
using namespace nuvaro::test;
using namespace std::chrono_literals;

namespace {

const QString kKey = QStringLiteral("screenshotDriveIndex.v1");

// Reads the store anew on each call, so a map taken before a setter runs doesn't show that
// setter's write and has to be fetched again.
QVariantMap storedIndex()
{
    return Defaults::standard().dictionary(kKey).value_or(QVariantMap());
}

struct ScreenshotIndexTest : ::testing::Test {
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // folder and picture. TearDown still runs.
        ASSERT_TRUE(root.isValid());
        Clock::setCurrent(&clock);
        path = root.filePath(QStringLiteral("Screenshot 1.png"));
        ASSERT_TRUE(writePng(path));
    }
    // The clock is a member of the fixture and dies with it, so the global pointer has to be
    // cleared before that.
    void TearDown() override { Clock::setCurrent(nullptr); }

    QTemporaryDir root;
    ManualClock clock;
    QString path;
};

} // namespace

TEST_F(ScreenshotIndexTest, EntriesAreWrittenWholeOnEveryAssignment)
{
    const auto session = ScreenshotSession::reopen(path, 2);
    ASSERT_TRUE(session);
    // Holds only if the store has no index when the test starts, so entries left over from another
    // test would break it.
    EXPECT_FALSE(Defaults::standard().contains(kKey)) << "a reopen alone writes nothing";

    session->setFileId(QStringLiteral("file-1"));
    clock.advance(1500ms);
    session->setLink(QUrl(QStringLiteral("https://nuvaro.example/s/abc?x=1")));
    QVariantMap entry = storedIndex().value(path).toMap();
    // Comparing the whole map also catches surplus keys. The time is in seconds with a fraction,
    // so the 1500 ms step adds 1.5 to it.
    EXPECT_EQ(entry, (QVariantMap{{QStringLiteral("scale"), 2.0},
                                  {QStringLiteral("at"), clock.now().toMSecsSinceEpoch() / 1000.0},
                                  {QStringLiteral("id"), QStringLiteral("file-1")},
                                  {QStringLiteral("link"), QStringLiteral("https://nuvaro.example/s/abc?x=1")}}));

    // The same link again still moves the time on.
    clock.advance(1s);
    session->setLink(session->link());
    EXPECT_EQ(storedIndex().value(path).toMap().value(QStringLiteral("at")).toDouble(),
              clock.now().toMSecsSinceEpoch() / 1000.0);

    // Clearing a value has to take its key out of the entry, not store an empty one. The entry
    // itself stays, with its scale and time; QVariantMap sorts its keys, hence "at" before
    // "scale".
    session->setFileId(std::nullopt);
    session->setLink(std::nullopt);
    entry = storedIndex().value(path).toMap();
    EXPECT_EQ(entry.keys(), (QStringList{QStringLiteral("at"), QStringLiteral("scale")}));
    EXPECT_EQ(storedIndex().size(), 1);
}

TEST_F(ScreenshotIndexTest, TheFiveHundredAndFirstPathEvictsTheOldest)
{
    QVariantMap index;
    for (int i = 0; i < 500; ++i) {
        // Times run from 1000 upwards, so among these entries a lower number means an older one.
        index.insert(QStringLiteral("/shots/%1.png").arg(i),
                     QVariantMap{{QStringLiteral("scale"), 2.0}, {QStringLiteral("at"), 1000.0 + i}});
    }
    // The entry with the smallest time; a broken entry would count as 0, so
    // one is not put in here: it would go first.
    index.insert(QStringLiteral("/shots/oldest.png"),
                 QVariantMap{{QStringLiteral("scale"), 2.0}, {QStringLiteral("at"), 5.0}});
    // Makes room for the oldest entry: 500 + 1 - 1 leaves exactly 500, and the session's own path
    // is then the 501st.
    index.remove(QStringLiteral("/shots/499.png"));
    ASSERT_EQ(index.size(), 500);
    ASSERT_TRUE(Defaults::standard().setValue(kKey, index));

    const auto session = ScreenshotSession::reopen(path, 2);
    ASSERT_TRUE(session);
    session->setFileId(QStringLiteral("new"));

    const QVariantMap after = storedIndex();
    EXPECT_EQ(after.size(), 500);
    EXPECT_FALSE(after.contains(QStringLiteral("/shots/oldest.png")));
    EXPECT_TRUE(after.contains(path));
    // With time 1000 this is the next oldest, so its survival shows that trimming stops after one
    // entry.
    EXPECT_TRUE(after.contains(QStringLiteral("/shots/0.png")));
}

// 499 dictionaries and one text make 500, and the new path makes 501. A final size of 500 without
// the text entry means that every dictionary survived, even though none of them has a scale.
TEST_F(ScreenshotIndexTest, BrokenEntriesAreTrimmedFirst)
{
    QVariantMap index;
    for (int i = 0; i < 499; ++i)
        index.insert(QStringLiteral("/shots/%1.png").arg(i), QVariantMap{{QStringLiteral("at"), 1000.0 + i}});
    index.insert(QStringLiteral("/shots/text.png"), QStringLiteral("not an entry"));
    ASSERT_TRUE(Defaults::standard().setValue(kKey, index));
    const auto session = ScreenshotSession::reopen(path, 2);
    ASSERT_TRUE(session);
    session->setFileId(QStringLiteral("new"));
    EXPECT_EQ(storedIndex().size(), 500);
    EXPECT_FALSE(storedIndex().contains(QStringLiteral("/shots/text.png")));
}

TEST_F(ScreenshotIndexTest, ReadingEntries)
{
    // What a reopen learns from the index. Without a usable entry the scale
    // comes from the picture (72 dpi here, too low to count) or the screen:
    // 2 in this process, which has none.
    struct Row {
        const char* what;
        // A plain variant rather than a map, so that a row can also store something that is no
        // dictionary.
        QVariant stored;
        double scale;
        std::optional<QString> fileId;
        std::optional<QUrl> link;
    };
    const QString id = QStringLiteral("file-9");
    const QString link = QStringLiteral("https://nuvaro.example/s/9");
    // An invalid variant leaves its key out, which is how a row says "missing". A null QString
    // still makes a valid variant, so the "empty link" row does store a link key.
    auto entry = [&](QVariant scale, QVariant fileId = {}, QVariant url = {}) {
        QVariantMap map{{QStringLiteral("at"), 1.0}};
        if (scale.isValid())
            map.insert(QStringLiteral("scale"), scale);
        if (fileId.isValid())
            map.insert(QStringLiteral("id"), fileId);
        if (url.isValid())
            map.insert(QStringLiteral("link"), url);
        return QVariant(map);
    };
    // A scale that is missing, below 1 or not a number discards the whole entry, so id and link
    // are lost with it: 0.5 with both gives the screen's scale and neither value. A bad id or link
    // costs just that field. Text isn't converted, so "3" is refused while the integer 3 is
    // accepted.
    const Row rows[] = {
        {"scale 3 with id and link", entry(3.0, id, link), 3, id, QUrl(link)},
        {"scale 1", entry(1.0, id), 1, id, std::nullopt},
        {"integral scale", entry(qint64(3)), 3, std::nullopt, std::nullopt},
        {"scale 0.5", entry(0.5, id, link), screenScale(), std::nullopt, std::nullopt},
        {"scale 0", entry(0.0, id, link), screenScale(), std::nullopt, std::nullopt},
        {"scale as text", entry(QStringLiteral("3"), id, link), screenScale(), std::nullopt, std::nullopt},
        {"scale missing", entry(QVariant(), id, link), screenScale(), std::nullopt, std::nullopt},
        {"link not a URL", entry(2.0, id, QStringLiteral("http://exa mple/%zz")), 2, id, std::nullopt},
        {"empty link", entry(2.0, id, QString()), 2, id, std::nullopt},
        {"numeric id", entry(3.0, qint64(42), link), 3, std::nullopt, QUrl(link)},
        {"entry not a dictionary", QVariant(QStringLiteral("scale=3")), screenScale(), std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Replaces the whole index, so no stored entry of an earlier row remains. A failed ASSERT
        // ends the test and skips the remaining rows, whereas a failed EXPECT lets them run.
        ASSERT_TRUE(Defaults::standard().setValue(kKey, QVariantMap{{path, row.stored}}));
        const auto session = ScreenshotLibrary::shared().session(path);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->pixelsPerPoint(), row.scale);
        EXPECT_EQ(session->fileId(), row.fileId);
        EXPECT_EQ(session->link(), row.link);
    }
}

TEST_F(ScreenshotIndexTest, ANonDictionaryIndexReadsEmptyAndIsReplaced)
{
    ASSERT_TRUE(Defaults::standard().setValue(kKey, QStringLiteral("garbage")));
    auto session = ScreenshotLibrary::shared().session(path);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->fileId(), std::nullopt);
    session->setFileId(QStringLiteral("f"));
    // Comparing the full key list shows that the unusable value was replaced by a dictionary
    // holding just this path.
    EXPECT_EQ(storedIndex().keys(), QStringList{path});
}

TEST_F(ScreenshotIndexTest, PathSpellingsShareAnEntryButALinkDoesNot)
{
    // The folder has to exist for the "sub/.." spelling to resolve in the file system.
    QDir(root.path()).mkdir(QStringLiteral("sub"));
    ASSERT_TRUE(Defaults::standard().setValue(
        kKey, QVariantMap{{path, QVariantMap{{QStringLiteral("scale"), 3.0}, {QStringLiteral("at"), 1.0}}}}));
    const QString dotted = root.path() + QStringLiteral("/./Screenshot 1.png");
    const QString climbing = root.path() + QStringLiteral("/sub/../Screenshot 1.png");
    const QString link = root.filePath(QStringLiteral("link.png"));
    ASSERT_TRUE(QFile::link(path, link));
    for (const QString& spelling : {dotted, climbing}) {
        const auto session = ScreenshotLibrary::shared().session(spelling);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->pixelsPerPoint(), 3) << qPrintable(spelling);
    }
    const auto throughLink = ScreenshotLibrary::shared().session(link);
    ASSERT_TRUE(throughLink);
    // The link leads to the same picture, yet the stored 3 isn't found: entries go by the tidied
    // path, not by the file a link points to. The scale therefore comes from the fallback.
    EXPECT_EQ(throughLink->pixelsPerPoint(), screenScale());
}

// No setter is called here: asking the library for the session is enough to move the time from 1
// to the clock's now, which counts when old entries are trimmed. The stored id must survive that
// rewrite.
TEST_F(ScreenshotIndexTest, ReopeningRefreshesTheEntrysTime)
{
    ASSERT_TRUE(Defaults::standard().setValue(
        kKey, QVariantMap{{path, QVariantMap{{QStringLiteral("scale"), 2.0}, {QStringLiteral("at"), 1.0},
                                             {QStringLiteral("id"), QStringLiteral("f")}}}}));
    const auto session = ScreenshotLibrary::shared().session(path);
    ASSERT_TRUE(session);
    const QVariantMap entry = storedIndex().value(path).toMap();
    EXPECT_EQ(entry.value(QStringLiteral("at")).toDouble(), clock.now().toMSecsSinceEpoch() / 1000.0);
    EXPECT_EQ(entry.value(QStringLiteral("id")), QStringLiteral("f"));
}
