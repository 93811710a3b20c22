// Creating and updating a dock app: the "pin" request, its confirmation,
// the build through the queue, pinning and launching.
#include "dockapps/DockApps.h"

#include "dockapps/DockAppsDialogs.h"
#include "dockapps/DockAppsPaths.h"
#include "dockapps/DockAppsRules.h"
#include "dockapps/RunnerMode.h"
#include "platform/Async.h"
#include "platform/AppLog.h"
#include "platform/Digest.h"
#include "platform/Files.h"
#include "platform/OffThread.h"
#include "platform/desktop/AppBundle.h"
#include "platform/desktop/AppLaunch.h"
#include "platform/desktop/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

namespace nuvaro::dockapps {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("DockApps", text); }

// `word` is a fixed code for the page to act on, such as "invalid", "busy" or "limit"; text for
// the user goes through alert() instead.
QJsonObject failure(const QString& word)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), word}};
}

QJsonObject success(const char* status)
{
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("status"), QLatin1String(status)}};
}

// The stored icon of `key` as an image the rules accept; none when the file
// is missing, unreadable or refused.
std::optional<QImage> storedIcon(const QString& key)
{
    QFile file(paths::iconPath(key));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The rules take base64 text, so the file's bytes are encoded again; a stored icon thus passes
    // the same check as one sent by the page.
    return rules::iconImage(QString::fromLatin1(file.readAll().toBase64()));
}

} // namespace

// Lowercase hex, so hashes can be kept as text in an entry and compared with ==.
QString DockApps::sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(platform::Digest::rawOf(platform::Digest::Algorithm::Sha256, bytes).toHex());
}

QString DockApps::hostVersion() const
{
    // Read from the host's bundle rather than compiled in. Without a readable version the result
    // is "0", which still compares equal from one call to the next, so update() can recognise an
    // unchanged app.
    const std::optional<QJsonObject> info = platform::bundles::infoOf(env_.hostAppPath);
    const QJsonValue version = info ? info->value(QLatin1String("CFBundleShortVersionString")) : QJsonValue();
    return version.isString() ? version.toString() : QStringLiteral("0");
}

bool DockApps::isStableLocation(const QString& hostPath, const QProcessEnvironment& environment)
{
    if (hostPath.isEmpty() || !QDir::isAbsolutePath(hostPath))
        return false;
    // An AppImage runs from a mount that goes away when it ends.
    if (!environment.value(QStringLiteral("APPIMAGE")).isEmpty())
        return false;
    const QString path = QDir::cleanPath(hostPath);
    // True for the folder itself and for what lies below it. The added slash keeps siblings out:
    // "/tmp/a" is under "/tmp", "/tmpfiles/a" is not. An unset TMPDIR arrives as empty text and
    // matches nothing, and "/" is ignored because every absolute path lies below it.
    const auto under = [&path](const QString& folder) {
        const QString clean = QDir::cleanPath(folder);
        return !folder.isEmpty() && clean != QLatin1String("/")
               && (path == clean || path.startsWith(clean + QLatin1Char('/')));
    };
    return !under(QStringLiteral("/tmp")) && !under(environment.value(QStringLiteral("TMPDIR")));
}

bool DockApps::hostLocationOK() const
{
    // When set, the hook replaces the whole check, the environment included.
    if (hostLocationCheck)
        return hostLocationCheck();
    return isStableLocation(env_.hostAppPath, QProcessEnvironment::systemEnvironment());
}

