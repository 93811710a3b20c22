// OpenSSL helpers of the fake service: the test-made certificate authority
// and digests.
#include "support/FakeServicePrivate.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace nuvaro::test {
namespace {

// Deleters for OpenSSL's C objects, so that every early return below frees what was made so far.
// unique_ptr does not call them on null.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Parses `value` in OpenSSL's config syntax and appends the result to `cert`. The context names
// both certificates because "hash" is computed from the subject's key and "keyid" is copied from
// the issuer.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    // X509_add_ext stores a copy, so ours is freed whether or not it succeeded.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for `subjectKey` named `commonName`, issued by `issuer`
// (itself when null) and signed with `issuerKey`.
Cert makeCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                     const std::vector<std::pair<int, const char*>>& extensions)
{
    Cert cert(X509_new());
    if (!cert)
        return nullptr;
    unsigned char serial[16];
    // Random, so that certificates from different runs, which share one issuer name, do not share
    // a serial number.
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear, the encoded integer needs no extra zero byte to stay positive and
    // fits in 16 bytes.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    // Starts an hour in the past, so a clock slightly behind still accepts it; it ends after seven
    // days.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Nuvaro tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A self-signed certificate uses its own subject here, so the name entries have to be added
    // first.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* issuerCert = issuer ? issuer : cert.get();
    // Needs the public key set above, which "hash" reads, and has to come before signing, since
    // the signature covers the extensions.
    for (const auto& [nid, value] : extensions)
        if (!addExtension(cert.get(), issuerCert, nid, value))
            return nullptr;
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0)
        return nullptr;
    return cert;
}

bool writePem(const QString& path, X509* cert)
{
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!file)
        return false;
    const bool ok = PEM_write_X509(file, cert) == 1;
    // fclose writes out buffered data, so its result counts too. It stands first so that the file
    // is closed even when the PEM write failed.
    return std::fclose(file) == 0 && ok;
}

} // namespace

// Each call makes new keys and a new CA, so a client has to load the ca.pem of this very server.
// The CA's private key is never written and is freed on return. `*caPath` is set only once the
// file is written.
std::unique_ptr<httplib::Server> makeHttpsServer(const QString& tlsDir, const QStringList& hostNames, QString* caPath)
{
    Key caKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey)
        return nullptr;
    // A null issuer makes it self-signed. The leaf's "keyid" below is taken from this
    // certificate's subject key identifier, so that extension has to stay.
    Cert ca = makeCertificate(caKey.get(), "Nuvaro Test CA", nullptr, caKey.get(),
                              {{NID_basic_constraints, "critical,CA:TRUE"},
                               {NID_key_usage, "critical,keyCertSign,cRLSign"},
                               {NID_subject_key_identifier, "hash"}});
    if (!ca)
        return nullptr;
    QByteArray altNames = "IP:127.0.0.1,DNS:localhost";
    for (const QString& name : hostNames)
        altNames += ",DNS:" + name.toUtf8();
    Cert leaf = makeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(),
                                {{NID_basic_constraints, "critical,CA:FALSE"},
                                 {NID_key_usage, "critical,digitalSignature"},
                                 {NID_ext_key_usage, "serverAuth"},
                                 {NID_subject_alt_name, altNames.constData()},
                                 {NID_authority_key_identifier, "keyid"}});
    if (!leaf)
        return nullptr;
    const QString path = tlsDir + QStringLiteral("/ca.pem");
    if (!writePem(path, ca.get()))
        return nullptr;
    *caPath = path;
    // The server takes its own references to the certificate and key.
    return std::make_unique<httplib::SSLServer>(leaf.get(), serverKey.get());
}

Md5::Md5() : m_ctx(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_ctx), EVP_md5(), nullptr);
}

Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx)); }

void Md5::add(const char* data, size_t length) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), data, length); }

// Ends the digest: the context is not restarted, so use one object per stream and call this once,
// after the last add(). The result is 32 characters without the quotes an ETag needs; callers add
// those.
QByteArray Md5::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

// One call over the whole message; the 32-byte digest comes back as 64 characters.
QByteArray hmacSha256Hex(const QByteArray& key, const QByteArray& message)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), key.size(), reinterpret_cast<const unsigned char*>(message.constData()),
         size_t(message.size()), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

} // namespace nuvaro::test
