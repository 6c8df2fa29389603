/*
 * Runs one session's SQLite connection: an empty in-memory main database to which the catalog's
 * databases are attached on demand. SQL text passes through prepare, bind, step and release, with
 * compiled statements kept in a cache between uses. Result codes that mean failure go to fail,
 * which throws the matching server error; an error handed to raise waits in m_raised until step or
 * fail throws it. Attaching and detaching first clear the idle statements out of the cache. The
 * mutex guards the connection pointer between interrupt and close.
 */
#include "storage.h"

#include "cancellation.h"
#include "functions.h"
#include "settings.h"
#include "sqlitename.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace devserver::sql {

Storage::Storage(Catalog::Impl &catalog, FunctionHost &host, const CurrentDatabase &current,
                 const SessionSettings &settings, Cancellation &cancellation)
    : m_catalog(catalog), m_current(current), m_settings(settings), m_cancellation(cancellation)
{
    std::string error;
    m_db = openConnection(":memory:", &host, error);
    if (!m_db) {
        std::fprintf(stderr, "zd-devserver: cannot open a session connection: %s\n", error.c_str());
        std::abort();
    }
    // SQLite keeps this pointer and passes it back on every lock conflict, so the object must not
    // move while the connection is open.
    sqlite3_busy_handler(m_db, busyHandler, this);
    Catalog::Impl::initializeMetadata(m_db, "main", error);
    m_seenDatabaseGeneration = m_catalog.databaseGeneration;
    if (auto master = m_catalog.findById(1))
        attach(*master);
}

Storage::~Storage()
{
    close();
}

// Release running statements first: finalizeCache skips busy ones, and sqlite3_close refuses a
// connection that still has any. The lock keeps interrupt from touching a connection that is being
// freed. A second call, as from the destructor, finds nothing left to do.
void Storage::close()
{
    finalizeCache();
    std::lock_guard lock(m_dbMutex);
    sqlite3_close(m_db); // rolls back what is still open
    m_db = nullptr;
}

// SQLite passes how often it has already asked about this lock, and each round waits 5 ms. With a
// timeout of 100 the counts 0 to 19 sleep and 20 gives up, as 20 * 5 reaches the limit; a timeout
// of 0 gives up at once, and a negative one means 60 seconds. Returning 0 makes the SQLite call
// fail as busy, which fail then translates.
int Storage::busyHandler(void *p, int count)
{
    auto *s = static_cast<Storage *>(p);
    if (s->m_cancellation.requested())
        return 0;
    const int64_t limit = s->m_settings.lockTimeout < 0 ? 60000 : s->m_settings.lockTimeout;
    if (static_cast<int64_t>(count) * 5 >= limit)
        return 0;
    return s->m_cancellation.sleepFor(std::chrono::milliseconds(5)) ? 0 : 1;
}

// Meant to be called while another thread is inside a step, which then ends with SQLITE_INTERRUPT
// and becomes Cancelled in fail. After close the pointer is null and nothing happens.
void Storage::interrupt()
{
    std::lock_guard lock(m_dbMutex);
    if (m_db)
        sqlite3_interrupt(m_db);
}

// --- attached databases ---

std::string Storage::attach(const DatabaseRef &ref)
{
    auto it = m_attached.find(ref.dbid);
    if (it != m_attached.end()) {
        it->second.lastUse = ++m_useCounter;
        return it->second.schema;
    }
    // SQLite allows ten attached databases by default. At nine, the least recently used one makes
    // room, but never the current database. A schema name from an earlier call can therefore be
    // gone after a later attach.
    if (m_attached.size() >= 9) {
        auto victim = m_attached.end();
        for (auto a = m_attached.begin(); a != m_attached.end(); ++a) {
            if (a->first == m_current.dbid)
                continue;
            if (victim == m_attached.end() || a->second.lastUse < victim->second.lastUse)
                victim = a;
        }
        if (victim != m_attached.end()) {
            // Idle compiled statements may name the schema that is about to go.
            finalizeCache();
            exec("DETACH DATABASE " + sqliteName(victim->second.schema));
            if (m_detached)
                m_detached(victim->second.schema);
            m_attached.erase(victim);
        }
    }
    const std::string schema = "zd" + std::to_string(ref.dbid);
    finalizeCache();
    // The location is bound as a value, so quotes in a path need no escaping; the schema name is
    // an identifier and cannot be bound.
    exec("ATTACH DATABASE ?1 AS " + sqliteName(schema), {Value(ref.location)});
    exec("PRAGMA " + sqliteName(schema) + ".synchronous = " + (ref.scratch ? "OFF" : "NORMAL"));
    // Recorded only after both statements have worked, since exec throws on failure.
    m_attached[ref.dbid] = Attachment{schema, ++m_useCounter};
    return schema;
}

