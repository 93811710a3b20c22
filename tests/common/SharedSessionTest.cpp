/*
 * Exercises the session file from the outside: the exact bytes written, the JSON accepted back,
 * the file mode and notices that go with writes and sign-outs, and the write that depends on what
 * is stored. Tests either call SharedSession or put raw bytes at its fileAddress(), then look at
 * the file, the captured log and the change notices. Because that location is shared, each test
 * first sets the stored state it needs. Log captures and notice waiters are created before the
 * call whose effects they should catch. The last test leaves the file aside and checks the order
 * of notice handlers.
 */
#include "common/SharedSession.h"

#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/NoticeWaiter.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTest>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using nuvaro::common::SharedSession;
using Session = nuvaro::common::SharedSession::Session;

namespace {

const QString kChanged = QString::fromLatin1(SharedSession::changedNotification);

// Keeps the offset given in the text, so encode() has something to convert to UTC. Text that does
// not parse gives an invalid QDateTime rather than a failure here.
QDateTime at(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs); }

// Bypasses encode(), so tests can present content that write() would not produce. fileAddress()
// must hold a value and its folder must exist, because QFile::open does not create folders. A
// failed ASSERT leaves only this helper, not the calling test.
void writeRaw(const QByteArray& bytes)
{
    QFile file(*SharedSession::fileAddress());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

unsigned fileMode()
{
    // Zeroed so that a failed stat leaves mode 0, which cannot match the expected 0600.
    struct stat st {};
    ::stat(QFile::encodeName(*SharedSession::fileAddress()).constData(), &st);
    // Drops the file type but keeps the set-id and sticky bits along with the permissions, so an
    // extra bit of either kind makes the comparison fail.
    return st.st_mode & 07777;
}

} // namespace

TEST(SharedSession, WritesTheFileFormatExactly)
{
    // Carries what must be normalised: the .750 is cut off, not rounded up to 09:15:01, and the
    // constructor has already turned U-1 into u-1.
    const Session withRefresh(QStringLiteral("a.b.c"), QStringLiteral("r/1"), QStringLiteral("U-1"),
                              at("2026-01-31T09:15:00.750Z"));
    // Compared byte for byte: keys in alphabetical order, no spaces, and the slash in r/1 left
    // unescaped.
    EXPECT_EQ(SharedSession::encode(withRefresh),
              QByteArray(R"({"accessToken":"a.b.c","refreshToken":"r/1","updatedAt":"2026-01-31T09:15:00Z","userId":"u-1"})"));
    // 10:15 at +01:00 is 09:15 in UTC, and an absent refresh token leaves its key out instead of
    // writing null.
    const Session without(QStringLiteral("t"), std::nullopt, QStringLiteral("u"), at("2026-01-31T10:15:00+01:00"));
    EXPECT_EQ(SharedSession::encode(without), QByteArray(R"({"accessToken":"t","updatedAt":"2026-01-31T09:15:00Z","userId":"u"})"));
}

TEST(SharedSession, ReadsOnlyWellFormedFiles)
{
    struct Case {
        const char* json;
        bool readable;
        // std::nullopt means no refresh token, QString() one that is present but empty. The two
        // must stay distinct after reading.
        std::optional<QString> refreshToken;
    };
    // A null refresh token counts as missing and unknown keys are ignored, but a number in its
    // place spoils the file. Offsets are accepted, fractions of a second are not. At the lower
    // limit, 01:00+01:00 on the first day of year 1 is exactly its first instant in UTC, while
    // 00:00+02:00 lies two hours before it.
    const Case cases[] = {
        {R"({"accessToken":"t","refreshToken":null,"updatedAt":"2026-01-31T09:15:00Z","userId":"u"})", true, std::nullopt},
        {R"({"accessToken":"t","updatedAt":"2026-01-31T09:15:00Z","userId":"u","extra":[1]})", true, std::nullopt},
        {R"({"accessToken":"t","refreshToken":"","updatedAt":"2026-01-31T09:15:00+02:00","userId":"u"})", true, QString()},
        {R"({"accessToken":"t","updatedAt":"2026-01-31T09:15:00.5Z","userId":"u"})", false, std::nullopt},
        {R"({"accessToken":"t","updatedAt":"2026-01-31T09:15:00Z"})", false, std::nullopt},
        {R"({"accessToken":"t","refreshToken":7,"updatedAt":"2026-01-31T09:15:00Z","userId":"u"})", false, std::nullopt},
        {R"({"accessToken":"t","updatedAt":"2026-02-30T09:15:00Z","userId":"u"})", false, std::nullopt},
        {R"({"accessToken":"t","updatedAt":"2026-01-31 09:15:00Z","userId":"u"})", false, std::nullopt},
        // Only dates that stay within the years 1 to 9999 in UTC: others
        // could not be written back.
        {R"({"accessToken":"t","updatedAt":"0001-01-01T00:00:00Z","userId":"u"})", true, std::nullopt},
        {R"({"accessToken":"t","updatedAt":"9999-12-31T23:59:59Z","userId":"u"})", true, std::nullopt},
        {R"({"accessToken":"t","updatedAt":"0001-01-01T01:00:00+01:00","userId":"u"})", true, std::nullopt},
        {R"({"accessToken":"t","updatedAt":"0001-01-01T00:00:00+02:00","userId":"u"})", false, std::nullopt},
        {R"({"accessToken":"t","updatedAt":"9999-12-31T23:59:59-01:00","userId":"u"})", false, std::nullopt},
        {R"(["t"])", false, std::nullopt},
        {"{not json", false, std::nullopt},
    };
    for (const Case& c : cases) {
        writeRaw(c.json);
        const auto session = SharedSession::read();
        EXPECT_EQ(session.has_value(), c.readable) << c.json;
        // Both conditions are needed: a file that was read but should have been refused has
        // already failed above, and an empty optional must not be dereferenced.
        if (session && c.readable) {
            EXPECT_EQ(session->refreshToken, c.refreshToken) << c.json;
            // What is read can be written and read again.
            EXPECT_EQ(SharedSession::decode(SharedSession::encode(*session)), session) << c.json;
        }
    }
}

