#include "library/RecordingsFilePromise.h"

#include "platform/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QPointer>
#include <QUrl>
#include <QUuid>

namespace nuvaro::library {
namespace {

const QString kUriList = QStringLiteral("text/uri-list");

// Staged copies stay until the application quits: a receiver may read the
// file after the drop has ended, and nothing says when it is done.
void removeStagingAtQuit()
{
    static bool registered = false;
    if (registered || !QCoreApplication::instance())
        return;
    registered = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
        const QString root = RecordingsFilePromise::stagingRoot();
        if (!root.isEmpty())
            QDir(root).removeRecursively();
    });
}

} // namespace

RecordingsFilePromise::RecordingsFilePromise(QString name, QString fileId, std::optional<RecordingsAPI> api,
                                             FailureAction onFailure)
    // The promise builds the staged path from the name itself, so a hostile
    // name ("../x", "a/b") must never reach it.
    : m_name(platform::Files::isSafeComponent(name) ? std::move(name) : fallbackName), m_fileId(std::move(fileId)),
      m_api(std::move(api)), m_onFailure(std::move(onFailure))
{
    removeStagingAtQuit();
}

RecordingsFilePromise::~RecordingsFilePromise() { m_cancel.cancel(); }

QString RecordingsFilePromise::fileType() const
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(m_name, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return QStringLiteral("video/mp4");
    return type.name();
}

void RecordingsFilePromise::cancel() { m_cancel.cancel(); }

QString RecordingsFilePromise::stagingRoot()
{
    const std::optional<QString> temp = platform::Files::privateTempDir();
    return temp ? QDir(*temp).filePath(QStringLiteral("recording-drags")) : QString();
}

QStringList RecordingsFilePromise::formats() const { return {kUriList}; }

bool RecordingsFilePromise::hasFormat(const QString& mimeType) const { return mimeType == kUriList; }

QVariant RecordingsFilePromise::retrieveData(const QString& mimeType, QMetaType type) const
{
    Q_UNUSED(type);
    if (mimeType != kUriList)
        return {};
    const QString path = deliver();
    if (path.isEmpty())
        return {};
    // A URI list is CRLF-terminated lines; Qt's own drop side reads it as a
    // list of URLs.
    return QVariant(QList<QVariant>{QUrl::fromLocalFile(path)});
}

QString RecordingsFilePromise::deliver() const
{
    if (!m_stagedPath.isEmpty())
        return m_stagedPath;
    // A receiver that asks again while the first ask still waits, or after a
    // failure, gets nothing rather than a second download.
    if (m_running || m_failed || !m_api)
        return {};
    const QString root = stagingRoot();
    const QString folder = root.isEmpty() ? QString()
                                          : QDir(root).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (folder.isEmpty() || !platform::Files::ensurePrivateDir(root) || !platform::Files::ensurePrivateDir(folder)) {
        m_failed = true;
        if (m_onFailure)
            m_onFailure(capture::CaptureError::file(QStringLiteral("cannot make the staging folder"), EACCES));
        return {};
    }
    const QString path = QDir(folder).filePath(m_name);
    // Claim the name: the folder is new, so anything already there is not ours.
    QFile claim(path);
    if (!claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        m_failed = true;
        if (m_onFailure)
            m_onFailure(capture::CaptureError::file(QStringLiteral("cannot create the staged file"), EEXIST));
        return {};
    }
    claim.close();

    m_running = true;
    QPointer<const RecordingsFilePromise> self = this;
    ProgressAction progress;
    if (m_onProgress) {
        // Transfers report from their own thread; the action runs on ours.
        progress = [self](qint64 done, qint64 total) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, done, total] {
                    if (self && self->m_onProgress)
                        self->m_onProgress(done, total);
                },
                Qt::QueuedConnection);
        };
    }
    const RecordingsAPI api = *m_api;
    RecordingsResult<void> result = QCoro::waitFor(api.download(m_fileId, path, m_cancel, progress));
    m_running = false;
    if (!result.ok()) {
        platform::Files::removeIfPresent(path);
        QDir().rmdir(folder);
        m_failed = true;
        // Cancelled: the user or the receiver gave up, which is no failure
        // to report.
        if (m_onFailure && !m_cancel.isCancelled())
            m_onFailure(result.error());
        return {};
    }
    m_stagedPath = path;
    return m_stagedPath;
}

} // namespace nuvaro::library
