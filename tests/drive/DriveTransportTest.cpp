/*
 * Checks the path of a call to the service: a token is fetched, one POST goes out, and the answer
 * or the failure is turned into a JSON value or a DriveError. Most tests register an answer on a
 * local fake service, make the call and wait for the result. Failures to connect use services and
 * clients of their own. The last test needs no service, as it feeds network errors straight into
 * the mapping and checks which of them the upload code would retry.
 */
#include "DriveTestSupport.h"

#include "common/StorageSignal.h"
#include "drive/DriveRows.h"
#include "drive/DriveUploads.h"

#include "support/FakeService.h"
#include "support/NoticeWaiter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <gtest/gtest.h>

using nuvaro::common::StorageSignal;
using nuvaro::drive::DriveApi;
using nuvaro::drive::DriveError;
using nuvaro::drive::DriveRows;
using nuvaro::test::driveRow;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeService;
using nuvaro::test::fixedToken;

namespace {

// The order of the members matters: api takes its address from service, so service has to be
// declared, and thereby built, first.
class DriveTransport : public ::testing::Test {
protected:
    // Without a listening service each call would end as offline, which would hide the real cause
    // behind many unrelated failures.
    void SetUp() override { ASSERT_TRUE(service.isRunning()); }

    // Registers the answer before the call goes out, then blocks until the coroutine is done. The
    // parameters are empty, so this suits tests that look at the answer and not at the request.
    nuvaro::drive::DriveResult<QJsonValue> call(const QString& fn, const FakeReply& reply)
    {
        service.onRpc(fn, reply);
        return QCoro::waitFor(api.rpc(fn, QJsonObject{}));
    }

    FakeService service;
    DriveApi api{fixedToken(QStringLiteral("tok")), {}, service.baseUrl()};
};

// Sends the bytes as they are, so a test can label broken JSON or text that is not UTF-8 as
// application/json.
FakeReply body(QByteArray bytes, int status = 200) { return FakeReply::raw(std::move(bytes), "application/json", status); }

} // namespace

