#pragma once

#include "dockapps/DockAppRegistry.h"
#include "dockapps/DockAppsBridge.h"
#include "dockapps/DockPin.h"
#include "dockapps/ShimBuilder.h"
#include "dockapps/ShimError.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QUrl>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QDBusServiceWatcher;
class QMenu;
class QWidget;

namespace nuvaro::platform {
class Defaults;
}

namespace nuvaro::dockapps {

// The host's dock-app manager: the registry, the web app's "nuvaroApps"
// bridge, the builds and removals, and the hooks through which it reaches
// the rest of the application. One per host process, made while the launch
// prepares (DockAppsHost) and kept to the end; a dock app never makes one.
// Main thread only, but for the static quit functions.
//
// Builds and removals run one at a time, in the order they were asked for
// (the serial queue below): a build confirmed while a rebuild runs waits for
// it, and busy() holds while any is queued or running, so that nothing
// removes a dock app that a running build is about to write back. The
// rebuild queue (regenerateWhenIdle) starts its next build only when that
// queue is idle.
//
// What runs of a dock app: the process that owns the session-bus name of
// its bundle identifier (SingleInstance::busNameFor). A bus name proves
// nothing about who holds it, so a process is forced to end only when its
// executable lies inside that dock app's bundle; any other owner (a
// squatter, a stale copy elsewhere) is only asked.
class DockApps {
public:
    // A reply to the page: called exactly once per request.
    using Reply = std::function<void(const QJsonObject& reply)>;
    // How quit() waits between its checks; tests pass one that returns at
    // once.
    using Sleep = std::function<void(std::chrono::milliseconds)>;
    // Builds and installs one bundle (ShimBuilder::build); runs on a worker
    // thread.
    using Builder = std::function<std::optional<ShimError>(const ShimBuilder::Spec& spec, const QString& hostPath,
                                                           const QString& destination)>;

    // Where the manager meets the system. The defaults are the running
    // application's; tests give their own host bundle, bus and dock.
    struct Environment {
        // The host's bundle, source of every build: the running executable's
        // bundle (none: empty, and nothing can be built).
        QString hostAppPath;
        // The host's bundle identifier: its Info.json's, else the default.
        QString hostBundleId;
        // The defaults holding the registry (the standard ones when null).
        platform::Defaults* defaults = nullptr;
        QDBusConnection bus = QDBusConnection::sessionBus();
        DockDesktop desktop;
        // The bundle builder; ShimBuilder::build on `bus` when empty.
        Builder build;
        // quit()'s waits.
        Sleep quitSleep;

        // The running host's environment.
        static Environment current();
    };

    static constexpr int kMaxApps = 24;

    DockApps();
    explicit DockApps(Environment environment);
    ~DockApps();
    DockApps(const DockApps&) = delete;
    DockApps& operator=(const DockApps&) = delete;

    // Hooks the application sets once; until then the manager acts signed
    // out, without a token and without a main window.
    // The signed-in user's access token for the service.
    std::function<QCoro::Task<std::optional<QString>>()> token;
    // Whether the host holds a sign-in.
    std::function<bool()> isSignedIn;
    // Brings the main window forward so that the user can sign in.
    std::function<void()> showSignIn;
    // The host's main window, if there is one.
    std::function<QWidget*()> mainWindow;

    // Seams. hostLocationOK()'s answer (tests' hosts lie in temporary
    // folders), and how alerts are shown (alert() by default).
    std::function<bool()> hostLocationCheck;
    std::function<void(const QString& title, const QString& message)> presentAlert;
    // The menu's seams: the removal's confirmation (true for "Remove";
    // dialogs::confirmRemoval by default) and how the dock-apps folder is
    // shown (FileManager::reveal by default).
    std::function<bool(const QString& message, const QString& informative)> confirmRemoval;
    std::function<void(const QString& folder)> revealFolder;

    DockAppRegistry& registry() { return registry_; }
    const DockAppsBridge& bridge() const { return bridge_; }
    const QString& hostAppPath() const { return env_.hostAppPath; }
    const QString& hostBundleId() const { return env_.hostBundleId; }

    // True while a build or removal runs or waits in the queue.
    bool busy() const { return jobRunning_ || !jobs_.empty(); }
    // True while the confirmation of a new dock app is on screen.
    bool confirming() const { return confirming_; }

    // The bridge's dispatcher, for a message that passed its checks:
    // "capabilities", "pin" (pin()) and "unpin"; any other op is "invalid".
    void handle(const QString& op, const QJsonObject& body, const Reply& reply);

    // An informational alert: a sheet on the main window when it is
    // visible (returns at once), else application-modal (returns when
    // dismissed). Both texts are plain text.
    void alert(const QString& title, const QString& message);

