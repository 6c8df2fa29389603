// The server's catalog views (sysdatabases, sys.tables, INFORMATION_SCHEMA ...) and the system
// procedures ODBC's catalog calls use (sp_columns, sp_pkeys, sp_tables ...).

#include "collation.h"
#include "declarations.h"
#include "sqlitename.h"

#include "lexer.h"
#include "parser.h"
#include "session_p.h"
#include <algorithm>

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

TypeInfo sysname()
{
    return makeType(SqlType::NVarChar, 128);
}
TypeInfo nvar(int n)
{
    return makeType(SqlType::NVarChar, n);
}
TypeInfo var(int n)
{
    return makeType(SqlType::VarChar, n);
}
TypeInfo chr(int n)
{
    return makeType(SqlType::Char, n);
}
TypeInfo i32()
{
    return makeType(SqlType::Int);
}
TypeInfo i16()
{
    return makeType(SqlType::SmallInt);
}
TypeInfo u8()
{
    return makeType(SqlType::TinyInt);
}
TypeInfo bit()
{
    return makeType(SqlType::Bit);
}
TypeInfo dt()
{
    return makeType(SqlType::DateTime);
}
TypeInfo vbin(int n)
{
    return makeType(SqlType::VarBinary, n);
}

std::vector<ColumnMeta> viewColumns(SystemView v)
{
    switch (v) {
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
    case SystemView::Tables:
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
                col("is_schema_published", bit(), false),
                col("max_column_id_used", i32(), false),
                col("uses_ansi_nulls", bit())};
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
    return v == SystemView::SysDatabases || v == SystemView::Databases;
}

// What the catalog calls and views say about a type.
struct TypeFacts
{
    int odbc = 0;
    int sqlDataType = 0;
    int datetimeSub = -1;
    int64_t precision = 0;
    int64_t length = 0;
    int scale = -1;
    int radix = -1;
    int systemTypeId = 0;
    int maxLength = 0;
    int ssDataType = 0;
};

TypeFacts factsOf(const TypeInfo &t)
{
    TypeFacts f;
    const int n = t.length;
    switch (t.type) {
    case SqlType::Bit:
        f = {-7, -7, -1, 1, 1, -1, -1, 104, 1, 50};
        break;
    case SqlType::TinyInt:
        f = {-6, -6, -1, 3, 1, 0, 10, 48, 1, 48};
        break;
    case SqlType::SmallInt:
        f = {5, 5, -1, 5, 2, 0, 10, 52, 2, 52};
        break;
    case SqlType::Int:
        f = {4, 4, -1, 10, 4, 0, 10, 56, 4, 56};
        break;
    case SqlType::BigInt:
        f = {-5, -5, -1, 19, 8, 0, 10, 127, 8, 108};
        break;
    case SqlType::Real:
        f = {7, 7, -1, 7, 4, -1, 10, 59, 4, 59};
        break;
    case SqlType::Float:
        f = {6, 6, -1, 15, 8, -1, 10, 62, 8, 62};
        break;
    case SqlType::Decimal:
    case SqlType::Numeric: {
        const int bytes = t.precision <= 9 ? 5 : t.precision <= 19 ? 9 : t.precision <= 28 ? 13 : 17;
        const bool dec = t.type == SqlType::Decimal;
        f = {dec ? 3 : 2, dec ? 3 : 2,     -1,    t.precision,    t.precision + 2, t.scale,
             10,          dec ? 106 : 108, bytes, dec ? 106 : 108};
        break;
    }
    case SqlType::DateTime:
        f = {93, 9, 3, 23, 16, 3, -1, 61, 8, 61};
        break;
    case SqlType::DateTime2:
        f = {93, 9, 3, 20 + (t.scale ? t.scale + 1 : 0) - 1 + 1, 16, t.scale, -1, 42, 8, 42};
        break;
    case SqlType::Char:
        f = {1, 1, -1, n, n, -1, -1, 175, n, 47};
        break;
    case SqlType::VarChar:
        f = {12, 12, -1, n < 0 ? 2147483647 : n, n < 0 ? 2147483647 : n, -1, -1, 167, n < 0 ? -1 : n, 39};
        break;
    case SqlType::NChar:
        f = {-8, -8, -1, n, 2LL * n, -1, -1, 239, 2 * n, 239};
        break;
    case SqlType::NVarChar:
        f = {-9, -9, -1,  n < 0 ? 1073741823 : n, n < 0 ? 2147483646 : 2LL * n,
             -1, -1, 231, n < 0 ? -1 : 2 * n,     231};
        break;
    case SqlType::Text:
        f = {-1, -1, -1, 2147483647, 2147483647, -1, -1, 35, 16, 35};
        break;
    case SqlType::NText:
        f = {-10, -10, -1, 1073741823, 2147483646, -1, -1, 99, 16, 99};
        break;
    case SqlType::Binary:
        f = {-2, -2, -1, n, n, -1, -1, 173, n, 45};
        break;
    case SqlType::VarBinary:
        f = {-3, -3, -1, n < 0 ? 2147483647 : n, n < 0 ? 2147483647 : n, -1, -1, 165, n < 0 ? -1 : n, 37};
        break;
    }
    if (t.type == SqlType::DateTime2)
        f.precision = t.scale == 0 ? 19 : 20 + t.scale;
    return f;
}

