/*
 * Gathers the session, pause switch, uploads, quota and drive domain into cached values and turns
 * them into display text. A refresh reads what is at hand and emits changed(), then asks the
 * domain manager for its list and emits again from the reply. uploadsText() and explanation() read
 * only cached fields, so a view calls them again after each changed(). Quota requests go through
 * the storage object, whose quotaChanged signal updates the cache.
 */
#include "status/SyncStatusModel.h"

#include "common/SharedSession.h"
#include "common/UploadSettings.h"
#include "platform/fileprovider/DomainManager.h"
#include "status/ByteCount.h"
#include "status/DriveDomain.h"

#include <QDir>
#include <QPointer>

namespace nuvaro::status {

using platform::fp::DomainManager;
using platform::fp::DomainStatus;
using platform::fp::ManagerReply;

QString SyncStatusModel::title(State state)
{
    switch (state) {
    case State::SignedOut:
        return tr("Not signed in");
    case State::OffInFinder:
        return tr("Turned off in the file manager");
    case State::Paused:
        return tr("Paused");
    case State::Syncing:
        return tr("Syncing");
    }
    return {};
}

SyncStatusModel::SyncStatusModel(std::function<bool()> isPaused, std::function<void()> onOpenInFinder,
                                 std::function<void()> onTogglePause, StorageStatus* storage, QObject* parent)
    : QObject(parent), isPaused_(std::move(isPaused)), onOpenInFinder_(std::move(onOpenInFinder)),
      onTogglePause_(std::move(onTogglePause)), storage_(storage ? storage : &StorageStatus::shared())
{
    // With `this` as context the connection ends with the model, which the storage object can
    // outlive.
    connect(storage_, &StorageStatus::quotaChanged, this, [this] {
        quota_ = storage_->quota();
        Q_EMIT changed();
    });
}

void SyncStatusModel::opened()
{
    // Asked first, so a quota request that refresh() makes for finished uploads is dropped while
    // this one is under way.
    storage_->refresh();
    refresh();
}

void SyncStatusModel::refresh()
{
    const bool signedOut = !common::SharedSession::read();
    const bool paused = isPaused_ ? isPaused_() : false;
    paused_ = paused;
    // The old count must be read before uploads_ is overwritten: going from 3 files to 1 asks for
    // the quota, going from 1 to 3 or staying at 3 does not.
    const int before = uploads_ ? uploads_->files : 0;
    uploads_ = storage_->uploads();
    if ((uploads_ ? uploads_->files : 0) < before)
        storage_->refresh();
    quota_ = storage_->quota();
    if (signedOut) {
        state_ = State::SignedOut;
        Q_EMIT changed();
        return;
    }
    Q_EMIT changed();
    // The reply uses the pause value read above, and the QPointer makes it stop if the model was
    // deleted meanwhile.
    QPointer<SyncStatusModel> self(this);
    DomainManager::listDomains([self, paused](const ManagerReply&, const QList<DomainStatus>& domains) {
        if (!self)
            return;
        const auto ours = std::find_if(domains.begin(), domains.end(), [](const DomainStatus& status) {
            return status.domain.identifier == DriveDomain::identifier();
        });
        const bool enabled = ours != domains.end() && ours->userEnabled;
        // An unlisted domain leaves the last known folder in place.
        if (ours != domains.end())
            self->mountPath_ = ours->mountPath;
        // Not being served outranks the pause: a paused drive whose domain is missing or disabled
        // shows OffInFinder.
        self->state_ = !enabled ? State::OffInFinder : paused ? State::Paused : State::Syncing;
        Q_EMIT self->changed();
    });
}

QString SyncStatusModel::uploadsText() const
{
    if (!uploads_)
        return state_ == State::Syncing ? tr("Up to date") : tr("Nothing waiting");
    // Tests paused_ rather than state_, because it is already current while the domain list is
    // awaited.
    if (paused_)
        return uploads_->files == 1 ? tr("1 file waiting — resume to upload")
                                    : tr("%1 files waiting — resume to upload").arg(uploads_->files);
    return StorageStatus::uploadsText(*uploads_);
}

QString SyncStatusModel::freeUpSpaceText() const
{
    const std::optional<qint64> threshold = common::UploadSettings::evictionThreshold();
    if (!threshold)
        return tr("Off");
    return tr("Files over %1").arg(fileByteCount(*threshold));
}

QString SyncStatusModel::explanation() const
{
    switch (state_) {
    case State::SignedOut:
        return tr("Sign in to Nuvaro Desktop to see your Drive files in the file manager.");
    case State::OffInFinder:
        return tr("Nuvaro Desktop has not set up your Nuvaro Drive folder yet: choose Open in File Manager to set it up.");
    case State::Paused:
        return tr("Nothing uploads or downloads while sync is paused. Files you add in the file manager upload when you resume.");
    case State::Syncing: {
        const QString folder = mountPath_.isEmpty() ? tr("the Nuvaro Drive folder of your home folder")
                                                    : QDir::toNativeSeparators(mountPath_);
        return tr("Your Nuvaro Drive files are in %1. Files download when you open them; anything you add, rename, move "
                  "or delete there syncs back to Nuvaro Drive.")
            .arg(folder);
    }
    }
    return {};
}

void SyncStatusModel::openInFinder()
{
    if (onOpenInFinder_)
        onOpenInFinder_();
}

void SyncStatusModel::togglePause()
{
    if (onTogglePause_)
        onTogglePause_();
    // Runs after the callback, so that isPaused_ is asked again once the toggle has been handled.
    refresh();
}

} // namespace nuvaro::status
