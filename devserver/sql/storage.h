#pragma once
// A session's storage: its own SQLite connection, with every database it reaches attached as the
// schema "zd<dbid>" (its temporary tables and its copies of the catalog views are in "main"), the
// statements it compiled kept for the next time, and SQLite's errors as SQL Server's.

#include "catalog_p.h"
#include "engine.h"
#include "sqlerror.h"

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace devserver::sql {

class Cancellation;
struct FunctionHost;
struct SessionSettings;

// The session's current database (a login's, or USE's).
struct CurrentDatabase
{
    int dbid = 1;
    std::string name = "master";
};

class Storage
{
public:
    Storage(Catalog::Impl &catalog, FunctionHost &host, const CurrentDatabase &current,
            const SessionSettings &settings, Cancellation &cancellation);
    ~Storage();
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;

    sqlite3 *connection() const { return m_db; }

    // The schema a database is attached as, attaching it first when it is not. At most nine are
    // attached at once: beyond that the least recently used one other than the current database
    // goes. Throws SqlError.
    std::string attach(const DatabaseRef &database);
    bool isAttached(int dbid) const { return m_attached.count(dbid) != 0; }
    size_t attachedCount() const { return m_attached.size(); }
    // Detaches a database (not the current one), before it is dropped.
    void detach(int dbid);
    // Detaches the databases other sessions dropped since the last look; not inside a transaction,
    // where SQLite detaches nothing.
    void detachDropped(bool inTransaction);
    // Told the schema of each database detached, so that what was read of it can go too.
    void setDetachListener(std::function<void(const std::string &schema)> listener)
    {
        m_detached = std::move(listener);
    }

    // Compiles a statement, or takes the compiled one of the same text when it is free. Give it
    // back with release(), or hold it in a Statement.
    sqlite3_stmt *prepare(const std::string &sql);
    // Resets a kept statement for its next use, finalizes one that is not kept.
    void release(sqlite3_stmt *statement);
    // Finalizes every kept statement not in use (SQLite attaches and detaches only without them).
    void finalizeCache();
    void bind(sqlite3_stmt *statement, const std::vector<Value> &values);
    // SQLITE_ROW or SQLITE_DONE; throws what the statement failed with.
    int step(sqlite3_stmt *statement);
    // Runs a statement to its end.
    void exec(const std::string &sql, const std::vector<Value> &binds = {});
    // Runs a statement whose failure changes nothing for the client (ROLLBACK, RELEASE, DETACH
    // of what may be gone).
    void execQuietly(const std::string &sql);
    // Whether SQLite has a transaction open.
    bool inStorageTransaction() const { return !sqlite3_get_autocommit(m_db); }

    // The error a function of the running statement raised; step() throws it once SQLite returns.
    void raise(const SqlError &error);
    void clearRaised() { m_raised.reset(); }
    // Throws the SQL Server error for an SQLite result code.
    [[noreturn]] void fail(int rc, const std::string &context);

    // Stops the running SQLite call (from another thread).
    void interrupt();
    // Closes the connection, rolling back what is still open (the destructor does it otherwise).
    void close();

private:
    static int busyHandler(void *storage, int count);

    struct Attachment
    {
        std::string schema;
        uint64_t lastUse = 0;
    };
    struct CachedStatement
    {
        sqlite3_stmt *statement = nullptr;
        bool busy = false;
    };

    Catalog::Impl &m_catalog;
    const CurrentDatabase &m_current;
    const SessionSettings &m_settings;
    Cancellation &m_cancellation;
    sqlite3 *m_db = nullptr;
    std::mutex m_dbMutex; // keeps interrupt() off a connection being closed

    std::map<int, Attachment> m_attached; // by dbid
    uint64_t m_useCounter = 0;
    uint64_t m_seenDatabaseGeneration = 0;
    std::function<void(const std::string &)> m_detached;

    std::unordered_map<std::string, CachedStatement> m_cache;
    std::unordered_map<sqlite3_stmt *, std::string> m_cacheKeys;

    std::optional<SqlError> m_raised;
};

// A compiled statement held for one use: given back to the storage when it goes.
class Statement
{
public:
    Statement(Storage &storage, const std::string &sql)
        : m_storage(storage), m_statement(storage.prepare(sql))
    {
    }
    ~Statement() { m_storage.release(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    operator sqlite3_stmt *() const { return m_statement; }
    void bind(const std::vector<Value> &values) { m_storage.bind(m_statement, values); }
    // True while there is a row; throws what the statement failed with.
    bool step() { return m_storage.step(m_statement) == SQLITE_ROW; }

private:
    Storage &m_storage;
    sqlite3_stmt *m_statement;
};

} // namespace devserver::sql
