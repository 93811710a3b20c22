/*
 * Gives tests their own user folders, small file helpers and faked desktop settings. The two
 * settings writers find the config folder through QStandardPaths, which reads XDG_CONFIG_HOME, so
 * isolateUserFolders() must run first or they would write to the user's real configuration.
 */
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

namespace nuvaro::test {

void isolateUserFolders(const QString& root)
{
    const QString data = root + QStringLiteral("/data");
    const QString config = root + QStringLiteral("/config");
    const QString cache = root + QStringLiteral("/cache");
    for (const QString& dir : {data, config, cache})
        QDir().mkpath(dir);
    qputenv("XDG_DATA_HOME", data.toUtf8());
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    qputenv("XDG_CACHE_HOME", cache.toUtf8());
}

QString toolPath(const QString& name)
{
    // The macro must be a string literal, since it is joined to "/" at compile time.
    return QStringLiteral(NUVARO_TEST_TOOLS_DIR "/") + name;
}

QString uniqueName(const QString& prefix)
{
    return prefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray fileContents(const QString& path)
{
    QFile file(path);
    // An empty file and an unreadable one give the same result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as failure; missing parent folders aren't created.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool setDownloadsFolder(const QString& folder)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    // Opening with WriteOnly drops any earlier entries.
    if (!QDir().mkpath(config) || !dirs.open(QIODevice::WriteOnly))
        return false;
    return dirs.write("XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(folder) + "\"\n") > 0;
}

bool setDesktopAnimations(bool enabled)
{
    // GSettings picks its back end once, at first use, so this must be set before then.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/glib-2.0/settings");
    return QDir().mkpath(folder)
        && writeFile(folder + QStringLiteral("/keyfile"),
                     QByteArray("[org/gnome/desktop/interface]\nenable-animations=") + (enabled ? "true" : "false")
                         + "\n");
}

} // namespace nuvaro::test
