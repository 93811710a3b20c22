/*
 * Computes MD5 and SHA-256 digests over one OpenSSL context that lives as long as the object.
 * add() feeds it, raw() finishes the message and restarts the context, and hex() is raw() in text
 * form, so calling both in a row gives the second one an empty message.
 */
#include "platform/Digest.h"

#include <openssl/evp.h>

namespace nuvaro::platform {

struct Digest::State {
    // Kept so that raw() can restart the context with the same algorithm.
    const EVP_MD* md = nullptr;
    EVP_MD_CTX* ctx = nullptr;
};

Digest::Digest(Algorithm algorithm) : m_state(std::make_unique<State>())
{
    m_state->md = algorithm == Algorithm::Md5 ? EVP_md5() : EVP_sha256();
    m_state->ctx = EVP_MD_CTX_new();
    // Both only fail when memory runs out; add() and hex() check the context.
    if (m_state->ctx)
        EVP_DigestInit_ex(m_state->ctx, m_state->md, nullptr);
}

Digest::~Digest() { EVP_MD_CTX_free(m_state->ctx); }

void Digest::add(QByteArrayView bytes)
{
    if (m_state->ctx && !bytes.isEmpty())
        EVP_DigestUpdate(m_state->ctx, bytes.data(), size_t(bytes.size()));
}

QByteArray Digest::hex() { return raw().toHex(); }

QByteArray Digest::raw()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Without a context there is no digest to return, so the process ends here instead of handing
    // out a wrong one.
    if (!m_state->ctx || EVP_DigestFinal_ex(m_state->ctx, digest, &length) != 1)
        qFatal("Digest: the digest cannot be computed");
    // A finished context takes no more data until it is initialised again.
    EVP_DigestInit_ex(m_state->ctx, m_state->md, nullptr);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

QByteArray Digest::hexOf(Algorithm algorithm, QByteArrayView bytes)
{
    Digest digest(algorithm);
    digest.add(bytes);
    return digest.hex();
}

QByteArray Digest::rawOf(Algorithm algorithm, QByteArrayView bytes)
{
    Digest digest(algorithm);
    digest.add(bytes);
    return digest.raw();
}

} // namespace nuvaro::platform
