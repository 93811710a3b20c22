/*
 * Wraps libsodium's detached Ed25519 signatures in Qt types. verify() and verifyFile() both end in
 * verifyBytes(), which checks sizes before libsodium gets raw pointers. Every operation asks
 * sodiumReady() first; if the library can't start, the caller gets empty arrays or false.
 */
#include "platform/update/Ed25519.h"

#include <QFile>

#include <sodium.h>

namespace nuvaro::platform {
namespace {

bool sodiumReady()
{
    // Initialised once, on first use, even with several threads. sodium_init() answers 1 when it
    // was already initialised, hence >= 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool verifyBytes(const unsigned char* message, qint64 size, const QByteArray& signature, const QByteArray& publicKey)
{
    // libsodium takes no length for the signature or key, so a shorter array would be read past
    // its end.
    if (!sodiumReady() || signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES
        || size < 0)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()), message,
                                       static_cast<unsigned long long>(size),
                                       reinterpret_cast<const unsigned char*>(publicKey.constData()))
        == 0;
}

} // namespace

// The header states the sizes without including sodium.h; the build stops if they differ from the
// library's.
static_assert(Ed25519::kPublicKeyBytes == crypto_sign_PUBLICKEYBYTES);
static_assert(Ed25519::kSecretKeyBytes == crypto_sign_SECRETKEYBYTES);
static_assert(Ed25519::kSignatureBytes == crypto_sign_BYTES);

Ed25519::KeyPair Ed25519::generate()
{
    KeyPair pair;
    if (!sodiumReady())
        return pair;
    pair.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    pair.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pair.publicKey.data()),
                        reinterpret_cast<unsigned char*>(pair.secretKey.data()));
    return pair;
}

QByteArray Ed25519::sign(const QByteArray& message, const QByteArray& secretKey)
{
    if (!sodiumReady() || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         static_cast<unsigned long long>(message.size()),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return signature;
}

bool Ed25519::verify(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)
{
    return verifyBytes(reinterpret_cast<const unsigned char*>(message.constData()), message.size(), signature,
                       publicKey);
}

bool Ed25519::verifyFile(const QString& path, const QByteArray& signature, const QByteArray& publicKey)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // An empty file cannot be mapped, yet it can have a valid signature, so its zero bytes are
    // checked directly.
    if (size == 0)
        return verifyBytes(reinterpret_cast<const unsigned char*>(""), 0, signature, publicKey);
    const uchar* bytes = file.map(0, size);
    if (!bytes)
        return false;
    const bool valid = verifyBytes(bytes, size, signature, publicKey);
    // The mapping has to last until the check is done.
    file.unmap(const_cast<uchar*>(bytes));
    return valid;
}

} // namespace nuvaro::platform
