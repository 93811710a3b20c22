#include "platform/fileprovider/host/Sqlite.h"

#include <QMutex>
#include <QThreadPool>

#include <sqlite3.h>

#include <atomic>
#include <unordered_map>

namespace nuvaro::platform::fp::host {

// Statements keyed by their (static) SQL text's address: each text is
// prepared once per connection.
struct SqliteDatabase::Cache {
    struct Entry {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
    };
    std::unordered_map<const char*, Entry> statements;
};

// Copies the journal into the database file on a pool thread, through a
// connection of its own, once a commit left it kJournalPages long. The
// copy syncs the disk twice: on the committing thread (SQLite's own way)
// every file made in the mount would wait for those syncs now and then.
// Passive, it never blocks a writer, and the writer's next transaction
// starts the journal over once it was copied whole.
class SqliteDatabase::Checkpointer : public std::enable_shared_from_this<Checkpointer> {
public:
    // SQLite's own threshold.
    static constexpr int kJournalPages = 1000;

    explicit Checkpointer(QByteArray path) : m_path(std::move(path)) {}
    ~Checkpointer() { sqlite3_close(m_db); }

    // A commit left `pages` in the journal (any thread).
    void committed(int pages)
    {
        if (pages < kJournalPages || m_queued.exchange(true))
            return;
        QThreadPool::globalInstance()->start([self = shared_from_this()] { self->run(); });
    }
    // No checkpoint runs from now on; waits for one running.
    void close()
    {
        QMutexLocker lock(&m_lock);
        m_closed = true;
        sqlite3_close(m_db);
        m_db = nullptr;
    }
    quint64 done() const { return m_done.load(); }

private:
    void run()
    {
        QMutexLocker lock(&m_lock);
        // Commits from here on may ask for the next one.
        m_queued = false;
        if (m_closed)
            return;
        // Asked for the journal mode, a new connection opens the database
        // (a checkpoint before that would find nothing to do).
        if (!m_db
            && (sqlite3_open_v2(m_path.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK
                || sqlite3_exec(m_db, "PRAGMA journal_mode", nullptr, nullptr, nullptr) != SQLITE_OK)) {
            sqlite3_close(m_db);
            m_db = nullptr;
            return; // the next commit past the threshold tries again
        }
        int copied = 0;
        if (sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, &copied) == SQLITE_OK && copied > 0)
            ++m_done;
    }

