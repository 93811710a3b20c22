// The capture outbox: captures whose upload failed wait in a folder per kind,
// full-quality movies still to be swapped in wait in "replace" with a
// sidecar, and a retry pass sends them. The folders are the only state.
#include "capture/DesktopCapture.h"

#include "platform/AppLog.h"
#include "platform/Files.h"
#include "platform/media/Demuxer.h"
#include "status/StorageStatus.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace nuvaro::capture {

using platform::Files;

namespace {

QString replaceFolder() { return outboxRoot() + QStringLiteral("/replace"); }

// A plain file, not a link (a link could carry a file from anywhere up to
// the drive) and not a folder.
bool isRegularFile(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// The names in `folder` in the file system's own order; none when it is
// missing or unreadable.
QStringList listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Unsorted);
}

// "<name> (n).<ext>", or "<name> (n)" without an extension.
QString numbered(const QString& name, int n)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    return dot > 0 ? name.left(dot) + suffix + name.mid(dot) : name + suffix;
}

std::optional<qint64> sidecarDuration(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15)
        return std::nullopt;
    return qint64(d);
}

// The outbox and `folder` in it made private (0700, an older folder too),
// and `file` made the user's alone (0600) before it goes in.
void privateEntry(const QString& folder, const QString& file)
{
    Files::ensurePrivateDir(outboxRoot());
    Files::ensurePrivateDir(folder);
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

std::optional<QString> DesktopCapture::moveToOutbox(const QString& file, CaptureKind kind)
{
    if (!isRegularFile(file)) {
        appLog(QStringLiteral("capture outbox: nothing to queue at ") + file);
        return std::nullopt;
    }
    const QString folder = outboxRoot() + QLatin1Char('/') + CaptureKinds::rawValue(kind);
    privateEntry(folder, file);
    const QString name = QFileInfo(file).fileName();
    // A capture whose name already waits is queued under the next free
    // number rather than left outside, where no pass would find it.
    constexpr int kMaxNumber = 1000;
    for (int n = 1; n <= kMaxNumber; ++n) {
        const QString target = folder + QLatin1Char('/') + (n == 1 ? name : numbered(name, n));
        QString error;
        if (Files::moveFile(file, target, &error))
            return target;
        if (!QFileInfo::exists(target) && !QFileInfo(target).isSymLink()) {
            appLog(QStringLiteral("capture outbox: could not queue ") + file + QStringLiteral(": ") + error);
            return std::nullopt;
        }
    }
    appLog(QStringLiteral("capture outbox: could not queue ") + file + QStringLiteral(": no free name"));
    return std::nullopt;
}

std::optional<QString> DesktopCapture::moveToReplaceOutbox(const QString& file, const QString& fileId,
                                                           std::optional<qint64> durationMs)
{
    // The id names files here; one that could reach outside the folder
    // makes the movie wait as a new recording instead.
    if (!Files::isSafeComponent(fileId) || fileId.startsWith(QLatin1Char('.')))
        return moveToOutbox(file, CaptureKind::Recording);
    const QString folder = replaceFolder();
    privateEntry(folder, file);
    const QString target = folder + QLatin1Char('/') + fileId + QStringLiteral(".mp4");
    QString error;
    // Renamed over an older movie for the same drive file, so that the newer
    // one wins and neither is ever deleted before the other is in place.
    if (!Files::replaceFile(file, target, &error)) {
        appLog(QStringLiteral("capture outbox: could not queue ") + file + QStringLiteral(": ") + error);
        return std::nullopt;
    }
    QJsonObject sidecar{{QStringLiteral("file_id"), fileId}};
    sidecar.insert(QStringLiteral("duration_ms"), durationMs ? QJsonValue(*durationMs) : QJsonValue(QJsonValue::Null));
    const QString sidecarPath = folder + QLatin1Char('/') + fileId + QStringLiteral(".json");
    if (!Files::writeAtomically(sidecarPath, QJsonDocument(sidecar).toJson(QJsonDocument::Compact), 0600, &error))
        appLog(QStringLiteral("capture outbox: no sidecar for ") + fileId + QStringLiteral(": ") + error);
    return target;
}

std::optional<qint64> DesktopCapture::durationMs(const QString& file)
{
    auto demuxer = platform::media::Demuxer::openFile(file);
    if (!demuxer.ok())
        return std::nullopt;
    const auto length = demuxer.value()->duration();
    if (length <= std::chrono::nanoseconds::zero())
        return std::nullopt;
    return std::llround(double(length.count()) / 1'000'000.0);
}

// An entry that is no regular file is logged and left alone.
static bool isEntryFile(const QString& path)
{
    if (isRegularFile(path))
        return true;
    appLog(QStringLiteral("capture outbox: skipped ") + QFileInfo(path).fileName()
           + QStringLiteral(", not a regular file"));
    return false;
}

bool DesktopCapture::goesOn(const CaptureError& error, const QString& name) const
{
    if (status::StorageStatus::isQuotaError(error))
        reportQuota();
    if (endsPass(error))
        return false;
    appLog(QStringLiteral("capture outbox: kept ") + name + QStringLiteral(", refused: ") + error.description());
    return true;
}

bool DesktopCapture::endsPass(const CaptureError& error)
{
    // Signed out and a full quota fail every entry alike, and a passing
    // failure is best tried again later as a whole; any other permanent
    // refusal belongs to the entry alone.
    return error.isSignedOut() || status::StorageStatus::isQuotaError(error)
        || !CaptureAPI::isPermanentError(error);
}

QCoro::Task<bool> DesktopCapture::retryEntry(QString path, CaptureKind kind)
{
    const QString name = QFileInfo(path).fileName();
    if (!isEntryFile(path))
        co_return true;
    const QPointer<DesktopCapture> self(this);
    const std::shared_ptr<const CaptureAPI> api = m_services.api;
    const auto result = co_await api->uploadCapture(path, kind);
    if (result.ok()) {
        Files::removeIfPresent(path);
        appLog(QStringLiteral("capture outbox: uploaded ") + name);
        if (!self)
            co_return false;
        announceUploaded(name, kind, result.value().link);
        co_return true;
    }
    co_return self && goesOn(result.error(), name);
}

void DesktopCapture::announceUploaded(const QString& name, CaptureKind kind, const std::optional<QUrl>& link)
{
    if (kind == CaptureKind::Recording && m_services.recordingUploaded)
        m_services.recordingUploaded();
    if (!m_services.notify)
        return;
    // The link goes to the clipboard only when the user asks for it: the
    // clipboard may hold the link of the capture that just went up.
    const QString title = kind == CaptureKind::Recording ? QStringLiteral("Recording uploaded")
                                                         : QStringLiteral("Screenshot uploaded");
    if (!link) {
        m_services.notify(title, name + QStringLiteral(" · Saved to Drive"), nullptr);
        return;
    }
    const QString text = link->toString(QUrl::FullyEncoded);
    m_services.notify(title, name + QStringLiteral(" · Click to copy the link"), [text] {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    });
}

QCoro::Task<bool> DesktopCapture::retryReplace(QString path)
{
    const QString name = QFileInfo(path).fileName();
    if (!isEntryFile(path))
        co_return true;
    const QString sidecarPath = path.chopped(4) + QStringLiteral(".json");
    QFile sidecarFile(sidecarPath);
    QJsonObject sidecar;
    // A sidecar is a few dozen bytes; a larger file is no sidecar of ours.
    constexpr qint64 kSidecarMax = 64 * 1024;
    if (isRegularFile(sidecarPath) && sidecarFile.open(QIODevice::ReadOnly) && sidecarFile.size() <= kSidecarMax)
        sidecar = QJsonDocument::fromJson(sidecarFile.read(kSidecarMax)).object();
    sidecarFile.close();
    const QJsonValue id = sidecar.value(QStringLiteral("file_id"));
    if (!id.isString()) {
        // Without its drive file the movie can still go up as a recording of
        // its own; the sidecar stays for whoever looks.
        moveToOutbox(path, CaptureKind::Recording);
        co_return true;
    }
    const QString fileId = id.toString();
    const std::optional<qint64> duration = sidecarDuration(sidecar.value(QStringLiteral("duration_ms")));
    std::shared_ptr<const LiveUploadTransport> transport = m_services.api;
    const QString mime = LiveUpload::mime;
    const std::optional<QString> quality = QStringLiteral("full");
    const LiveUpload::Sleep sleep = m_services.sleep;
    const QPointer<DesktopCapture> self(this);
    const auto result = co_await LiveUpload::replaceFull(transport, fileId, path, duration, mime, quality, sleep);
    if (result.ok()) {
        const LiveUpload::ReplaceOutcome& outcome = result.value();
        const QString text = outcome.kind == LiveUpload::ReplaceOutcome::Kind::Replaced
            ? QStringLiteral("replaced")
            : QStringLiteral("skipped(%1)").arg(outcome.reason);
        appLog(QStringLiteral("capture outbox: full quality ") + text + QStringLiteral(" for ") + fileId);
        Files::removeIfPresent(path);
        Files::removeIfPresent(sidecarPath);
        co_return bool(self);
    }
    co_return self && goesOn(result.error(), name);
}

QCoro::Task<void> DesktopCapture::retryOutbox()
{
    if (m_retrying)
        co_return;
    m_retrying = true;
    // Every entry checks the hub after its await: a pass whose hub went
    // ends there and leaves the rest waiting for the next run.
    const QPointer<DesktopCapture> self(this);
    struct Done {
        const QPointer<DesktopCapture>& hub;
        bool through = false;
        ~Done()
        {
            if (!hub)
                return;
            hub->m_retrying = false;
            if (through)
                hub->m_retryDelay = kRetryFirst;
            else
                hub->scheduleRetry();
        }
    } done{self};

    for (const CaptureKind kind : CaptureKinds::all) {
        const QString folder = outboxRoot() + QLatin1Char('/') + CaptureKinds::rawValue(kind);
        for (const QString& name : listing(folder)) {
            if (name.startsWith(QLatin1Char('.')))
                continue;
            const QString path = folder + QLatin1Char('/') + name;
            const bool goOn = co_await retryEntry(path, kind);
            if (!goOn || !self)
                co_return;
        }
    }
    const QString folder = replaceFolder();
    for (const QString& name : listing(folder)) {
        if (!name.endsWith(QStringLiteral(".mp4")) || name.size() <= 4)
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        const bool goOn = co_await retryReplace(path);
        if (!goOn || !self)
            co_return;
    }
    done.through = true;
}

void DesktopCapture::scheduleRetry()
{
    if (m_retryTimer.isActive())
        return;
    const std::chrono::milliseconds delay = m_retryDelay;
    m_retryDelay = std::min<std::chrono::milliseconds>(m_retryDelay * 2, kRetryLongest);
    // The scheduler drops the task once the hub is gone.
    m_retryTimer = platform::Scheduler::current().after(delay, this, [this] { retryOutbox(); });
}

void DesktopCapture::networkReturned()
{
    m_retryTimer.cancel();
    m_retryDelay = kRetryFirst;
    retryOutbox();
}

} // namespace nuvaro::capture
