// The screenshot share links of the library window: one flow that gets the
// link of the open screenshot in every state it can be in (linked, on the
// drive without a link, waiting in the capture outbox, a capture whose
// first upload the capture hub still runs, or never uploaded) and then
// copies or opens it.
#include "library/LibraryModel.h"

#include "capture/client/CaptureAPI.h"
#include "capture/client/CaptureKind.h"
#include "capture/client/LiveUpload.h"
#include "platform/AppLog.h"
#include "platform/Files.h"
#include "screenshots/ScreenshotEditorController.h"
#include "screenshots/ScreenshotLibrary.h"
#include "screenshots/ScreenshotSession.h"
#include "status/StorageStatus.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <vector>

namespace nuvaro::library {

using screenshots::ScreenshotSession;

namespace {

const QString kWhat = QStringLiteral("screenshot");

// Only the last extension is cut: "shot.2.png" becomes "shot.2".
QString titleOf(const ScreenshotSession& session)
{
    return QFileInfo(session.name()).completeBaseName();
}

// Captures whose drive copy the service reported gone, for the whole
// process: the capture hub's first upload of such a capture finished long
// ago, so the library uploads it again itself instead of answering "still
// uploading" for as long as the session lives.
std::vector<std::weak_ptr<ScreenshotSession>>& goneCaptures()
{
    // Weak pointers, so that being listed here does not keep a closed session alive.
    static std::vector<std::weak_ptr<ScreenshotSession>> gone;
    return gone;
}

void rememberGone(const std::shared_ptr<ScreenshotSession>& session)
{
    auto& gone = goneCaptures();
    // Expired entries are dropped at each addition, which keeps the list from growing with every
    // session ever reported gone.
    std::erase_if(gone, [](const std::weak_ptr<ScreenshotSession>& held) { return held.expired(); });
    gone.push_back(session);
}

bool wasGone(const std::shared_ptr<ScreenshotSession>& session)
{
    const auto& gone = goneCaptures();
    // An expired entry locks to null, so it can't match: callers pass a session that exists.
    return std::any_of(gone.begin(), gone.end(),
                       [&](const std::weak_ptr<ScreenshotSession>& held) { return held.lock() == session; });
}

// The service's code is read out of the failure's text. Only these two codes mean the file is
// gone; any other failure, or a text without a code, leaves the session's file id in place.
bool isGoneCode(const RecordingsFailure& failure)
{
    const std::optional<QString> code = capture::LiveUpload::errorCode(failure.description());
    return code && (*code == QLatin1String("not_found") || *code == QLatin1String("file_not_found"));
}

bool waitsInOutbox(const ScreenshotSession& session)
{
    if (session.outboxFile)
        return true;
    // The name becomes part of a path below, so one that is refused here counts as not waiting and
    // the disk is not asked.
    if (!platform::Files::isSafeComponent(session.name()))
        return false;
    const QString path = capture::outboxRoot() + u'/' + capture::CaptureKinds::rawValue(capture::CaptureKind::Screenshot)
                         + u'/' + session.name();
    return QFileInfo::exists(path);
}

} // namespace

QString LibraryModel::goneMessage(const QString& title)
{
    return tr("“%1” is no longer in Nuvaro Drive. Copy Link again to upload it.").arg(title);
}

QString LibraryModel::waitingMessage(const QString& title)
{
    return tr("“%1” is waiting to upload. Nuvaro will try again shortly.").arg(title);
}

QString LibraryModel::stillUploadingMessage(const QString& title)
{
    return tr("“%1” is still uploading. Try again in a moment.").arg(title);
}

void LibraryModel::copyScreenshotLink()
{
    // Capturing `this` is enough: the action runs only through useLink(), which the coroutines
    // reach after checking that the model still exists.
    withScreenshotLink([this](const QUrl& link) { m_recordings->copyLinkToClipboard(link); });
}

void LibraryModel::openScreenshotOnWeb()
{
    withScreenshotLink([](const QUrl& link) { QDesktopServices::openUrl(link); });
}

// The text is also the lock of the link operations: while it is set, withScreenshotLink() returns
// at once. Each path that sets it must therefore clear it when done.
void LibraryModel::setLinkProgress(std::optional<QString> text)
{
    if (text == m_linkProgress)
        return;
    m_linkProgress = std::move(text);
    Q_EMIT linkProgressChanged();
}

void LibraryModel::useLink(const std::shared_ptr<ScreenshotSession>& session, const QUrl& link,
                           const LinkAction& action)
{
    // A link can come from the index or the capture hub: only a web page
    // the browser may be given is ever copied or opened.
    if (!RecordingsAPI::isAcceptableURL(link)) {
        linkFailed(RecordingsError::badResponse());
        return;
    }
    // The user may have opened another screenshot or closed the window during the wait; the link
    // then stays stored in its session but is not used.
    if (!m_closed && m_editor->currentSession() == session)
        action(link);
}

// Tries the states from cheapest to dearest: a stored link, a drive file that only needs a link,
// an upload someone else will make, and last an upload of its own. The order prevents a second
// drive copy of a file that is already there or on its way.
void LibraryModel::withScreenshotLink(LinkAction action)
{
    if (m_linkProgress)
        return;
    const std::shared_ptr<ScreenshotSession> session = m_editor->currentSession();
    if (!session)
        return;
    if (session->link()) {
        // A stored link that is no web page is dropped, so that the next
        // press asks the service for a good one.
        const QUrl link = *session->link();
        // `link` is a copy, so it outlives the stored value cleared here, and useLink() can still
        // report the bad response.
        if (!RecordingsAPI::isAcceptableURL(link))
            session->setLink(std::nullopt);
        useLink(session, link, action);
        return;
    }
    const QString title = titleOf(*session);
    if (session->fileId()) {
        setLinkProgress(tr("Getting the link…"));
        // The task is not awaited: a QCoro coroutine starts at once and carries on by itself after
        // its task object is gone.
        runShareLink(session, *session->fileId(), std::move(action));
        return;
    }
    if (waitsInOutbox(*session)) {
        m_recordings->show(waitingMessage(title), true);
        return;
    }
    // A capture's first upload belongs to the capture hub, unless the service has already reported
    // the drive copy gone; then the library goes on to upload it itself.
    if (session->isCapture() && !wasGone(session)) {
        m_recordings->show(stillUploadingMessage(title), true);
        return;
    }

    // Pending edits must reach the file before it is copied. The version is read before the copy
    // too, so an edit made later counts as newer: copied at version 7 and edited to 8 during the
    // upload, the session is seen as out of date in runUpload().
    m_editor->flushSave();
    const qint64 version = session->editVersion();
    const std::optional<QString> temp = platform::Files::privateTempDir();
    const QString name = platform::Files::isSafeComponent(session->name()) ? session->name()
                                                                            : QFileInfo(session->file()).fileName();
    QString folder;
    QString copy;
    bool made = false;
    if (temp && platform::Files::isSafeComponent(name)) {
        // A folder of its own for each upload lets the copy keep the screenshot's name without
        // clashing, and the editor can go on writing the original while the copy is read.
        folder = *temp + u'/' + uploadFolderPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
        copy = folder + u'/' + name;
        QString error;
        made = platform::Files::ensurePrivateDir(folder, 0700, &error)
               && platform::Files::copyNoReplace(session->file(), copy, &error);
        if (!made)
            appLog(QStringLiteral("screenshot: couldn't copy for upload: %1").arg(error));
    }
    if (!made) {
        // The folder may exist although the copy failed. An empty path means none was chosen, and
        // QDir would take it as the current directory, which must not be removed.
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
        m_recordings->show(tr("Couldn't read “%1”.").arg(title), true);
        return;
    }
    setLinkProgress(tr("Uploading to Nuvaro…"));
    runUpload(session, folder, copy, version, std::move(action));
}

// The parameters are taken by value because the coroutine outlives the call that started it; a
// reference could dangle after the first wait.
QCoro::Task<> LibraryModel::runShareLink(std::shared_ptr<ScreenshotSession> session, QString fileId,
                                         LinkAction action)
{
    QPointer<LibraryModel> self = this;
    const RecordingsAPI share = m_share;
    RecordingsResult<QUrl> link = co_await share.shareLink(fileId);
    // The window's model may have been destroyed during the wait, so no member is touched before
    // this test.
    if (!self)
        co_return;
    setLinkProgress(std::nullopt);
    if (!link.ok()) {
        if (isGoneCode(link.error())) {
            // Without a file id, and with the session remembered as gone, the next press passes
            // both earlier branches of withScreenshotLink() and reaches the upload, unless the
            // file waits in the outbox.
            session->setFileId(std::nullopt);
            rememberGone(session);
            m_recordings->show(goneMessage(titleOf(*session)), true);
        } else {
            linkFailed(link.error());
        }
        co_return;
    }
    session->setLink(link.value());
    useLink(session, link.value(), action);
}

QCoro::Task<> LibraryModel::runUpload(std::shared_ptr<ScreenshotSession> session, QString folder, QString copy,
                                      qint64 version, LinkAction action)
{
    QPointer<LibraryModel> self = this;
    const std::shared_ptr<capture::CaptureAPI> api = m_api;
    const RecordingsAPI share = m_share;
    const capture::CaptureKind kind = capture::CaptureKind::Screenshot;
    capture::CaptureResult<capture::CaptureAPI::Uploaded> uploaded = co_await api->uploadCapture(copy, kind);
    // Filled only when the upload succeeded, so it may be read only after uploaded.ok() has been
    // tested.
    std::optional<RecordingsResult<QUrl>> link;
    if (uploaded.ok()) {
        const std::optional<QUrl>& given = uploaded.value().link;
        // A usable link that came with the upload saves a second request; otherwise the service is
        // asked for one by file id.
        if (given && RecordingsAPI::isAcceptableURL(*given)) {
            link = RecordingsResult<QUrl>(*given);
        } else {
            const QString fileId = uploaded.value().fileId;
            link = co_await share.shareLink(fileId);
        }
    }
    // Done before the test for the model, so the temporary copy goes after success and failure
    // alike, even if the window is gone.
    QDir(folder).removeRecursively();

    // The drive copy is the session's whatever became of the window.
    if (uploaded.ok()) {
        // Kept even if getting the link failed: the next press then only asks for the link and
        // does not upload again.
        session->setFileId(uploaded.value().fileId);
        session->syncedVersion = version;
        session->setStatus(tr("Saved to %1 · Uploaded to Nuvaro")
                               .arg(screenshots::ScreenshotEditorController::folderName(session->file())));
        // Edits made during the upload are not in the drive copy, so the session is handed to the
        // library's edit hook, if one is set.
        if (session->editVersion() > session->syncedVersion) {
            if (const auto& onEdited = screenshots::ScreenshotLibrary::shared().onEdited)
                onEdited(session);
        }
    }
    if (!self)
        co_return;
    setLinkProgress(std::nullopt);
    if (!uploaded.ok()) {
        linkFailed(uploaded.error());
        co_return;
    }
    if (!link->ok()) {
        linkFailed(link->error());
        co_return;
    }
    session->setLink(link->value());
    useLink(session, link->value(), action);
}

void LibraryModel::linkFailed(const RecordingsFailure& failure)
{
    // A full quota is tested first, because it also has to reach the storage status, and no
    // figures are at hand to pass along. Other failures only show a message.
    if (status::StorageStatus::isQuotaError(failure.description())) {
        m_storage.quotaExceeded(std::nullopt, std::nullopt);
        m_recordings->show(tr("Your Nuvaro storage is full, so the screenshot can't be uploaded."), true);
        return;
    }
    m_recordings->show(tr("Couldn't get the link. ") + RecordingsAPI::describe(failure, kWhat), true);
}

} // namespace nuvaro::library
