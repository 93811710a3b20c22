#include "platform/AppIdentity.h"

#include <QMutex>

namespace nuvaro::platform {
namespace {
QMutex gMutex;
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

void AppIdentity::setBundleIdentifier(const QString& identifier)
{
    QMutexLocker lock(&gMutex);
    current() = identifier.isEmpty() ? QString::fromLatin1(kDefaultBundleIdentifier) : identifier;
}

} // namespace nuvaro::platform
