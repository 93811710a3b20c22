#include "platform/desktop/ProcessExecutable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace nuvaro::platform {

QString executableOf(quint32 pid)
{
    if (pid == 0)
        return {};
    // The link's target names a file that still exists only when the process
    // runs the executable as installed; " (deleted)" targets fail below.
    const QString link = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (!link.isEmpty())
        return QFileInfo(link).canonicalFilePath();
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString threadLink = QFile::symLinkTarget(tasks + QLatin1Char('/') + task + QStringLiteral("/exe"));
        if (!threadLink.isEmpty())
            return QFileInfo(threadLink).canonicalFilePath();
    }
    return {};
}

} // namespace nuvaro::platform
