/*
 * Checks a typed key-value store kept in a JSON file that several stores and processes may share.
 * A write merges with what the file already holds, needs a lock, and is refused when the value's
 * type is unsupported or the file cannot be read. Reads pick up other writers' changes, and a
 * signal names the changed key. Queued writes are visible at once in their own store and reach the
 * file after a delay, with the next plain write, or when the store is destroyed.
 */
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/ManualScheduler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

using namespace std::chrono_literals;
using nuvaro::platform::Defaults;

namespace {

// Pairs that a loose format would mix up: 3.0 beside integers, and the text no beside a false
// Boolean. A double would round 2^53 + 1 to 9007199254740992, so the big value shows whether
// integers keep their full precision. The blob is given its length because its first byte is zero
// and would otherwise end it.
QVariantMap sampleValues()
{
    return {
        {QStringLiteral("flag"), true},
        {QStringLiteral("no"), false},
        {QStringLiteral("count"), qint64(42)},
        {QStringLiteral("big"), qint64(9007199254740993LL)}, // 2^53 + 1
        {QStringLiteral("ratio"), 0.5},
        {QStringLiteral("whole"), 3.0},
        {QStringLiteral("text"), QStringLiteral("no")},
        {QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("list"), QVariantList{qint64(1), QStringLiteral("two"), false}},
        {QStringLiteral("dict"), QVariantMap{{QStringLiteral("x"), 1.25}, {QStringLiteral("y"), QVariantList{}}}},
    };
}

} // namespace

TEST(Defaults, TypesSurviveAFreshReaderOfTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("suite.json"));
    {
        Defaults writer(path);
        const QVariantMap values = sampleValues();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            ASSERT_TRUE(writer.setValue(it.key(), it.value())) << it.key().toStdString();
    }
    // A second store on the path, made after the writer is gone, so the values can come only from
    // the file.
    Defaults reader(path);
    const QVariantMap values = sampleValues();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QVariant v = reader.value(it.key());
        EXPECT_EQ(v, it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(reader.boolean(QStringLiteral("no")), false);
    EXPECT_EQ(reader.boolean(QStringLiteral("text")), std::nullopt); // the text "no" is not a Boolean
    EXPECT_EQ(reader.integer(QStringLiteral("big")), 9007199254740993LL);
    EXPECT_EQ(reader.integer(QStringLiteral("whole")), 3); // a double holding an integer
    EXPECT_EQ(reader.value(QStringLiteral("whole")).typeId(), QMetaType::Double);
    EXPECT_EQ(reader.integer(QStringLiteral("text")), std::nullopt);
    // An integer may be read as a number, but as the next line shows, a number is never turned
    // into text.
    EXPECT_EQ(reader.number(QStringLiteral("count")), 42.0);
    EXPECT_EQ(reader.string(QStringLiteral("count")), std::nullopt);
    EXPECT_EQ(reader.data(QStringLiteral("blob")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(reader.array(QStringLiteral("list"))->size(), 3);
    EXPECT_EQ(reader.dictionary(QStringLiteral("dict"))->value(QStringLiteral("x")), 1.25);
    EXPECT_FALSE(reader.value(QStringLiteral("missing")).isValid());
}

TEST(Defaults, UnsupportedValuesAreRefusedAndNothingIsStored)
{
    QTemporaryDir dir;
    Defaults suite(dir.filePath(QStringLiteral("suite.json")));
    EXPECT_FALSE(suite.setValue(QStringLiteral("when"), QDateTime::currentDateTimeUtc()));
    // The list itself is a supported type, so the check has to look inside it to find the QSize.
    EXPECT_FALSE(suite.setValue(QStringLiteral("nested"), QVariantList{QVariant::fromValue(QSize(1, 2))}));
    // 2^63 is one more than the largest qint64, so storing it as a signed integer would change its
    // value.
    EXPECT_FALSE(suite.setValue(QStringLiteral("huge"), QVariant(quint64(1) << 63)));
    EXPECT_FALSE(suite.contains(QStringLiteral("when")));
    EXPECT_FALSE(suite.contains(QStringLiteral("nested")));
}

TEST(Defaults, RemovingAndReadingAnotherWritersChanges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("suite.json"));
    // Two live stores on one file. Each must notice the other's writes when it reads, and must
    // start from the file's current contents when it writes, or the later write would undo the
    // earlier one.
    Defaults a(path), b(path);
    ASSERT_TRUE(a.setValue(QStringLiteral("one"), qint64(1)));
    EXPECT_EQ(b.integer(QStringLiteral("one")), 1);
    // b writes another key without losing a's.
    ASSERT_TRUE(b.setValue(QStringLiteral("two"), qint64(2)));
    EXPECT_EQ(a.integer(QStringLiteral("two")), 2);
    EXPECT_EQ(a.integer(QStringLiteral("one")), 1);
    ASSERT_TRUE(a.remove(QStringLiteral("one")));
    EXPECT_FALSE(b.contains(QStringLiteral("one")));
    EXPECT_EQ(b.keys(), QStringList{QStringLiteral("two")});
}

TEST(Defaults, ChangeSignalForOwnWritesAndForTheFileReplacedUnderneath)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("suite.json"));
    Defaults watched(path);
    QSignalSpy spy(&watched, &Defaults::changed);
    ASSERT_TRUE(watched.setValue(QStringLiteral("a"), true));
    ASSERT_TRUE(watched.setValue(QStringLiteral("a"), true)); // same value: no signal
    ASSERT_EQ(spy.size(), 1);
    // Taking the entry out leaves the spy empty, so the next signal is again the first.
    EXPECT_EQ(spy.takeFirst().at(0).toString(), QStringLiteral("a"));

    Defaults other(path);
    ASSERT_TRUE(other.setValue(QStringLiteral("b"), QStringLiteral("x")));
    // The change made through the other store is noticed from the file, which needs the event
    // loop; the wait runs it for at most 5 s.
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.takeFirst().at(0).toString(), QStringLiteral("b"));
}

