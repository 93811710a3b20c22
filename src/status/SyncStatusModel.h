#pragma once

#include "status/StorageStatus.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace nuvaro::status {

// What the sync-status window shows: how the drive stands (signed out, not
// served by the drive host, paused, syncing), the uploads waiting, the
// storage used and the free-up-space rule; and the window's two actions,
// which the drive sync coordinator supplies. Main thread only.
class SyncStatusModel : public QObject {
    Q_OBJECT
public:
    enum class State {
        SignedOut,
        // The drive host does not serve the drive (not set up yet, or not
        // running).
        OffInFinder,
        Paused,
        Syncing,
    };
    // "Not signed in", "Turned off in the file manager", "Paused", "Syncing".
    static QString title(State state);

    // `storage` is where uploads and quota are read (StorageStatus::shared()
    // when null).
    SyncStatusModel(std::function<bool()> isPaused, std::function<void()> onOpenInFinder,
                    std::function<void()> onTogglePause, StorageStatus* storage = nullptr, QObject* parent = nullptr);

    State state() const { return state_; }
    const std::optional<StorageStatus::Uploads>& uploads() const { return uploads_; }
    const std::optional<StorageStatus::Quota>& quota() const { return quota_; }
    bool paused() const { return paused_; }
    // Where the drive's folder is, as the host last said; empty when
    // unknown.
    const QString& mountPath() const { return mountPath_; }

    // Brings everything up to date: the pause switch, uploads and quota at
    // once; the state once the drive host has listed its domains (until
    // then the previous state stays; signed out is known at once). Fewer
    // uploads than at the last refresh mean some finished: the quota is
    // asked of the service afresh.
    void refresh();
    // The window opened: the quota is asked of the service afresh and
    // everything refreshed. A new quota shows as soon as it is stored.
    void opened();

    // "Up to date" / "Nothing waiting", "3 files waiting — resume to upload",
    // or storage status's uploads text.
    QString uploadsText() const;
    // "Off", or "Files over 100 MB".
    QString freeUpSpaceText() const;
    // The sentence under the rows, for the state.
    QString explanation() const;

    void openInFinder();
    void togglePause();

Q_SIGNALS:
    // Something shown changed.
    void changed();

private:
    std::function<bool()> isPaused_;
    std::function<void()> onOpenInFinder_;
    std::function<void()> onTogglePause_;
    StorageStatus* storage_;
    State state_ = State::Syncing;
    std::optional<StorageStatus::Uploads> uploads_;
    std::optional<StorageStatus::Quota> quota_;
    bool paused_ = false;
    QString mountPath_;
};

} // namespace nuvaro::status