    const QByteArray m_path;
    QMutex m_lock;
    sqlite3* m_db = nullptr;
    bool m_closed = false;
    std::atomic<bool> m_queued{false};
    std::atomic<quint64> m_done{0};
};

SqliteDatabase::SqliteDatabase(sqlite3* db) : m_db(db), m_cache(std::make_unique<Cache>())
{
    sqlite3_commit_hook(
        m_db,
        [](void* self) {
            ++static_cast<SqliteDatabase*>(self)->m_commits;
            return 0; // the commit goes on
        },
        this);
}

std::unique_ptr<SqliteDatabase> SqliteDatabase::open(const QString& path, QString* error)
{
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<SqliteDatabase> database(new SqliteDatabase(db));
    // Another process (a second host started by mistake, a test looking in)
    // waits for the lock rather than failing.
    sqlite3_busy_timeout(db, 5000);
    // WAL, synced at checkpoints: a commit is in the journal when it returns,
    // so a process killed at any point loses none and leaves no transaction
    // half-made. After a power loss the database is still whole, at most
    // the commits since its last sync older (makeDurable() bounds that
    // where a caller asks for it). A sync per commit would hold up every
    // file made in the mount behind the disk.
    if (!database->execute("PRAGMA journal_mode=WAL") || !database->execute("PRAGMA synchronous=NORMAL")
        || !database->execute("PRAGMA foreign_keys=ON")) {
        if (error)
            *error = database->lastError();
        return nullptr;
    }
    // In place of SQLite's checkpoints on the committing thread.
    database->m_checkpointer = std::make_shared<Checkpointer>(path.toUtf8());
    sqlite3_wal_hook(
        db,
        [](void* checkpointer, sqlite3*, const char*, int pages) {
            static_cast<Checkpointer*>(checkpointer)->committed(pages);
            return SQLITE_OK;
        },
        database->m_checkpointer.get());
    return database;
}

SqliteDatabase::~SqliteDatabase()
{
    if (m_checkpointer)
        m_checkpointer->close();
    if (m_cache) {
        for (auto& [sql, entry] : m_cache->statements)
            sqlite3_finalize(entry.statement);
    }
    sqlite3_close(m_db);
}

bool SqliteDatabase::execute(const char* sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

SqliteStatement SqliteDatabase::prepare(const char* sql)
{
    auto found = m_cache->statements.find(sql);
    if (found != m_cache->statements.end() && !found->second.inUse) {
        found->second.inUse = true;
        return SqliteStatement(found->second.statement, &found->second.inUse);
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        qWarning("sqlite: cannot prepare statement: %s", sqlite3_errmsg(m_db));
        return SqliteStatement(nullptr, nullptr);
    }
    if (found != m_cache->statements.end())
        return SqliteStatement(statement, nullptr);
    auto& entry = m_cache->statements[sql];
    entry = {statement, true};
    return SqliteStatement(statement, &entry.inUse);
}

bool SqliteDatabase::makeDurable()
{
    // A checkpoint syncs the journal before it copies it into the database.
    return sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK;
}

quint64 SqliteDatabase::backgroundCheckpoints() const { return m_checkpointer ? m_checkpointer->done() : 0; }

QString SqliteDatabase::lastError() const { return QString::fromUtf8(sqlite3_errmsg(m_db)); }

int SqliteDatabase::changes() const { return sqlite3_changes(m_db); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr)), m_inUse(std::exchange(other.m_inUse, nullptr)),
      m_failed(other.m_failed)
{
}

SqliteStatement::~SqliteStatement()
{
    if (!m_statement)
        return;
    if (!m_inUse) {
        sqlite3_finalize(m_statement);
        return;
    }
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    *m_inUse = false;
}

SqliteStatement& SqliteStatement::bind(int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (m_statement && sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        m_failed = true;
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<QString>& text)
{
    return text ? bind(index, *text) : bindNull(index);
}

SqliteStatement& SqliteStatement::bind(int index, const QByteArray& bytes)
{
    // A zero-length blob must stay a blob (not NULL): the pointer may not be
    // null for that.
    static const char empty = 0;
    const char* data = bytes.isEmpty() ? &empty : bytes.constData();
    if (m_statement && sqlite3_bind_blob(m_statement, index, data, int(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        m_failed = true;
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<QByteArray>& bytes)
{
    return bytes ? bind(index, *bytes) : bindNull(index);
}

SqliteStatement& SqliteStatement::bind(int index, qint64 value)
{
    if (m_statement && sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
        m_failed = true;
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<qint64>& value)
{
    return value ? bind(index, *value) : bindNull(index);
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    if (m_statement && sqlite3_bind_null(m_statement, index) != SQLITE_OK)
        m_failed = true;
    return *this;
}

bool SqliteStatement::next()
{
    if (m_failed || !m_statement)
        return false;
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        m_failed = true;
    return false;
}

bool SqliteStatement::run()
{
    if (m_failed || !m_statement)
        return false;
    int rc = sqlite3_step(m_statement);
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(m_statement);
    if (rc != SQLITE_DONE)
        m_failed = true;
    return !m_failed;
}

bool SqliteStatement::isNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }

qint64 SqliteStatement::integer(int column) const { return sqlite3_column_int64(m_statement, column); }

std::optional<qint64> SqliteStatement::optionalInteger(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return integer(column);
}

QString SqliteStatement::text(int column) const
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(m_statement, column));
}

std::optional<QString> SqliteStatement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

QByteArray SqliteStatement::bytes(int column) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
    return QByteArray(data, sqlite3_column_bytes(m_statement, column));
}

std::optional<QByteArray> SqliteStatement::optionalBytes(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return bytes(column);
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : m_db(db) { m_open = m_db.execute("BEGIN IMMEDIATE"); }

SqliteTransaction::~SqliteTransaction()
{
    if (m_open)
        m_db.execute("ROLLBACK");
}

bool SqliteTransaction::commit()
{
    if (!m_open)
        return false;
    m_open = false;
    if (m_db.execute("COMMIT"))
        return true;
    m_db.execute("ROLLBACK");
    return false;
}

} // namespace nuvaro::platform::fp::host