TEST(Defaults, KeysItCannotDecodeAreKeptInTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("suite.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"future":{"date":"2026-01-01"},"ok":{"bool":true}})");
    f.close();
    Defaults suite(path);
    EXPECT_FALSE(suite.contains(QStringLiteral("future")));
    EXPECT_EQ(suite.boolean(QStringLiteral("ok")), true);
    // Forces the file to be rewritten; the key of unknown type must be carried over although this
    // store reports it as absent.
    ASSERT_TRUE(suite.setValue(QStringLiteral("ok"), false));
    // Opening by path again reads the file as it is now, even if the write put a new file in its
    // place.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("\"future\""));
}

TEST(Defaults, AFileItCannotReadIsNeverWrittenOver)
{
    const QByteArray good = R"({"ok":{"bool":true}})";
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"cut off", R"({"ok":{"bool":true},"other":{"in)"},
        {"not an object", R"([{"ok":{"bool":true}}])"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("suite.json"));
        ASSERT_TRUE(nuvaro::platform::Files::writeAtomically(path, good, 0600));
        // This store reads the good file first; those values are what it goes on answering with
        // once the file is damaged.
        Defaults suite(path);
        EXPECT_EQ(suite.boolean(QStringLiteral("ok")), true) << c.what;

        // Another program leaves the file unreadable: writes fail and keep
        // it, reads keep what was last read, and one line says why.
        ASSERT_TRUE(nuvaro::platform::Files::writeAtomically(path, c.bytes, 0600));
        // Capture starts after the damage, and the two refused writes and the read below must
        // together log one line, not one each.
        nuvaro::test::LogCapture log;
        EXPECT_FALSE(suite.setValue(QStringLiteral("new"), qint64(1))) << c.what;
        EXPECT_FALSE(suite.remove(QStringLiteral("ok"))) << c.what;
        EXPECT_EQ(nuvaro::test::fileContents(path), c.bytes) << c.what;
        EXPECT_EQ(suite.boolean(QStringLiteral("ok")), true) << c.what;
        EXPECT_EQ(log.messages(QStringLiteral("defaults")).size(), 1) << c.what;

        // With a readable file back, the same store can write again, so the refusal does not last.
        // The keys come back sorted: new before ok.
        ASSERT_TRUE(nuvaro::platform::Files::writeAtomically(path, good, 0600));
        EXPECT_TRUE(suite.setValue(QStringLiteral("new"), qint64(1))) << c.what;
        EXPECT_EQ(Defaults(path).keys(), (QStringList{QStringLiteral("new"), QStringLiteral("ok")})) << c.what;
    }
}

