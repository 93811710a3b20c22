#pragma once

#include <QString>

namespace nuvaro::platform {

// The seal of an application bundle: "Contents/_CodeSignature/seal.json",
// written last, names the bundle's identifier and the SHA-256 of every file
// below the bundle folder (and the target of every symbolic link), by path
// relative to it. A bundle verifies when its "Contents/Info.json" names the
// same identifier as "CFBundleIdentifier" and its files are exactly those
// of the seal (none missing, none extra, none changed). The seal's own
// folder is not part of it. Anything that is neither a file, a folder nor a
// link (a pipe, a socket) makes a bundle unsealable and unverifiable.
//
// It shows that a bundle is as it was built, not who built it: whoever can
// write the bundle can write a new seal too.
class BundleSeal {
public:
    // The seal's path below a bundle.
    static QString sealPath(const QString& bundlePath);

    // Hashes the bundle and writes its seal atomically, replacing any seal
    // there. False, with `error`, when a file cannot be read or the seal
    // cannot be written.
    static bool write(const QString& bundlePath, const QString& identifier, QString* error = nullptr);

    // Recomputes every hash and compares with the seal. False, with `error`
    // naming the first difference (a path relative to the bundle, never a
    // file's contents), when the seal is missing or malformed, the identifier
    // differs, or a file was added, removed or changed.
    static bool verify(const QString& bundlePath, QString* error = nullptr);
};

} // namespace nuvaro::platform
