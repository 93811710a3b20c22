#pragma once

#include "dockapps/RunnerAuthView.h"
#include "shell/RunnerConfig.h"

#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::dockapps {

// A dock app's sign-in through Nuvaro Desktop. Without a sign-in of its own
// it asks the host (nuvarodesktop://app-auth?v=1&key&challenge&state&bundle,
// a proof-key challenge of a verifier it keeps), the host answers on the dock
// app's scheme (nuvaroapp-<key>://auth?code|error&state), and the code is
// redeemed at the service ("desktop_app_handoff_redeem", no token) with the
// verifier for a sign-in of its own. Meanwhile the window shows the
// placeholder (RunnerAuthView). Main thread.
class RunnerAuth {
public:
    // Hands the request to the host; `done` runs once on the main thread
    // with 0, or an error number when the host could not be reached.
    using HostOpener = std::function<void(const QUrl& request, std::function<void(int error)> done)>;

    explicit RunnerAuth(shell::RunnerConfig config);
    ~RunnerAuth();
    RunnerAuth(const RunnerAuth&) = delete;
    RunnerAuth& operator=(const RunnerAuth&) = delete;

    // Set by the shell.
    std::function<void()> loadStart;
    std::function<void(RunnerAuthView*)> showPlaceholder;
    std::function<void()> loadEmailLogin;
    // The session store: whether it holds a sign-in, and storing one (its
    // answer: accepted).
    std::function<bool()> hasStoredSession;
    std::function<bool(const QByteArray& value)> seed;
    // Seams: where the host is (hostAppUrl() of the configuration), how it
    // is asked, and the installer's download page.
    std::function<std::optional<QUrl>()> findHost;
    HostOpener openHost;
    std::function<void()> openDownload;

    void start();
    void beginHandoff();
    void handleReply(const QUrl& url);
    void sessionArrived();
    void sessionLost();
    void useEmail();
    void appBecameActive();

    bool emailFallback() const { return emailFallback_; }
    bool isShowingPlaceholder() const { return !view_.isNull(); }
    RunnerAuthView* view() const { return view_; }
    bool redeeming() const { return redeeming_; }

    static constexpr std::chrono::seconds kRepeatAfter{3};
    static constexpr std::chrono::seconds kReplyWithin{660};
    static constexpr std::chrono::seconds kLostAgainWithin{30};

    // The message a reply's error word shows.
    static QString messageFor(const QString& error);
    // The request for `challenge` and `state`.
    QUrl requestUrl(const QString& challenge, const QString& state) const;

private:
    struct Pending {
        QString verifier;
        QString state;
        QDateTime created;
    };
    RunnerAuthView* placeholder();
    void dropView();
    void failed(const QString& message);
    static QCoro::Task<> redeem(std::weak_ptr<RunnerAuth*> weak, QString code, QString verifier);

    shell::RunnerConfig config_;
    std::optional<Pending> pending_;
    bool redeeming_ = false;
    QPointer<RunnerAuthView> view_;
    bool emailFallback_ = false;
    int generation_ = 0;
    std::optional<QDateTime> lastAutomatic_;
    std::shared_ptr<RunnerAuth*> self_;
};

} // namespace nuvaro::dockapps
