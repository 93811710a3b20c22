/*
 * Turns domain and item identifiers into paths below one data folder, and makes, checks or removes
 * the folders there. An identifier passes isValidKey before it is joined to a path, so a refused
 * one yields no path and nothing is touched on disk. The per-domain getters all go through
 * domainSubfolder, which creates what is missing, and blobPath and removeBlob build on
 * blobsFolder. The object holds no state but the data path, so what exists is looked up on disk at
 * each call.
 */
#include "platform/fileprovider/host/ReplicaFiles.h"

#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace nuvaro::platform::fp::host {

ReplicaFiles::ReplicaFiles(QString dataPath) : m_data(std::move(dataPath)) {}

QString ReplicaFiles::defaultDataPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/nuvaro-desktop/drive");
}

// The first character is matched by a class without '.', which refuses "..", "." and hidden names;
// up to 199 more may follow, so 1 + 199 gives the limit of 200. '/' is in neither class, so a key
// cannot reach into another folder.
bool ReplicaFiles::isValidKey(const QString& key)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_@-][A-Za-z0-9._@-]{0,199}$"));
    return pattern.match(key).hasMatch();
}

QString ReplicaFiles::databasePath() const { return m_data + QStringLiteral("/replica.sqlite"); }

bool ReplicaFiles::ensureDataFolder(QString* error) const { return Files::ensurePrivateDir(m_data, 0700, error); }

std::optional<QString> ReplicaFiles::domainSubfolder(const QString& domain, const char* name) const
{
    if (!isValidKey(domain))
        return std::nullopt;
    const QString domainFolder = m_data + QStringLiteral("/domains/") + domain;
    const QString folder = domainFolder + QLatin1Char('/') + QLatin1String(name);
    // Asked for with every item's bytes: a folder that is already as it
    // must be costs one look, not the making of each folder on its way.
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a folder is no match here and goes the
    // long way below. The mask 07777 takes in the setuid, setgid and sticky bits: a folder of mode
    // 02700 does not count as 0700.
    if (::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 07777) == 0700)
        return folder;
    // Made from the outside in, since each folder needs its parent.
    if (!Files::ensurePrivateDir(m_data, 0700) || !Files::ensurePrivateDir(m_data + QStringLiteral("/domains"), 0700)
        || !Files::ensurePrivateDir(domainFolder, 0700) || !Files::ensurePrivateDir(folder, 0700))
        return std::nullopt;
    return folder;
}

std::optional<QString> ReplicaFiles::blobsFolder(const QString& domain) const { return domainSubfolder(domain, "blobs"); }

std::optional<QString> ReplicaFiles::stagingFolder(const QString& domain) const { return domainSubfolder(domain, "staging"); }

std::optional<QString> ReplicaFiles::temporaryFolder(const QString& domain) const { return domainSubfolder(domain, "tmp"); }

std::optional<QString> ReplicaFiles::foundFolder(const QString& domain) const { return domainSubfolder(domain, "found"); }

// Asking for a path creates the blobs folder, so a caller can rename a file to it straight away. A
// path says nothing about whether the blob exists.
std::optional<QString> ReplicaFiles::blobPath(const QString& domain, const QString& identifier) const
{
    if (!isValidKey(identifier))
        return std::nullopt;
    const std::optional<QString> folder = blobsFolder(domain);
    if (!folder)
        return std::nullopt;
    return *folder + QLatin1Char('/') + identifier;
}

bool ReplicaFiles::removeBlob(const QString& domain, const QString& identifier) const
{
    const std::optional<QString> path = blobPath(domain, identifier);
    if (!path)
        return true;
    // QFile::remove also fails for a file that is not there; the second test turns that case into
    // success, so removing twice is fine.
    return QFile::remove(*path) || !QFileInfo::exists(*path);
}

std::optional<QString> ReplicaFiles::makeRecoveryFolder(const QString& domain, const QDateTime& now) const
{
    if (!isValidKey(domain))
        return std::nullopt;
    const QString parent = m_data + QStringLiteral("/Recovered");
    if (!Files::ensurePrivateDir(m_data, 0700) || !Files::ensurePrivateDir(parent, 0700))
        return std::nullopt;
    const QString base = parent + QLatin1Char('/') + domain + QLatin1Char(' ')
        + now.toUTC().toString(QStringLiteral("yyyy-MM-dd HHmmss"));
    // Never reuse a folder: a second removal in the same second gets its own.
    for (int n = 1; n < 1000; ++n) {
        // The first try has the plain name, the second ends in " (2)", the last in " (999)". If
        // another process makes the folder between the look and mkdir, mkdir fails and the next
        // number is tried.
        const QString candidate = n == 1 ? base : base + QStringLiteral(" (%1)").arg(n);
        if (QFileInfo::exists(candidate))
            continue;
        if (QDir().mkdir(candidate) && QFile::setPermissions(candidate, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return candidate;
    }
    return std::nullopt;
}

bool ReplicaFiles::removeDomainFolder(const QString& domain) const
{
    // Without this check an identifier such as ".." would lead the recursive removal to the data
    // folder itself. A folder already gone counts as removed, and "Recovered" lies outside
    // "domains", so rescued files stay.
    if (!isValidKey(domain))
        return false;
    QDir folder(m_data + QStringLiteral("/domains/") + domain);
    return !folder.exists() || folder.removeRecursively();
}

} // namespace nuvaro::platform::fp::host
