#pragma once

#include <QDBusConnection>
#include <QString>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

// Bringing another application of ours forward, or starting it, the way the
// desktop does: over org.freedesktop.Application on the session bus while
// it runs, else as a new process. Either way it gets an activation token
// (a startup identifier), so that the window manager lets its window take
// the focus the user's click asked for. Main thread.
namespace nuvaro::platform::apps {

// A new startup identifier for an activation this process causes:
// "<name>-<pid>-<counter>", unique in the session. It carries no
// "_TIME<timestamp>" part (Qt gives no access to the X server time of the
// user's last event); window managers then judge by the window itself.
QString newActivationToken(const QString& name);

// Calls org.freedesktop.Application.Activate on the owner of `busName`
// (at SingleInstance::applicationPathFor), with `token` as its
// "activation-token" and "desktop-startup-id", without starting a service
// for it. True when the owner answered; false when nothing owns the name or
// the call failed (within a few seconds).
QCoro::Task<bool> activate(QDBusConnection bus, QString busName, QString token);

// Calls org.freedesktop.Application.Open with `urls` on `destination` (a
// unique connection name, so that only that connection gets them, or a
// well-known name) at the object path of `busName`, with `token` as above
// (empty: no activation, the application stays where it is). True when it
// answered.
QCoro::Task<bool> open(QDBusConnection bus, QString destination, QString busName, QList<QUrl> urls, QString token);

// Starts `executable` with `arguments` as a process of its own (not our
// child), with DESKTOP_STARTUP_ID and XDG_ACTIVATION_TOKEN set to `token`
// beside this process's environment. 0 when it started, else an errno value
// (from the file's check, or EIO when the start failed later).
int startDetached(const QString& executable, const QStringList& arguments, const QString& token);

} // namespace nuvaro::platform::apps
