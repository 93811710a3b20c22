#pragma once

// Internal to the replica store: how its rows read and bind. The column
// lists are the order readItem() and readDomain() read a row in.

#include "platform/fileprovider/host/Replica.h"
#include "platform/fileprovider/host/Sqlite.h"

#include <QDateTime>

#include <optional>
#include <vector>

#define NUVARO_ITEM_COLUMNS                                                                                          \
    "identifier, inode, parent, server_name, local_name, content_type, size, created_ms, modified_ms, "              \
    "capabilities, content_version, metadata_version, materialised, flags, excluded, base_content_version, "         \
    "base_metadata_version, error_domain, error_code, error_reason, error_blocking, attempts, retry_at_ms, "         \
    "open_count, last_used_ms, children_enumerated"

#define NUVARO_DOMAIN_COLUMNS                                                                                        \
    "identifier, display_name, mount_path, anchor, disconnected, disconnect_reason, disconnect_temporary, "          \
    "not_authenticated, uploads_paused, bound_user, removing"

namespace nuvaro::platform::fp::host::rows {

std::optional<qint64> toMs(const std::optional<QDateTime>& date);
std::optional<QDateTime> fromMs(const std::optional<qint64>& ms);
// The name an item gets on this machine. Names that cannot be one path
// component here get a placeholder built from the id (hashed when the id
// itself is no plain name), so that no service name ever becomes a path of
// its own.
QString localNameFor(const Item& item);
// Binds an item's properties as the service gives them to ten consecutive
// parameters from `first`: parent, server_name, local_name, content_type,
// size, created_ms, modified_ms, capabilities, content_version,
// metadata_version.
SqliteStatement& bindProperties(SqliteStatement& statement, int first, const Item& item);
// A row of NUVARO_ITEM_COLUMNS.
ReplicaItem readItem(const SqliteStatement& row);
// Every row of `row` as an item.
std::vector<ReplicaItem> readItems(SqliteStatement& row);
// A row of NUVARO_DOMAIN_COLUMNS.
DomainRecord readDomain(const SqliteStatement& row);

} // namespace nuvaro::platform::fp::host::rows
