// The HTTP transport and its two clients against the fake service over real
// HTTP(S) on 127.0.0.1.
#include "platform/net/Http.h"
#include "platform/net/ServiceClient.h"
#include "platform/net/StorageClient.h"
#include "support/FakeService.h"
#include "support/TestEnvironment.h"

#include <QCoroTask>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace std::chrono_literals;
using namespace nuvaro::platform;
using nuvaro::test::Fault;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeRequest;
using nuvaro::test::FakeService;

namespace {

using Kind = HttpError::Kind;

// Runs an event loop on the calling thread until the task is done, so timers and queued callbacks
// still fire during the wait. The cancellation test relies on that for its single-shot timer.
template <typename T>
T run(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

// The failure of a result that was expected to succeed, for assertion messages.
template <typename R>
std::string why(const R& result)
{
    // A successful result has no error to describe, so error() is not touched then.
    if (result.ok())
        return {};
    return result.error().description().toStdString() + " (Qt code " + std::to_string(result.error().networkCode) + ")";
}

QString cacheDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

// ru_maxrss is a high-water mark, in KiB on Linux, and does not fall when memory is freed. The
// difference of two readings is therefore growth beyond the earlier peak, not current use.
long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

constexpr qint64 k200MB = 200LL * 1024 * 1024;
// 64 MiB against a 200 MiB body: room for buffers and allocator noise, but a transfer held whole
// in memory would go far past it.
constexpr long kAllowedGrowthKb = 64 * 1024;

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fake.isRunning()); }

    HttpRequest get(const QString& path, std::chrono::milliseconds idle = 10s)
    {
        HttpRequest request;
        request.url = fake.baseUrl().resolved(QUrl(path));
        request.idleTimeout = idle;
        return request;
    }

    // Must stay declared before client, whose initialiser reads the fake's base URL; members are
    // built in declaration order.
    FakeService fake;
    ServiceClient client{fake.baseUrl()};
};

} // namespace

TEST_F(HttpTest, RpcPostsJsonWithTheBearerAndReadsEveryKindOfJsonAnswer)
{
    // Answers with the JSON it received, so one call checks encoding and decoding together.
    fake.onRpc(QStringLiteral("echo"), [](const FakeRequest& request) { return FakeReply::json(request.json); });
    const auto echoed = run(client.rpc(QStringLiteral("echo"), QJsonObject{{"a", 1}}, QStringLiteral("tok-1")));
    ASSERT_TRUE(echoed.ok()) << why(echoed);
    EXPECT_EQ(echoed.value().status, 200);
    EXPECT_EQ(echoed.value().json, QJsonValue(QJsonObject{{"a", 1}}));

    // value(0) gives a default-constructed request when nothing arrived, so the checks below fail
    // instead of reading out of bounds.
    const FakeRequest seen = fake.requestsTo(QStringLiteral("/rpc/echo")).value(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.bearer, QStringLiteral("tok-1"));
    EXPECT_FALSE(seen.hasHeader("Cookie"));

    // An empty body and an unparsable one both give Undefined; notJson tells them apart. The body
    // "1, 2" starts with a valid number but has trailing text, so it counts as not JSON.
    struct Case {
        QByteArray body;
        QJsonValue expected;
        bool notJson = false;
    };
    const Case cases[] = {
        {"42", QJsonValue(42)},
        {"\"x\"", QJsonValue(QStringLiteral("x"))},
        {"true", QJsonValue(true)},
        {"null", QJsonValue(QJsonValue::Null)},
        {" [1, 2] ", QJsonArray{1, 2}},
        {"", QJsonValue(QJsonValue::Undefined)},
        {"<html>oops</html>", QJsonValue(QJsonValue::Undefined), true},
        {"1, 2", QJsonValue(QJsonValue::Undefined), true},
    };
    for (const Case& c : cases) {
        fake.onRpc(QStringLiteral("answer"), FakeReply::raw(c.body, "application/json"));
        const auto result = run(client.rpc(QStringLiteral("answer"), QJsonValue(7)));
        ASSERT_TRUE(result.ok()) << c.body.constData();
        EXPECT_EQ(result.value().json, c.expected) << c.body.constData();
        EXPECT_EQ(result.value().notJson, c.notJson) << c.body.constData();
        EXPECT_EQ(result.value().raw, c.body);
    }
    // The bare scalar argument went out as such.
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/rpc/answer")).value(0).body, "7");

    // Integers beyond 2^53 stay exact both ways.
    constexpr qint64 big = 9007199254740993LL; // 2^53 + 1
    // A double has 53 bits of precision and would turn this id into 9007199254740992, so the value
    // has to travel as an integer. The check on the sent body looks at the digits themselves,
    // apart from how the answer is parsed.
    const auto exact = run(client.rpc(QStringLiteral("echo"), QJsonObject{{"id", big}}));
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact.value().json.toObject().value("id").toInteger(), big);
    EXPECT_TRUE(fake.requests().constLast().body.contains("9007199254740993"));

    // A name with path parts could leave /rpc/ once resolved against the base, so it is refused as
    // malformed.
    const auto badName = run(client.rpc(QStringLiteral("../x"), {}));
    ASSERT_FALSE(badName.ok());
    EXPECT_EQ(badName.error().kind, Kind::InvalidRequest);

    // The token never goes to another origin.
    HttpRequest elsewhere;
    elsewhere.url = QUrl(QStringLiteral("http://127.0.0.2:9/steal"));
    // InvalidRequest rather than Network shows that the client refused the origin itself and did
    // not merely fail to connect.
    const auto leaked = run(client.send(elsewhere, QStringLiteral("tok-1")));
    ASSERT_FALSE(leaked.ok());
    EXPECT_EQ(leaked.error().kind, Kind::InvalidRequest);
}

