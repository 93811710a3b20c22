/*
 * Turns a copy of the host application into a dock app and makes it known to the desktop. build()
 * drives the work: each step changes files under one staging path, and that path is all the steps
 * share, since the class holds no state. A step answers none to let the build go on, and the first
 * error ends it. Sealing has to follow the last file change, and the running copy is ended only
 * after the seal has verified. registerApp and unregisterApp form a pair that must derive the same
 * desktop id and scheme from the key.
 */
#include "dockapps/ShimBuilder.h"

#include "dockapps/DockApps.h"
#include "dockapps/RunnerMode.h"
#include "platform/AppLog.h"
#include "platform/BundleSeal.h"
#include "platform/Files.h"
#include "platform/IcnsWriter.h"
#include "platform/desktop/AppBundle.h"
#include "platform/desktop/DesktopEntry.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <sys/stat.h>

namespace nuvaro::dockapps {

platform::Result<int, ShimError> ShimBuilder::run(const QString& program, const QStringList& arguments,
                                                  const ShimError& failure)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    process.start(QIODevice::ReadOnly);
    // -1 means no time limit, here and in the waits below, so the calling thread is held for as
    // long as the tool runs.
    if (!process.waitForStarted(-1))
        return failure;
    // Read as it comes, so that a chatty tool never blocks on a full pipe
    // and only the part the log keeps stays in memory.
    QByteArray head;
    // Until the pipe ends or the tool does: a tool that closes its standard
    // error early is then simply waited for.
    for (;;) {
        // The answer is kept and tested only after the read, so bytes that arrived together with
        // the end of the pipe still reach `head`.
        const bool more = process.waitForReadyRead(-1);
        const QByteArray chunk = process.readAllStandardError();
        // With 250 bytes held and a chunk of 100, left(50) fills `head` to exactly 300; later
        // chunks are still read, but dropped.
        if (head.size() < kErrorBytes)
            head += chunk.left(kErrorBytes - head.size());
        if (!more)
            break;
    }
    // When the loop has already seen the process end, this returns false at once, so its result
    // says nothing about success and is not used.
    process.waitForFinished(-1);
    const QByteArray rest = process.readAllStandardError();
    if (head.size() < kErrorBytes)
        head += rest.left(kErrorBytes - head.size());
    // An exit code means something only after a normal exit, hence both tests.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return 0;
    const QString status = process.exitStatus() == QProcess::NormalExit ? QString::number(process.exitCode())
                                                                        : QStringLiteral("by a signal");
    // One arg() call fills all three places, so a "%1" inside the tool's output is not taken for a
    // place marker.
    appLog(QStringLiteral("dockapps: %1 exit %2: %3")
               .arg(QFileInfo(program).fileName(), status, QString::fromUtf8(head)));
    return failure;
}

platform::Result<QString, ShimError> ShimBuilder::stagingPathFor(const QString& destination)
{
    // For "/home/u/Apps/Mail.app" this is "/home/u/Apps". `destination` must not end with a slash,
    // or it would count as its own parent.
    const QString parent = QFileInfo(destination).absolutePath();
    if (!QFileInfo(parent).isDir()) {
        if (!QDir().mkpath(parent))
            return ShimError::io(QStringLiteral("folder"));
        ::chmod(QFile::encodeName(parent).constData(), 0755);
    }
    // Lying beside the destination keeps both on one file system, which the renames in install()
    // need. The fresh UUID keeps two builds in the same folder apart.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return parent + QStringLiteral("/.staging-") + uuid + QStringLiteral(".app");
}

// Nothing may exist at `stagingPath` yet: cp then makes the copy under that very name, while an
// existing folder would receive the host bundle inside it. A copy that breaks off half-way is
// removed by the cleanup in build().
std::optional<ShimError> ShimBuilder::copyHost(const QString& hostPath, const QString& stagingPath)
{
    // "--" and the paths as given: neither can be read as an option.
    const auto copied = run(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), QStringLiteral("--"), hostPath, stagingPath},
                            ShimError::io(QStringLiteral("copy")));
    if (!copied.ok())
        return copied.error();
    return std::nullopt;
}

