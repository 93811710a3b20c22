// Spatial Mode's service client against the fake service over real HTTP:
// statuses and transport failures as user errors, what a read, a procedure
// call and the chat-message insert put on the wire, the token rules, and the
// refused chat message's texts.
#include "QtPrinters.h"

#include "spatial/data/SpatialAPI.h"

#include "support/FakeService.h"
#include "support/FakeSpatial.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;

namespace nuvaro::test {
namespace {

using spatial::SpatialAPI;
using spatial::SpatialDataError;
using Kind = SpatialDataError::Kind;

// One constant serves both sides: SetUp makes the fake require it, and client() hands it out by
// default. The wire tests compare the received bearer with it.
const QString kToken = QStringLiteral("spatial-bearer-51c2");

// A coroutine that takes the token by value, so the coroutine frame holds its own copy and does
// not depend on the caller's variable.
QCoro::Task<std::optional<QString>> yieldToken(std::optional<QString> token) { co_return token; }

SpatialAPI::TokenProvider tokenProvider(std::optional<QString> token)
{
    // The lambda keeps the token and starts a new task on each call, so one client can ask again
    // and again. The coroutine stays a separate function because a coroutine lambda's captures
    // live in the lambda object, not in the coroutine frame.
    return [token] { return yieldToken(token); };
}

// Turns an asynchronous client call into a blocking one. QCoro::waitFor runs an event loop until
// the task ends, so Qt events are still handled while the test waits.
template <typename T>
spatial::SpatialResult<T> run(QCoro::Task<spatial::SpatialResult<T>> task)
{
    return QCoro::waitFor(std::move(task));
}

// The body goes out exactly as given under a JSON content type, so a test can serve an empty body
// or JSON that is no object.
FakeReply rawJson(const QByteArray& body, int status = 200) { return FakeReply::raw(body, "application/json", status); }

// GoogleTest builds a new fixture for each test, so the request log and the stored chat rows of
// one test cannot leak into the next.
class SpatialAPITest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so a fake that could not start
        // gives one clear failure.
        ASSERT_TRUE(service.isRunning());
        service.addModule(spatial);
        service.requireBearer(kToken);
    }

    // Builds a client for the running fake. Passing std::nullopt or an empty string gives a
    // signed-out client, as NoTokenSendsNothing does.
    SpatialAPI client(std::optional<QString> token = kToken) const
    {
        return SpatialAPI(tokenProvider(std::move(token)), service.baseUrl());
    }

    // The declaration order matters: members are initialised from top to bottom, and api reads
    // service.baseUrl() through client(), so service has to exist first.
    FakeService service;
    std::shared_ptr<FakeSpatial> spatial = std::make_shared<FakeSpatial>();
    SpatialAPI api = client();
};

