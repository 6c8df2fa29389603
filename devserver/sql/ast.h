#pragma once
// The parsed form of a T-SQL batch.

#include "engine.h"

#include <memory>
#include <string>
#include <vector>

namespace devserver::sql {

struct Select;
struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;

enum class ExprKind
{
    Null,
    Integer,
    Decimal,
    Float,
    String,
    Bytes,          // literals; text holds the literal as written (hex digits for bytes)
    Column,         // names: the parts as written
    Variable,       // @name
    SystemVariable, // @@NAME (upper case)
    Unary,          // op in text: "-", "+", "~"
    Binary,         // "+", "-", "*", "/", "%", "&", "|", "^"
    Compare,        // "=", "<>", "<", ">", "<=", ">="
    And,
    Or,
    Not,
    IsNull,   // negated: IS NOT NULL
    Like,     // value, pattern[, escape]
    Between,  // value, low, high
    InList,   // value, items...
    InSelect, // value; select
    Exists,   // select
    Subquery, // scalar subquery; select
    Function, // text: upper-case name; args; distinct; star for COUNT(*)
    Cast,     // args[0] value, args[1] style (CONVERT) or none; castType
    Case,     // hasOperand: args[0] operand; then when/then pairs; hasElse: last arg
};

// OVER (PARTITION BY ... ORDER BY ...) of a window function.
struct Window
{
    std::vector<ExprPtr> partitionBy;
    std::vector<std::pair<ExprPtr, bool>> orderBy; // expression, descending
};

struct Expr
{
    ExprKind kind = ExprKind::Null;
    std::string text;
    std::vector<std::string> names;
    bool unicode = false;
    bool negated = false;
    bool distinct = false;
    bool star = false;
    bool hasOperand = false;
    bool hasElse = false;
    bool tryCast = false;
    TypeInfo castType;
    std::vector<ExprPtr> args;
    std::shared_ptr<Select> select;
    std::shared_ptr<Window> over;
    std::shared_ptr<Window> withinGroup; // STRING_AGG(...) WITHIN GROUP (ORDER BY ...)
    int line = 1;
    std::string nearText; // the first token's text, for messages
};

struct TableName
{
    std::vector<std::string> parts; // as written: [server.][db.][schema.]name (empty for "db..t")
    std::string written;            // "db.dbo.t" for messages
    int line = 1;
    const std::string &name() const { return parts.back(); }
};

struct TableRef
{
    enum Kind
    {
        Named,
        Derived,
        Join,
        Function // a table-valued function: STRING_SPLIT(...)
    } kind = Named;
    TableName table; // also the function's name as written
    std::vector<ExprPtr> arguments;
    std::string alias;
    std::shared_ptr<Select> derived;
    std::string joinType; // INNER, LEFT, RIGHT, FULL, CROSS
    std::unique_ptr<TableRef> left, right;
    ExprPtr on;
};
using TableRefPtr = std::unique_ptr<TableRef>;

struct SelectItem
{
    ExprPtr expr;
    std::string alias;
    bool hasAlias = false;
    bool star = false;
    std::vector<std::string> starQualifier;
    std::string variable; // SELECT @v = expr
};

struct QuerySpec
{
    bool distinct = false;
    ExprPtr top;
    bool topPercent = false;
    std::vector<SelectItem> items;
    std::vector<TableRefPtr> from;
    ExprPtr where;
    std::vector<ExprPtr> groupBy;
    ExprPtr having;
};

struct OrderItem
{
    ExprPtr expr;
    bool desc = false;
};

struct Select
{
    std::vector<QuerySpec> parts;
    std::vector<std::string> setOps; // between parts: UNION, UNION ALL, EXCEPT, INTERSECT
    std::vector<OrderItem> orderBy;
    ExprPtr offset;
    ExprPtr fetch;
    int line = 1;
};

enum class StmtKind
{
    Select,
    Insert,
    Update,
    Delete,
    Truncate,
    Merge,
    CreateTable,
    AlterTable,
    DropTable,
    CreateIndex,
    DropIndex,
    CreateDatabase,
    DropDatabase,
    Use,
    SetOption,
    SetVariable,
    Declare,
    BeginTran,
    CommitTran,
    RollbackTran,
    SaveTran,
    WaitFor,
    Exec,
    If,
    While,
    Block,
    Break,
    Continue,
    Return,
    Print,
    RaisError,
};

struct Stmt
{
    explicit Stmt(StmtKind k) : kind(k) {}
    virtual ~Stmt() = default;
    StmtKind kind;
    int line = 1;
};

struct SelectStmt : Stmt
{
    SelectStmt() : Stmt(StmtKind::Select) {}
    std::shared_ptr<Select> select;
};

struct InsertStmt : Stmt
{
    InsertStmt() : Stmt(StmtKind::Insert) {}
    TableName target;
    std::vector<std::string> columns;
    std::vector<std::vector<ExprPtr>> values;
    std::shared_ptr<Select> select;
    bool defaultValues = false;
};

struct SetClause
{
    std::vector<std::string> column; // parts as written
    std::string variable;            // SET @v = ... inside UPDATE
    std::string op = "=";
    ExprPtr value;
};

struct UpdateStmt : Stmt
{
    UpdateStmt() : Stmt(StmtKind::Update) {}
    ExprPtr top;
    TableName target;
    std::vector<SetClause> sets;
    std::vector<TableRefPtr> from;
    ExprPtr where;
};

struct DeleteStmt : Stmt
{
    DeleteStmt() : Stmt(StmtKind::Delete) {}
    ExprPtr top;
    TableName target;
    std::vector<TableRefPtr> from;
    ExprPtr where;
};

// One WHEN clause of MERGE.
struct MergeClause
{
    enum When
    {
        Matched,
        NotMatchedByTarget,
        NotMatchedBySource
    } when = Matched;
    ExprPtr condition; // WHEN ... AND condition
    enum Action
    {
        Update,
        Delete,
        Insert
    } action = Update;
    std::vector<SetClause> sets; // UPDATE SET
    InsertStmt insert;           // INSERT: its columns and one row of VALUES, or DEFAULT VALUES
};

struct MergeStmt : Stmt
{
    MergeStmt() : Stmt(StmtKind::Merge) {}
    TableName target;
    std::string targetAlias;
    TableRefPtr source;
    ExprPtr on;
    std::vector<MergeClause> clauses;
};

struct TruncateStmt : Stmt
{
    TruncateStmt() : Stmt(StmtKind::Truncate) {}
    TableName target;
};

struct ColumnDef
{
    std::string name;
    TypeInfo type;
    bool nullSpecified = false;
    bool nullable = true;
    bool identity = false;
    int64_t seed = 1;
    int64_t increment = 1;
    std::string defaultSql; // "(getdate())", "((0))"
    bool primaryKey = false;
    std::string constraintName;
};

struct CreateTableStmt : Stmt
{
    CreateTableStmt() : Stmt(StmtKind::CreateTable) {}
    TableName table;
    std::vector<ColumnDef> columns;
    std::vector<std::string> primaryKey; // table constraint columns, as written
    std::string primaryKeyName;
    int primaryKeyCount = 0; // PRIMARY KEY clauses seen
    std::vector<std::pair<std::string, std::vector<std::string>>>
        uniques; // UNIQUE constraints: name (or empty), columns
};

struct AlterTableStmt : Stmt
{
    enum Action
    {
        AddColumns,
        DropColumns,
        AlterColumn,
        AddPrimaryKey,
        AddUnique,
        AddDefault,
        DropConstraint
    };
    AlterTableStmt() : Stmt(StmtKind::AlterTable) {}
    TableName table;
    Action action = AddColumns;
    std::vector<ColumnDef> columns; // ADD, ALTER COLUMN
    std::vector<std::string> names; // DROP COLUMN, PRIMARY KEY columns, DEFAULT ... FOR column
    std::string constraintName;
    std::string defaultSql;
};

struct DropTableStmt : Stmt
{
    DropTableStmt() : Stmt(StmtKind::DropTable) {}
    bool ifExists = false;
    std::vector<TableName> tables;
};

struct CreateIndexStmt : Stmt
{
    CreateIndexStmt() : Stmt(StmtKind::CreateIndex) {}
    bool unique = false;
    std::string name;
    TableName table;
    std::vector<std::string> columns;
};

struct DropIndexStmt : Stmt
{
    DropIndexStmt() : Stmt(StmtKind::DropIndex) {}
    std::string name;
    TableName table;
};

struct DatabaseStmt : Stmt
{
    explicit DatabaseStmt(StmtKind k) : Stmt(k) {}
    bool ifExists = false;
    std::vector<std::string> names;
};

struct UseStmt : Stmt
{
    UseStmt() : Stmt(StmtKind::Use) {}
    std::string database;
};

struct SetOptionStmt : Stmt
{
    SetOptionStmt() : Stmt(StmtKind::SetOption) {}
    std::vector<std::string> options; // upper case
    std::string value;                // ON, OFF, a number, a word
    ExprPtr valueExpr;                // for numeric options given as a variable
    TableName table;                  // IDENTITY_INSERT
};

struct SetVariableStmt : Stmt
{
    SetVariableStmt() : Stmt(StmtKind::SetVariable) {}
    std::string variable;
    std::string op = "=";
    ExprPtr value;
};

struct VariableDecl
{
    std::string name;
    TypeInfo type;
    ExprPtr init;
};

struct DeclareStmt : Stmt
{
    DeclareStmt() : Stmt(StmtKind::Declare) {}
    std::vector<VariableDecl> variables;
};

struct TranStmt : Stmt
{
    explicit TranStmt(StmtKind k) : Stmt(k) {}
    std::string name;
};

struct WaitForStmt : Stmt
{
    WaitForStmt() : Stmt(StmtKind::WaitFor) {}
    bool delay = true;
    ExprPtr value;
};

struct ExecArg
{
    std::string name; // "@table_name" or empty
    ExprPtr value;    // null for DEFAULT
    bool output = false;
};

struct ExecStmt : Stmt
{
    ExecStmt() : Stmt(StmtKind::Exec) {}
    std::vector<std::string> procedure; // parts
    std::string written;
    std::vector<ExecArg> args;
    ExprPtr dynamicSql; // EXEC ('...')
    std::string returnVariable;
};

struct IfStmt : Stmt
{
    IfStmt() : Stmt(StmtKind::If) {}
    ExprPtr condition;
    StmtPtr then;
    StmtPtr otherwise;
};

struct WhileStmt : Stmt
{
    WhileStmt() : Stmt(StmtKind::While) {}
    ExprPtr condition;
    StmtPtr body;
};

struct BlockStmt : Stmt
{
    BlockStmt() : Stmt(StmtKind::Block) {}
    std::vector<StmtPtr> body;
};

struct PrintStmt : Stmt
{
    PrintStmt() : Stmt(StmtKind::Print) {}
    ExprPtr value;
};

struct RaisErrorStmt : Stmt
{
    RaisErrorStmt() : Stmt(StmtKind::RaisError) {}
    std::vector<ExprPtr> args; // message, severity, state, arguments...
};

struct SimpleStmt : Stmt
{
    explicit SimpleStmt(StmtKind k) : Stmt(k) {}
};

} // namespace devserver::sql
