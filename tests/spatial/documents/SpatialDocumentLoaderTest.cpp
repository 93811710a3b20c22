/*
 * Drives the document loader against a fake HTTPS service, from fetching a view to downloading the
 * PDF it links to. The signing module serves the views, the service stores the PDF bytes, and the
 * fixture ties both to one loader that presents a fixed token. Most checks work in pairs: a
 * status, body or broken connection goes in, and one load error must come out. The request log and
 * the captured application log show what was sent and what was written down. The certificate
 * variable and the signing module have to be in place before the first request.
 */
#include "spatial/documents/SpatialDocumentLoader.h"
#include "spatial/data/QtPrinters.h"
#include "support/FakeSigning.h"
#include "support/LogCapture.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <gtest/gtest.h>

#include <memory>

using nuvaro::platform::HttpError;
using nuvaro::spatial::SpatialDocLoadError;
using nuvaro::spatial::SpatialDocResult;
using nuvaro::spatial::SpatialDocumentLoader;
using nuvaro::spatial::SpatialDocView;
using nuvaro::test::Fault;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeService;
using nuvaro::test::FakeSigning;
namespace Errors = nuvaro::spatial::SpatialDocLoadErrors;

namespace {

const QString kToken = QStringLiteral("user-token");
const QString kId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// Takes the token by value so that the coroutine frame owns its copy. The lambda that calls it
// stays an ordinary function, so nothing suspended refers to the lambda's captures.
QCoro::Task<std::optional<QString>> yieldToken(std::optional<QString> token) { co_return token; }

FakeService::Options https()
{
    FakeService::Options options;
    options.scheme = FakeService::Scheme::Https;
    return options;
}

QJsonObject viewFor(const QString& source, const QJsonObject& pdf)
{
    return QJsonObject{{"v", 1},         {"source", source}, {"id", kId},  {"kind", "pdf"},
                       {"rev", "00112233445566778899aabbccddeeff"}, {"name", "Lease"}, {"pdf", pdf}};
}

// Members are built in declaration order, and loader reads service.baseUrl() in its initialiser,
// so service has to stay above it. SetUp runs once the loader exists but before it sends anything.
class DocumentLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion here keeps the test body from running, so no test goes on to wait for
        // a server that did not start.
        ASSERT_TRUE(service.isRunning());
        // The fake's own authority, for this process only.
        qputenv("NUVARO_EXTRA_CA_FILE", QFile::encodeName(service.caCertificatePath()));
        service.addModule(signing);
    }

    // The provider hands out the given token, so a test can build a second loader that is signed
    // out while the fixture's own stays signed in.
    SpatialDocumentLoader loaderWith(std::optional<QString> token)
    {
        return SpatialDocumentLoader([token] { return yieldToken(token); }, service.baseUrl());
    }

    nuvaro::platform::Result<SpatialDocView, SpatialDocLoadError> view(const QString& id, const QString& source)
    {
        return QCoro::waitFor(loader.view(id, source));
    }

    nuvaro::platform::Result<QByteArray, SpatialDocLoadError> download(const SpatialDocView::PDF& pdf)
    {
        return QCoro::waitFor(loader.download(pdf));
    }

    // The PDF part of a view made for `bytes` stored under `key`.
    SpatialDocView::PDF storedPdf(const QString& key, const QByteArray& bytes)
    {
        const QJsonObject object = FakeSigning::storePdf(service, key, bytes);
        const auto parsed = SpatialDocView::parse(viewFor(QStringLiteral("submission"), object));
        EXPECT_TRUE(parsed.ok());
        // EXPECT_TRUE does not leave the function, so a failed parse must not be dereferenced; an
        // empty PDF part is returned instead.
        return parsed.ok() ? *parsed.value().pdf : SpatialDocView::PDF{};
    }

    FakeService service{https()};
    std::shared_ptr<FakeSigning> signing = std::make_shared<FakeSigning>(kToken);
    SpatialDocumentLoader loader = loaderWith(kToken);
};

} // namespace

