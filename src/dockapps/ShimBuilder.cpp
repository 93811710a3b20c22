#include "dockapps/ShimBuilder.h"

#include "platform/AppLog.h"

#include <QFileInfo>
#include <QProcess>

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

} // namespace nuvaro::dockapps
