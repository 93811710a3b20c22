/*
 * Defines the replica's tables and brings a database file to that schema before a ReplicaStore is
 * built on it. ReplicaStore::open checks the version first, then creates what is missing and
 * clears leftovers of the last run in one transaction. The store takes over the database after
 * that transaction has ended.
 */
#include "platform/fileprovider/host/ReplicaStore.h"

#include "platform/fileprovider/host/Sqlite.h"

// The replica's schema, and opening a database in it.

namespace nuvaro::platform::fp::host {
namespace {

constexpr qint64 kSchemaVersion = 1;

// Run at each open, so each statement has to be harmless on a database that already has it. IF NOT
// EXISTS leaves an existing table as it is: a column added to the text here does not reach older
// replicas without an ALTER TABLE of its own. next_inode starts at 2 because the root container
// takes 1. The partial index serves queries that repeat its condition, flags != 0.
const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS domains (
  identifier TEXT PRIMARY KEY NOT NULL,
  display_name TEXT NOT NULL,
  mount_path TEXT NOT NULL,
  anchor BLOB,
  disconnected INTEGER NOT NULL DEFAULT 0,
  disconnect_reason TEXT NOT NULL DEFAULT '',
  disconnect_temporary INTEGER NOT NULL DEFAULT 0,
  not_authenticated INTEGER NOT NULL DEFAULT 0,
  uploads_paused INTEGER NOT NULL DEFAULT 0,
  bound_user TEXT,
  removing INTEGER NOT NULL DEFAULT 0,
  next_inode INTEGER NOT NULL DEFAULT 2
);
CREATE TABLE IF NOT EXISTS items (
  domain TEXT NOT NULL REFERENCES domains(identifier) ON DELETE CASCADE,
  identifier TEXT NOT NULL,
  inode INTEGER NOT NULL,
  parent TEXT NOT NULL,
  server_name TEXT NOT NULL,
  local_name TEXT NOT NULL,
  content_type TEXT NOT NULL,
  size INTEGER,
  created_ms INTEGER,
  modified_ms INTEGER,
  capabilities INTEGER NOT NULL,
  content_version BLOB NOT NULL,
  metadata_version BLOB NOT NULL,
  materialised INTEGER NOT NULL DEFAULT 0,
  flags INTEGER NOT NULL DEFAULT 0,
  excluded INTEGER NOT NULL DEFAULT 0,
  base_content_version BLOB,
  base_metadata_version BLOB,
  error_domain TEXT,
  error_code INTEGER,
  error_reason TEXT,
  error_blocking INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  retry_at_ms INTEGER,
  open_count INTEGER NOT NULL DEFAULT 0,
  last_used_ms INTEGER,
  children_enumerated INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (domain, identifier),
  UNIQUE (domain, inode)
);
-- A folder's children by name, and the items of one name in inode order.
-- Without the inode in it, SQLite answers a lookup by walking the whole domain
-- in inode order (the unique index): a lookup in a large folder then costs as
-- much as listing the drive. Older replicas had two narrower indexes.
DROP INDEX IF EXISTS items_by_parent;
DROP INDEX IF EXISTS items_by_name;
CREATE INDEX IF NOT EXISTS items_by_place ON items(domain, parent, local_name, inode);
-- New versions of files that were open when their page came, recorded with
-- the page: applied after the last close, or at the next start.
CREATE TABLE IF NOT EXISTS deferred_items (
  domain TEXT NOT NULL REFERENCES domains(identifier) ON DELETE CASCADE,
  identifier TEXT NOT NULL,
  parent TEXT NOT NULL,
  server_name TEXT NOT NULL,
  local_name TEXT NOT NULL,
  content_type TEXT NOT NULL,
  size INTEGER,
  created_ms INTEGER,
  modified_ms INTEGER,
  capabilities INTEGER NOT NULL,
  content_version BLOB NOT NULL,
  metadata_version BLOB NOT NULL,
  PRIMARY KEY (domain, identifier)
);
-- The few items with local changes, found without walking the clean many.
CREATE INDEX IF NOT EXISTS items_with_changes ON items(domain, inode) WHERE flags != 0;
-- The bytes each attempt of a create handed over, recorded before it went:
-- a create sent again after a kill knows the service's item by them, even
-- when the file was written to since. Gone with the create's answer.
CREATE TABLE IF NOT EXISTS sent_creates (
  domain TEXT NOT NULL REFERENCES domains(identifier) ON DELETE CASCADE,
  identifier TEXT NOT NULL,
  size INTEGER NOT NULL,
  md5 BLOB NOT NULL,
  PRIMARY KEY (domain, identifier, size, md5)
);
)";

} // namespace

std::unique_ptr<ReplicaStore> ReplicaStore::open(const QString& path, QString* error)
{
    std::unique_ptr<SqliteDatabase> db = SqliteDatabase::open(path, error);
    if (!db)
        return nullptr;
    {
        // The inner block ends the transaction and its statement before the database is moved into
        // the store below; the transaction refers to *db.
        SqliteTransaction transaction(*db);
        SqliteStatement version = db->prepare("PRAGMA user_version");
        // A new SQLite file reports version 0, so it passes the check and gets the schema.
        const qint64 found = version.next() ? version.integer(0) : 0;
        // Checked before anything is written, so that a replica with a later schema is left as it
        // was.
        if (found > kSchemaVersion) {
            if (error)
                *error = QStringLiteral("the replica was written by a newer version (%1)").arg(found);
            return nullptr;
        }
        // The chain stops at the first failure, so lastError() below tells of that step.
        // user_version is part of the transaction and is not raised without the tables. Open
        // handles end with the process, hence the reset of open_count. A sent_creates row is kept
        // while its item still has the pending create flag: flags 5 (4 + 1) keeps it, since 5 & 4
        // is 4, and flags 1 drops it.
        const bool ok = db->execute(kSchema) && db->execute("PRAGMA user_version = 1")
            && db->execute("UPDATE items SET open_count = 0 WHERE open_count != 0")
            // Records of creates no item waits for any more (flag 4: a pending create).
            && db->execute("DELETE FROM sent_creates WHERE NOT EXISTS (SELECT 1 FROM items WHERE items.domain = "
                           "sent_creates.domain AND items.identifier = sent_creates.identifier AND (items.flags & 4) != 0)")
            && transaction.commit();
        if (!ok) {
            if (error)
                *error = db->lastError();
            return nullptr;
        }
    }
    return std::unique_ptr<ReplicaStore>(new ReplicaStore(std::move(db)));
}

ReplicaStore::ReplicaStore(std::unique_ptr<SqliteDatabase> db) : m_db(std::move(db)) {}

// Defaulted here, where Sqlite.h is included: destroying the unique_ptr needs the complete
// SqliteDatabase type.
ReplicaStore::~ReplicaStore() = default;

} // namespace nuvaro::platform::fp::host