void Storage::detach(int dbid)
{
    auto it = m_attached.find(dbid);
    if (it == m_attached.end() || dbid == m_current.dbid)
        return;
    finalizeCache();
    execQuietly("DETACH DATABASE " + sqliteName(it->second.schema));
    // Must run before the erase, which destroys the schema string passed here.
    if (m_detached)
        m_detached(it->second.schema);
    m_attached.erase(it);
}

void Storage::detachDropped(bool inTransaction)
{
    const uint64_t generation = m_catalog.databaseGeneration;
    // SQLite cannot detach inside a transaction. The generation stays unrecorded then, so a later
    // call outside one tries again.
    if (generation == m_seenDatabaseGeneration || inTransaction)
        return;
    // Collected first because detach erases from m_attached, which would break a loop running over
    // it.
    std::vector<int> gone;
    for (const auto &[dbid, attachment] : m_attached)
        if (dbid != m_current.dbid && !m_catalog.findById(dbid))
            gone.push_back(dbid);
    for (int dbid : gone)
        detach(dbid);
    // Stores the value read at the start, so a change made during the loop is still noticed next
    // time.
    m_seenDatabaseGeneration = generation;
}

// --- statements ---

sqlite3_stmt *Storage::prepare(const std::string &sql)
{
    // A busy entry is in use further up, for instance by a nested run of the same text. That
    // caller gets its own compiled copy, which is not cached and which release finalizes.
    auto it = m_cache.find(sql);
    if (it != m_cache.end() && !it->second.busy) {
        it->second.busy = true;
        return it->second.statement;
    }
    sqlite3_stmt *st = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        fail(rc, sql);
    }
    // Long texts are one-off loads (multi-row INSERTs of a script); keeping them would keep
    // megabytes of compiled statement per batch.
    constexpr size_t MaxCachedText = 4096;
    if (it == m_cache.end() && sql.size() <= MaxCachedText) {
        // Drops all idle statements at once instead of picking the oldest; busy ones stay, so the
        // cache can exceed 256.
        if (m_cache.size() >= 256)
            finalizeCache();
        m_cache[sql] = CachedStatement{st, true};
        m_cacheKeys[st] = sql;
    }
    return st;
}

void Storage::release(sqlite3_stmt *st)
{
    if (!st)
        return;
    auto k = m_cacheKeys.find(st);
    if (k == m_cacheKeys.end()) {
        sqlite3_finalize(st);
        return;
    }
    // A reset keeps the bound values, so they are cleared separately; otherwise the next user
    // could see old parameters, and large texts would stay in memory.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    m_cache[k->second].busy = false;
}

void Storage::finalizeCache()
{
    for (auto c = m_cache.begin(); c != m_cache.end();) {
        if (!c->second.busy) {
            m_cacheKeys.erase(c->second.statement);
            sqlite3_finalize(c->second.statement);
            c = m_cache.erase(c);
        } else {
            ++c;
        }
    }
}

