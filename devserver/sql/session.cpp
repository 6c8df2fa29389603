// A session's plumbing: its SQLite connection, the databases attached to it, the table
// definitions it has read, its transaction and write locks, and the public Session interface.

#include "collation.h"
#include "lexer.h"
#include "parser.h"
#include "session_p.h"
#include "sqlitename.h"
#include "statements_p.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

namespace devserver {

using namespace sql;

namespace {

const auto q = sqliteName;

} // namespace

int Session::Impl::busyHandler(void *p, int count)
{
    auto *s = static_cast<Session::Impl *>(p);
    if (s->cancelFlag)
        return 0;
    const int64_t limit = s->options.lockTimeout < 0 ? 60000 : s->options.lockTimeout;
    if (static_cast<int64_t>(count) * 5 >= limit)
        return 0;
    std::unique_lock lock(s->cancelMutex);
    s->cancelWake.wait_for(lock, std::chrono::milliseconds(5), [s] { return s->cancelFlag.load(); });
    return s->cancelFlag ? 0 : 1;
}

// --- metadata helpers ---

int TableMeta::identityIndex() const
{
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].identity)
            return static_cast<int>(i);
    }
    return -1;
}

int TableMeta::columnIndex(const std::string &n) const
{
    const std::string key = foldText(n);
    for (size_t i = 0; i < columns.size(); ++i) {
        if (foldText(columns[i].name) == key)
            return static_cast<int>(i);
    }
    return -1;
}

// --- construction ---

Session::Impl::Impl(std::shared_ptr<Catalog> c, Catalog::Impl &cat, int spid_)
    : catalogHolder(std::move(c)), catalog(cat), spid(spid_)
{
    std::string error;
    db = openConnection(":memory:", this, error);
    if (!db) {
        std::fprintf(stderr, "zd-devserver: cannot open a session connection: %s\n", error.c_str());
        std::abort();
    }
    sqlite3_busy_handler(db, busyHandler, this);
    Catalog::Impl::initializeMetadata(db, "main", error);
    seenDatabaseGeneration = catalog.databaseGeneration;
    if (auto master = catalog.findById(1)) {
        attach(*master);
        catalog.acquire(1);
    }
}

Session::Impl::~Impl()
{
    catalog.release(currentDbid);
    finalizeCache();
    {
        std::lock_guard lock(dbMutex);
        sqlite3_close(db); // rolls back what is still open
        db = nullptr;
    }
    releaseLocks();
}

// --- FunctionHost ---

void Session::Impl::raise(const SqlError &error)
{
    if (!pendingError)
        pendingError = error;
}

int64_t Session::Impl::nextIdentity(int64_t slot)
{
    if (slot < 0 || slot >= static_cast<int64_t>(identitySlots.size()))
        return 0;
    IdentitySlot &s = identitySlots[static_cast<size_t>(slot)];
    const int64_t v = s.next;
    s.next += s.increment;
    s.used = true;
    lastIdentity = v;
    return v;
}

std::optional<std::string> Session::Impl::databaseName(int64_t dbid)
{
    if (dbid == 2)
        return std::string("tempdb");
    if (auto r = catalog.findById(static_cast<int>(dbid)))
        return r->name;
    return std::nullopt;
}

std::optional<int64_t> Session::Impl::databaseId(const std::string &name)
{
    if (foldText(name) == "tempdb")
        return 2;
    if (auto r = catalog.find(name))
        return r->dbid;
    return std::nullopt;
}

