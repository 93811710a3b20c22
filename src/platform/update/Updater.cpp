/*
 * Checks the feed for a newer release and, if the setting says so, downloads and verifies its
 * package. start() must succeed before a check can fetch anything. The user's checks and the
 * dailyChecks() loop both go through runCheck(), where checking_ lets one run at a time; it calls
 * fetchUpdate(), then perhaps downloadPackage(), and reports to driver_ and delegate_. The member
 * coroutines hold a copy of life_, which the destructor cancels, and test it after each wait
 * before they touch a member again.
 */
#include "platform/update/Updater.h"

#include "platform/Defaults.h"
#include "platform/Deployment.h"
#include "platform/update/Ed25519.h"
#include "platform/Files.h"
#include "platform/net/Http.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimeZone>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace nuvaro::platform {
namespace {

UpdaterError makeError(int code, QString description, QString underlying = {})
{
    UpdaterError error;
    error.code = code;
    error.description = std::move(description);
    error.underlyingDescription = std::move(underlying);
    return error;
}

bool isHttps(const QUrl& url) { return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty(); }

// Our own name for a package: nothing of the feed's URL reaches the path.
// The version is digits and dots (Appcast checked it).
QString packageName(const AppcastItem& item)
{
    return QStringLiteral("nuvaro-desktop_") + item.version + QStringLiteral(".deb");
}

// The Version field of the Debian package at `path`, read by dpkg-deb from
// the package's own control file; empty when it cannot be read.
QCoro::Task<QString> packageVersion(QString path)
{
    // The arguments go to the program as a list, without a shell, so the path needs no quoting.
    QProcess reader;
    reader.setProgram(QStringLiteral("dpkg-deb"));
    reader.setArguments({QStringLiteral("--field"), path, QStringLiteral("Version")});
    // Keeps warnings on standard error out of the version text.
    reader.setProcessChannelMode(QProcess::SeparateChannels);
    reader.start(QIODevice::ReadOnly);
    const std::chrono::milliseconds limit = std::chrono::seconds(30);
    auto waiting = qCoro(reader);
    const bool finished = co_await waiting.waitForFinished(limit);
    // A program that can't start, takes over 30 seconds, crashes or reports an error gives an
    // empty text. compareVersions() refuses that, and downloadPackage() then deletes the package.
    if (!finished || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        reader.kill();
        co_return QString();
    }
    co_return QString::fromUtf8(reader.readAllStandardOutput()).trimmed();
}

} // namespace

