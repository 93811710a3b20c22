/*
 * Reaches another application over the session bus or starts it as a separate process, with the
 * same kind of token either way. activate and open each build one org.freedesktop.Application
 * call, add the token through platformDataOf and await the answer in callApplication. Errors and
 * timeouts come back as false, while startDetached reports an errno value.
 */
#include "platform/desktop/AppLaunch.h"

#include "platform/desktop/SingleInstance.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace nuvaro::platform::apps {
namespace {

constexpr int kCallTimeoutMs = 5000;

QVariantMap platformDataOf(const QString& token)
{
    if (token.isEmpty())
        return {};
    return QVariantMap{
        {QStringLiteral("activation-token"), token},
        {QStringLiteral("desktop-startup-id"), token},
    };
}

// Parameters are taken by value because the coroutine can outlive the caller's statement;
// references could dangle across the co_await.
QCoro::Task<bool> callApplication(QDBusConnection bus, QDBusMessage call)
{
    // Otherwise the bus might launch a service for a name without an owner; this way the call gets
    // an error reply, which becomes false.
    call.setAutoStartService(false);
    QDBusPendingCall pending = bus.asyncCall(call, kCallTimeoutMs);
    const QDBusMessage answer = co_await pending;
    co_return answer.type() == QDBusMessage::ReplyMessage;
}

} // namespace

QString newActivationToken(const QString& name)
{
    // Incremented before use, so pid 4711 gives name-4711-1, then name-4711-2; atomic, so
    // concurrent calls get different numbers.
    static std::atomic<quint64> counter{0};
    return QStringLiteral("%1-%2-%3").arg(name).arg(QCoreApplication::applicationPid()).arg(++counter);
}

QCoro::Task<bool> activate(QDBusConnection bus, QString busName, QString token)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(busName, SingleInstance::applicationPathFor(busName),
                                       QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    call << platformDataOf(token);
    co_return co_await callApplication(std::move(bus), std::move(call));
}

QCoro::Task<bool> open(QDBusConnection bus, QString destination, QString busName, QList<QUrl> urls, QString token)
{
    QStringList texts;
    for (const QUrl& url : urls)
        texts.append(url.toString(QUrl::FullyEncoded));
    QDBusMessage call =
        QDBusMessage::createMethodCall(destination, SingleInstance::applicationPathFor(busName),
                                       QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
    call << texts << platformDataOf(token);
    co_return co_await callApplication(std::move(bus), std::move(call));
}

int startDetached(const QString& executable, const QStringList& arguments, const QString& token)
{
    // QProcess says only that a start failed; the common causes are known
    // beforehand, with their errno.
    if (::access(QFile::encodeName(executable).constData(), X_OK) != 0)
        return errno;
    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    // insert replaces inherited values, so the new process does not receive a token this process
    // was itself started with.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"), token);
    environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), token);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached() ? 0 : EIO;
}

} // namespace nuvaro::platform::apps