TEST_F(DocumentLoader, FetchesTheViewOfItsSource)
{
    const QByteArray pdfBytes("%PDF-1.7 tiny");
    const QJsonObject pdf = FakeSigning::storePdf(service, QStringLiteral("doc.pdf"), pdfBytes);
    signing->setView(QStringLiteral("submission"), kId, viewFor(QStringLiteral("submission"), pdf));
    signing->setView(QStringLiteral("template"), kId, viewFor(QStringLiteral("template"), pdf));

    // The source is matched exactly. "template" selects the template path, while "Template" with a
    // capital and an empty string both go to the submission path.
    const struct {
        const char* source;
        QString path;
        const char* parsedSource;
    } rows[] = {
        {"submission", FakeSigning::viewPath(QStringLiteral("submission"), kId), "submission"},
        {"template", FakeSigning::viewPath(QStringLiteral("template"), kId), "template"},
        {"Template", FakeSigning::viewPath(QStringLiteral("submission"), kId), "submission"},
        {"", FakeSigning::viewPath(QStringLiteral("submission"), kId), "submission"},
    };
    for (const auto& row : rows) {
        // Without clearing, the second row would find two requests and the count of one would
        // fail.
        service.clearLog();
        const auto result = view(kId, QLatin1String(row.source));
        ASSERT_TRUE(result.ok()) << row.source;
        EXPECT_EQ(result.value().source, QLatin1String(row.parsedSource));
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 1) << row.source;
        EXPECT_EQ(requests[0].path, row.path);
        EXPECT_EQ(requests[0].method, QByteArray("GET"));
        EXPECT_EQ(requests[0].bearer, kToken);
        EXPECT_EQ(requests[0].header("Accept"), QByteArray("application/json"));
    }

    // The PDF part of this view came from storePdf for pdfBytes, so following its link must give
    // back exactly those bytes.
    const auto fetched = download(*view(kId, QStringLiteral("submission")).value().pdf);
    ASSERT_TRUE(fetched.ok());
    EXPECT_EQ(fetched.value(), pdfBytes);
}

TEST_F(DocumentLoader, StatusesAndBodies)
{
    const QString path = FakeSigning::viewPath(QStringLiteral("submission"), kId);
    // The declared size is 50 MiB plus one byte: 50 * 1024 * 1024 = 52428800. The view call itself
    // must refuse it, so no PDF needs to be stored at the url.
    QJsonObject huge = viewFor(QStringLiteral("submission"),
                               QJsonObject{{"url", "https://127.0.0.1/x.pdf"}, {"bytes", 52428801},
                                           {"sha256", QString(64, 'a')}});
    // A 422 is split by its body: Encrypted needs a JSON object whose error is "pdf_encrypted",
    // while the same word as a bare JSON string, another error or an empty body gives Invalid. 403
    // and 404 share one error, so a caller cannot tell a forbidden document from an absent one.
    // 402 and 500 end as Failed, and so does a 200 whose JSON is not a complete view.
    const struct {
        const char* what;
        Fault fault;
        SpatialDocLoadError expected;
    } rows[] = {
        {"401", Fault::withStatus(401), SpatialDocLoadError::SignedOut},
        {"402", Fault::withStatus(402), SpatialDocLoadError::Failed},
        {"403", Fault::withStatus(403), SpatialDocLoadError::NoAccess},
        {"404", Fault::withStatus(404), SpatialDocLoadError::NoAccess},
        {"409", Fault::withStatus(409), SpatialDocLoadError::SourceUnavailable},
        {"413", Fault::withStatus(413), SpatialDocLoadError::TooLarge},
        {"422 encrypted", Fault::withStatus(422, QJsonObject{{"error", "pdf_encrypted"}}), SpatialDocLoadError::Encrypted},
        {"422 other", Fault::withStatus(422, QJsonObject{{"error", "not_a_pdf"}}), SpatialDocLoadError::Invalid},
        {"422 bare", Fault::withStatus(422, QJsonValue("pdf_encrypted")), SpatialDocLoadError::Invalid},
        {"422 empty", Fault::withStatus(422), SpatialDocLoadError::Invalid},
        {"429", Fault::withStatus(429), SpatialDocLoadError::RateLimited},
        {"500", Fault::withStatus(500), SpatialDocLoadError::Failed},
        {"200 too large", Fault::withStatus(200, huge), SpatialDocLoadError::TooLarge},
        {"200 malformed", Fault::withStatus(200, QJsonObject{{"v", 1}}), SpatialDocLoadError::Failed},
        {"cut", Fault::cut(), SpatialDocLoadError::Offline},
    };
    for (const auto& row : rows) {
        service.injectFault(path, row.fault);
        const auto result = view(kId, QStringLiteral("submission"));
        ASSERT_FALSE(result.ok()) << row.what;
        EXPECT_EQ(result.error(), row.expected) << row.what;
    }

    // Not JSON at all.
    service.on("GET", path, [](const auto&) { return FakeReply::raw("<html>", "text/html"); });
    const auto html = view(kId, QStringLiteral("submission"));
    ASSERT_FALSE(html.ok());
    EXPECT_EQ(html.error(), SpatialDocLoadError::Failed);
}

