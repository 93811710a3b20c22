#pragma once

#include "platform/Result.h"

#include <QString>

namespace nuvaro::platform {

// Why a keychain call did not succeed. A message never contains a secret.
struct KeychainError {
    enum class Code {
        NotFound, // there is no item for service + account
        NotText,  // the item's secret is not UTF-8 text (another program wrote it)
        Failed,   // the Secret Service is unavailable or refused
    };
    Code code = Code::Failed;
    QString message;

    bool isNotFound() const { return code == Code::NotFound; }
};

// Generic passwords in the Secret Service (gnome-keyring, KWallet...) through
// libsecret: one item per service + account, in the default collection, under
// the schema kSchemaName with the string attributes "service" and "account".
// Secrets are stored as UTF-8 text, byte for byte. There is no fallback: when
// the Secret Service is unavailable every call is an error.
//
// Every call blocks until the Secret Service answers (a D-Bus round trip, or
// more while a keyring is unlocked): fine for a single item on the UI thread,
// bulk work belongs on a worker thread. Thread-safe.
class Keychain {
public:
    static constexpr const char* kSchemaName = "com.corby.works.nuvarodesktop.GenericPassword";

    // The secret of service + account; a NotFound error when there is no such
    // item, NotText when its bytes are not valid UTF-8 (never a text with
    // replacement characters).
    static Result<QString, KeychainError> read(const QString& service, const QString& account);

    // Creates the item of service + account, or replaces its secret and label
    // when it exists (there is never more than one).
    static Result<void, KeychainError> write(const QString& service, const QString& account, const QString& label,
                                             const QString& secret);

    // Deletes the item of service + account. A NotFound error when there was
    // none: callers who only want it gone treat that like ok().
    static Result<void, KeychainError> remove(const QString& service, const QString& account);
};

} // namespace nuvaro::platform
