// The hub's side of the live upload: a recording streams to the drive while
// it is recorded, its link is delivered the moment it stops, and the
// full-quality movie then takes the preview's place behind the same link;
// a failed live upload falls back to uploading the whole movie, a failed
// swap to the replace outbox.
#include "capture/DesktopCapture.h"

#include "platform/AppLog.h"
#include "platform/ProcessMemory.h"
#include "status/StorageStatus.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <chrono>
#include <coroutine>

namespace nuvaro::capture {

// The completion of one live upload. complete() is asked once; every waiter
// gets its result, in the order they began waiting, one after another in the
// same turn of the event loop. So the link is delivered (and the time of its
// toast noted) before a full-quality swap waiting for the same completion
// goes on, however late the swap began waiting.
struct DesktopCapture::LiveCompletion : std::enable_shared_from_this<LiveCompletion> {
    using Result = CaptureResult<LiveUpload::Completed>;

    explicit LiveCompletion(std::shared_ptr<LiveUpload> upload) : upload(std::move(upload)) {}

    static std::shared_ptr<LiveCompletion> start(std::shared_ptr<LiveUpload> upload)
    {
        auto completion = std::make_shared<LiveCompletion>(std::move(upload));
        run(completion);
        return completion;
    }

    // The result, at once when it is known.
    QCoro::Task<Result> wait()
    {
        const std::shared_ptr<LiveCompletion> self = shared_from_this();
        Ready ready{self.get()};
        co_await ready;
        // A copy: co_return of an lvalue moves from it.
        Result result = *self->result;
        co_return result;
    }

    // A dropped live upload whose completion is under way: left alone when
    // the completion succeeds (its link is delivered), aborted otherwise.
    static QCoro::Task<void> abortUnlessCompleted(std::shared_ptr<LiveCompletion> self)
    {
        const Result result = co_await self->wait();
        if (!result.ok())
            self->upload->abort();
    }

    std::shared_ptr<LiveUpload> upload;
    std::optional<Result> result;

private:
    struct Ready {
        LiveCompletion* completion;
        bool await_ready() const noexcept { return completion->result.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) { completion->waiting.append(waiter); }
        void await_resume() const noexcept {}
    };

    static QCoro::Task<void> run(std::shared_ptr<LiveCompletion> self)
    {
        Result result = co_await self->upload->complete();
        self->result = std::move(result);
        for (const std::coroutine_handle<> waiter : std::exchange(self->waiting, {}))
            waiter.resume();
    }