TEST(SharedSession, UserIdIsLowerCasedByTheConstructorOnly)
{
    EXPECT_EQ(Session(QStringLiteral("t"), std::nullopt, QStringLiteral("AbC"), QDateTime::currentDateTimeUtc()).userId,
              QStringLiteral("abc"));
    // Decoding keeps the spelling in the file, so a stored AbC gives a userId that differs from
    // the abc the constructor makes of the same text.
    writeRaw(R"({"accessToken":"t","updatedAt":"2026-01-31T09:15:00Z","userId":"AbC"})");
    EXPECT_EQ(SharedSession::read()->userId, QStringLiteral("AbC"));
}

TEST(SharedSession, WriteReplacesWithMode0600AndPostsEveryTime)
{
    nuvaro::test::NoticeWaiter changed(kChanged);
    // An older file with wider permissions is put in place first, so the test shows that write()
    // replaces the mode as well as the content: 0644 before, 0600 after.
    writeRaw("old");
    ::chmod(QFile::encodeName(*SharedSession::fileAddress()).constData(), 0644);

    const Session session(QStringLiteral("t"), QStringLiteral("r"), QStringLiteral("u"), at("2026-01-31T09:15:00Z"));
    SharedSession::write(session);
    // Stores identical content, and still has to post. That is why two notices are awaited.
    SharedSession::write(session);
    EXPECT_TRUE(changed.wait(2));
    EXPECT_EQ(fileMode(), 0600u);
    EXPECT_EQ(SharedSession::read(), session);
}

TEST(SharedSession, ClearWithoutAFileStillLogsAndPosts)
{
    nuvaro::test::LogCapture log;
    nuvaro::test::NoticeWaiter changed(kChanged);
    SharedSession::clear();
    EXPECT_TRUE(changed.wait());
    EXPECT_EQ(log.messages(QStringLiteral("session")), QStringList{QStringLiteral("session cleared")});

    SharedSession::write(Session(QStringLiteral("t"), std::nullopt, QStringLiteral("u"), QDateTime::currentDateTimeUtc()));
    SharedSession::clear();
    EXPECT_FALSE(SharedSession::read());
    // Checked besides read(), which would also return nothing for a file that is still there but
    // unreadable.
    EXPECT_FALSE(QFile::exists(*SharedSession::fileAddress()));
}

TEST(SharedSession, AFileThatCannotBeRemovedIsAFailedSignOutThatStillPosts)
{
    // A folder with content where the file should be: it cannot be removed.
    ASSERT_TRUE(QDir().mkpath(*SharedSession::fileAddress() + QStringLiteral("/inside")));
    nuvaro::test::LogCapture log;
    nuvaro::test::NoticeWaiter changed(kChanged);
    // The failure comes from the folder's content rather than from permissions, which would not
    // stop a test run as root.
    SharedSession::clear();
    EXPECT_TRUE(changed.wait());
    const QStringList lines = log.messages(QStringLiteral("session"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("session clear failed: "))) << lines.first().toStdString();
    // messages() gives only the text, so the level has to be checked on the entries themselves.
    for (const auto& entry : log.entries()) {
        if (entry.category == QLatin1String("session")) {
            EXPECT_EQ(entry.level, nuvaro::platform::LogLevel::Error);
        }
    }
}