TEST_F(HttpTest, AnHttpErrorStatusIsAResponseWithItsBody)
{
    fake.requireBearer(QStringLiteral("good"));
    fake.onRpc(QStringLiteral("me"), FakeReply::json(QJsonObject{{"id", 1}}));

    // ok() says that an HTTP exchange completed, not that the service agreed: a 401 arrives as a
    // value with its status and parsed body.
    const auto refused = run(client.rpc(QStringLiteral("me"), {}, QStringLiteral("stale")));
    ASSERT_TRUE(refused.ok()) << why(refused);
    EXPECT_EQ(refused.value().status, 401);
    EXPECT_EQ(refused.value().json.toObject().value("code").toString(), QStringLiteral("unauthorized"));

    const auto accepted = run(client.rpc(QStringLiteral("me"), {}, QStringLiteral("good")));
    ASSERT_TRUE(accepted.ok());
    EXPECT_EQ(accepted.value().status, 200);

    // An injected fault is used up by the next matching call unless told otherwise, so one is set
    // per status.
    for (const int status : {400, 403, 404, 409, 500, 503}) {
        fake.injectRpcFault(QStringLiteral("me"), Fault::withStatus(status, QJsonObject{{"code", status}}));
        const auto failed = run(client.rpc(QStringLiteral("me"), {}, QStringLiteral("good")));
        ASSERT_TRUE(failed.ok()) << status;
        EXPECT_EQ(failed.value().status, status);
        EXPECT_EQ(failed.value().json.toObject().value("code").toInt(), status);
    }
}

TEST_F(HttpTest, TheTimeOutIsAnIdleTimeOut)
{
    fake.onRpc(QStringLiteral("slow"), FakeReply::json(true));
    fake.injectRpcFault(QStringLiteral("slow"), Fault::delayed(5s));
    QElapsedTimer elapsed;
    elapsed.start();
    // The fake would answer after 5 s; returning in under 3 s with a 300 ms limit shows that the
    // time-out ended the call.
    const auto silent = run(client.rpc(QStringLiteral("slow"), {}, std::nullopt, 300ms));
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error().kind, Kind::Timeout);
    EXPECT_LT(elapsed.elapsed(), 3000);

    // A body that stalls after the headers times out too...
    fake.injectFault(QStringLiteral("/stall"), Fault::slowBody("0123456789", 5, 3s));
    // Part of the body comes, then a 3 s pause against a 300 ms limit. The error still carries
    // status 200 because the headers had arrived.
    const auto stalled = run(HttpTransport::send(get(QStringLiteral("stall"), 300ms)));
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error().kind, Kind::Timeout);
    EXPECT_EQ(stalled.error().status, 200);

    // ...while one that keeps trickling may take longer than the time-out.
    fake.injectFault(QStringLiteral("/trickle"), Fault::slowBody("0123456789", 1, 100ms));
    elapsed.restart();
    // Ten bytes, one per 100 ms, take about a second in total while no gap comes near 600 ms. A
    // limit on the whole transfer would fail here.
    const auto trickled = run(HttpTransport::send(get(QStringLiteral("trickle"), 600ms)));
    ASSERT_TRUE(trickled.ok()) << why(trickled);
    EXPECT_EQ(trickled.value().body, "0123456789");
    EXPECT_GT(elapsed.elapsed(), 600);
}

