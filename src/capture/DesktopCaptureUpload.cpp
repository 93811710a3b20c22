// Uploading a finished capture and delivering its share link.
#include "capture/DesktopCapture.h"

#include "platform/AppLog.h"
#include "platform/ProcessMemory.h"
#include "platform/Files.h"
#include "screenshots/ScreenshotSession.h"
#include "status/CaptureSettings.h"
#include "status/StorageStatus.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>

namespace nuvaro::capture {

using platform::Files;

// The time is local and written with dots, so 14:07:09 becomes 14.07.09 and the name holds no
// colons, which some file systems refuse. The C locale keeps the digits the same in every
// language.
QString DesktopCapture::captureName(CaptureKind kind, const QDateTime& at)
{
    return CaptureKinds::prefix(kind) + QLatin1Char(' ')
        + QLocale::c().toString(at.toLocalTime(), QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss")) + QLatin1Char('.')
        + CaptureKinds::ext(kind);
}

// Moves the capture into a fresh private folder, where it can carry its readable name without
// meeting another file of that name. The result names a file in each case: if the folder cannot be
// made or the move fails, it is still the path that was passed in.
DesktopCapture::Staged DesktopCapture::rename(const QString& file, CaptureKind kind,
                                              const std::optional<QString>& name)
{
    Staged staged{file, {}};
    const std::optional<QString> folder = Files::uniqueTempPath(QStringLiteral("nuvaro_capture_"));
    if (!folder || !Files::ensurePrivateDir(*folder))
        return staged;
    // Noted before the move, so that the caller can remove the folder even when the move fails and
    // leaves it empty.
    staged.folder = *folder;
    // A given name is used only as a single path component; otherwise it could lead out of the
    // folder, and the time-based name is used instead.
    const QString fileName = name && Files::isSafeComponent(*name)
        ? *name
        : captureName(kind, platform::Clock::current().now());
    const QString target = *folder + QLatin1Char('/') + fileName;
    if (Files::moveFile(file, target))
        staged.file = target;
    return staged;
}

void DesktopCapture::toast(const QString& text, const QString& style, const QUrl& url, double seconds) const
{
    if (m_services.toast)
        m_services.toast(text, style, url, seconds);
}

void DesktopCapture::reportQuota() const
{
    if (m_services.storage)
        m_services.storage->quotaExceeded(std::nullopt, std::nullopt);
}

// Returns at once; the work goes on in runUpload, which reports its own outcome by toast.
void DesktopCapture::upload(const QString& file, CaptureKind kind, std::optional<QString> name,
                            std::shared_ptr<screenshots::ScreenshotSession> session)
{
    toast(QStringLiteral("Uploading to Drive…"), QStringLiteral("info"));
    QCoro::connect(runUpload(file, kind, std::move(name), std::move(session)), this, [] {});
}

// Stages the file, uploads it, and then either delivers the link or moves the capture to the
// outbox. The parameters are taken by value because the coroutine outlives the caller's arguments.
// The hub may be destroyed during the wait, so after it the guard is tested before the hub's
// members are used.
QCoro::Task<void> DesktopCapture::runUpload(QString file, CaptureKind kind, std::optional<QString> name,
                                            std::shared_ptr<screenshots::ScreenshotSession> session)
{
    const Staged staged = rename(file, kind, name);
    const qint64 size = QFileInfo(staged.file).size();
    status::StorageStatus* storage = m_services.storage;
    const QUuid uploadId = storage ? storage->recorderUploadBegan(size) : QUuid();
    QPointer<QObject> guard(this);
    // Progress may arrive on any thread: counts go to the main thread first.
    CaptureAPI::Progress progress = [guard, storage, uploadId](qint64 bytes) {
        if (!storage)
            return;
        // The guard is read only inside the posted call: a QPointer tested on another thread could
        // go stale before it is used.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, storage, uploadId, bytes] {
            if (guard)
                storage->recorderUploadProgressed(uploadId, bytes);
        });
    };
    // This copy keeps the API alive through the wait even if the hub goes.
    const std::shared_ptr<const CaptureAPI> api = m_services.api;
    const QString stagedFile = staged.file;
    const auto result = co_await api->uploadCapture(stagedFile, kind, progress);
    platform::releaseFreeMemorySoon();

