#pragma once

#include <QByteArray>
#include <QString>

namespace nuvaro::platform {

// Ed25519 signatures (libsodium): what update packages are signed with.
class Ed25519 {
public:
    static constexpr int kPublicKeyBytes = 32;
    static constexpr int kSecretKeyBytes = 64;
    static constexpr int kSignatureBytes = 64;

    struct KeyPair {
        QByteArray publicKey; // 32 bytes
        QByteArray secretKey; // 64 bytes
    };

    // A fresh random key pair (release tooling and tests).
    static KeyPair generate();
    // The detached signature of `message`; empty for a secret key of the
    // wrong size.
    static QByteArray sign(const QByteArray& message, const QByteArray& secretKey);
    // True only for a valid signature of `message` by `publicKey`; keys and
    // signatures of the wrong size are false.
    static bool verify(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);
    // The same over the whole content of the file at `path` (mapped, not
    // copied); false when it cannot be read.
    static bool verifyFile(const QString& path, const QByteArray& signature, const QByteArray& publicKey);
};

} // namespace nuvaro::platform
