#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace nuvaro::platform {

// A message digest (OpenSSL libcrypto) fed in pieces, so that a file can be
// hashed slice by slice without holding it in memory.
//
//   Digest sha(Digest::Algorithm::Sha256);
//   while (...) sha.add(slice);
//   QByteArray hex = sha.hex(); // 64 lower-case hex digits (or raw(): 32 bytes)
//
// One object is used by one thread at a time; separate objects are
// independent.
class Digest {
public:
    enum class Algorithm {
        Md5,    // RFC 1321; what object storage reports as a part's ETag
        Sha256, // FIPS 180-4
    };

    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    // Adds bytes to the message.
    void add(QByteArrayView bytes);

    // Finishes the message and returns the digest as lower-case hex ("%02x"
    // per byte, no separators). The object then starts a new, empty message.
    QByteArray hex();
    // The same as the digest's own bytes (32 for SHA-256, 16 for MD5).
    QByteArray raw();

    // The digest of `bytes` in one call, as lower-case hex.
    static QByteArray hexOf(Algorithm algorithm, QByteArrayView bytes);
    // The digest of `bytes` in one call, as its own bytes.
    static QByteArray rawOf(Algorithm algorithm, QByteArrayView bytes);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace nuvaro::platform
