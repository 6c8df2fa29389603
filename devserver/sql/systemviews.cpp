// The server's catalog views (sysdatabases, sys.tables, INFORMATION_SCHEMA ...) and the views of
// its sessions (sysprocesses, sys.dm_exec_sessions): their columns, and their rows, filled into
// tables of the session's own "main" just before a statement reads them.

#include "collation.h"
#include "session_p.h"
#include "sqlitename.h"
#include "typefacts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace devserver {

using namespace sql;

namespace {

const auto q = sqliteName;

ColumnMeta col(const char *name, TypeInfo type, bool nullable = true)
{
    ColumnMeta c;
    c.name = name;
    c.type = type;
    c.nullable = nullable;
    return c;
}

TypeInfo nchr(int n)
{
    return makeType(SqlType::NChar, n);
}
TypeInfo bin(int n)
{
    return makeType(SqlType::Binary, n);
}
TypeInfo i64()
{
    return makeType(SqlType::BigInt);
}

// sysprocesses: one row a session, its texts blank-padded as nchar is.
std::vector<ColumnMeta> sysProcessesColumns(const ServerProfile &profile)
{
    const bool since2005 = profile.has(Feature::CatalogViews);
    std::vector<ColumnMeta> c = {col("spid", i16(), false),
                                 col("kpid", i16(), false),
                                 col("blocked", i16(), false),
                                 col("waittype", bin(2), false),
                                 col("waittime", since2005 ? i64() : i32(), false),
                                 col("lastwaittype", nchr(32), false),
                                 col("waitresource", nchr(256), false),
                                 col("dbid", i16(), false),
                                 col("uid", i16()),
                                 col("cpu", i32(), false),
                                 col("physical_io", i64(), false),
                                 col("memusage", i32(), false),
                                 col("login_time", dt(), false),
                                 col("last_batch", dt(), false),
                                 col("ecid", i16(), false),
                                 col("open_tran", i16(), false),
                                 col("status", nchr(30), false),
                                 col("sid", bin(86), false),
                                 col("hostname", nchr(128), false),
                                 col("program_name", nchr(128), false),
                                 col("hostprocess", nchr(10), false),
                                 col("cmd", nchr(16), false),
                                 col("nt_domain", nchr(128), false),
                                 col("nt_username", nchr(128), false),
                                 col("net_address", nchr(12), false),
                                 col("net_library", nchr(12), false),
                                 col("loginame", nchr(128), false),
                                 col("context_info", bin(128), false),
                                 col("sql_handle", bin(20), false),
                                 col("stmt_start", i32(), false),
                                 col("stmt_end", i32(), false)};
    if (since2005)
        c.push_back(col("request_id", i32(), false));
    if (profile.has(Feature::PageResource))
        c.push_back(col("page_resource", bin(8)));
    return c;
}

std::vector<ColumnMeta> execSessionsColumns(const ServerProfile &profile)
{
    std::vector<ColumnMeta> c = {col("session_id", i16(), false),
                                 col("login_time", dt(), false),
                                 col("host_name", nvar(128)),
                                 col("program_name", nvar(128)),
                                 col("host_process_id", i32()),
                                 col("client_version", i32()),
                                 col("client_interface_name", nvar(32)),
                                 col("security_id", vbin(85), false),
                                 col("login_name", nvar(128), false),
                                 col("nt_domain", nvar(128)),
                                 col("nt_user_name", nvar(128)),
                                 col("status", nvar(30), false),
                                 col("context_info", vbin(128)),
                                 col("cpu_time", i32(), false),
                                 col("memory_usage", i32(), false),
                                 col("total_scheduled_time", i32(), false),
                                 col("total_elapsed_time", i32(), false),
                                 col("endpoint_id", i32(), false),
                                 col("last_request_start_time", dt(), false),
                                 col("last_request_end_time", dt()),
                                 col("reads", i64(), false),
                                 col("writes", i64(), false),
                                 col("logical_reads", i64(), false),
                                 col("is_user_process", bit(), false),
                                 col("text_size", i32(), false),
                                 col("language", nvar(128)),
                                 col("date_format", nvar(3)),
                                 col("date_first", i16(), false),
                                 col("quoted_identifier", bit(), false),
                                 col("arithabort", bit(), false),
                                 col("ansi_null_dflt_on", bit(), false),
                                 col("ansi_defaults", bit(), false),
                                 col("ansi_warnings", bit(), false),
                                 col("ansi_padding", bit(), false),
                                 col("ansi_nulls", bit(), false),
                                 col("concat_null_yields_null", bit(), false),
                                 col("transaction_isolation_level", i16(), false),
                                 col("lock_timeout", i32(), false),
                                 col("deadlock_priority", i32(), false),
                                 col("row_count", i64(), false),
                                 col("prev_error", i32(), false),
                                 col("original_security_id", vbin(85), false),
                                 col("original_login_name", nvar(128), false),
                                 col("last_successful_logon", dt()),
                                 col("last_unsuccessful_logon", dt()),
                                 col("unsuccessful_logons", i64()),
                                 col("group_id", i32(), false)};
    if (profile.has(Feature::SessionDatabaseColumns)) {
        c.push_back(col("database_id", i16(), false));
        c.push_back(col("authenticating_database_id", i32()));
        c.push_back(col("open_transaction_count", i32(), false));
    }
    return c;
}

std::vector<ColumnMeta> viewColumns(SystemView v, const ServerProfile &profile)
{
    switch (v) {
    case SystemView::SysProcesses:
        return sysProcessesColumns(profile);
    case SystemView::ExecSessions:
        return execSessionsColumns(profile);
    case SystemView::SysDatabases:
        return {col("name", sysname()),     col("dbid", i16()),
                col("sid", vbin(85)),       col("mode", i16()),
                col("status", i32()),       col("status2", i32()),
                col("crdate", dt(), false), col("reserved", dt(), false),
                col("category", i32()),     col("cmptlevel", u8(), false),
                col("filename", nvar(260)), col("version", i16())};
    case SystemView::Databases:
        return {col("name", sysname(), false),
                col("database_id", i32(), false),
                col("source_database_id", i32()),
                col("owner_sid", vbin(85)),
                col("create_date", dt(), false),
                col("compatibility_level", u8(), false),
                col("collation_name", sysname()),
                col("user_access", u8()),
                col("user_access_desc", nvar(60)),
                col("is_read_only", bit()),
                col("state", u8()),
                col("state_desc", nvar(60)),
                col("recovery_model", u8()),
                col("recovery_model_desc", nvar(60))};
    case SystemView::SysObjects:
        return {col("name", sysname(), false),
                col("id", i32(), false),
                col("xtype", chr(2), false),
                col("uid", i16()),
                col("info", i16()),
                col("status", i32()),
                col("base_schema_ver", i32()),
                col("replinfo", i32()),
                col("parent_obj", i32(), false),
                col("crdate", dt(), false),
                col("ftcatid", i16()),
                col("schema_ver", i32()),
                col("stats_schema_ver", i32()),
                col("type", chr(2)),
                col("userstat", i16()),
                col("sysstat", i16()),
                col("indexdel", i16()),
                col("refdate", dt(), false),
                col("version", i32()),
                col("deltrig", i32()),
                col("instrig", i32()),
                col("updtrig", i32()),
                col("seltrig", i32()),
                col("category", i32()),
                col("cache", i16())};
    case SystemView::Objects:
        return {col("name", sysname(), false),
                col("object_id", i32(), false),
                col("principal_id", i32()),
                col("schema_id", i32(), false),
                col("parent_object_id", i32(), false),
                col("type", chr(2)),
                col("type_desc", nvar(60)),
                col("create_date", dt(), false),
                col("modify_date", dt(), false),
                col("is_ms_shipped", bit(), false),
                col("is_published", bit(), false),
                col("is_schema_published", bit(), false)};
    case SystemView::Tables: {
        // sys.objects' columns, then the table's own.
        std::vector<ColumnMeta> c = viewColumns(SystemView::Objects, profile);
        c.push_back(col("max_column_id_used", i32(), false));
        c.push_back(col("uses_ansi_nulls", bit()));
        return c;
    }
    case SystemView::Columns:
        return {col("object_id", i32(), false),      col("name", sysname()),
                col("column_id", i32(), false),      col("system_type_id", u8(), false),
                col("user_type_id", i32(), false),   col("max_length", i16(), false),
                col("precision", u8(), false),       col("scale", u8(), false),
                col("collation_name", sysname()),    col("is_nullable", bit()),
                col("is_ansi_padded", bit(), false), col("is_rowguidcol", bit(), false),
                col("is_identity", bit(), false),    col("is_computed", bit(), false)};
    case SystemView::InfoTables:
        return {col("TABLE_CATALOG", nvar(128)), col("TABLE_SCHEMA", nvar(128)),
                col("TABLE_NAME", sysname(), false), col("TABLE_TYPE", var(10))};
    case SystemView::InfoColumns:
        return {col("TABLE_CATALOG", nvar(128)),
                col("TABLE_SCHEMA", nvar(128)),
                col("TABLE_NAME", sysname(), false),
                col("COLUMN_NAME", sysname()),
                col("ORDINAL_POSITION", i32()),
                col("COLUMN_DEFAULT", nvar(4000)),
                col("IS_NULLABLE", var(3)),
                col("DATA_TYPE", nvar(128)),
                col("CHARACTER_MAXIMUM_LENGTH", i32()),
                col("CHARACTER_OCTET_LENGTH", i32()),
                col("NUMERIC_PRECISION", u8()),
                col("NUMERIC_PRECISION_RADIX", i16()),
                col("NUMERIC_SCALE", i32()),
                col("DATETIME_PRECISION", i16()),
                col("CHARACTER_SET_NAME", sysname()),
                col("COLLATION_NAME", sysname())};
    case SystemView::None:
        break;
    }
    return {};
}

const char *viewName(SystemView v)
{
    switch (v) {
    case SystemView::SysDatabases:
        return "sysdatabases";
    case SystemView::Databases:
        return "databases";
    case SystemView::SysObjects:
        return "sysobjects";
    case SystemView::Objects:
        return "objects";
    case SystemView::Tables:
        return "tables";
    case SystemView::Columns:
        return "columns";
    case SystemView::InfoTables:
        return "TABLES";
    case SystemView::InfoColumns:
        return "COLUMNS";
    case SystemView::SysProcesses:
        return "sysprocesses";
    case SystemView::ExecSessions:
        return "dm_exec_sessions";
    case SystemView::None:
        break;
    }
    return "";
}

// The name of the table that holds a view's rows in the session's own database.
std::string storageName(SystemView v, int dbid)
{
    const bool info = v == SystemView::InfoTables || v == SystemView::InfoColumns;
    return std::string("__zd_view_") + (info ? "information_schema_" : "sys_") + viewName(v) + "_" +
           std::to_string(dbid);
}

bool serverWide(SystemView v)
{
    return v == SystemView::SysDatabases || v == SystemView::Databases || v == SystemView::SysProcesses ||
           v == SystemView::ExecSessions;
}

// A text as nchar(n) keeps it: cut to n UTF-16 units, blank-padded to n.
Value padded(const std::string &utf8, int n)
{
    std::string out;
    int units = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const int needs = length == 4 ? 2 : 1;
        if (units + needs > n)
            break;
        out.append(utf8, i, length);
        units += needs;
        i += length;
    }
    out.append(static_cast<size_t>(n - units), ' ');
    return Value(out);
}

