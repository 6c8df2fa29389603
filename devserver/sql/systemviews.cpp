// The server's catalog views (sysdatabases, sys.tables, INFORMATION_SCHEMA ...): their columns,
// and their rows, filled into tables of the session's own "main" just before a statement reads
// them.

#include "collation.h"
#include "session_p.h"
#include "sqlitename.h"
#include "typefacts.h"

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
    storage.exec(ddl + ")");
    storage.exec("DELETE FROM " + table);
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
