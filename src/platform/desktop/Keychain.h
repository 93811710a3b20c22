#pragma once

#include "platform/Result.h"

#include <QString>

#include <functional>

class QObject;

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
// read(), write() and remove() block until the Secret Service answers (a
// D-Bus round trip, or minutes while a keyring's unlock prompt waits for the
// user): never call them on the UI thread once a window is up. Their ...Async
// forms do the same work on the keychain's own worker thread, one call at a
// time in the order the calls were made, so a write and a later removal of
// one item land in that order. Thread-safe.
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

    // The asynchronous forms. Call them on `context`'s thread; `done` runs
    // there with the result, and never once `context` is gone (the call
    // itself still runs). A call not finished when the process ends is waited
    // for at exit.
    template <typename T>
    using Completion = std::function<void(const Result<T, KeychainError>&)>;
    static void readAsync(const QString& service, const QString& account, QObject* context, Completion<QString> done);
    static void writeAsync(const QString& service, const QString& account, const QString& label, const QString& secret,
                           QObject* context, Completion<void> done);
    static void removeAsync(const QString& service, const QString& account, QObject* context, Completion<void> done);
};

} // namespace nuvaro::platform
