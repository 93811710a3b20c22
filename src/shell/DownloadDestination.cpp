#include "shell/DownloadDestination.h"

#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace nuvaro::shell {

QString DownloadDestination::fileName(const QString& suggested)
{
    QString name = suggested.section(QLatin1Char('/'), -1);
    name.remove(QChar(u'\0'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("download");
    return name;
}

QString DownloadDestination::candidate(const QString& name, int n)
{
    if (n <= 0)
        return name;
    // The extension is what follows the last dot, unless the dot starts the
    // name (".profile" has none).
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString number = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0 || dot == name.size() - 1)
        return name + number;
    return name.left(dot) + number + name.mid(dot);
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