// Picks the bundle's file name for a new entry. With the stem "Notes" and the key "k1" that is
// "Notes.app", or "Notes (k1).app" when another entry has the plain name or something foreign lies
// at that path. Updates don't come here: pin() keeps the existing name, so a changed label doesn't
// move the bundle.
QString DockApps::freeFileName(const QString& label, const QString& key) const
{
    const QString stem = rules::fileStem(label, key);
    const QString candidate = stem + QStringLiteral(".app");
    const QString fallback = stem + QStringLiteral(" (") + key + QStringLiteral(").app");
    bool taken = false;
    const QMap<QString, DockAppEntry> entries = registry_.all();
    for (const DockAppEntry& entry : entries) {
        if (entry.key != key && entry.fileName == candidate)
            taken = true;
    }
    // exists() follows links and is false for a dangling one, so isSymLink() is asked too;
    // otherwise a broken link would look like a free name.
    const QFileInfo there(paths::folder() + QLatin1Char('/') + candidate);
    if (there.exists() || there.isSymLink()) {
        // A leftover of this very dock app is taken over; anything else
        // there is not ours to replace.
        const std::optional<QJsonObject> info = platform::bundles::infoOf(there.filePath());
        const QJsonValue owner = info ? info->value(QLatin1String("NuvaroAppKey")) : QJsonValue();
        return owner.isString() && owner.toString() == key && !taken ? candidate : fallback;
    }
    return taken ? fallback : candidate;
}

// A failed write is only logged. The build in progress uses the image already in memory; a later
// rebuild that has to read the icon back through storedIcon() is what misses it.
void DockApps::storeIcon(const QByteArray& bytes, const QString& key)
{
    QDir().mkpath(paths::support());
    if (!platform::Files::writeAtomically(paths::iconPath(key), bytes))
        appLog(QStringLiteral("dockapps: icon of ") + key + QStringLiteral(" not stored"));
}

// Handles a page's request to add or refresh an app. Cheap checks of the input come first, then
// the host's location, then whether the manager is free. A known key goes to update() without a
// question; a new one must fit under the limit and be confirmed in a dialog. Each path answers
// `reply`, either here or in the callback it is handed to.
void DockApps::pin(const QJsonObject& body, const Reply& reply)
{
    const QJsonValue keyValue = body.value(QLatin1String("key"));
    if (!keyValue.isString() || !isValidKey(keyValue.toString())) {
        reply(failure(QStringLiteral("invalid")));
        return;
    }
    const QString key = keyValue.toString();
    const QJsonValue labelValue = body.value(QLatin1String("label"));
    const std::optional<QString> label =
        labelValue.isString() ? rules::cleanLabel(labelValue.toString()) : std::nullopt;
    const QJsonValue pathValue = body.value(QLatin1String("startPath"));
    const std::optional<QUrl> start = pathValue.isString() ? rules::startUrl(pathValue.toString()) : std::nullopt;
    if (!label || !start) {
        reply(failure(QStringLiteral("invalid")));
        return;
    }
    std::optional<QImage> icon;
    std::optional<QByteArray> iconData;
    const QJsonValue iconValue = body.value(QLatin1String("iconPng"));
    // A missing, empty or non-text icon means "no icon sent" and is allowed; text that doesn't
    // decode to an acceptable image is an error.
    if (iconValue.isString() && !iconValue.toString().isEmpty()) {
        icon = rules::iconImage(iconValue.toString());
        // The image alone isn't enough: the hash and the stored file are both made from the bytes
        // as sent, so they are decoded here as well. The abort flag makes a stray character fail
        // instead of being skipped.
        const auto decoded =
            QByteArray::fromBase64Encoding(iconValue.toString().toLatin1(),
                                           QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!icon || !decoded) {
            reply(failure(QStringLiteral("invalid")));
            return;
        }
        iconData = decoded.decoded;
    }
    if (!hostLocationOK()) {
        reply(failure(QStringLiteral("translocated")));
        alert(tr("Install Nuvaro Desktop first"),
              tr("Apps you add to the dock are made from Nuvaro Desktop, so it has to be installed, not run from a "
                 "temporary place such as an AppImage or a download folder."));
        return;
    }
    // confirming_ covers the time the question is open, when nothing is queued yet; without it a
    // second request could open a second question.
    if (busy() || confirming_) {
        reply(failure(QStringLiteral("busy")));
        return;
    }

    // From here on a full entry is assembled, but nothing is written to the registry until a build
    // succeeds or update() records a waiting one.
    const std::optional<DockAppEntry> existing = registry_.entry(key);
    DockAppEntry entry;
    entry.key = key;
    entry.label = *label;
    entry.startUrl = start->toString(QUrl::FullyEncoded);
    entry.hostVersion = hostVersion();
    if (iconData)
        entry.iconSha256 = sha256(*iconData);
    // Taken before the limit and the question, so an app already registered can be refreshed even
    // when the limit is reached. File name, creation time and pin state carry over; without a new
    // icon the old hash does too, so update() sees no icon change.
    if (existing) {
        entry.fileName = existing->fileName;
        if (!iconData)
            entry.iconSha256 = existing->iconSha256;
        entry.createdAt = existing->createdAt;
        entry.pinnedByUs = existing->pinnedByUs;
        update(*existing, entry, icon, iconData, reply);
        return;
    }
    entry.fileName = freeFileName(*label, key);
    entry.createdAt = DockAppEntry::referenceSeconds(platform::Clock::current().now());

    // Every entry counts, also those whose bundle was deleted by hand.
    if (registry_.all().size() >= kMaxApps) {
        reply(failure(QStringLiteral("limit")));
        alert(tr("You have %1 Nuvaro apps in the dock").arg(kMaxApps),
              tr("Remove one in File \u203a Nuvaro Apps in the Dock, then add %1 again.").arg(*label));
        return;
    }
    // The question needs a visible window to attach to. Without one the page hears "busy" and
    // nothing has changed yet.
    QWidget* window = mainWindow ? mainWindow() : nullptr;
    if (!window || !window->isVisible()) {
        reply(failure(QStringLiteral("busy")));
        return;
    }
    // Set before asking, since confirmed() clears it: were the answer to come at once, setting it
    // afterwards would leave the manager busy for good.
    confirming_ = true;
    std::weak_ptr<DockApps*> weak = self_;
    // The entry and icon travel in the callback as copies, because the answer comes after pin()
    // may have returned. If the manager has gone by then, the page still gets its answer.
    dialogs::askToAdd(window, *label, [weak, entry, icon, iconData, reply](dialogs::Choice choice) {
        if (const auto self = weak.lock())
            (*self)->confirmed(int(choice), entry, icon, iconData, reply);
        else
            reply(failure(QStringLiteral("cancelled")));
    });
}

