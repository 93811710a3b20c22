/*
 * Makes the random verifier of a PKCE exchange and the SHA-256 challenge derived from it, both as
 * URL-safe base64 without padding. Nothing is stored, so the caller must keep the verifier.
 */
#include "dockapps/Pkce.h"

#include "platform/Digest.h"
#include "platform/SecureRandom.h"

namespace nuvaro::dockapps::pkce {
namespace {

constexpr int kVerifierBytes = 32;
// 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters. A SHA-256 digest has
// the same length.
constexpr qsizetype kTokenLength = 43;

} // namespace

std::optional<QString> makeVerifier()
{
    const std::optional<QByteArray> bytes = platform::secureRandomBytes(kVerifierBytes);
    if (!bytes)
        return std::nullopt;
    return base64Url(*bytes);
}

QString challenge(const QString& verifier)
{
    // The hash covers the verifier's text, not the random bytes behind it.
    return base64Url(platform::Digest::rawOf(platform::Digest::Algorithm::Sha256, verifier.toUtf8()));
}

QString base64Url(QByteArrayView bytes)
{
    return QString::fromLatin1(
        bytes.toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Tests only length and alphabet, not where the text came from.
bool isToken43(const QString& text)
{
    if (text.size() != kTokenLength)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')
                        || u == u'_' || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace nuvaro::dockapps::pkce
