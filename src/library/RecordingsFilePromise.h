#pragma once

#include "library/RecordingsAPI.h"
#include "platform/desktop/FilePromise.h"

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::library {

// A recording dragged out before the drive holds it: a file promise
// (platform::FilePromise) whose file is downloaded with
// RecordingsAPI::download() when a receiver asks for it at the drop. The
// receiver waits while the download runs: the event loop keeps turning, a
// RecordingsCopyWindow shows the progress with Cancel (unless turned off),
// and progress also goes to setOnProgress()'s action. A file is answered
// only once complete. A failure gives the receiver nothing and `onFailure`
// the reason; a cancelled download (Cancel, cancel(), or the promise
// destroyed because the receiver stopped waiting) is no failure to report,
// and leaves no file behind.
class RecordingsFilePromise : public platform::FilePromise {
    Q_OBJECT
public:
    using FailureAction = std::function<void(const RecordingsFailure&)>;
    using ProgressAction = std::function<void(qint64 done, qint64 total)>;

    // The name offered when the service's is not one safe path component
    // (platform::Files::isSafeComponent()).
    static inline const QString fallbackName = QStringLiteral("Recording.mp4");
    // The object name of the progress window, for whoever looks for it.
    static inline const QString copyWindowName = QStringLiteral("recordingsCopyWindow");

    // A promise of the file `fileId`, offered as `name` or the fallback
    // name. Without `api` a receiver gets nothing and `onFailure` is not
    // run.
    RecordingsFilePromise(const QString& name, QString fileId, std::optional<RecordingsAPI> api,
                          FailureAction onFailure);
    ~RecordingsFilePromise() override;

    const QString& name() const { return fileName(); }
    const QString& fileId() const;
    // The MIME type of the name's extension; video/mp4 when none is known.
    QString fileType() const;

    void setOnProgress(ProgressAction progress);
    // Whether the download shows its progress window (on by default).
    void setShowsProgress(bool shows);
    // Ends a running download; the receiver gets nothing.
    void cancel();

private:
    struct Download;
    explicit RecordingsFilePromise(std::shared_ptr<Download> download);
    static bool run(const std::shared_ptr<Download>& download, const QString& path);

    std::shared_ptr<Download> m_download;
};

} // namespace nuvaro::library