void DockApps::confirmed(int choice, const DockAppEntry& entry, const std::optional<QImage>& icon,
                         const std::optional<QByteArray>& iconData, const Reply& reply)
{
    // Cleared first, so that each way out, cancelling included, lets the next request in.
    confirming_ = false;
    const auto answer = dialogs::Choice(choice);
    // Only an explicit choice makes an app: the sheet is the user's consent
    // to a new application that a page asked for.
    if (answer == dialogs::Choice::Cancel || answer == dialogs::Choice::Gone) {
        reply(failure(QStringLiteral("cancelled")));
        return;
    }
    const bool keepInDock = answer == dialogs::Choice::KeepInDock;
    // Stored only after consent, so a cancelled request leaves no icon file behind.
    if (iconData)
        storeIcon(*iconData, entry.key);
    std::weak_ptr<DockApps*> weak = self_;
    // The page is answered even if the manager has gone; the alert, pinning and launch need it and
    // are skipped.
    generate(entry, icon, [weak, entry, keepInDock, reply](std::optional<ShimError> error) {
        const auto self = weak.lock();
        if (error) {
            reply(failure(error->code()));
            if (self) {
                (*self)->alert(tr("Couldn't add %1 to the dock").arg(entry.label),
                               tr("Something went wrong while making the app. Try again."));
            }
            return;
        }
        // Sent before pinning and launching: "created" speaks for the bundle alone, and a failed
        // pin is reported to the user by pinTask().
        reply(success("created"));
        if (!self)
            return;
        if (keepInDock)
            (*self)->pinNow(entry.key);
        (*self)->launch(entry.key);
    });
}

