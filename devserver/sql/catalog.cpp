#include "catalog_p.h"

#include "collation.h"
#include "functions.h"
#include "sqltypes.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <stdlib.h>

namespace devserver {

namespace fs = std::filesystem;

namespace sql {

sqlite3 *openConnection(const std::string &location, FunctionHost *host, std::string &error)
{
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(location.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 10000);
    registerFunctions(db, host);
    return db;
}

} // namespace sql

namespace {

bool exec(sqlite3 *db, const std::string &sql, std::string &error)
{
    char *msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        error = msg ? msg : "error";
        sqlite3_free(msg);
        return false;
    }
    return true;
}

std::string quoteIdent(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

} // namespace

Catalog::Impl::~Impl()
{
    sqlite3_close(m_registry);
    if (m_memory && !m_dir.empty()) {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
}

std::string Catalog::Impl::nowText()
{
    sql::DateTimeValue v = sql::nowLocal();
    const TypeInfo t = sql::makeType(SqlType::DateTime);
    sql::normalizeDateTime(v, t);
    return sql::formatDateTime(v, t);
}

bool Catalog::Impl::initializeMetadata(sqlite3 *db, const std::string &schema, std::string &error)
{
    const std::string s = quoteIdent(schema) + ".";
    return exec(db,
                "CREATE TABLE IF NOT EXISTS " + s +
                    "__zd_tables(object_id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                    "pk_name TEXT, identity_current INTEGER, created TEXT NOT NULL);"
                    "CREATE TABLE IF NOT EXISTS " +
                    s +
                    "__zd_columns(object_id INTEGER NOT NULL, column_id INTEGER NOT NULL, "
                    "name TEXT NOT NULL, type TEXT NOT NULL, nullable INTEGER NOT NULL, is_identity INTEGER "
                    "NOT NULL, "
                    "seed INTEGER, increment INTEGER, default_sql TEXT, pk_ordinal INTEGER, PRIMARY "
                    "KEY(object_id, column_id));",
                error);
}

bool Catalog::Impl::validName(const std::string &name) const
{
    if (name.empty() || sql::utf16Length(name) > 128 || name == "." || name == ".." || name.front() == ' ')
        return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|')
            return false;
    }
    return true;
}

std::string Catalog::Impl::locationFor(const std::string &name, int dbid) const
{
    if (m_memory)
        return (fs::path(m_dir) / ("db" + std::to_string(dbid) + ".sqlite")).string();
    return (fs::path(m_dir) / (name + ".sqlite")).string();
}

Catalog::Impl::Entry *Catalog::Impl::entry(const std::string &name)
{
    for (Entry &e : m_entries) {
        if (sql::equalText(e.ref.name, name))
            return &e;
    }
    return nullptr;
}

const Catalog::Impl::Entry *Catalog::Impl::entry(const std::string &name) const
{
    return const_cast<Impl *>(this)->entry(name);
}

bool Catalog::Impl::addDatabase(const std::string &name, int dbid, const std::string &created,
                                std::string &error)
{
    Entry e;
    e.ref.dbid = dbid;
    e.ref.name = name;
    e.ref.location = locationFor(name, dbid);
    e.ref.created = created;
    e.ref.scratch = m_memory;
    sqlite3 *db = sql::openConnection(e.ref.location, nullptr, error);
    if (!db)
        return false;
    if (!exec(db, "PRAGMA journal_mode=WAL", error)) {
        sqlite3_close(db);
        return false;
    }
    if (!initializeMetadata(db, "main", error)) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_close(db);
    m_entries.push_back(std::move(e));
    if (dbid >= m_nextDbid)
        m_nextDbid = dbid + 1;
    return true;
}

