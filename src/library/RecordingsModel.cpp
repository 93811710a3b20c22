/*
 * Holds the state behind the recordings window and carries out its operations: loading the list,
 * selecting and playing, fetching posters, renaming, sharing and dragging out. State changes go
 * through small setters that signal, and the views read the model again on each signal. Network
 * work runs in coroutines that hold the model through a QPointer, since it may be closed or
 * destroyed while they wait. Generation counters and ids tell them whether their result is still
 * wanted. opened() must come before other work, because a closed model refuses to load, play or
 * show messages.
 */
#include "library/RecordingsModel.h"

#include "common/DriveSignal.h"
#include "library/RecordingsFilePromise.h"
#include "library/RecordingsName.h"
#include "library/RecordingsThumbnailer.h"
#include "platform/fileprovider/DomainManager.h"
#include "platform/media/MoviePlayer.h"
#include "status/StorageStatus.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>

#include <cmath>

namespace nuvaro::library {

using platform::CancelToken;
using platform::Clock;
using platform::Scheduler;
using platform::media::MoviePlayer;

namespace {

const QString kWhat = QStringLiteral("recording");

QString quoted(const QString& stem) { return QStringLiteral("“%1”").arg(stem); }

// A save failure that says nothing about the list: fetching it again would
// only fail the same way.
// Stores `value` in `field`; true when that changed it.
template <typename T>
bool assign(T& field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

// runRename() asks this after a failed save, and reloads the list for the failures not named here.
bool leavesListAlone(const RecordingsFailure& failure)
{
    const capture::CaptureError* error = failure.capture();
    return RecordingsAPI::isSignedOut(failure) || (error && error->kind() == capture::CaptureError::Kind::Network);
}

} // namespace

RecordingsModel::RecordingsModel(std::shared_ptr<const capture::LiveUploadTransport> transport,
                                 status::StorageStatus& storage, QObject* parent)
    : QObject(parent), m_api(std::move(transport)), m_storage(storage),
      m_durations(RecordingsThumbnailer::loadDurations())
{
}

RecordingsModel::~RecordingsModel()
{
    // Deleted here while the model's members still exist; as a child object it would go only after
    // they had been destroyed.
    if (m_player)
        delete m_player.data();
}

// The pointer leads into m_items and holds only until the list changes. Callers copy what they
// need before they call a setter or wait.
const RecordingsItem* RecordingsModel::listed(const QString& id) const
{
    const auto it = std::find_if(m_items.cbegin(), m_items.cend(), [&](const RecordingsItem& item) { return item.id == id; });
    return it == m_items.cend() ? nullptr : &*it;
}

// Returns a copy, which outlives a replaced list, and nothing when the selected id is no longer
// listed. apply() relies on both.
std::optional<RecordingsItem> RecordingsModel::selected() const
{
    const RecordingsItem* item = m_selectedID ? listed(*m_selectedID) : nullptr;
    return item ? std::optional<RecordingsItem>(*item) : std::nullopt;
}

std::optional<QImage> RecordingsModel::thumbnail(const QString& key) const
{
    const auto found = m_thumbnails.constFind(key);
    return found == m_thumbnails.constEnd() ? std::nullopt : std::optional<QImage>(*found);
}

std::optional<double> RecordingsModel::duration(const QString& key) const
{
    const auto found = m_durations.constFind(key);
    return found == m_durations.constEnd() ? std::nullopt : std::optional<double>(*found);
}

// ---- setters that signal only real changes ----

void RecordingsModel::setPhase(Phase phase)
{
    if (assign(m_phase, std::move(phase)))
        Q_EMIT phaseChanged();
}

void RecordingsModel::setItems(QList<RecordingsItem> items)
{
    if (assign(m_items, std::move(items)))
        Q_EMIT itemsChanged();
}

void RecordingsModel::setSelectedID(std::optional<QString> id)
{
    if (assign(m_selectedID, std::move(id)))
        Q_EMIT selectedIDChanged();
}

void RecordingsModel::setStage(Stage stage)
{
    if (assign(m_stage, std::move(stage)))
        Q_EMIT stageChanged();
}

void RecordingsModel::setNotice(std::optional<Notice> notice)
{
    if (assign(m_notice, std::move(notice)))
        Q_EMIT noticeChanged();
}

void RecordingsModel::setRenamingID(std::optional<QString> id)
{
    if (assign(m_renamingID, std::move(id)))
        Q_EMIT renameChanged();
}

void RecordingsModel::setRenameError(std::optional<QString> error)
{
    if (assign(m_renameError, std::move(error)))
        Q_EMIT renameChanged();
}

void RecordingsModel::setRenameText(const QString& text)
{
    // This check ends the circle between the field and the model: typing sets the text, the signal
    // refreshes the header, and an equal text signals nothing more.
    if (m_renameText == text)
        return;
    m_renameText = text;
    Q_EMIT renameChanged();
}

void RecordingsModel::clearRenameState()
{
    // The id goes first, so a listener sees the rename closed before its error disappears. The
    // typed text stays, as beginRename() replaces it.
    setRenamingID(std::nullopt);
    setRenameError(std::nullopt);
}

// ---- the window's life ----

void RecordingsModel::opened()
{
    // Must come before reload(), which does nothing while the model is closed.
    m_closed = false;
    reload();
    // Opening again while open reloads the list but keeps the watch already running.
    if (m_uploadWatch)
        return;
    // Records the present state, so the first tick reacts only to a change since opening.
    m_wasUploading = m_storage.uploads().has_value();
    m_uploadWatch = Scheduler::current().every(kUploadWatchInterval, this, [this] { uploadTick(); });
}

void RecordingsModel::uploadTick()
{
    const bool uploading = m_storage.uploads().has_value();
    // Reloads once when uploads end, not on each idle tick: for busy, busy, idle, idle the third
    // tick reloads and the fourth does not.
    if (m_wasUploading && !uploading)
        reload();
    m_wasUploading = uploading;
}

void RecordingsModel::closing()
{
    // Set first, so that work set off by the signals below, and coroutines resuming later, find
    // the model closed. The list and the selection are kept for the next opening.
    m_closed = true;
    if (m_uploadWatch) {
        m_uploadWatch->cancel();
        m_uploadWatch.reset();
    }
    if (m_loadTask)
        m_loadTask->cancel();
    if (m_playerTask)
        m_playerTask->cancel();
    m_noticeTask.cancel();
    for (const CancelToken& task : std::as_const(m_thumbTasks))
        task.cancel();
    m_thumbTasks.clear();
    dropPlayer();
    setStage({});
    setRenamingID(std::nullopt);
}

void RecordingsModel::reload()
{
    if (m_closed)
        return;
    // Only the newest load may deliver. If load 4 starts while load 3 still waits, 3 finds the
    // counter at 4 when it resumes and leaves without touching anything.
    const qint64 generation = ++m_loadGeneration;
    // Counts from the start of the attempt, so a failed load also holds off refreshIfStale().
    m_lastLoad = Clock::current().now();
    // Only an empty list goes back to the initial phase; a list already shown stays visible while
    // it is refreshed.
    if (m_items.isEmpty())
        setPhase({});
    if (m_loadTask)
        m_loadTask->cancel();
    CancelToken cancel;
    m_loadTask = cancel;
    runLoad(generation, cancel);
}

QCoro::Task<> RecordingsModel::runLoad(qint64 generation, CancelToken cancel)
{
    QPointer<RecordingsModel> self = this;
    // The coroutine keeps its own copy, so the call does not depend on the model staying alive
    // while it waits.
    const RecordingsAPI api = m_api;
    RecordingsResult<QList<RecordingsItem>> result = co_await api.recordings(cancel);
    // The pointer is tested first, because the other checks read members. A load overtaken by a
    // newer one must also leave m_loadTask alone, which by then belongs to the newer one.
    if (!self || self->m_closed || self->m_loadGeneration != generation)
        co_return;
    m_loadTask.reset();
    if (result.ok()) {
        apply(result.value());
    } else if (RecordingsAPI::isSignedOut(result.error())) {
        // Nothing of the signed-out account may stay on show, so the list, selection, rename and
        // player go before the phase changes.
        setItems({});
        setSelectedID(std::nullopt);
        clearRenameState();
        dropPlayer();
        setStage({});
        setPhase({Phase::Kind::SignedOut, {}});
    } else if (!m_items.isEmpty()) {
        // A failed refresh keeps the old list and reports in the message bar; with no list to
        // keep, the failure becomes the phase itself.
        show(tr("Couldn't refresh your recordings. ") + RecordingsAPI::describe(result.error(), kWhat), true);
    } else {
        setPhase({Phase::Kind::Failed, RecordingsAPI::describe(result.error(), kWhat)});
    }
    Q_EMIT loadFinished();
}

void RecordingsModel::refreshIfStale()
{
    // An invalid time means that no load has been started yet.
    if (!m_lastLoad.isValid() || m_lastLoad.msecsTo(Clock::current().now()) > kStaleAfter.count())
        reload();
}

void RecordingsModel::apply(QList<RecordingsItem> list)
{
    // Taken before setItems(), since selected() looks the id up in the current list.
    const std::optional<RecordingsItem> previous = selected();
    setItems(list);
    setPhase({Phase::Kind::Ready, {}});

    // New content means a new key, so the poster and length of the old content go along with those
    // of removed recordings.
    QSet<QString> keys;
    for (const RecordingsItem& item : list)
        keys.insert(item.cacheKey());
    bool thumbsRemoved = false;
    for (auto it = m_thumbnails.begin(); it != m_thumbnails.end();) {
        if (keys.contains(it.key())) {
            ++it;
        } else {
            it = m_thumbnails.erase(it);
            thumbsRemoved = true;
        }
    }
    if (thumbsRemoved)
        Q_EMIT thumbnailsChanged();
    const qsizetype before = m_durations.size();
    for (auto it = m_durations.begin(); it != m_durations.end();)
        it = keys.contains(it.key()) ? std::next(it) : m_durations.erase(it);
    // These loops only remove, so an equal size means nothing changed and no save is needed.
    if (m_durations.size() != before) {
        RecordingsThumbnailer::saveDurations(m_durations);
        Q_EMIT durationsChanged();
    }
    RecordingsThumbnailer::prune(keys);

    // A rename cannot go on for a recording that has gone from the list.
    if (m_renamingID && !listed(*m_renamingID))
        clearRenameState();

    // A selection still listed is kept; otherwise the first recording takes over. With "b"
    // selected and a new list of "a" and "c", "a" is chosen, or nothing while m_holdSelection is
    // set.
    std::optional<RecordingsItem> next = selected();
    if (!next && !list.isEmpty() && !m_holdSelection)
        next = list.first();

    const std::optional<QString> nextID = next ? std::optional<QString>(next->id) : std::nullopt;
    // The selection moved, so the rename ends and the new recording starts from the beginning.
    if (nextID != m_selectedID) {
        clearRenameState();
        setSelectedID(nextID);
        preparePlayer(std::nullopt);
        return;
    }
    // The same recording has new content. The player is rebuilt at its old position only when it
    // is not running, so playback is not interrupted.
    if (previous && next && previous->contentVersion != next->contentVersion && (!m_player || m_player->rate() == 0))
        preparePlayer(m_player ? std::optional<double>(m_player->position()) : std::nullopt);
}

// ---- selection and player ----

void RecordingsModel::select(const QString& id)
{
    // Choosing the selected recording again changes nothing, so beginRename() and withLink() can
    // call this without restarting playback.
    if (m_selectedID == id)
        return;
    if (!listed(id))
        return;
    clearRenameState();
    setSelectedID(id);
    preparePlayer(std::nullopt);
}

void RecordingsModel::deselect()
{
    if (!m_selectedID)
        return;
    clearRenameState();
    setSelectedID(std::nullopt);
    dropPlayer();
    setStage({});
}

// Goes through the whole preparation again, signed link included, instead of reusing the failed
// player.
void RecordingsModel::retryPlayback() { preparePlayer(std::nullopt); }

void RecordingsModel::preparePlayer(std::optional<double> resumeAt)
{
    // Dropping the old player also raises m_playerGeneration, so it must happen before the counter
    // is handed to runPlayer().
    dropPlayer();
    const std::optional<RecordingsItem> item = selected();
    if (m_closed || !item) {
        setStage({});
        return;
    }
    setStage({Stage::Kind::Loading, {}});
    CancelToken cancel;
    m_playerTask = cancel;
    runPlayer(m_playerGeneration, item->id, item->cacheKey(), resumeAt, cancel);
}

QCoro::Task<> RecordingsModel::runPlayer(qint64 generation, QString id, QString key, std::optional<double> resumeAt,
                                         CancelToken cancel)
{
    QPointer<RecordingsModel> self = this;
    const RecordingsAPI api = m_api;
    RecordingsResult<QUrl> url = co_await api.signedURL(id, kPlayLinkSeconds, false, cancel);
    // The link is useless if the window closed, another preparation began, or the selection moved
    // during the wait.
    if (!self || m_closed || m_playerGeneration != generation || m_selectedID != id)
        co_return;
    m_playerTask.reset();
    if (!url.ok()) {
        setStage({Stage::Kind::Failed, RecordingsAPI::describe(url.error(), kWhat)});
        co_return;
    }
    auto* player = new MoviePlayer(url.value(), this);
    // A position that is NaN or infinite is ignored, and playback then begins at the start.
    if (resumeAt && std::isfinite(*resumeAt))
        player->seek(*resumeAt);
    // The handler holds the player weakly, so that it does not touch one already deleted.
    const QPointer<MoviePlayer> watched = player;
    auto onStatus = [this, generation, key, watched](MoviePlayer::Status status) {
        // A report from a player that has since been replaced must not change the stage of the
        // present one.
        if (m_playerGeneration != generation)
            return;
        if (status == MoviePlayer::Status::Failed) {
            setStage({Stage::Kind::Failed, tr("This recording couldn't be played. Check your connection and try again.")});
        } else if (status == MoviePlayer::Status::Ready) {
            setStage({Stage::Kind::Ready, {}});
            if (watched) {
                if (const std::optional<double> length = watched->duration())
                    setDuration(*length, key);
            }
        }
    };
    connect(player, &MoviePlayer::statusChanged, this, onStatus);
    // Stored before the signal, so listeners find the new player when they ask for it.
    m_player = player;
    Q_EMIT playerChanged();
    // The player may have reached its status before the connection was made, so the current one is
    // handled once by hand. A status that is neither Ready nor Failed leaves the stage at Loading.
    onStatus(player->status());
}

void RecordingsModel::dropPlayer()
{
    // Raised even when there is no player yet, because a runPlayer() still waiting for its link
    // has to become outdated as well.
    ++m_playerGeneration;
    if (m_playerTask) {
        m_playerTask->cancel();
        m_playerTask.reset();
    }
    if (!m_player)
        return;
    MoviePlayer* player = m_player;
    // The member is cleared and the signals cut before clear(), so nothing the old player reports
    // while stopping reaches the model.
    m_player = nullptr;
    disconnect(player, nullptr, this, nullptr);
    player->clear();
    // Deletion waits for the event loop, in case this call came from one of the player's own
    // signals.
    player->deleteLater();
    Q_EMIT playerChanged();
}

// ---- posters and lengths ----

void RecordingsModel::requestThumbnail(const RecordingsItem& item)
{
    const QString key = item.cacheKey();
    // Views may ask as often as they like: a poster already held or on its way starts no second
    // task.
    if (m_closed || m_thumbnails.contains(key) || m_thumbTasks.contains(key))
        return;
    // After a failure the key rests until its retry time has passed; at exactly that time it still
    // waits.
    if (const auto retry = m_thumbRetryAfter.constFind(key);
        retry != m_thumbRetryAfter.cend() && !(*retry < Clock::current().now()))
        return;
    CancelToken cancel;
    m_thumbTasks.insert(key, cancel);
    runThumbnail(item, key, cancel);
}

QCoro::Task<> RecordingsModel::runThumbnail(RecordingsItem item, QString key, CancelToken cancel)
{
    QPointer<RecordingsModel> self = this;
    std::optional<QImage> cached = co_await RecordingsThumbnailer::cached(key);
    // A cached poster needs neither a link nor a permit, so it bypasses the gate.
    if (cached) {
        if (self && !m_closed) {
            m_thumbTasks.remove(key);
            m_thumbnails.insert(key, *cached);
            Q_EMIT thumbnailsChanged();
        }
        co_return;
    }
    // The gate lives in the model; a model gone meanwhile has no gate to wait
    // on or to return a permit to.
    if (!self)
        co_return;
    RecordingsGate* gate = &m_gate;
    // False: the model is being destroyed and its gate with it.
    const bool permitted = co_await gate->acquire();
    if (!permitted)
        co_return;
    std::optional<QImage> image;
    double length = 0;
    bool retry = false;
    // A task cancelled while it queued skips the work but still goes on to return its permit. It
    // sets no retry delay, so the poster can be asked for again at once.
    if (!cancel.isCancelled()) {
        const RecordingsAPI api = m_api;
        RecordingsResult<QUrl> url = co_await api.signedURL(item.id, kPosterLinkSeconds, false, cancel);
        if (url.ok()) {
            const QUrl source = url.value();
            auto poster = co_await RecordingsThumbnailer::generate(source, key, cancel);
            if (poster.ok()) {
                image = poster.value().image;
                length = poster.value().duration;
            } else {
                retry = true;
            }
        } else {
            retry = true;
        }
    }
    if (!self)
        co_return;
    // Released before the check for a closed model, since the gate outlives a closing and is
    // needed at the next opening.
    gate->release();
    if (m_closed)
        co_return;
    m_thumbTasks.remove(key);
    if (image) {
        m_thumbnails.insert(key, *image);
        Q_EMIT thumbnailsChanged();
    }
    // Zero means that no length was obtained.
    if (length > 0)
        setDuration(length, key);
    // Both a missing link and a failed poster lead here; the delay keeps a view that asks
    // repeatedly from starting the work each time.
    if (retry)
        m_thumbRetryAfter.insert(key, Clock::current().now().addMSecs(kPosterRetryAfter.count()));
}

void RecordingsModel::setDuration(double seconds, const QString& key)
{
    // Written as a negated comparison so that NaN, for which every ordering comparison is false,
    // is refused along with zero and negative values.
    if (!(seconds > 0) || !std::isfinite(seconds))
        return;
    // The player and the poster both report lengths; a repeated value is neither saved nor
    // signalled again.
    if (const auto it = m_durations.constFind(key); it != m_durations.cend() && *it == seconds)
        return;
    m_durations.insert(key, seconds);
    RecordingsThumbnailer::saveDurations(m_durations);
    Q_EMIT durationsChanged();
}

// ---- message bar ----

void RecordingsModel::show(const QString& text, bool isError)
{
    if (m_closed)
        return;
    // The timer of the previous message would otherwise run on beside the new one.
    m_noticeTask.cancel();
    const Notice notice{text, isError};
    setNotice(notice);
    m_noticeTask = Scheduler::current().after(isError ? kErrorNoticeTime : kConfirmationTime, this, [this, notice] {
        // Clears only the message this timer was started for.
        if (m_notice == notice)
            setNotice(std::nullopt);
    });
}

void RecordingsModel::dismissNotice()
{
    m_noticeTask.cancel();
    setNotice(std::nullopt);
}

// ---- renaming ----

void RecordingsModel::beginRename(const QString& id)
{
    // A name still being saved cannot be edited again until the save has ended.
    if (m_savingName.contains(id))
        return;
    const RecordingsItem* item = listed(id);
    if (!item)
        return;
    // Copied now, because the pointer from listed() should not be relied on after select() has
    // sent its signals.
    const QString stem = item->stem();
    // Selecting another recording clears the rename state, so it has to come before the lines that
    // fill it.
    select(id);
    setRenameText(stem);
    setRenameError(std::nullopt);
    // Set last: the id is what opens the field, and by then its text and cleared error are in
    // place.
    setRenamingID(id);
}

void RecordingsModel::cancelRename() { clearRenameState(); }

void RecordingsModel::commitRename()
{
    const RecordingsItem* editing = m_renamingID ? listed(*m_renamingID) : nullptr;
    // Covers both no rename in progress and a recording that has left the list.
    if (!editing) {
        clearRenameState();
        return;
    }
    // A copy, because the signals below could lead to a changed list and the coroutine needs the
    // item after its wait.
    const RecordingsItem item = *editing;
    // A second Return during the save is ignored.
    if (m_savingName.contains(item.id))
        return;
    QStringList siblings;
    for (const RecordingsItem& other : std::as_const(m_items)) {
        // The recording itself is left out, so its present name is not taken for a clash with
        // another file.
        if (other.id != item.id)
            siblings.append(other.name);
    }
    const RecordingsName::Outcome outcome = RecordingsName::validate(m_renameText, item.name, siblings);
    switch (outcome.kind) {
    case RecordingsName::Outcome::Kind::Invalid:
        // The rename stays open, so the user can correct the name in place.
        setRenameError(outcome.text);
        return;
    case RecordingsName::Outcome::Kind::Unchanged:
        clearRenameState();
        return;
    case RecordingsName::Outcome::Kind::Ok:
        // With the old error cleared first, a save that fails with the same message counts as a
        // new error in the header, which returns the focus to the field.
        setRenameError(std::nullopt);
        // Marked before the request starts, which blocks a second save. The field stays open until
        // runRename() has the answer.
        m_savingName.insert(item.id);
        Q_EMIT savingNameChanged();
        runRename(item, outcome.text);
        return;
    }
}

QCoro::Task<> RecordingsModel::runRename(RecordingsItem item, QString newName)
{
    QPointer<RecordingsModel> self = this;
    const RecordingsAPI api = m_api;
    RecordingsResult<RecordingsItem> result = co_await api.rename(item, newName);
    if (!self || m_closed)
        co_return;
    // The saving mark goes before any error is set, since the header can focus the field only once
    // it is enabled again.
    m_savingName.remove(item.id);
    Q_EMIT savingNameChanged();
    if (!result.ok()) {
        const QString message = RecordingsAPI::describe(result.error(), kWhat);
        // The error belongs in the field if that is still open for this recording. If the user
        // cancelled or moved on, the message bar names the recording instead.
        if (m_renamingID == item.id)
            setRenameError(message);
        else
            show(tr("Couldn't rename %1: %2").arg(quoted(item.stem()), message), true);
        if (!leavesListAlone(result.error()))
            reload();
        co_return;
    }
    QList<RecordingsItem> items = m_items;
    for (RecordingsItem& listed : items) {
        if (listed.id == item.id) {
            // The listed creation time is kept, so the recording does not change its date if the
            // answer carries another one.
            const QDateTime created = listed.created;
            listed = result.value();
            listed.created = created;
            break;
        }
    }
    setItems(std::move(items));
    if (m_renamingID == item.id)
        clearRenameState();
    // The known local path still ends in the old name; prepareDrag() can fetch the new one.
    m_localPaths.remove(item.id);
    common::DriveSignal::signalWorkingSet(common::DriveSignal::domain());
    // A load begun before the rename finished may still bring the old name, so it is replaced by a
    // new one.
    if (m_loadTask)
        reload();
}

// ---- links ----

void RecordingsModel::copyLink(const QString& id) { withLink(id, true); }

void RecordingsModel::openOnWeb(const QString& id) { withLink(id, false); }

void RecordingsModel::withLink(const QString& id, bool copy)
{
    select(id);
    // A link fetched once is kept and used at once from then on.
    if (const auto known = m_links.constFind(id); known != m_links.cend()) {
        useLink(*known, copy);
        return;
    }
    // One request runs per recording, and the copy or open choice of the first one stands.
    if (m_resolvingLink.contains(id))
        return;
    m_resolvingLink.insert(id);
    Q_EMIT resolvingLinkChanged();
    runLink(id, copy);
}

QCoro::Task<> RecordingsModel::runLink(QString id, bool copy)
{
    QPointer<RecordingsModel> self = this;
    const RecordingsAPI api = m_api;
    RecordingsResult<QUrl> link = co_await api.shareLink(id);
    if (!self || m_closed)
        co_return;
    m_resolvingLink.remove(id);
    Q_EMIT resolvingLinkChanged();
    if (!link.ok()) {
        show(tr("Couldn't get the link. ") + RecordingsAPI::describe(link.error(), kWhat), true);
        co_return;
    }
    m_links.insert(id, link.value());
    // A link that arrives after the user moved on is remembered but not used, so it neither
    // replaces the clipboard nor opens the browser unexpectedly.
    if (m_selectedID == id)
        useLink(link.value(), copy);
}

void RecordingsModel::useLink(const QUrl& link, bool copy)
{
    if (copy)
        copyLinkToClipboard(link);
    else
        QDesktopServices::openUrl(link);
}

void RecordingsModel::copyLinkToClipboard(const QUrl& link)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        // Fully encoded, so a space goes out as %20 and the pasted link stays in one piece.
        clipboard->setText(link.toString(QUrl::FullyEncoded));
    }
    show(tr("Link copied"), false);
}

