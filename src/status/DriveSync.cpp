/*
 * Turns changes of the web sign-in into a shared session file and a registered drive domain. A
 * value enters through sessionChanged(), also from start() and sessionNeeded(), and leads to
 * signOut() or signIn(). For the same user signIn() writes and registers at once; for another it
 * clears and removes first, then comes back through finishSwitch(). While switching_ is set, new
 * values only replace queued_. Host calls answer later, so their callbacks hold a QPointer and
 * check it before touching the object. The pause switch lives in the defaults, and applyPause()
 * carries it to the host.
 */
#include "status/DriveSync.h"

#include "common/DriveSignal.h"
#include "common/SharedSession.h"
#include "platform/AppLog.h"
#include "platform/Defaults.h"
#include "platform/desktop/DesktopNotifications.h"
#include "platform/fileprovider/DomainManager.h"
#include "status/DriveDomain.h"
#include "status/SyncStatusWindow.h"

#include <QApplication>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace nuvaro::status {

using common::DriveSignal;
using common::SharedSession;
using platform::fp::DomainManager;
using platform::fp::DomainStatus;
using platform::fp::Error;
using platform::fp::ManagerReply;

namespace {

platform::Defaults& defaults() { return platform::Defaults::standard(); }

// A message box with the application's icon, in front of every other
// window.
int runMessageBox(const DriveSync::Alert& alert)
{
    QMessageBox box;
    box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box.setText(alert.message);
    box.setInformativeText(alert.informative);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    QList<QPushButton*> buttons;
    // The first label gets the accept role and the others the reject role. With two buttons,
    // Escape therefore counts as the second, such as "Later".
    for (const QString& label : alert.buttons)
        buttons << box.addButton(label, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    // An alert without labels still needs a button to close it, and first() below needs a
    // non-empty list.
    if (buttons.isEmpty())
        buttons << box.addButton(QMessageBox::Ok);
    box.setDefaultButton(buttons.first());
    box.activateWindow();
    box.exec();
    // indexOf() gives -1 when the clicked button is not in the list; the clamp turns that into 0,
    // so the result stays a valid index.
    return std::max<qsizetype>(0, buttons.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
}

// One desktop notification, for the life of the process.
void postNotice(const QString& title, const QString& body)
{
    static auto* notifications = new platform::DesktopNotifications(qApp);
    platform::Notification notification;
    notification.identifier = QStringLiteral("nuvaro-drive-recovered");
    notification.title = title;
    notification.body = body;
    // The lambda captures nothing and takes its values as parameters. Parameters live in the
    // coroutine's frame, while captures would go with the temporary lambda as soon as the
    // coroutine suspends.
    [](platform::DesktopNotifications* center, platform::Notification n) -> QCoro::Task<> {
        const platform::NotifyResult result = co_await center->notify(std::move(n));
        if (!result.ok())
            appLog(QStringLiteral("drive: notice not shown: ") + result.error());
    }(notifications, std::move(notification));
}

} // namespace

DriveSync::DriveSync(std::function<std::optional<QString>()> currentSession, QObject* parent)
    : QObject(parent), currentSession_(std::move(currentSession)), presentAlert_(runMessageBox), notifyUser_(postNotice)
{
    switchTimeout_.setSingleShot(true);
    // Keeps a removal that is slow to answer from holding up the new user's sign-in. If the answer
    // comes later, signIn()'s callback still reports the recovery folder but no longer ends a
    // switch.
    connect(&switchTimeout_, &QTimer::timeout, this, [this] {
        appLog(QStringLiteral("drive: the previous user's drive was not removed within %1 s; going on")
                   .arg(kSwitchRemovalWait.count()));
        finishSwitch();
    });
}

// The working-set loop may be asleep in its coroutine at this point; cancelling ends its wait.
DriveSync::~DriveSync() { timerCancel_.cancel(); }

bool DriveSync::isPaused() const
{
    // Only a stored boolean true counts as paused. A missing value, or a text such as "true",
    // means sync runs.
    const QVariant value = defaults().value(QString::fromLatin1(kPausedKey));
    return value.typeId() == QMetaType::Bool && value.toBool();
}

std::optional<DriveSync::SignIn> DriveSync::parseSignIn(const QString& value)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(value.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue accessToken = object.value(QLatin1String("accessToken"));
    if (!accessToken.isString() || accessToken.toString().isEmpty())
        return std::nullopt;
    const QJsonValue userData = object.value(QLatin1String("userData"));
    if (!userData.isObject())
        return std::nullopt;
    // The user id is kept as text whichever way it was sent: 42 and "42" both give "42", and 1.5
    // gives "1.5".
    const QJsonValue id = userData.toObject().value(QLatin1String("id"));
    QString userId;
    if (id.isString()) {
        userId = id.toString();
    } else if (id.isDouble()) {
        // Integers keep every digit (a double would round above 2^53).
        const QVariant number = id.toVariant();
        userId = number.typeId() == QMetaType::Double ? QString::number(number.toDouble(), 'g', QLocale::FloatingPointShortest)
                                                      : QString::number(number.toLongLong());
    } else {
        return std::nullopt;
    }
    // A missing refresh token, or one that is not a string, does not spoil the sign-in; it is
    // recorded as none.
    const QJsonValue refreshToken = object.value(QLatin1String("refreshToken"));
    return SignIn{accessToken.toString(), refreshToken.isString() ? std::optional(refreshToken.toString()) : std::nullopt,
                  userId};
}

void DriveSync::start()
{
    // A second run would add another observer and another timer loop.
    if (started_)
        return;
    started_ = true;
    QPointer<DriveSync> self(this);
    SharedSession::observe(QString::fromLatin1(SharedSession::neededNotification), [self] {
        // The notice arrives on the delivery thread; the pointer is read on
        // the main thread only.
        QMetaObject::invokeMethod(qApp, [self] {
            if (self)
                self->sessionNeeded();
        }, Qt::QueuedConnection);
    });
    // When signed out, sessionChanged() is not called at all, because passing none would run
    // signOut() and remove the domain.
    if (const std::optional<QString> value = currentSession_())
        sessionChanged(*value);
    runWorkingSetTimer();
}

QCoro::Task<> DriveSync::runWorkingSetTimer()
{
    QPointer<DriveSync> self(this);
    const platform::CancelToken cancel = timerCancel_;
    // Sleeps before the first tick, so that tick comes one interval after start(). The frame holds
    // its own copy of the token and checks `self` after each wait, because the object may be
    // destroyed while the loop is suspended.
    while (co_await platform::Clock::current().sleep(kWorkingSetInterval, cancel)) {
        if (!self)
            co_return;
        self->workingSetTick();
    }
}

void DriveSync::workingSetTick()
{
    // Without a session file, or during a pause, there is nothing the host should enumerate.
    if (isPaused() || !SharedSession::read())
        return;
    DriveSignal::signalWorkingSet();
}

void DriveSync::sessionNeeded()
{
    const std::optional<QString> value = currentSession_();
    if (!value)
        return;
    const QDateTime now = platform::Clock::current().now();
    // The lower bound covers a clock that was set back: a negative age does not count as recent,
    // so requests are not ignored until the clock catches up.
    const bool recentlyAnswered = lastNeededAnswer_.isValid() && lastNeededAnswer_.msecsTo(now) >= 0
        && lastNeededAnswer_.msecsTo(now) < std::chrono::milliseconds(kSessionNeededInterval).count();
    // Both conditions must hold to ignore a request. After an answer at 10:00:00, the same value
    // is ignored at 10:00:30 and answered again at 10:01:00; a value that differs from the last
    // one written goes through at once.
    if (value == lastWritten_ && recentlyAnswered)
        return;
    lastNeededAnswer_ = now;
    sessionChanged(*value);
}

void DriveSync::sessionChanged(const std::optional<QString>& value)
{
    // A removal is still awaited. An empty value is stored too, so a sign-out during the switch is
    // carried out after it.
    if (switching_) {
        queued_ = value;
        return;
    }
    if (!value) {
        signOut();
        return;
    }
    if (const std::optional<SignIn> parsed = parseSignIn(*value))
        signIn(*value, *parsed);
}

void DriveSync::signOut()
{
    // Forgetting the written value lets a later request for a session be answered without the
    // interval's limit.
    lastWritten_.reset();
    SharedSession::clear();
    QPointer<DriveSync> self(this);
    DriveDomain::remove([self](const std::optional<Error>&, const QString& recoveryPath) {
        if (self)
            self->removed(recoveryPath);
    });
}

void DriveSync::signIn(const QString& value, const SignIn& signIn)
{
    // The session file, not a member, tells who was signed in before, so a change of user is
    // noticed across restarts as well. No file, or the same user with a new token, needs no
    // removal.
    const std::optional<SharedSession::Session> previous = SharedSession::read();
    if (!previous || previous->userId == signIn.userId.toLower()) {
        writeAndRegister(value, signIn);
        return;
    }
    // Another user: the old domain goes before the new token is written.
    switching_ = true;
    // Marks this switch, so that a late answer to an earlier removal cannot end a newer one.
    const quint64 number = ++switchNumber_;
    // The new sign-in waits in the queue itself. finishSwitch() passes it to sessionChanged()
    // again, and as the file is now cleared, signIn() then takes the direct path.
    queued_ = std::optional<QString>(value);
    lastWritten_.reset();
    SharedSession::clear();
    switchTimeout_.start(kSwitchRemovalWait);
    QPointer<DriveSync> self(this);
    DriveDomain::remove([self, number](const std::optional<Error>&, const QString& recoveryPath) {
        if (!self)
            return;
        // Runs even after the timeout, so the user still learns where unsynced files went. The
        // error is not examined: a failed removal ends the wait too.
        self->removed(recoveryPath);
        if (self->switching_ && self->switchNumber_ == number)
            self->finishSwitch();
    });
}

void DriveSync::finishSwitch()
{
    switchTimeout_.stop();
    // Must be reset before sessionChanged() below, which would otherwise put the value straight
    // back into the queue.
    switching_ = false;
    // The outer optional says whether anything waits, the inner one whether it is a sign-in or a
    // sign-out. The queue is emptied before the value is applied, since applying it may start
    // another switch.
    const std::optional<std::optional<QString>> next = std::exchange(queued_, std::nullopt);
    if (next)
        sessionChanged(*next);
}

void DriveSync::removed(const QString& recoveryPath)
{
    // Emitted after failed removals too, and before the notice, which is shown only when files
    // were moved to a recovery folder.
    Q_EMIT driveChanged();
    if (recoveryPath.isEmpty() || !notifyUser_)
        return;
    notifyUser_(tr("Some Nuvaro Drive files had not uploaded yet"),
                tr("They were kept on this computer in %1. Sign in again and copy them back to upload them.")
                    .arg(recoveryPath));
}

void DriveSync::writeAndRegister(const QString& value, const SignIn& signIn)
{
    // The file is written before the domain is added, so the session is already there when the
    // host begins to serve the domain.
    SharedSession::write(SharedSession::Session(signIn.accessToken, signIn.refreshToken, signIn.userId,
                                                platform::Clock::current().now()));
    lastWritten_ = value;
    QPointer<DriveSync> self(this);
    DriveDomain::registerDomain([self](const std::optional<Error>& error) {
        if (error) {
            appLog(QStringLiteral("drive: register failed: ") + DriveDomain::describe(*error));
            return;
        }
        if (self)
            self->registered();
    });
}

void DriveSync::registered()
{
    // The pause switch outlives the domain, so a newly registered one has to be paused again.
    if (isPaused())
        applyPause();
    DriveSignal::sessionChanged();
    Q_EMIT driveChanged();
    // The check is repeated after each registration until the help has been shown once in this
    // process.
    if (!promptedEnable_)
        promptEnableIfNeeded();
}

void DriveSync::promptEnableIfNeeded()
{
    QPointer<DriveSync> self(this);
    isEnabled([self](bool enabled) {
        if (enabled || !self)
            return;
        // Set before the alert opens: a message box runs its own event loop, and a registration
        // finishing meanwhile would otherwise ask again.
        self->promptedEnable_ = true;
        self->showEnableHelp();
    });
}

void DriveSync::isEnabled(std::function<void(bool)> answer)
{
    // The reply's outcome is not looked at. A list without this domain, an empty one included,
    // answers false.
    DomainManager::listDomains([answer = std::move(answer)](const ManagerReply&, const QList<DomainStatus>& domains) {
        bool enabled = false;
        for (const DomainStatus& status : domains) {
            if (status.domain.identifier == DriveDomain::identifier()) {
                enabled = status.userEnabled;
                break;
            }
        }
        answer(enabled);
    });
}

void DriveSync::openInFinder()
{
    if (!SharedSession::read()) {
        showSignInAlert();
        return;
    }
    QPointer<DriveSync> self(this);
    isEnabled([self](bool enabled) {
        // Asked for by the user: the folder opens even when the coordinator
        // is gone.
        if (enabled)
            DriveDomain::openInFinder([self] {
                if (self && self->notifyUser_)
                    self->notifyUser_(tr("Nuvaro Drive could not be opened"),
                                      tr("No file manager was found on this computer to show the Nuvaro Drive "
                                         "folder in."));
            });
        else if (self)
            self->showEnableHelp();
    });
}

void DriveSync::togglePause()
{
    // Stored first, because applyPause() reads the switch back to choose between disconnecting and
    // reconnecting.
    defaults().setValue(QString::fromLatin1(kPausedKey), !isPaused());
    applyPause();
    SyncStatusWindowController::refreshIfOpen();
}

void DriveSync::showStatus()
{
    // The model's callbacks hold weak pointers: once the coordinator is gone, the window shows
    // sync as not paused and its actions do nothing.
    QPointer<DriveSync> self(this);
    SyncStatusWindowController::show([self] {
        return std::make_unique<SyncStatusModel>(
            [self] { return self && self->isPaused(); },
            [self] {
                if (self)
                    self->openInFinder();
            },
            [self] {
                if (self)
                    self->togglePause();
            });
    });
}

void DriveSync::applyPause()
{
    // With no manager there is nothing to pause yet; the stored switch remains, and registered()
    // applies it once the domain is added.
    const std::optional<DomainManager> manager = DomainManager::forDomain(DriveDomain::domain());
    if (!manager)
        return;
    if (isPaused()) {
        manager->disconnect(QString::fromLatin1(kPauseReason), true, [](const ManagerReply& reply) {
            if (reply.outcome == ManagerReply::Outcome::Failed)
                appLog(QStringLiteral("drive: pause failed: ") + DriveDomain::describe(reply.error));
        });
        return;
    }
    // Ticks are skipped during a pause, so the working set is signalled as soon as the host
    // replies instead of up to 240 s later. This happens after a failed reconnect too.
    manager->reconnect([](const ManagerReply& reply) {
        if (reply.outcome == ManagerReply::Outcome::Failed)
            appLog(QStringLiteral("drive: resume failed: ") + DriveDomain::describe(reply.error));
        DriveSignal::signalWorkingSet();
    });
}

void DriveSync::showSignInAlert()
{
    if (presentAlert_)
        presentAlert_({tr("Sign in to Nuvaro Desktop first"),
                       tr("Nuvaro Drive shows your Drive files in the file manager once you're signed in."), {tr("OK")}});
}

void DriveSync::showEnableHelp()
{
    if (!presentAlert_)
        return;
    const int choice = presentAlert_(
        {tr("Turn on Nuvaro Drive in the file manager"),
         tr("Your Nuvaro Drive files can live in the file manager.") + QLatin1Char(' ')
             + tr("Nuvaro Desktop has not set up the drive folder yet: choose Open Folder to set it up and open it."),
         {tr("Open Folder"), tr("Later")}});
    // Index 0 is "Open Folder". Opening also registers the domain if the host does not serve it
    // yet.
    if (choice == 0)
        DriveDomain::openInFinder();
}

} // namespace nuvaro::status