bool Catalog::Impl::openMemory(std::string &error)
{
    // Files in a scratch directory of this server's own, removed when it ends: WAL needs files,
    // and WAL is what lets readers read while a writer works.
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "zd-devserver-XXXXXX").string();
    if (ec || !mkdtemp(pattern.data())) {
        error = "cannot create a scratch directory";
        return false;
    }
    m_memory = true;
    m_dir = pattern;
    return addDatabase("master", 1, nowText(), error) && addSystemDatabases(error);
}

bool Catalog::Impl::addSystemDatabases(std::string &error)
{
    // tempdb starts empty with every start of the server, as SQL Server makes it anew from model.
    const std::string tempdb = locationFor("tempdb", 2);
    std::error_code ec;
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(tempdb + suffix, ec);
    return addDatabase("tempdb", 2, nowText(), error) && addDatabase("model", 3, nowText(), error) &&
           addDatabase("msdb", 4, nowText(), error);
}

bool Catalog::Impl::openDirectory(const std::string &dir, std::string &error)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) {
        error = "not a directory: " + dir;
        return false;
    }
    m_dir = fs::absolute(dir).string();
    if (!addDatabase("master", 1, nowText(), error) || !addSystemDatabases(error))
        return false;
    m_registry = sql::openConnection(m_entries.front().ref.location, nullptr, error);
    if (!m_registry || !exec(m_registry,
                             "CREATE TABLE IF NOT EXISTS __zd_databases(dbid INTEGER PRIMARY KEY, name TEXT "
                             "NOT NULL, created TEXT NOT NULL)",
                             error))
        return false;

    // The registry keeps ids and creation order; files are the truth about what exists.
    struct Known
    {
        int dbid;
        std::string name;
        std::string created;
    };
    std::vector<Known> known;
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(m_registry, "SELECT dbid, name, created FROM __zd_databases ORDER BY dbid", -1, &st,
                       nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        known.push_back({sqlite3_column_int(st, 0),
                         reinterpret_cast<const char *>(sqlite3_column_text(st, 1)),
                         reinterpret_cast<const char *>(sqlite3_column_text(st, 2))});
    }
    sqlite3_finalize(st);
    std::vector<std::string> files;
    for (const auto &item : fs::directory_iterator(m_dir, ec)) {
        const fs::path p = item.path();
        if (p.extension() == ".sqlite" && item.is_regular_file())
            files.push_back(p.stem().string());
    }
    std::sort(files.begin(), files.end());
    for (const Known &k : known) {
        if (k.dbid <= LastSystemDbid)
            continue;
        if (std::find(files.begin(), files.end(), k.name) != files.end() && !entry(k.name)) {
            if (!addDatabase(k.name, k.dbid, k.created, error))
                return false;
        }
    }
    for (const std::string &f : files) {
        if (f == "master" || entry(f) || !validName(f))
            continue;
        if (!addDatabase(f, m_nextDbid, nowText(), error))
            return false;
    }
    std::string sqlText = "BEGIN; DELETE FROM __zd_databases;";
    for (const Entry &e : m_entries) {
        if (e.ref.dbid <= LastSystemDbid)
            continue;
        std::string name;
        for (char c : e.ref.name)
            name += c == '\'' ? std::string("''") : std::string(1, c);
        sqlText += "INSERT INTO __zd_databases VALUES(" + std::to_string(e.ref.dbid) + ", '" + name + "', '" +
                   e.ref.created + "');";
    }
    sqlText += "COMMIT;";
    return exec(m_registry, sqlText, error);
}

std::optional<DatabaseRef> Catalog::Impl::find(const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    if (const Entry *e = entry(name))
        return e->ref;
    return std::nullopt;
}

std::optional<DatabaseRef> Catalog::Impl::findById(int dbid) const
{
    std::lock_guard lock(m_mutex);
    for (const Entry &e : m_entries) {
        if (e.ref.dbid == dbid)
            return e.ref;
    }
    return std::nullopt;
}