TEST_F(HttpTest, RedirectsAreFollowedOnlyWithinTheOrigin)
{
    // A second fake on another port stands for a foreign origin; its request log must stay empty
    // to the end.
    FakeService other;
    ASSERT_TRUE(other.isRunning());
    other.onRpc(QStringLiteral("new"), FakeReply::json(QStringLiteral("elsewhere")));
    fake.onRpc(QStringLiteral("new"), [](const FakeRequest& request) { return FakeReply::json(request.json); });

    // 307 keeps the method and the body, so the echo at the new path returns the same object; the
    // bearer goes along because the origin is unchanged.
    fake.injectRpcFault(QStringLiteral("old"), Fault::redirect(307, QStringLiteral("/rpc/new")));
    const auto followed = run(client.rpc(QStringLiteral("old"), QJsonObject{{"n", 5}}, QStringLiteral("t")));
    ASSERT_TRUE(followed.ok()) << why(followed);
    EXPECT_EQ(followed.value().json, QJsonValue(QJsonObject{{"n", 5}}));
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/rpc/new")).value(0).bearer, QStringLiteral("t"));

    // 303 (and 302 after a POST) continues as a GET without the body.
    fake.on("GET", QStringLiteral("/after"), [](const FakeRequest&) { return FakeReply::json(QStringLiteral("got")); });
    fake.injectRpcFault(QStringLiteral("old"), Fault::redirect(303, QStringLiteral("/after")));
    const auto seeOther = run(client.rpc(QStringLiteral("old"), QJsonObject{{"n", 6}}));
    ASSERT_TRUE(seeOther.ok()) << why(seeOther);
    EXPECT_EQ(seeOther.value().json, QJsonValue(QStringLiteral("got")));
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/after")).value(0).bodySize, 0);

    // Same host, another port: another origin.
    for (const int status : {302, 307}) {
        // 302 would turn the POST into a GET and 307 would repeat it; both are refused before the
        // second server sees anything.
        fake.injectRpcFault(QStringLiteral("old"),
                            Fault::redirect(status, other.baseUrl().resolved(QUrl("rpc/new")).toString()));
        const auto refused = run(client.rpc(QStringLiteral("old"), {}, QStringLiteral("t")));
        ASSERT_FALSE(refused.ok()) << status;
        EXPECT_EQ(refused.error().kind, Kind::RedirectRefused);
    }
    EXPECT_TRUE(other.requests().isEmpty());
}

TEST_F(HttpTest, RedirectsThatPlayWithUrlSyntaxNeverReachAnotherServer)
{
    FakeService other;
    ASSERT_TRUE(other.isRunning());
    // A GET that followed a redirect would show by its JSON which fake it reached.
    other.on("GET", QStringLiteral(".*"), [](const FakeRequest&) { return FakeReply::json(QStringLiteral("leaked")); });
    other.onRpc(QStringLiteral("new"), FakeReply::json(QStringLiteral("leaked")));
    fake.on("GET", QStringLiteral(".*"), [](const FakeRequest&) { return FakeReply::json(QStringLiteral("home")); });
    const QString self = QStringLiteral("127.0.0.1:%1").arg(fake.port());
    const QString away = QStringLiteral("127.0.0.1:%1").arg(other.port());
    // Locations on which two URL parsers may disagree about the host. In the first, the fake's own
    // address is user info before the @ and the real host is the other server; the backslash and
    // %40 forms blur where the host begins or ends.
    const QStringList locations{
        QStringLiteral("http://%1@%2/x").arg(self, away),
        QStringLiteral("http://%1\\@%2/x").arg(away, self),
        QStringLiteral("http://%1%40%2/x").arg(self, away),
        QStringLiteral("//%1/x").arg(away),
        QStringLiteral("http:/\\%1/x").arg(away),
        QStringLiteral("http:%1/x").arg(away),
        QStringLiteral(" http://%1/x").arg(away),
        QStringLiteral("http://%1#@%2/x").arg(away, self),
        QStringLiteral("http://%1?@%2/x").arg(away, self),
        QStringLiteral("http://127.0.0.1:%1:%2/x").arg(fake.port()).arg(other.port()),
    };
    for (const QString& location : locations) {
        fake.injectRpcFault(QStringLiteral("old"), Fault::redirect(307, location));
        const auto result = run(client.rpc(QStringLiteral("old"), QJsonObject{}, QStringLiteral("secret-token")));
        // Two outcomes are acceptable, since readings differ: an error, or an answer from the home
        // origin.
        if (result.ok()) {
            EXPECT_NE(result.value().json, QJsonValue(QStringLiteral("leaked"))) << location.toStdString();
        }
    }
    // The log is checked besides the answers: 307 repeats a POST, which the GET handlers above do
    // not cover.
    EXPECT_TRUE(other.requests().isEmpty());
}