TEST(SharedSession, WithoutAContainerNothingIsReadOrWrittenAndNothingPosted)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("file"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    nuvaro::test::NoticeWaiter changed(kChanged);
    nuvaro::test::LogCapture log;
    // Points the data folder at a regular file, beneath which no folder can be created.
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));

    EXPECT_FALSE(SharedSession::fileAddress());
    SharedSession::write(Session(QStringLiteral("t"), std::nullopt, QStringLiteral("u"), QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(log.messages(QStringLiteral("session")),
              QStringList{QStringLiteral("session write: app group container unavailable")});
    // A notice that is not posted cannot be waited for, so the test listens for a while and
    // expects silence.
    EXPECT_TRUE(changed.quietFor(300));
    EXPECT_FALSE(SharedSession::read());
}

TEST(SharedSession, WriteIfUnchangedComparesTokensAndUserButNotTheDate)
{
    const Session stored(QStringLiteral("t1"), QStringLiteral("r1"), QStringLiteral("u"), at("2026-01-31T09:15:00Z"));
    const Session next(QStringLiteral("t2"), QStringLiteral("r2"), QStringLiteral("u"), at("2026-01-31T09:20:00Z"));
    struct Case {
        const char* what;
        Session expected;
        // Both the expected return value and the choice of the access token the file should hold
        // afterwards: t2 if true, t1 if false.
        bool writes;
    };
    // Each refused case differs from the stored session in one compared field. The accepted one
    // differs by about six years, but in updatedAt alone.
    const Case cases[] = {
        {"only the date differs", Session(QStringLiteral("t1"), QStringLiteral("r1"), QStringLiteral("u"), at("2020-01-01T00:00:00Z")), true},
        {"refresh token differs", Session(QStringLiteral("t1"), QStringLiteral("other"), QStringLiteral("u"), stored.updatedAt), false},
        {"refresh token missing", Session(QStringLiteral("t1"), std::nullopt, QStringLiteral("u"), stored.updatedAt), false},
        {"access token differs", Session(QStringLiteral("t0"), QStringLiteral("r1"), QStringLiteral("u"), stored.updatedAt), false},
        {"user differs", Session(QStringLiteral("t1"), QStringLiteral("r1"), QStringLiteral("v"), stored.updatedAt), false},
    };
    for (const Case& c : cases) {
        // Stored again for each case, because an accepted write leaves t2 in the file and the
        // cases after it would then differ in more than the field they name.
        SharedSession::write(stored);
        EXPECT_EQ(SharedSession::writeIfUnchanged(c.expected, next), c.writes) << c.what;
        EXPECT_EQ(SharedSession::read()->accessToken, c.writes ? next.accessToken : stored.accessToken) << c.what;
    }
    SharedSession::clear();
    // With no file there is nothing that could match the expected session, so a signed-out state
    // is not overwritten.
    EXPECT_FALSE(SharedSession::writeIfUnchanged(stored, next));
    EXPECT_FALSE(SharedSession::read());
}

TEST(SharedSession, AWriteThatFailsIsNeitherReportedNorPosted)
{
    const Session stored(QStringLiteral("t1"), QStringLiteral("r1"), QStringLiteral("u"), at("2026-01-31T09:15:00Z"));
    // The 4000-character token takes the encoded session far past the limit of 1000 set below.
    const Session larger(QString(4000, QLatin1Char('t')), QStringLiteral("r2"), QStringLiteral("u"), stored.updatedAt);
    SharedSession::write(stored);
    // Created after the successful write, whose own notice would otherwise break the silence
    // expected at the end.
    nuvaro::test::NoticeWaiter changed(kChanged);
    {
        nuvaro::test::FileSizeLimit diskFull(1000);
        EXPECT_FALSE(SharedSession::writeIfUnchanged(stored, larger));
    }
    // The earlier file must survive whole, neither emptied nor cut off at the limit.
    EXPECT_EQ(SharedSession::read(), stored);
    EXPECT_TRUE(changed.quietFor(300));
}

TEST(SharedSession, HandlersOfOneNoticeRunInOrderOnEveryNotice)
{
    // A name of its own keeps the session's change notices out of the recorded calls.
    const QString name = QStringLiteral("com.corby.works.nuvarodesktop.test-order");
    // Together with the semaphore, this lets the test hold whichever thread runs the handlers.
    QMutex mutex;
    QStringList calls;
    QSemaphore done;
    SharedSession::observe(name, [&] { QMutexLocker l(&mutex); calls << QStringLiteral("first"); });
    SharedSession::observe(name, [&] {
        { QMutexLocker l(&mutex); calls << QStringLiteral("second"); }
        // Released by the second handler only, and after its lock is gone, so two permits mean
        // that both notices have been through the whole pair.
        done.release();
    });
    SharedSession::post(name);
    SharedSession::post(name);
    // tryAcquire(2) takes both permits or none, so polling after the first notice does not use one
    // up. qWaitFor keeps the event loop running meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.tryAcquire(2); }, 5000));
    QMutexLocker l(&mutex);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("first"),
                                  QStringLiteral("second")}));
}
