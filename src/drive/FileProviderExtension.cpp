/*
 * Turns the host's requests for one domain into answers: what the identifier alone decides is
 * answered on the spot, the rest goes to coroutines that call the service through the shared
 * Context. Those tasks hold the Context by shared pointer, so it outlives the extension while a
 * request is still running. Around them sit the turns at the gate of changes, the replaceable
 * cancellation of downloads, linked cancellations and the delayed eviction of large uploads. Tasks
 * are started and then dropped without being awaited, so what they need is passed by value.
 */
#include "drive/FileProviderExtension.h"

#include "common/UploadSettings.h"
#include "drive/ClientCalls.h"
#include "drive/DriveEnumerator.h"
#include "drive/DriveFileProviderItem.h"
#include "drive/DriveRows.h"
#include "drive/FileProviderContext.h"
#include "drive/SyncRules.h"
#include "drive/UploadGate.h"
#include "platform/fileprovider/ItemIdentifiers.h"
#include "platform/fileprovider/Manager.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <array>
#include <chrono>

namespace nuvaro::drive {
namespace {

namespace fp = platform::fp;
using platform::CancelToken;
using fp::ItemIdentifiers;
using namespace std::chrono_literals;

bool isRoot(const QString& identifier) { return identifier == QLatin1String(ItemIdentifiers::rootContainer); }

// Passes the progress's own token to the call, so a lookup the host cancels ends as a Cancelled
// error, which fileProviderError() turns into the host's cancelled answer. The id goes along so
// that a missing row is reported as that very item missing.
QCoro::Task<> lookUpTask(std::shared_ptr<Context> context, QString id, std::shared_ptr<fp::Progress> progress,
                         Once<const fp::ItemPtr&, const std::optional<fp::Error>&> answer)
{
    const CancelToken cancel = progress->cancelToken();
    DriveResult<DriveItem> row = co_await calls::item(context->client, id, cancel);
    if (!row.ok()) {
        answer(nullptr, SyncRules::fileProviderError(row.error(), id));
        co_return;
    }
    answer(std::make_shared<const DriveFileProviderItem>(row.value()), std::nullopt);
}

// The eviction waits: 3, 33 and 153 s after the upload was answered.
constexpr std::array<std::chrono::seconds, 3> kEvictionWaits{3s, 30s, 120s};

// Ends at the first eviction that succeeds; after the third refusal it gives up and the local copy
// stays. It takes the domain's identifier instead of a manager, so that no manager is held through
// the waits.
QCoro::Task<> evictLater(QString domainIdentifier, QString id, qint64 size, platform::SystemLogger log)
{
    for (const std::chrono::seconds wait : kEvictionWaits) {
        co_await platform::Clock::current().sleep(wait);
        // Asked afresh each time: a domain removed meanwhile has no manager,
        // and nothing is left to evict.
        const std::shared_ptr<fp::Manager> manager = fp::Manager::forDomain(domainIdentifier);
        if (!manager)
            co_return;
        const std::optional<fp::Error> refused = co_await fp::evictItem(manager, id);
        if (!refused) {
            log.notice(QStringLiteral("freed local copy of %1 (%2 B)").arg(id).arg(size));
            co_return;
        }
        log.notice(QStringLiteral("evict %1 not yet: %2").arg(id, refused->description));
    }
}

// Tells the host that a new session resolves "not authenticated", and asks
// for the working set again.
QCoro::Task<> sessionChanged(std::shared_ptr<Context> context)
{
    context->log.notice(QStringLiteral("session changed: re-polling"));
    const std::shared_ptr<fp::Manager> manager = fp::Manager::forDomain(context->domain.identifier);
    if (!manager)
        co_return;
    // The error state is cleared before the working set is signalled. A failure here is only
    // logged, and the signal below is still sent.
    const std::optional<fp::Error> resolved =
        co_await fp::signalErrorResolved(manager, fp::Error::fileProvider(fp::ErrorCode::notAuthenticated));
    if (resolved)
        context->log.error(QStringLiteral("signal error resolved: %1").arg(resolved->description));
    const std::optional<fp::Error> signalled =
        co_await fp::signalEnumerator(manager, QString::fromLatin1(ItemIdentifiers::workingSet));
    // A disabled domain is an expected refusal of the signal and is not logged as an error.
    if (signalled && !signalled->isFileProvider(fp::ErrorCode::domainDisabled))
        context->log.error(QStringLiteral("signal working set: %1").arg(signalled->description));
}

// Gives a task without a result the type the gate runs. It reports success whatever the task
// answered, because the task calls its own completion: a failure returned from here would make
// runInTurn() call `cancelled` and complete the request a second time.
QCoro::Task<DriveResult<void>> carriedOut(std::function<QCoro::Task<>()> task)
{
    co_await task();
    co_return DriveResult<void>();
}

QCoro::Task<> runInTurn(CancelToken cancel, std::function<QCoro::Task<>()> task, std::function<void()> cancelled)
{
    // A plain lambda that calls a coroutine, not a coroutine itself: `task` is copied into the
    // frame of carriedOut(), so its captures last until it ends even if this closure is gone.
    const std::function<QCoro::Task<DriveResult<void>>()> body = [task] { return carriedOut(task); };
    const QString unnamed; // the gate of changes logs no names
    const DriveResult<void> ran = co_await UploadGate::changes().run<void>(unnamed, cancel, body);
    if (!ran.ok())
        cancelled();
}

} // namespace

// ---- Turns ----

bool takesTurn(std::optional<qint64> size) { return !size || *size <= DriveUploads::singlePutMaxBytes; }

// Both paths go through startSoon(), so even a change that needs no turn starts only after the
// request has returned. `cancelled` has a use only on the path through the gate.
void startInTurn(bool inTurn, CancelToken cancel, std::function<QCoro::Task<>()> task, std::function<void()> cancelled)
{
    if (!inTurn) {
        startSoon([task] { task(); });
        return;
    }
    startSoon([cancel, task, cancelled] { runInTurn(cancel, task, cancelled); });
}

// ---- Context ----

FileProviderExtension::Context::Context(fp::Domain domain, QUrl baseUrl)
    : domain(domain)
    , client(domain, std::move(baseUrl))
    , log(QString::fromLatin1(common::SharedSession::logSubsystem), QStringLiteral("extension"))
{
}

// The copy shares its cancellation with m_downloads: a download that took it before
// cancelDownloads() is stopped by that call, one that asks afterwards gets the new token.
CancelToken FileProviderExtension::Context::downloads() const
{
    QMutexLocker lock(&m_lock);
    return m_downloads;
}

// The token is replaced under the lock but cancelled outside it. Cancelling may run callbacks, and
// one that called downloads() while the lock was held would deadlock, as QMutex is not recursive.
void FileProviderExtension::Context::cancelDownloads()
{
    CancelToken running;
    {
        QMutexLocker lock(&m_lock);
        running = m_downloads;
        m_downloads = CancelToken();
    }
    running.cancel();
}

void FileProviderExtension::Context::freeUpSpaceIfLarge(const QString& id, qint64 size) const
{
    // No threshold means that eviction is off. A file exactly as large as the threshold is
    // evicted.
    const std::optional<qint64> threshold = common::UploadSettings::evictionThreshold();
    if (!threshold || size < *threshold)
        return;
    // Without a manager there is nothing to ask, so no task is left waiting for its first attempt.
    if (!fp::Manager::forDomain(domain.identifier))
        return;
    // Not tied to the request: its completion has been called, and
    // cancelling its progress must not stop the eviction.
    evictLater(domain.identifier, id, size, log);
}

// The callbacks capture a copy of the token instead of `this`, so a cancellation that arrives on
// either side never touches the object itself.
LinkedCancel::LinkedCancel(const CancelToken& first, const CancelToken& second) : m_first(first), m_second(second)
{
    const CancelToken linked = m_token;
    m_firstId = m_first.onCancel([linked] { linked.cancel(); });
    m_secondId = m_second.onCancel([linked] { linked.cancel(); });
}

// Takes the callbacks back, so that a source that lives longer, such as the shared token of the
// downloads, does not collect one for every finished operation.
LinkedCancel::~LinkedCancel()
{
    m_first.removeCallback(m_firstId);
    m_second.removeCallback(m_secondId);
}

// ---- The extension ----

QString FileProviderExtension::noTrashReason()
{
    return QCoreApplication::translate("FileProviderExtension", "Nuvaro Drive has no trash folder in the file manager.");
}

QString FileProviderExtension::reservedNameReason()
{
    return QCoreApplication::translate("FileProviderExtension",
                                       "This name is reserved by macOS and isn\u2019t synced to Nuvaro Drive.");
}

FileProviderExtension::FileProviderExtension(fp::Domain domain, QUrl baseUrl)
    : m_context(std::make_shared<Context>(std::move(domain), std::move(baseUrl)))
{
    m_context->log.notice(QStringLiteral("extension up for domain %1").arg(m_context->domain.identifier));
    // The notice arrives on its delivery thread; the work belongs on the
    // extension's. The registration stays for the life of the process and
    // does nothing once this extension is gone.
    const std::weak_ptr<Context> weak = m_context;
    common::SharedSession::observe(QString::fromLatin1(common::SharedSession::changedNotification), [weak] {
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [weak] {
                // The weak pointer is locked only now, on the application's thread. The pointer
                // passed by value then keeps the Context alive until sessionChanged() ends.
                if (const std::shared_ptr<Context> context = weak.lock())
                    sessionChanged(context);
            },
            Qt::QueuedConnection);
    });
}

