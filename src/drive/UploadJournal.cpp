/*
 * Keeps a map from content keys to open uploads in memory and mirrors it in a JSON file. Every
 * lookup and change starts at load(), which fills the map on first use and drops what has expired
 * by then. Changes are made on a copy of the map and handed to save(), which installs the copy in
 * memory before writing it out. Callers build a key from fingerprint(), look up or record the file
 * id under it, and hold a Sending while the transfer runs so that takeAll() leaves that key alone.
 */
#include "drive/UploadJournal.h"

#include "common/SharedSession.h"
#include "drive/DriveRows.h"
#include "platform/Async.h"
#include "platform/Digest.h"
#include "platform/Files.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

namespace nuvaro::drive {
namespace {

using platform::Digest;

// An errno of 0 would read as success in an error object, so EIO stands in for it.
DriveError readFailure(int code)
{
    return DriveError::foreign(platform::fp::Error(QString::fromLatin1(platform::fp::ErrorDomain::posix),
                                                   code ? code : EIO,
                                                   QStringLiteral("cannot read the file to fingerprint it")));
}

// Hashes up to `length` bytes from `offset`; false on a read error.
bool hashRange(QFile& file, qint64 offset, qint64 length, Digest& digest)
{
    if (!file.seek(offset))
        return false;
    // Slices of at most 256 KiB bound the memory used: a full 1 MiB block takes at least four
    // reads. A length of 0 hashes nothing and succeeds.
    while (length > 0) {
        const QByteArray slice = file.read(std::min<qint64>(length, 256 * 1024));
        // An empty read means either the end of the file or a failure, and only the file's error
        // state tells them apart. A file shorter than the requested range therefore still
        // succeeds, with fewer bytes hashed.
        if (slice.isEmpty())
            return file.error() == QFileDevice::NoError; // the end of the file
        digest.add(slice);
        length -= slice.size();
    }
    return true;
}

// The map as the file holds it; none when the bytes do not decode as a
// whole (one bad entry spoils the file, as a typed decoder would).
std::optional<QHash<QString, UploadJournal::Entry>> decode(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QHash<QString, UploadJournal::Entry> entries;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QJsonValue fileId = entry.value(QLatin1String("fileId"));
        const QJsonValue touchedAt = entry.value(QLatin1String("touchedAt"));
        // toObject() turns a value of another type into an empty object, so the lookups above are
        // harmless and the type is checked here, once for all three.
        if (!it.value().isObject() || !fileId.isString() || !touchedAt.isString())
            return std::nullopt;
        const std::optional<QDateTime> when = DriveRows::parseTimestamp(touchedAt.toString());
        if (!when)
            return std::nullopt;
        // Parts that do not read as number -> text are left out: the entry
        // then cannot vouch for a completed upload, which starts over.
        UploadJournal::Parts parts;
        // A missing "parts" gives an empty object here, so the loop does not run and the entry
        // simply has no parts.
        const QJsonObject listed = entry.value(QLatin1String("parts")).toObject();
        for (auto part = listed.begin(); part != listed.end(); ++part) {
            bool number = false;
            const int n = part.key().toInt(&number);
            if (!number || !part.value().isString()) {
                // Parts already read are dropped too: with keys "1" and "x" the result is empty,
                // not a list holding only part 1 that could pass for complete.
                parts.clear();
                break;
            }
            parts.insert(n, part.value().toString());
        }
        entries.insert(it.key(), UploadJournal::Entry{fileId.toString(), *when, parts});
    }
    return entries;
}

// Writes what decode() reads back. JSON keys must be text, so part numbers become decimal strings.
// A time of 09:15:02.900 is stored as 09:15:02Z, so a reloaded entry can count as up to a second
// older than it was in memory.
QByteArray encode(const QHash<QString, UploadJournal::Entry>& entries)
{
    QJsonObject object;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // Whole seconds, UTC, "Z": sub-second precision is not kept.
        QDateTime when = it->touchedAt.toUTC();
        when.setTime(QTime(when.time().hour(), when.time().minute(), when.time().second()));
        QJsonObject entry{{QStringLiteral("fileId"), it->fileId},
                          {QStringLiteral("touchedAt"), when.toString(Qt::ISODate)}};
        if (!it->parts.isEmpty()) {
            QJsonObject parts;
            for (auto part = it->parts.begin(); part != it->parts.end(); ++part)
                parts.insert(QString::number(part.key()), part.value());
            entry.insert(QStringLiteral("parts"), parts);
        }
        object.insert(it.key(), entry);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

UploadJournal& UploadJournal::shared()
{
    static UploadJournal journal([] { return common::SharedSession::containerFile(QString::fromLatin1(fileName)); });
    return journal;
}

UploadJournal::UploadJournal(Locator locator)
    : m_locator(std::move(locator))
    , m_log(QString::fromLatin1(common::SharedSession::logSubsystem), QStringLiteral("upload"))
{
}

DriveResult<QString> UploadJournal::fingerprint(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        // Taken at once, because building the error below may itself change errno.
        const int code = errno;
        return readFailure(code);
    }
    Digest digest(Digest::Algorithm::Sha256);
    bool read = hashRange(file, 0, std::min(size, kFingerprintBlock), digest);
    // For 1.5 MiB the second range starts at 2 - 1 = 1 MiB and ends with the file, so no byte is
    // hashed twice. For 3 MiB it starts at 2 MiB and the middle MiB is not read. Both ranges feed
    // the same digest.
    if (read && size > kFingerprintBlock)
        read = hashRange(file, std::max(size, 2 * kFingerprintBlock) - kFingerprintBlock, kFingerprintBlock, digest);
    if (!read) {
        const int code = errno;
        return readFailure(code);
    }
    return QString::number(size) + QLatin1Char(':') + QString::fromLatin1(digest.hex());
}

// Keys are compared whole and never split here, so a "|" inside the name does no harm to a lookup.
QString UploadJournal::newFileKey(const std::optional<QString>& parentId, const QString& name,
                                  const QString& fingerprint)
{
    return QStringLiteral("new|") + parentId.value_or(QStringLiteral("root")) + QLatin1Char('|') + name
        + QLatin1Char('|') + fingerprint;
}

QString UploadJournal::replaceKey(const QString& fileId, const QString& fingerprint)
{
    return QStringLiteral("replace|") + fileId + QLatin1Char('|') + fingerprint;
}

std::optional<QString> UploadJournal::fileId(const QString& key)
{
    const QHash<QString, Entry>& entries = load();
    const auto it = entries.constFind(key);
    if (it == entries.constEnd())
        return std::nullopt;
    return it->fileId;
}

void UploadJournal::record(const QString& key, const QString& fileId)
{
    QHash<QString, Entry> entries = load();
    const auto it = entries.constFind(key);
    // ETags describe the upload held by one file id. Carried over to a different id, they would
    // vouch for parts that upload never received. They are copied out before insert() replaces the
    // entry.
    const Parts parts = it != entries.constEnd() && it->fileId == fileId ? it->parts : Parts();
    entries.insert(key, Entry{fileId, platform::Clock::current().now(), parts});
    save(std::move(entries));
}

void UploadJournal::recordParts(const QString& key, const QString& fileId, const Parts& parts)
{
    QHash<QString, Entry> entries = load();
    // Replaces the whole entry, earlier parts included, so the caller must pass the full list.
    entries.insert(key, Entry{fileId, platform::Clock::current().now(), parts});
    save(std::move(entries));
}

UploadJournal::Parts UploadJournal::parts(const QString& key)
{
    const QHash<QString, Entry>& entries = load();
    const auto it = entries.constFind(key);
    return it == entries.constEnd() ? Parts() : it->parts;
}

void UploadJournal::remove(const QString& key)
{
    QHash<QString, Entry> entries = load();
    if (entries.remove(key) > 0)
        save(std::move(entries));
}

QStringList UploadJournal::takeAll(const QString& except)
{
    QHash<QString, Entry> entries = load();
    QStringList taken;
    for (auto it = entries.begin(); it != entries.end();) {
        // value() gives 0 for a key that is not being sent, without adding it to the map as
        // operator[] would.
        if (it.key() == except || m_sending.value(it.key()) > 0) {
            ++it;
            continue;
        }
        // The id is read before erase() invalidates the iterator. The ids come out in hash order,
        // which is unspecified.
        taken.append(it->fileId);
        it = entries.erase(it);
    }
    if (!taken.isEmpty())
        save(std::move(entries));
    return taken;
}

QHash<QString, UploadJournal::Entry> UploadJournal::entries() { return load(); }

UploadJournal::Sending::Sending(UploadJournal& journal, QString key) : m_journal(journal), m_key(std::move(key))
{
    // A count rather than a flag: with two marks on one key, the end of the first leaves 1 and
    // takeAll() still skips it. The journal is held by reference and must outlive the mark.
    ++m_journal.m_sending[m_key];
}

UploadJournal::Sending::~Sending()
{
    // Dropping the key at zero keeps finished uploads from piling up in the map.
    if (--m_journal.m_sending[m_key] <= 0)
        m_journal.m_sending.remove(m_key);
}

QHash<QString, UploadJournal::Entry>& UploadJournal::load()
{
    // An empty map counts as loaded as well, so a missing or undecodable file is not read again.
    if (m_entries)
        return *m_entries;
    QHash<QString, Entry> entries;
    if (const std::optional<QString> path = m_locator()) {
        QFile file(*path);
        if (file.open(QIODevice::ReadOnly))
            entries = decode(file.readAll()).value_or(QHash<QString, Entry>{});
    }
    // The comparison below is strict: an entry written exactly 24 hours ago is dropped, one
    // written a second later stays.
    const QDateTime horizon = platform::Clock::current().now().addSecs(-kLifetimeSeconds);
    bool dropped = false;
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->touchedAt > horizon) {
            ++it;
        } else {
            it = entries.erase(it);
            dropped = true;
        }
    }
    // Set before save() and also when nothing was dropped, since the return below dereferences it.
    m_entries = entries;
    if (dropped)
        save(std::move(entries));
    return *m_entries;
}

void UploadJournal::save(QHash<QString, Entry> entries)
{
    // Memory comes first, so the early return and a failed write lose only the copy on disk. Each
    // save encodes the whole map, so a later one also carries the changes that were missed.
    m_entries = std::move(entries);
    const std::optional<QString> path = m_locator();
    if (!path) {
        m_log.error(QStringLiteral("journal: app group container unavailable"));
        return;
    }
    QString error;
    if (!platform::Files::writeAtomically(*path, encode(*m_entries), 0600, &error))
        m_log.error(QStringLiteral("journal write failed: %1").arg(error));
}

} // namespace nuvaro::drive