TEST_F(DriveTransport, SendsOnePostWithTheBearerToken)
{
    service.onRpc(QStringLiteral("drive_sync_modify"), FakeReply::json(QJsonObject{{"ok", true}}));
    const QJsonObject params{{"p_id", "x"}, {"p_name", QJsonValue::Null}, {"p_move", true}};
    const auto answer = QCoro::waitFor(api.rpc(QStringLiteral("drive_sync_modify"), params));
    ASSERT_TRUE(answer.ok()) << answer.error().description().toStdString();
    EXPECT_EQ(answer.value(), QJsonValue(QJsonObject{{"ok", true}}));

    const auto requests = service.requestsTo(QStringLiteral("/rpc/drive_sync_modify"));
    // A single request also shows that the call was not repeated after a good answer.
    ASSERT_EQ(requests.size(), 1);
    const auto& request = requests.first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.bearer, QStringLiteral("tok"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
    // Absent values travel as null, never left out.
    EXPECT_EQ(request.json, QJsonValue(params));
}

TEST_F(DriveTransport, WithoutATokenNothingIsSent)
{
    // Having no token and having an empty one are treated alike: both fail as unauthorized before
    // a connection is made.
    for (const std::optional<QString>& token : {std::optional<QString>(), std::optional<QString>(QString())}) {
        DriveApi tokenless(fixedToken(token), {}, service.baseUrl());
        const auto answer = QCoro::waitFor(tokenless.rpc(QStringLiteral("drive_sync_cursor"), QJsonObject{}));
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), DriveError::unauthorized());
    }
    // Checked once after the loop, so it covers both kinds of missing token.
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(DriveTransport, AnswersAndStatusesMapToFailures)
{
    const QJsonObject row = driveRow(QStringLiteral("cur"));
    const auto currentRow = DriveRows::item(row).value();
    QByteArray longBody(2000, 'x');
    // The marked start shows that the first 500 characters are the ones kept, not the last.
    longBody.replace(0, 5, "start");
    // A two-byte character cut in half where reading stops (4 KiB).
    QByteArray cutBody = QByteArray(4095, 'a') + "\xc3\xa9" + QByteArray(10, 'b');
    // A signature that straddles the 500-character cut.
    const QByteArray straddling = QByteArray(490, 'x') + " 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b";

    struct Case {
        const char* what;
        FakeReply reply;
        std::optional<DriveError> error; // none: success
    };
    // Puts the code under the "error" key next to any extra keys. The codes are matched exactly,
    // so "Not_Found" is not the known not_found and ends up as a server error.
    const auto code = [](const char* c, QJsonObject extra = {}) {
        extra.insert("error", c);
        return FakeReply::json(extra);
    };
    const Case cases[] = {
        {"not_found", code("not_found"), DriveError::notFound()},
        {"file_not_found", code("file_not_found"), DriveError::notFound()},
        {"folder_not_found", code("folder_not_found"), DriveError::notFound()},
        {"parent_not_found", code("parent_not_found"), DriveError::notFound()},
        {"dest_not_found", code("dest_not_found"), DriveError::notFound()},
        {"staged_not_found", code("staged_not_found"), DriveError::notFound()},
        {"conflict with row", code("version_conflict", {{"item", row}}), DriveError::conflict(currentRow)},
        {"conflict without row", code("version_conflict"), DriveError::conflict(std::nullopt)},
        {"conflict, malformed row", code("version_conflict", {{"item", QJsonObject{{"id", "x"}}}}),
         DriveError::conflict(std::nullopt)},
        {"conflict, row not an object", code("version_conflict", {{"item", "cur"}}), DriveError::conflict(std::nullopt)},
        {"name_conflict", code("name_conflict"), DriveError::nameCollision()},
        {"cursor_expired", code("cursor_expired"), DriveError::cursorExpired()},
        {"not_authorized", code("not_authorized"), DriveError::unauthorized()},
        {"forbidden", code("forbidden"), DriveError::unauthorized()},
        {"scope_forbidden", code("scope_forbidden"), DriveError::unauthorized()},
        {"case differs", code("Not_Found"), DriveError::server(QStringLiteral("fn: Not_Found"))},
        {"unknown code", code("invalid_name"), DriveError::server(QStringLiteral("fn: invalid_name"))},
        {"error not a string", FakeReply::json(QJsonObject{{"error", 5}}), std::nullopt},
        {"401", FakeReply::error(401, QStringLiteral("x")), DriveError::unauthorized()},
        {"403", FakeReply::error(403, QStringLiteral("x")), DriveError::unauthorized()},
        {"404", FakeReply::error(404, QStringLiteral("PGRST202")),
         DriveError::server(QStringLiteral("fn HTTP 404 (RPC not deployed?)"))},
        {"422", body("{\"code\":\"22023\"}", 422), DriveError::server(QStringLiteral("fn HTTP 422: {\"code\":\"22023\"}"))},
        {"500, long body", body(longBody, 500),
         DriveError::server(QStringLiteral("fn HTTP 500: ") + QString::fromLatin1(longBody.left(500)))},
        {"502, cut character", body(cutBody, 502), DriveError::server(QStringLiteral("fn HTTP 502: ") + QString(500, u'a'))},
        {"500, not UTF-8", body("\xff\xfe oops", 500), DriveError::server(QStringLiteral("fn HTTP 500: "))},
        {"500, byte-order marks", body("\xef\xbb\xbf\xef\xbb\xbfoo\xef\xbb\xbfps", 500),
         DriveError::server(QStringLiteral("fn HTTP 500: oops"))},
        {"500, escaped signed URL",
         body(R"({"message":"moved to https:\/\/s.example\/o?X-Amz-Signature=abc\u0026x=1"})", 500),
         DriveError::server(QStringLiteral(R"(fn HTTP 500: {"message":"moved to <redacted>"})"))},
        {"400, escaped bearer token",
         body(R"({"hint":"Bearer\u0020eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln"})", 400),
         DriveError::server(QStringLiteral(R"(fn HTTP 400: {"hint":"Bearer <redacted>"})"))},
        {"500, secret at the cut", body(straddling, 500),
         DriveError::server(QStringLiteral("fn HTTP 500: ") + QString(490, u'x') + QStringLiteral(" <redacted"))},
        {"unknown code holding a URL", code(R"(https:\/\/s.example\/o?sig=secret)"),
         DriveError::server(QStringLiteral("fn: <redacted>"))},
        {"302 to nowhere", FakeReply::raw({}, "text/plain", 302), DriveError::server(QStringLiteral("fn HTTP 302: "))},
        {"not json", body("<html>oops</html>"),
         DriveError::foreign(nuvaro::platform::fp::Error(QStringLiteral("CocoaErrorDomain"), 3840,
                                                         QStringLiteral("fn: the answer is not JSON")))},
    };
    for (const Case& c : cases) {
        const auto answer = call(QStringLiteral("fn"), c.reply);
        // A case without an expected error checks success only; the value itself is left to the
        // next test.
        if (!c.error) {
            EXPECT_TRUE(answer.ok()) << c.what;
            continue;
        }
        ASSERT_FALSE(answer.ok()) << c.what;
        // The whole error is compared, message included, so a change in the wording of a message
        // fails here too.
        EXPECT_EQ(answer.error(), *c.error) << c.what << ": " << answer.error().description().toStdString();
    }
}

