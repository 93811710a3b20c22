/*
 * Asks the desktop's file manager over the D-Bus session bus to show an item. The call is
 * asynchronous: true means only that the request was handed to the bus, and a later error goes to
 * the log.
 */
#include "platform/FileManager.h"

#include "platform/AppLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QUrl>

namespace nuvaro::platform {

bool FileManager::reveal(const QString& path)
{
    // A relative path would lose its meaning in the file manager, which has its own working
    // directory.
    if (!QDir::isAbsolutePath(path))
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // The watcher has no parent, so it must delete itself once the reply or error arrives.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher* finished) {
        if (finished->isError())
            appLog(QStringLiteral("reveal: file manager unavailable (%1)").arg(finished->error().name()));
        finished->deleteLater();
    });
    return true;
}

} // namespace nuvaro::platform
