// The fake service's storage and faults that client tests lean on: expiring
// presigned URLs, answers lost after the work was done, and the bench mode
// that keeps no bytes.
#include "platform/net/ServiceClient.h"
#include "platform/net/StorageClient.h"
#include "support/FakeService.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;
using namespace nuvaro::platform;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeRequest;
using nuvaro::test::FakeService;
using nuvaro::test::Fault;

namespace {

// The ETag the fake gives a plain upload whose bytes it keeps: the body's MD5 in hex, with the
// double quotes as part of the value.
QByteArray quotedMd5(const QByteArray& bytes)
{
    return '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + '"';
}

} // namespace

TEST(FakeStorage, PresignedUrlsExpireByTheFakesClock)
{
    FakeService fake;
    ASSERT_TRUE(fake.isRunning());
    // Two URLs for one object, signed at the same moment: the first with the default lifetime, the
    // second with 60 s. Both work before the clock moves, so a later refusal can only come from
    // their age.
    const QUrl put = fake.presignPut(QStringLiteral("a.bin"));
    const QUrl shortPut = fake.presignPut(QStringLiteral("a.bin"), 60s);
    ASSERT_EQ(QCoro::waitFor(StorageClient::put(put, "one")).value().status, 200);
    ASSERT_EQ(QCoro::waitFor(StorageClient::put(shortPut, "one")).value().status, 200);

    fake.advanceClock(61s);
    const auto expiredShort = QCoro::waitFor(StorageClient::put(shortPut, "two"));
    // A refusal by the server is still an answer: the result is ok and carries status 403. Only an
    // exchange without an answer is an error.
    ASSERT_TRUE(expiredShort.ok());
    EXPECT_EQ(expiredShort.value().status, 403);
    EXPECT_TRUE(expiredShort.value().body.contains("AccessDenied"));
    EXPECT_EQ(QCoro::waitFor(StorageClient::put(put, "two")).value().status, 200); // 900 s not over yet

    // The clock moves add up: 61 s and then a whole lifetime take the first URL past its end too.
    fake.advanceClock(FakeService::kPresignLifetime);
    EXPECT_EQ(QCoro::waitFor(StorageClient::put(put, "three")).value().status, 403);
    // This URL is signed at the advanced clock, so it is valid. Reading "two" shows that the
    // refused "three" was not stored.
    EXPECT_EQ(QCoro::waitFor(StorageClient::get(fake.presignGet(QStringLiteral("a.bin")))).value().body, "two");

    // The lifetime is signed: stretching it breaks the signature.
    QUrl stretched = put;
    // Without the signature check, 999999 s would bring the expired URL back to life. The error
    // code tells the two refusals apart: a changed query fails as SignatureDoesNotMatch, an old
    // one as AccessDenied.
    QUrlQuery query(stretched);
    query.removeQueryItem(QStringLiteral("X-Amz-Expires"));
    query.addQueryItem(QStringLiteral("X-Amz-Expires"), QStringLiteral("999999"));
    stretched.setQuery(query);
    const auto forged = QCoro::waitFor(StorageClient::put(stretched, "four"));
    EXPECT_EQ(forged.value().status, 403);
    EXPECT_TRUE(forged.value().body.contains("SignatureDoesNotMatch"));
    EXPECT_EQ(fake.objectBytes(QStringLiteral("a.bin")), "two");
}

TEST(FakeStorage, ALostAnswerComesAfterTheWorkIsDone)
{
    FakeService fake;
    ASSERT_TRUE(fake.isRunning());
    std::atomic<int> commits{0};
    fake.onRpc(QStringLiteral("commit"), [&](const FakeRequest&) {
        ++commits;
        return FakeReply::json(QJsonObject{{"ok", true}});
    });
    ServiceClient client(fake.baseUrl());

    // The fault is used up by one exchange: the handler runs, its answer is dropped, and the
    // client reports a lost connection. The count of 1 also shows that the client did not quietly
    // send the call again.
    fake.injectRpcFault(QStringLiteral("commit"), Fault::answerLost());
    const auto lost = QCoro::waitFor(client.rpc(QStringLiteral("commit"), QJsonObject{}));
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error().kind, HttpError::Kind::Network);
    EXPECT_EQ(lost.error().cause, HttpError::Cause::ConnectionLost);
    EXPECT_EQ(commits, 1);

    // Storage keeps the bytes whose answer was lost.
    const QString key = QStringLiteral("parts/1");
    // Storage faults are matched by the object's path, so the presigned URL's query plays no part
    // here.
    fake.injectFault(FakeService::objectPath(key), Fault::answerLost());
    const auto put = QCoro::waitFor(StorageClient::put(fake.presignPut(key), "stored anyway"));
    ASSERT_FALSE(put.ok());
    EXPECT_EQ(fake.objectBytes(key), "stored anyway");
    EXPECT_EQ(fake.objectEtag(key), quotedMd5("stored anyway"));

    // The next exchange is answered as usual.
    EXPECT_TRUE(QCoro::waitFor(client.rpc(QStringLiteral("commit"), QJsonObject{})).ok());
    // One run for the lost answer and one for this call: a caller that repeats after a lost answer
    // makes the work happen twice.
    EXPECT_EQ(commits, 2);
}

