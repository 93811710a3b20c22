#pragma once

#include "library/RecordingsAPI.h"
#include "platform/desktop/FilePromise.h"

#include <functional>
#include <optional>

namespace nuvaro::library {

// A recording dragged out before the drive holds it: a file promise
// (platform::FilePromise) whose file is downloaded with
// RecordingsAPI::download() when a receiver asks for it at the drop. The
// receiver waits while the download runs (the event loop keeps turning,
// progress goes to setOnProgress()'s action, cancel() ends it with
// nothing); a file is answered only once complete. A failure gives the
// receiver nothing and `onFailure` the reason; a cancelled download is no
// failure to report.
class RecordingsFilePromise : public platform::FilePromise {
    Q_OBJECT
public:
    using FailureAction = std::function<void(const RecordingsFailure&)>;
    using ProgressAction = std::function<void(qint64 done, qint64 total)>;

    // The name offered when the service's is not one safe path component
    // (platform::Files::isSafeComponent()).
    static inline const QString fallbackName = QStringLiteral("Recording.mp4");

    // A promise of the file `fileId`, offered as `name` or the fallback
    // name. Without `api` a receiver gets nothing and `onFailure` is not
    // run.
    RecordingsFilePromise(const QString& name, QString fileId, std::optional<RecordingsAPI> api,
                          FailureAction onFailure);
    ~RecordingsFilePromise() override;

    const QString& name() const { return fileName(); }
    const QString& fileId() const { return m_fileId; }
    // The MIME type of the name's extension; video/mp4 when none is known.
    QString fileType() const;

    void setOnProgress(ProgressAction progress) { m_onProgress = std::move(progress); }
    // Ends a running download; the receiver gets nothing.
    void cancel() { m_cancel.cancel(); }

private:
    bool download(const QString& path) const;

    QString m_fileId;
    std::optional<RecordingsAPI> m_api;
    FailureAction m_onFailure;
    ProgressAction m_onProgress;
    platform::CancelToken m_cancel;
};

} // namespace nuvaro::library