TEST_F(DriveTransport, AnyJsonValueIsAnAnswerButObjectsNeedAnObject)
{
    // An empty body is read as null and is not an error, which suits functions that return
    // nothing.
    EXPECT_EQ(call(QStringLiteral("fn"), body("")).value(), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(call(QStringLiteral("fn"), body("[1, 2]")).value(), QJsonValue(QJsonArray{1, 2}));
    // 2^53 + 1 again: the value is exact only if the answer was not turned into a double on the
    // way.
    EXPECT_EQ(call(QStringLiteral("fn"), body("9007199254740993")).value().toInteger(), 9007199254740993LL);
    EXPECT_EQ(call(QStringLiteral("fn"), body("\"text\"")).value(), QJsonValue(QStringLiteral("text")));

    // object() adds one demand to rpc(): the answer must be an object. Null, an empty body and an
    // array are good answers to rpc() but errors here, and the message names the function.
    for (const QByteArray& answer : {QByteArray(""), QByteArray("[1, 2]"), QByteArray("null")}) {
        service.onRpc(QStringLiteral("drive_sync_cursor"), body(answer));
        const auto object = QCoro::waitFor(api.object(QStringLiteral("drive_sync_cursor"), QJsonObject{}));
        ASSERT_FALSE(object.ok());
        EXPECT_EQ(object.error(), DriveError::server(QStringLiteral("drive_sync_cursor returned no object")));
    }
}

TEST_F(DriveTransport, QuotaExceededIsReportedOncePerAnswer)
{
    // The waiter has to exist before the call, or it could miss a notice sent while the call is
    // running.
    nuvaro::test::NoticeWaiter notices(QString::fromLatin1(StorageSignal::quotaExceededNotification));
    const auto answer = call(QStringLiteral("files_presigned_upload_url"),
                             FakeReply::json(QJsonObject{{"error", "quota_exceeded"},
                                                         {"used_bytes", "1000"},
                                                         {"quota_bytes", 2048.7}}));
    EXPECT_EQ(answer.error(), DriveError::quotaExceeded());
    ASSERT_TRUE(notices.wait(1));
    auto event = StorageSignal::lastEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->usedBytes, 1000);
    EXPECT_EQ(event->quotaBytes, 2048);

    // The second answer has no figures. The event must then hold none either, and not keep the
    // 1000 and 2048 of the first.
    EXPECT_EQ(call(QStringLiteral("x"), FakeReply::json(QJsonObject{{"error", "quota_exceeded"}})).error(),
              DriveError::quotaExceeded());
    ASSERT_TRUE(notices.wait(1));
    event = StorageSignal::lastEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->usedBytes, std::nullopt);
    EXPECT_EQ(event->quotaBytes, std::nullopt);
    // Each wait above took one notice. The quiet time that follows shows that neither answer was
    // reported twice.
    EXPECT_TRUE(notices.quietFor(300));
}

