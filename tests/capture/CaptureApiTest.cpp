// The capture client's transport against the fake service: RPC answers and
// errors, the request it sends, presigned PUTs and their retry, and the
// rule that says whether a failure is worth retrying.
#include "CaptureTestSupport.h"
#include "shell/QtPrinters.h"

#include "capture/client/LiveUpload.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace std::chrono_literals;

namespace nuvaro::test {
namespace {

using capture::APIError;
using capture::CaptureAPI;
using capture::CaptureError;

// Each test scripts an answer or a fault on the fixture's fake service, runs one client coroutine
// to its end with run(), and then compares the result with the logged requests and the recorded
// waits. The state sits in the fixture: the client asks for token through a lambda, so a test can
// change it between calls, while the request log and the list of waits grow until they are
// cleared. The CaptureApiRules tests at the end need no service and check hand-made errors against
// the text rules that decide on a retry and read out an error code.
class CaptureApiTest : public CaptureFixture {};

// Takes the body as bytes, so a test can send an empty body, broken JSON or invalid UTF-8 and
// still label it application/json.
FakeReply rawJson(const QByteArray& body, int status = 200) { return FakeReply::raw(body, "application/json", status); }

TEST_F(CaptureApiTest, RpcAnswersAndErrors)
{
    struct Row {
        const char* what;
        QString rpc;
        FakeReply reply;
        // The answer, or the error's printed form.
        QJsonValue answer = QJsonValue(QJsonValue::Undefined);
        // Empty means the call has to succeed with answer. Otherwise it has to fail with this
        // text, and only then is permanent compared.
        QString error = {};
        bool permanent = false;
    };
    const QJsonObject quota{{QStringLiteral("error"), QStringLiteral("quota_exceeded")}};
    // The status outranks the body: {"error":"quota_exceeded"} gives signedOut with a 401, but
    // server("files_mpu_init: quota_exceeded") with a 200. Within a 2xx, an error member makes the
    // call fail only when it is text; as an object or a number it is passed on as an ordinary
    // reply.
    const QList<Row> rows = {
        {"empty 2xx is null", "files_commit_upload", rawJson(""), QJsonValue(QJsonValue::Null)},
        {"401 is signedOut whatever the body", "files_mpu_init", FakeReply::json(quota, 401), {}, "signedOut", true},
        {"an error text in a 200", "files_mpu_init", FakeReply::json(quota), {}, "server(\"files_mpu_init: quota_exceeded\")", true},
        {"an error object is a reply", "x_rpc", rawJson(R"({"error":{}})"), QJsonObject{{"error", QJsonObject{}}}},
        {"an error number is a reply", "x_rpc", rawJson(R"({"error":3})"), QJsonObject{{"error", 3}}},
        {"500", "files_commit_upload", rawJson("oops", 500), {}, "server(\"files_commit_upload HTTP 500: oops\")", false},
        {"404", "files_commit_upload", rawJson("gone", 404), {}, "server(\"files_commit_upload HTTP 404: gone\")", true},
        {"429", "x_rpc", rawJson("slow down", 429), {}, "server(\"x_rpc HTTP 429: slow down\")", false},
        {"a body that is not UTF-8", "x_rpc", rawJson("\xff\xfe", 502), {}, "server(\"x_rpc HTTP 502: \")", false},
        {"a bare number, 64-bit exact", "x_rpc", rawJson("9007199254740993"), QJsonValue(qint64(9007199254740993))},
        {"a bare text", "x_rpc", rawJson("\"done\""), QJsonValue(QStringLiteral("done"))},
        {"a bare false", "x_rpc", rawJson("false"), QJsonValue(false)},
        {"an array", "x_rpc", rawJson("[1]"), QJsonArray{1}},
        {"not JSON", "x_rpc", rawJson("<html>", 200), {}, "invalid reply: x_rpc answered with something that is not JSON",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Names such as x_rpc come back in several rows, so the row's own answer has to be in
        // force before the call starts.
        service.onRpc(row.rpc, row.reply);
        const auto result = run(api.rpc(row.rpc, {}));
        if (row.error.isEmpty()) {
            ASSERT_TRUE(result.ok()) << describe(result.error()).toStdString();
            EXPECT_EQ(result.value(), row.answer);
            if (row.answer.isDouble()) {
                // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992.
                // The integer comparison shows that the last digit survives parsing.
                EXPECT_EQ(result.value().toInteger(), row.answer.toInteger());
            }
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(describe(result.error()), row.error);
            EXPECT_EQ(api.isPermanent(result.error()), row.permanent);
        }
    }
}

// object() is stricter than rpc(): the empty body that rpc() accepts as null, and an array even
// with an object inside, both end as "returned no object".
TEST_F(CaptureApiTest, ObjectNeedsAnObject)
{
    service.onRpc(QStringLiteral("files_commit_upload"), rawJson(""));
    service.onRpc(QStringLiteral("x_list"), rawJson("[{}]"));
    service.onRpc(QStringLiteral("x_object"), rawJson(R"({"a":1})"));
    EXPECT_EQ(describe(run(api.object(QStringLiteral("files_commit_upload"), {})).error()),
              "server(\"files_commit_upload returned no object\")");
    EXPECT_EQ(describe(run(api.object(QStringLiteral("x_list"), {})).error()), "server(\"x_list returned no object\")");
    EXPECT_EQ(run(api.object(QStringLiteral("x_object"), {})).value(), (QJsonObject{{"a", 1}}));
}

TEST_F(CaptureApiTest, SendsOnePostWithTheBearerAndACompactBody)
{
    service.onRpc(QStringLiteral("files_mpu_part_url"), rawJson("{}"));
    const QJsonObject params{{QStringLiteral("p_file_id"), QStringLiteral("f 1")},
                             {QStringLiteral("p_part_number"), qint64(9007199254740993)},
                             {QStringLiteral("p_chat_id"), QJsonValue::Null}};
    ASSERT_TRUE(run(api.rpc(QStringLiteral("files_mpu_part_url"), params)).ok());

    const QList<FakeRequest> requests = service.requests();
    // This has to stop the test when the log is empty, because first() may not be called on an
    // empty list.
    ASSERT_EQ(requests.size(), 1);
    const FakeRequest& request = requests.first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/rpc/files_mpu_part_url");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + bearer.toUtf8());
    EXPECT_EQ(request.body, QJsonDocument(params).toJson(QJsonDocument::Compact));
    // QJsonObject keeps its keys sorted, so p_chat_id leads although it was inserted last. The
    // literal shows what the comparison above cannot: the null is sent rather than left out, and
    // the integer keeps all its digits.
    EXPECT_EQ(request.body, R"({"p_chat_id":null,"p_file_id":"f 1","p_part_number":9007199254740993})");
}

TEST_F(CaptureApiTest, NoTokenIsSignedOutWithoutARequest)
{
    // The client of the fixture reads this member through its lambda, so resetting it signs the
    // same client out without building a new one.
    token.reset();
    const auto result = run(api.rpc(QStringLiteral("files_commit_upload"), {}));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().isSignedOut());
    EXPECT_TRUE(api.isPermanent(result.error()));
    EXPECT_TRUE(service.requests().isEmpty());

    // An empty token is still a token: it is sent, and the service decides.
    token = QString();
    service.onRpc(QStringLiteral("x_rpc"), rawJson("1"));
    EXPECT_TRUE(run(api.rpc(QStringLiteral("x_rpc"), {})).ok());
    // Exactly one request also confirms that the call without a token left nothing in the log.
    ASSERT_EQ(service.requests().size(), 1);
    // With an empty token the value is "Bearer " and the space at its end may be lost in transit,
    // so only the word is compared.
    EXPECT_EQ(service.requests().first().header("Authorization").trimmed(), "Bearer");
}

TEST_F(CaptureApiTest, TransportFailuresAreNotPermanentAndNameNoSecret)
{
    // A port nothing listens on.
    FakeService gone;
    // The address has to be taken while the service still runs. Stopping it then leaves a
    // well-formed URL that fails on connecting, not with an HTTP status.
    const QUrl base = gone.baseUrl();
    gone.stop();
    CaptureAPI offline([this] { return yieldCaptureToken(token); }, base);
    const auto rpc = run(offline.rpc(QStringLiteral("files_commit_upload"), {}));
    ASSERT_FALSE(rpc.ok());
    EXPECT_EQ(rpc.error().kind(), CaptureError::Kind::Network);
    EXPECT_FALSE(offline.isPermanent(rpc.error()));
    // The address of an RPC may appear in full, since it has no query that could hold a secret.
    EXPECT_TRUE(describe(rpc.error()).contains(base.resolved(QUrl("rpc/files_commit_upload")).toString()))
        << describe(rpc.error()).toStdString();

    QUrl presigned = base.resolved(QUrl("objects/a.bin"));
    presigned.setQuery(QStringLiteral("X-Amz-Signature=abcdef0123456789&X-Amz-Credential=key"));
    const auto put = run(offline.putPart(presigned, "x", QStringLiteral("video/mp4")));
    ASSERT_FALSE(put.ok());
    EXPECT_EQ(put.error().kind(), CaptureError::Kind::Network);
    // Three attempts have two waits between them and none after the last. The list covers the
    // whole test, so it also shows that the failed RPC above was not retried.
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{1s, 2s}));
    // The text has to end with the URL cut off before its query: scheme, host, port and path help
    // to find the cause, while the signature stays out.
    EXPECT_TRUE(describe(put.error()).endsWith(QStringLiteral("(") + base.toString() + QStringLiteral("objects/a.bin)")))
        << describe(put.error()).toStdString();
    EXPECT_FALSE(describe(put.error()).contains(QLatin1String("Amz")));
}