// SQLite counts parameters from 1, so values[0] goes to ?1. SQLITE_TRANSIENT makes it copy texts
// and blobs, so the vector may die before the first step.
void Storage::bind(sqlite3_stmt *st, const std::vector<Value> &values)
{
    for (size_t i = 0; i < values.size(); ++i) {
        const int idx = static_cast<int>(i + 1);
        const Value &v = values[i];
        if (std::holds_alternative<int64_t>(v))
            sqlite3_bind_int64(st, idx, std::get<int64_t>(v));
        else if (std::holds_alternative<double>(v))
            sqlite3_bind_double(st, idx, std::get<double>(v));
        else if (const auto *s = std::get_if<std::string>(&v))
            sqlite3_bind_text(st, idx, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else if (const auto *b = std::get_if<Blob>(&v))
            sqlite3_bind_blob(st, idx, b->bytes.data(), static_cast<int>(b->bytes.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st, idx);
    }
}

int Storage::step(sqlite3_stmt *st)
{
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        // A raised error wins even when SQLite reports success. It is cleared before the throw, or
        // it would surface again in the next statement.
        if (m_raised) {
            SqlError e = *m_raised;
            m_raised.reset();
            throw e;
        }
        return rc;
    }
    const char *sql = sqlite3_sql(st);
    fail(rc, sql ? sql : "");
}

void Storage::exec(const std::string &sql, const std::vector<Value> &binds)
{
    Statement st(*this, sql);
    st.bind(binds);
    while (st.step()) {
    }
}

// Ignores the result and bypasses fail, for cleanup whose failure must not replace another error.
void Storage::execQuietly(const std::string &sql)
{
    sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr);
}

// --- errors ---

void Storage::raise(const SqlError &error)
{
    // The first error is kept, since later ones are often just its consequences.
    if (!m_raised)
        m_raised = error;
}

// Never returns. The order of the tests matters: a raised error is more exact than SQLite's code,
// and cancellation must be seen before busy, because the busy handler also gives up on a cancel
// and would otherwise be reported as a lock timeout.
void Storage::fail(int rc, const std::string &context)
{
    if (m_raised) {
        SqlError e = *m_raised;
        m_raised.reset();
        throw e;
    }
    // The low byte is the general code: SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xFF is 19,
    // SQLITE_CONSTRAINT. The constraint tests below compare the whole rc, as they need the exact
    // kind.
    const int primary = rc & 0xFF;
    if (primary == SQLITE_INTERRUPT || m_cancellation.requested())
        throw Cancelled();
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw err::lockTimeout();
    const std::string message = sqlite3_errmsg(m_db);
    if (rc == SQLITE_CONSTRAINT_NOTNULL) {
        // From "NOT NULL constraint failed: orders.qty" this takes table orders and column qty.
        const size_t colon = message.rfind(": ");
        std::string column = colon == std::string::npos ? std::string() : message.substr(colon + 2);
        const size_t dot = column.rfind('.');
        std::string table = dot == std::string::npos ? std::string() : column.substr(0, dot);
        column = dot == std::string::npos ? column : column.substr(dot + 1);
        throw err::nullNotAllowed(column, m_current.name + ".dbo." + table, "INSERT");
    }
    if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
        const size_t colon = message.rfind(": ");
        std::string cols = colon == std::string::npos ? std::string() : message.substr(colon + 2);
        // Several columns arrive as "t.a, t.b", so the table name ends at the first dot; searching
        // from the end would yield "t.a, t".
        const size_t dot = cols.find('.');
        const std::string table = dot == std::string::npos ? std::string() : cols.substr(0, dot);
        throw SqlError(2601, 14, 1,
                       "Cannot insert duplicate key row in object 'dbo." + table +
                           "' with unique index. The duplicate key value is (" + cols + ").",
                       ErrorScope::Statement);
    }
    if (primary == SQLITE_FULL)
        throw SqlError(1105, 17, 2,
                       "Could not allocate space for object in database '" + m_current.name +
                           "' because the 'PRIMARY' filegroup is full.",
                       ErrorScope::Batch);
    // The SQL text and SQLite's own message go only to stderr; the client gets the general 8630.
    std::fprintf(stderr, "zd-devserver: SQLite error %d (%s) in: %s\n", rc, message.c_str(), context.c_str());
    throw SqlError(8630, 16, 1,
                   "Internal Query Processor Error: The query processor encountered an unexpected error "
                   "during execution.",
                   ErrorScope::Batch);
}

} // namespace devserver::sql