TEST(FakeStorage, BenchModeCountsBodiesWithoutKeepingThem)
{
    FakeService::Options options;
    options.discardObjectBodies = true;
    FakeService fake(options);
    ASSERT_TRUE(fake.isRunning());

    // 3145733 bytes, an odd number, so the count must be exact and cannot be a rounded number of
    // blocks.
    const QByteArray body(3 * 1024 * 1024 + 5, 'x');
    QByteArray etags[2];
    for (int part = 0; part < 2; ++part) {
        const QString key = QStringLiteral("parts/%1").arg(part + 1);
        const auto put = QCoro::waitFor(StorageClient::put(fake.presignPut(key), body));
        ASSERT_TRUE(put.ok());
        ASSERT_EQ(put.value().status, 200);
        etags[part] = put.value().etag;
        // S3-shaped, but not a digest of the body: nothing was hashed.
        EXPECT_EQ(etags[part].size(), 34);
        // Both parts have the same body, so a digest would give them equal ETags. They must differ
        // from the MD5 here and from each other after the loop.
        EXPECT_NE(etags[part], quotedMd5(body));
        EXPECT_EQ(fake.objectEtag(key), etags[part]);
        EXPECT_EQ(fake.objectSize(key), body.size());
        // No value, rather than an empty array: the object exists and has a size, but its bytes
        // are not known.
        EXPECT_EQ(fake.objectBytes(key), std::nullopt);
        EXPECT_EQ(fake.requests().constLast().bodySize, body.size());
    }
    EXPECT_NE(etags[0], etags[1]);

    // Composing needs only the parts' sizes, here 2 * 3145733 = 6291466, and takes the ETag as
    // given.
    ASSERT_TRUE(fake.composeObject(QStringLiteral("whole"), {QStringLiteral("parts/1"), QStringLiteral("parts/2")},
                                   "\"whole-2\""));
    EXPECT_EQ(fake.objectSize(QStringLiteral("whole")), 2 * body.size());
    EXPECT_EQ(fake.objectEtag(QStringLiteral("whole")), "\"whole-2\"");
    // There are no bytes to serve.
    EXPECT_EQ(QCoro::waitFor(StorageClient::get(fake.presignGet(QStringLiteral("whole")))).value().status, 403);
}

TEST(FakeStorage, RangedGetsAnswerPartialContentAndAreCounted)
{
    FakeService fake;
    ASSERT_TRUE(fake.isRunning());
    QByteArray bytes(1000, Qt::Uninitialized);
    FakeService::fillPattern(bytes.data(), 0, bytes.size());
    fake.putObject(QStringLiteral("movie.mp4"), bytes);
    const QUrl url = fake.presignGet(QStringLiteral("movie.mp4"));

    struct Row {
        const char* range;
        int status;
        QByteArray body;
        QByteArray contentRange;
    };
    const QList<Row> rows = {
        {"", 200, bytes, ""},
        {"bytes=10-19", 206, bytes.mid(10, 10), "bytes 10-19/1000"},
        {"bytes=990-", 206, bytes.mid(990), "bytes 990-999/1000"},
        {"bytes=-5", 206, bytes.right(5), "bytes 995-999/1000"},
        {"bytes=1000-", 416, {}, "bytes */1000"},
    };
    // The expected running total of body bytes: 1000, 1010, 1020, 1025, and still 1025 after the
    // 416.
    qint64 served = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.range);
        StorageOptions options;
        // A row with no range text sends no Range header at all.
        if (*row.range)
            options.headers.set("Range", row.range);
        const auto answer = QCoro::waitFor(StorageClient::get(url, options));
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(answer.value().status, row.status);
        if (row.status != 416) {
            EXPECT_EQ(answer.value().body, row.body);
            served += row.body.size();
        }
        EXPECT_EQ(answer.value().headers.value("Content-Range"), row.contentRange);
        EXPECT_EQ(fake.storageBytesServed(), served);
    }
}