    // The capture is dealt with even when the hub went meanwhile: it is on
    // the drive now, or waiting in the outbox for a later pass.
    if (result.ok()) {
        // The test matters: a QDir made from an empty path means the current directory, which
        // would then be removed with all its contents.
        if (!staged.folder.isEmpty())
            QDir(staged.folder).removeRecursively();
        const CaptureAPI::Uploaded& uploaded = result.value();
        // The session learns its file id and link before the guard is tested, so it has them even
        // when the hub is gone.
        if (session) {
            session->setFileId(uploaded.fileId);
            session->setLink(uploaded.link);
        }
        if (!guard)
            co_return;
        if (storage)
            storage->recorderUploadEnded(uploadId);
        // Catches edits made while the upload ran: with version 2 edited and version 0 synced, the
        // uploaded file is already out of date.
        if (session && session->syncedVersion < session->editVersion())
            syncEdit(session);
        deliver(uploaded.link, kind);
        // A finished upload is a good moment to try the captures that are still waiting.
        co_await retryOutbox();
        co_return;
    }

    const CaptureError& error = result.error();
    appLog(QStringLiteral("capture upload failed: ") + error.description());
    const std::optional<QString> queued = moveToOutbox(stagedFile, kind);
    if (!staged.folder.isEmpty())
        QDir().rmdir(staged.folder); // only when empty: a capture that could not be queued stays in it
    if (!queued)
        appLog(QStringLiteral("capture upload failed: the capture stays at ") + stagedFile);
    // Left empty when the capture could not be queued.
    if (session)
        session->outboxFile = queued;
    if (!guard)
        co_return;
    if (storage)
        storage->recorderUploadEnded(uploadId);
    // Nothing has been uploaded at this point, so any edit at all, not just one newer than the
    // last sync, has to be passed on.
    if (session && session->editVersion() > 0)
        syncEdit(session);
    const bool quota = status::StorageStatus::isQuotaError(error);
    if (quota)
        reportQuota();
    // The order of the cases matters. The three later texts promise or imply another try, which
    // holds only for a queued capture, so a full storage with a failed move to the outbox says
    // just "Upload failed".
    QString text;
    if (!queued)
        text = QStringLiteral("Upload failed");
    else if (error.isSignedOut())
        text = QStringLiteral("Sign in to Nuvaro Desktop · it will upload then");
    else if (quota)
        text = QStringLiteral("Your Nuvaro storage is full · it will upload once there is space");
    else
        text = QStringLiteral("Upload failed · Nuvaro will try again");
    toast(text, QStringLiteral("error"), {}, 5);
    // The toast goes by itself: the notification stays for a user who
    // looked away.
    if (m_services.notify) {
        const QString title = kind == CaptureKind::Recording ? QStringLiteral("Recording not uploaded")
                                                             : QStringLiteral("Screenshot not uploaded");
        m_services.notify(title, text, nullptr);
    }
    // Only a queued capture gives a retry something to work on.
    if (queued)
        scheduleRetry();
}

// Applies the user's follow-up setting to a finished upload. Without settings the link is copied.
// The recordingUploaded hook runs before the link is looked at, so it is told of recordings that
// came back without one.
void DesktopCapture::deliver(const std::optional<QUrl>& link, CaptureKind kind)
{
    status::CaptureFollowUp followUp = status::CaptureFollowUp::CopyLink;
    if (kind == CaptureKind::Recording) {
        if (m_services.recordingUploaded)
            m_services.recordingUploaded();
        if (m_services.settings)
            followUp = m_services.settings->afterRecording();
    } else if (m_services.settings) {
        followUp = m_services.settings->afterScreenshot();
    }
    if (!link) {
        toast(QStringLiteral("Saved to Drive"), QStringLiteral("success"), {}, 3);
        return;
    }
    const bool copies = status::followUpCopies(followUp);
    if (copies)
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(link->toString(QUrl::FullyEncoded));
    // Lowercased so that the comparison does not depend on how the link is written.
    const QString scheme = link->scheme().toLower();
    const bool web = scheme == QStringLiteral("https") || scheme == QStringLiteral("http");
    // For a recording the in-app handler comes first, whatever the follow-up says. The browser
    // opens only for a web link, and only when the follow-up asks for it.
    if (kind == CaptureKind::Recording && onOpenInApp)
        onOpenInApp(*link);
    else if (status::followUpOpens(followUp) && web)
        QDesktopServices::openUrl(*link);
    toast(copies ? QStringLiteral("Link copied · Click to open") : QStringLiteral("Uploaded · Click to open"),
          QStringLiteral("success"), *link, 4);
    // Remembers when a toast with a link was last shown; the "Saved to Drive" toast above returns
    // earlier and does not count.
    m_linkToastAt = platform::Clock::current().now();
}

} // namespace nuvaro::capture