Value zeros(size_t n)
{
    return Value(Blob{std::string(n, '\0')});
}

// A login's security id: sa's is 0x01.
std::string securityId(const std::string &login)
{
    return foldText(login) == "sa" ? std::string(1, '\x01') : std::string();
}

Value dateTime(std::chrono::system_clock::time_point t)
{
    DateTimeValue v = localDateTime(t);
    const TypeInfo type = dt();
    normalizeDateTime(v, type);
    return Value(formatDateTime(v, type));
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

const char *dateFormat(DateOrder order)
{
    switch (order) {
    case DateOrder::MDY:
        return "mdy";
    case DateOrder::DMY:
        return "dmy";
    case DateOrder::YMD:
        return "ymd";
    case DateOrder::YDM:
        return "ydm";
    case DateOrder::MYD:
        return "myd";
    case DateOrder::DYM:
        return "dym";
    }
    return "mdy";
}

// sys.dm_exec_sessions.client_version: the TDS version of the client's interface, as a number
// (4 for TDS 7.1, SQL Server 2000's, up to 7 for TDS 7.4).
Value clientVersion(uint32_t tds)
{
    switch (tds >> 24) {
    case 0x70:
        return Value(int64_t(3));
    case 0x71:
        return Value(int64_t(4));
    case 0x72:
        return Value(int64_t(5));
    case 0x73:
        return Value(int64_t(6));
    case 0x74:
        return Value(int64_t(7));
    default:
        return Value();
    }
}

// What the session views show of each session, one row a session.
std::vector<std::vector<Value>> sessionRows(SystemView view, const ServerProfile &profile,
                                            const std::vector<SessionRecord> &sessions,
                                            const LockManager &locks)
{
    const bool since2005 = profile.has(Feature::CatalogViews);
    std::vector<std::vector<Value>> rows;
    for (const SessionRecord &s : sessions) {
        const std::optional<LockManager::Wait> wait = locks.waitOf(s.spid);
        const std::string sid = securityId(s.client.loginName);
        if (view == SystemView::ExecSessions) {
            std::vector<Value> r = {Value(int64_t(s.spid)),
                                    dateTime(s.loginTime),
                                    Value(s.client.hostName),
                                    Value(s.client.programName),
                                    Value(int64_t(s.client.processId)),
                                    clientVersion(s.client.tdsVersion),
                                    Value(s.client.interfaceName),
                                    Value(Blob{sid}),
                                    Value(s.client.loginName),
                                    Value(std::string()),
                                    Value(std::string()),
                                    Value(std::string(s.running ? "running" : "sleeping")),
                                    Value(), // no SET CONTEXT_INFO
                                    Value(int64_t(0)),
                                    Value(int64_t(0)),
                                    Value(int64_t(0)),
                                    Value(int64_t(0)),
                                    Value(int64_t(4)), // TSQL Default TCP
                                    dateTime(s.requestStarted),
                                    s.requestDone ? dateTime(s.requestEnded) : Value(),
                                    Value(int64_t(0)),
                                    Value(int64_t(0)),
                                    Value(int64_t(0)),
                                    Value(int64_t(1)),
                                    Value(s.textSize),
                                    Value(std::string("us_english")),
                                    Value(std::string(dateFormat(s.dateOrder))),
                                    Value(int64_t(7)),
                                    Value(int64_t(1)),
                                    Value(int64_t(0)),
                                    Value(int64_t(1)),
                                    Value(int64_t(0)),
                                    Value(int64_t(1)),
                                    Value(int64_t(1)),
                                    Value(int64_t(1)),
                                    Value(int64_t(1)),
                                    Value(int64_t(2)), // READ COMMITTED
                                    Value(s.lockTimeout),
                                    Value(int64_t(0)),
                                    Value(int64_t(0)),
                                    Value(int64_t(0)),
                                    Value(Blob{sid}),
                                    Value(s.client.loginName),
                                    Value(),
                                    Value(),
                                    Value(),
                                    Value(int64_t(2))}; // the default workload group
            if (profile.has(Feature::SessionDatabaseColumns)) {
                r.emplace_back(int64_t(s.dbid));
                r.emplace_back(int64_t(1)); // logins are the server's, in master
                r.emplace_back(int64_t(s.tranCount));
            }
            rows.push_back(std::move(r));
            continue;
        }
        // sysprocesses: a session that runs a request is runnable (the one reading the view as
        // well) unless it waits, for a lock (wait type LCK_M_X, 0x0005) or in WAITFOR.
        const char *status = "sleeping";
        if (wait || (s.running && s.command == "WAITFOR"))
            status = since2005 ? "suspended" : "sleeping";
        else if (s.running)
            status = "runnable";
        int64_t waited = 0;
        if (wait)
            waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           wait->since)
                         .count();
        char process[16];
        std::snprintf(process, sizeof process, "%u", unsigned(s.client.processId));
        std::string sidBytes = sid;
        sidBytes.resize(86, '\0');
        std::vector<Value> r = {Value(int64_t(s.spid)),
                                Value(int64_t(0)),
                                Value(int64_t(wait ? wait->blocker : 0)),
                                Value(Blob{std::string(1, '\0') + (wait ? '\x05' : '\0')}),
                                Value(waited),
                                padded(wait ? "LCK_M_X" : "MISCELLANEOUS", 32),
                                padded(std::string(), 256),
                                Value(int64_t(s.dbid)),
                                Value(int64_t(1)), // dbo: sa is every database's owner
                                Value(int64_t(0)),
                                Value(int64_t(0)),
                                Value(int64_t(0)),
                                dateTime(s.loginTime),
                                dateTime(s.requestStarted),
                                Value(int64_t(0)),
                                Value(int64_t(s.tranCount)),
                                padded(status, 30),
                                Value(Blob{sidBytes}),
                                padded(s.client.hostName, 128),
                                padded(s.client.programName, 128),
                                padded(process, 10),
                                padded(s.running ? s.command : std::string("AWAITING COMMAND"), 16),
                                padded(std::string(), 128),
                                padded(std::string(), 128),
                                padded(hex(s.client.clientId), 12),
                                padded("TCP/IP", 12),
                                padded(s.client.loginName, 128),
                                zeros(128),
                                zeros(20),
                                Value(int64_t(0)),
                                Value(int64_t(0))};
        if (since2005)
            r.emplace_back(int64_t(0));
        if (profile.has(Feature::PageResource))
            r.emplace_back();
        rows.push_back(std::move(r));
    }
    return rows;
}

} // namespace