TEST_F(CaptureApiTest, PresignedPuts)
{
    const QString key = QStringLiteral("captures/part.bin");
    const QString path = FakeService::objectPath(key);
    struct Row {
        const char* what;
        QList<Fault> faults;
        QString error; // empty: stored
        int attempts;
        // One wait between two attempts, so the list is one shorter than attempts: three tries
        // give {1s, 2s}.
        std::vector<std::chrono::milliseconds> waits;
    };
    const QList<Row> rows = {
        {"stored at once", {}, {}, 1, {}},
        {"403 is final", {Fault::withStatus(403)}, "server(\"PUT HTTP 403\")", 1, {}},
        {"503 three times", {Fault::withStatus(503), Fault::withStatus(503), Fault::withStatus(503)},
         "server(\"PUT HTTP 503\")", 3, {1s, 2s}},
        {"503, then stored", {Fault::withStatus(503)}, {}, 2, {1s}},
        {"a cut connection is tried again", {Fault::cut()}, {}, 2, {1s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // All rows share one service and one clock, so the log and the waits must be emptied here,
        // or the counts below would include earlier rows.
        service.clearLog();
        clock.manual.clearSleeps();
        // Faults on a path are used up one per request. A single 503 therefore spoils the first
        // attempt and lets the second one through.
        for (const Fault& fault : row.faults)
            service.injectFault(path, fault);
        // The key is the same in all rows but the bytes differ, so an object left by an earlier
        // row cannot pass for this one.
        const QByteArray bytes = QByteArray("part of ") + row.what;
        const auto result = run(api.putPart(service.presignPut(key), bytes, QStringLiteral("application/octet-stream")));
        if (row.error.isEmpty()) {
            ASSERT_TRUE(result.ok()) << describe(result.error()).toStdString();
            EXPECT_EQ(result.value(), QString::fromLatin1(service.objectEtag(key)));
            EXPECT_EQ(service.objectBytes(key), bytes);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(describe(result.error()), row.error);
        }
        const QList<FakeRequest> requests = service.requestsTo(path);
        EXPECT_EQ(requests.size(), row.attempts);
        for (const FakeRequest& request : requests) {
            EXPECT_EQ(request.method, "PUT");
            EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
            // A presigned URL carries its authorization in its query, so the bearer token must not
            // be handed to the storage as well.
            EXPECT_FALSE(request.hasHeader("Authorization"));
        }
        EXPECT_EQ(sleeps(), row.waits);
    }
}

TEST_F(CaptureApiTest, PutWithoutAnEtagGivesEmptyText)
{
    // This handler answers with status 200 and sets no ETag, unlike the fake's own object storage.
    service.on("PUT", QStringLiteral("/plain/.*"), [](const FakeRequest&) { return FakeReply::raw({}, "text/plain"); });
    const auto result = run(api.putPart(service.baseUrl().resolved(QUrl("plain/x")), "x", QStringLiteral("image/png")));
    ASSERT_TRUE(result.ok());
    // A missing ETag does not fail the PUT. QString() equals both a null and an empty string, so
    // only emptiness is required.
    EXPECT_EQ(result.value(), QString());
}

TEST_F(CaptureApiTest, CancellingDuringAWaitEndsThePut)
{
    const QString key = QStringLiteral("captures/cancelled.bin");
    // The fault never wears off, so without the cancel the PUT would go on to its third attempt.
    service.injectFault(FakeService::objectPath(key), Fault::withStatus(503), FakeService::kAlways);
    platform::CancelToken cancel;
    // The hook runs before the manual clock's sleep, so the token is already cancelled when the
    // wait begins. The lambda holds a copy, which works because copies of a token share their
    // state.
    clock.onSleep = [cancel] { cancel.cancel(); };
    const auto result = run(api.putPart(service.presignPut(key), "x", QStringLiteral("video/mp4"), cancel));
    ASSERT_FALSE(result.ok());
    // The cancel decides the error, not the 503 that led to the wait.
    EXPECT_TRUE(result.error().isCancelled());
    EXPECT_EQ(service.requestsTo(FakeService::objectPath(key)).size(), 1);
}

TEST(CaptureApiRules, IsPermanent)
{
    const auto server = [](const char* message) { return CaptureError(APIError::server(QString::fromUtf8(message))); };
    // The rule works on the message text. The characters after "HTTP " are read as a status: 4xx
    // is permanent except 408 and 429, while 0, 503 or something unreadable is worth another try.
    // A server message without "HTTP " is permanent, with "PUT failed" as the exception.
    // Cancelled, file, network and invalid-reply errors are not permanent.
    const struct {
        CaptureError error;
        bool permanent;
    } rows[] = {
        {APIError::signedOut(), true},
        {server("PUT HTTP 404"), true},
        {server("PUT HTTP 400"), true},
        {server("PUT HTTP 499"), true},
        {server("PUT HTTP 408"), false},
        {server("PUT HTTP 429"), false},
        {server("PUT HTTP 503"), false},
        {server("PUT HTTP 0"), false},
        {server("files_mpu_complete HTTP 429: busy"), false},
        {server("files_mpu_complete HTTP 404: gone"), true},
        {server("x HTTP 4041: long"), true}, // three characters are read: 404
        {server("x HTTP "), false},
        {server("x HTTP abc"), false},
        {server("no part_url"), true},
        {server("files_mpu_init: quota_exceeded"), true},
        {server("PUT failed"), false},
        {server("http 404"), true}, // case-sensitive: no "HTTP " at all
        {CaptureError::cancelled(), false},
        {CaptureError::invalidReply(QStringLiteral("x")), false},
        {CaptureError::file(QStringLiteral("cannot open"), 2), false},
        {CaptureError::network(platform::HttpError{platform::HttpError::Kind::Timeout}, QUrl("https://h/p")), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CaptureAPI::isPermanentError(row.error), row.permanent) << row.error.description().toStdString();
}

TEST(CaptureApiRules, PrintedFormAndTheCodesReadFromIt)
{
    const struct {
        CaptureError error;
        QString printed;
        // nullopt means that the text holds no code. That differs from an empty code, which "x: "
        // yields.
        std::optional<QString> code;
    } rows[] = {
        {APIError::signedOut(), "signedOut", std::nullopt},
        {APIError::server("files_mpu_init: quota_exceeded"), "server(\"files_mpu_init: quota_exceeded\")",
         "quota_exceeded"},
        {APIError::server("files_mpu_part_url: busy"), "server(\"files_mpu_part_url: busy\")", "busy"},
        {APIError::server("x: two words"), "server(\"x: two words\")", std::nullopt},
        {APIError::server("x: "), "server(\"x: \")", ""},
        {APIError::server("x: a-b"), "server(\"x: a-b\")", std::nullopt},
        {APIError::server("x: a.b"), "server(\"x: a.b\")", std::nullopt},
        {APIError::server("x: café_2"), "server(\"x: café_2\")", "café_2"},
        {APIError::server("no part_url"), "server(\"no part_url\")", std::nullopt},
        {APIError::server("say \"hi\" \\ there"), "server(\"say \\\"hi\\\" \\\\ there\")", std::nullopt},
        {APIError::server("x: a\nb"), "server(\"x: a\\nb\")", std::nullopt},
        {CaptureError::cancelled(), "cancelled", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.description(), row.printed);
        EXPECT_EQ(capture::LiveUpload::errorCode(row.error), row.code) << row.printed.toStdString();
    }
    EXPECT_EQ(APIError::server("a"), APIError::server("a"));
    EXPECT_NE(APIError::server("a"), APIError::server("b"));
    // The kind takes part in the comparison, so a server error without text is still not
    // signedOut.
    EXPECT_NE(APIError::server(""), APIError::signedOut());
}

} // namespace
} // namespace nuvaro::test
