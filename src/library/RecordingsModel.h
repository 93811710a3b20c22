#pragma once

#include "library/RecordingsAPI.h"
#include "library/RecordingsGate.h"
#include "library/RecordingsItem.h"
#include "platform/Async.h"
#include "platform/Scheduler.h"
#include "platform/media/MoviePlayer.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QMimeData;

namespace nuvaro::status {
class StorageStatus;
} // namespace nuvaro::status

namespace nuvaro::library {

// The recordings half of the library window: the list as the service
// reports it, the selection and its player, poster frames and lengths,
// renaming, share links, drag-out, and the window's one message bar.
//
// Every change signal fires only when its value really changed. Work runs in
// coroutines that hold the model weakly and, after every wait, check that
// their result is still wanted (`closed`, the list and player generations,
// the still-selected id); cancelling them is only a request. Times come from
// platform::Clock::current() and delays from platform::Scheduler::current().
// Main thread only.
class RecordingsModel : public QObject {
    Q_OBJECT
public:
    struct Phase {
        enum class Kind { Loading, Ready, Failed, SignedOut };
        Kind kind = Kind::Loading;
        QString text; // Failed: the reason
        friend bool operator==(const Phase&, const Phase&) = default;
    };
    struct Stage {
        enum class Kind { None, Loading, Ready, Failed };
        Kind kind = Kind::None;
        QString text; // Failed: the reason
        friend bool operator==(const Stage&, const Stage&) = default;
    };
    struct Notice {
        QString text;
        bool isError = false;
        friend bool operator==(const Notice&, const Notice&) = default;
    };

    static constexpr std::chrono::milliseconds kErrorNoticeTime{8000};
    static constexpr std::chrono::milliseconds kConfirmationTime{2500};
    static constexpr std::chrono::milliseconds kUploadWatchInterval{2000};
    static constexpr std::chrono::milliseconds kStaleAfter{10000};
    static constexpr std::chrono::milliseconds kPosterRetryAfter{30000};
    static constexpr int kPlayLinkSeconds = 3600;
    static constexpr int kPosterLinkSeconds = 900;

    // `storage` is watched for uploads while the window is open (the
    // process's StorageStatus::shared() in the application). Reads the
    // stored lengths once; starts no work.
    RecordingsModel(std::shared_ptr<const capture::LiveUploadTransport> transport, status::StorageStatus& storage,
                    QObject* parent = nullptr);
    ~RecordingsModel() override;

    // ---- published state ----
    const Phase& phase() const { return m_phase; }
    const QList<RecordingsItem>& items() const { return m_items; }
    const std::optional<QString>& selectedID() const { return m_selectedID; }
    // The listed item with selectedID(), if any.
    std::optional<RecordingsItem> selected() const;
    const QHash<QString, QImage>& thumbnails() const { return m_thumbnails; }
    const QHash<QString, double>& durations() const { return m_durations; }
    // The poster and the length of the content `key` (RecordingsItem::
    // cacheKey()), when known.
    std::optional<QImage> thumbnail(const QString& key) const;
    std::optional<double> duration(const QString& key) const;
    const Stage& stage() const { return m_stage; }
    // The selected recording's player once its link arrived; null otherwise.
    platform::media::MoviePlayer* player() const { return m_player; }
    const std::optional<QString>& renamingID() const { return m_renamingID; }
    const QString& renameText() const { return m_renameText; }
    void setRenameText(const QString& text);
    const std::optional<QString>& renameError() const { return m_renameError; }
    const QSet<QString>& savingName() const { return m_savingName; }
    const QSet<QString>& resolvingLink() const { return m_resolvingLink; }
    const std::optional<Notice>& notice() const { return m_notice; }

    bool isClosed() const { return m_closed; }
    // While true, applying a list never selects a recording on its own.
    bool holdSelection() const { return m_holdSelection; }
    void setHoldSelection(bool hold) { m_holdSelection = hold; }
    const RecordingsAPI& api() const { return m_api; }

    // ---- the window's life ----
    // Clears `closed`, fetches the list, starts the 2 s upload watch (one
    // fetch when uploads go from running to none).
    void opened();
    // Stops all work and the player; the list, selection, posters, lengths,
    // notice, links and drag locations stay. Until opened(), reload(),
    // show() and requestThumbnail() do nothing and late results are dropped.
    void closing();
    // Fetches the list again. Only the newest fetch's result is applied.
    // First fetch failing: phase Failed; failing with items shown: an error
    // notice, list kept; signed out: everything cleared, phase SignedOut.
    void reload();
    // reload() when the last fetch began more than 10 s ago.
    void refreshIfStale();

    // ---- selection and player ----
    // Selects a listed recording and prepares its player; the selected one
    // or an unlisted id changes nothing.
    void select(const QString& id);
    void deselect();
    // Prepares the player again from the start.
    void retryPlayback();

    // ---- posters ----
    // Makes sure the item's poster is on its way: one task per cache key, a
    // poster on disk without a permit, at most two generated at once, and
    // nothing for 30 s after a failure.
    void requestThumbnail(const RecordingsItem& item);