std::optional<BoundTable> Session::Impl::resolveObject(const std::string &name)
{
    TableName tn;
    try {
        std::vector<Token> toks = tokenize(name);
        for (size_t i = 0; i < toks.size() && toks[i].kind != TokenKind::End; ++i) {
            const Token &t = toks[i];
            if (t.kind == TokenKind::Identifier || t.kind == TokenKind::QuotedIdentifier) {
                tn.parts.push_back(t.text);
            } else if (t.is(".")) {
                if (i == 0 || toks[i - 1].is("."))
                    tn.parts.emplace_back();
            } else {
                return std::nullopt;
            }
        }
    } catch (const SqlError &) {
        return std::nullopt;
    }
    if (tn.parts.empty() || tn.parts.size() > 3 || tn.parts.back().empty())
        return std::nullopt;
    tn.written = name;
    try {
        CompileState cs;
        BoundTable bt = bindTable(tn, cs);
        if (bt.meta)
            return bt;
    } catch (const SqlError &) {
    }
    return std::nullopt;
}

std::optional<int64_t> Session::Impl::objectId(const std::string &name)
{
    if (std::optional<BoundTable> bt = resolveObject(name))
        return bt->meta->objectId;
    return std::nullopt;
}

std::optional<int64_t> Session::Impl::identCurrent(const std::string &name)
{
    std::optional<BoundTable> bt = resolveObject(name);
    if (!bt || bt->meta->identityIndex() < 0)
        return std::nullopt;
    sqlite3_stmt *st =
        prepare("SELECT identity_current FROM " + q(bt->schema) + ".__zd_tables WHERE object_id = ?1");
    StmtGuard g{*this, st};
    bindValues(st, {Value(bt->meta->objectId)});
    if (step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
        return sqlite3_column_int64(st, 0);
    return bt->meta->columns[static_cast<size_t>(bt->meta->identityIndex())].seed;
}

// --- connection ---

std::string Session::Impl::attach(const DatabaseRef &ref)
{
    auto it = attached.find(ref.dbid);
    if (it != attached.end()) {
        it->second.lastUse = ++useCounter;
        return it->second.schema;
    }
    if (attached.size() >= 9) {
        auto victim = attached.end();
        for (auto a = attached.begin(); a != attached.end(); ++a) {
            if (a->first == currentDbid)
                continue;
            if (victim == attached.end() || a->second.lastUse < victim->second.lastUse)
                victim = a;
        }
        if (victim != attached.end()) {
            finalizeCache();
            execSql("DETACH DATABASE " + q(victim->second.schema));
            meta.erase(victim->second.schema);
            attached.erase(victim);
        }
    }
    const std::string schema = "zd" + std::to_string(ref.dbid);
    finalizeCache();
    execSql("ATTACH DATABASE ?1 AS " + q(schema), {Value(ref.location)});
    execSql("PRAGMA " + q(schema) + ".synchronous = " + (ref.scratch ? "OFF" : "NORMAL"));
    attached[ref.dbid] = Attachment{ref.dbid, schema, ++useCounter};
    return schema;
}

void Session::Impl::detachStale()
{
    const uint64_t gen = catalog.databaseGeneration;
    if (gen == seenDatabaseGeneration || tranCount > 0)
        return;
    for (auto it = attached.begin(); it != attached.end();) {
        if (it->first != currentDbid && !catalog.findById(it->first)) {
            finalizeCache();
            sqlite3_exec(db, ("DETACH DATABASE " + q(it->second.schema)).c_str(), nullptr, nullptr, nullptr);
            meta.erase(it->second.schema);
            it = attached.erase(it);
        } else {
            ++it;
        }
    }
    seenDatabaseGeneration = gen;
}

const SchemaMeta &Session::Impl::schemaMeta(const std::string &schema)
{
    const uint64_t gen = catalog.schemaGeneration;
    SchemaMeta &m = meta[schema];
    if (m.generation == gen)
        return m;
    m.tables.clear();
    std::map<int64_t, std::shared_ptr<TableMeta>> byId;
    {
        sqlite3_stmt *st =
            prepare("SELECT object_id, name, pk_name, created FROM " + q(schema) + ".__zd_tables");
        StmtGuard g{*this, st};
        while (step(st) == SQLITE_ROW) {
            auto t = std::make_shared<TableMeta>();
            t->objectId = sqlite3_column_int64(st, 0);
            t->name = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
            if (sqlite3_column_type(st, 2) != SQLITE_NULL)
                t->pkName = reinterpret_cast<const char *>(sqlite3_column_text(st, 2));
            t->created = reinterpret_cast<const char *>(sqlite3_column_text(st, 3));
            byId[t->objectId] = t;
        }
    }
    {
        sqlite3_stmt *st = prepare("SELECT object_id, name, type, nullable, is_identity, seed, increment, "
                                   "default_sql, pk_ordinal FROM " +
                                   q(schema) + ".__zd_columns ORDER BY object_id, column_id");
        StmtGuard g{*this, st};
        while (step(st) == SQLITE_ROW) {
            auto it = byId.find(sqlite3_column_int64(st, 0));
            if (it == byId.end())
                continue;
            ColumnMeta c;
            c.name = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
            const std::string typeText = reinterpret_cast<const char *>(sqlite3_column_text(st, 2));
            std::vector<std::string> args;
            std::string base = typeText;
            const size_t open = typeText.find('(');
            if (open != std::string::npos) {
                base = typeText.substr(0, open);
                std::string inner = typeText.substr(open + 1, typeText.size() - open - 2);
                size_t pos = 0;
                while (pos <= inner.size()) {
                    const size_t comma = inner.find(',', pos);
                    args.push_back(
                        inner.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
                    if (comma == std::string::npos)
                        break;
                    pos = comma + 1;
                }
            }
            c.type = typeFromName(base, args).value_or(makeType(SqlType::NVarChar, -1));
            c.nullable = sqlite3_column_int(st, 3) != 0;
            c.identity = sqlite3_column_int(st, 4) != 0;
            c.seed = sqlite3_column_int64(st, 5);
            c.increment = sqlite3_column_int64(st, 6);
            if (sqlite3_column_type(st, 7) != SQLITE_NULL)
                c.defaultSql = reinterpret_cast<const char *>(sqlite3_column_text(st, 7));
            c.pkOrdinal = sqlite3_column_int(st, 8);
            it->second->columns.push_back(std::move(c));
        }
    }
    for (auto &[id, t] : byId)
        m.tables[foldText(t->name)] = t;
    m.generation = gen;
    return m;
}

std::shared_ptr<const TableMeta> Session::Impl::findTable(const std::string &schema, const std::string &name)
{
    const SchemaMeta &m = schemaMeta(schema);
    auto it = m.tables.find(foldText(name));
    return it == m.tables.end() ? nullptr : it->second;
}

void Session::Impl::invalidateMeta()
{
    for (auto &[schema, m] : meta)
        m.generation = 0;
}

sqlite3_stmt *Session::Impl::prepare(const std::string &sqlText)
{
    auto it = cache.find(sqlText);
    if (it != cache.end() && !it->second.busy) {
        it->second.busy = true;
        return it->second.stmt;
    }
    sqlite3_stmt *st = nullptr;
    const int rc = sqlite3_prepare_v3(db, sqlText.c_str(), static_cast<int>(sqlText.size()),
                                      SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        throwSqliteError(rc, sqlText);
    }
    // Long texts are one-off loads (multi-row INSERTs of a script); caching them would keep
    // megabytes of compiled statement per batch.
    constexpr size_t MaxCachedText = 4096;
    if (it == cache.end() && sqlText.size() <= MaxCachedText) {
        if (cache.size() >= 256) {
            for (auto c = cache.begin(); c != cache.end();) {
                if (!c->second.busy) {
                    cacheKeys.erase(c->second.stmt);
                    sqlite3_finalize(c->second.stmt);
                    c = cache.erase(c);
                } else {
                    ++c;
                }
            }
        }
        cache[sqlText] = CachedStatement{st, true};
        cacheKeys[st] = sqlText;
    }
    return st;
}

void Session::Impl::release(sqlite3_stmt *st)
{
    if (!st)
        return;
    auto k = cacheKeys.find(st);
    if (k == cacheKeys.end()) {
        sqlite3_finalize(st);
        return;
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    cache[k->second].busy = false;
}

void Session::Impl::finalizeCache()
{
    for (auto c = cache.begin(); c != cache.end();) {
        if (!c->second.busy) {
            cacheKeys.erase(c->second.stmt);
            sqlite3_finalize(c->second.stmt);
            c = cache.erase(c);
        } else {
            ++c;
        }
    }
}

void Session::Impl::bindValues(sqlite3_stmt *st, const std::vector<Value> &values)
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

int Session::Impl::step(sqlite3_stmt *st)
{
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        if (pendingError) {
            SqlError e = *pendingError;
            pendingError.reset();
            throw e;
        }
        return rc;
    }
    const char *sqlText = sqlite3_sql(st);
    throwSqliteError(rc, sqlText ? sqlText : "");
}

void Session::Impl::throwSqliteError(int rc, const std::string &context)
{
    if (pendingError) {
        SqlError e = *pendingError;
        pendingError.reset();
        throw e;
    }
    const int primary = rc & 0xFF;
    if (primary == SQLITE_INTERRUPT || cancelFlag)
        throw Cancelled();
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw err::lockTimeout();
    const std::string message = sqlite3_errmsg(db);
    if (rc == SQLITE_CONSTRAINT_NOTNULL) {
        const size_t colon = message.rfind(": ");
        std::string column = colon == std::string::npos ? std::string() : message.substr(colon + 2);
        const size_t dot = column.rfind('.');
        std::string table = dot == std::string::npos ? std::string() : column.substr(0, dot);
        column = dot == std::string::npos ? column : column.substr(dot + 1);
        throw err::nullNotAllowed(column, currentName + ".dbo." + table, "INSERT");
    }
    if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
        const size_t colon = message.rfind(": ");
        std::string cols = colon == std::string::npos ? std::string() : message.substr(colon + 2);
        const size_t dot = cols.find('.');
        const std::string table = dot == std::string::npos ? std::string() : cols.substr(0, dot);
        throw SqlError(2601, 14, 1,
                       "Cannot insert duplicate key row in object 'dbo." + table +
                           "' with unique index. The duplicate key value is (" + cols + ").",
                       ErrorScope::Statement);
    }
    if (primary == SQLITE_FULL)
        throw SqlError(1105, 17, 2,
                       "Could not allocate space for object in database '" + currentName +
                           "' because the 'PRIMARY' filegroup is full.",
                       ErrorScope::Batch);
    std::fprintf(stderr, "zd-devserver: SQLite error %d (%s) in: %s\n", rc, message.c_str(), context.c_str());
    throw SqlError(8630, 16, 1,
                   "Internal Query Processor Error: The query processor encountered an unexpected error "
                   "during execution.",
                   ErrorScope::Batch);
}

void Session::Impl::execSql(const std::string &sqlText, const std::vector<Value> &binds)
{
    sqlite3_stmt *st = prepare(sqlText);
    StmtGuard g{*this, st};
    bindValues(st, binds);
    while (step(st) == SQLITE_ROW) {
    }
}

void Session::Impl::checkCancel()
{
    if (cancelFlag)
        throw Cancelled();
}

// --- databases ---

std::optional<DatabaseRef> Session::Impl::resolveDatabase(const std::string &name)
{
    return catalog.find(name);
}

bool Session::Impl::switchDatabase(const std::string &name, ResultSink &sink, bool atLogin, bool report)
{
    std::optional<DatabaseRef> ref = resolveDatabase(name);
    if (!ref) {
        if (!report)
            throw err::databaseMissing(name);
        ServerMessage m;
        if (atLogin) {
            m.number = 4060;
            m.severity = 11;
            m.state = 1;
            m.text = "Cannot open database \"" + name + "\" requested by the login. The login failed.";
        } else {
            m = err::databaseMissing(name).message;
        }
        sink.message(m);
        return false;
    }
    attach(*ref);
    const std::string old = currentName;
    if (ref->dbid != currentDbid) {
        catalog.acquire(ref->dbid);
        catalog.release(currentDbid);
    }
    currentDbid = ref->dbid;
    currentName = ref->name;
    sink.databaseChanged(currentName, old);
    sink.message(info(5701, "Changed database context to '" + currentName + "'."));
    return true;
}

// --- transactions ---

void Session::Impl::implicitBegin(ResultSink &sink)
{
    if (options.implicitTransactions && tranCount == 0)
        beginTran(sink);
}

void Session::Impl::beginTran(ResultSink &sink)
{
    if (tranCount == 0) {
        // The storage transaction begins with the first write, so the reads before it see
        // what is committed when each of them runs.
        ++tranCounter;
        savepoints.clear();
        transactionName.clear();
        sink.transactionBegan((static_cast<uint64_t>(spid) << 32) | tranCounter);
    }
    ++tranCount;
}

void Session::Impl::commitTran(ResultSink &sink)
{
    if (tranCount == 0)
        throw err::commitWithoutBegin();
    if (tranCount > 1) {
        --tranCount;
        return;
    }
    if (!sqlite3_get_autocommit(db))
        execSql("COMMIT");
    tranCount = 0;
    storageTransaction = false;
    savepoints.clear();
    releaseLocks();
    if (ddlInTransaction) {
        ++catalog.schemaGeneration;
        ddlInTransaction = false;
    }
    sink.transactionEnded(true);
}

void Session::Impl::rollbackTran(ResultSink &sink)
{
    if (tranCount == 0)
        throw err::rollbackWithoutBegin();
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    tranCount = 0;
    storageTransaction = false;
    savepoints.clear();
    releaseLocks();
    if (ddlInTransaction) {
        ++catalog.schemaGeneration;
        invalidateMeta();
        ddlInTransaction = false;
    }
    sink.transactionEnded(false);
}

void Session::Impl::noteDdl()
{
    ++catalog.schemaGeneration;
    if (tranCount > 0)
        ddlInTransaction = true;
}

void Session::Impl::prepareWrite(int dbid)
{
    if (dbid > 0 && dbid != 2) {
        switch (catalog.locks.acquire(spid, dbid, options.lockTimeout, cancelFlag)) {
        case LockManager::Result::Granted:
            break;
        case LockManager::Result::TimedOut:
            throw err::lockTimeout();
        case LockManager::Result::Cancelled:
            throw Cancelled();
        case LockManager::Result::Deadlock:
            throw err::deadlockVictim(spid);
        }
    }
    if (tranCount > 0 && sqlite3_get_autocommit(db)) {
        // SQLite attaches no database inside a transaction: attach now what the transaction
        // may reach, the target first.
        if (auto target = catalog.findById(dbid))
            attach(*target);
        for (const DatabaseRef &ref : catalog.list()) {
            if (attached.size() >= 9)
                break;
            if (!attached.count(ref.dbid))
                attach(ref);
        }
        execSql("BEGIN");
        storageTransaction = true;
    }
}

int Session::Impl::targetDatabase(const TableName &name)
{
    const std::vector<std::string> &p = name.parts;
    if (p.empty() || (!p.back().empty() && p.back()[0] == '#'))
        return 0;
    if (p.size() >= 3 && !p[p.size() - 3].empty()) {
        if (auto found = resolveDatabase(p[p.size() - 3]))
            return found->dbid;
        return 0; // binding the name reports the missing database
    }
    return currentDbid;
}

void Session::Impl::releaseLocks()
{
    catalog.locks.releaseAll(spid);
}

void Session::Impl::beginStatementSavepoint()
{
    execSql("SAVEPOINT zd_statement");
}

void Session::Impl::endStatementSavepoint(bool ok)
{
    if (!ok)
        sqlite3_exec(db, "ROLLBACK TO zd_statement", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "RELEASE zd_statement", nullptr, nullptr, nullptr);
}

// --- public API ---

Session::Session(std::shared_ptr<Catalog> catalog, int spid)
{
    Catalog::Impl &inner = *catalog->d;
    d = std::make_unique<Impl>(std::move(catalog), inner, spid);
}

Session::~Session() = default;

bool Session::useDatabase(const std::string &name, ResultSink &sink, bool atLogin)
{
    try {
        return d->switchDatabase(name, sink, atLogin, true);
    } catch (const SqlError &e) {
        sink.message(e.message);
        return false;
    }
}

const std::string &Session::database() const
{
    return d->currentName;
}

void Session::executeBatch(const std::string &sql, const std::vector<Parameter> &parameters, ResultSink &sink)
{
    d->runBatch(sql, parameters, sink);
}

void Session::executeProcedure(const std::string &name, const std::vector<Parameter> &parameters,
                               ResultSink &sink)
{
    d->pendingError.reset();
    d->variables.clear();
    std::string proc = name;
    try {
        std::vector<sql::Token> toks = sql::tokenize(name);
        for (const sql::Token &t : toks) {
            if (t.kind == sql::TokenKind::Identifier || t.kind == sql::TokenKind::QuotedIdentifier)
                proc = t.text;
        }
    } catch (const SqlError &) {
    }
    try {
        d->detachStale();
        if (!d->runProcedure(proc, parameters, sink))
            throw err::procedureMissing(name);
    } catch (SqlError &e) {
        if (e.message.line == 0)
            e.message.line = 1;
        e.message.procedure = proc;
        sink.message(e.message);
        sink.statementDone(done(0, false, 0, true));
    } catch (const Cancelled &) {
    }
}

void Session::cancel()
{
    d->cancelFlag = true;
    {
        std::lock_guard lock(d->cancelMutex);
        d->cancelWake.notify_all();
    }
    d->catalog.locks.wakeAll();
    std::lock_guard lock(d->dbMutex);
    if (d->db)
        sqlite3_interrupt(d->db);
}

bool Session::cancelled() const
{
    return d->cancelFlag;
}

void Session::clearCancel()
{
    d->cancelFlag = false;
}

bool Session::inTransaction() const
{
    return d->tranCount > 0;
}

void Session::beginTransaction(ResultSink &sink)
{
    try {
        d->beginTran(sink);
    } catch (const SqlError &e) {
        sink.message(e.message);
    }
}

void Session::commitTransaction(ResultSink &sink)
{
    try {
        if (d->tranCount > 0) {
            d->tranCount = 1;
            d->commitTran(sink);
        }
    } catch (const SqlError &e) {
        sink.message(e.message);
    }
}

void Session::rollbackTransaction(ResultSink &sink)
{
    try {
        if (d->tranCount > 0)
            d->rollbackTran(sink);
    } catch (const SqlError &e) {
        sink.message(e.message);
    }
}

// --- login and reset ---

bool Session::logIn(const std::string &database, ResultSink &sink)
{
    if (!useDatabase(database, sink, true))
        return false;
    m_loginDatabase = d->currentName;
    return true;
}

void Session::reset(bool keepTransaction)
{
    NullSink silent; // what the steps of a reset report, which the client never sees
    if (!keepTransaction)
        rollbackTransaction(silent);
    d->options = Impl::Options{};
    d->identityInsert.clear();
    std::vector<std::string> temporary;
    try {
        for (const auto &entry : d->schemaMeta("main").tables)
            temporary.push_back(entry.second->name);
    } catch (const SqlError &) {
    }
    for (const std::string &name : temporary) {
        std::string quoted = "[";
        for (char c : name)
            quoted += c == ']' ? std::string("]]") : std::string(1, c);
        executeBatch("DROP TABLE " + quoted + "]", {}, silent);
    }
    if (!m_loginDatabase.empty() && foldText(m_loginDatabase) != foldText(d->currentName))
        useDatabase(m_loginDatabase, silent, false);
}

} // namespace devserver