// Brings an existing app up to date in one of three ways: launch it as it is, record the change
// for later while it runs, or rebuild it now and launch it.
void DockApps::update(const DockAppEntry& existing, const DockAppEntry& entry, const std::optional<QImage>& icon,
                      const std::optional<QByteArray>& iconData, const Reply& reply)
{
    // The bundle must also be on disk, so one deleted by hand is rebuilt even though its entry
    // matches.
    if (QFileInfo::exists(existing.path()) && existing.label == entry.label && existing.startUrl == entry.startUrl
        && existing.hostVersion == entry.hostVersion && existing.iconSha256 == entry.iconSha256) {
        reply(success("exists"));
        launch(entry.key);
        return;
    }
    if (iconData)
        storeIcon(*iconData, entry.key);
    if (isRunning(entry.key)) {
        // Out of date until the rebuild that waits for it to quit.
        DockAppEntry waiting = entry;
        // The emptied version no longer matches what hostVersion() reports, so a further pin
        // before the rebuild doesn't take the "exists" way out above.
        waiting.hostVersion.clear();
        registry_.setEntry(entry.key, waiting);
        regenerateWhenIdle(entry.key);
        reply(success("updated"));
        // The app is running, so launchTask() first tries to bring that copy forward.
        launch(entry.key);
        return;
    }
    // Without a new icon the stored one is used again; if that can't be read either, the spec goes
    // to the builder with no icon.
    const std::optional<QImage> image = icon ? icon : storedIcon(entry.key);
    std::weak_ptr<DockApps*> weak = self_;
    generate(entry, image, [weak, key = entry.key, reply](std::optional<ShimError> error) {
        if (error) {
            reply(failure(error->code()));
            return;
        }
        reply(success("updated"));
        if (const auto self = weak.lock())
            (*self)->launch(key);
    });
}

// Queues one build of the bundle described by `entry`. A bad start URL calls `done` before this
// method returns; otherwise `done` is called from buildTask() once the job has run.
void DockApps::generate(const DockAppEntry& entry, const std::optional<QImage>& icon,
                        std::function<void(std::optional<ShimError>)> done)
{
    // Started before queueing, so the logged time includes the wait for earlier jobs.
    QElapsedTimer started;
    started.start();
    // The entry keeps the URL as text, so it is parsed strictly and checked again before it goes
    // into a bundle.
    const QUrl start(entry.startUrl, QUrl::StrictMode);
    if (!start.isValid() || !isStartUrl(start)) {
        appLog(QStringLiteral("dockapps: ") + entry.key + QStringLiteral(" has a bad start url, not rebuilt"));
        done(ShimError::invalid(QStringLiteral("start url")));
        return;
    }
    ShimBuilder::Spec spec;
    spec.key = entry.key;
    spec.label = entry.label;
    spec.startUrl = start;
    spec.icon = icon;
    spec.hostVersion = entry.hostVersion;
    spec.hostBundleId = env_.hostBundleId;
    spec.hostPath = env_.hostAppPath;
    const QString destination = entry.path();
    std::weak_ptr<DockApps*> weak = self_;
    // The queue hands over `finished`, which buildTask() calls to let the next job start.
    enqueue([weak, entry, spec, destination, done = std::move(done), started](std::function<void()> finished) {
        buildTask(weak, entry, spec, destination, started, done, std::move(finished));
    });
}

// Static and by value throughout: the coroutine outlives the call that started it, so it must not
// lean on the caller's references or on a manager that may be gone after the wait.
QCoro::Task<> DockApps::buildTask(std::weak_ptr<DockApps*> weak, DockAppEntry entry, ShimBuilder::Spec spec,
                                  QString destination, QElapsedTimer started,
                                  std::function<void(std::optional<ShimError>)> done, std::function<void()> finished)
{
    Environment env;
    if (const auto self = weak.lock())
        env = (*self)->env_;
    else
        co_return;
    // Runs on another thread, so it works on copies and never touches the manager or its registry.
    // A running copy is told to quit before its bundle is replaced, and an exception becomes an
    // ordinary ShimError.
    auto work = [env, spec, destination]() -> std::optional<ShimError> {
        DockApps::quit(bundleIdFor(spec.key), destination, env.bus, env.quitSleep);
        try {
            return env.build(spec, env.hostAppPath, destination);
        } catch (...) {
            return ShimError::io(QStringLiteral("unknown"));
        }
    };
    const std::optional<ShimError> error = co_await platform::offThread<std::optional<ShimError>>(std::move(work));
    // Locked again, because the manager may have ended during the build.
    const auto self = weak.lock();
    if (!self)
        co_return;
    const qint64 milliseconds = started.elapsed();
    // The registry is written only on success; after a failure the previous entry stays, so the
    // app still counts as out of date.
    if (error) {
        appLog(QStringLiteral("dockapps: generate ") + entry.key + QStringLiteral(" failed: ") + error->text());
    } else {
        (*self)->registry_.setEntry(entry.key, entry);
        appLog(QStringLiteral("dockapps: generated %1 in %2 ms").arg(entry.key).arg(milliseconds));
    }
    // The queue frees up before the caller hears, so that its reply finds
    // the manager idle; the next job starts after.
    finished();
    done(error);
}

