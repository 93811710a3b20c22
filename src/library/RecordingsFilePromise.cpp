/*
 * Delivers a dragged recording by downloading it when the drop target asks for the file. The base
 * class gets a writer that calls run(), which holds its caller in a nested event loop while the
 * progress window and its Cancel button keep working. The promise and the writer share one
 * Download, so the setters and cancel() act on a transfer through it. The progress action is
 * looked up at each report, so it can be replaced midway.
 */
#include "library/RecordingsFilePromise.h"

#include "library/RecordingsCopyWindow.h"
#include "platform/Files.h"

#include <QCoreApplication>
#include <QMimeDatabase>
#include <QPointer>

namespace nuvaro::library {

// What a download needs, shared with the writer: the promise may be
// destroyed while the download runs (the drag let go of it), and the
// writer then finishes on this alone.
struct RecordingsFilePromise::Download {
    QString name;
    QString fileId;
    std::optional<RecordingsAPI> api;
    FailureAction onFailure;
    ProgressAction onProgress;
    platform::CancelToken cancel;
    bool showsProgress = true;
};

RecordingsFilePromise::RecordingsFilePromise(const QString& name, QString fileId, std::optional<RecordingsAPI> api,
                                             FailureAction onFailure)
    : RecordingsFilePromise(std::make_shared<Download>(Download{
                                platform::Files::isSafeComponent(name) ? name : fallbackName, std::move(fileId),
                                std::move(api), std::move(onFailure), {}, {}, true}))
{
}

// The base is initialised before the members, so the writer copies the shared pointer while it is
// still set; only then does m_download take it by move.
RecordingsFilePromise::RecordingsFilePromise(std::shared_ptr<Download> download)
    : platform::FilePromise(download->name,
                            [download](const QString& path) { return run(download, path); }),
      m_download(std::move(download))
{
}

// A receiver that stopped waiting lets the drag go: its download ends.
RecordingsFilePromise::~RecordingsFilePromise() { m_download->cancel.cancel(); }

const QString& RecordingsFilePromise::fileId() const { return m_download->fileId; }

void RecordingsFilePromise::setOnProgress(ProgressAction progress) { m_download->onProgress = std::move(progress); }

// run() reads this once as it starts, so a change during a transfer neither opens nor closes the
// window.
void RecordingsFilePromise::setShowsProgress(bool shows) { m_download->showsProgress = shows; }

void RecordingsFilePromise::cancel() { m_download->cancel.cancel(); }

QString RecordingsFilePromise::fileType() const
{
    // The file need not exist yet, so the name alone is matched: "clip.webm" gives video/webm,
    // while a plain "clip" gives the default type and so video/mp4.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName(), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return QStringLiteral("video/mp4");
    return type.name();
}

bool RecordingsFilePromise::run(const std::shared_ptr<Download>& download, const QString& path)
{
    if (!download->api)
        return false;
    std::unique_ptr<RecordingsCopyWindow> window;
    if (download->showsProgress) {
        window = std::make_unique<RecordingsCopyWindow>(download->name);
        window->setObjectName(copyWindowName);
        window->onCancel = [cancel = download->cancel] { cancel.cancel(); };
        window->show();
    }
    // Reports still queued when the window goes find a null pointer here, and the weak pointer
    // keeps them from prolonging the download's life.
    QPointer<RecordingsCopyWindow> shown = window.get();
    std::weak_ptr<Download> weak = download;
    // Transfers report from their own thread; the window and the action
    // hear it on ours.
    auto progress = [shown, weak](qint64 done, qint64 total) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shown, weak, done, total] {
                if (shown)
                    shown->setProgress(done, total);
                if (const auto alive = weak.lock(); alive && alive->onProgress)
                    alive->onProgress(done, total);
            },
            Qt::QueuedConnection);
    };
    const RecordingsAPI api = *download->api;
    const platform::CancelToken cancel = download->cancel;
    RecordingsResult<void> result = QCoro::waitFor(api.download(download->fileId, path, cancel, progress));
    // Removed before onFailure runs, so no progress window stays up while the failure is handled.
    window.reset();
    if (result.ok() && !cancel.isCancelled())
        return true;
    if (download->onFailure && !cancel.isCancelled())
        download->onFailure(result.error());
    return false;
}

} // namespace nuvaro::library
