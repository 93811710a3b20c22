#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace nuvaro::platform::fp::host {

// The host's folders on disk, all under one private data folder (mode 0700):
//
//   <data>/replica.sqlite              the ReplicaStore
//   <data>/domains/<domain>/blobs/<id> an item's bytes
//   <data>/domains/<domain>/staging    files being written before they
//                                      are renamed into blobs/
//   <data>/domains/<domain>/tmp        the extension's temporary folder
//   <data>/domains/<domain>/found      files found in the domain's bare
//                                      mount folder, on their way into it
//   <data>/Recovered/<domain> <time>/  unsynced files of a removed domain
//
// Staging and temporary folders share the blobs' file system, so that a
// finished file is renamed into place, never copied; none of them is inside
// a mount. Domain identifiers and item ids become path components only after
// validation (isValidKey); anything else gets no path at all.
class ReplicaFiles {
public:
    explicit ReplicaFiles(QString dataPath);

    // $XDG_DATA_HOME/nuvaro-desktop/drive.
    static QString defaultDataPath();

    // True for a string usable as one path component here: 1 to 200 ASCII
    // letters, digits, '.', '_', '-' or '@', not starting with '.'.
    static bool isValidKey(const QString& key);

    const QString& dataPath() const { return m_data; }
    QString databasePath() const;

    // Creates the data folder (0700). False when it cannot be made private.
    bool ensureDataFolder(QString* error = nullptr) const;

    // The blob path of an item; none for an invalid domain or id.
    std::optional<QString> blobPath(const QString& domain, const QString& identifier) const;
    // The domain's folders, created (0700) on demand; none when they cannot
    // be, or for an invalid domain.
    std::optional<QString> blobsFolder(const QString& domain) const;
    std::optional<QString> stagingFolder(const QString& domain) const;
    std::optional<QString> temporaryFolder(const QString& domain) const;
    std::optional<QString> foundFolder(const QString& domain) const;

    // Removes an item's blob; true when none is left.
    bool removeBlob(const QString& domain, const QString& identifier) const;

    // A new, empty recovery folder for `domain` (0700), named after the
    // domain and `now`; none when it cannot be made.
    std::optional<QString> makeRecoveryFolder(const QString& domain, const QDateTime& now) const;

    // Deletes every file of the domain (blobs, staging, temporary files).
    bool removeDomainFolder(const QString& domain) const;

private:
    std::optional<QString> domainSubfolder(const QString& domain, const char* name) const;

    QString m_data;
};

} // namespace nuvaro::platform::fp::host
