/*
 * Finds application bundles, folders laid out as Contents/MacOS plus Contents/Info.json, and reads
 * their identity. bundleOfExecutable() does the path work for both lookups: mainBundle() starts
 * from the running process, installedApplication() from the programs named in desktop entries. The
 * latter also checks the identifier with infoOf() and identifierOf(). Every failure comes back as
 * an empty optional.
 */
#include "platform/desktop/AppBundle.h"

#include "platform/desktop/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

namespace nuvaro::platform::bundles {
namespace {

// Limits on how much of a file is read into memory: a larger Info.json is rejected, while a larger
// desktop entry is read only up to its limit.
constexpr qint64 kMaxInfoBytes = 1024 * 1024;
constexpr qint64 kMaxEntryBytes = 64 * 1024;

} // namespace

// Goes up from the executable and checks each folder name: /opt/App/Contents/MacOS/tool gives
// /opt/App, provided /opt/App/Contents/Info.json is a file. The names are compared with case.
std::optional<QString> bundleOfExecutable(const QString& executablePath)
{
    const QFileInfo executable(executablePath);
    QDir macOS = executable.absoluteDir();
    if (macOS.dirName() != QLatin1String("MacOS"))
        return std::nullopt;
    QDir contents = macOS;
    if (!contents.cdUp() || contents.dirName() != QLatin1String("Contents"))
        return std::nullopt;
    if (!QFileInfo(contents.filePath(QStringLiteral("Info.json"))).isFile())
        return std::nullopt;
    QDir bundle = contents;
    if (!bundle.cdUp())
        return std::nullopt;
    return bundle.absolutePath();
}

QString executableIn(const QString& bundlePath)
{
    return bundlePath + QStringLiteral("/Contents/MacOS/nuvaro-desktop");
}

std::optional<QString> mainBundle()
{
    // Linux keeps this link pointing at the running binary, whatever the process was started as.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (executable.isEmpty())
        return std::nullopt;
    return bundleOfExecutable(executable);
}

std::optional<QJsonObject> infoOf(const QString& bundlePath)
{
    QFile file(QDir(bundlePath).filePath(QStringLiteral("Contents/Info.json")));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxInfoBytes)
        return std::nullopt;
    // Asks for one byte over the limit, so a file that grew after the size check is noticed and
    // rejected rather than cut short.
    const QByteArray bytes = file.read(kMaxInfoBytes + 1);
    if (bytes.size() > kMaxInfoBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QString> identifierOf(const QJsonObject& info)
{
    const QJsonValue id = info.value(QLatin1String("CFBundleIdentifier"));
    if (!id.isString())
        return std::nullopt;
    return id.toString();
}

// Returns the first match, going through the folders in the order Qt gives them and the entries by
// name. An entry that fails a step is skipped and the search goes on.
std::optional<QString> installedApplication(const QString& bundleId)
{
    if (bundleId.isEmpty())
        return std::nullopt;
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString& folder : folders) {
        const QFileInfoList entries =
            QDir(folder).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo& entry : entries) {
            QFile file(entry.filePath());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QHash<QString, QString> keys = desktopEntryKeys(file.read(kMaxEntryBytes));
            if (keys.value(QStringLiteral("X-Nuvaro-BundleID")) != bundleId)
                continue;
            QString program = desktopEntryExecProgram(keys.value(QStringLiteral("Exec")));
            if (program.isEmpty())
                continue;
            // Exec may hold a bare program name, which is looked up in PATH.
            if (!QDir::isAbsolutePath(program))
                program = QStandardPaths::findExecutable(program);
            // Resolves symbolic links, so a link in a bin folder leads to the real file inside its
            // bundle. The path is empty when the file does not exist.
            const QString resolved = program.isEmpty() ? QString() : QFileInfo(program).canonicalFilePath();
            if (resolved.isEmpty())
                continue;
            const std::optional<QString> bundle = bundleOfExecutable(resolved);
            if (!bundle)
                continue;
            const std::optional<QJsonObject> info = infoOf(*bundle);
            // The entry's own claim is not enough: the bundle's Info.json has to carry the same
            // identifier, so an entry whose program now belongs to another bundle is passed over.
            if (info && identifierOf(*info) == bundleId)
                return bundle;
        }
    }
    return std::nullopt;
}

} // namespace nuvaro::platform::bundles
