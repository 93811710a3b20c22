/*
 * Asks the desktop's file manager over D-Bus to show an item or open a folder, and falls back to
 * QDesktopServices when there is no bus or the call fails. Both methods return without waiting for
 * the answer: true means that the path was absolute and an attempt was made, not that a window
 * opened. The answer is handled later by a watcher, which needs a running event loop. Only
 * openFolder can tell its caller that the fallback failed too.
 */
#include "platform/desktop/FileManager.h"

#include "platform/AppLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace nuvaro::platform {

bool FileManager::reveal(const QString& path)
{
    if (!QDir::isAbsolutePath(path))
        return false;
    // Without a file manager, the folder that holds the item, through the
    // desktop's handler of folders.
    const QUrl parent = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    // Captures the URL by value, since it may run long after reveal() has returned. For
    // "/home/a/b.txt" it opens "/home/a", without selecting the file.
    auto openParent = [parent] {
        if (!QDesktopServices::openUrl(parent))
            appLog(QStringLiteral("reveal: no handler of folders could be started"));
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openParent();
        return true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // The watcher has no parent and lives until its handler calls deleteLater(); deleting it
    // directly there would destroy the object whose signal is still being emitted.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [openParent](QDBusPendingCallWatcher* finished) {
        // Covers a missing service, an error reply and a time-out alike.
        if (finished->isError()) {
            appLog(QStringLiteral("reveal: file manager unavailable (%1); using the desktop's handler")
                       .arg(finished->error().name()));
            openParent();
        }
        finished->deleteLater();
    });
    return true;
}

// `unopened` may be empty and is called at most once. Without a bus it can run before this method
// returns, otherwise from the event loop. It is not called for a relative path, which only the
// false result reports.
bool FileManager::openFolder(const QString& path, std::function<void()> unopened)
{
    if (!QDir::isAbsolutePath(path))
        return false;
    const QUrl url = QUrl::fromLocalFile(path);
    // The desktop's handler, the last resort.
    auto openWithHandler = [url, unopened] {
        if (!QDesktopServices::openUrl(url)) {
            appLog(QStringLiteral("open folder: no handler of folders could be started"));
            if (unopened)
                unopened();
        }
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openWithHandler();
        return true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("ShowFolders"));
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [openWithHandler](QDBusPendingCallWatcher* finished) {
        if (finished->isError()) {
            appLog(QStringLiteral("open folder: file manager unavailable (%1); using the desktop's handler")
                       .arg(finished->error().name()));
            // Tries the same folder again, and calls `unopened` only if this attempt fails as
            // well.
            openWithHandler();
        }
        finished->deleteLater();
    });
    return true;
}

} // namespace nuvaro::platform
