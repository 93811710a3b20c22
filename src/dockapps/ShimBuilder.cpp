#include "dockapps/ShimBuilder.h"

#include "platform/AppLog.h"
#include "platform/BundleSeal.h"
#include "platform/Files.h"
#include "platform/IcnsWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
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
    if (!process.waitForStarted(-1))
        return failure;
    // Read as it comes, so that a chatty tool never blocks on a full pipe
    // and only the part the log keeps stays in memory.
    QByteArray head;
    // Until the pipe ends or the tool does: a tool that closes its standard
    // error early is then simply waited for.
    for (;;) {
        const bool more = process.waitForReadyRead(-1);
        const QByteArray chunk = process.readAllStandardError();
        if (head.size() < kErrorBytes)
            head += chunk.left(kErrorBytes - head.size());
        if (!more)
            break;
    }
    process.waitForFinished(-1);
    const QByteArray rest = process.readAllStandardError();
    if (head.size() < kErrorBytes)
        head += rest.left(kErrorBytes - head.size());
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return 0;
    const QString status = process.exitStatus() == QProcess::NormalExit ? QString::number(process.exitCode())
                                                                        : QStringLiteral("by a signal");
    appLog(QStringLiteral("dockapps: %1 exit %2: %3")
               .arg(QFileInfo(program).fileName(), status, QString::fromUtf8(head)));
    return failure;
}

platform::Result<QString, ShimError> ShimBuilder::stagingPathFor(const QString& destination)
{
    const QString parent = QFileInfo(destination).absolutePath();
    if (!QFileInfo(parent).isDir()) {
        if (!QDir().mkpath(parent))
            return ShimError::io(QStringLiteral("folder"));
        ::chmod(QFile::encodeName(parent).constData(), 0755);
    }
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return parent + QStringLiteral("/.staging-") + uuid + QStringLiteral(".app");
}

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
        if (!info.exists() && !info.isSymLink())
            continue;
        const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively()
                                                               : platform::Files::removeIfPresent(path);
        if (!removed)
            return ShimError::io(QStringLiteral("strip ") + name);
    }
    return std::nullopt;
}

std::optional<ShimError> ShimBuilder::writeIcon(const QImage& icon, const QString& bundlePath)
{
    const auto icns = platform::IcnsWriter::encode(icon);
    if (!icns)
        return ShimError::io(QStringLiteral("icns"));
    QByteArray png;
    QBuffer buffer(&png);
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

std::optional<ShimError> ShimBuilder::sign(const QString& bundlePath, const QString& bundleID)
{
    QString reason;
    if (!platform::BundleSeal::write(bundlePath, bundleID, &reason)) {
        appLog(QStringLiteral("dockapps: seal not written: ") + reason);
        return ShimError::sign(QStringLiteral("app"));
    }
    if (!platform::BundleSeal::verify(bundlePath, &reason)) {
        appLog(QStringLiteral("dockapps: seal does not verify: ") + reason);
        return ShimError::sign(QStringLiteral("verify"));
    }
    return std::nullopt;
}

std::optional<ShimError> ShimBuilder::install(const QString& stagingPath, const QString& destination)
{
    const QFileInfo there(destination);
    if (there.exists() || there.isSymLink()) {
        if (!platform::Files::renameExchange(stagingPath, destination))
            return ShimError::io(QStringLiteral("replace"));
        removeStaging(stagingPath);
        return std::nullopt;
    }
    if (!platform::Files::renameNoReplace(stagingPath, destination))
        return ShimError::io(QStringLiteral("move"));
    return std::nullopt;
}

void ShimBuilder::removeStaging(const QString& stagingPath)
{
    QDir(stagingPath).removeRecursively();
}

} // namespace nuvaro::dockapps
