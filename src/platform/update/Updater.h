#pragma once

#include "platform/update/Appcast.h"
#include "platform/Async.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace nuvaro::platform {

class Defaults;

// Why an update check or download ended without an offer. The description
// is one of our own texts (plus HttpError's, which carries no URL): never the
// feed's text, a URL or a path.
struct UpdaterError {
    static constexpr const char* kDomain = "nuvaro.updater";
    enum Code {
        NoUpdateFound = 1001,           // the feed has nothing newer: not a fault
        FeedUnavailable = 2001,         // the feed could not be fetched (network, HTTP status, too large)
        FeedUnreadable = 2002,          // the feed is not an appcast
        PackageUnavailable = 3001,      // the package could not be downloaded
        PackageLengthMismatch = 3002,   // its size is not the enclosure's length
        PackageSignatureInvalid = 3003, // its signature does not verify
        PackageNotNewer = 3004,         // its own version is not above this one (or cannot be read)
        NotConfigured = 4001,           // no usable feed URL or public key
        DownloadFolderUnavailable = 4002,
    };

    QString domain = QString::fromLatin1(kDomain);
    int code = 0;
    QString description;
    // What caused it, when something did (the transport's error); else empty.
    QString underlyingDescription;
};

// Told what the updater found; may be called from the updater's thread only.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    // A check ended without an offer (NoUpdateFound included) or a download
    // failed its checks.
    virtual void updaterDidAbort(const UpdaterError& error) = 0;
    // A check found `item`, newer than this version.
    virtual void updaterDidFindValidUpdate(const AppcastItem& item) = 0;
};

// What the user sees of the updater (notifications in the application).
class UpdaterUserDriver {
public:
    virtual ~UpdaterUserDriver() = default;
    // A check the user asked for found nothing newer.
    virtual void showUpdateNotFound() = 0;
    // Automatic downloads are off: offer `item`'s download page.
    virtual void showUpdateAvailable(const AppcastItem& item) = 0;
    // The package of `item` was downloaded into the private folder and has
    // passed its length and signature checks.
    virtual void showUpdateReady(const AppcastItem& item, const QString& packagePath) = 0;
    // A check the user asked for failed (anything but NoUpdateFound).
    virtual void showUpdaterError(const UpdaterError& error) = 0;
};

// The application's updater: reads the deployment's appcast feed (see
// Appcast.h), and when it offers a newer version, either downloads and
// verifies its package or offers its download page.
//
// - start() checks the configuration and, while automatic checks are on,
//   checks once a day: kCheckInterval after the last check (at once when
//   there was none), on the clock given (Clock::current() by default).
// - checkForUpdates() is the user's check; it also tells the user when there
//   is nothing newer.
// - Packages go into a private folder (mode 0700, one package at a time).
//   A package is checked against the enclosure's length and Ed25519
//   signature before anything else is done with it; one that fails is deleted
//   and reported (PackageLengthMismatch, PackageSignatureInvalid).
// - The feed's version is not signed: a hostile feed can label an older
//   signed package as newer. So the verified package's own version (the
//   Version field of its control file, a version as in Appcast.h) must be
//   above this application's; an equal, older or unreadable one is deleted
//   and reported (PackageNotNewer). The
//   updater never opens, runs or installs a package: the user driver hands a
//   verified one to the desktop's package installer when the user asks.
// - Its two settings live in the standard defaults under the keys below:
//   automatic checks (on when never set) and automatic downloads (off when
//   never set; the same key is the preference the settings model writes
//   while no updater is attached).
// Main thread only.
class Updater : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kAutomaticChecksKey = "updater.automaticallyCheckForUpdates";
    static constexpr const char* kAutomaticDownloadsKey = "updater.automaticallyUpdate";
    static constexpr const char* kLastCheckKey = "updater.lastUpdateCheck"; // ms since the epoch
    static constexpr std::chrono::hours kCheckInterval{24};
    static constexpr qint64 kMaxFeedBytes = 4 * 1024 * 1024;

    struct Options {
        // Deployment::updateFeedUrl() / updatePublicKey() when empty.
        QUrl feedUrl;
        QByteArray publicKeyBase64;
        // This application's version (QCoreApplication's when empty, "1.0"
        // when that is empty too) and the
        // system's release (os-release VERSION_ID when empty).
        QString currentVersion;
        QString systemVersion;
        // The standard defaults when null.
        Defaults* defaults = nullptr;
        // $XDG_CACHE_HOME/nuvaro-desktop/updates when empty.
        QString downloadDir;
        // Clock::current() when null.
        Clock* clock = nullptr;
    };

    explicit Updater(Options options, QObject* parent = nullptr);
    ~Updater() override;

    void setDelegate(UpdaterDelegate* delegate) { delegate_ = delegate; }
    void setUserDriver(UpdaterUserDriver* driver) { driver_ = driver; }

    // Checks the feed URL (https), the public key (base64 of 32 bytes) and
    // the download folder, then starts the daily checks when they are on.
    // An error (NotConfigured, DownloadFolderUnavailable) leaves the updater
    // stopped: checks then report the same error.
    Result<void, UpdaterError> start();
    bool isStarted() const { return started_; }

    // The user's check. A check already running takes it over (its result is
    // then shown to the user too).
    void checkForUpdates();
    bool isChecking() const { return checking_; }

    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyDownloadsUpdates() const;
    void setAutomaticallyDownloadsUpdates(bool on);
    // When the last check ended; none before the first.
    std::optional<QDateTime> lastUpdateCheckDate() const;

    // True when the file at `path` has exactly `item`'s length and a valid
    // signature by the deployment's key.
    bool verifyPackage(const AppcastItem& item, const QString& path) const;

    const QString& downloadDir() const { return downloadDir_; }

Q_SIGNALS:
    // A check (and its download, when there was one) has ended.
    void checkFinished();

private:
    QCoro::Task<> runCheck(bool userInitiated);
    QCoro::Task<Result<AppcastItem, UpdaterError>> fetchUpdate(CancelToken life);
    QCoro::Task<Result<QString, UpdaterError>> downloadPackage(AppcastItem item, CancelToken life);
    QCoro::Task<> dailyChecks(CancelToken stop);
    void startDailyChecks();
    void stopDailyChecks();
    std::optional<UpdaterError> configurationError() const;
    Defaults& defaults() const;
    Clock& clock() const;

    Options options_;
    QString downloadDir_;
    QByteArray publicKey_;
    UpdaterDelegate* delegate_ = nullptr;
    UpdaterUserDriver* driver_ = nullptr;
    bool started_ = false;
    bool checking_ = false;
    bool userWaiting_ = false;
    std::optional<QDateTime> lastCheckThisRun_;
    // Cancelled when the updater goes: everything in flight stops.
    CancelToken life_;
    std::optional<CancelToken> daily_;
};

} // namespace nuvaro::platform
