#include "library/RecordingsFilePromise.h"

#include "platform/Files.h"

#include <QCoreApplication>
#include <QMimeDatabase>
#include <QPointer>

namespace nuvaro::library {

RecordingsFilePromise::RecordingsFilePromise(const QString& name, QString fileId, std::optional<RecordingsAPI> api,
                                             FailureAction onFailure)
    : platform::FilePromise(platform::Files::isSafeComponent(name) ? name : fallbackName,
                            [this](const QString& path) { return download(path); }),
      m_fileId(std::move(fileId)), m_api(std::move(api)), m_onFailure(std::move(onFailure))
{
}

RecordingsFilePromise::~RecordingsFilePromise() { m_cancel.cancel(); }

QString RecordingsFilePromise::fileType() const
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName(), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return QStringLiteral("video/mp4");
    return type.name();
}

bool RecordingsFilePromise::download(const QString& path) const
{
    if (!m_api)
        return false;
    QPointer<const RecordingsFilePromise> self = this;
    std::function<void(qint64, qint64)> progress;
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
    if (result.ok())
        return true;
    if (m_onFailure && !m_cancel.isCancelled())
        m_onFailure(result.error());
    return false;
}

} // namespace nuvaro::library