TEST_F(HttpTest, ACutConnectionIsANetworkErrorThatNamesNoUrl)
{
    fake.putObject(QStringLiteral("doc.bin"), "payload");
    const QUrl url = fake.presignGet(QStringLiteral("doc.bin"));
    // kAlways keeps cutting, so a repeated attempt could not hide the failure.
    fake.injectFault(FakeService::objectPath(QStringLiteral("doc.bin")), Fault::cut(), FakeService::kAlways);
    const auto cut = run(StorageClient::get(url));
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().kind, Kind::Network);
    // Error text tends to end up in logs, and a presigned URL's signature is itself a credential,
    // so host, key and signature must all be absent.
    const QString text = cut.error().description();
    for (const QString& secret : {QStringLiteral("127.0.0.1"), QStringLiteral("doc.bin"), QStringLiteral("Signature"),
                                  QUrlQuery(url).queryItemValue(QStringLiteral("X-Amz-Signature"))})
        EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive)) << text.toStdString();

    // A body cut after its headers is not a response either, and leaves no file.
    fake.injectFault(QStringLiteral("/short"), Fault::truncatedBody(100000, 1000));
    // The fake announces 100000 bytes and stops after 1000; the status is known by then, but no
    // partial file may pass for a complete one.
    HttpRequest request = get(QStringLiteral("short"));
    request.responseFile = cacheDir() + QStringLiteral("/short.bin");
    const auto truncated = run(HttpTransport::send(request));
    ASSERT_FALSE(truncated.ok());
    EXPECT_EQ(truncated.error().kind, Kind::Network);
    EXPECT_EQ(truncated.error().status, 200);
    EXPECT_FALSE(QFile::exists(request.responseFile));
}

TEST_F(HttpTest, ConnectionFailuresSayWhatFailedAndNothingIsSentTwice)
{
    // Nothing listens on a stopped fake's port.
    FakeService gone;
    // The address is taken while the fake still runs; after stop() its port refuses connections,
    // which is the Unreachable cause.
    const QUrl goneUrl = gone.baseUrl();
    gone.stop();
    HttpRequest refused;
    refused.url = goneUrl.resolved(QUrl(QStringLiteral("rpc/x")));
    const auto unreachable = run(HttpTransport::send(refused));
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error().kind, Kind::Network);
    EXPECT_EQ(unreachable.error().cause, HttpError::Cause::Unreachable);

    // The first call leaves a connection kept for reuse; the second goes out
    // on it and the connection breaks before any answer. It is not sent
    // again on a new connection: the service may have done it already. (A
    // request without a body is what libcurl would repeat unasked.)
    fake.on("POST", QStringLiteral("/commit"), [](const FakeRequest&) { return FakeReply::json(true); });
    fake.on("GET", QStringLiteral("/commit"), [](const FakeRequest&) { return FakeReply::json(true); });
    // The first pass is a POST with a body, the second a bare GET, since a transport may treat
    // them differently when a kept connection breaks.
    for (const QByteArray& body : {QByteArray("{\"n\":2}"), QByteArray()}) {
        fake.clearLog();
        HttpRequest request = get(QStringLiteral("commit"));
        if (!body.isEmpty()) {
            request.method = "POST";
            request.body = body;
        }
        ASSERT_TRUE(run(HttpTransport::send(request)).ok());
        // Set after the first call, so it strikes the second one, on the connection that the first
        // left open.
        fake.injectFault(QStringLiteral("/commit"), Fault::cut());
        const auto lost = run(HttpTransport::send(request));
        ASSERT_FALSE(lost.ok()) << request.method.constData();
        EXPECT_EQ(lost.error().kind, Kind::Network);
        EXPECT_EQ(lost.error().cause, HttpError::Cause::ConnectionLost);
        const QList<FakeRequest> seen = fake.requestsTo(QStringLiteral("/commit"));
        // Exactly two arrivals: a silent repeat would be logged as a third.
        ASSERT_EQ(seen.size(), 2) << request.method.constData();
        EXPECT_EQ(seen.at(0).clientPort, seen.at(1).clientPort); // one kept connection
        // The broken connection is not reused.
        const auto after = run(HttpTransport::send(request));
        ASSERT_TRUE(after.ok()) << why(after);
        const QList<FakeRequest> all = fake.requestsTo(QStringLiteral("/commit"));
        ASSERT_EQ(all.size(), 3);
        EXPECT_NE(all.at(2).clientPort, all.at(1).clientPort);
    }
}