    // ---- message bar ----
    // Errors stay 8 s, confirmations 2.5 s; a newer message is never removed
    // by an older one's timer. Dropped while closed.
    void show(const QString& text, bool isError);
    void dismissNotice();

    // ---- renaming ----
    // Opens the name field of a listed recording that is not being saved,
    // with its stem.
    void beginRename(const QString& id);
    void cancelRename();
    // Checks the field's text with RecordingsName::validate() and saves an
    // acceptable name (one save per recording at a time). On success the
    // row is replaced in place (its creation time kept), its drag location
    // forgotten and the drive's working set signalled; on failure the
    // message goes under the field, or to the message bar once the field
    // closed, and the list is fetched again unless it was a network or
    // signed-out failure.
    void commitRename();

    // ---- links ----
    // Copies the share link as plain text to the clipboard, "Link copied".
    // One fetch per recording at a time; a link is fetched once and kept;
    // one that arrives after another selection is kept, not used.
    void copyLink(const QString& id);
    // Opens the share link in the browser.
    void openOnWeb(const QString& id);
    // Puts `link` on the clipboard as plain text, "Link copied" (the
    // library's screenshot links too).
    void copyLinkToClipboard(const QUrl& link);

    // ---- drag-out ----
    // Asks the drive host where the recording shows in the mount.
    void prepareDrag(const QString& id);
    // What a drag of the recording carries: none for an unlisted id; its
    // file in the mount when the host reported one that exists; else a
    // RecordingsFilePromise named after it (failures become the notice
    // "Couldn't copy “<stem>”: <reason>").
    std::unique_ptr<QMimeData> dragWriter(const QString& id);
    // The drive location last reported for the id.
    std::optional<QString> localPath(const QString& id) const;

Q_SIGNALS:
    void phaseChanged();
    void itemsChanged();
    void selectedIDChanged();
    void thumbnailsChanged();
    void durationsChanged();
    void stageChanged();
    void playerChanged();
    void renameChanged(); // renamingID, renameText or renameError
    void savingNameChanged();
    void resolvingLinkChanged();
    void noticeChanged();
    // A drive location lookup answered (tests; views need not follow it).
    void localPathChanged(const QString& id);
    // A fetched list was applied or a fetch failed (tests).
    void loadFinished();

private:
    // The listed item with `id`, or null.
    const RecordingsItem* listed(const QString& id) const;
    void setPhase(Phase phase);
    void setItems(QList<RecordingsItem> items);
    void setSelectedID(std::optional<QString> id);
    void setStage(Stage stage);
    void setNotice(std::optional<Notice> notice);
    void setRenamingID(std::optional<QString> id);
    void setRenameError(std::optional<QString> error);
    void clearRenameState();
    void apply(QList<RecordingsItem> list);
    void preparePlayer(std::optional<double> resumeAt);
    void dropPlayer();
    void setDuration(double seconds, const QString& key);
    void uploadTick();
    void withLink(const QString& id, bool copy);
    void useLink(const QUrl& link, bool copy);

    QCoro::Task<> runLoad(qint64 generation, platform::CancelToken cancel);
    QCoro::Task<> runPlayer(qint64 generation, QString id, QString key, std::optional<double> resumeAt,
                            platform::CancelToken cancel);
    QCoro::Task<> runThumbnail(RecordingsItem item, QString key, platform::CancelToken cancel);
    QCoro::Task<> runRename(RecordingsItem item, QString newName);
    QCoro::Task<> runLink(QString id, bool copy);

    RecordingsAPI m_api;
    status::StorageStatus& m_storage;
    RecordingsGate m_gate{2};

    Phase m_phase;
    QList<RecordingsItem> m_items;
    std::optional<QString> m_selectedID;
    QHash<QString, QImage> m_thumbnails;
    QHash<QString, double> m_durations;
    Stage m_stage;
    QPointer<platform::media::MoviePlayer> m_player;
    std::optional<QString> m_renamingID;
    QString m_renameText;
    std::optional<QString> m_renameError;
    QSet<QString> m_savingName;
    QSet<QString> m_resolvingLink;
    std::optional<Notice> m_notice;

    bool m_closed = false;
    qint64 m_loadGeneration = 0;
    std::optional<platform::CancelToken> m_loadTask;
    QDateTime m_lastLoad;
    qint64 m_playerGeneration = 0;
    std::optional<platform::CancelToken> m_playerTask;
    QHash<QString, platform::CancelToken> m_thumbTasks;
    QHash<QString, QDateTime> m_thumbRetryAfter;
    QHash<QString, QUrl> m_links;
    QHash<QString, QString> m_localPaths;
    platform::Scheduler::Handle m_noticeTask;
    std::optional<platform::Scheduler::Handle> m_uploadWatch;
    bool m_wasUploading = false;
    bool m_holdSelection = false;
};

} // namespace nuvaro::library