    QList<std::coroutine_handle<>> waiting;
};

std::optional<recording::RecordingSession::LivePreview> DesktopCapture::beginLiveUpload()
{
    dropLiveUpload();
    const QString name = captureName(CaptureKind::Recording, platform::Clock::current().now());
    const std::shared_ptr<LiveUpload> live = LiveUpload::create(m_services.api, name, {}, m_services.sleep);
    live->start();
    m_live = live;

    platform::Defaults& defaults = seams().defaults ? *seams().defaults : platform::Defaults::standard();
    recording::RecordingSession::LivePreview preview;
    preview.videoBitrate = LiveUpload::previewBitrate(defaults);
    // The writer's threads call these; they reach the live upload only,
    // which guards its own state, and keep it alive while they can.
    preview.onPreviewSegment = [live](const QByteArray& bytes, bool isInit) { live->append(bytes, isInit); };
    preview.onPreviewFinished = [live](std::optional<std::int64_t> durationMs) { live->previewFinished(durationMs); };
    return preview;
}

void DesktopCapture::finishLiveUpload()
{
    // A second "finalizing" for the same recording must not deliver the
    // link twice.
    if (!m_live || m_live->hasFailed() || m_liveCompletion)
        return;
    toast(QStringLiteral("Uploading to Drive…"), QStringLiteral("info"));
    m_liveCompletion = LiveCompletion::start(m_live);
    const QUuid uploadId = m_services.storage ? m_services.storage->recorderUploadBegan(0) : QUuid();
    deliverLiveLink(m_liveCompletion, uploadId);
}

QCoro::Task<void> DesktopCapture::deliverLiveLink(std::shared_ptr<LiveCompletion> completion, QUuid uploadId)
{
    const QPointer<DesktopCapture> self(this);
    const LiveCompletion::Result result = co_await completion->wait();
    if (!self)
        co_return;
    if (m_services.storage)
        m_services.storage->recorderUploadEnded(uploadId);
    if (result.ok())
        deliver(result.value().link, CaptureKind::Recording);
}

void DesktopCapture::recordingSaved(const QString& file)
{
    std::shared_ptr<LiveUpload> live = std::exchange(m_live, nullptr);
    std::shared_ptr<LiveCompletion> completion = std::exchange(m_liveCompletion, nullptr);
    if (live && completion) {
        swapInOrUpload(std::move(live), std::move(completion), file);
        return;
    }
    // A live upload that failed before the recording stopped has nothing to
    // give: the whole movie goes up the ordinary way.
    if (live)
        live->abort();
    upload(file, CaptureKind::Recording);
}

QCoro::Task<void> DesktopCapture::swapInOrUpload(std::shared_ptr<LiveUpload> live,
                                                 std::shared_ptr<LiveCompletion> completion, QString file)
{
    const QPointer<DesktopCapture> self(this);
    const LiveCompletion::Result result = co_await completion->wait();
    if (!self) {
        // No hub to swap it in or upload it: the movie waits in the outbox
        // for the next run's pass rather than where the engine left it.
        if (result.ok())
            moveToReplaceOutbox(file, result.value().fileId, durationMs(file));
        else
            moveToOutbox(file, CaptureKind::Recording);
        co_return;
    }
    if (result.ok()) {
        const LiveUpload::Completed done = result.value();
        co_await replaceWithFullQuality(file, done);
        co_return;
    }
    appLog(QStringLiteral("live upload failed, uploading the full file: ") + result.error().description());
    live->abort();
    upload(file, CaptureKind::Recording);
}

QCoro::Task<void> DesktopCapture::replaceWithFullQuality(QString file, LiveUpload::Completed done)
{
    const QPointer<DesktopCapture> self(this);
    const std::optional<qint64> duration = durationMs(file);
    const qint64 size = QFileInfo(file).size();
    status::StorageStatus* storage = m_services.storage;
    const QUuid uploadId = storage ? storage->recorderUploadBegan(size) : QUuid();
    const std::shared_ptr<const LiveUploadTransport> transport = m_services.api;
    const QString fileId = done.fileId;
    const LiveUpload::Sleep sleep = m_services.sleep;
    const QString mime = LiveUpload::mime;
    const std::optional<QString> quality = QStringLiteral("full");
    CaptureResult<LiveUpload::ReplaceOutcome> outcome =
        co_await LiveUpload::replaceFull(transport, fileId, file, duration, mime, quality, sleep);
    // The recording's uploads are over: what their buffers held goes back.
    platform::releaseFreeMemorySoon();

    // The movie is dealt with even when the hub went meanwhile: it is
    // either on the drive now (or not wanted there) or queued for a retry.
    if (!outcome.ok()) {
        const CaptureError& error = outcome.error();
        const std::optional<QString> queued = moveToReplaceOutbox(file, fileId, duration);
        if (queued)
            appLog(QStringLiteral("live upload: full quality swap failed, will retry: ") + error.description());
        else
            appLog(QStringLiteral("live upload: full quality swap failed, the movie stays at ") + file
                   + QStringLiteral(": ") + error.description());
        if (!self)
            co_return;
        if (status::StorageStatus::isQuotaError(error))
            reportQuota();
        if (storage)
            storage->recorderUploadEnded(uploadId);
        co_return;
    }
    QFile::remove(file);
    if (!self)
        co_return;

    const LiveUpload::ReplaceOutcome& replace = outcome.value();
    if (replace.kind == LiveUpload::ReplaceOutcome::Kind::Skipped) {
        appLog(QStringLiteral("live upload: full quality skipped (") + replace.reason + QStringLiteral(") for ")
               + fileId);
        if (storage)
            storage->recorderUploadEnded(uploadId);
        co_return;
    }
    appLog(QStringLiteral("live upload: full quality swapped in for ") + fileId);
    if (m_services.recordingUploaded)
        m_services.recordingUploaded();
    // Two toasts in quick succession would hide the link toast: the second
    // waits until the first has been up for a while. A cut-short wait
    // counts as over.
    platform::Clock& clock = platform::Clock::current();
    const qint64 holdMs = clock.now().msecsTo(m_linkToastAt.addMSecs(qint64(kFullQualityHold * 1000)));
    if (holdMs > 0) {
        const std::chrono::milliseconds hold(holdMs);
        const platform::CancelToken cancel = m_lifetime.token;
        co_await clock.sleep(hold, cancel);
        if (!self)
            co_return;
    }
    toast(QStringLiteral("Full quality uploaded"), QStringLiteral("success"), {}, 2.5);
    if (storage)
        storage->recorderUploadEnded(uploadId);
}

void DesktopCapture::dropLiveUpload()
{
    if (!m_live)
        return;
    const std::shared_ptr<LiveUpload> live = std::exchange(m_live, nullptr);
    std::shared_ptr<LiveCompletion> completion = std::exchange(m_liveCompletion, nullptr);
    if (completion)
        LiveCompletion::abortUnlessCompleted(std::move(completion));
    else
        live->abort();
}

QCoro::Task<void> DesktopCapture::reportRecordingFailure(std::shared_ptr<LiveCompletion> completion)
{
    const QPointer<DesktopCapture> self(this);
    if (completion) {
        const LiveCompletion::Result result = co_await completion->wait();
        if (!self || result.ok())
            co_return;
    }
    toast(QStringLiteral("Recording failed"), QStringLiteral("error"), {}, 4);
}

} // namespace nuvaro::capture