    // "pin": a new dock app, after the user's confirmation, or an update of
    // a registered one. Replies once, now or later.
    void pin(const QJsonObject& body, const Reply& reply);
    // The update of the registered `existing` to `entry`.
    void update(const DockAppEntry& existing, const DockAppEntry& entry, const std::optional<QImage>& icon,
                const std::optional<QByteArray>& iconData, const Reply& reply);
    // Builds `entry`'s bundle with `icon` (none keeps the host's) through the
    // queue; `done` runs once, on the main thread, with the error or none.
    // An entry whose start URL is unusable fails at once, queueing nothing.
    void generate(const DockAppEntry& entry, const std::optional<QImage>& icon,
                  std::function<void(std::optional<ShimError>)> done);
    // Puts the registered dock app into the desktop's dock (off the main
    // thread); a refusal is an alert.
    void pinNow(const QString& key);
    // Brings the registered dock app forward, starting it when it is not
    // running. A failure is only logged.
    void launch(const QString& key);

    // Writes the icon file of `key` (paths::iconPath) atomically, making
    // its folder; failures are ignored.
    static void storeIcon(const QByteArray& bytes, const QString& key);
    // The bundle file name ("<stem>.app") for a new dock app.
    QString freeFileName(const QString& label, const QString& key) const;
    // 64 lower-case hex digits of the SHA-256 of `bytes`.
    static QString sha256(const QByteArray& bytes);
    // The host bundle's "CFBundleShortVersionString", else "0".
    QString hostVersion() const;
    // True when the host can serve as the source of builds (hostLocationCheck,
    // else isStableLocation of the host's path and this environment).
    bool hostLocationOK() const;
    // False for no path and for a temporary place: an AppImage's mount
    // ($APPIMAGE set, or a path under /tmp/.mount_), anything under /tmp or
    // $TMPDIR. A read-only system folder is stable.
    static bool isStableLocation(const QString& hostPath, const QProcessEnvironment& environment);

    // Removing a dock app: its running copy quit, its sign-in at the service
    // revoked (when the host has a token), its dock tile, its bundle (to the
    // Trash), its desktop entry and scheme default, its data and icon, and
    // last its registry entry. `done` runs once, on the main thread: Busy at
    // once (nothing done) while a build or removal runs or waits, Done at
    // once for a key that is not registered, else Done when it has gone and
    // Failed when the bundle stayed (the entry is kept, and so is what the
    // app needs to run).
    enum class Removal { Done, Busy, Failed };
    void remove(const QString& key, std::function<void(Removal)> done);
    // Takes the bundle to the Trash, then (only when it is gone, or was
    // already) its desktop registration, its data (deleteData) and its icon
    // file. False when the bundle stayed. Blocks: off the main thread.
    static bool deleteBundleAndData(const DockAppEntry& entry);
    // Deletes what the dock app `bundleID` wrote (AppPaths::forBundle): its
    // defaults suite, web profile and cache, and its keychain item, falling
    // back to secret-tool (and a log line) when the Secret Service refuses.
    // Does nothing for an identifier that is not a dock app's (the prefix
    // and a valid key). Blocks: off the main thread.
    static void deleteData(const QString& bundleID);

    // The File menu's "Nuvaro Apps in the Dock" submenu, owned by `parent`:
    // rebuilt from the registry (fill) each time it opens.
    QMenu* makeMenu(QWidget* parent);
    // One item per dock app (its icon and label, in code-point order of the
    // labels) that opens it, a separator, "Show in Files" and "Remove" with
    // an item per dock app ("<label>…"); with none, two disabled lines.
    void fill(QMenu* menu);
    // The items' actions. A key gone from the registry does nothing.
    void openFromMenu(const QString& key);
    void showFolder();
    // After the confirmation; a removal refused or failed is an alert.
    void removeFromMenu(const QString& key);

    // Once per launch of the host, at its end: staging copies of builds
    // that never finished are removed; dock apps built by another host
    // version are rebuilt (regenerateWhenIdle), in key order; a dock app
    // whose bundle is gone, from a dock-apps folder that can be listed, is
    // forgotten and its leftovers deleted and its sign-in revoked, unless a
    // desktop entry shows it moved elsewhere. Any doubt (the folder missing
    // or unreadable, a bundle that cannot be looked at) leaves the entry.
    // Nothing at all from a host that is not in a stable place.
    void hostLaunched();
    // True when a desktop entry of `bundleID` (X-Nuvaro-BundleID) in the
    // applications folders runs an existing executable.
    static bool movedElsewhere(const QString& bundleID);

    // Rebuilds `key` once its running copy has quit (at once when none
    // runs), through the rebuild queue.
    void regenerateWhenIdle(const QString& key);
    // Starts the next queued rebuild when nothing is busy.
    void drainRegen();

    // The sign-in handoff, host side: a dock app's request for a sign-in
    // ("nuvarodesktop://app-auth?v=1&key&challenge&state&bundle") is
    // answered with a one-time code from the service, or an error word, on
    // the dock app's scheme ("nuvaroapp-<key>://auth?code|error&state").
    //
    // Any local process can post a request, so one is taken only from the
    // current owner of the dock app's bus name whose executable lies in the
    // dock app's bundle (`sender`, its unique connection name); the reply
    // goes to that connection alone. A request from elsewhere (the command
    // line, a forwarded link) is dropped.
    struct AuthRequest {
        QString key;
        QString challenge;
        QString state;
        QDateTime received;
        // The unique bus name of the dock app that asked.
        QString sender;
    };
    void handleAuthURL(const QUrl& url, const QString& sender);
    // The host's sign-in changed (none: signed out), with its access token:
    // parked requests are served at sign-in; every dock-app sign-in of the
    // user is revoked at sign-out.
    void sessionChanged(const std::optional<QString>& value, const std::optional<QString>& accessToken);
    void mint(const AuthRequest& request);
    void park(const AuthRequest& request);
    // "desktop_app_handoff_revoke" for `key`, or every dock app of the user
    // without one; true for a 2xx answer.
    static QCoro::Task<bool> revokeRpc(std::optional<QString> key, QString token);

