/*
 * Writes and checks a JSON record of what a bundle holds. Both directions share walk(), which
 * gathers one map of file hashes and one of link targets, keyed by path relative to the bundle.
 * write() turns those maps into JSON and replaces the seal. verify() reads the seal back, checks
 * its version, shape and identifier first, and only then does the costly walk and compares the
 * maps. Failures travel as a false or empty result, with a text in an optional out parameter.
 */
#include "platform/BundleSeal.h"

#include "platform/Digest.h"
#include "platform/Files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <fcntl.h>
#include <unistd.h>

namespace nuvaro::platform {
namespace {

// Relative to the bundle and without a trailing slash: walk() compares relative paths with it as
// it stands.
const QString kSealFolder = QStringLiteral("Contents/_CodeSignature");
// write() stores this number and verify() accepts no other, so raising it makes seals written
// before fail as unreadable.
constexpr int kVersion = 1;
// Files are read in slices of this size: large enough that the hash, not
// the system calls, sets the pace.
constexpr qsizetype kSlice = 1 << 20;
// A seal is a few hundred lines; a larger one is not ours.
constexpr qint64 kMaxSealBytes = 16 << 20;
// Info.json is read into memory whole, so it has a cap too, here 1 MiB.
constexpr qint64 kMaxInfoBytes = 1 << 20;

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The SHA-256 of a file as lower-case hex; empty when it cannot be read.
// Opened without following a link: the walk below hands over files only.
QByteArray sha256OfFile(const QString& path, QByteArray& buffer)
{
    // O_NOFOLLOW makes the open fail if the path has become a link since walk() looked at it, so a
    // link's target is not hashed in place of a file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    Digest digest(Digest::Algorithm::Sha256);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A signal that interrupts the read is no failure; the read is tried again.
            if (errno == EINTR)
                continue;
            ::close(fd);
            return {};
        }
        if (n == 0)
            break;
        // A read may fill only part of the buffer, so only the n bytes just read count; the rest
        // is left over from earlier reads.
        digest.add(QByteArrayView(buffer.constData(), n));
    }
    ::close(fd);
    // An empty file has a hash too, so callers can take an empty result as a failure.
    return digest.hex();
}

// QMap keeps its keys sorted, so the difference reported first does not depend on the order in
// which the folder is listed.
struct Contents {
    QMap<QString, QString> files; // relative path -> sha256 hex
    QMap<QString, QString> links; // relative path -> link target
};

// Every file and link below the bundle, hidden ones included, links not
// followed; the seal's folder left out.
bool walk(const QString& bundlePath, Contents& out, QString* error)
{
    const QDir root(bundlePath);
    if (!QFileInfo(bundlePath).isDir()) {
        setError(error, QStringLiteral("no bundle folder"));
        return false;
    }
    QByteArray buffer(kSlice, Qt::Uninitialized);
    // QDir::System brings in broken links and special files, which the loop must see to record or
    // refuse them.
    QDirIterator it(bundlePath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        // The slash matters: "Contents/_CodeSignatureOld/x" shares the prefix but is part of the
        // bundle and stays in.
        if (relative == kSealFolder || relative.startsWith(kSealFolder + QLatin1Char('/')))
            continue;
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) {
            // The link's own text, as stored: QFileInfo resolves it.
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            // readlink() cuts a long target without saying so. A completely filled buffer may
            // therefore be a cut one and counts as a failure.
            if (n < 0 || n == sizeof target) {
                setError(error, QStringLiteral("cannot read link ") + relative);
                return false;
            }
            // readlink() writes no terminating zero, so the length has to be passed.
            out.links.insert(relative, QString::fromLocal8Bit(target, n));
        } else if (info.isDir()) {
            // A folder gets no entry of its own; the iterator goes on to what is inside it.
            continue;
        } else if (info.isFile()) {
            const QByteArray hex = sha256OfFile(path, buffer);
            if (hex.isEmpty()) {
                setError(error, QStringLiteral("cannot read ") + relative);
                return false;
            }
            out.files.insert(relative, QString::fromLatin1(hex));
        } else {
            setError(error, QStringLiteral("not a file: ") + relative);
            return false;
        }
    }
    return true;
}

