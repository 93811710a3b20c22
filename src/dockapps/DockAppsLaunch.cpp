#include "dockapps/DockApps.h"

#include "dockapps/DockAppsPaths.h"
#include "dockapps/RunnerMode.h"
#include "platform/AppLog.h"
#include "platform/OffThread.h"
#include "platform/desktop/AppBundle.h"
#include "platform/desktop/DesktopEntry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>

namespace nuvaro::dockapps {
namespace {

// What stat says of a path: there (a folder or not), absent, or unknown
// (any other error: an unmounted or unreadable place proves nothing).
enum class Presence { Folder, Other, Absent, Unknown };

Presence presenceOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? Presence::Folder : Presence::Other;
    return errno == ENOENT ? Presence::Absent : Presence::Unknown;
}

// The deletion of a vanished dock app's leftovers, off the main thread.
QCoro::Task<> cleanUp(DockAppEntry entry, std::function<QCoro::Task<std::optional<QString>>()> tokenHook)
{
    auto work = [entry] {
        ShimBuilder::unregisterApp(entry.key);
        DockApps::deleteData(entry.bundleId());
        QFile::remove(paths::iconPath(entry.key));
        return true;
    };
    co_await platform::offThread<bool>(std::move(work));
    const QString key = entry.key;
    co_await DockApps::revokeSignedIn(std::move(tokenHook), key);
}

} // namespace

bool DockApps::movedElsewhere(const QString& bundleID)
{
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString& folder : folders) {
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files);
        while (it.hasNext()) {
            QFile file(it.next());
            constexpr qint64 kMaxEntryBytes = 64 * 1024;
            if (file.size() > kMaxEntryBytes || !file.open(QIODevice::ReadOnly))
                continue;
            const QHash<QString, QString> keys = platform::desktopEntryKeys(file.readAll());
            if (keys.value(QStringLiteral("X-Nuvaro-BundleID")) != bundleID)
                continue;
            const QString program = platform::desktopEntryExecProgram(keys.value(QStringLiteral("Exec")));
            if (!program.isEmpty() && QFileInfo(program).isFile())
                return true;
        }
    }
    return false;
}

void DockApps::hostLaunched()
{
    if (!hostLocationOK()) {
        appLog(QStringLiteral("dockapps: host not in a stable location, regeneration skipped"));
        return;
    }
    const QString folder = paths::folder();
    QDir dir(folder);
    // Names of an unlisted folder: none, so nothing counts as deleted.
    const bool listed = presenceOf(folder) == Presence::Folder && dir.isReadable();
    if (!busy() && listed) {
        // A build that never finished leaves its staging copy.
        const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            if (name.startsWith(QLatin1String(".staging-")) && name.endsWith(QLatin1String(".app")))
                QDir(dir.filePath(name)).removeRecursively();
        }
    }
    const QString version = hostVersion();
    // Keys in code-point order.
    const QMap<QString, DockAppEntry> entries = registry_.all();
    for (const DockAppEntry& entry : entries) {
        const QString bundle = entry.path();
        const Presence presence = presenceOf(bundle);
        if (presence == Presence::Folder) {
            const std::optional<QJsonObject> info = platform::bundles::infoOf(bundle);
            const QJsonValue built = info ? info->value(QLatin1String("NuvaroHostVersion")) : QJsonValue();
            if (entry.hostVersion != version || !built.isString() || built.toString() != version)
                regenerateWhenIdle(entry.key);
            continue;
        }
        // Only a bundle that is really gone from a folder that can be read
        // was deleted by the user.
        if (presence != Presence::Absent || !listed)
            continue;
        if (movedElsewhere(entry.bundleId())) {
            appLog(QStringLiteral("dockapps: ") + entry.key + QStringLiteral(" was moved, left as is"));
            continue;
        }
        registry_.setEntry(entry.key, std::nullopt);
        cleanUp(entry, token);
        appLog(QStringLiteral("dockapps: ") + entry.key + QStringLiteral(" was deleted, cleaned up"));
    }
}

} // namespace nuvaro::dockapps