Value orNull(int64_t v, bool null)
{
    return null ? Value() : Value(v);
}

// A parameter of a system procedure, by name (with or without "@") or by position.
std::optional<std::string> param(const std::vector<Parameter> &p, const char *name, size_t position)
{
    const std::string key = foldText(name);
    for (const Parameter &x : p) {
        if (x.name.empty())
            continue;
        std::string n = foldText(x.name);
        if (!n.empty() && n[0] != '@')
            n = "@" + n;
        if (n == key) {
            if (const auto *s = std::get_if<std::string>(&x.value))
                return *s;
            if (const auto *i = std::get_if<int64_t>(&x.value))
                return std::to_string(*i);
            return std::nullopt;
        }
    }
    size_t unnamedIndex = 0;
    for (const Parameter &x : p) {
        if (!x.name.empty())
            continue;
        if (unnamedIndex++ == position) {
            if (const auto *s = std::get_if<std::string>(&x.value))
                return *s;
            if (const auto *i = std::get_if<int64_t>(&x.value))
                return std::to_string(*i);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool matches(const std::string &value, const std::optional<std::string> &pattern, bool usePattern = true)
{
    if (!pattern || pattern->empty())
        return true;
    if (!usePattern)
        return equalText(value, *pattern);
    return likeMatch(value, *pattern, '\\', false);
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
    bt.columns = viewColumns(view);
    bt.fullName = bt.dbName + ".sys." + bt.name;
    return bt;
}

void Session::Impl::fillView(SystemView view, int dbid)
{
    const std::string table = q("main") + "." + q(storageName(view, dbid));
    const std::vector<ColumnMeta> cols = viewColumns(view);
    std::string ddl = "CREATE TABLE IF NOT EXISTS " + table + " (";
    std::string insert = "INSERT INTO " + table + " VALUES (";
    for (size_t i = 0; i < cols.size(); ++i) {
        ddl += (i ? ", " : "") + q(cols[i].name) + " " + baseTypeName(cols[i].type.type);
        if (isCharType(cols[i].type.type))
            ddl += std::string(" COLLATE ") + kCollation;
        insert += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    execSql(ddl + ")");
    execSql("DELETE FROM " + table);
    insert += ")";
    std::vector<std::vector<Value>> rows;
    if (serverWide(view)) {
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
            const std::string schema = attach(*ref);
            const SchemaMeta &m = schemaMeta(schema);
            std::vector<std::shared_ptr<const TableMeta>> tables;
            for (const auto &[key, t] : m.tables)
                tables.push_back(t);
            std::sort(tables.begin(), tables.end(),
                      [](const auto &a, const auto &b) { return a->objectId < b->objectId; });
            for (const auto &t : tables) {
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
        execSql(insert, r);
}

void Session::Impl::refreshViews(const CompileState &cs)
{
    for (const auto &[view, dbid] : cs.views)
        fillView(view, dbid);
}

void Session::Impl::sendRows(const std::vector<ColumnInfo> &columns,
                             const std::vector<std::vector<Value>> &rows, ResultSink &sink)
{
    sink.columns(columns);
    for (const auto &r : rows)
        sink.row(r);
    StatementEnd end;
    end.command = 0xC1;
    end.hasCount = !options.nocount;
    end.rowCount = rows.size();
    sink.statementDone(end);
}

namespace {

ColumnInfo info(const char *name, TypeInfo t, bool nullable = true)
{
    ColumnInfo c;
    c.name = name;
    c.type = t;
    c.nullable = nullable;
    return c;
}

} // namespace

bool Session::Impl::runProcedure(const std::string &name, const std::vector<Parameter> &p, ResultSink &sink)
{
    const std::string n = foldText(name);
    if (n == "sp_pkeys")
        procPkeys(p, sink);
    else if (n == "sp_columns" || n == "sp_columns_100" || n == "sp_columns_90")
        procColumns(p, sink);
    else if (n == "sp_tables")
        procTables(p, sink);
    else if (n == "sp_databases")
        procDatabases(p, sink);
    else if (n == "sp_special_columns" || n == "sp_special_columns_100")
        procSpecialColumns(p, sink);
    else if (n == "sp_executesql")
        procExecuteSql(p, sink);
    else
        return false;
    return true;
}

void Session::Impl::procPkeys(const std::vector<Parameter> &p, ResultSink &sink)
{
    const std::optional<std::string> table = param(p, "@table_name", 0);
    const std::optional<std::string> owner = param(p, "@table_owner", 1);
    const std::optional<std::string> qualifier = param(p, "@table_qualifier", 2);
    if (qualifier && !qualifier->empty() && !equalText(*qualifier, currentName))
        throw SqlError(
            15250, 16, 1,
            "The database name component of the object qualifier must be the name of the current database.",
            ErrorScope::Statement);
    const std::vector<ColumnInfo> cols = {
        info("TABLE_QUALIFIER", sysname()), info("TABLE_OWNER", sysname()), info("TABLE_NAME", sysname()),
        info("COLUMN_NAME", sysname()),     info("KEY_SEQ", i16()),         info("PK_NAME", sysname())};
    std::vector<std::vector<Value>> rows;
    if (table && (!owner || owner->empty() || equalText(*owner, "dbo"))) {
        auto ref = catalog.findById(currentDbid);
        if (ref) {
            auto t = findTable(attach(*ref), *table);
            if (t) {
                std::vector<std::pair<int, const ColumnMeta *>> keys;
                for (const ColumnMeta &c : t->columns) {
                    if (c.pkOrdinal > 0)
                        keys.emplace_back(c.pkOrdinal, &c);
                }
                std::sort(keys.begin(), keys.end(),
                          [](const auto &a, const auto &b) { return a.first < b.first; });
                for (const auto &[seq, c] : keys)
                    rows.push_back({Value(ref->name), Value(std::string("dbo")), Value(t->name),
                                    Value(c->name), Value(int64_t(seq)), Value(t->pkName)});
            }
        }
    }
    sendRows(cols, rows, sink);
}

void Session::Impl::procColumns(const std::vector<Parameter> &p, ResultSink &sink)
{
    const std::optional<std::string> table = param(p, "@table_name", 0);
    const std::optional<std::string> owner = param(p, "@table_owner", 1);
    const std::optional<std::string> qualifier = param(p, "@table_qualifier", 2);
    const std::optional<std::string> column = param(p, "@column_name", 3);
    const std::optional<std::string> odbcVer = param(p, "@ODBCVer", 4);
    const bool odbc3 = odbcVer && *odbcVer == "3";
    if (qualifier && !qualifier->empty() && !equalText(*qualifier, currentName))
        throw SqlError(
            15250, 16, 1,
            "The database name component of the object qualifier must be the name of the current database.",
            ErrorScope::Statement);
    const std::vector<ColumnInfo> cols = {
        info("TABLE_QUALIFIER", sysname()),
        info("TABLE_OWNER", sysname()),
        info("TABLE_NAME", sysname()),
        info("COLUMN_NAME", sysname()),
        info("DATA_TYPE", i16()),
        info("TYPE_NAME", sysname()),
        info("PRECISION", i32()),
        info("LENGTH", i32()),
        info("SCALE", i16()),
        info("RADIX", i16()),
        info("NULLABLE", i16()),
        info("REMARKS", var(254)),
        info("COLUMN_DEF", nvar(4000)),
        info("SQL_DATA_TYPE", i16()),
        info("SQL_DATETIME_SUB", i16()),
        info("CHAR_OCTET_LENGTH", i32()),
        info("ORDINAL_POSITION", i32()),
        info("IS_NULLABLE", var(254)),
        info("SS_DATA_TYPE", u8()),
    };
    std::vector<std::vector<Value>> rows;
    if (!owner || owner->empty() || matches("dbo", owner)) {
        auto ref = catalog.findById(currentDbid);
        if (ref) {
            const SchemaMeta &m = schemaMeta(attach(*ref));
            std::vector<std::shared_ptr<const TableMeta>> tables;
            for (const auto &[key, t] : m.tables) {
                if (matches(t->name, table))
                    tables.push_back(t);
            }
            std::sort(tables.begin(), tables.end(),
                      [](const auto &a, const auto &b) { return compareText(a->name, b->name) < 0; });
            for (const auto &t : tables) {
                for (size_t i = 0; i < t->columns.size(); ++i) {
                    const ColumnMeta &c = t->columns[i];
                    if (!matches(c.name, column))
                        continue;
                    TypeFacts f = factsOf(c.type);
                    if (!odbc3 && f.odbc == 93) {
                        f.odbc = 11;
                        f.sqlDataType = 11;
                    }
                    const bool text = isCharType(c.type.type) || isBinaryType(c.type.type);
                    rows.push_back({Value(ref->name), Value(std::string("dbo")), Value(t->name),
                                    Value(c.name), Value(int64_t(f.odbc)),
                                    Value(baseTypeName(c.type.type) + (c.identity ? " identity" : "")),
                                    Value(f.precision), Value(f.length), orNull(f.scale, f.scale < 0),
                                    orNull(f.radix, f.radix < 0), Value(int64_t(c.nullable)), Value(),
                                    c.defaultSql.empty() ? Value() : Value(c.defaultSql),
                                    Value(int64_t(f.sqlDataType)), orNull(f.datetimeSub, f.datetimeSub < 0),
                                    orNull(f.length, !text), Value(static_cast<int64_t>(i + 1)),
                                    Value(std::string(c.nullable ? "YES" : "NO")),
                                    Value(int64_t(f.ssDataType))});
                }
            }
        }
    }
    sendRows(cols, rows, sink);
}

void Session::Impl::procTables(const std::vector<Parameter> &p, ResultSink &sink)
{
    const std::optional<std::string> table = param(p, "@table_name", 0);
    const std::optional<std::string> owner = param(p, "@table_owner", 1);
    const std::optional<std::string> qualifier = param(p, "@table_qualifier", 2);
    const std::optional<std::string> types = param(p, "@table_type", 3);
    const std::optional<std::string> usePattern = param(p, "@fUsePattern", 4);
    const bool pattern = !usePattern || *usePattern != "0";
    const std::vector<ColumnInfo> cols = {info("TABLE_QUALIFIER", sysname()), info("TABLE_OWNER", sysname()),
                                          info("TABLE_NAME", sysname()), info("TABLE_TYPE", var(32)),
                                          info("REMARKS", var(254))};
    std::vector<std::vector<Value>> rows;
    if (qualifier && *qualifier == "%" && (!table || table->empty()) && (!owner || owner->empty())) {
        for (const DatabaseRef &d : catalog.list())
            rows.push_back({Value(d.name), Value(), Value(), Value(), Value()});
        sendRows(cols, rows, sink);
        return;
    }
    if (qualifier && !qualifier->empty() && !equalText(*qualifier, currentName))
        throw SqlError(
            15250, 16, 1,
            "The database name component of the object qualifier must be the name of the current database.",
            ErrorScope::Statement);
    const bool wantTables = !types || types->empty() ||
                            foldText(*types).find("'table'") != std::string::npos ||
                            foldText(*types).find("table") == 0;
    if (wantTables && (!owner || owner->empty() || matches("dbo", owner, pattern))) {
        auto ref = catalog.findById(currentDbid);
        if (ref) {
            const SchemaMeta &m = schemaMeta(attach(*ref));
            std::vector<std::shared_ptr<const TableMeta>> tables;
            for (const auto &[key, t] : m.tables) {
                if (matches(t->name, table, pattern))
                    tables.push_back(t);
            }
            std::sort(tables.begin(), tables.end(),
                      [](const auto &a, const auto &b) { return compareText(a->name, b->name) < 0; });
            for (const auto &t : tables)
                rows.push_back({Value(ref->name), Value(std::string("dbo")), Value(t->name),
                                Value(std::string("TABLE")), Value()});
        }
    }
    sendRows(cols, rows, sink);
}

void Session::Impl::procDatabases(const std::vector<Parameter> &, ResultSink &sink)
{
    const std::vector<ColumnInfo> cols = {info("DATABASE_NAME", sysname()), info("DATABASE_SIZE", i32()),
                                          info("REMARKS", var(254))};
    std::vector<std::vector<Value>> rows;
    for (const DatabaseRef &d : catalog.list())
        rows.push_back({Value(d.name), Value(int64_t(8192)), Value()});
    sendRows(cols, rows, sink);
}

void Session::Impl::procSpecialColumns(const std::vector<Parameter> &p, ResultSink &sink)
{
    const std::optional<std::string> table = param(p, "@table_name", 0);
    const std::optional<std::string> colType = param(p, "@col_type", 3);
    const std::vector<ColumnInfo> cols = {info("SCOPE", i16()),     info("COLUMN_NAME", sysname()),
                                          info("DATA_TYPE", i16()), info("TYPE_NAME", sysname()),
                                          info("PRECISION", i32()), info("LENGTH", i32()),
                                          info("SCALE", i16()),     info("PSEUDO_COLUMN", i16())};
    std::vector<std::vector<Value>> rows;
    if (table && (!colType || foldText(*colType) != "v")) {
        auto ref = catalog.findById(currentDbid);
        if (ref) {
            if (auto t = findTable(attach(*ref), *table)) {
                std::vector<std::pair<int, const ColumnMeta *>> keys;
                for (const ColumnMeta &c : t->columns) {
                    if (c.pkOrdinal > 0)
                        keys.emplace_back(c.pkOrdinal, &c);
                }
                std::sort(keys.begin(), keys.end(),
                          [](const auto &a, const auto &b) { return a.first < b.first; });
                for (const auto &[seq, c] : keys) {
                    const TypeFacts f = factsOf(c->type);
                    rows.push_back({Value(int64_t(1)), Value(c->name), Value(int64_t(f.odbc)),
                                    Value(baseTypeName(c->type.type)), Value(f.precision), Value(f.length),
                                    orNull(f.scale, f.scale < 0), Value(int64_t(1))});
                }
            }
        }
    }
    sendRows(cols, rows, sink);
}

void Session::Impl::procExecuteSql(const std::vector<Parameter> &p, ResultSink &sink)
{
    if (p.empty())
        throw SqlError(
            201, 16, 4,
            "Procedure or function 'sp_executesql' expects parameter '@statement', which was not supplied.",
            ErrorScope::Statement);
    const std::string statement =
        std::holds_alternative<std::string>(p[0].value) ? std::get<std::string>(p[0].value) : std::string();
    std::vector<Parameter> args;
    if (p.size() > 1) {
        const std::string decl = std::holds_alternative<std::string>(p[1].value)
                                     ? std::get<std::string>(p[1].value)
                                     : std::string();
        for (const DeclaredParameter &d : parseParameterDeclarations(decl)) {
            Parameter a;
            a.name = d.name;
            a.type = d.type;
            a.output = d.output;
            args.push_back(a);
        }
        for (size_t k = 2; k < p.size(); ++k) {
            const Parameter &v = p[k];
            size_t target = k - 2;
            if (!v.name.empty()) {
                for (size_t j = 0; j < args.size(); ++j) {
                    if (equalText(args[j].name, v.name) || equalText(args[j].name, "@" + v.name))
                        target = j;
                }
            }
            if (target < args.size())
                args[target].value = v.value;
        }
    }
    auto saved = variables;
    runBatch(statement, args, sink);
    variables = saved;
}

} // namespace devserver