TEST_F(HttpTest, AnyThreadWithAnEventLoopSends)
{
    fake.onRpc(QStringLiteral("ping"), FakeReply::json(QStringLiteral("pong")));
    std::optional<JsonResult> results[2];
    // Two threads at once, each with its own connections, both gone after.
    std::unique_ptr<QThread> threads[2];
    for (int i = 0; i < 2; ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs;
        // results is captured by reference, each thread writing its own slot. waitFor() supplies
        // the event loop there.
        threads[i].reset(QThread::create([&, i] {
            ServiceClient local(fake.baseUrl());
            results[i] = QCoro::waitFor(local.rpc(QStringLiteral("ping"), QJsonObject{}));
        }));
        threads[i]->start();
    }
    for (int i = 0; i < 2; ++i) {
        // Waiting for the thread comes before reading its slot: nothing else synchronises the two.
        ASSERT_TRUE(threads[i]->wait(10000));
        ASSERT_TRUE(results[i] && results[i]->ok()) << i;
        EXPECT_EQ(results[i]->value().json, QJsonValue(QStringLiteral("pong")));
    }
    // And the main thread's own engine still works.
    EXPECT_TRUE(run(client.rpc(QStringLiteral("ping"), QJsonObject{})).ok());
}

TEST_F(HttpTest, CancellationAbortsTheExchange)
{
    fake.onRpc(QStringLiteral("wait"), FakeReply::json(1));
    fake.injectRpcFault(QStringLiteral("wait"), Fault::delayed(10s));
    CancelToken cancel;
    // The lambda's copy shares its state with the token passed below, so cancelling the copy stops
    // the call.
    QTimer::singleShot(200ms, [cancel] { cancel.cancel(); });
    QElapsedTimer elapsed;
    elapsed.start();
    const auto aborted = run(client.rpc(QStringLiteral("wait"), {}, std::nullopt, 30s, cancel));
    ASSERT_FALSE(aborted.ok());
    EXPECT_EQ(aborted.error().kind, Kind::Cancelled);
    // Well below both the fake's 10 s delay and the 30 s time-out, so neither of them ended the
    // call.
    EXPECT_LT(elapsed.elapsed(), 5000);

    // Already cancelled: nothing is sent.
    fake.clearLog();
    // A token stays cancelled, so it must not be handed on to a later call that is meant to run.
    const auto never = run(client.rpc(QStringLiteral("wait"), {}, std::nullopt, 30s, cancel));
    ASSERT_FALSE(never.ok());
    EXPECT_EQ(never.error().kind, Kind::Cancelled);
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(HttpTest, StorageNeverSendsAuthorizationAndReturnsTheEtag)
{
    const QByteArray bytes = "hello storage";
    StorageOptions options;
    // The name is in lower case and comes in through the caller's own headers: dropping it has to
    // ignore case, as HTTP header names do.
    options.headers.set("authorization", "Bearer must-not-leak");
    options.headers.set("Content-Type", "application/octet-stream");
    const auto put = run(StorageClient::put(fake.presignPut(QStringLiteral("a/b.txt")), bytes, options));
    ASSERT_TRUE(put.ok()) << why(put);
    EXPECT_EQ(put.value().status, 200);
    // For an object stored here in one PUT the ETag is the MD5 in hex, the double quotes being
    // part of the value.
    const QByteArray md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
    EXPECT_EQ(put.value().etag, '"' + md5 + '"');
    EXPECT_EQ(fake.objectBytes(QStringLiteral("a/b.txt")), bytes);

    const auto got = run(StorageClient::get(fake.presignGet(QStringLiteral("a/b.txt")), options));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value().body, bytes);
    EXPECT_EQ(got.value().headers.value("etag"), '"' + md5 + '"');

    // One PUT and one GET: without this count the loop below would pass on an empty log.
    ASSERT_EQ(fake.requests().size(), 2);
    for (const FakeRequest& request : fake.requests()) {
        EXPECT_FALSE(request.hasHeader("Authorization")) << request.method.constData();
        EXPECT_FALSE(request.hasHeader("Cookie"));
    }

    // A URL signed for GET does not allow a PUT: the 403 is a response.
    const auto forbidden = run(StorageClient::put(fake.presignGet(QStringLiteral("a/b.txt")), "x"));
    ASSERT_TRUE(forbidden.ok());
    EXPECT_EQ(forbidden.value().status, 403);
    EXPECT_EQ(fake.objectBytes(QStringLiteral("a/b.txt")), bytes);
}

