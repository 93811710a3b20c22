/*
 * Keeps text secrets in the desktop's Secret Service through libsecret, each found by its service
 * and account. read(), write() and remove() block their caller until the service answers; the
 * async forms queue these same functions on one worker thread and bring the result back to the
 * thread of the context object. Since that worker runs calls in order, a readAsync() started after
 * a writeAsync() runs once the write has ended. Failures of the service are logged as well as
 * returned, while a missing item is only returned.
 */
#include "platform/desktop/Keychain.h"

#include "platform/AppIdentity.h"
#include "platform/SystemLog.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QStringDecoder>
#include <QThreadPool>

#include <memory>

#include <libsecret/secret.h>

namespace nuvaro::platform {
namespace {

// Shared by lookup, store and clear, so that an item stored under this schema is found again by
// the other two.
const SecretSchema* schema()
{
    static const SecretSchema instance = [] {
        // Zeroed first: the empty attribute entry after the two set below ends the list.
        SecretSchema s{};
        s.name = Keychain::kSchemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &instance;
}

constexpr const char* kContentType = "text/plain";

// An error of the Secret Service as our message, and one log line without the
// secret (libsecret's messages describe the bus or the keyring, never values).
KeychainError failure(const char* action, GError* error)
{
    // Takes ownership of `error`, whose text must be copied before it is freed. It may be null, in
    // which case the reason reads "unknown error".
    const QString reason = error && error->message ? QString::fromUtf8(error->message)
                                                   : QStringLiteral("unknown error");
    if (error)
        g_error_free(error);
    const QString message = QStringLiteral("keychain: cannot %1 the item: Secret Service: %2")
                                .arg(QLatin1String(action), reason);
    SystemLogger(AppIdentity::bundleIdentifier(), QStringLiteral("keychain")).error(message);
    return {KeychainError::Code::Failed, message};
}

KeychainError notFound()
{
    return {KeychainError::Code::NotFound, QStringLiteral("keychain: the item was not found")};
}

// The keychain's worker: one thread, so calls run one at a time in the order
// they were started. Destroyed at exit, which waits for what is queued.
QThreadPool& worker()
{
    static QThreadPool pool;
    // This initialiser runs once, so the limit of one thread is set before a caller gets the pool.
    static const bool once = [] {
        pool.setMaxThreadCount(1);
        pool.setObjectName(QStringLiteral("nuvaro-keychain"));
        return true;
    }();
    Q_UNUSED(once);
    return pool;
}

// Runs `call` on the worker and hands its result to `done` on `context`'s
// thread, through a watcher that `context` owns: once `context` is gone, so
// is the watcher, and `done` never runs.
template <typename R>
void runOnWorker(QObject* context, std::function<R()> call, std::function<void(const R&)> done)
{
    auto promise = std::make_shared<QPromise<R>>();
    // A QObject must be created in the thread of its parent, so this has to be called from the
    // thread of `context`.
    auto* watcher = new QFutureWatcher<R>(context);
    // Connected before setFuture(), so that a call that ends quickly cannot finish unnoticed.
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, done = std::move(done)] {
        // A future can finish without a result, and result() must not be called then; an empty
        // `done` is skipped.
        if (watcher->future().resultCount() > 0 && done)
            done(watcher->future().result());
        // Deferred, because the watcher is still emitting the signal that runs this.
        watcher->deleteLater();
    });
    watcher->setFuture(promise->future());
    promise->start();
    // The job does not look at `context`: a write queued before `context` went away is still
    // carried out.
    worker().start([promise, call = std::move(call)] {
        promise->addResult(call());
        promise->finish();
    });
}

} // namespace

void Keychain::readAsync(const QString& service, const QString& account, QObject* context, Completion<QString> done)
{
    // The strings are captured by value because the call runs on the worker, possibly after this
    // function has returned.
    runOnWorker<Result<QString, KeychainError>>(
        context, [service, account] { return read(service, account); }, std::move(done));
}

void Keychain::writeAsync(const QString& service, const QString& account, const QString& label,
                          const QString& secret, QObject* context, Completion<void> done)
{
    runOnWorker<Result<void, KeychainError>>(
        context, [service, account, label, secret] { return write(service, account, label, secret); },
        std::move(done));
}

void Keychain::removeAsync(const QString& service, const QString& account, QObject* context, Completion<void> done)
{
    runOnWorker<Result<void, KeychainError>>(
        context, [service, account] { return remove(service, account); }, std::move(done));
}

Result<QString, KeychainError> Keychain::read(const QString& service, const QString& account)
{
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    GError* error = nullptr;
    // Attribute names and values alternate up to the closing nullptr, and the UTF-8 arrays above
    // must outlive the call that points into them.
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
                                                            serviceUtf8.constData(), "account",
                                                            accountUtf8.constData(), nullptr);
    // A null value stands for two outcomes, so the error is tested first: only null without an
    // error means that no item matched.
    if (error)
        return failure("read", error);
    if (!value)
        return notFound();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // A leading byte-order mark is part of the secret.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // Decoded before the unref, as the bytes belong to `value`.
    QString secret = decoder.decode(QByteArrayView(bytes, qsizetype(length)));
    secret_value_unref(value);
    // Invalid UTF-8, such as a lone byte 0xff, is reported rather than returned with replacement
    // characters.
    if (decoder.hasError())
        return KeychainError{KeychainError::Code::NotText, QStringLiteral("keychain: the item is not UTF-8 text")};
    return secret;
}

Result<void, KeychainError> Keychain::write(const QString& service, const QString& account,
                                            const QString& label, const QString& secret)
{
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    QByteArray secretUtf8 = secret.toUtf8();
    SecretValue* value = secret_value_new(secretUtf8.constData(), secretUtf8.size(), kContentType);
    // The value holds its own copy by now, so this buffer can be overwritten; any earlier, zeros
    // would be stored.
    secretUtf8.fill('\0');
    GError* error = nullptr;
    // An item with the same service and account is replaced, not doubled; the label plays no part
    // in finding it.
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), value, nullptr, &error, "service",
        serviceUtf8.constData(), "account", accountUtf8.constData(), nullptr);
    // Released before the result is tested, so that both ways out are covered.
    secret_value_unref(value);
    if (!stored || error)
        return failure("write", error);
    return {};
}

Result<void, KeychainError> Keychain::remove(const QString& service, const QString& account)
{
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service",
                                                        serviceUtf8.constData(), "account",
                                                        accountUtf8.constData(), nullptr);
    if (error)
        return failure("remove", error);
    // False without an error means nothing matched, so removing an item twice answers NotFound the
    // second time.
    if (!removed)
        return notFound();
    return {};
}

} // namespace nuvaro::platform