    // revokeRpc for `key` with the token `tokenHook` gives; nothing without
    // one (the service is not told).
    static QCoro::Task<> revokeSignedIn(std::function<QCoro::Task<std::optional<QString>>()> tokenHook, QString key);

    static constexpr int kMaxParked = 3;
    static constexpr int kMaxMintsPerMinute = 6;
    static constexpr std::chrono::seconds kParkedFor{540};
    static constexpr std::chrono::seconds kSessionUnknownRetry{3};
    static constexpr std::chrono::seconds kRevokeRetry{2};

    // True when `uniqueName` is connected and its process's executable lies
    // inside `bundlePath`.
    bool runsFromBundle(const QString& uniqueName, const QString& bundlePath) const;

    // The serial queue. A job calls `finished` once, on the main thread,
    // when it has ended; the next one starts after it.
    using Job = std::function<void(std::function<void()> finished)>;
    void enqueue(Job job);

    // True when something owns the bus name of the dock app `key` (the
    // bus daemon is asked, briefly).
    bool isRunning(const QString& key) const;

    static void realSleep(std::chrono::milliseconds duration);
    // Quits the running copy of the dock app `bundleID` whose bundle is at
    // `bundlePath`: asks it to quit (org.freedesktop.Application's "quit"
    // action), checks up to 50 times 0.1 s apart whether its connection has
    // left the bus, then forces it (SIGKILL) when it has not and its
    // executable lies inside the bundle, waits 0.3 s and returns without
    // checking again: at most about 5.3 s. Returns at once when nothing
    // owns the name. Blocks its thread: call it off the main thread.
    static void quit(const QString& bundleID, const QString& bundlePath,
                     const QDBusConnection& bus = QDBusConnection::sessionBus(), const Sleep& sleep = realSleep);

    // Forces the running copy at once and does not wait (a build about to
    // replace the bundle), under the same rule: only when its executable
    // lies inside `bundlePath`. True when a process was sent the signal.
    static bool forceQuit(const QString& bundleID, const QString& bundlePath,
                          const QDBusConnection& bus = QDBusConnection::sessionBus());

    static constexpr int kQuitChecks = 50;
    static constexpr std::chrono::milliseconds kQuitCheckInterval{100};
    static constexpr std::chrono::milliseconds kAfterForce{300};

private:
    void capabilities(const Reply& reply);
    void unpin(const QJsonObject& body, const Reply& reply);
    void confirmed(int choice, const DockAppEntry& entry, const std::optional<QImage>& icon,
                   const std::optional<QByteArray>& iconData, const Reply& reply);
    static QCoro::Task<> buildTask(std::weak_ptr<DockApps*> weak, DockAppEntry entry, ShimBuilder::Spec spec,
                                   QString destination, QElapsedTimer started,
                                   std::function<void(std::optional<ShimError>)> done,
                                   std::function<void()> finished);
    static QCoro::Task<> removeTask(std::weak_ptr<DockApps*> weak, DockAppEntry entry,
                                    std::function<void(Removal)> done, std::function<void()> finished);
    static QCoro::Task<> pinTask(std::weak_ptr<DockApps*> weak, QString key);
    static QCoro::Task<> launchTask(std::weak_ptr<DockApps*> weak, QString key);
    void runNextJob();
    static QCoro::Task<> mintTask(std::weak_ptr<DockApps*> weak, AuthRequest request, DockAppEntry entry);
    static QCoro::Task<> mintNow(std::weak_ptr<DockApps*> weak, AuthRequest request, DockAppEntry entry,
                                 bool retried);
    void replyTo(const DockAppEntry& entry, const QMap<QString, QString>& items, const QString& sender);
    static QCoro::Task<> revokeAll(QString token);
    QString ownerOfApp(const QString& key) const;

    Environment env_;
    DockAppRegistry registry_;
    // Gone with the manager: what runs later (a build's end, the sheet's
    // answer, the bridge) holds it weakly.
    std::shared_ptr<DockApps*> self_;
    DockAppsBridge bridge_;
    bool confirming_ = false;
    std::deque<Job> jobs_;
    bool jobRunning_ = false;
    QStringList regenQueue_;
    std::map<QString, std::unique_ptr<QDBusServiceWatcher>> waitingForQuit_;
    std::optional<QString> lastToken_;
    QMap<QString, QList<AuthRequest>> parked_;
    QSet<QString> inFlight_;
    QMap<QString, AuthRequest> queued_;
    QMap<QString, QList<QDateTime>> mintTimes_;
};

} // namespace nuvaro::dockapps
