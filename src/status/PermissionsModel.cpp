/*
 * Runs the permission probes and keeps their last answers for the window. refresh() probes camera,
 * microphone and screen on a pool thread and queues the answers back to the main thread, where
 * publish() stores them and askNotifications() asks for the remaining kind. probing_ and
 * probeAgain_ keep one batch running at a time. The worker touches none of the model's fields: it
 * has its own share of the broker and a guarded pointer that it merely passes on.
 */
#include "status/PermissionsModel.h"

#include "platform/AppLog.h"
#include "platform/Defaults.h"
#include "platform/TerminationSignals.h"
#include "platform/desktop/PermissionBroker.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QThreadPool>

namespace nuvaro::status {

namespace {

// Linux has no consent to ask for: a probe's answer is granted, or missing
// until the system changes.
PermissionState stateOf(const platform::ProbeAnswer& answer)
{
    return answer.granted ? PermissionState::Granted : PermissionState::NeedsSettings;
}

} // namespace

bool requiredPermissionsGranted(const platform::PermissionBroker& broker)
{
    // The screen comes first: when it is refused, the microphone probe and its possible wait are
    // skipped.
    return broker.screen().granted && broker.microphone().granted;
}

PermissionsModel::PermissionsModel(std::shared_ptr<const platform::PermissionBroker> broker,
                                   platform::Defaults& defaults, QObject* parent)
    : QObject(parent)
    , broker_(std::move(broker))
    , defaults_(defaults)
    , screenRequested_(defaults.boolean(QString::fromLatin1(kScreenRequestedKey)).value_or(false))
    , relaunchProgram_(QCoreApplication::applicationFilePath())
{
    // The answers come through the event loop, so right after construction each kind still reads
    // CanPrompt.
    refresh();
}

PermissionsModel::~PermissionsModel()
{
    stopPolling();
}

PermissionState PermissionsModel::state(PermissionKind kind) const
{
    return states_.value(kind, PermissionState::CanPrompt);
}

QString PermissionsModel::help(PermissionKind kind) const
{
    return state(kind) == PermissionState::Granted ? QString() : reasons_.value(kind);
}

bool PermissionsModel::requiredGranted() const
{
    return state(PermissionKind::Screen) == PermissionState::Granted
        && state(PermissionKind::Microphone) == PermissionState::Granted;
}

bool PermissionsModel::showRelaunchNote() const
{
    return screenRequested_ && state(PermissionKind::Screen) != PermissionState::Granted;
}

void PermissionsModel::refresh()
{
    if (probing_) {
        // A flag, not a count: three calls during one batch lead to a single further batch.
        probeAgain_ = true;
        return;
    }
    probing_ = true;
    // The microphone probe may wait up to its bound for the sound server, so
    // the probes run off the main thread.
    QThreadPool::globalInstance()->start([broker = broker_, self = QPointer<PermissionsModel>(this)] {
        // The captured shared pointer keeps the broker alive even if the model goes meanwhile.
        // `self` is not tested here, since the main thread could destroy the model between the
        // test and its use.
        QHash<PermissionKind, Answer> answers;
        const auto put = [&](PermissionKind kind, const platform::ProbeAnswer& a) {
            answers.insert(kind, {stateOf(a), a.reason});
        };
        put(PermissionKind::Camera, broker->camera());
        put(PermissionKind::Microphone, broker->microphone());
        put(PermissionKind::Screen, broker->screen());
        // The application object is the context because the model may already be gone; the lambda
        // runs on the main thread and tests `self` there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, answers] {
                if (!self)
                    return;
                // Must be cleared before the refresh() below, which would otherwise only set
                // probeAgain_ again and return.
                self->probing_ = false;
                self->publish(answers);
                self->askNotifications();
                if (std::exchange(self->probeAgain_, false))
                    self->refresh();
            },
            Qt::QueuedConnection);
    });
}

void PermissionsModel::askNotifications()
{
    notificationsPending_ = true;
    broker_->notifications(this, [this](platform::ProbeAnswer answer) {
        notificationsPending_ = false;
        publish({{PermissionKind::Notifications, {stateOf(answer), answer.reason}}});
        // While a further batch runs, these answers are not the last ones, and the signal is left
        // to that batch's notifications answer.
        if (!probing_)
            Q_EMIT refreshed();
    });
}

// Stores the answers before emitting, so slots read the new states. A kind's first answer counts
// as a change. A new reason for an unchanged state is stored without a signal.
void PermissionsModel::publish(const QHash<PermissionKind, Answer>& answers)
{
    bool changed = false;
    for (auto it = answers.begin(); it != answers.end(); ++it) {
        reasons_.insert(it.key(), it->reason);
        const auto old = states_.constFind(it.key());
        if (old == states_.cend() || *old != it->state) {
            states_.insert(it.key(), it->state);
            changed = true;
        }
    }
    // An unchanged poll publishes nothing, so an idle window does no work.
    if (changed)
        Q_EMIT statesChanged();
}

void PermissionsModel::act(PermissionKind kind)
{
    // stateOf() yields only Granted or NeedsSettings, so CanPrompt here means that the kind has no
    // answer yet.
    switch (state(kind)) {
    case PermissionState::Granted:
        return;
    case PermissionState::CanPrompt:
        // Nothing on Linux prompts; the request is remembered for the screen
        // (as a later portal would need) and the probes decide.
        if (kind == PermissionKind::Screen && !screenRequested_) {
            // Set and saved before the signal, so that a slot calling showRelaunchNote() sees the
            // new value.
            screenRequested_ = true;
            defaults_.setValue(QString::fromLatin1(kScreenRequestedKey), true);
            Q_EMIT screenRequestedChanged();
        }
        refresh();
        return;
    case PermissionState::NeedsSettings:
        // No settings page grants these on Linux: show what the system lacks.
        showHelp(kind);
        return;
    }
}

void PermissionsModel::showHelp(PermissionKind kind)
{
    if (!helpShown_.contains(kind)) {
        helpShown_.insert(kind);
        Q_EMIT helpShownChanged(kind);
    }
}

void PermissionsModel::startPolling()
{
    // A second call must not add another timer and another observer.
    if (timer_)
        return;
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &PermissionsModel::refresh);
    timer_->start();
    // A process without a QGuiApplication has no activation to watch; the timer alone drives the
    // refreshes then.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        activeObserver_ = connect(app, &QGuiApplication::applicationStateChanged, this,
                                  [this](Qt::ApplicationState state) {
                                      if (state == Qt::ApplicationActive)
                                          refresh();
                                  });
    }
}

void PermissionsModel::stopPolling()
{
    // Deleting a null pointer and disconnecting an empty connection do nothing, so this may be
    // called when no polling runs, as the destructor does.
    delete std::exchange(timer_, nullptr);
    disconnect(activeObserver_);
    activeObserver_ = {};
}

void PermissionsModel::relaunch()
{
    QProcess process;
    process.setProgram(relaunchProgram_);
    process.setArguments({QStringLiteral("--replace")});
    // The new process is detached and so outlives this one. Quitting comes only after a successful
    // start.
    if (!process.startDetached()) {
        appLog(QStringLiteral("relaunch failed: ") + process.errorString());
        return;
    }
    platform::quitApplication();
}

} // namespace nuvaro::status