TEST_F(DriveTransport, TransportFailures)
{
    // Nothing listens on a stopped fake's port: offline.
    FakeService gone;
    // The address is read while the service still runs, and stopping it then leaves a port where
    // connections are refused.
    const QUrl goneUrl = gone.baseUrl();
    gone.stop();
    DriveApi unreachable(fixedToken(QStringLiteral("tok")), {}, goneUrl);
    EXPECT_EQ(QCoro::waitFor(unreachable.rpc(QStringLiteral("fn"), QJsonObject{})).error(), DriveError::offline());

    // A TLS service whose certificate nobody trusts: offline as well.
    FakeService::Options options;
    options.scheme = FakeService::Scheme::Https;
    FakeService tls(options);
    ASSERT_TRUE(tls.isRunning());
    tls.onRpc(QStringLiteral("fn"), FakeReply::json(QJsonObject{}));
    // This client is given nothing that would make it accept the test certificate, so the
    // handshake fails and the registered answer is never read.
    DriveApi untrusted(fixedToken(QStringLiteral("tok")), {}, tls.baseUrl());
    EXPECT_EQ(QCoro::waitFor(untrusted.rpc(QStringLiteral("fn"), QJsonObject{})).error(), DriveError::offline());

    // Cancelling is not being offline.
    service.onRpc(QStringLiteral("slow"), FakeReply::json(QJsonObject{}));
    // The answer would take five seconds and the cancel comes after 100 ms, so the call is still
    // waiting when it is cancelled. The lambda holds a copy of the token, and cancelling the copy
    // also stops the call that was given the original.
    service.injectRpcFault(QStringLiteral("slow"), nuvaro::test::Fault::delayed(std::chrono::seconds(5)));
    nuvaro::platform::CancelToken cancel;
    QTimer::singleShot(100, [cancel] { cancel.cancel(); });
    EXPECT_EQ(QCoro::waitFor(api.rpc(QStringLiteral("slow"), QJsonObject{}, cancel)).error(), DriveError::cancelled());
    // A token cancelled beforehand gives the same error as one cancelled on the way, so callers
    // need to handle one case only.
    nuvaro::platform::CancelToken already;
    already.cancel();
    EXPECT_EQ(QCoro::waitFor(api.rpc(QStringLiteral("fn"), QJsonObject{}, already)).error(), DriveError::cancelled());
}

TEST(DriveNetworkErrors, FailuresToReachOrStayConnectedAreOfflineAndNothingElse)
{
    using nuvaro::platform::HttpError;
    using Kind = HttpError::Kind;
    using Cause = HttpError::Cause;
    // Pairs a network error with the drive error it becomes and with the answer of the upload
    // retry rule for that drive error.
    struct Row {
        HttpError error;
        DriveError expected;
        // The upload retry rule repeats it.
        bool retried;
    };
    // The values in braces are the kind, the HTTP status, the network code and the cause. A status
    // of 200 does not make the fourth row a success, because the connection was lost before the
    // body was complete. Only a cause that fits none of the connection failures shows its code, as
    // in "network: 8".
    const Row rows[] = {
        {{Kind::Timeout}, DriveError::offline(), true},
        {{Kind::Network, 0, 7, Cause::Unreachable}, DriveError::offline(), true}, // network unreachable, refused, DNS
        {{Kind::Network, 0, 52, Cause::ConnectionLost}, DriveError::offline(), true},
        {{Kind::Network, 200, 18, Cause::ConnectionLost}, DriveError::offline(), true}, // body cut short
        {{Kind::Network, 0, 60, Cause::Tls}, DriveError::offline(), true},
        {{Kind::Network, 0, 8, Cause::Other}, DriveError::server(QStringLiteral("network: 8")), true},
        // Sent elsewhere by the service: not a connection to retry.
        {{Kind::RedirectRefused, 302}, DriveError::server(QStringLiteral("redirect refused")), false},
        {{Kind::Cancelled}, DriveError::cancelled(), false},
    };
    for (const Row& row : rows) {
        const DriveError mapped = DriveApi::networkError(row.error);
        EXPECT_EQ(mapped, row.expected) << HttpError::kindName(row.error.kind).toStdString() << " " << row.error.networkCode;
        // The retry rule sees the mapped error, not the original one. It must therefore tell two
        // server errors apart: "network: 8" is tried again and "redirect refused" is not.
        EXPECT_EQ(nuvaro::drive::DriveUploads::isTransient(mapped), row.retried) << mapped.description().toStdString();
    }
}
