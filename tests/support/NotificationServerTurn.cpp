#include "support/NotificationServerTurn.h"

#include <QDir>

namespace nuvaro::test {
namespace {

QString lockPath()
{
    // The session's runtime folder is shared by the tests of one run only.
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/nuvaro-test-notification-server.lock");
}

} // namespace

NotificationServerTurn::NotificationServerTurn()
    : lock_(lockPath())
{
    held_ = lock_.tryLock(4 * 60 * 1000);
}

} // namespace nuvaro::test
