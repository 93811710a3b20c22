/*
 * Removes a dock app as one queued task: it quits the app, revokes its sign-in, unpins it, deletes
 * its bundle and data, and last forgets its registry entry. The blocking steps run off the thread
 * on copies of the entry and environment, and the object itself is reached only through a weak
 * handle locked when needed. The order matters: the app is stopped before its files go, and the
 * entry is dropped only once the bundle is gone.
 */
#include "dockapps/DockApps.h"

#include "dockapps/DockAppsPaths.h"
#include "dockapps/RunnerMode.h"
#include "platform/AppLog.h"
#include "platform/AppPaths.h"
#include "platform/Files.h"
#include "platform/OffThread.h"
#include "platform/desktop/Keychain.h"
#include "shell/SessionPersistence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace nuvaro::dockapps {

// An unknown key counts as Done, so removing the same app twice succeeds. Both early answers call
// done before this method returns.
void DockApps::remove(const QString& key, std::function<void(Removal)> done)
{
    if (busy()) {
        done(Removal::Busy);
        return;
    }
    const std::optional<DockAppEntry> entry = registry_.entry(key);
    if (!entry) {
        done(Removal::Done);
        return;
    }
    // The queued task holds a weak handle and its own copy of the entry, so waiting neither keeps
    // the object alive nor depends on the registry staying as it is.
    std::weak_ptr<DockApps*> weak = self_;
    enqueue([weak, entry = *entry, done = std::move(done)](std::function<void()> finished) {
        removeTask(weak, entry, done, std::move(finished));
    });
}

QCoro::Task<> DockApps::removeTask(std::weak_ptr<DockApps*> weak, DockAppEntry entry,
                                   std::function<void(Removal)> done, std::function<void()> finished)
{
    // Copied out while the handle is locked, because the object may be gone after any co_await
    // below.
    Environment env;
    std::function<QCoro::Task<std::optional<QString>>()> tokenHook;
    if (const auto self = weak.lock()) {
        env = (*self)->env_;
        tokenHook = (*self)->token;
    } else {
        co_return;
    }
    const QString bundleId = entry.bundleId();
    const QString bundle = entry.path();
    // The constant result only satisfies offThread<bool>; it does not tell whether the app has
    // quit.
    auto quitting = [env, bundleId, bundle] {
        DockApps::quit(bundleId, bundle, env.bus, env.quitSleep);
        return true;
    };
    co_await platform::offThread<bool>(std::move(quitting));

    const QString key = entry.key;
    // No result is taken from the revocation, so being signed out does not stop the removal.
    co_await revokeSignedIn(std::move(tokenHook), key);

    auto takeAway = [env, entry, bundleId, bundle] {
        DockPin::unpin(bundleId, QUrl::fromLocalFile(bundle), env.desktop);
        return DockApps::deleteBundleAndData(entry);
    };
    const bool gone = co_await platform::offThread<bool>(std::move(takeAway));
    // The object may have gone while the files were being deleted; the task then ends without
    // calling either callback.
    const auto self = weak.lock();
    if (!self)
        co_return;
    if (gone) {
        (*self)->registry_.setEntry(entry.key, std::nullopt);
        appLog(QStringLiteral("dockapps: removed ") + entry.key);
    } else {
        // The app can still be started: forgetting it would leave it on disk
        // with nothing to clean it up later.
        appLog(QStringLiteral("dockapps: remove ") + entry.key + QStringLiteral(" failed"));
    }
    // The queue is told before the caller, so the task has ended for it when the caller's code
    // runs.
    finished();
    done(gone ? Removal::Done : Removal::Failed);
}

// The parameters are taken by value because a coroutine keeps them in its frame across
// suspensions, where references could dangle.
QCoro::Task<> DockApps::revokeSignedIn(std::function<QCoro::Task<std::optional<QString>>()> tokenHook, QString key)
{
    const std::optional<QString> token = co_await tokenHook();
    if (!token)
        co_return;
    const std::optional<QString> app = key;
    const QString bearer = *token;
    co_await revokeRpc(app, bearer);
}

bool DockApps::deleteBundleAndData(const DockAppEntry& entry)
{
    const QString bundle = entry.path();
    // exists() follows links and is false for a dangling one, hence the second test. A bundle
    // already missing is no failure: the rest is still cleaned up.
    if (QFileInfo(bundle).exists() || QFileInfo(bundle).isSymLink()) {
        // In the Trash the user can still bring it back, as the menu says.
        if (!platform::Files::moveToTrash(bundle))
            return false;
    }
    // Reached only when the bundle is out of the way, so a failed move to the Trash leaves the
    // registration, data and icon untouched.
    ShimBuilder::unregisterApp(entry.key);
    deleteData(entry.bundleId());
    QFile::remove(paths::iconPath(entry.key));
    return true;
}

void DockApps::deleteData(const QString& bundleID)
{
    // Only a dock app's own data: never the host's, never another
    // application's.
    const QString prefix = QString::fromLatin1(kBundlePrefix);
    // The part after the prefix must be a valid key too, so the bare prefix or a longer foreign
    // identifier does not pass on its beginning alone.
    if (!bundleID.startsWith(prefix) || !isValidKey(bundleID.mid(prefix.size())))
        return;
    const std::optional<platform::AppPaths> places = platform::AppPaths::forBundle(bundleID);
    if (!places)
        return;
    QFile::remove(places->defaultsFile);
    QFile::remove(places->defaultsFile + QStringLiteral(".lock"));
    QDir(places->webStorage).removeRecursively();
    QDir(places->webCache).removeRecursively();

    const QString account = QString::fromLatin1(shell::SessionPersistence::kStorageKey);
    const auto removed = platform::Keychain::remove(places->keychainService, account);
    // Not found is as good as removed. Any other error falls through to the command-line tool,
    // whose outcome is only logged.
    if (removed.ok() || removed.error().isNotFound())
        return;
    const auto tool = ShimBuilder::run(QStringLiteral("/usr/bin/secret-tool"),
                                       {QStringLiteral("clear"), QStringLiteral("service"), places->keychainService,
                                        QStringLiteral("account"), account},
                                       ShimError::io(QStringLiteral("keychain")));
    appLog(QStringLiteral("dockapps: keychain delete %1, security tool %2")
               .arg(removed.error().message, tool.ok() ? QStringLiteral("ok") : QStringLiteral("failed")));
}

} // namespace nuvaro::dockapps