TEST(Defaults, NoWriteWithoutTheLock)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("suite.json"));
    Defaults suite(path);
    ASSERT_TRUE(suite.setValue(QStringLiteral("a"), true));
    // Something that cannot be opened as the lock file.
    ASSERT_TRUE(QFile::remove(path + QStringLiteral(".lock")));
    // A folder now stands at the lock's path. The subfolder keeps it from being empty, so a simple
    // delete cannot clear it away. The removal above also shows that the lock file stays behind
    // after a write.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".lock/inside")));
    nuvaro::test::LogCapture log;
    EXPECT_FALSE(suite.setValue(QStringLiteral("a"), false));
    // A new store still reads the old value with the lock path blocked: the refused write left the
    // file alone.
    EXPECT_EQ(Defaults(path).boolean(QStringLiteral("a")), true);
    EXPECT_TRUE(log.contains(QStringLiteral("defaults"), QStringLiteral("settings file suite.json: cannot lock it")));
}

TEST(Defaults, AppGroupSuiteLivesInTheContainer)
{
    Defaults* suite = Defaults::appGroup(QStringLiteral("T5M8Q2RWX9.com.corby.works.nuvarodesktop"));
    ASSERT_NE(suite, nullptr);
    EXPECT_TRUE(suite->filePath().contains(QStringLiteral("/nuvaro-desktop/groups/T5M8Q2RWX9.com.corby.works.nuvarodesktop/")));
    // The group identifier becomes a folder name in the path, so one that would climb out of the
    // groups folder gives no suite.
    EXPECT_EQ(Defaults::appGroup(QStringLiteral("../x")), nullptr);
}

namespace {

// Runs the helper program and returns what it printed. If it does not start, takes over 10 s or
// exits with an error, the result is a failure text with its error output, so a comparison in a
// test fails with the reason visible.
QString runProbe(const QStringList& args)
{
    QProcess probe;
    probe.start(nuvaro::test::toolPath(QStringLiteral("nuvaro-test-probe")), args);
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        return QStringLiteral("probe failed: ") + QString::fromUtf8(probe.readAllStandardError());
    return QString::fromUtf8(probe.readAllStandardOutput());
}

} // namespace