// A missing token and a malformed id are both caught before anything reaches the network, but with
// different errors: SignedOut for the token, Failed for the id.
TEST_F(DocumentLoader, NoRequestWithoutATokenOrWithAnotherId)
{
    nuvaro::test::LogCapture log;
    for (const std::optional<QString>& token : {std::optional<QString>(), std::optional<QString>(QString())}) {
        const auto result = QCoro::waitFor(loaderWith(token).view(kId, QStringLiteral("submission")));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), SpatialDocLoadError::SignedOut);
    }
    // Each id is refused for its form: upper-case digits, a path that climbs out of its folder, a
    // slash in place of the first hyphen (index 8, after eight digits), braces, and an empty
    // string. kId is copied first because replace() changes the string in place.
    for (const QString& id : {kId.toUpper(), QStringLiteral("../../rpc/x"), QString(kId).replace(8, 1, '/'),
                              "{" + kId + "}", QString()}) {
        const auto result = view(id, QStringLiteral("submission"));
        ASSERT_FALSE(result.ok()) << id.toStdString();
        EXPECT_EQ(result.error(), SpatialDocLoadError::Failed);
    }
    // Both loops share one service and one log, so these two checks cover the two tokens and the
    // five ids together.
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_TRUE(log.messages(QStringLiteral("app")).filter(QStringLiteral("spatial doc:")).isEmpty());
}

TEST_F(DocumentLoader, DownloadFailures)
{
    // Captures from the start, because the checks at the end look through the log lines of the
    // whole test.
    nuvaro::test::LogCapture log;
    const QByteArray bytes(1000, 'p');
    SpatialDocView::PDF pdf = storedPdf(QStringLiteral("a.pdf"), bytes);
    // The cap is the stored size plus 1024 bytes: 1000 + 1024 = 2024. The cases of 2024 and 2025
    // bytes below depend on it.
    EXPECT_EQ(SpatialDocumentLoader::cap(pdf), 2024);
    const QString objectPath = FakeService::objectPath(QStringLiteral("a.pdf"));

    // The link is the only credential: no token goes with it.
    ASSERT_TRUE(download(pdf).ok());
    ASSERT_EQ(service.requestsTo(objectPath).size(), 1);
    EXPECT_FALSE(service.requestsTo(objectPath)[0].hasHeader("Authorization"));

    // One hexadecimal digit off.
    SpatialDocView::PDF wrongDigest = pdf;
    // Turns this digit into 1 when it is 0 and into 0 otherwise, so the digest is sure to differ
    // and yet stays well-formed. The failure then comes from the comparison, not from the format.
    wrongDigest.sha256[10] = wrongDigest.sha256[10] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    const auto mismatch = download(wrongDigest);
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error(), SpatialDocLoadError::Failed);
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("spatial doc: pdf sha256 mismatch")));

    // A Content-Length over the cap, and a 2025th byte streamed without one.
    service.putObject(QStringLiteral("a.pdf"), QByteArray(2025, 'p'));
    const auto announced = download(pdf);
    ASSERT_FALSE(announced.ok());
    EXPECT_EQ(announced.error(), SpatialDocLoadError::TooLarge);
    // A chunked reply carries no Content-Length, so the size cannot be refused up front and has to
    // be noticed while the body arrives.
    service.on("GET", QStringLiteral("/unsized.pdf"), [](const auto&) {
        FakeReply reply = FakeReply::raw(QByteArray(100000, 'p'), "application/pdf");
        reply.chunked = true;
        return reply;
    });
    SpatialDocView::PDF unsized = pdf;
    unsized.url = service.baseUrl().resolved(QUrl(QStringLiteral("unsized.pdf")));
    const auto streamed = download(unsized);
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error(), SpatialDocLoadError::TooLarge);
    // 2024 bytes are within the cap.
    service.putObject(QStringLiteral("a.pdf"), QByteArray(2024, 'p'));
    // Only the digest is renewed; the rest of pdf still describes the 1000 bytes stored first. The
    // download succeeds all the same, so the declared size serves as a limit and not as an exact
    // length.
    pdf.sha256 = QString::fromLatin1(QCryptographicHash::hash(QByteArray(2024, 'p'), QCryptographicHash::Sha256).toHex());
    EXPECT_TRUE(download(pdf).ok());

    // Statuses mean something else here than on the view path: 403 is LinkExpired rather than
    // NoAccess, and 404 is Failed. The truncated body stays within the cap, so it counts as a lost
    // connection and not as TooLarge.
    const struct {
        const char* what;
        Fault fault;
        SpatialDocLoadError expected;
    } rows[] = {
        {"403", Fault::withStatus(403), SpatialDocLoadError::LinkExpired},
        {"404", Fault::withStatus(404), SpatialDocLoadError::Failed},
        {"cut mid-way", Fault::truncatedBody(2024, 700), SpatialDocLoadError::Offline},
    };
    for (const auto& row : rows) {
        service.injectFault(objectPath, row.fault);
        const auto result = download(pdf);
        ASSERT_FALSE(result.ok()) << row.what;
        EXPECT_EQ(result.error(), row.expected) << row.what;
    }
    // An expired link, as storage says it.
    service.advanceClock(std::chrono::seconds(3600));
    // pdf keeps the link made at the top of the test, so moving the service's clock an hour on
    // outdates it without any waiting.
    const auto expired = download(pdf);
    ASSERT_FALSE(expired.ok());
    EXPECT_EQ(expired.error(), SpatialDocLoadError::LinkExpired);

    const QStringList lines = log.messages(QStringLiteral("app")).filter(QStringLiteral("spatial doc:"));
    EXPECT_TRUE(lines.contains(QStringLiteral("spatial doc: pdf download → 403"))) << lines.join('\n').toStdString();
    // The link alone opens the document, so neither its path nor its host may turn up in a log
    // line.
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(QStringLiteral("objects")) || line.contains(QStringLiteral("127.0.0.1")))
            << line.toStdString();
}