void DockApps::pinNow(const QString& key)
{
    // The returned task is dropped on purpose: a QCoro coroutine starts at once and runs on by
    // itself, keeping its arguments in its own frame. launch() relies on the same.
    pinTask(self_, key);
}

QCoro::Task<> DockApps::pinTask(std::weak_ptr<DockApps*> weak, QString key)
{
    std::optional<DockAppEntry> entry;
    DockDesktop desktop;
    // The lock lasts just for this block; what the work needs is copied out, so nothing holds on
    // to the manager while it waits.
    if (const auto self = weak.lock()) {
        entry = (*self)->registry_.entry(key);
        desktop = (*self)->env_.desktop;
    }
    if (!entry)
        co_return;
    const QString bundleId = entry->bundleId();
    // The trailing slash makes the URL name a directory, which is what a bundle is.
    const QUrl fileUrl = QUrl::fromLocalFile(entry->path() + QLatin1Char('/'));
    const QString label = entry->label;
    auto work = [bundleId, fileUrl, label, desktop] { return DockPin::pin(bundleId, fileUrl, label, desktop); };
    const DockPin::Result result = co_await platform::offThread<DockPin::Result>(std::move(work));
    const auto self = weak.lock();
    if (!self)
        co_return;
    DockApps& apps = **self;
    if (result == DockPin::Result::Added) {
        // Read afresh after the wait, since the entry may have been changed or removed meanwhile;
        // writing back the earlier copy would undo that. pinnedByUs is set only for Added, so a
        // pin that was not made here isn't claimed.
        if (std::optional<DockAppEntry> now = apps.registry_.entry(key)) {
            now->pinnedByUs = true;
            apps.registry_.setEntry(key, now);
        }
        appLog(QStringLiteral("dockapps: pinned ") + key);
    } else if (result == DockPin::Result::Failed) {
        apps.alert(tr("Couldn't pin %1").arg(label),
                   tr("Right-click its icon in the dock while it runs and choose \u201cPin to Dash\u201d (or "
                      "\u201cPin to Task Manager\u201d)."));
    }
}

void DockApps::launch(const QString& key)
{
    launchTask(self_, key);
}

// Brings the app forward or starts it. All it needs from the manager is copied before the wait, so
// it finishes even if the manager ends meanwhile. An unknown key does nothing.
QCoro::Task<> DockApps::launchTask(std::weak_ptr<DockApps*> weak, QString key)
{
    std::optional<DockAppEntry> entry;
    // QDBusConnection has no default constructor, so the session bus stands in until the manager's
    // own connection is copied over it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString hostId;
    if (const auto self = weak.lock()) {
        entry = (*self)->registry_.entry(key);
        bus = (*self)->env_.bus;
        hostId = (*self)->env_.hostBundleId;
    }
    if (!entry)
        co_return;
    const QString path = entry->path();
    const QString busName = platform::SingleInstance::busNameFor(entry->bundleId());
    // One token serves both ways: it goes with the request to the running copy and, if none
    // answers, to the new process.
    const QString token = platform::apps::newActivationToken(hostId);
    // A running copy comes forward; otherwise the bundle's executable starts.
    const bool activated = co_await platform::apps::activate(bus, busName, token);
    if (activated)
        co_return;
    // The caller has had its reply by now or isn't waiting for one, so a failed start is only
    // logged.
    const int code = platform::apps::startDetached(platform::bundles::executableIn(path), {}, token);
    if (code != 0)
        appLog(QStringLiteral("dockapps: launch %1 failed: %2").arg(key).arg(code));
}

} // namespace nuvaro::dockapps