BoundTable Session::Impl::systemView(SystemView view, const DatabaseRef &dbRef)
{
    BoundTable bt;
    bt.view = view;
    bt.dbid = serverWide(view) ? 0 : dbRef.dbid;
    bt.dbName = serverWide(view) ? std::string("master") : dbRef.name;
    bt.schema = "main";
    bt.name = viewName(view);
    bt.sqlTable = q("main") + "." + q(storageName(view, bt.dbid));
    bt.columns = viewColumns(view, profile());
    bt.fullName = bt.dbName + ".sys." + bt.name;
    return bt;
}

void Session::Impl::fillView(SystemView view, int dbid)
{
    const std::string table = q("main") + "." + q(storageName(view, dbid));
    const std::vector<ColumnMeta> cols = viewColumns(view, profile());
    std::string ddl = "CREATE TABLE IF NOT EXISTS " + table + " (";
    std::string insert = "INSERT INTO " + table + " VALUES (";
    for (size_t i = 0; i < cols.size(); ++i) {
        ddl += (i ? ", " : "") + q(cols[i].name) + " " + baseTypeName(cols[i].type.type);
        if (isCharType(cols[i].type.type))
            ddl += std::string(" COLLATE ") + kCollation;
        insert += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    storage.exec(ddl + ")");
    storage.exec("DELETE FROM " + table);
    insert += ")";
    std::vector<std::vector<Value>> rows;
    if (view == SystemView::SysProcesses || view == SystemView::ExecSessions) {
        rows = sessionRows(view, profile(), catalog.sessions.snapshot(), catalog.locks);
    } else if (serverWide(view)) {
        for (const DatabaseRef &d : catalog.list()) {
            const std::string file = d.scratch ? std::string() : d.location;
            if (view == SystemView::SysDatabases) {
                rows.push_back({Value(d.name), Value(int64_t(d.dbid)), Value(), Value(int64_t(0)),
                                Value(int64_t(65536)), Value(int64_t(1627389952)), Value(d.created),
                                Value(d.created), Value(int64_t(0)), Value(int64_t(150)),
                                file.empty() ? Value() : Value(file), Value(int64_t(904))});
            } else {
                rows.push_back({Value(d.name), Value(int64_t(d.dbid)), Value(), Value(), Value(d.created),
                                Value(int64_t(150)), Value(std::string("Chinese_PRC_CI_AS")),
                                Value(int64_t(0)), Value(std::string("MULTI_USER")), Value(int64_t(0)),
                                Value(int64_t(0)), Value(std::string("ONLINE")), Value(int64_t(3)),
                                Value(std::string("SIMPLE"))});
            }
        }
    } else {
        std::optional<DatabaseRef> ref = catalog.findById(dbid);
        if (ref) {
            const std::string schema = storage.attach(*ref);
            const SchemaMeta &m = tables.schema(schema);
            std::vector<std::shared_ptr<const TableMeta>> ordered;
            for (const auto &[key, t] : m.tables)
                ordered.push_back(t);
            std::sort(ordered.begin(), ordered.end(),
                      [](const auto &a, const auto &b) { return a->objectId < b->objectId; });
            for (const auto &t : ordered) {
                const Value id(t->objectId);
                const Value created(t->created);
                switch (view) {
                case SystemView::SysObjects:
                    rows.push_back({Value(t->name),           id,
                                    Value(std::string("U ")), Value(int64_t(1)),
                                    Value(int64_t(0)),        Value(int64_t(0)),
                                    Value(int64_t(0)),        Value(int64_t(0)),
                                    Value(int64_t(0)),        created,
                                    Value(int64_t(0)),        Value(int64_t(0)),
                                    Value(int64_t(0)),        Value(std::string("U ")),
                                    Value(int64_t(1)),        Value(int64_t(3)),
                                    Value(int64_t(0)),        created,
                                    Value(int64_t(0)),        Value(int64_t(0)),
                                    Value(int64_t(0)),        Value(int64_t(0)),
                                    Value(int64_t(0)),        Value(int64_t(0)),
                                    Value(int64_t(0))});
                    if (!t->pkName.empty())
                        rows.push_back({Value(t->pkName),  Value(t->objectId + 1),   Value(std::string("PK")),
                                        Value(int64_t(1)), Value(int64_t(0)),        Value(int64_t(0)),
                                        Value(int64_t(0)), Value(int64_t(0)),        id,
                                        created,           Value(int64_t(0)),        Value(int64_t(0)),
                                        Value(int64_t(0)), Value(std::string("K ")), Value(int64_t(0)),
                                        Value(int64_t(0)), Value(int64_t(0)),        created,
                                        Value(int64_t(0)), Value(int64_t(0)),        Value(int64_t(0)),
                                        Value(int64_t(0)), Value(int64_t(0)),        Value(int64_t(0)),
                                        Value(int64_t(0))});
                    break;
                case SystemView::Objects:
                case SystemView::Tables: {
                    std::vector<Value> r = {Value(t->name),
                                            id,
                                            Value(),
                                            Value(int64_t(1)),
                                            Value(int64_t(0)),
                                            Value(std::string("U ")),
                                            Value(std::string("USER_TABLE")),
                                            created,
                                            created,
                                            Value(int64_t(0)),
                                            Value(int64_t(0)),
                                            Value(int64_t(0))};
                    if (view == SystemView::Tables) {
                        r.push_back(Value(static_cast<int64_t>(t->columns.size())));
                        r.push_back(Value(int64_t(1)));
                    }
                    rows.push_back(r);
                    if (view == SystemView::Objects && !t->pkName.empty())
                        rows.push_back({Value(t->pkName), Value(t->objectId + 1), Value(), Value(int64_t(1)),
                                        id, Value(std::string("PK")),
                                        Value(std::string("PRIMARY_KEY_CONSTRAINT")), created, created,
                                        Value(int64_t(0)), Value(int64_t(0)), Value(int64_t(0))});
                    break;
                }
                case SystemView::Columns:
                    for (size_t i = 0; i < t->columns.size(); ++i) {
                        const ColumnMeta &c = t->columns[i];
                        const TypeFacts f = factsOf(c.type);
                        const bool text = isCharType(c.type.type);
                        int precision = 0, scale = 0;
                        if (isNumericType(c.type.type))
                            decimalShape(c.type, precision, scale);
                        if (isApproxNumeric(c.type.type))
                            precision = c.type.type == SqlType::Real ? 24 : 53, scale = 0;
                        if (c.type.type == SqlType::DateTime)
                            precision = 23, scale = 3;
                        if (c.type.type == SqlType::DateTime2)
                            precision = static_cast<int>(f.precision), scale = c.type.scale;
                        rows.push_back({id, Value(c.name), Value(static_cast<int64_t>(i + 1)),
                                        Value(int64_t(f.systemTypeId)), Value(int64_t(f.systemTypeId)),
                                        Value(int64_t(f.maxLength)), Value(int64_t(precision)),
                                        Value(int64_t(scale)),
                                        text ? Value(std::string("Chinese_PRC_CI_AS")) : Value(),
                                        Value(int64_t(c.nullable)), Value(int64_t(1)), Value(int64_t(0)),
                                        Value(int64_t(c.identity)), Value(int64_t(0))});
                    }
                    break;
                case SystemView::InfoTables:
                    rows.push_back({Value(ref->name), Value(std::string("dbo")), Value(t->name),
                                    Value(std::string("BASE TABLE"))});
                    break;
                case SystemView::InfoColumns:
                    for (size_t i = 0; i < t->columns.size(); ++i) {
                        const ColumnMeta &c = t->columns[i];
                        const bool text = isCharType(c.type.type) || isBinaryType(c.type.type);
                        const bool number = isNumericType(c.type.type);
                        int precision = 0, scale = 0;
                        if (number)
                            decimalShape(c.type, precision, scale);
                        if (isApproxNumeric(c.type.type))
                            precision = c.type.type == SqlType::Real ? 24 : 53;
                        int64_t charMax = c.type.length < 0 ? -1 : c.type.length;
                        if (c.type.type == SqlType::Text)
                            charMax = 2147483647;
                        if (c.type.type == SqlType::NText)
                            charMax = 1073741823;
                        int64_t octets =
                            isUnicodeType(c.type.type) ? (charMax < 0 ? -1 : 2 * charMax) : charMax;
                        if (c.type.type == SqlType::NText)
                            octets = 2147483646;
                        rows.push_back(
                            {Value(ref->name), Value(std::string("dbo")), Value(t->name), Value(c.name),
                             Value(static_cast<int64_t>(i + 1)),
                             c.defaultSql.empty() ? Value() : Value(c.defaultSql),
                             Value(std::string(c.nullable ? "YES" : "NO")), Value(baseTypeName(c.type.type)),
                             orNull(charMax, !text), orNull(octets, !text), orNull(precision, !number),
                             orNull(isApproxNumeric(c.type.type) ? 2 : 10, !number),
                             orNull(scale, !number || isApproxNumeric(c.type.type)),
                             orNull(c.type.type == SqlType::DateTime ? 3 : c.type.scale,
                                    !isDateTimeType(c.type.type)),
                             isCharType(c.type.type)
                                 ? Value(std::string(isUnicodeType(c.type.type) ? "UNICODE" : "cp936"))
                                 : Value(),
                             isCharType(c.type.type) ? Value(std::string("Chinese_PRC_CI_AS")) : Value()});
                    }
                    break;
                default:
                    break;
                }
            }
        }
    }
    for (const auto &r : rows)
        storage.exec(insert, r);
}

void Session::Impl::refreshViews(const CompileState &cs)
{
    for (const auto &[view, dbid] : cs.views)
        fillView(view, dbid);
}

} // namespace devserver
