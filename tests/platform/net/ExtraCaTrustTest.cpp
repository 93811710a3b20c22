/*
 * Checks which certificate chains an additional authority file, named by an environment variable,
 * can vouch for. The chain comes from a real TLS handshake with a local HTTPS fake; verifies() is
 * then called on it directly with different host names and files. The variable changes between
 * calls in one process, so the answers have to follow its current value.
 */
#include "platform/net/ExtraCaTrust.h"
#include "support/FakeService.h"

#include <QSslSocket>
#include <gtest/gtest.h>

using nuvaro::platform::ExtraCaTrust;
using nuvaro::test::FakeService;

namespace {

// The certificates `service` presents, leaf first.
QList<QSslCertificate> presentedChain(const FakeService& service)
{
    QSslSocket socket;
    // QueryPeer asks for the certificate but lets the handshake finish when it cannot be verified;
    // this socket is not told about the fake's authority.
    socket.setPeerVerifyMode(QSslSocket::QueryPeer);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(service.port()));
    if (!socket.waitForEncrypted(10000))
        return {};
    return socket.peerCertificateChain();
}

} // namespace

TEST(ExtraCaTrust, VerifiesOnlyChainsOfTheExtraAuthorityForTheirHost)
{
    FakeService::Options options;
    options.scheme = FakeService::Scheme::Https;
    options.hostNames = {QStringLiteral("app.nuvaro.test")};
    FakeService service(options);
    FakeService::Options otherOptions = options;
    FakeService other(otherOptions);
    ASSERT_TRUE(service.isRunning() && other.isRunning());
    const QList<QSslCertificate> chain = presentedChain(service);
    ASSERT_FALSE(chain.isEmpty());

    qunsetenv("NUVARO_EXTRA_CA_FILE");
    EXPECT_FALSE(ExtraCaTrust::verifies(chain, QStringLiteral("app.nuvaro.test")));

    qputenv("NUVARO_EXTRA_CA_FILE", service.caCertificatePath().toUtf8());
    EXPECT_TRUE(ExtraCaTrust::verifies(chain, QStringLiteral("app.nuvaro.test")));
    EXPECT_TRUE(ExtraCaTrust::verifies(chain, QStringLiteral("127.0.0.1")));
    EXPECT_FALSE(ExtraCaTrust::verifies(chain, QStringLiteral("other.nuvaro.test")));
    EXPECT_FALSE(ExtraCaTrust::verifies(chain, QStringLiteral("127.0.0.2")));
    EXPECT_FALSE(ExtraCaTrust::verifies({}, QStringLiteral("app.nuvaro.test")));

    // Another authority's file does not vouch for it.
    qputenv("NUVARO_EXTRA_CA_FILE", other.caCertificatePath().toUtf8());
    EXPECT_FALSE(ExtraCaTrust::verifies(chain, QStringLiteral("app.nuvaro.test")));
    // A file that cannot be read gives no trust.
    qputenv("NUVARO_EXTRA_CA_FILE", "/nonexistent/ca.pem");
    EXPECT_FALSE(ExtraCaTrust::verifies(chain, QStringLiteral("app.nuvaro.test")));
}