// ---- drag-out ----

void RecordingsModel::prepareDrag(const QString& id)
{
    // The path comes in a later reply while dragWriter() has to answer at once, so it is asked for
    // ahead of the drag.
    const std::optional<platform::fp::DomainManager> manager =
        platform::fp::DomainManager::forDomain(common::DriveSignal::domain());
    if (!manager)
        return;
    QPointer<RecordingsModel> self = this;
    manager->userVisiblePath(id, [self, id](const platform::fp::ManagerReply& reply, const QString& path) {
        if (!self)
            return;
        // A failure or an empty path also removes an earlier path, which may no longer hold.
        if (reply.outcome == platform::fp::ManagerReply::Outcome::Done && !path.isEmpty())
            self->m_localPaths.insert(id, path);
        else
            self->m_localPaths.remove(id);
        Q_EMIT self->localPathChanged(id);
    });
}

std::optional<QString> RecordingsModel::localPath(const QString& id) const
{
    if (const auto it = m_localPaths.constFind(id); it != m_localPaths.cend())
        return *it;
    return std::nullopt;
}

std::unique_ptr<QMimeData> RecordingsModel::dragWriter(const QString& id)
{
    const RecordingsItem* item = listed(id);
    if (!item)
        return nullptr;
    // The file may have moved since its path was fetched, so it is checked again at the drag. A
    // local file is handed over directly; otherwise the promise below stands in.
    if (const std::optional<QString> path = localPath(id); path && QFileInfo(*path).isFile()) {
        auto data = std::make_unique<QMimeData>();
        data->setUrls({QUrl::fromLocalFile(*path)});
        return data;
    }
    QPointer<RecordingsModel> self = this;
    // The failure report may come long after the drag, when the item in the list may have changed,
    // so the name is copied now.
    const QString stem = item->stem();
    return std::make_unique<RecordingsFilePromise>(item->name, id, m_api, [self, stem](const RecordingsFailure& failure) {
        if (!self)
            return;
        self->show(tr("Couldn't copy %1: %2").arg(quoted(stem), RecordingsAPI::describe(failure, kWhat)), true);
    });
}

} // namespace nuvaro::library