TEST_F(HttpTest, A200MBDownloadStreamsToAFileInBoundedMemory)
{
    fake.injectFault(QStringLiteral("/big"), Fault::largeBody(k200MB));
    HttpRequest request = get(QStringLiteral("big"));
    request.responseFile = cacheDir() + QStringLiteral("/big.bin");

    const long before = peakRssKb();
    const auto result = run(HttpTransport::send(request));
    const long growth = peakRssKb() - before;
    ASSERT_TRUE(result.ok()) << why(result);
    EXPECT_EQ(result.value().status, 200);
    // With a response file the bytes go to disk and body stays empty; bytesReceived tells how many
    // came.
    EXPECT_TRUE(result.value().body.isEmpty());
    EXPECT_EQ(result.value().bytesReceived, k200MB);
    EXPECT_LT(growth, kAllowedGrowthKb) << "peak RSS grew by " << growth << " KiB";

    QFile file(request.responseFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_EQ(file.size(), k200MB);
    // Compared 1 MiB at a time, 200 rounds, against the pattern generated for the same offset.
    QByteArray expected(1 << 20, Qt::Uninitialized);
    for (qint64 offset = 0; offset < k200MB; offset += expected.size()) {
        FakeService::fillPattern(expected.data(), offset, expected.size());
        ASSERT_EQ(file.read(expected.size()), expected) << "at " << offset;
    }
}

TEST_F(HttpTest, AResponseFileIsInPlaceWhenWholeAndGoneWhenCutWithOrWithoutASync)
{
    for (const bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "synced" : "not synced");
        // A folder per pass keeps the listings apart, so a file found in it comes from this pass.
        QDir folder(cacheDir() + (sync ? QStringLiteral("/synced") : QStringLiteral("/unsynced")));
        ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
        fake.injectFault(QStringLiteral("/whole"), Fault::largeBody(100000));
        fake.injectFault(QStringLiteral("/cut"), Fault::truncatedBody(100000, 1000));

        HttpRequest request = get(QStringLiteral("cut"));
        request.syncResponseFile = sync;
        request.responseFile = folder.filePath(QStringLiteral("cut.bin"));
        ASSERT_FALSE(run(HttpTransport::send(request)).ok());
        // Hidden files are listed too, as a temporary file next to the target may start with a
        // dot.
        EXPECT_TRUE(folder.entryList(QDir::Files | QDir::Hidden).isEmpty()) << "nothing left behind";

        request = get(QStringLiteral("whole"));
        request.syncResponseFile = sync;
        request.responseFile = folder.filePath(QStringLiteral("whole.bin"));
        const auto whole = run(HttpTransport::send(request));
        ASSERT_TRUE(whole.ok()) << why(whole);
        EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("whole.bin")});
        EXPECT_EQ(QFileInfo(request.responseFile).size(), 100000);
    }
}

TEST_F(HttpTest, A200MBUploadStreamsFromAFileInBoundedMemory)
{
    const QString path = cacheDir() + QStringLiteral("/upload.bin");
    // Hashed while writing, block by block, so the whole file is not held in memory and does not
    // raise the peak before it is measured.
    QCryptographicHash md5(QCryptographicHash::Md5);
    {
        // The inner scope closes the file, which flushes it, before the upload opens it by path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 offset = 0; offset < k200MB; offset += block.size()) {
            FakeService::fillPattern(block.data(), offset, block.size());
            ASSERT_EQ(file.write(block), block.size());
            md5.addData(block);
        }
    }
    const QString key = QStringLiteral("uploads/big.bin");

    const long before = peakRssKb();
    const auto put = run(StorageClient::putFile(fake.presignPut(key), path));
    const long growth = peakRssKb() - before;
    ASSERT_TRUE(put.ok()) << why(put);
    EXPECT_EQ(put.value().status, 200);
    EXPECT_LT(growth, kAllowedGrowthKb) << "peak RSS grew by " << growth << " KiB";
    EXPECT_EQ(fake.objectSize(key), k200MB);
    // The digest was taken from the bytes written to the file, so a match covers content and order
    // as well as size.
    EXPECT_EQ(put.value().etag, '"' + md5.result().toHex() + '"');
    EXPECT_EQ(fake.objectEtag(key), put.value().etag);
    EXPECT_EQ(fake.requests().constLast().bodySize, k200MB);
}

