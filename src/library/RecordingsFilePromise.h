#pragma once

#include "library/RecordingsAPI.h"

#include <QMimeData>

#include <functional>
#include <optional>

namespace nuvaro::library {

// A recording dragged out before the drive holds it: a drag's data whose
// "text/uri-list" is made only when a receiver asks for it at the drop.
// Then the recording is downloaded with RecordingsAPI::download() into a
// staging folder of its own (mode 0700, one per promise, under the private
// temporary folder), and the answer is the staged file's URI; after a
// failure it is nothing, and `onFailure` hears why. The receiver waits while
// the download runs (the event loop keeps turning, progress goes to
// `onProgress`, and cancel() ends it with nothing); a file is never answered
// before it is complete. Later asks answer the same file without another
// download. Staged copies are removed when the application quits.
class RecordingsFilePromise : public QMimeData {
    Q_OBJECT
public:
    using FailureAction = std::function<void(const RecordingsFailure&)>;
    using ProgressAction = std::function<void(qint64 done, qint64 total)>;

    // The name the receiver gets when the service's is not one safe path
    // component.
    static inline const QString fallbackName = QStringLiteral("Recording.mp4");

    // A promise of the file `fileId`, offered as `name` (the fallback name
    // when `name` is not Files::isSafeComponent()). Without `api` a
    // receiver gets nothing and `onFailure` is not run.
    RecordingsFilePromise(QString name, QString fileId, std::optional<RecordingsAPI> api, FailureAction onFailure);
    ~RecordingsFilePromise() override;

    // The file name offered, extension included.
    const QString& name() const { return m_name; }
    const QString& fileId() const { return m_fileId; }
    // The MIME type of the name's extension; video/mp4 when it has none
    // known.
    QString fileType() const;
    // The staged file once a download finished; empty before.
    const QString& stagedPath() const { return m_stagedPath; }

    void setOnProgress(ProgressAction progress) { m_onProgress = std::move(progress); }
    // Ends a running download; the receiver gets nothing.
    void cancel();

    // The folder every promise stages under.
    static QString stagingRoot();

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    // Downloads once; the staged path, or empty.
    QString deliver() const;

    QString m_name;
    QString m_fileId;
    std::optional<RecordingsAPI> m_api;
    FailureAction m_onFailure;
    ProgressAction m_onProgress;
    platform::CancelToken m_cancel;
    mutable QString m_stagedPath;
    mutable bool m_running = false;
    mutable bool m_failed = false;
};

} // namespace nuvaro::library