FileProviderExtension::~FileProviderExtension() = default;

const fp::Domain& FileProviderExtension::domain() const { return m_context->domain; }

const DriveClient& FileProviderExtension::client() const { return m_context->client; }

void FileProviderExtension::invalidate() { m_context->cancelDownloads(); }

// The root and identifiers that cannot name an item are answered before this returns, with a fresh
// progress that has no work behind it. A server id is looked up later by lookUpTask(), and its
// progress counts one unit.
std::shared_ptr<fp::Progress> FileProviderExtension::item(const QString& identifier, ItemCompletion completion)
{
    Once<const fp::ItemPtr&, const std::optional<fp::Error>&> answer(std::move(completion));
    if (isRoot(identifier)) {
        answer(DriveFileProviderItem::root(), std::nullopt);
        return fp::Progress::create();
    }
    if (!SyncRules::isServerId(identifier)) {
        answer(nullptr, fp::Error::nonExistentItem(identifier));
        return fp::Progress::create();
    }
    auto progress = fp::Progress::create(1);
    startSoon([context = m_context, identifier, progress, answer] { lookUpTask(context, identifier, progress, answer); });
    return progress;
}

// The host's reserved containers are compared first, and only then is the identifier tested as a
// server id. The root becomes a container without an id, and the trash an enumerator of nothing,
// in line with its refusal elsewhere. Making the enumerator sends no request from here.
platform::Result<std::shared_ptr<fp::Enumerator>, fp::Error> FileProviderExtension::enumerator(const QString& identifier)
{
    using Kind = DriveEnumerator::Kind;
    std::optional<Kind> kind;
    if (isRoot(identifier))
        kind = Kind::container(std::nullopt);
    else if (identifier == QLatin1String(ItemIdentifiers::workingSet))
        kind = Kind::workingSet();
    else if (identifier == QLatin1String(ItemIdentifiers::trashContainer))
        kind = Kind::empty();
    else if (SyncRules::isServerId(identifier))
        kind = Kind::container(identifier);
    if (!kind)
        return fp::Error::nonExistentItem(identifier);
    return std::shared_ptr<fp::Enumerator>(std::make_shared<DriveEnumerator>(*kind, m_context->client));
}

// The callback owns a share of the progress, so an upload can go on reporting bytes after the
// request has returned.
DriveUploads::Progress FileProviderExtension::byteCounter(std::shared_ptr<fp::Progress> progress)
{
    // fp::Progress adds under its own lock and keeps the count within the
    // total.
    return [progress](qint64 bytes) { progress->addCompletedUnits(bytes); };
}

// The generic data type counts as "the name says nothing". Only then is the host's type used, and
// not when it is empty or starts with "inode/", such as "inode/directory"; in those cases the
// generic type stands.
QString FileProviderExtension::mime(const QString& name, const QString& contentType)
{
    const QString byName = DriveRows::mimeType(name);
    if (byName != QLatin1String(fp::ContentType::data))
        return byName;
    // Folders and links are never uploaded; their types say nothing about a
    // file's bytes.
    if (contentType.isEmpty() || contentType.startsWith(QLatin1String("inode/")))
        return byName;
    return contentType;
}

} // namespace nuvaro::drive