std::optional<ShimError> ShimBuilder::stripHostOnly(const QString& bundlePath)
{
    for (const QString& name : {QStringLiteral("PlugIns"), QStringLiteral("_CodeSignature"),
                               QStringLiteral("embedded.provisionprofile")}) {
        const QString path = bundlePath + QStringLiteral("/Contents/") + name;
        const QFileInfo info(path);
        // exists() follows links and is false for a dangling one, so links are asked for
        // separately.
        if (!info.exists() && !info.isSymLink())
            continue;
        // A link to a folder is removed as a link; removeRecursively() is kept for real folders,
        // so nothing outside the bundle is emptied.
        const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively()
                                                               : platform::Files::removeIfPresent(path);
        if (!removed)
            return ShimError::io(QStringLiteral("strip ") + name);
    }
    return std::nullopt;
}

const QStringList& ShimBuilder::removedInfoKeys()
{
    static const QStringList keys{
        // The updater's feed, key, signed-feed and verify-before-extraction
        // flags, automatic checks and check interval.
        QStringLiteral("SUFeedURL"),
        QStringLiteral("SUPublicEDKey"),
        QStringLiteral("SURequireSignedFeed"),
        QStringLiteral("SUVerifyUpdateBeforeExtraction"),
        QStringLiteral("SUEnableAutomaticChecks"),
        QStringLiteral("SUScheduledCheckInterval"),
        QStringLiteral("NSSpeechRecognitionUsageDescription"),
        QStringLiteral("NSDesktopFolderUsageDescription"),
        QStringLiteral("NSDocumentsFolderUsageDescription"),
        QStringLiteral("NSCameraReactionEffectGesturesEnabledDefault"),
    };
    return keys;
}

std::optional<ShimError> ShimBuilder::writeInfo(const QString& bundlePath, const Spec& spec)
{
    std::optional<QJsonObject> read = platform::bundles::infoOf(bundlePath);
    if (!read)
        return ShimError::io(QStringLiteral("read plist"));
    QJsonObject info = std::move(*read);

    // For the key "mail" this is "com.corby.works.nuvarodesktop.app.mail". The runner compares the
    // two at start-up and refuses its role as "bundle id mismatch" when they differ.
    const QString bundleId = bundleIdFor(spec.key);
    info.insert(QStringLiteral("CFBundleIdentifier"), bundleId);
    info.insert(QStringLiteral("CFBundleName"), spec.label);
    info.insert(QStringLiteral("CFBundleDisplayName"), spec.label);
    info.insert(QStringLiteral("CFBundleIconFile"), QStringLiteral("AppIcon"));
    // insert() replaces the whole array, so the copy does not go on claiming URL schemes that the
    // host declares.
    info.insert(QStringLiteral("CFBundleURLTypes"),
                QJsonArray{QJsonObject{{QStringLiteral("CFBundleURLName"), bundleId},
                                       {QStringLiteral("CFBundleURLSchemes"),
                                        QJsonArray{shell::RunnerConfig::scheme(spec.key)}}}});
    for (const QString& key : removedInfoKeys())
        info.remove(key);
    info.insert(QStringLiteral("NSCameraUsageDescription"),
                spec.label + QStringLiteral(" uses your camera for video calls and photos."));
    info.insert(QStringLiteral("NSMicrophoneUsageDescription"),
                spec.label + QStringLiteral(" uses your microphone for calls and voice notes."));
    // These keys turn the copy into a runner; without "NuvaroAppKey" it would start as the host.
    // Nothing is checked here, so `spec` must already satisfy the rules of RunnerMode::of: a label
    // of 65 characters would be written, sealed and installed, yet start as Invalid.
    info.insert(QStringLiteral("NuvaroAppKey"), spec.key);
    info.insert(QStringLiteral("NuvaroAppLabel"), spec.label);
    info.insert(QStringLiteral("NuvaroAppStartURL"), spec.startUrl.toString(QUrl::FullyEncoded));
    info.insert(QStringLiteral("NuvaroHostBundleID"), spec.hostBundleId);
    info.insert(QStringLiteral("NuvaroHostPath"), spec.hostPath);
    info.insert(QStringLiteral("NuvaroHostVersion"), spec.hostVersion);

    const QString infoPath = bundlePath + QStringLiteral("/Contents/Info.json");
    if (!platform::Files::writeAtomically(infoPath, QJsonDocument(info).toJson(QJsonDocument::Indented)))
        return ShimError::io(QStringLiteral("write plist"));
    return std::nullopt;
}