TEST_F(HttpTest, ARangedUploadSendsExactlyItsSliceOfTheFile)
{
    const QString path = cacheDir() + QStringLiteral("/slices.bin");
    // 3145745 bytes, not a multiple of 1 MiB, so the last part is uneven: from 2 MiB on, 1048593
    // remain.
    constexpr qint64 kSize = 3 * 1024 * 1024 + 17;
    QByteArray whole(kSize, Qt::Uninitialized);
    FakeService::fillPattern(whole.data(), 0, kSize);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(whole), kSize);
    }

    struct Case {
        qint64 offset;
        qint64 length; // -1: to the end
        qint64 expectedLength;
    };
    const Case cases[] = {
        {0, 1024 * 1024, 1024 * 1024},         // a first part
        {1024 * 1024 + 5, 1000003, 1000003},   // a part in the middle, unaligned
        {2 * 1024 * 1024, -1, kSize - 2 * 1024 * 1024}, // the last part
        {kSize, -1, 0},                        // nothing left: an empty body
        {0, kSize, kSize},                     // all of it
    };
    for (const Case& c : cases) {
        const QString key = QStringLiteral("parts/%1-%2").arg(c.offset).arg(c.length);
        // Progress arrives on this thread, never goes back, and ends at the
        // slice's length.
        StorageOptions options;
        // Starts below zero so that a first report of 0 counts as forward.
        qint64 lastSent = -1;
        bool progressOk = true;
        options.progress = [&](qint64 sent, qint64 total) {
            // Folds the thread, order and total checks into one flag that stays false once broken;
            // total is the slice's length, not the file's.
            progressOk = progressOk && QThread::currentThread() == qApp->thread() && sent >= lastSent
                && total == c.expectedLength;
            lastSent = sent;
        };
        const auto put = run(StorageClient::putFileRange(fake.presignPut(key), path, c.offset, c.length, options));
        ASSERT_TRUE(put.ok()) << why(put) << " at " << c.offset;
        ASSERT_EQ(put.value().status, 200);
        const QByteArray expected = whole.mid(c.offset, c.expectedLength);
        EXPECT_EQ(fake.objectBytes(key), expected) << c.offset;
        EXPECT_EQ(put.value().etag, '"' + QCryptographicHash::hash(expected, QCryptographicHash::Md5).toHex() + '"');
        // The length is declared up front and is the slice's, even for the empty one.
        EXPECT_EQ(fake.requests().constLast().header("Content-Length"), QByteArray::number(c.expectedLength));
        EXPECT_TRUE(progressOk) << c.offset;
        // An empty slice need not report progress, so lastSent may still be -1 there.
        if (c.expectedLength > 0) {
            EXPECT_EQ(lastSent, c.expectedLength) << c.offset;
        }
    }

    // A slice the file does not hold (it shrank, or the caller miscounted)
    // fails before anything is sent; a negative range is malformed.
    fake.clearLog();
    // 10 bytes remain from kSize - 10, one fewer than asked for.
    const auto pastEnd = run(StorageClient::putFileRange(fake.presignPut(QStringLiteral("x")), path, kSize - 10, 11));
    ASSERT_FALSE(pastEnd.ok());
    EXPECT_EQ(pastEnd.error().kind, Kind::File);
    // A length of -1 means to the end, so the first malformed length is -2.
    for (const auto& [offset, length] : {std::pair<qint64, qint64>{-1, 10}, {0, -2}}) {
        const auto bad = run(StorageClient::putFileRange(fake.presignPut(QStringLiteral("x")), path, offset, length));
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error().kind, Kind::InvalidRequest);
    }
    EXPECT_TRUE(fake.requests().isEmpty());
    // objectSize() gives -1 for a key that was not stored, which differs from the size 0 of an
    // empty object.
    EXPECT_EQ(fake.objectSize(QStringLiteral("x")), -1);
}

TEST(HttpsTest, TheTestCaIsTrustedThroughTheExtraCaFile)
{
    FakeService::Options options;
    options.scheme = FakeService::Scheme::Https;
    FakeService fake(options);
    ASSERT_TRUE(fake.isRunning());
    ASSERT_FALSE(fake.caCertificatePath().isEmpty());
    fake.onRpc(QStringLiteral("ping"), FakeReply::json(QStringLiteral("pong")));
    ServiceClient client(fake.baseUrl());

    qunsetenv("NUVARO_EXTRA_CA_FILE");
    // The handshake fails on the unknown authority, so this is a Network error and no HTTP request
    // reaches the fake.
    const auto untrusted = run(client.rpc(QStringLiteral("ping"), {}));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error().kind, Kind::Network);
    EXPECT_TRUE(fake.requests().isEmpty());

    // The same client succeeds after the change, so the variable is not fixed when the client is
    // constructed.
    qputenv("NUVARO_EXTRA_CA_FILE", QFile::encodeName(fake.caCertificatePath()));
    const auto trusted = run(client.rpc(QStringLiteral("ping"), {}));
    ASSERT_TRUE(trusted.ok()) << why(trusted);
    EXPECT_EQ(trusted.value().json, QJsonValue(QStringLiteral("pong")));
}

