// Taking screenshots, and keeping their drive copies in step with the edits
// the user saves.
#include "capture/DesktopCapture.h"

#include "platform/AppLog.h"
#include "platform/Files.h"
#include "screenshots/ScreenshotSession.h"
#include "screenshots/ScreenshotThumbnail.h"
#include "screenshots/ThumbnailPanel.h"
#include "status/StorageStatus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QUuid>

#include <limits>

namespace nuvaro::capture {

using platform::Files;
using screenshots::ScreenshotSession;

namespace {
// The synced version of a screenshot whose drive file takes no new content:
// above every edit, so no edit syncs again.
constexpr qint64 kGone = std::numeric_limits<qint64>::max();
} // namespace

// Runs in up to three steps: the permission check, the capture hook, then screenshotTaken() with
// the resulting file. Without permission nothing is captured here. The permission prompt's answer
// calls this method again with the same `area`, so the check runs afresh rather than trusting the
// answer alone.
void DesktopCapture::screenshot(bool area)
{
    // A hook that is not set counts as permission granted.
    const bool granted = !m_services.screenCaptureGranted || m_services.screenCaptureGranted();
    if (!granted) {
        call(seams().activate);
        if (!m_services.presentPermissions)
            return;
        QPointer<DesktopCapture> self(this);
        m_services.presentPermissions([self, area](bool nowGranted) {
            if (self && nowGranted)
                self->screenshot(area);
        });
        return;
    }
    if (m_services.thumbnail)
        m_services.thumbnail->dismiss(false);
    if (!m_services.takeScreenshot)
        return;
    // The outcome may arrive after the hub is gone, so the callback holds a guarded pointer and
    // does nothing once it is null.
    QPointer<DesktopCapture> self(this);
    // `outcome.text` depends on the kind: the error description for Failed, the path of the
    // picture for Taken.
    m_services.takeScreenshot(area, [self](ScreenshotOutcome outcome) {
        if (!self)
            return;
        switch (outcome.kind) {
        case ScreenshotOutcome::Kind::Cancelled:
            return;
        case ScreenshotOutcome::Kind::Failed:
            appLog(QStringLiteral("screenshot failed: ") + outcome.text);
            self->toast(QStringLiteral("Capture failed"), QStringLiteral("error"), {}, 4);
            return;
        case ScreenshotOutcome::Kind::Taken:
            if (self->m_services.playShutter)
                self->m_services.playShutter();
            self->screenshotTaken(outcome.text);
            return;
        }
    });
}

// Wraps the picture in a session so that later edits can reach its drive copy, shows the thumbnail
// when there is a screen for it, and starts the upload. The session goes along with the upload;
// syncEdit() later relies on its file id or its outbox file.
void DesktopCapture::screenshotTaken(const QString& file)
{
    const std::optional<platform::capture::ScreenInfo> screen =
        m_services.screenUnderPointer ? m_services.screenUnderPointer() : std::nullopt;
    const QString name = captureName(CaptureKind::Screenshot, platform::Clock::current().now());
    const double pixelsPerPoint = screen ? screen->scale : 2.0;
    const std::shared_ptr<ScreenshotSession> session = ScreenshotSession::capture(file, name, pixelsPerPoint);
    // Without a session the picture still goes up under the same name, but no edits are followed.
    if (!session) {
        upload(file, CaptureKind::Screenshot, name, nullptr);
        return;
    }
    QPointer<DesktopCapture> self(this);
    // The session owns this callback, so a shared pointer captured in it would keep the session
    // alive for good.
    std::weak_ptr<ScreenshotSession> weak = session;
    session->onEdited = [self, weak] {
        const std::shared_ptr<ScreenshotSession> edited = weak.lock();
        if (self && edited)
            self->syncEdit(edited);
    };
    m_shots.push_back(session);
    if (screen && m_services.thumbnail) {
        const QImage image(session->file());
        if (!image.isNull())
            m_services.thumbnail->show(session, image, *screen);
    }
    pruneShots();
    upload(file, CaptureKind::Screenshot, name, session);
}

// Idle sessions get cleanup() before the list lets go of them; the others stay for a later call.
// It runs after each new session is added and whenever a sync loop ends with the hub still there.
void DesktopCapture::pruneShots()
{
    std::erase_if(m_shots, [](const std::shared_ptr<ScreenshotSession>& session) {
        if (!session->isIdle())
            return false;
        session->cleanup();
        return true;
    });
}

// Without the hook this is the name of the directory holding the file: "/a/Pictures/x.png" gives
// "Pictures".
QString DesktopCapture::folderOf(const QString& file) const
{
    if (m_services.folderName)
        return m_services.folderName(file);
    return QFileInfo(file).dir().dirName();
}

// Brings the remote side up to date after a saved edit. With a drive file id the sync loop
// replaces that file's content; without one, the copy waiting in the outbox is refreshed, if it
// still exists. With neither, nothing is done.
void DesktopCapture::syncEdit(const std::shared_ptr<ScreenshotSession>& session)
{
    if (!session)
        return;
    const QString folder = folderOf(session->file());
    const QString saved = QStringLiteral("Saved to ") + folder;
    if (session->fileId()) {
        if (session->syncing)
            return; // the running loop picks the new version up
        if (session->syncedVersion == kGone)
            return; // the drive file takes no content any more; its status says so
        // Set before the loop starts, so an edit saved during its awaits returns early above
        // instead of starting a second loop for the same drive file.
        session->syncing = true;
        session->setStatus(saved + QStringLiteral(" · Updating in Nuvaro…"));
        QCoro::connect(syncLoop(session, *session->fileId(), folder), this, [] {});
        return;
    }
    if (!session->outboxFile || !QFileInfo::exists(*session->outboxFile))
        return;
    // The waiting copy is swapped for the edited picture in one rename, so a
    // pass that reads it meanwhile sends the old or the new one, never none.
    const QString waiting = *session->outboxFile;
    // The leading dot keeps a retry pass from uploading the half-written copy, as retryOutbox()
    // skips such names. Being in the same folder lets it be renamed over the waiting file.
    const QString fresh = QFileInfo(waiting).absolutePath() + QStringLiteral("/.edit-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (Files::copyNoReplace(session->file(), fresh) && Files::replaceFile(fresh, waiting)) {
        session->setStatus(saved + QStringLiteral(" · Nuvaro upload waiting"));
        return;
    }
    // Reached when either the copy or the rename failed.
    Files::removeIfPresent(fresh);
    appLog(QStringLiteral("screenshot edit: could not refresh the waiting copy ") + waiting);
}

namespace {

// A private folder holding a snapshot of the saved copy under the drive's
// name; the folder goes with the object.
struct EditCopy {
    QString folder;
    QString file;
    ~EditCopy()
    {
        // An empty path must not get through: QDir takes it as the current directory, which would
        // then be removed.
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
    }
};

// Returns the problem as text; nullopt means the copy is ready.
std::optional<QString> makeEditCopy(EditCopy& copy, const ScreenshotSession& session)
{
    const std::optional<QString> folder = Files::uniqueTempPath(QStringLiteral("nuvaro_shot_edit_"));
    if (!folder || !Files::ensurePrivateDir(*folder))
        return QStringLiteral("no private folder for the edit copy");
    // Recorded before the remaining steps, so the destructor removes the folder even when one of
    // them fails.
    copy.folder = *folder;
    if (!Files::isSafeComponent(session.name()))
        return QStringLiteral("the screenshot's name is not a file name");
    copy.file = *folder + QLatin1Char('/') + session.name();
    QString error;
    if (!Files::copyNoReplace(session.file(), copy.file, &error))
        return QStringLiteral("cannot copy the edited screenshot: ") + error;
    return std::nullopt;
}

} // namespace

// Replaces the drive content until the synced version catches up with the edit version. With
// synced 0 and edit 1, the first round sends version 1; if edit 2 is saved during that upload,
// synced becomes 1, which is below 2, and another round follows.
QCoro::Task<void> DesktopCapture::syncLoop(std::shared_ptr<ScreenshotSession> session, QString fileId,
                                           QString folder)
{
    const QString saved = QStringLiteral("Saved to ") + folder;
    const std::shared_ptr<const LiveUploadTransport> transport = m_services.api;
    const LiveUpload::Sleep sleep = m_services.sleep ? m_services.sleep : LiveUpload::Sleep(&LiveUpload::clockSleep);
    // A hub gone during an await ends the loop: the session stays as it is,
    // its drive copy as the last finished replace left it.
    const QPointer<DesktopCapture> self(this);
    int failures = 0;
    while (true) {
        if (session->syncedVersion >= session->editVersion()) {
            session->setStatus(saved + QStringLiteral(" · Updated in Nuvaro"));
            break;
        }
        // Read before the copy is made. Read after the upload, it could mark an edit as synced
        // that was never sent.
        const qint64 target = session->editVersion();
        CaptureResult<LiveUpload::ReplaceOutcome> result = CaptureError::failure({});
        {
            // Lives across the await, so the file exists until the replace has finished; the
            // folder is gone before any retry wait.
            EditCopy copy;
            if (const std::optional<QString> problem = makeEditCopy(copy, *session)) {
                result = CaptureError::failure(*problem);
            } else {
                const QString file = copy.file;
                const QString mime = QStringLiteral("image/png");
                const std::optional<QString> quality;
                result = co_await LiveUpload::replaceFull(transport, fileId, file, std::nullopt, mime, quality, sleep);
            }
        }
        if (!self) {
            session->syncing = false;
            co_return;
        }
        if (result.ok()) {
            session->syncedVersion = target;
            if (result.value().kind == LiveUpload::ReplaceOutcome::Kind::Skipped) {
                appLog(QStringLiteral("screenshot edit: Drive copy not replaced (") + result.value().reason
                       + QStringLiteral(") for ") + fileId);
                // Overrides the version just stored, so syncEdit() returns early for later edits.
                session->syncedVersion = kGone;
                session->setStatus(saved + QStringLiteral(" · no longer in Nuvaro"));
                break;
            }
            failures = 0;
            continue;
        }
        const CaptureError& error = result.error();
        const int n = failures + 1;
        appLog(QStringLiteral("screenshot edit: Drive replace failed (%1): ").arg(n) + error.description());
        // The waits grow by one step each: one step after the first failure, two after the second.
        // Failures count in a row, even across versions, until a replace succeeds. Each retry
        // makes a new copy and so sends the latest edit.
        if (n < kEditAttempts && !CaptureAPI::isPermanentError(error)) {
            const double seconds = n * kEditRetryStep;
            const platform::CancelToken never;
            co_await sleep(seconds, never); // a cancelled wait counts as over
            if (!self) {
                session->syncing = false;
                co_return;
            }
            failures = n;
            continue;
        }
        if (status::StorageStatus::isQuotaError(error))
            reportQuota();
        // The synced version is left behind the edit version, so the next saved edit starts a new
        // loop.
        session->setStatus(saved + QStringLiteral(" · could not update Nuvaro"));
        break;
    }
    session->syncing = false;
    pruneShots();
}

} // namespace nuvaro::capture