TEST(DocumentLoadErrors, TransportErrorsMessagesAndStatuses)
{
    using Kind = HttpError::Kind;
    using Cause = HttpError::Cause;
    // The cause of a network error decides, not its status: a connection lost after a 200 is still
    // Offline. Tls and Other give Failed although their kind is Network too.
    const struct {
        HttpError error;
        SpatialDocLoadError expected;
    } transport[] = {
        {{Kind::Network, 0, 7, Cause::Unreachable}, SpatialDocLoadError::Offline},
        {{Kind::Network, 200, 18, Cause::ConnectionLost}, SpatialDocLoadError::Offline},
        {{Kind::Network, 0, 60, Cause::Tls}, SpatialDocLoadError::Failed},
        {{Kind::Network, 0, 8, Cause::Other}, SpatialDocLoadError::Failed},
        {{Kind::Timeout}, SpatialDocLoadError::Failed},
        {{Kind::Cancelled}, SpatialDocLoadError::Failed},
        {{Kind::RedirectRefused, 302}, SpatialDocLoadError::Failed},
    };
    for (const auto& row : transport)
        EXPECT_EQ(SpatialDocumentLoader::map(row.error), row.expected) << HttpError::kindName(row.error.kind).toStdString();

    EXPECT_EQ(Errors::message(SpatialDocLoadError::SignedOut),
              QStringLiteral("You're signed out of Nuvaro. Sign in in the main Nuvaro window, then try again."));
    EXPECT_EQ(Errors::message(SpatialDocLoadError::LinkExpired), QStringLiteral("Couldn't open the document."));
    EXPECT_EQ(Errors::message(SpatialDocLoadError::NoAccess), QStringLiteral("You can't open this document."));
    // Runs over the enum by number, which needs consecutive values from 0 with LinkExpired last;
    // an error added after it would not be reached.
    for (int n = 0; n <= int(SpatialDocLoadError::LinkExpired); ++n) {
        const auto error = SpatialDocLoadError(n);
        EXPECT_FALSE(Errors::message(error).isEmpty()) << n;
        // NoAccess alone has a result status of its own; the other errors share LoadFailed.
        EXPECT_EQ(Errors::resultStatus(error), error == SpatialDocLoadError::NoAccess
                                                   ? SpatialDocResult::Status::NoAccess
                                                   : SpatialDocResult::Status::LoadFailed)
            << n;
    }
}
