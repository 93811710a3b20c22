#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace nuvaro::platform::fp::host {

class SqliteStatement;

// One SQLite connection. Every statement is prepared from a fixed text and
// takes its values through bindings: nothing a caller passes ever becomes
// part of the SQL. Not thread-safe; the owner serialises its use.
class SqliteDatabase {
public:
    // Opens (creating) the database file at `path` in WAL mode, foreign keys
    // on. A commit survives the process being killed at once; it reaches
    // the disk itself at the next checkpoint or makeDurable(). None, with `error` set, when it cannot.
    static std::unique_ptr<SqliteDatabase> open(const QString& path, QString* error = nullptr);
    ~SqliteDatabase();

    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs fixed SQL text with no parameters (schema, pragmas, BEGIN/COMMIT).
    bool execute(const char* sql);

    // A statement for the fixed text `sql`, prepared once per connection and
    // reset for each use (a second handle for a text whose first handle is
    // still alive gets a statement of its own). Invalid SQL is a programming
    // error: the statement then fails every step and lastError() says why.
    SqliteStatement prepare(const char* sql);

    // Puts every commit so far on the disk: they survive a power loss too.
    bool makeDurable();

    // Checkpoints finished so far by the worker that copies the journal
    // into the database once it has grown (never the committing thread,
    // which would wait for the disk's syncs).
    quint64 backgroundCheckpoints() const;

    QString lastError() const;

    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;

    // Write transactions committed on this connection so far (a write
    // outside a transaction is one): what a file-system call costs the
    // database, for tests.
    quint64 commits() const { return m_commits; }

private:
    explicit SqliteDatabase(sqlite3* db);
    struct Cache;
    class Checkpointer;
    sqlite3* m_db = nullptr;
    std::unique_ptr<Cache> m_cache;
    std::shared_ptr<Checkpointer> m_checkpointer;
    quint64 m_commits = 0;
};

// A prepared statement in use: bind (1-based), then step through rows. Reset
// and cleared of bindings when this handle goes.
class SqliteStatement {
public:
    SqliteStatement(SqliteStatement&& other) noexcept;
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    SqliteStatement& operator=(SqliteStatement&&) = delete;

    SqliteStatement& bind(int index, const QString& text);
    // An empty optional binds NULL.
    SqliteStatement& bind(int index, const std::optional<QString>& text);
    SqliteStatement& bind(int index, const QByteArray& bytes);
    SqliteStatement& bind(int index, const std::optional<QByteArray>& bytes);
    SqliteStatement& bind(int index, qint64 value);
    SqliteStatement& bind(int index, const std::optional<qint64>& value);
    SqliteStatement& bindNull(int index);

    // Advances to the next row: true while a row is there.
    bool next();
    // Runs a statement that returns no rows: true when it succeeded.
    bool run();

    bool isNull(int column) const;
    qint64 integer(int column) const;
    std::optional<qint64> optionalInteger(int column) const;
    QString text(int column) const;
    std::optional<QString> optionalText(int column) const;
    QByteArray bytes(int column) const;
    std::optional<QByteArray> optionalBytes(int column) const;

    bool failed() const { return m_failed; }

private:
    friend class SqliteDatabase;
    // `inUse` is the cache's flag for a cached statement (cleared when this
    // handle goes); none for a statement of this handle's own (finalised).
    SqliteStatement(sqlite3_stmt* statement, bool* inUse)
        : m_statement(statement), m_inUse(inUse), m_failed(statement == nullptr)
    {
    }
    sqlite3_stmt* m_statement = nullptr;
    bool* m_inUse = nullptr;
    bool m_failed = false;
};

// A transaction that rolls back unless committed. BEGIN IMMEDIATE, so a
// writer in another process waits instead of failing halfway.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    bool began() const { return m_open; }
    bool commit();

private:
    SqliteDatabase& m_db;
    bool m_open = false;
};

} // namespace nuvaro::platform::fp::host
