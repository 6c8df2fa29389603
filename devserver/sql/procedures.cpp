// The system procedures that ODBC's catalog calls and parameterised statements use: sp_columns,
// sp_pkeys, sp_tables, sp_databases, sp_special_columns, sp_executesql.

#include "collation.h"
#include "declarations.h"
#include "session_p.h"
#include "typefacts.h"

#include <algorithm>

namespace devserver {

using namespace sql;

namespace {

// Looks an argument up by name first and falls back to its place among the unnamed ones. Integers
// come back as decimal text, so callers compare strings such as "0" or "3". An argument that is
// missing and one that holds neither text nor an integer both give nullopt, and callers can't tell
// the two apart.
std::optional<std::string> param(const std::vector<Parameter> &p, const char *name, size_t position)
{
    const std::string key = foldText(name);
    for (const Parameter &x : p) {
        if (x.name.empty())
            continue;
        // Both sides are folded and a missing @ is added, so TABLE_NAME, @table_name and
        // @Table_Name all find the same argument.
        std::string n = foldText(x.name);
        if (!n.empty() && n[0] != '@')
            n = "@" + n;
        if (n == key) {
            if (const auto *s = std::get_if<std::string>(&x.value))
                return *s;
            if (const auto *i = std::get_if<int64_t>(&x.value))
                return std::to_string(*i);
            // A name that matches ends the search even when its value is unusable. Going on to the
            // positional pass could pick up a value meant for another argument.
            return std::nullopt;
        }
    }
    // Only unnamed arguments are counted here. With @table_owner given by name and one unnamed
    // value after it, that value has index 0 and is taken as the table name.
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

// Tests one name against an optional filter. No filter and an empty filter both accept every
// value, so callers can pass on what param returned without checking it. With usePattern false the
// filter is compared as plain text, and a % in it has no special meaning.
bool matches(const std::string &value, const std::optional<std::string> &pattern, bool usePattern = true)
{
    if (!pattern || pattern->empty())
        return true;
    if (!usePattern)
        return equalText(value, *pattern);
    return likeMatch(value, *pattern, '\\', false);
}

// Builds one column header of a result set. No call in this file passes the third argument, so
// each column of these procedures is announced as nullable.
ColumnInfo info(const char *name, TypeInfo t, bool nullable = true)
{
    ColumnInfo c;
    c.name = name;
    c.type = t;
    c.nullable = nullable;
    return c;
}

// Returns one row per primary key column of a single table. The table name is looked up exactly,
// not as a pattern. An unknown table, a missing name or an owner other than dbo gives an empty
// result with the column headers, not an error.
void spPkeys(Session::Impl &session, const std::vector<Parameter> &p, ResultSink &sink)
{
    const std::optional<std::string> table = param(p, "@table_name", 0);
    const std::optional<std::string> owner = param(p, "@table_owner", 1);
    const std::optional<std::string> qualifier = param(p, "@table_qualifier", 2);
    // An absent or empty qualifier stands for the current database. The tables below are read from
    // session.current alone, so a different name has to be refused here, or the rows would
    // describe the wrong database.
    if (qualifier && !qualifier->empty() && !equalText(*qualifier, session.current.name))
        throw SqlError(
            15250, 16, 1,
            "The database name component of the object qualifier must be the name of the current database.",
            ErrorScope::Statement);
    const std::vector<ColumnInfo> cols = {
        info("TABLE_QUALIFIER", sysname()), info("TABLE_OWNER", sysname()), info("TABLE_NAME", sysname()),
        info("COLUMN_NAME", sysname()),     info("KEY_SEQ", i16()),         info("PK_NAME", sysname())};
    std::vector<std::vector<Value>> rows;
    if (table && (!owner || owner->empty() || equalText(*owner, "dbo"))) {
        auto ref = session.catalog.findById(session.current.dbid);
        if (ref) {
            auto t = session.tables.find(session.storage.attach(*ref), *table);
            if (t) {
                // The pointers refer to elements of t->columns and are valid only while t is held,
                // so the rows are built inside this block.
                std::vector<std::pair<int, const ColumnMeta *>> keys;
                for (const ColumnMeta &c : t->columns) {
                    // An ordinal above 0 marks a column as part of the key and gives its place in
                    // it.
                    if (c.pkOrdinal > 0)
                        keys.emplace_back(c.pkOrdinal, &c);
                }
                // Key order can differ from column order. If the second column has ordinal 1 and
                // the first has ordinal 2, the second column must come out first, with KEY_SEQ 1.
                std::sort(keys.begin(), keys.end(),
                          [](const auto &a, const auto &b) { return a.first < b.first; });
                for (const auto &[seq, c] : keys)
                    rows.push_back({Value(ref->name), Value(std::string("dbo")), Value(t->name),
                                    Value(c->name), Value(int64_t(seq)), Value(t->pkName)});
            }
        }
    }
    session.sendRows(cols, rows, sink);
}

// Describes the columns of each table that matches the filters. Unlike spPkeys, table, owner and
// column are patterns here, and leaving out the table name lists the columns of every table in the
// current database. Rows are ordered by table name, then by position in the table.
void spColumns(Session::Impl &session, const std::vector<Parameter> &p, ResultSink &sink)
{
    const std::optional<std::string> table = param(p, "@table_name", 0);
    const std::optional<std::string> owner = param(p, "@table_owner", 1);
    const std::optional<std::string> qualifier = param(p, "@table_qualifier", 2);
    const std::optional<std::string> column = param(p, "@column_name", 3);
    const std::optional<std::string> odbcVer = param(p, "@ODBCVer", 4);
    const bool odbc3 = odbcVer && *odbcVer == "3";
    if (qualifier && !qualifier->empty() && !equalText(*qualifier, session.current.name))
        throw SqlError(
            15250, 16, 1,
            "The database name component of the object qualifier must be the name of the current database.",
            ErrorScope::Statement);
    // The values pushed for each row further down must keep exactly this order and number, since
    // they are matched to these headers by position alone.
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
        auto ref = session.catalog.findById(session.current.dbid);
        if (ref) {
            const SchemaMeta &m = session.tables.schema(session.storage.attach(*ref));
            // Sorting works on shared pointers, so the table metadata itself isn't copied, and it
            // stays alive until the rows are built.
            std::vector<std::shared_ptr<const TableMeta>> ordered;
            for (const auto &[key, t] : m.tables) {
                if (matches(t->name, table))
                    ordered.push_back(t);
            }
            std::sort(ordered.begin(), ordered.end(),
                      [](const auto &a, const auto &b) { return compareText(a->name, b->name) < 0; });
            for (const auto &t : ordered) {
                for (size_t i = 0; i < t->columns.size(); ++i) {
                    const ColumnMeta &c = t->columns[i];
                    if (!matches(c.name, column))
                        continue;
                    TypeFacts f = factsOf(c.type);
                    // Callers that don't pass @ODBCVer as 3 get code 11 in place of 93. Both
                    // fields have to change together, because DATA_TYPE and SQL_DATA_TYPE are
                    // filled from them separately. f is a local copy, so the change affects this
                    // row only.
                    if (!odbc3 && f.odbc == 93) {
                        f.odbc = 11;
                        f.sqlDataType = 11;
                    }
                    // CHAR_OCTET_LENGTH is filled for character and binary types only, while
                    // LENGTH is filled for each type.
                    const bool text = isCharType(c.type.type) || isBinaryType(c.type.type);
                    // A negative scale, radix or datetimeSub means that the value doesn't apply to
                    // the type, and it is sent as NULL. ORDINAL_POSITION comes from the index in
                    // the whole table, so a column filter doesn't renumber: the third column is
                    // reported as 3 even when it is the only row.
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
    session.sendRows(cols, rows, sink);
}

// Works in two modes: it lists databases when the qualifier is a lone %, and otherwise lists the
// tables of the current database. Each table row has the type TABLE and the owner dbo.
void spTables(Session::Impl &session, const std::vector<Parameter> &p, ResultSink &sink)
{
    const std::optional<std::string> table = param(p, "@table_name", 0);
    const std::optional<std::string> owner = param(p, "@table_owner", 1);
    const std::optional<std::string> qualifier = param(p, "@table_qualifier", 2);
    const std::optional<std::string> types = param(p, "@table_type", 3);
    const std::optional<std::string> usePattern = param(p, "@fUsePattern", 4);
    // Patterns are on unless the caller turns them off. An integer 0 also works, since param turns
    // it into the text "0".
    const bool pattern = !usePattern || *usePattern != "0";
    const std::vector<ColumnInfo> cols = {info("TABLE_QUALIFIER", sysname()), info("TABLE_OWNER", sysname()),
                                          info("TABLE_NAME", sysname()), info("TABLE_TYPE", var(32)),
                                          info("REMARKS", var(254))};
    std::vector<std::vector<Value>> rows;
    // This has to run before the qualifier check below, which would refuse % as a database name
    // that isn't the current one. The table and owner must be absent or empty, and only the first
    // column of each row is filled.
    if (qualifier && *qualifier == "%" && (!table || table->empty()) && (!owner || owner->empty())) {
        for (const DatabaseRef &d : session.catalog.list())
            rows.push_back({Value(d.name), Value(), Value(), Value(), Value()});
        session.sendRows(cols, rows, sink);
        return;
    }
    if (qualifier && !qualifier->empty() && !equalText(*qualifier, session.current.name))
        throw SqlError(
            15250, 16, 1,
            "The database name component of the object qualifier must be the name of the current database.",
            ErrorScope::Statement);
    // The type filter may be a quoted list or a bare word. 'TABLE','VIEW' and TABLE both ask for
    // tables, while 'VIEW' doesn't. 'SYSTEM TABLE' doesn't either, because the quote must stand
    // directly before the word.
    const bool wantTables = !types || types->empty() ||
                            foldText(*types).find("'table'") != std::string::npos ||
                            foldText(*types).find("table") == 0;
    if (wantTables && (!owner || owner->empty() || matches("dbo", owner, pattern))) {
        auto ref = session.catalog.findById(session.current.dbid);
        if (ref) {
            const SchemaMeta &m = session.tables.schema(session.storage.attach(*ref));
            std::vector<std::shared_ptr<const TableMeta>> ordered;
            for (const auto &[key, t] : m.tables) {
                if (matches(t->name, table, pattern))
                    ordered.push_back(t);
            }
            std::sort(ordered.begin(), ordered.end(),
                      [](const auto &a, const auto &b) { return compareText(a->name, b->name) < 0; });
            for (const auto &t : ordered)
                rows.push_back({Value(ref->name), Value(std::string("dbo")), Value(t->name),
                                Value(std::string("TABLE")), Value()});
        }
    }
    session.sendRows(cols, rows, sink);
}

// Lists each database in the catalog and ignores the arguments. The size is a fixed figure, the
// same for each database, and isn't measured.
void spDatabases(Session::Impl &session, const std::vector<Parameter> &, ResultSink &sink)
{
    const std::vector<ColumnInfo> cols = {info("DATABASE_NAME", sysname()), info("DATABASE_SIZE", i32()),
                                          info("REMARKS", var(254))};
    std::vector<std::vector<Value>> rows;
    for (const DatabaseRef &d : session.catalog.list())
        rows.push_back({Value(d.name), Value(int64_t(8192)), Value()});
    session.sendRows(cols, rows, sink);
}

// Reports the primary key columns as the ones that identify a row, in key order. A column type of
// V, in either case, gives an empty result, as does a table without a primary key.
void spSpecialColumns(Session::Impl &session, const std::vector<Parameter> &p, ResultSink &sink)
{
    const std::optional<std::string> table = param(p, "@table_name", 0);
    // The index counts unnamed arguments, so the column type is the fourth of them.
    const std::optional<std::string> colType = param(p, "@col_type", 3);
    const std::vector<ColumnInfo> cols = {info("SCOPE", i16()),     info("COLUMN_NAME", sysname()),
                                          info("DATA_TYPE", i16()), info("TYPE_NAME", sysname()),
                                          info("PRECISION", i32()), info("LENGTH", i32()),
                                          info("SCALE", i16()),     info("PSEUDO_COLUMN", i16())};
    std::vector<std::vector<Value>> rows;
    if (table && (!colType || foldText(*colType) != "v")) {
        auto ref = session.catalog.findById(session.current.dbid);
        if (ref) {
            if (auto t = session.tables.find(session.storage.attach(*ref), *table)) {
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
    session.sendRows(cols, rows, sink);
}

// Runs a statement text with its own declared parameters. The first argument is the statement, the
// second the declarations, and the rest are values; the first two are taken by position, whatever
// their names.
void spExecuteSql(Session::Impl &session, const std::vector<Parameter> &p, ResultSink &sink)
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
        // The declarations fix the number, order, types and output flags of the parameters. The
        // values are filled in afterwards, so a parameter without one keeps the default value of
        // Parameter.
        for (const DeclaredParameter &d : parseParameterDeclarations(decl)) {
            Parameter a;
            a.name = d.name;
            a.type = d.type;
            a.output = d.output;
            args.push_back(a);
        }
        for (size_t k = 2; k < p.size(); ++k) {
            const Parameter &v = p[k];
            // Values start at index 2, so an unnamed one belongs to the declaration at k - 2. A
            // name overrides that: with @a and @b declared and @b = 7, @a = 5 passed, the 7 moves
            // from slot 0 to slot 1 and the 5 from slot 1 to slot 0.
            size_t target = k - 2;
            if (!v.name.empty()) {
                for (size_t j = 0; j < args.size(); ++j) {
                    if (equalText(args[j].name, v.name) || equalText(args[j].name, "@" + v.name))
                        target = j;
                }
            }
            // There can be more values than declarations, so the index is checked before writing.
            if (target < args.size())
                args[target].value = v.value;
        }
    }
    // The statement runs on the same session as its caller. The caller's variables are copied
    // first and put back afterwards, so changes that the inner batch makes to them don't carry
    // over.
    auto saved = session.batch.variables;
    session.runBatch(statement, args, sink);
    session.batch.variables = saved;
}

} // namespace

// Picks the handler by folded name; the numbered variants share the handler of the plain name.
// False means that the name isn't known here and nothing has been sent to the sink, so the caller
// can still deal with it. True means that the handler has run to its end; a refused call leaves as
// an SqlError instead.
bool Session::Impl::runProcedure(const std::string &name, const std::vector<Parameter> &p, ResultSink &sink)
{
    const std::string n = foldText(name);
    if (n == "sp_pkeys")
        spPkeys(*this, p, sink);
    else if (n == "sp_columns" || n == "sp_columns_100" || n == "sp_columns_90")
        spColumns(*this, p, sink);
    else if (n == "sp_tables")
        spTables(*this, p, sink);
    else if (n == "sp_databases")
        spDatabases(*this, p, sink);
    else if (n == "sp_special_columns" || n == "sp_special_columns_100")
        spSpecialColumns(*this, p, sink);
    else if (n == "sp_executesql")
        spExecuteSql(*this, p, sink);
    else
        return false;
    return true;
}

} // namespace devserver