TEST(Defaults, TypesCrossProcesses)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("suite.json"));
    {
        Defaults suite(path);
        ASSERT_TRUE(suite.setValue(QStringLiteral("a.flag"), false));
        ASSERT_TRUE(suite.setValue(QStringLiteral("b.count"), qint64(9007199254740993LL)));
        ASSERT_TRUE(suite.setValue(QStringLiteral("c.whole"), 2.0));
        ASSERT_TRUE(suite.setValue(QStringLiteral("d.text"), QStringLiteral("1")));
        ASSERT_TRUE(suite.setValue(QStringLiteral("e.blob"), QByteArray("hi")));
    }
    // One line per key with the type name and the value, in key order, which the letter prefixes
    // make easy to follow. The type column is what matters: 2 is still a double and 1 is still
    // text. The blob is printed as Base64, where hi becomes aGk=.
    EXPECT_EQ(runProbe({QStringLiteral("defaults-dump"), path}),
              QStringLiteral("a.flag\tbool\tfalse\n"
                             "b.count\tqlonglong\t9007199254740993\n"
                             "c.whole\tdouble\t2\n"
                             "d.text\tQString\t1\n"
                             "e.blob\tQByteArray\taGk=\n"));

    // Opened before the other process writes, so the checks below show that an already open store
    // sees those changes.
    Defaults reader(path);
    for (const QStringList& write : {QStringList{QStringLiteral("f.on"), QStringLiteral("bool"), QStringLiteral("true")},
                                     QStringList{QStringLiteral("g.n"), QStringLiteral("int"), QStringLiteral("-7")}}) {
        // A successful write prints nothing; a failure text would differ from the empty result.
        ASSERT_EQ(runProbe(QStringList{QStringLiteral("defaults-write"), path} + write), QString());
    }
    EXPECT_EQ(reader.value(QStringLiteral("f.on")).typeId(), QMetaType::Bool);
    EXPECT_EQ(reader.boolean(QStringLiteral("f.on")), true);
    EXPECT_EQ(reader.integer(QStringLiteral("g.n")), -7);
    EXPECT_EQ(reader.value(QStringLiteral("g.n")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(reader.integer(QStringLiteral("b.count")), 9007199254740993LL); // the other process kept it
}

TEST(Defaults, ABurstOfSoonWritesReplacesTheFileOnceAndNothingIsDropped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("burst.json"));
    nuvaro::platform::ManualScheduler scheduler;
    // Installed before the store exists, so the delay of the queued writes runs on the
    // hand-stepped time.
    nuvaro::platform::Scheduler::setCurrent(&scheduler);
    {
        Defaults store(path);
        ASSERT_TRUE(store.setValue(QStringLiteral("other"), 1));
        // Created after the first write, so that write is not counted.
        QSignalSpy changed(&store, &Defaults::changed);
        for (int x = 0; x < 50; ++x)
            ASSERT_TRUE(store.setValueSoon(QStringLiteral("centre"), QStringLiteral("{%1, 10}").arg(x)));
        // An unsupported type is refused at the call and does not disturb the writes already
        // queued.
        EXPECT_FALSE(store.setValueSoon(QStringLiteral("bad"), QVariant::fromValue(QSize(1, 2))));
        // Seen here at once, not yet in the file.
        EXPECT_EQ(store.string(QStringLiteral("centre")), QStringLiteral("{49, 10}"));
        // A new store on the path sees the file's contents, not the values still queued in the
        // first store.
        EXPECT_FALSE(Defaults(path).contains(QStringLiteral("centre")));
        scheduler.advance(249ms);
        EXPECT_FALSE(Defaults(path).contains(QStringLiteral("centre")));
        // 249 + 1 = 250 ms, the exact moment the queue is written. The fifty calls lead to one
        // signal, and the last value, from x = 49, is the one kept.
        scheduler.advance(1ms);
        EXPECT_EQ(Defaults(path).string(QStringLiteral("centre")), QStringLiteral("{49, 10}"));
        EXPECT_EQ(changed.count(), 1);

        // A plain write takes the queued ones with it, and so does the end of the store.
        ASSERT_TRUE(store.setValueSoon(QStringLiteral("centre"), QStringLiteral("{1, 1}")));
        ASSERT_TRUE(store.setValueSoon(QStringLiteral("gone"), QStringLiteral("x")));
        // An invalid variant queues a removal, which replaces the x queued just before, so this
        // key never appears in the file.
        ASSERT_TRUE(store.setValueSoon(QStringLiteral("gone"), QVariant()));
        // Time does not advance here: this direct write brings the queued changes with it.
        ASSERT_TRUE(store.setValue(QStringLiteral("other"), 2));
        EXPECT_EQ(Defaults(path).string(QStringLiteral("centre")), QStringLiteral("{1, 1}"));
        EXPECT_FALSE(Defaults(path).contains(QStringLiteral("gone")));
        // Still queued when the block ends, so the store has to write it while being destroyed.
        ASSERT_TRUE(store.setValueSoon(QStringLiteral("last"), true));
    }
    EXPECT_EQ(Defaults(path).boolean(QStringLiteral("last")), true);
    EXPECT_EQ(Defaults(path).integer(QStringLiteral("other")), 2);
    // The store is already gone, so its last write could still use the scheduler; now nothing may
    // keep pointing at this local.
    nuvaro::platform::Scheduler::setCurrent(nullptr);
}
