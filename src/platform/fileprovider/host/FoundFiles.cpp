#include "platform/fileprovider/host/FoundFiles.h"

#include "platform/fileprovider/host/DriveFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

#include <cerrno>
#include <fcntl.h>

namespace nuvaro::platform::fp::host {

Q_LOGGING_CATEGORY(lcDriveFound, "nuvaro.drive.found")

namespace {

constexpr quint64 kRootInode = 1;
constexpr qint64 kChunk = 1 << 20;

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// "a.txt" -> "a (found).txt".
QString foundName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return name + QStringLiteral(" (found)");
    return name.left(dot) + QStringLiteral(" (found)") + name.mid(dot);
}

void takeInFolder(QPointer<DriveFileSystem> fs, quint64 parent, const QString& folder);

// Copies the file at `path` into the new handle, then closes it and removes
// the file. False when a read or write failed (the file stays).
bool fill(DriveFileSystem& fs, quint64 handle, const QString& path)
{
    QFile source(path);
    bool copied = source.open(QIODevice::ReadOnly);
    for (qint64 offset = 0; copied;) {
        const QByteArray chunk = source.read(kChunk);
        if (chunk.isEmpty())
            break;
        const FsResult<qint64> written = fs.write(handle, offset, chunk.constData(), chunk.size());
        copied = written.ok() && written.value() == chunk.size();
        offset += chunk.size();
    }
    copied = copied && source.error() == QFileDevice::NoError;
    fs.release(handle);
    return copied && QFile::remove(path);
}

void takeInFile(QPointer<DriveFileSystem> fs, quint64 parent, const QString& path, const QString& name, bool renamed)
{
    if (!fs)
        return;
    fs->create(parent, QFile::encodeName(name), O_WRONLY | O_CREAT | O_EXCL,
               [fs, parent, path, name, renamed](FsResult<std::pair<struct stat, quint64>> created) {
                   if (!fs)
                       return;
                   if (created.ok()) {
                       if (!fill(*fs, created.value().second, path))
                           qCWarning(lcDriveFound) << "a found file stays out of the drive until the next mount";
                       return;
                   }
                   if (created.error() == EEXIST && !renamed) {
                       takeInFile(fs, parent, path, foundName(name), true);
                       return;
                   }
                   qCWarning(lcDriveFound) << "cannot take a found file into the drive:" << created.error();
               });
}

void takeInEntry(QPointer<DriveFileSystem> fs, quint64 parent, const QString& path, const QString& name)
{
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink()) {
        takeInFile(fs, parent, path, name, false);
        return;
    }
    // A folder the drive has already takes the found one's contents.
    fs->mkdir(parent, QFile::encodeName(name), [fs, parent, path, name](FsResult<struct stat> made) {
        if (!fs)
            return;
        if (made.ok()) {
            takeInFolder(fs, made.value().st_ino, path);
            return;
        }
        if (made.error() != EEXIST)
            return;
        fs->lookup(parent, QFile::encodeName(name), [fs, path](FsResult<struct stat> found) {
            if (fs && found.ok() && S_ISDIR(found.value().st_mode))
                takeInFolder(fs, found.value().st_ino, path);
        });
    });
}

void takeInFolder(QPointer<DriveFileSystem> fs, quint64 parent, const QString& folder)
{
    const QStringList entries = entriesOf(folder);
    // Emptied by an earlier mount: it goes (the found folder itself stays).
    if (entries.isEmpty() && parent != kRootInode)
        QDir().rmdir(folder);
    for (const QString& name : entries)
        takeInEntry(fs, parent, folder + QLatin1Char('/') + name, name);
}

} // namespace

bool FoundFiles::moveOut(const QString& bareFolder, const QString& foundFolder, const QStringList& keep)
{
    bool moved = true;
    for (const QString& name : entriesOf(bareFolder)) {
        if (keep.contains(name))
            continue;
        // Left by an earlier mount that did not finish taking it in: both
        // are kept.
        QString target = foundFolder + QLatin1Char('/') + name;
        if (QFileInfo::exists(target))
            target = foundFolder + QLatin1Char('/') + foundName(name);
        if (QFileInfo::exists(target) || !QDir().rename(bareFolder + QLatin1Char('/') + name, target)) {
            qCWarning(lcDriveFound) << "cannot move a file found in the drive's bare folder";
            moved = false;
        }
    }
    return moved;
}

void FoundFiles::takeIn(DriveFileSystem& fileSystem, const QString& foundFolder)
{
    takeInFolder(QPointer<DriveFileSystem>(&fileSystem), kRootInode, foundFolder);
}

} // namespace nuvaro::platform::fp::host