Updater::Updater(Options options, QObject* parent) : QObject(parent), options_(std::move(options))
{
    if (options_.feedUrl.isEmpty())
        options_.feedUrl = Deployment::updateFeedUrl();
    if (options_.publicKeyBase64.isEmpty())
        options_.publicKeyBase64 = Deployment::updatePublicKey();
    if (options_.currentVersion.isEmpty())
        options_.currentVersion = QCoreApplication::applicationVersion();
    // As the About pane shows it when the application names no version.
    if (options_.currentVersion.isEmpty())
        options_.currentVersion = QStringLiteral("1.0");
    if (options_.systemVersion.isEmpty())
        options_.systemVersion = QSysInfo::productVersion();
    downloadDir_ = options_.downloadDir.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
            + QStringLiteral("/nuvaro-desktop/updates")
        : options_.downloadDir;
    const auto decoded = QByteArray::fromBase64Encoding(options_.publicKeyBase64.trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // A key that doesn't decode to 32 bytes leaves publicKey_ empty; configurationError() reports
    // it when start() or a check runs.
    if (decoded && decoded.decoded.size() == Ed25519::kPublicKeyBytes)
        publicKey_ = decoded.decoded;
}

// A coroutine that resumes later finds its copy of life_ cancelled and returns without using this
// object.
Updater::~Updater() { life_.cancel(); }

Defaults& Updater::defaults() const { return options_.defaults ? *options_.defaults : Defaults::standard(); }

Clock& Updater::clock() const { return options_.clock ? *options_.clock : Clock::current(); }

std::optional<UpdaterError> Updater::configurationError() const
{
    if (!isHttps(options_.feedUrl))
        return makeError(UpdaterError::NotConfigured, QStringLiteral("The update feed is not an https URL."));
    if (publicKey_.isEmpty())
        return makeError(UpdaterError::NotConfigured, QStringLiteral("No update signing key is configured."),
                         QStringLiteral("The key must be the base64 of a 32-byte Ed25519 public key."));
    return std::nullopt;
}

// Does nothing once it has succeeded. After a failure started_ is still false, so it can be called
// again.
Result<void, UpdaterError> Updater::start()
{
    if (started_)
        return {};
    if (auto error = configurationError())
        return *error;
    QString why;
    if (!Files::ensurePrivateDir(downloadDir_, 0700, &why))
        return makeError(UpdaterError::DownloadFolderUnavailable,
                         QStringLiteral("The folder for update packages cannot be used."), why);
    // Set before startDailyChecks(), which returns at once while it is false.
    started_ = true;
    if (automaticallyChecksForUpdates())
        startDailyChecks();
    return {};
}

// On unless the user turned it off; automatic downloads are the reverse, off until turned on.
bool Updater::automaticallyChecksForUpdates() const
{
    return defaults().boolean(QString::fromLatin1(kAutomaticChecksKey)).value_or(true);
}

// Before start() this stores the choice and no loop begins; start() reads it then.
void Updater::setAutomaticallyChecksForUpdates(bool on)
{
    defaults().setValue(QString::fromLatin1(kAutomaticChecksKey), on);
    if (on)
        startDailyChecks();
    else
        stopDailyChecks();
}

bool Updater::automaticallyDownloadsUpdates() const
{
    return defaults().boolean(QString::fromLatin1(kAutomaticDownloadsKey)).value_or(false);
}

void Updater::setAutomaticallyDownloadsUpdates(bool on)
{
    defaults().setValue(QString::fromLatin1(kAutomaticDownloadsKey), on);
}

std::optional<QDateTime> Updater::lastUpdateCheckDate() const
{
    const auto ms = defaults().integer(QString::fromLatin1(kLastCheckKey));
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

// If a check is already running, no second one starts: runCheck() marks the user as waiting for
// the running one.
void Updater::checkForUpdates() { QCoro::connect(runCheck(true), this, [] {}); }

void Updater::startDailyChecks()
{
    if (!started_ || daily_)
        return;
    // daily_ being set means a loop exists. Each loop gets a fresh token, since a cancelled one
    // can't be used again and the old loop may not have noticed its end yet.
    daily_ = CancelToken();
    QCoro::connect(dailyChecks(*daily_), this, [] {});
}

void Updater::stopDailyChecks()
{
    if (daily_) {
        // The loop has its own copy of the token, so it sees the cancellation although daily_ is
        // emptied next. A check in progress still runs to its end; the loop tests the token after
        // it.
        daily_->cancel();
        daily_.reset();
    }
}

// Each round works out how long ago the last check was, sleeps for the rest of the interval and
// checks. With no earlier check the wait is zero, so the first one comes at once.
QCoro::Task<> Updater::dailyChecks(CancelToken stop)
{
    const CancelToken life = life_;
    const std::chrono::milliseconds interval = kCheckInterval;
    while (!stop.isCancelled() && !life.isCancelled()) {
        // A check the user started is waited for: it counts as today's.
        if (checking_) {
            co_await qCoro(this, &Updater::checkFinished);
            if (stop.isCancelled() || life.isCancelled())
                co_return;
            continue;
        }
        std::chrono::milliseconds wait{0};
        std::optional<QDateTime> last = lastUpdateCheckDate();
        // The stored time may be missing or old when the defaults could not be
        // written: the last check of this run counts too, so nothing spins.
        if (lastCheckThisRun_ && (!last || *last < *lastCheckThisRun_))
            last = lastCheckThisRun_;
        if (last) {
            const qint64 since = last->msecsTo(clock().now());
            // A last check "in the future" (the clock went back) waits one interval.
            wait = std::chrono::milliseconds(std::clamp<qint64>(interval.count() - since, 0, interval.count()));
        }
        if (wait.count() > 0) {
            Clock& timer = clock();
            const bool slept = co_await timer.sleep(wait, stop);
            if (!slept || stop.isCancelled() || life.isCancelled())
                co_return;
        }
        // If the user started a check during the sleep, this returns at once and the next round
        // waits for that check.
        co_await runCheck(false);
        if (life.isCancelled())
            co_return;
    }
}

// One whole check, from the feed to the report. Background failures go to delegate_ alone; the
// driver shows an error or "not found" when the user is waiting, but an available or ready update
// in either case.
QCoro::Task<> Updater::runCheck(bool userInitiated)
{
    if (checking_) {
        // The running check reads userWaiting_ when it reports, so a user who joins midway still
        // gets an answer.
        userWaiting_ = userWaiting_ || userInitiated;
        co_return;
    }
    const CancelToken life = life_;
    checking_ = true;
    userWaiting_ = userInitiated;
    Result<AppcastItem, UpdaterError> found = co_await fetchUpdate(life);
    if (life.isCancelled())
        co_return;
    // Recorded for a failed check as well, so that an unreachable feed is tried again after an
    // interval and not in a tight loop.
    lastCheckThisRun_ = clock().now();
    defaults().setValue(QString::fromLatin1(kLastCheckKey), lastCheckThisRun_->toMSecsSinceEpoch());
    if (!found.ok()) {
        if (userWaiting_ && driver_) {
            if (found.error().code == UpdaterError::NoUpdateFound)
                driver_->showUpdateNotFound();
            else
                driver_->showUpdaterError(found.error());
        }
        if (delegate_)
            delegate_->updaterDidAbort(found.error());
    } else {
        const AppcastItem item = found.value();
        if (delegate_)
            delegate_->updaterDidFindValidUpdate(item);
        if (!automaticallyDownloadsUpdates()) {
            if (driver_)
                driver_->showUpdateAvailable(item);
        } else {
            // The user may also join during the download, which is why userWaiting_ is read again
            // after it.
            Result<QString, UpdaterError> package = co_await downloadPackage(item, life);
            if (life.isCancelled())
                co_return;
            if (package.ok()) {
                if (driver_)
                    driver_->showUpdateReady(item, package.value());
            } else {
                if (userWaiting_ && driver_)
                    driver_->showUpdaterError(package.error());
                if (delegate_)
                    delegate_->updaterDidAbort(package.error());
            }
        }
    }
    // Cleared before the signal: dailyChecks(), woken by it, would otherwise find checking_ still
    // true and wait for another one.
    checking_ = false;
    userWaiting_ = false;
    Q_EMIT checkFinished();
}

// Answers the item to offer. Having nothing newer is an error of its own kind, NoUpdateFound,
// which runCheck() tells apart from real failures.
QCoro::Task<Result<AppcastItem, UpdaterError>> Updater::fetchUpdate(CancelToken life)
{
    // Asked before started_, so that after a failed start() a check names the bad URL or key and
    // not just that the updater hasn't started.
    if (auto error = configurationError())
        co_return *error;
    if (!started_)
        co_return makeError(UpdaterError::NotConfigured, QStringLiteral("The updater has not started."));
    HttpRequest request;
    request.url = options_.feedUrl;
    request.headers.set("Accept", "application/rss+xml, application/xml;q=0.9, */*;q=0.1");
    // A feed is small: a larger answer is cut off rather than read into memory.
    // Cutting this transfer short must not cancel everything else.
    const ChildCancel linked(life);
    const CancelToken cut = linked.token();
    request.cancel = cut;
    bool tooLarge = false;
    // The reference to tooLarge holds because this coroutine's frame stays until send() is done.
    // The flag records that the cut was ours.
    request.downloadProgress = [&tooLarge, cut](qint64 received, qint64) {
        if (received > kMaxFeedBytes && !tooLarge) {
            tooLarge = true;
            cut.cancel();
        }
    };
    HttpResult result = co_await HttpTransport::send(request);
    // The order matters: a cancelled transfer may also look like an ordinary failure, so the two
    // causes we know of are asked about first.
    if (life.isCancelled())
        co_return makeError(UpdaterError::FeedUnavailable, QStringLiteral("The update check was cancelled."));
    if (tooLarge)
        co_return makeError(UpdaterError::FeedUnavailable, QStringLiteral("The update feed is too large."));
    if (!result.ok())
        co_return makeError(UpdaterError::FeedUnavailable, QStringLiteral("The update feed could not be fetched."),
                            result.error().description());
    if (result.value().status != 200)
        co_return makeError(UpdaterError::FeedUnavailable,
                            QStringLiteral("The update feed answered HTTP %1.").arg(result.value().status));
    auto feed = Appcast::parse(result.value().body);
    if (!feed.ok())
        co_return makeError(UpdaterError::FeedUnreadable, QStringLiteral("The update feed cannot be read."),
                            feed.error());
    auto best = feed.value().bestUpdate(options_.currentVersion, options_.systemVersion);
    if (!best)
        co_return makeError(UpdaterError::NoUpdateFound, QStringLiteral("You have the newest version."));
    co_return *best;
}

// Answers the path of a package that passed every test: announced length, signature, then a
// version above ours. A package that fails one is deleted, so it isn't left in the folder.
QCoro::Task<Result<QString, UpdaterError>> Updater::downloadPackage(AppcastItem item, CancelToken life)
{
    QString why;
    // start() made the folder, but it may have been removed since.
    if (!Files::ensurePrivateDir(downloadDir_, 0700, &why))
        co_return makeError(UpdaterError::DownloadFolderUnavailable,
                            QStringLiteral("The folder for update packages cannot be used."), why);
    // One package at a time: older ones (and leftovers) go.
    const QDir folder(downloadDir_);
    // This also removes a package that an earlier check reported as ready, so its path is no
    // longer valid. Subfolders are left alone.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        Files::removeIfPresent(folder.filePath(name));
    const QString path = folder.filePath(packageName(item));

    HttpRequest request;
    request.url = item.packageUrl;
    request.responseFile = path;
    request.idleTimeout = std::chrono::seconds(60);
    // Never more than the feed announced: stop as soon as the server sends more.
    // Cutting this transfer short must not cancel everything else.
    const ChildCancel linked(life);
    const CancelToken cut = linked.token();
    request.cancel = cut;
    bool tooLong = false;
    const qint64 length = item.packageLength;
    request.downloadProgress = [&tooLong, cut, length](qint64 received, qint64 total) {
        // `total` is the size the server states, so an oversized package can be stopped before its
        // bytes arrive. With 48211968 announced, 48211969 is already too many.
        if ((received > length || total > length) && !tooLong) {
            tooLong = true;
            cut.cancel();
        }
    };
    HttpResult result = co_await HttpTransport::send(request);
    if (life.isCancelled()) {
        Files::removeIfPresent(path);
        co_return makeError(UpdaterError::PackageUnavailable, QStringLiteral("The update was cancelled."));
    }
    if (tooLong) {
        Files::removeIfPresent(path);
        co_return makeError(UpdaterError::PackageLengthMismatch,
                            QStringLiteral("The update package is larger than announced; it was deleted."));
    }
    if (!result.ok() || result.value().status != 200) {
        Files::removeIfPresent(path);
        co_return makeError(UpdaterError::PackageUnavailable,
                            QStringLiteral("The update package could not be downloaded."),
                            result.ok() ? QStringLiteral("HTTP %1").arg(result.value().status)
                                        : result.error().description());
    }
    // Catches a transfer that ended short, without reading the file as the signature check must.
    if (QFileInfo(path).size() != item.packageLength) {
        Files::removeIfPresent(path);
        co_return makeError(UpdaterError::PackageLengthMismatch,
                            QStringLiteral("The update package does not have the announced size; it was deleted."));
    }
    // Comes before dpkg-deb, so that program opens a package only once its signature has been
    // found valid.
    if (!Ed25519::verifyFile(path, item.signature, publicKey_)) {
        Files::removeIfPresent(path);
        co_return makeError(UpdaterError::PackageSignatureInvalid,
                            QStringLiteral("The update package's signature is not valid; it was deleted."));
    }
    const QString version = co_await packageVersion(path);
    if (life.isCancelled()) {
        Files::removeIfPresent(path);
        co_return makeError(UpdaterError::PackageUnavailable, QStringLiteral("The update was cancelled."));
    }
    // The feed's version number isn't covered by the signature, but the package's own Version
    // field is. An old signed package listed under a higher number is therefore refused here. A
    // field such as "1.4.2-1" isn't digits and dots, so it counts as unreadable.
    const std::optional<int> order = compareVersions(version, options_.currentVersion);
    if (!order || *order <= 0) {
        Files::removeIfPresent(path);
        co_return makeError(UpdaterError::PackageNotNewer,
                            order ? QStringLiteral("The update package is not newer than this version; it was deleted.")
                                  : QStringLiteral("The update package's version cannot be read; it was deleted."));
    }
    co_return path;
}

// Repeats the length and signature tests on a file as it is now, since it may have changed after
// the download; the version isn't compared again. isFile() follows links, so a link is refused
// separately.
bool Updater::verifyPackage(const AppcastItem& item, const QString& path) const
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && info.size() == item.packageLength
        && Ed25519::verifyFile(path, item.signature, publicKey_);
}

} // namespace nuvaro::platform
