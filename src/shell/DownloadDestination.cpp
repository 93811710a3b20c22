#include "shell/DownloadDestination.h"

#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace nuvaro::shell {
namespace {

// The extension: what follows the last dot, with the dot, unless the dot
// starts the name (".profile" has none) or ends it. One too long to be an
// extension (it would leave no room for the name) counts as none.
qsizetype extensionStart(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return -1;
    if (QStringView(name).mid(dot).toUtf8().size() > DownloadDestination::kMaxNameBytes / 2)
        return -1;
    return dot;
}

// `base` + `tail`, the base cut at a character boundary so that the whole
// fits in kMaxNameBytes of UTF-8.
QString fitted(QString base, const QString& tail)
{
    const qsizetype room = DownloadDestination::kMaxNameBytes - tail.toUtf8().size();
    // No character takes less than one byte.
    if (base.size() > room)
        base.truncate(room);
    while (!base.isEmpty() && base.toUtf8().size() > room) {
        const bool pair = base.size() >= 2 && base.back().isLowSurrogate() && base.at(base.size() - 2).isHighSurrogate();
        base.chop(pair ? 2 : 1);
    }
    return base + tail;
}

} // namespace

QString DownloadDestination::fileName(const QString& suggested)
{
    QString name = suggested.section(QLatin1Char('/'), -1);
    name.remove(QChar(u'\0'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("download");
    return candidate(name, 0);
}

QString DownloadDestination::candidate(const QString& name, int n)
{
    const qsizetype dot = extensionStart(name);
    const QString number = n > 0 ? QStringLiteral(" (%1)").arg(n) : QString();
    if (dot < 0)
        return fitted(name, number);
    return fitted(name.left(dot), number + name.mid(dot));
}

std::optional<QString> DownloadDestination::folder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QDir().mkpath(downloads) && QFileInfo(downloads).isWritable())
        return downloads;
    return platform::Files::privateTempDir();
}

std::optional<QString> DownloadDestination::reserve(const QString& folder, const QString& suggested)
{
    const QString name = fileName(suggested);
    const QDir dir(folder);
    for (int n = 0; n < 10000; ++n) {
        const QString path = dir.filePath(candidate(name, n));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        const QFileInfo existing(path);
        if (!existing.exists() && !existing.isSymLink())
            return std::nullopt; // not a collision: the folder refuses files
    }
    return std::nullopt;
}

} // namespace nuvaro::shell