std::optional<ShimError> ShimBuilder::writeIcon(const QImage& icon, const QString& bundlePath)
{
    const auto icns = platform::IcnsWriter::encode(icon);
    if (!icns)
        return ShimError::io(QStringLiteral("icns"));
    QByteArray png;
    QBuffer buffer(&png);
    // The picture is stretched to a square: 1024 by 512 becomes 512 by 512, with its width
    // squeezed. Both formats are encoded before either file is written.
    if (!buffer.open(QIODevice::WriteOnly)
        || !icon.scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG"))
        return ShimError::io(QStringLiteral("icns"));
    const QString resources = bundlePath + QStringLiteral("/Contents/Resources");
    if (!QDir().mkpath(resources)
        || !platform::Files::writeAtomically(resources + QStringLiteral("/AppIcon.icns"), *icns)
        || !platform::Files::writeAtomically(resources + QStringLiteral("/AppIcon.png"), png))
        return ShimError::io(QStringLiteral("icns write"));
    return std::nullopt;
}

std::optional<ShimError> ShimBuilder::sign(const QString& bundlePath, const QString& bundleID,
                                           const StagingHook& beforeVerify)
{
    QString reason;
    // The seal is checked against the bundle's files, so any step that changes one has to run
    // before this.
    if (!platform::BundleSeal::write(bundlePath, bundleID, &reason)) {
        // The detailed reason goes to the log only; the error carries just the fixed step word.
        appLog(QStringLiteral("dockapps: seal not written: ") + reason);
        return ShimError::sign(QStringLiteral("app"));
    }
    if (beforeVerify)
        beforeVerify(bundlePath);
    if (!platform::BundleSeal::verify(bundlePath, &reason)) {
        appLog(QStringLiteral("dockapps: seal does not verify: ") + reason);
        return ShimError::sign(QStringLiteral("verify"));
    }
    return std::nullopt;
}

std::optional<ShimError> ShimBuilder::install(const QString& stagingPath, const QString& destination)
{
    const QFileInfo there(destination);
    // A dangling link also counts as something there, because it occupies the name.
    if (there.exists() || there.isSymLink()) {
        if (!platform::Files::renameExchange(stagingPath, destination))
            return ShimError::io(QStringLiteral("replace"));
        // After the exchange the staging path holds the old bundle, so this deletes that one and
        // not the new.
        removeStaging(stagingPath);
        return std::nullopt;
    }
    if (!platform::Files::renameNoReplace(stagingPath, destination))
        return ShimError::io(QStringLiteral("move"));
    return std::nullopt;
}

QByteArray ShimBuilder::desktopEntryFor(const QString& bundlePath, const Spec& spec)
{
    const QString bundleId = bundleIdFor(spec.key);
    // Exec and Icon are built from `bundlePath`, so it must be the final, absolute path; an entry
    // made from the staging path would point at nothing after the install.
    const QString executable = platform::bundles::executableIn(bundlePath);
    return platform::desktopEntryText({
        {QStringLiteral("Type"), QStringLiteral("Application")},
        {QStringLiteral("Name"), platform::desktopEntryString(spec.label)},
        {QStringLiteral("Exec"), platform::desktopEntryExec(executable, {}, {QStringLiteral("%u")})},
        {QStringLiteral("Icon"),
         platform::desktopEntryString(bundlePath + QStringLiteral("/Contents/Resources/AppIcon.png"))},
        {QStringLiteral("StartupWMClass"), bundleId},
        {QStringLiteral("MimeType"),
         QStringLiteral("x-scheme-handler/") + shell::RunnerConfig::scheme(spec.key) + QLatin1Char(';')},
        {QStringLiteral("X-Nuvaro-BundleID"), bundleId},
        {QStringLiteral("X-Nuvaro-AppKey"), spec.key},
    });
}

void ShimBuilder::registerApp(const QString& bundlePath, const Spec& spec)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    const QString desktopId = bundleIdFor(spec.key) + QStringLiteral(".desktop");
    const QByteArray entry = desktopEntryFor(bundlePath, spec);
    // Without an entry the tools are not run, as xdg-mime would name a handler that has no file.
    if (folder.isEmpty() || entry.isEmpty() || !QDir().mkpath(folder)
        || !platform::Files::writeAtomically(folder + QLatin1Char('/') + desktopId, entry)) {
        appLog(QStringLiteral("dockapps: desktop entry not written: ") + desktopId);
        return;
    }
    // run() needs an error to hand back, but both results are dropped here.
    const ShimError failure = ShimError::io(QStringLiteral("register"));
    run(QStringLiteral("/usr/bin/update-desktop-database"), {QStringLiteral("--"), folder}, failure);
    run(QStringLiteral("/usr/bin/xdg-mime"),
        {QStringLiteral("default"), desktopId,
         QStringLiteral("x-scheme-handler/") + shell::RunnerConfig::scheme(spec.key)},
        failure);
}