// The certificates are read once and kept while the file stays as it is; a
// file rewritten in place with another authority is read again.
TEST(HttpsTest, AnExtraCaFileRewrittenInPlaceIsReadAgain)
{
    FakeService::Options options;
    options.scheme = FakeService::Scheme::Https;
    FakeService first(options);
    FakeService second(options);
    ASSERT_TRUE(first.isRunning() && second.isRunning());
    first.onRpc(QStringLiteral("ping"), FakeReply::json(QStringLiteral("pong")));
    second.onRpc(QStringLiteral("ping"), FakeReply::json(QStringLiteral("pong")));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("extra-ca.pem"));
    ASSERT_TRUE(QFile::copy(first.caCertificatePath(), path));
    qputenv("NUVARO_EXTRA_CA_FILE", QFile::encodeName(path));

    const auto trusted = run(ServiceClient(first.baseUrl()).rpc(QStringLiteral("ping"), {}));
    EXPECT_TRUE(trusted.ok()) << why(trusted);
    // The two fakes have different authorities, so the first one's file does not cover the second.
    const auto untrusted = run(ServiceClient(second.baseUrl()).rpc(QStringLiteral("ping"), {}));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error().kind, Kind::Network);

    const QDateTime firstWritten = QFileInfo(path).lastModified();
    // QFile::copy() does not overwrite, so the old file has to go first; the path stays the same.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(second.caCertificatePath(), path));
    // Rewritten within the same clock tick, the file would look unchanged.
    QFile rewritten(path);
    ASSERT_TRUE(rewritten.open(QIODevice::ReadWrite));
    // One second past the first time stamp makes the change visible even where time stamps hold
    // whole seconds.
    ASSERT_TRUE(rewritten.setFileTime(firstWritten.addSecs(1), QFileDevice::FileModificationTime));
    rewritten.close();
    const auto nowTrusted = run(ServiceClient(second.baseUrl()).rpc(QStringLiteral("ping"), {}));
    EXPECT_TRUE(nowTrusted.ok()) << why(nowTrusted);
    qunsetenv("NUVARO_EXTRA_CA_FILE");
}

TEST(HttpsTest, ConnectionsTrustingTheExtraCaAreKeptForReuse)
{
    FakeService::Options options;
    options.scheme = FakeService::Scheme::Https;
    FakeService fake(options);
    ASSERT_TRUE(fake.isRunning());
    fake.onRpc(QStringLiteral("ping"), FakeReply::json(QStringLiteral("pong")));
    qputenv("NUVARO_EXTRA_CA_FILE", QFile::encodeName(fake.caCertificatePath()));
    ServiceClient client(fake.baseUrl());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(run(client.rpc(QStringLiteral("ping"), {})).ok()) << i;
    // A copy of the log, so seen.at(2) still names the third call after a fourth is made.
    const QList<FakeRequest> seen = fake.requests();
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen.at(0).clientPort, seen.at(2).clientPort); // one handshake, not three

    // The fake, like many servers, closes a connection idle for 5 s, with a
    // TLS close_notify first. The next call goes out on a new connection
    // instead of failing on the closed one.
    QThread::msleep(6000);
    const auto afterIdle = run(client.rpc(QStringLiteral("ping"), {}));
    ASSERT_TRUE(afterIdle.ok()) << why(afterIdle);
    EXPECT_NE(fake.requests().at(3).clientPort, seen.at(2).clientPort);
}

TEST(FakeServiceProgram, ServesItsSeedsUntilTerminated)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // The layout that the program serves: rpc/version.json answers the call "version", and a file
    // below objects/ is the stored object under its relative path.
    QDir(data.path()).mkpath(QStringLiteral("rpc"));
    QDir(data.path()).mkpath(QStringLiteral("objects/docs"));
    QFile seed(data.filePath(QStringLiteral("rpc/version.json")));
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write("{\"version\": 3}");
    seed.close();
    QFile object(data.filePath(QStringLiteral("objects/docs/a.txt")));
    ASSERT_TRUE(object.open(QIODevice::WriteOnly));
    object.write("stored");
    object.close();

    QProcess process;
    // Port 0 lets the system pick a free one; the program then prints its base URL as its first
    // line, which is how the test learns the port.
    process.start(nuvaro::test::toolPath(QStringLiteral("fake-service")),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), data.path()});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(process.waitForReadyRead(10000));
    const QUrl base(QString::fromUtf8(process.readLine().trimmed()));
    ASSERT_EQ(base.host(), QStringLiteral("127.0.0.1"));

    ServiceClient client(base);
    const auto version = run(client.rpc(QStringLiteral("version"), {}));
    ASSERT_TRUE(version.ok());
    EXPECT_EQ(version.value().json.toObject().value("version").toInt(), 3);

    HttpRequest presign;
    // A relative URL, resolved by the client against its base. The link is minted over HTTP
    // because the fake lives in another process here, out of reach of presignGet().
    presign.url = QUrl(QStringLiteral("_fake/presign?method=GET&key=docs/a.txt"));
    const auto minted = run(client.send(presign));
    ASSERT_TRUE(minted.ok());
    const auto got = run(StorageClient::get(QUrl(minted.value().json.toObject().value("url").toString())));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value().body, "stored");

    // On Unix this sends SIGTERM. A process killed by it would count as a crash, so NormalExit
    // with code 0 means that the program caught it and shut down.
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}
