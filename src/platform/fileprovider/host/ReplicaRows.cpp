/*
 * Converts between the store's SQLite rows and the Item, ReplicaItem and DomainRecord structs.
 * Reading goes by column position, so the column macros and the indices in readItem and readDomain
 * must change together. Writing goes through bindProperties, which also derives the local name, so
 * that a stored service item gets its name by one rule. Dates travel as milliseconds since the
 * epoch, with NULL for none.
 */
#include "platform/fileprovider/host/ReplicaRows.h"

#include "platform/Files.h"
#include "platform/fileprovider/host/ReplicaFiles.h"

#include <QCryptographicHash>

namespace nuvaro::platform::fp::host::rows {

std::optional<qint64> toMs(const std::optional<QDateTime>& date)
{
    // An invalid QDateTime has no usable millisecond value, so it is stored as NULL like a missing
    // one.
    if (!date || !date->isValid())
        return std::nullopt;
    return date->toMSecsSinceEpoch();
}

std::optional<QDateTime> fromMs(const std::optional<qint64>& ms)
{
    // Zero is a real date, the epoch itself; just NULL means no date.
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

// The result depends on the item alone, so applying the same version again gives the same name.
// With a refused filename, the id "abc" gives "_abc"; an id that is no valid key gives "_" and the
// first 32 of the 64 hex digits of its hash.
QString localNameFor(const Item& item)
{
    if (Files::isSafeComponent(item.filename))
        return item.filename;
    if (ReplicaFiles::isValidKey(item.identifier))
        return QStringLiteral("_") + item.identifier;
    return QStringLiteral("_")
        + QString::fromLatin1(QCryptographicHash::hash(item.identifier.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

// Takes the parameters first to first + 9: with first = 4 these are ?4 to ?13, with 3 they are ?3
// to ?12. The caller binds the rest and runs the statement.
SqliteStatement& bindProperties(SqliteStatement& statement, int first, const Item& item)
{
    return statement.bind(first, item.parentIdentifier)
        .bind(first + 1, item.filename)
        .bind(first + 2, localNameFor(item))
        .bind(first + 3, item.contentType)
        .bind(first + 4, item.documentSize)
        .bind(first + 5, toMs(item.creationDate))
        .bind(first + 6, toMs(item.contentModificationDate))
        .bind(first + 7, qint64(item.capabilities.toInt()))
        .bind(first + 8, item.itemVersion.contentVersion)
        .bind(first + 9, item.itemVersion.metadataVersion);
}

ReplicaItem readItem(const SqliteStatement& row)
{
    ReplicaItem r;
    r.item.identifier = row.text(0);
    r.inode = quint64(row.integer(1));
    r.item.parentIdentifier = row.text(2);
    r.item.filename = row.text(3);
    r.localName = row.text(4);
    r.item.contentType = row.text(5);
    r.item.documentSize = row.optionalInteger(6);
    r.item.creationDate = fromMs(row.optionalInteger(7));
    r.item.contentModificationDate = fromMs(row.optionalInteger(8));
    r.item.capabilities = Capabilities::fromInt(int(row.integer(9)));
    r.item.itemVersion = {row.bytes(10), row.bytes(11)};
    r.materialised = row.integer(12) != 0;
    r.flags = SyncFlags::fromInt(int(row.integer(13)));
    r.excluded = row.integer(14) != 0;
    // Either column being set makes a base version; both NULL means the item had none recorded.
    if (!row.isNull(15) || !row.isNull(16))
        r.baseVersion = ItemVersion{row.bytes(15), row.bytes(16)};
    // The error domain alone decides whether there is a failure, so clearing one must set that
    // column to NULL.
    if (!row.isNull(17))
        r.failure = ItemFailure{row.text(17), row.integer(18), row.text(19), row.integer(20) != 0};
    r.attempts = int(row.integer(21));
    r.retryAt = fromMs(row.optionalInteger(22));
    // The store replaces this value with its count in memory before handing the item out.
    r.openCount = int(row.integer(23));
    r.lastUsed = fromMs(row.optionalInteger(24));
    r.childrenEnumerated = row.integer(25) != 0;
    return r;
}

std::vector<ReplicaItem> readItems(SqliteStatement& row)
{
    std::vector<ReplicaItem> items;
    while (row.next())
        items.push_back(readItem(row));
    return items;
}

DomainRecord readDomain(const SqliteStatement& row)
{
    DomainRecord d;
    d.domain = {row.text(0), row.text(1)};
    d.mountPath = row.text(2);
    // NULL means that no anchor was stored yet, which differs from an anchor of zero bytes.
    if (auto anchor = row.optionalBytes(3))
        d.anchor = SyncAnchor{*anchor};
    d.pause.disconnected = row.integer(4) != 0;
    d.pause.disconnectReason = row.text(5);
    d.pause.disconnectTemporary = row.integer(6) != 0;
    d.pause.notAuthenticated = row.integer(7) != 0;
    d.pause.uploadsPaused = row.integer(8) != 0;
    d.boundUserId = row.optionalText(9);
    d.removing = row.integer(10) != 0;
    return d;
}

} // namespace nuvaro::platform::fp::host::rows
