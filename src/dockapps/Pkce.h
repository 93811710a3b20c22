#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// The proof key of the dock apps' sign-in handoff (RFC 7636, S256): the
// runner keeps a random verifier and sends its challenge; whoever redeems the
// code must show the verifier. Any thread.
namespace nuvaro::dockapps::pkce {

// A new verifier: 32 bytes from the system's secure random source as
// base64url, 43 characters. None when the random source fails.
std::optional<QString> makeVerifier();

// The S256 challenge of `verifier`: base64url of the SHA-256 digest of its
// UTF-8 bytes, 43 characters.
QString challenge(const QString& verifier);

// `bytes` in URL-safe base64 ("-" and "_"), without padding.
QString base64Url(QByteArrayView bytes);

// True when `text` is exactly 43 characters of A-Z, a-z, 0-9, "_" and "-"
// (the shape of a verifier, a challenge and a handoff code).
bool isToken43(const QString& text);

} // namespace nuvaro::dockapps::pkce
