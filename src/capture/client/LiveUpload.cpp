// The streamed upload of a recording: the spool the preview writer fills,
// the worker that sends it part by part, and its endings.
#include "capture/client/LiveUpload.h"

#include "capture/client/AnswerUrl.h"
#include "capture/client/LivePartPlan.h"
#include "platform/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMetaObject>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <chrono>

namespace nuvaro::capture {
namespace {

using platform::CancelToken;

constexpr qint64 kDefaultPartSize = 5'242'880;
constexpr qint64 kDefaultMaxParts = 10'000;
constexpr int kCompleteAttempts = 3;
const QString kSpoolPrefix = QStringLiteral("nuvaro_live_");
const QString kSpoolSuffix = QStringLiteral(".mp4");

// The spools this process's uploads hold, so that a clean-up never takes
// one that is in use.
std::mutex spoolsLock;
QSet<QString>& spoolsInUse()
{
    static QSet<QString> paths;
    return paths;
}

int lastErrno() { return errno ? errno : EIO; }

} // namespace

// Suspends the worker until a wake-up arrives; a wake-up posted while it was
// busy is taken at once.
struct LiveUpload::WakeUp {
    LiveUpload* self;
    bool await_ready() const noexcept { return self->m_wakePending.exchange(false); }
    void await_suspend(std::coroutine_handle<> worker) noexcept { self->m_waitingWorker = worker; }
    void await_resume() const noexcept {}
};

// Suspends a complete() caller until the worker has a result.
struct LiveUpload::Finished {
    LiveUpload* self;
    bool await_ready() const noexcept { return self->m_result.has_value(); }
    void await_suspend(std::coroutine_handle<> caller) { self->m_waitingCallers.append(caller); }
    void await_resume() const noexcept {}
};

QCoro::Task<CaptureResult<void>> LiveUpload::clockSleep(double seconds, CancelToken cancel)
{
    const auto duration = std::chrono::milliseconds(qint64(seconds * 1000));
    const bool slept = co_await platform::Clock::current().sleep(duration, cancel);
    if (!slept)
        co_return CaptureError::cancelled();
    co_return CaptureResult<void>();
}

std::optional<QString> LiveUpload::defaultSpoolDirectory() { return platform::Files::privateTempDir(); }

std::shared_ptr<LiveUpload> LiveUpload::create(std::shared_ptr<const LiveUploadTransport> transport, QString name,
                                               QString spoolDirectory, Sleep sleep)
{
    return std::shared_ptr<LiveUpload>(
        new LiveUpload(std::move(transport), std::move(name), std::move(spoolDirectory), std::move(sleep)));
}

static QString spoolPathIn(const QString& directory)
{
    const QString dir = directory.isEmpty() ? LiveUpload::defaultSpoolDirectory().value_or(QString()) : directory;
    const QString file = kSpoolPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + kSpoolSuffix;
    // Without a folder the path names nothing that can be opened, and the
    // first append records "no spool file".
    return dir.isEmpty() ? QString() : QDir(dir).filePath(file);
}

LiveUpload::LiveUpload(std::shared_ptr<const LiveUploadTransport> transport, QString name, QString spoolDirectory,
                       Sleep sleep)
    : m_name(std::move(name))
    , m_transport(std::move(transport))
    , m_sleep(sleep ? std::move(sleep) : Sleep(&LiveUpload::clockSleep))
    , m_spoolPath(spoolPathIn(spoolDirectory))
    , m_context(std::make_unique<QObject>())
{
    if (m_spoolPath.isEmpty())
        return;
    {
        std::lock_guard lock(spoolsLock);
        spoolsInUse().insert(QFileInfo(m_spoolPath).fileName());
    }
    // Unbuffered: every append is on disk when it returns, where the
    // worker's own handle reads it.
    auto spool = std::make_unique<QFile>(m_spoolPath);
    if (spool->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        m_spool = std::move(spool);
}

LiveUpload::~LiveUpload()
{
    m_spool.reset();
    if (!m_spoolPath.isEmpty()) {
        QFile::remove(m_spoolPath);
        std::lock_guard lock(spoolsLock);
        spoolsInUse().remove(QFileInfo(m_spoolPath).fileName());
    }
    // The last owner may let go on another thread: the context goes on its
    // own. While the application is torn down the last owner may be a queued
    // call that Qt destroys with the event list locked, where posting the
    // deletion would wait on that lock for ever: the process is ending, so
    // the context is left to it.
    QObject* context = m_context.release();
    if (!QCoreApplication::closingDown())
        context->deleteLater();
}

// ---- the writer's side ----

void LiveUpload::append(const QByteArray& segment, bool isInit)
{
    std::lock_guard lock(m_lock);
    if (m_failure || m_aborted || m_previewEnded)
        return;
    if (!m_sawInit) {
        if (!isInit) {
            recordLocked(failure(QStringLiteral("first segment is not the init segment")));
            return;
        }
        m_sawInit = true;
    }
    if (!m_spool) {
        recordLocked(failure(QStringLiteral("no spool file")));
        return;
    }
    if (m_spool->write(segment) != segment.size()) {
        recordLocked(failure(QStringLiteral("spool write: ") + m_spool->errorString()));
        return;
    }
    m_written += segment.size();
    wake();
}

void LiveUpload::previewFinished(std::optional<qint64> durationMs)
{
    {
        std::lock_guard lock(m_lock);
        if (!m_previewEnded) {
            m_previewEnded = true;
            m_previewDurationMs = durationMs;
            if (!durationMs)
                recordLocked(failure(QStringLiteral("preview failed")));
        }
    }
    wake();
}

bool LiveUpload::hasFailed() const
{
    std::lock_guard lock(m_lock);
    return m_failure.has_value() || m_aborted;
}

void LiveUpload::recordLocked(CaptureError error)
{
    if (!m_failure)
        m_failure = std::move(error);
}

std::optional<CaptureError> LiveUpload::deadLocked() const
{
    if (m_aborted)
        return CaptureError::cancelled();
    return m_failure;
}

std::optional<CaptureError> LiveUpload::checkAlive() const
{
    std::lock_guard lock(m_lock);
    return deadLocked();
}

// ---- wake-ups ----

void LiveUpload::wake()
{
    if (m_wakePending.exchange(true))
        return; // one is on its way; the worker reads the state afresh anyway
    std::weak_ptr<LiveUpload> weak = weak_from_this();
    QMetaObject::invokeMethod(
        m_context.get(),
        [weak] {
            if (const auto self = weak.lock())
                self->deliverWake();
        },
        Qt::QueuedConnection);
}

void LiveUpload::deliverWake()
{
    // A worker that is busy finds the flag still set when it next waits.
    if (const std::coroutine_handle<> worker = std::exchange(m_waitingWorker, {})) {
        m_wakePending = false;
        worker.resume();
    }
}

// ---- the worker ----

void LiveUpload::start()
{
    {
        std::lock_guard lock(m_lock);
        if (m_started)
            return;
        m_started = true;
    }
    runWorker(shared_from_this()); // runs on by itself; complete() waits for it
}

QCoro::Task<void> LiveUpload::runWorker(std::shared_ptr<LiveUpload> self)
{
    CaptureResult<Completed> result = co_await self->run();
    if (!result.ok()) {
        CaptureError recorded;
        {
            std::lock_guard lock(self->m_lock);
            self->recordLocked(failure(result.error().description()));
            recorded = *self->m_failure;
        }
        co_await abortRemote(self);
        result = std::move(recorded);
    }
    self->m_result = std::move(result);
    // Callers resume from the event loop, never inside the worker's frame.
    QMetaObject::invokeMethod(
        self->m_context.get(),
        [self] {
            for (const std::coroutine_handle<> caller : std::exchange(self->m_waitingCallers, {}))
                caller.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<CaptureResult<QJsonObject>> LiveUpload::object(QString name, QJsonObject params,
                                                            std::optional<CancelToken> cancel)
{
    CaptureResult<QJsonValue> answer = co_await m_transport->rpc(name, params, cancel.value_or(m_cancel));
    if (!answer.ok())
        co_return std::move(answer).error();
    if (!answer.value().isObject())
        co_return failure(name + QStringLiteral(" returned no object"));
    co_return answer.value().toObject();
}

QCoro::Task<CaptureResult<LiveUpload::Completed>> LiveUpload::run()
{
    // 1. The capture folder, then 2. the stream.
    // (Parameters are made before each co_await: g++ 12 fails on string
    // literals in braced lists inside one.)
    const QJsonObject folderParams{{QStringLiteral("p_kind"), QStringLiteral("recording")}};
    CaptureResult<QJsonObject> folder = co_await object(QStringLiteral("files_ensure_capture_folder"), folderParams);
    if (!folder.ok())
        co_return std::move(folder).error();
    const QJsonValue folderId = folder.value().value(QLatin1String("folder_id"));
    if (!folderId.isString())
        co_return failure(QStringLiteral("files_ensure_capture_folder: no folder_id"));
    if (auto dead = checkAlive())
        co_return *dead;

    // The opening is not cut short by an abort: the stream it opens must be
    // known to be aborted on the service (see below).
    const QJsonObject streamParams{{QStringLiteral("p_folder_id"), folderId},
                                   {QStringLiteral("p_name"), m_name},
                                   {QStringLiteral("p_mime"), mime},
                                   {QStringLiteral("p_expected_size"), QJsonValue(QJsonValue::Null)}};
    const CancelToken own;
    CaptureResult<QJsonObject> stream = co_await object(QStringLiteral("files_stream_init"), streamParams, own);
    if (!stream.ok())
        co_return std::move(stream).error();
    const QJsonValue fileIdValue = stream.value().value(QLatin1String("file_id"));
    if (!fileIdValue.isString())
        co_return failure(QStringLiteral("files_stream_init: no file_id"));
    const QString fileId = fileIdValue.toString();
    {
        // Stored even when an abort came meanwhile: the failing worker's own
        // remote abort then finds it.
        std::lock_guard lock(m_lock);
        m_fileId = fileId;
    }
    if (auto dead = checkAlive())
        co_return *dead;

    // 3. Part size and count.
    const qint64 partSize = int64(stream.value().value(QLatin1String("part_size_bytes"))).value_or(kDefaultPartSize);
    if (partSize < 1)
        co_return failure(QStringLiteral("files_stream_init: bad part_size_bytes"));
    const qint64 maxParts = int64(stream.value().value(QLatin1String("max_parts"))).value_or(kDefaultMaxParts);

    // 4. Our own read handle, closed however this ends.
    QFile reader(m_spoolPath);
    if (m_spoolPath.isEmpty() || !reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        co_return CaptureError::file(QStringLiteral("cannot open the spool"), lastErrno());

    // 6. Parts as they fill.
    QJsonArray parts;
    qint64 part = 1;
    for (;;) {
        qint64 written = 0;
        bool ended = false;
        {
            std::lock_guard lock(m_lock);
            if (auto dead = deadLocked())
                co_return *dead;
            written = m_written;
            ended = m_previewEnded;
        }
        const std::optional<LivePartPlan::ByteRange> range = LivePartPlan::range(part, partSize, written, ended);
        if (!range) {
            if (ended)
                break;
            WakeUp wakeUp{this};
            co_await wakeUp;
            continue;
        }
        if (part > maxParts)
            co_return failure(QStringLiteral("recording too long for live upload"));
        if (!reader.seek(range->lower))
            co_return CaptureError::file(QStringLiteral("cannot seek in the spool"), lastErrno());
        const QByteArray data = reader.read(range->length());
        if (reader.error() != QFileDevice::NoError)
            co_return CaptureError::file(QStringLiteral("cannot read the spool"), lastErrno());
        if (data.size() != range->length())
            co_return failure(QStringLiteral("spool short read"));

        CaptureResult<QString> etag = co_await uploadPart(fileId, part, data);
        if (!etag.ok())
            co_return std::move(etag).error();
        parts.append(QJsonObject{{QStringLiteral("part_number"), part}, {QStringLiteral("etag"), etag.value()}});
        ++part;
    }
    reader.close();

    // 7. What the completion says.
    qint64 total = 0;
    std::optional<qint64> duration;
    {
        std::lock_guard lock(m_lock);
        total = m_written;
        duration = m_previewDurationMs;
    }
    if (total < 1 || !duration)
        co_return failure(QStringLiteral("preview failed"));

    // 8. The completion, up to three calls.
    const QJsonObject completeParams{{QStringLiteral("p_file_id"), fileId},
                                     {QStringLiteral("p_parts"), parts},
                                     {QStringLiteral("p_size"), total},
                                     {QStringLiteral("p_duration_ms"), *duration}};
    QJsonObject completion;
    for (int attempt = 0;; ++attempt) {
        if (auto dead = checkAlive())
            co_return *dead;
        CaptureResult<QJsonObject> answer = co_await object(QStringLiteral("files_stream_complete"), completeParams);
        if (answer.ok()) {
            completion = answer.value();
            break;
        }
        if (m_transport->isPermanent(answer.error()) || attempt + 1 >= kCompleteAttempts)
            co_return std::move(answer).error();
        CaptureResult<void> slept = co_await m_sleep(LivePartPlan::backoff(attempt), m_cancel);
        if (!slept.ok())
            co_return std::move(slept).error();
    }
    {
        // Done on the service: a late abort() must leave the file alone.
        std::lock_guard lock(m_lock);
        m_completed = true;
        m_fileId.reset();
        m_spool.reset();
    }

    // 9. The spool has served; 10. the link.
    QFile::remove(m_spoolPath);
    std::optional<QUrl> link = httpUrl(completion.value(QLatin1String("share_url")));
    if (!link) {
        const QJsonObject linkParams{{QStringLiteral("p_file_id"), fileId}};
        CaptureResult<QJsonObject> made = co_await object(QStringLiteral("files_create_public_link"), linkParams);
        if (made.ok())
            link = httpUrl(made.value().value(QLatin1String("share_url")));
    }
    co_return Completed{fileId, link, total};
}

QCoro::Task<CaptureResult<QString>> LiveUpload::uploadPart(QString fileId, qint64 number, QByteArray data)
{
    for (int attempt = 0;; ++attempt) {
        if (auto dead = checkAlive())
            co_return *dead;
        std::optional<CaptureError> error;
        const QJsonObject partParams{{QStringLiteral("p_file_id"), fileId}, {QStringLiteral("p_part_number"), number}};
        CaptureResult<QJsonObject> answer = co_await object(QStringLiteral("files_mpu_part_url"), partParams);
        if (!answer.ok()) {
            error = std::move(answer).error();
        } else if (const std::optional<QUrl> url = httpUrl(answer.value().value(QLatin1String("part_url"))); !url) {
            error = failure(QStringLiteral("files_mpu_part_url: no part_url"));
        } else {
            const auto began = std::chrono::steady_clock::now();
            CaptureResult<QString> etag =
                co_await m_transport->putPart(*url, data, QStringLiteral("application/octet-stream"), m_cancel);
            if (etag.ok()) {
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
                recordThroughput(data.size(), took.count());
                co_return etag.value();
            }
            error = std::move(etag).error();
        }
        if (error->isCancelled() || error->isFailure() || m_transport->isPermanent(*error)
            || attempt + 1 >= maxAttempts)
            co_return *error;
        CaptureResult<void> slept = co_await m_sleep(LivePartPlan::backoff(attempt), m_cancel);
        if (!slept.ok())
            co_return std::move(slept).error();
    }
}

// ---- endings ----

QCoro::Task<CaptureResult<LiveUpload::Completed>> LiveUpload::complete()
{
    const std::shared_ptr<LiveUpload> self = shared_from_this();
    {
        std::lock_guard lock(m_lock);
        if (!m_started)
            co_return failure(QStringLiteral("not started"));
    }
    Finished finished{self.get()};
    co_await finished;
    // A copy: co_return of an lvalue moves from it.
    CaptureResult<Completed> result = *self->m_result;
    co_return result;
}

void LiveUpload::abort()
{
    bool before = false;
    {
        std::lock_guard lock(m_lock);
        before = m_aborted;
        m_aborted = true;
    }
    wake();
    if (before)
        return;
    m_cancel.cancel();
    std::weak_ptr<LiveUpload> weak = weak_from_this();
    QMetaObject::invokeMethod(
        m_context.get(),
        [weak] {
            if (auto self = weak.lock())
                abortRemote(std::move(self));
        },
        Qt::AutoConnection);
}

QCoro::Task<void> LiveUpload::abortRemote(std::shared_ptr<LiveUpload> self)
{
    std::optional<QString> fileId;
    {
        std::lock_guard lock(self->m_lock);
        fileId = std::exchange(self->m_fileId, std::nullopt);
        self->m_spool.reset();
    }
    if (!self->m_spoolPath.isEmpty())
        QFile::remove(self->m_spoolPath);
    // A token of its own: the upload's is cancelled by now.
    if (fileId) {
        const QJsonObject params{{QStringLiteral("p_file_id"), *fileId}};
        const CancelToken own;
        co_await self->m_transport->rpc(QStringLiteral("files_stream_abort"), params, own);
    }
}

int LiveUpload::removeLeftoverSpools(const QString& directory)
{
    const QString dir = directory.isEmpty() ? defaultSpoolDirectory().value_or(QString()) : directory;
    if (dir.isEmpty())
        return 0;
    static const QRegularExpression name(QStringLiteral(
        "\\Anuvaro_live_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.mp4\\z"));
    int removed = 0;
    // Regular files only: a link or a folder of that name is none of ours.
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (!name.match(entry.fileName()).hasMatch())
            continue;
        {
            std::lock_guard lock(spoolsLock);
            if (spoolsInUse().contains(entry.fileName()))
                continue;
        }
        if (QFile::remove(entry.filePath()))
            ++removed;
    }
    return removed;
}

} // namespace nuvaro::capture
