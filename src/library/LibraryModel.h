#pragma once

#include "library/RecordingsAPI.h"
#include "library/RecordingsModel.h"
#include "screenshots/ScreenshotEditorStrip.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::capture {
class CaptureAPI;
} // namespace nuvaro::capture

namespace nuvaro::platform {
class Defaults;
} // namespace nuvaro::platform

namespace nuvaro::screenshots {
class ScreenshotEditorController;
class ScreenshotSession;
} // namespace nuvaro::screenshots

namespace nuvaro::library {

// The model of one library window: the recordings model and the screenshot
// editor side by side, kept exclusive (selecting a recording closes the
// open screenshot, opening a screenshot clears the recording selection),
// the newest screenshot opened when the recordings list finished loading
// empty, the editor's failures and the library's confirmations routed into
// the recordings model's one message bar, and the screenshot share links,
// uploading a screenshot first when nothing else will.
//
// Made closed; opened() when the window shows, closing() when it closes,
// after which it does no more work. Every change signal fires only when its
// value really changed. Main thread only.
class LibraryModel : public QObject {
    Q_OBJECT
public:
    // The screenshot open in the editor.
    struct Screenshot {
        QString url;    // the file's path
        QString title;  // its name without the extension
        QString status; // the editor's status line for it
        friend bool operator==(const Screenshot&, const Screenshot&) = default;
    };

    // Booleans in the standard defaults: whether each section is collapsed.
    static inline const QString recordingsCollapsedKey = QStringLiteral("library.recordingsCollapsed");
    static inline const QString screenshotsCollapsedKey = QStringLiteral("library.screenshotsCollapsed");
    // The upload copies of screenshots nobody uploaded yet live in folders
    // "<prefix><UUID>" of the private temporary folder while they upload.
    static inline const QString uploadFolderPrefix = QStringLiteral("nuvaro_shot_link_");

    // `storage` is told of a full quota and watched for uploads (the
    // process's StorageStatus::shared() in the application); `defaults`
    // holds the collapsed flags (Defaults::standard()). `strip` replaces the
    // editor's film strip of the screenshot folder (tests).
    LibraryModel(std::shared_ptr<capture::CaptureAPI> api, status::StorageStatus& storage,
                 platform::Defaults& defaults, std::unique_ptr<screenshots::ScreenshotEditorStrip> strip = nullptr,
                 QObject* parent = nullptr);
    ~LibraryModel() override;

    RecordingsModel& recordings() const { return *m_recordings; }
    screenshots::ScreenshotEditorController& editor() const { return *m_editor; }
    const std::shared_ptr<capture::CaptureAPI>& api() const { return m_api; }
    platform::Defaults& defaults() const { return m_defaults; }

    // ---- published state ----
    const std::optional<Screenshot>& screenshot() const { return m_screenshot; }
    bool screenshotLoading() const { return m_screenshotLoading; }
    // The number of screenshots in the film strip once it has scanned.
    std::optional<int> screenshotCount() const { return m_screenshotCount; }
    // The progress text of the running link operation; none when idle.
    const std::optional<QString>& linkProgress() const { return m_linkProgress; }
    bool isClosed() const { return m_closed; }

    // ---- the window's life ----
    // Each time the window shows. The first call starts watching the
    // recordings' selection and phase and starts the editor; every call
    // reloads the recordings; a file given is opened (its section expanded,
    // the recordings kept from selecting on their own); the canvas gets the
    // focus.
    void opened(const std::optional<QString>& select = std::nullopt);
    // When the window closes: stops watching, shuts the editor down and
    // closes the recordings model.
    void closing();

    // ---- screenshot actions ----
    // Puts the marked-up picture on the clipboard, "Image copied".
    void copyScreenshotImage();
    // Obtains the open screenshot's share link (uploading the file when
    // nothing else will) and puts it on the clipboard, "Link copied". At
    // most one link operation runs at a time; a press meanwhile does
    // nothing. The link is used only while the same screenshot is open.
    void copyScreenshotLink();
    // Obtains the link as copyScreenshotLink() does and opens it in the
    // browser.
    void openScreenshotOnWeb();

    // The message texts of the link operations ("“<title>” is ...").
    static QString goneMessage(const QString& title);
    static QString waitingMessage(const QString& title);
    static QString stillUploadingMessage(const QString& title);

Q_SIGNALS:
    void screenshotChanged();
    void screenshotLoadingChanged();
    void screenshotCountChanged();
    void linkProgressChanged();

private:
    using LinkAction = std::function<void(const QUrl&)>;

    void editorChanged();
    void pickDefault();
    void setLinkProgress(std::optional<QString> text);
    void withScreenshotLink(LinkAction action);
    void linkFailed(const RecordingsFailure& failure);
    void useLink(const std::shared_ptr<screenshots::ScreenshotSession>& session, const QUrl& link,
                 const LinkAction& action);
    QCoro::Task<> runShareLink(std::shared_ptr<screenshots::ScreenshotSession> session, QString fileId,
                               LinkAction action);
    QCoro::Task<> runUpload(std::shared_ptr<screenshots::ScreenshotSession> session, QString folder,
                            QString copy, qint64 version, LinkAction action);

    std::shared_ptr<capture::CaptureAPI> m_api;
    status::StorageStatus& m_storage;
    platform::Defaults& m_defaults;
    RecordingsAPI m_share;
    std::unique_ptr<RecordingsModel> m_recordings;
    std::unique_ptr<screenshots::ScreenshotEditorController> m_editor;

    std::optional<Screenshot> m_screenshot;
    bool m_screenshotLoading = false;
    std::optional<int> m_screenshotCount;
    std::optional<QString> m_linkProgress;
    QList<QMetaObject::Connection> m_subscriptions;
    bool m_closed = true;
};

} // namespace nuvaro::library