QJsonObject toJson(const QMap<QString, QString>& map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// None when the value is absent, is no object or holds anything but strings, so verify() never
// compares against a half-read map.
std::optional<QMap<QString, QString>> fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    QMap<QString, QString> map;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

std::optional<QJsonObject> readObject(const QString& path, qint64 limit)
{
    // The size is checked before readAll(), so an oversized file is turned away without being
    // loaded.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// The first path at which two maps differ, with what differs.
QString firstDifference(const QMap<QString, QString>& sealed, const QMap<QString, QString>& found)
{
    // Missing and changed paths come before extra ones: sealed {a:1, b:2} against found {b:3, c:4}
    // gives "missing a", and b and c go unmentioned.
    for (auto it = sealed.cbegin(); it != sealed.cend(); ++it) {
        const auto there = found.constFind(it.key());
        if (there == found.cend())
            return QStringLiteral("missing ") + it.key();
        if (there.value() != it.value())
            return QStringLiteral("changed ") + it.key();
    }
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (!sealed.contains(it.key()))
            return QStringLiteral("extra ") + it.key();
    }
    return {};
}

} // namespace

QString BundleSeal::sealPath(const QString& bundlePath)
{
    return bundlePath + QLatin1Char('/') + kSealFolder + QStringLiteral("/seal.json");
}

bool BundleSeal::write(const QString& bundlePath, const QString& identifier, QString* error)
{
    Contents contents;
    // The bundle is walked before anything is written, so a file that cannot be read leaves an
    // earlier seal as it was.
    if (!walk(bundlePath, contents, error))
        return false;
    QJsonObject seal;
    seal.insert(QStringLiteral("version"), kVersion);
    seal.insert(QStringLiteral("identifier"), identifier);
    seal.insert(QStringLiteral("files"), toJson(contents.files));
    seal.insert(QStringLiteral("links"), toJson(contents.links));
    const QString folder = bundlePath + QLatin1Char('/') + kSealFolder;
    if (!QDir().mkpath(folder)) {
        setError(error, QStringLiteral("cannot make the seal's folder"));
        return false;
    }
    return Files::writeAtomically(sealPath(bundlePath), QJsonDocument(seal).toJson(QJsonDocument::Indented), 0644,
                                  error);
}

bool BundleSeal::verify(const QString& bundlePath, QString* error)
{
    const auto seal = readObject(sealPath(bundlePath), kMaxSealBytes);
    // A seal without a version reads as 0 here and is refused like one with a wrong number.
    if (!seal || seal->value(QStringLiteral("version")).toInt() != kVersion) {
        setError(error, QStringLiteral("no readable seal"));
        return false;
    }
    const auto sealedFiles = fromJson(seal->value(QStringLiteral("files")));
    const auto sealedLinks = fromJson(seal->value(QStringLiteral("links")));
    const QJsonValue identifier = seal->value(QStringLiteral("identifier"));
    if (!sealedFiles || !sealedLinks || !identifier.isString()) {
        setError(error, QStringLiteral("malformed seal"));
        return false;
    }
    const auto info = readObject(bundlePath + QStringLiteral("/Contents/Info.json"), kMaxInfoBytes);
    // An Info.json that cannot be read leaves a null value, which is no string, so it fails below
    // like a differing identifier.
    const QJsonValue named = info ? info->value(QStringLiteral("CFBundleIdentifier")) : QJsonValue();
    if (!named.isString() || named.toString() != identifier.toString()) {
        setError(error, QStringLiteral("identifier differs from Info.json"));
        return false;
    }
    Contents contents;
    if (!walk(bundlePath, contents, error))
        return false;
    // Files are compared before links. A sealed file that was replaced by a link is thus reported
    // as "missing" from the files.
    QString difference = firstDifference(*sealedFiles, contents.files);
    if (difference.isEmpty())
        difference = firstDifference(*sealedLinks, contents.links);
    if (!difference.isEmpty()) {
        setError(error, difference);
        return false;
    }
    return true;
}

} // namespace nuvaro::platform