// Each row installs one canned reply, makes a real call and compares the resulting error. The
// wording depends on the status and on the procedure's label, such as "your invoices"; an
// unlabelled name falls back to "that".
TEST_F(SpatialAPITest, StatusesBecomeUserErrors)
{
    // The two lengths sit on either side of the limit for quoting a service message: 120
    // characters are shown in the error, 121 drop the message and leave just the status.
    const QString longMessage(121, QLatin1Char('m'));
    const QString fitting(120, QLatin1Char('m'));
    struct Row {
        const char* what;
        QString procedure;
        FakeReply reply;
        SpatialDataError error;
    };
    // A 400 quotes the service's message and adds a full stop, while a 500 keeps its message
    // ("hidden") out of the text. A 400 whose body is an array has no message to quote. The HTML
    // row arrives with a success status, yet its body cannot be read as an answer.
    const QList<Row> rows = {
        {"401 whatever the body", "invoice_list", FakeReply::error(401, "x", "no"), SpatialDataError::signedOut()},
        {"403", "invoice_list", rawJson("", 403), SpatialDataError::refused("Nuvaro didn't allow access to your invoices.")},
        {"404", "invoice_get", rawJson("", 404), SpatialDataError::server("Nuvaro can't find your invoices on the server.")},
        {"404 of a name without a label", "other_procedure", rawJson("", 404),
         SpatialDataError::server("Nuvaro can't find that on the server.")},
        {"408", "invoice_list", rawJson("", 408), SpatialDataError::timedOut()},
        {"504", "invoice_list", rawJson("", 504), SpatialDataError::timedOut()},
        {"429", "invoice_list", rawJson("", 429),
         SpatialDataError::server("Nuvaro is busy right now. Try again in a moment.")},
        {"500", "ai_generate_reply", FakeReply::error(500, "x", "hidden"),
         SpatialDataError::server("Nuvaro couldn't load the AI writer right now (HTTP 500).")},
        {"503", "crm_contacts_search", rawJson("", 503),
         SpatialDataError::server("Nuvaro couldn't load your contacts right now (HTTP 503).")},
        {"400 with a message", "invoice_list", FakeReply::error(400, "22P02", "invalid input syntax"),
         SpatialDataError::server("Nuvaro couldn't load your invoices (HTTP 400): invalid input syntax.")},
        {"400 with a message of 120 characters", "invoice_list", FakeReply::error(400, "x", fitting),
         SpatialDataError::server("Nuvaro couldn't load your invoices (HTTP 400): " + fitting + ".")},
        {"400 with a message of 121 characters", "invoice_list", FakeReply::error(400, "x", longMessage),
         SpatialDataError::server("Nuvaro couldn't load your invoices (HTTP 400).")},
        {"400 with a body that is no object", "invoice_list", rawJson(R"(["message"])", 400),
         SpatialDataError::server("Nuvaro couldn't load your invoices (HTTP 400).")},
        {"HTML", "crm_contacts_quick_search", FakeReply::raw("<html><body>oops</body></html>", "text/html"),
         SpatialDataError::server("Nuvaro sent an unreadable answer for your contacts.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Procedures the fake module lists are answered through that module; other names have to
        // be registered on the service directly.
        if (FakeSpatial::procedures().contains(row.procedure))
            spatial->answerRpc(row.procedure, row.reply);
        else
            service.onRpc(row.procedure, row.reply);
        const auto result = run(api.rpc(row.procedure, {}));
        // This has to be fatal: the lines below read the error, which a successful result does not
        // have.
        ASSERT_FALSE(result.ok());
        // Kind and text are compared apart, so a failure shows which of the two is wrong.
        EXPECT_EQ(result.error().kind(), row.error.kind());
        EXPECT_EQ(result.error().userText(), row.error.userText());
    }
}

// What a successful call may return: an empty 204 becomes JSON null instead of an unreadable
// answer, and a bare number is accepted although it is neither an object nor an array.
TEST_F(SpatialAPITest, BodiesOfSuccess)
{
    struct Row {
        const char* what;
        FakeReply reply;
        QJsonValue value;
    };
    const QList<Row> rows = {
        {"204 empty is null", rawJson("", 204), QJsonValue(QJsonValue::Null)},
        {"a bare number", rawJson("42"), QJsonValue(42)},
        {"an array", rawJson(R"([{"id":"c1"}])"), QJsonArray{QJsonObject{{"id", "c1"}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The same procedure gets a new reply in each round, so the latest answer has to replace
        // the earlier one.
        spatial->answerRpc(QStringLiteral("crm_contacts_search"), row.reply);
        const auto result = run(api.rpc(QStringLiteral("crm_contacts_search"), {}));
        ASSERT_TRUE(result.ok()) << result.error().userText().toStdString();
        EXPECT_EQ(result.value(), row.value);
    }
}

TEST_F(SpatialAPITest, ProcedureCallOnTheWire)
{
    spatial->answerRpc(QStringLiteral("ai_generate_reply"), FakeReply::json(QJsonObject{{"text", "Hi"}}));
    // The parameters are the whole JSON body, with no wrapper around them, and the number has to
    // arrive as a number. Line-up with the sent JSON is checked further down.
    const QJsonObject params{{"p_prompt", "Say hi"}, {"p_limit", 3}};
    const auto result = run(api.rpc(QStringLiteral("ai_generate_reply"), params, SpatialAPI::kWriterTimeout));
    ASSERT_TRUE(result.ok()) << result.error().userText().toStdString();
    EXPECT_EQ(result.value(), QJsonObject({{"text", "Hi"}}));

    const QList<FakeRequest> sent = service.requestsTo(QStringLiteral("/rpc/ai_generate_reply"));
    // Fatal because sent[0] is read next; it also shows that the call was sent once and not
    // repeated.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].json, params);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    EXPECT_EQ(sent[0].bearer, kToken);
}

TEST_F(SpatialAPITest, TableReadQueryIsEncodedOnce)
{
    spatial->setRows(QStringLiteral("document_submissions"), QJsonArray{QJsonObject{{"id", "d1"}}});
    // The values mix characters that would break a query with ones the filter syntax needs. They
    // are passed raw, since the client does the encoding.
    const SpatialAPI::QueryPairs pairs = {
        {"document_name", "ilike.*a&b*"},
        {"q", "a+b c=ö?#"},
        {"kept", "it's(a)/b@c:d;e,f!"},
        {"or", "(title.ilike.*x*,status.eq.open)"},
    };
    const auto result = run(api.get(QStringLiteral("document_submissions"), pairs));
    ASSERT_TRUE(result.ok()) << result.error().userText().toStdString();
    EXPECT_EQ(result.value(), QJsonArray({QJsonObject{{"id", "d1"}}}));

    const QList<FakeRequest> sent = service.requestsTo(QStringLiteral("/document_submissions"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "GET");
    // In "a+b c=ö?#" the plus becomes %2B, because a bare plus is often read as a space, the space
    // becomes %20 and the equals sign %3D. The stars, brackets and commas of the filters stay as
    // they are. Encoding twice would turn %26 into %2526 and fail here.
    EXPECT_EQ(sent[0].query, QStringLiteral("document_name=ilike.*a%26b*&q=a%2Bb%20c%3D%C3%B6%3F%23"
                                            "&kept=it's(a)/b@c:d;e,f!&or=(title.ilike.*x*,status.eq.open)"));
    // The fake's decoded view must give back the same pairs in the same order, which shows that
    // nothing was lost on the way.
    EXPECT_EQ(spatial->reads(QStringLiteral("document_submissions")), QList<SpatialAPI::QueryPairs>{pairs});
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
}

// Pins the encoder by itself, so a failure here separates a wrong character set from a wrongly
// assembled query.
TEST_F(SpatialAPITest, EncodeLeavesOnlyTheQuerySafeCharacters)
{
    EXPECT_EQ(SpatialAPI::encode("a&b=c+d e?"), "a%26b%3Dc%2Bd%20e%3F");
    // A character outside ASCII is encoded byte by byte from its UTF-8 form: "ö" is the two bytes
    // C3 B6.
    EXPECT_EQ(SpatialAPI::encode(QStringLiteral("ö")), "%C3%B6");
    EXPECT_EQ(SpatialAPI::encode("it's(a)/b@c:d;e,f!"), "it's(a)/b@c:d;e,f!");
    EXPECT_EQ(SpatialAPI::encode("-._~$*AZaz09"), "-._~$*AZaz09");
    // The percent sign is escaped too, so text that is already encoded would be encoded a second
    // time. Callers have to pass raw values.
    EXPECT_EQ(SpatialAPI::encode("%#[]\"\n"), "%25%23%5B%5D%22%0A");
}

TEST_F(SpatialAPITest, NoTokenSendsNothing)
{
    // A missing token and an empty one both count as signed out, for the token call itself as well
    // as for a procedure call, a read and an insert.
    for (const std::optional<QString>& token : {std::optional<QString>(), std::optional<QString>(QString())}) {
        const SpatialAPI signedOut = client(token);
        EXPECT_EQ(run(signedOut.jwt()).error(), SpatialDataError::signedOut());
        EXPECT_EQ(run(signedOut.rpc(QStringLiteral("invoice_list"), {})).error(), SpatialDataError::signedOut());
        EXPECT_EQ(run(signedOut.get(QStringLiteral("tasks"), {{"select", "*"}})).error(), SpatialDataError::signedOut());
        EXPECT_EQ(run(signedOut.insert(QStringLiteral("chat_messages"), {{"id", "m1"}}, "return=representation")).error(),
                  SpatialDataError::signedOut());
    }
    // Looks at the log after all the signed-out calls, so it fails if even one of them reached the
    // service.
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_EQ(run(api.jwt()).value(), kToken);
}

// Sends one row three times. With the ignore-duplicates preference the repeat succeeds without a
// second row; without it the same id is a conflict.
TEST_F(SpatialAPITest, InsertStoresOnceAndReturnsTheStatus)
{
    const QString prefer = QStringLiteral("resolution=ignore-duplicates,return=representation");
    const QJsonObject row{{"id", "6b1f0e2a-0000-4000-8000-000000000001"}, {"conversation_id", "c1"}, {"content", "Hi"}};
    const auto first = run(api.insert(QStringLiteral("chat_messages"), row, prefer));
    ASSERT_TRUE(first.ok()) << first.error().userText().toStdString();
    // insert hands back the raw status and body, leaving their meaning to the caller.
    EXPECT_EQ(first.value().status, 201);
    EXPECT_EQ(QJsonDocument::fromJson(first.value().body).array(), QJsonArray{row});

    const auto again = run(api.insert(QStringLiteral("chat_messages"), row, prefer));
    ASSERT_TRUE(again.ok());
    // The repeat also answers 201, so the status does not tell a new row from one that was already
    // there. The stored list below shows that there is still just one.
    EXPECT_EQ(again.value().status, 201);
    EXPECT_EQ(spatial->storedMessages(), QJsonArray{row});

    // The 409 comes back as an ok result, not as an error, so a caller that checks ok() alone
    // would take a conflict for a stored row.
    const auto conflict = run(api.insert(QStringLiteral("chat_messages"), row, QStringLiteral("return=representation")));
    ASSERT_TRUE(conflict.ok()) << conflict.error().userText().toStdString();
    EXPECT_EQ(conflict.value().status, 409);
    EXPECT_TRUE(conflict.value().body.contains("23505"));

    // The first of the three requests, the one sent with the full preference. value(0) gives a
    // default request for an empty list, so the checks fail instead of crashing.
    const FakeRequest sent = service.requestsTo(QStringLiteral("/chat_messages")).value(0);
    EXPECT_EQ(sent.header("Prefer"), prefer.toUtf8());
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.bearer, kToken);
}

// The same fault means different things for a write and a read. After a write without a usable
// answer the row may already be stored, so the user is told that it may have been sent; a read
// changes nothing and gets the plain error.
TEST_F(SpatialAPITest, UncertainSendsAgainstReads)
{
    const QString path = QStringLiteral("/chat_messages");
    const QString prefer = QStringLiteral("resolution=ignore-duplicates,return=representation");
    auto insert = [&](const QString& id, std::chrono::milliseconds timeout = SpatialAPI::kTimeout) {
        return run(api.insert(QStringLiteral("chat_messages"), {{"id", id}}, prefer, {}, timeout));
    };
    auto read = [&](std::chrono::milliseconds timeout = SpatialAPI::kTimeout) {
        return run(api.get(QStringLiteral("chat_messages"), {{"select", "*"}}, timeout));
    };
    const SpatialDataError maybeSent = SpatialDataError::maybeSent(QStringLiteral("message"));

    // A 401 is a clear refusal, so even an insert reports being signed out and not an uncertain
    // send.
    service.injectFault(path, Fault::withStatus(401));
    EXPECT_EQ(insert("a").error(), SpatialDataError::signedOut());

    // With these statuses the insert cannot know whether the row was stored, so each one gives the
    // uncertain error. The fault is injected anew before each call.
    for (const int status : {502, 504, 520, 524}) {
        SCOPED_TRACE(status);
        service.injectFault(path, Fault::withStatus(status));
        EXPECT_EQ(insert("b").error(), maybeSent);
    }
    // For a read, the same 502 is an ordinary server error that names the status.
    service.injectFault(path, Fault::withStatus(502));
    EXPECT_EQ(read().error(),
              SpatialDataError::server(QStringLiteral("Nuvaro couldn't load your chats right now (HTTP 502).")));

    // The case behind the uncertain error: the client sees a failure, yet the row is in the store.
    // The size of 1 also shows that the faulted inserts before it stored nothing.
    service.injectFault(path, Fault::answerLost());
    EXPECT_EQ(insert("stored").error(), maybeSent);
    ASSERT_EQ(spatial->storedMessages().size(), 1);
    EXPECT_EQ(spatial->storedMessages()[0].toObject().value("id"), "stored");

    // For a read, a broken connection counts as being offline.
    service.injectFault(path, Fault::cut());
    EXPECT_EQ(read().error(), SpatialDataError::offline());

    // The 3 s delay is far longer than the 300 ms limit, so the client gives up first. The insert
    // is then uncertain, the read below simply timed out.
    service.injectFault(path, Fault::delayed(3s));
    EXPECT_EQ(insert("slow", 300ms).error(), maybeSent);
    service.injectFault(path, Fault::delayed(3s));
    EXPECT_EQ(read(300ms).error(), SpatialDataError::timedOut());

    // Nothing listens on a stopped fake's port: nothing can have been sent.
    FakeService gone;
    // The address is taken while the fake still runs, so the client points at a port that was
    // really in use.
    const QUrl goneBase = gone.baseUrl();
    gone.stop();
    const SpatialAPI unreachable(tokenProvider(kToken), goneBase);
    // Unlike the lost answer above, a connection that was never made leaves no doubt, so the
    // insert reports offline and may be sent again.
    EXPECT_EQ(run(unreachable.insert(QStringLiteral("chat_messages"), {{"id", "x"}}, prefer)).error(),
              SpatialDataError::offline());
    EXPECT_EQ(run(unreachable.rpc(QStringLiteral("invoice_list"), {})).error(), SpatialDataError::offline());
}

// Calls the error mapping directly with hand-made transport errors, so no request is needed. The
// optional second argument names what was being sent and turns the plain failure into the
// uncertain one.
TEST_F(SpatialAPITest, TransportFailuresWithoutAnAnswer)
{
    using platform::HttpError;
    const std::optional<QString> message = QStringLiteral("message");
    HttpError tls{HttpError::Kind::Network};
    tls.cause = HttpError::Cause::Tls;
    // The code turns up in the user's text as "Network error (35)".
    tls.networkCode = 35;
    EXPECT_EQ(SpatialAPI::transportError(tls),
              SpatialDataError::server(QStringLiteral("Network error (35). Try again.")));
    EXPECT_EQ(SpatialAPI::transportError(tls, message), SpatialDataError::maybeSent("message"));
    // Cancellation wins over the uncertain error, even when something was being sent.
    EXPECT_EQ(SpatialAPI::transportError(HttpError{HttpError::Kind::Cancelled}, message), SpatialDataError::cancelled());
}

// Cancels from inside the fake's handler, which proves that the request had arrived before the
// cancellation.
TEST_F(SpatialAPITest, CancellingDuringASlowAnswerIsCancellation)
{
    platform::CancelToken cancel;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler captures a copy of the token. Cancelling that copy has to reach the call below,
    // so copies must share their state.
    spatial->answerTable(QStringLiteral("tasks"), [cancel, released](const FakeRequest&) {
        cancel.cancel();
        // Holds the answer back until the client has returned, so the reply cannot win the race.
        // The 10 s bound keeps a failed cancellation from blocking the handler forever.
        released.wait_for(10s);
        return FakeReply::json(QJsonArray{});
    });
    const auto result = run(api.get(QStringLiteral("tasks"), {{"select", "*"}}, SpatialAPI::kTimeout, cancel));
    // Comes before the assertions, because a fatal one would leave the test without releasing the
    // handler.
    release.set_value();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), SpatialDataError::cancelled());

    // Cancelled before it starts: nothing leaves.
    service.clearLog();
    // The token stays cancelled after its first use. The log was cleared just before, since the
    // read above had been recorded.
    EXPECT_EQ(run(api.rpc(QStringLiteral("invoice_list"), {}, SpatialAPI::kTimeout, cancel)).error(),
              SpatialDataError::cancelled());
    EXPECT_TRUE(service.requests().isEmpty());
}

// Shows how free text becomes a search term that holds none of the filter syntax's special
// characters.
TEST(SpatialAPITerm, CleansUserText)
{
    const QString hundred(100, QLatin1Char('x'));
    // Removed characters leave no gap: "50%_off*" becomes "50off". Runs of white space shrink to
    // one space and the ends are trimmed, so "  50% (net)  off*  " gives "50 net off". Text of
    // nothing but special characters ends up empty, and long text is cut to 80 characters.
    const QList<QPair<QString, QString>> rows = {
        {"Acme  (GmbH)\n", "Acme GmbH"},
        {"50%_off*", "50off"},
        {"  50% (net)  off*  ", "50 net off"},
        {"(),;(),", ""},
        {"a\"b\\c:d{e}[f]", "abcdef"},
        {hundred, hundred.left(80)},
    };
    for (const auto& [text, term] : rows)
        EXPECT_EQ(SpatialAPI::term(text), term) << text.toStdString();
}

// Builds a three-piece token in which only the payload varies. It uses the URL-safe base64
// alphabet without padding, as JWTs do.
QString jwtWith(const QJsonObject& claims)
{
    const QByteArray payload = QJsonDocument(claims).toJson(QJsonDocument::Compact)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + QString::fromLatin1(payload) + QStringLiteral(".c2ln");
}

// The id is returned in lower case whatever the claim's case, and anything but a UUID gives no id.
TEST(SpatialJWT, UserIdFromThePayload)
{
    const QString upper = QStringLiteral("6B1F0E2A-AB12-4CDE-8F00-0000000000AF");
    const QString lower = upper.toLower();
    const QString other = QStringLiteral("11111111-2222-4333-8444-555555555555");
    // A present user_id decides alone: if it is malformed or blank, the valid sub beside it is not
    // used. A token without a point, a payload that is not base64 and a payload that is an array
    // all give no id instead of an error.
    const QList<QPair<QString, std::optional<QString>>> rows = {
        {jwtWith({{"sub", upper}}), lower},
        {jwtWith({{"user_id", upper}, {"sub", other}}), lower},
        {jwtWith({{"user_id", "not-a-uuid"}, {"sub", other}}), std::nullopt},
        {jwtWith({{"user_id", "   "}, {"sub", other}}), std::nullopt},
        {jwtWith({{"sub", "user-1"}}), std::nullopt},
        {jwtWith({{"email", "a@b.c"}}), std::nullopt},
        {QStringLiteral("no-point"), std::nullopt},
        {QStringLiteral("head.%%%%.sig"), std::nullopt},
        {QStringLiteral("head.") + QString::fromLatin1(QByteArray("[1]").toBase64()) + ".sig", std::nullopt},
        // Empty pieces do not count: the payload is still the second piece.
        {QStringLiteral("head..") + jwtWith({{"sub", upper}}).section('.', 1), lower},
    };
    for (const auto& [token, id] : rows)
        EXPECT_EQ(spatial::SpatialJWT::userId(token), id) << token.toStdString();
}

// Refusals that concern the chat get their own texts; everything else falls through to the general
// status texts with the label "the chat".
TEST(SpatialChatSendError, RefusalsAndFallThrough)
{
    const QString privacy = QStringLiteral("Ana Díaz's privacy settings don't allow messages from you.");
    const QString cantPost = QStringLiteral("You can't post in this chat.");
    struct Row {
        const char* what;
        int status;
        QByteArray body;
        SpatialDataError error;
    };
    // The category "Hate_Speech" is shown as "hate speech". The code QXP03 counts as a privacy
    // refusal but QXP06 does not, and a privacy marker counts even in plain text under a 500.
    // Bytes that are not valid UTF-8 hide the marker behind them, so that row gets the general
    // text.
    const QList<Row> rows = {
        {"terms of service", 400, R"({"message":"TOS_VIOLATION surface=chat category=Hate_Speech"})",
         SpatialDataError::refused("Nuvaro didn't send this message: it looks like it breaks the Terms of Service "
                                   "(hate speech). Edit it and try again.")},
        {"privacy code", 400, R"({"code" : "QXP03","message":"x"})", SpatialDataError::refused(privacy)},
        {"privacy code out of range", 400, R"({"code":"QXP06"})",
         SpatialDataError::server("Nuvaro couldn't load the chat (HTTP 400).")},
        {"privacy marker", 500, "privacy_add_to_group_restricted", SpatialDataError::refused(privacy)},
        {"403 with an empty body", 403, "", SpatialDataError::refused(cantPost)},
        {"42501", 400, R"({"code":"42501"})", SpatialDataError::refused(cantPost)},
        {"row-level security", 400, "new row violates row-level security policy", SpatialDataError::refused(cantPost)},
        {"unreadable bytes", 400, "\xff\xfe privacy_call_restricted",
         SpatialDataError::server("Nuvaro couldn't load the chat (HTTP 400).")},
        {"500 falls through", 500, R"({"message":"boom"})",
         SpatialDataError::server("Nuvaro couldn't load the chat right now (HTTP 500).")},
        {"409 falls through with the detail", 409, R"({"message":"duplicate"})",
         SpatialDataError::server("Nuvaro couldn't load the chat (HTTP 409): duplicate.")},
    };
    // The name passed here is the one that appears in the privacy text.
    for (const Row& row : rows)
        EXPECT_EQ(spatial::SpatialMap::chatSendError(row.status, row.body, QStringLiteral("Ana Díaz")), row.error)
            << row.what;
}

} // namespace
} // namespace nuvaro::test