QByteArray ShimBuilder::withoutDefault(const QByteArray& mimeapps, const QString& mimeType, const QString& desktopId)
{
    QByteArrayList kept;
    bool inDefaults = false;
    // A final line break gives an empty last piece that join() restores, so text without a
    // matching line comes back byte for byte. unregisterApp relies on this when it compares.
    for (const QByteArray& line : mimeapps.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('['))
            inDefaults = trimmed == "[Default Applications]";
        if (inDefaults) {
            const qsizetype equals = trimmed.indexOf('=');
            if (equals > 0 && QString::fromUtf8(trimmed.left(equals).trimmed()) == mimeType) {
                // A list of defaults keeps the others, in their order.
                QStringList ids = QString::fromUtf8(trimmed.mid(equals + 1)).split(QLatin1Char(';'), Qt::SkipEmptyParts);
                // With "a.desktop" to remove, "type=a.desktop;b.desktop;" becomes
                // "type=b.desktop;", and "type=a.desktop;" is dropped as a whole line.
                ids.removeAll(desktopId);
                if (ids.isEmpty())
                    continue;
                kept.append((mimeType + QLatin1Char('=') + ids.join(QLatin1Char(';')) + QLatin1Char(';')).toUtf8());
                continue;
            }
        }
        kept.append(line);
    }
    return kept.join('\n');
}

void ShimBuilder::unregisterApp(const QString& key)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    const QString desktopId = bundleIdFor(key) + QStringLiteral(".desktop");
    if (folder.isEmpty())
        return;
    // The entry goes before update-desktop-database runs, so the rebuilt cache no longer lists it.
    QFile::remove(folder + QLatin1Char('/') + desktopId);
    const QString mimeapps =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/mimeapps.list");
    QFile file(mimeapps);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray before = file.readAll();
        file.close();
        const QByteArray after =
            withoutDefault(before, QStringLiteral("x-scheme-handler/") + shell::RunnerConfig::scheme(key), desktopId);
        // The user's file is rewritten only when a line really changed.
        if (after != before)
            platform::Files::writeAtomically(mimeapps, after);
    }
    run(QStringLiteral("/usr/bin/update-desktop-database"), {QStringLiteral("--"), folder},
        ShimError::io(QStringLiteral("register")));
}

std::optional<ShimError> ShimBuilder::build(const Spec& spec, const QString& hostPath, const QString& destination,
                                            const QDBusConnection& bus, const StagingHook& beforeVerify)
{
    const auto staging = stagingPathFor(destination);
    if (!staging.ok())
        return staging.error();
    const QString stagingPath = staging.value();
    // Runs on every return below. After a successful install nothing is left at the path, and the
    // removal then does nothing.
    struct Cleanup {
        QString path;
        ~Cleanup() { removeStaging(path); }
    } cleanup{stagingPath};

    const QString bundleId = bundleIdFor(spec.key);
    if (auto failed = copyHost(hostPath, stagingPath))
        return failed;
    if (auto failed = stripHostOnly(stagingPath))
        return failed;
    if (auto failed = writeInfo(stagingPath, spec))
        return failed;
    // Without an icon the files copied from the host stay, although Info.json and the desktop
    // entry name AppIcon either way.
    if (spec.icon) {
        if (auto failed = writeIcon(*spec.icon, stagingPath))
            return failed;
    }
    // Until the seal has verified, a failure costs the user nothing: the old copy is still running
    // and still installed.
    if (auto failed = sign(stagingPath, bundleId, beforeVerify))
        return failed;
    // The copy that runs from the bundle about to be replaced; any other
    // owner of the name is left alone.
    DockApps::forceQuit(bundleId, QFileInfo(destination).absoluteFilePath(), bus);
    if (auto failed = install(stagingPath, destination))
        return failed;
    registerApp(QFileInfo(destination).absoluteFilePath(), spec);
    return std::nullopt;
}

void ShimBuilder::removeStaging(const QString& stagingPath)
{
    // The path must not be empty: QDir takes an empty path as the current folder and would delete
    // its contents.
    QDir(stagingPath).removeRecursively();
}

} // namespace nuvaro::dockapps
