#pragma once
// What the translation of T-SQL into SQLite's SQL works with: translated expressions and their
// SQL Server types, the tables and sources names are bound to, and the helpers every family of
// statements shares with the expression compiler.

#include "engine.h"
#include "sqltypes.h"
#include "tabledefinitions.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace devserver::sql {

enum class SystemView
{
    None,
    SysDatabases,
    Databases,
    SysObjects,
    Objects,
    Tables,
    Columns,
    InfoTables,
    InfoColumns,
    SysProcesses, // master..sysprocesses, sys.sysprocesses
    ExecSessions  // sys.dm_exec_sessions
};

// A table a name was bound to: a table of a database, a temporary table, or a catalog view.
struct BoundTable
{
    SystemView view = SystemView::None;
    int dbid = 0;
    std::string dbName;
    std::string schema;   // the SQLite schema: "main" for temporary tables, "zd<dbid>" otherwise
    std::string sqlTable; // "zd5"."t"
    std::shared_ptr<const TableMeta> meta;
    std::vector<ColumnMeta> columns;
    std::string name;     // the table's own name
    std::string fullName; // db.dbo.t, as messages name it
};

// A translated expression.
struct Sql
{
    std::string text;
    TypeInfo type;
    bool nullable = true;
    bool ci = false;      // compares through the collation already
    bool boolean = false; // a condition, not a value
    bool nullLiteral = false;
    bool identity = false;  // a plain reference to an identity column
    std::string columnName; // a plain column reference: its name as written
};

// A table, view or derived table of a FROM clause.
struct Source
{
    std::string alias; // the name it is referred to by
    bool aliased = false;
    std::string table;    // the table's name
    std::string sqlAlias; // its alias in the generated SQL
    std::vector<ColumnMeta> columns;
    std::vector<std::string> sqlColumns;
};

// The sources a column name may refer to, inner query first.
struct Scope
{
    std::vector<Source> sources;
    Scope *outer = nullptr;
};

// What the translation of one statement collects.
struct CompileState
{
    std::vector<Value> binds;
    std::set<std::pair<SystemView, int>> views; // to refresh before the statement runs
    int aliasCounter = 0;
};

struct CompiledQuery
{
    std::string sql;
    std::vector<ColumnInfo> columns;
    std::vector<bool> ci;
    std::vector<std::string> assignTo; // SELECT @v = ...: the variables, in column order
};

std::string quoteText(const std::string &s); // an SQLite string literal
std::string code(const TypeInfo &t);         // the type's code, as zd_cast takes it
std::string collated(const Sql &s);          // compared through SQL Server's collation
// A value bound to the statement: its parameter's name in the SQL ("?3").
std::string bindValue(Value v, CompileState &cs);
// A text value bound to the statement, comparing through the collation.
Sql boundText(const std::string &v, int length, CompileState &cs);
ColumnMeta columnOf(const std::string &name, const TypeInfo &type, bool nullable);
int64_t parseInt64(const std::string &text, bool &ok);
std::string joinNames(const std::vector<std::string> &names); // a.b.c

// --- types and operators (operators.cpp) ---

enum class Family
{
    Char,
    Integer,
    Decimal,
    Float,
    DateTime,
    Binary
};
Family family(const TypeInfo &t);
bool numericFamily(Family f);
// Whether a value of one type mixes with another without a conversion (same family, or numbers).
bool mixes(const TypeInfo &a, const TypeInfo &b);

TypeInfo higher(const TypeInfo &a, const TypeInfo &b); // the type of higher precedence, widened
TypeInfo decimalType(int precision, int scale);        // capped at 38 digits as SQL Server caps it
Sql castTo(const Sql &s, const TypeInfo &to);
// Converts a value to the type when it does not mix with it; NULL stays as it is.
Sql convertedTo(const Sql &s, const TypeInfo &to);
// Brings two operands of a comparison to one type as SQL Server does.
void unify(Sql &a, Sql &b);
// a op b for + - * / % & | ^, with SQL Server's result types and checks.
Sql arithmetic(const std::string &op, Sql a, Sql b);
Sql boolean(std::string text);

} // namespace devserver::sql
