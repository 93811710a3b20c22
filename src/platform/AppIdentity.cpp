/*
 * Keeps one process-wide identifier behind a mutex; readers receive a copy, and a refused name
 * leaves it unchanged.
 */
#include "platform/AppIdentity.h"

#include "platform/Files.h"

#include <QMutex>

namespace nuvaro::platform {
namespace {
QMutex gMutex;
// Hands out a reference to the shared string, so hold gMutex for as long as it is used.
QString& current()
{
    static QString id = QString::fromLatin1(AppIdentity::kDefaultBundleIdentifier);
    return id;
}
} // namespace

QString AppIdentity::bundleIdentifier()
{
    QMutexLocker lock(&gMutex);
    return current();
}

bool AppIdentity::setBundleIdentifier(const QString& identifier)
{
    if (!identifier.isEmpty() && !Files::isSafeComponent(identifier))
        return false;
    QMutexLocker lock(&gMutex);
    current() = identifier.isEmpty() ? QString::fromLatin1(kDefaultBundleIdentifier) : identifier;
    return true;
}

} // namespace nuvaro::platform
