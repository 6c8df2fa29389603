// The public Session interface, a session's construction, its current database and what the
// functions of its statements ask of it.

#include "collation.h"
#include "lexer.h"
#include "session_p.h"
#include "sqlitename.h"
#include "statements_p.h"

namespace devserver {

using namespace sql;

Session::Impl::Impl(std::shared_ptr<Catalog> c, Catalog::Impl &cat, int spid_)
    : catalogHolder(std::move(c)), catalog(cat), spid(spid_),
      storage(catalog, *this, current, settings, cancellation), tables(storage, catalog),
      transaction(storage, tables, catalog, settings, cancellation, spid)
{
    storage.setDetachListener([this](const std::string &schema) { tables.forget(schema); });
    catalog.acquire(current.dbid);
}

Session::Impl::~Impl()
{
    if (listed)
        catalog.sessions.remove(spid);
    catalog.release(current.dbid);
    // Closing rolls back what is still open; only then may other writers have the locks.
    storage.close();
    transaction.releaseLocks();
}

// --- what the functions ask ---

std::optional<std::string> Session::Impl::databaseName(int64_t dbid)
{
    if (auto r = catalog.findById(static_cast<int>(dbid)))
        return r->name;
    return std::nullopt;
}

std::optional<int64_t> Session::Impl::databaseId(const std::string &name)
{
    if (auto r = catalog.find(name))
        return r->dbid;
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
    Statement st(storage, "SELECT identity_current FROM " + sqliteName(bt->schema) +
                              ".__zd_tables WHERE object_id = ?1");
    st.bind({Value(bt->meta->objectId)});
    if (st.step() && sqlite3_column_type(st, 0) != SQLITE_NULL)
        return sqlite3_column_int64(st, 0);
    return bt->meta->columns[static_cast<size_t>(bt->meta->identityIndex())].seed;
}

// --- what the session views show ---

void Session::Impl::publishActivity(const char *command)
{
    if (!listed)
        return;
    Published now{command ? command : published.command,
                  current.dbid,
                  transaction.count(),
                  settings.textsize,
                  settings.lockTimeout,
                  settings.dateOrder};
    if (now == published)
        return;
    published = now;
    catalog.sessions.update(spid, [&](SessionRecord &r) {
        r.command = now.command ? now.command : "";
        r.dbid = now.dbid;
        r.tranCount = now.tranCount;
        r.textSize = now.textSize;
        r.lockTimeout = now.lockTimeout;
        r.dateOrder = now.dateOrder;
    });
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
            throw err::databaseMissing(name, profile());
        sink.message(atLogin ? err::loginDatabaseMissing(name, profile()).message
                             : err::databaseMissing(name, profile()).message);
        return false;
    }
    storage.attach(*ref);
    const std::string old = current.name;
    if (ref->dbid != current.dbid) {
        catalog.acquire(ref->dbid);
        catalog.release(current.dbid);
    }
    current.dbid = ref->dbid;
    current.name = ref->name;
    publishActivity(nullptr);
    sink.databaseChanged(current.name, old);
    sink.message(info(5701, "Changed database context to '" + current.name + "'."));
    return true;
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
    return current.dbid;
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
    return d->current.name;
}

void Session::executeBatch(const std::string &sql, const std::vector<Parameter> &parameters, ResultSink &sink)
{
    d->runBatch(sql, parameters, sink);
}

void Session::executeProcedure(const std::string &name, const std::vector<Parameter> &parameters,
                               ResultSink &sink)
{
    d->storage.clearRaised();
    d->batch.variables.clear();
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
        d->storage.detachDropped(d->transaction.active());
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
    d->cancellation.request();
    d->catalog.locks.wakeAll();
    d->storage.interrupt();
}

bool Session::cancelled() const
{
    return d->cancellation.requested();
}

void Session::clearCancel()
{
    d->cancellation.clear();
}

bool Session::inTransaction() const
{
    return d->transaction.active();
}

void Session::beginTransaction(ResultSink &sink)
{
    try {
        d->transaction.begin(sink);
    } catch (const SqlError &e) {
        sink.message(e.message);
    }
}

void Session::commitTransaction(ResultSink &sink)
{
    try {
        d->transaction.commitAll(sink);
    } catch (const SqlError &e) {
        sink.message(e.message);
    }
}

void Session::rollbackTransaction(ResultSink &sink)
{
    try {
        if (d->transaction.active())
            d->transaction.rollback(sink);
    } catch (const SqlError &e) {
        sink.message(e.message);
    }
}

// --- login and reset ---

bool Session::logIn(const std::string &database, ResultSink &sink, const ClientInfo &client)
{
    if (!useDatabase(database, sink, true))
        return false;
    d->loginDatabase = d->current.name;
    SessionRecord record;
    record.spid = d->spid;
    record.client = client;
    record.loginTime = record.requestStarted = SessionRecord::Clock::now();
    record.dbid = d->current.dbid;
    d->catalog.sessions.add(record);
    d->listed = true;
    d->published = {};
    d->publishActivity(nullptr);
    return true;
}

void Session::requestStarted()
{
    if (!d->listed)
        return;
    d->published.command = nullptr;
    d->catalog.sessions.update(d->spid, [](SessionRecord &r) {
        r.running = true;
        r.requestStarted = SessionRecord::Clock::now();
        r.command.clear();
    });
}

void Session::requestEnded()
{
    if (!d->listed)
        return;
    d->publishActivity(nullptr);
    d->catalog.sessions.update(d->spid, [](SessionRecord &r) {
        r.running = false;
        r.requestEnded = SessionRecord::Clock::now();
        r.requestDone = true;
    });
}

void Session::reset(bool keepTransaction)
{
    NullSink silent; // what the steps of a reset report, which the client never sees
    if (!keepTransaction)
        rollbackTransaction(silent);
    d->settings = SessionSettings{};
    std::vector<std::string> temporary;
    try {
        for (const auto &entry : d->tables.schema("main").tables)
            temporary.push_back(entry.second->name);
    } catch (const SqlError &) {
    }
    for (const std::string &name : temporary) {
        std::string quoted = "[";
        for (char c : name)
            quoted += c == ']' ? std::string("]]") : std::string(1, c);
        executeBatch("DROP TABLE " + quoted + "]", {}, silent);
    }
    if (!d->loginDatabase.empty() && foldText(d->loginDatabase) != foldText(d->current.name))
        useDatabase(d->loginDatabase, silent, false);
}

} // namespace devserver
