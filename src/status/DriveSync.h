#pragma once

#include "platform/Async.h"
#include "platform/fileprovider/FileProviderError.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace nuvaro::status {

// Keeps the drive in step with the web sign-in: writes or clears the shared
// session file the drive process reads, adds and removes the drive domain
// (DriveDomain), pauses and resumes it at the user's request, asks the host
// every 240 s to enumerate the working set again, answers the drive
// process's request for a session, and carries out the three drive actions
// (open the drive folder, pause or resume, show the sync status). One per
// application; main thread only.
//
// A change of user never lets the new user's token reach the old user's
// domain: the session file is cleared first, the old domain's removal is
// awaited (at most kSwitchRemovalWait), and only then is the new session
// written and the domain added again. Removal never loses unsynced files:
// the host moves them to a recovery folder, and the user is told where.
class DriveSync : public QObject {
    Q_OBJECT
public:
    // The standard default recording that the user paused sync.
    static constexpr const char* kPausedKey = "drive.paused";
    // The reason the host shows for a pause.
    static constexpr const char* kPauseReason = "Paused from the Nuvaro menu";
    static constexpr std::chrono::seconds kWorkingSetInterval{240};
    static constexpr std::chrono::seconds kSwitchRemovalWait{10};
    // A request for a session is answered with an unchanged sign-in at most
    // this often, so that the two processes never ping-pong.
    static constexpr std::chrono::seconds kSessionNeededInterval{60};

    // A modal alert: its texts and buttons (in order); the first is the
    // default. The presenter returns the index of the button chosen.
    struct Alert {
        QString message;
        QString informative;
        QStringList buttons;
    };
    using AlertPresenter = std::function<int(const Alert&)>;
    // Tells the user something that needs no answer (a desktop
    // notification).
    using UserNotice = std::function<void(const QString& title, const QString& body)>;

    // `currentSession` gives the web sign-in value (JSON text), none when
    // signed out.
    explicit DriveSync(std::function<std::optional<QString>()> currentSession, QObject* parent = nullptr);
    ~DriveSync() override;

    // Once, at the end of launching: answers the drive process's requests for
    // a session from now on, applies the sign-in restored at start (nothing
    // is cleared when there is none) and starts the working-set timer.
    void start();

    // The web sign-in changed; none means signed out. A value that is not a
    // sign-in (no JSON object, an empty "accessToken", no "userData" object
    // with a string or number "id") changes nothing.
    void sessionChanged(const std::optional<QString>& value);

    // The drive actions.
    void openInFinder();
    void togglePause();
    // Shows the sync-status window (its model is made on the first showing).
    void showStatus();

    // The user's pause switch (read afresh each time).
    bool isPaused() const;

    // How alerts and notices reach the user (message boxes and desktop
    // notifications by default).
    void setAlertPresenter(AlertPresenter presenter) { presentAlert_ = std::move(presenter); }
    void setUserNotice(UserNotice notice) { notifyUser_ = std::move(notice); }

    // The session record a sign-in value makes, or none when it is not one.
    struct SignIn {
        QString accessToken;
        std::optional<QString> refreshToken;
        QString userId;
    };
    static std::optional<SignIn> parseSignIn(const QString& value);

Q_SIGNALS:
    // The drive domain was added for a user or removed: what the drive
    // holds, and so the storage used, may have changed.
    void driveChanged();

private:
    void signOut();
    void signIn(const QString& value, const SignIn& signIn);
    void writeAndRegister(const QString& value, const SignIn& signIn);
    void registered();
    void removed(const QString& recoveryPath);
    void finishSwitch();
    void sessionNeeded();
    void applyPause();
    void isEnabled(std::function<void(bool)> answer);
    void promptEnableIfNeeded();
    void showEnableHelp();
    void showSignInAlert();
    QCoro::Task<> runWorkingSetTimer();
    void workingSetTick();

    std::function<std::optional<QString>()> currentSession_;
    AlertPresenter presentAlert_;
    UserNotice notifyUser_;
    bool started_ = false;
    bool promptedEnable_ = false;
    platform::CancelToken timerCancel_;
    // A change of user waits for the old domain's removal; changes meanwhile
    // wait behind it, the latest winning.
    bool switching_ = false;
    quint64 switchNumber_ = 0;
    QTimer switchTimeout_;
    std::optional<std::optional<QString>> queued_;
    // The sign-in value last written, and when a request for a session was
    // last answered.
    std::optional<QString> lastWritten_;
    QDateTime lastNeededAnswer_;
};

} // namespace nuvaro::status