std::vector<DatabaseRef> Catalog::Impl::list() const
{
    std::lock_guard lock(m_mutex);
    std::vector<DatabaseRef> out;
    for (const Entry &e : m_entries)
        out.push_back(e.ref);
    return out;
}

Catalog::Impl::CreateResult Catalog::Impl::create(const std::string &name, std::string &error)
{
    std::lock_guard lock(m_mutex);
    if (entry(name))
        return CreateResult::Exists;
    if (!validName(name))
        return CreateResult::BadName;
    const int dbid = m_nextDbid;
    const std::string created = nowText();
    {
        // A file left behind by someone else is not ours to adopt.
        std::error_code ec;
        fs::remove(locationFor(name, dbid), ec);
        fs::remove(locationFor(name, dbid) + "-wal", ec);
        fs::remove(locationFor(name, dbid) + "-shm", ec);
    }
    if (!addDatabase(name, dbid, created, error))
        return CreateResult::Failed;
    if (m_registry) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(m_registry, "INSERT INTO __zd_databases VALUES(?, ?, ?)", -1, &st, nullptr);
        sqlite3_bind_int(st, 1, dbid);
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, created.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    ++databaseGeneration;
    return CreateResult::Created;
}

Catalog::Impl::DropResult Catalog::Impl::drop(const std::string &name, std::string *canonicalName)
{
    std::lock_guard lock(m_mutex);
    Entry *e = entry(name);
    if (!e || e->ref.dbid <= LastSystemDbid)
        return DropResult::Missing;
    if (canonicalName)
        *canonicalName = e->ref.name;
    if (e->users > 0)
        return DropResult::InUse;
    const DatabaseRef ref = e->ref;
    m_entries.erase(m_entries.begin() + (e - m_entries.data()));
    {
        std::error_code ec;
        fs::remove(ref.location, ec);
        fs::remove(ref.location + "-wal", ec);
        fs::remove(ref.location + "-shm", ec);
        fs::remove(ref.location + "-journal", ec);
    }
    if (m_registry) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(m_registry, "DELETE FROM __zd_databases WHERE dbid = ?", -1, &st, nullptr);
        sqlite3_bind_int(st, 1, ref.dbid);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    ++databaseGeneration;
    ++schemaGeneration;
    return DropResult::Dropped;
}

void Catalog::Impl::acquire(int dbid)
{
    std::lock_guard lock(m_mutex);
    for (Entry &e : m_entries) {
        if (e.ref.dbid == dbid)
            ++e.users;
    }
}

void Catalog::Impl::release(int dbid)
{
    std::lock_guard lock(m_mutex);
    for (Entry &e : m_entries) {
        if (e.ref.dbid == dbid && e.users > 0)
            --e.users;
    }
}

// --- public API ---

Catalog::Catalog() : d(std::make_unique<Impl>()) {}
Catalog::~Catalog() = default;

std::shared_ptr<Catalog> Catalog::inDirectory(const std::string &dir)
{
    std::shared_ptr<Catalog> c(new Catalog());
    std::string error;
    if (!c->d->openDirectory(dir, error)) {
        std::fprintf(stderr, "zd-devserver: cannot open the data directory %s: %s\n", dir.c_str(),
                     error.c_str());
        return nullptr;
    }
    return c;
}

std::shared_ptr<Catalog> Catalog::inMemory()
{
    std::shared_ptr<Catalog> c(new Catalog());
    std::string error;
    if (!c->d->openMemory(error)) {
        std::fprintf(stderr, "zd-devserver: cannot create the in-memory databases: %s\n", error.c_str());
        return nullptr;
    }
    return c;
}

void Catalog::setProfile(const ServerProfile &profile)
{
    d->profile = &profile;
}

const ServerProfile &Catalog::profile() const
{
    return *d->profile;
}

std::vector<std::string> Catalog::databases() const
{
    std::vector<std::string> names;
    for (const DatabaseRef &r : d->list())
        names.push_back(r.name);
    return names;
}

} // namespace devserver
