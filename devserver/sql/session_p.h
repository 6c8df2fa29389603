#pragma once
// A session's inner state: its SQLite connection with the databases attached, the table
// definitions it has read, its options, its transaction. What each family of statements does is
// in a file of its own (queries, changes, definitions, flow, settings); the translation of
// expressions and names is in compiler.cpp.

#include "ast.h"
#include "catalog_p.h"
#include "engine.h"
#include "functions.h"
#include "sqlerror.h"
#include "sqltypes.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace devserver {
namespace sql {

struct ColumnMeta
{
    std::string name;
    TypeInfo type;
    bool nullable = true;
    bool identity = false;
    int64_t seed = 1;
    int64_t increment = 1;
    std::string defaultSql;
    int pkOrdinal = 0;
};

struct TableMeta
{
    int64_t objectId = 0;
    std::string name;
    std::string pkName;
    std::string created;
    std::vector<ColumnMeta> columns;

    int identityIndex() const;
    int columnIndex(const std::string &name) const; // -1 when missing
};

struct SchemaMeta
{
    std::map<std::string, std::shared_ptr<const TableMeta>> tables; // by folded name
    uint64_t generation = 0;
};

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
    InfoColumns
};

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

struct Source
{
    std::string alias; // the name it is referred to by
    bool aliased = false;
    std::string table;    // the table's name
    std::string sqlAlias; // its alias in the generated SQL
    std::vector<ColumnMeta> columns;
    std::vector<std::string> sqlColumns;
};

struct Scope
{
    std::vector<Source> sources;
    Scope *outer = nullptr;
};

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

struct Variable
{
    std::string name;
    TypeInfo type;
    Value value;
};

} // namespace sql

struct Session::Impl : sql::FunctionHost
{
    Impl(std::shared_ptr<Catalog> catalog, Catalog::Impl &inner, int spid);
    ~Impl() override;

    // Resets a statement (or finalizes one that is not cached) when it goes out of scope.
    struct StmtGuard
    {
        Impl &session;
        sqlite3_stmt *st;
        ~StmtGuard() { session.release(st); }
    };
    static int busyHandler(void *session, int count);

    // FunctionHost
    void raise(const sql::SqlError &error) override;
    int64_t nextIdentity(int64_t slot) override;
    std::optional<std::string> databaseName(int64_t dbid) override;
    std::optional<int64_t> databaseId(const std::string &name) override;
    std::optional<int64_t> objectId(const std::string &name) override;
    std::optional<int64_t> identCurrent(const std::string &name) override;
    sql::DateOrder dateOrder() const override { return options.dateOrder; }
    std::optional<sql::BoundTable> resolveObject(const std::string &name);

    // --- connection, databases, metadata (session.cpp) ---
    std::string attach(const DatabaseRef &db); // the schema name; throws SqlError
    void detachStale();
    const sql::SchemaMeta &schemaMeta(const std::string &schema);
    std::shared_ptr<const sql::TableMeta> findTable(const std::string &schema, const std::string &name);
    void invalidateMeta();
    sqlite3_stmt *prepare(const std::string &sqlText);
    void release(sqlite3_stmt *st);
    void finalizeCache();
    void bindValues(sqlite3_stmt *st, const std::vector<Value> &values);
    int step(sqlite3_stmt *st); // SQLITE_ROW or SQLITE_DONE; throws mapped errors
    void execSql(const std::string &sqlText, const std::vector<Value> &binds = {});
    [[noreturn]] void throwSqliteError(int rc, const std::string &context);
    void checkCancel();

    // --- translation of expressions and names (compiler.cpp) ---
    sql::BoundTable bindTable(const sql::TableName &name, sql::CompileState &cs);
    sql::Sql compileExpr(const sql::Expr &e, sql::Scope &scope, sql::CompileState &cs);
    sql::Sql compileCondition(const sql::Expr &e, sql::Scope &scope, sql::CompileState &cs);
    std::string bindValue(Value v, sql::CompileState &cs);
    sql::Sql castTo(const sql::Sql &s, const TypeInfo &to, sql::CompileState &cs);
    sql::Sql arithmetic(const std::string &op, sql::Sql a, sql::Sql b, sql::CompileState &cs);
    void unify(sql::Sql &a, sql::Sql &b, sql::CompileState &cs);
    sql::Sql compileFunction(const sql::Expr &e, sql::Scope &scope, sql::CompileState &cs);
    sql::Sql compileScalarOrAggregate(const sql::Expr &e, sql::Scope &scope, sql::CompileState &cs);
    std::string sourceFor(const sql::TableRef &ref, sql::Scope &scope, sql::CompileState &cs);
    sql::Sql resolveColumn(const sql::Expr &e, sql::Scope &scope);
    sql::Sql variableValue(const sql::Expr &e, sql::CompileState &cs);
    sql::Sql systemVariable(const sql::Expr &e, sql::CompileState &cs);

    // --- flow of control (flow.cpp) ---
    enum class Flow
    {
        Next,
        Break,
        Continue,
        Return,
        Stop
    };
    void runBatch(const std::string &text, const std::vector<Parameter> &parameters, ResultSink &sink);
    Flow runStatements(const std::vector<sql::StmtPtr> &list, ResultSink &sink);
    Flow runStatement(const sql::Stmt &s, ResultSink &sink);
    void precheck(const std::vector<sql::StmtPtr> &list);
    void execDeclare(const sql::DeclareStmt &s, ResultSink &sink);
    void execSetVariable(const sql::SetVariableStmt &s, ResultSink &sink);
    void execWaitFor(const sql::WaitForStmt &s, ResultSink &sink);
    void execExec(const sql::ExecStmt &s, ResultSink &sink);
    void execPrint(const sql::PrintStmt &s, ResultSink &sink);
    void execRaisError(const sql::RaisErrorStmt &s, ResultSink &sink);
    bool evaluateCondition(const sql::Expr &e);
    Value evaluate(const sql::Expr &e, const TypeInfo *as, TypeInfo *typeOut = nullptr);

    // --- queries (queries.cpp) ---
    sql::CompiledQuery compileSelect(const sql::Select &s, sql::Scope *outer, sql::CompileState &cs);
    // The row count of TOP (n) [PERCENT] as bound SQL; a negative count is refused (127).
    std::string compileTop(const sql::Expr &top, bool percent, sql::CompileState &cs);
    void execSelect(const sql::SelectStmt &s, ResultSink &sink);
    void streamQuery(const sql::CompiledQuery &q, const std::vector<Value> &binds, ResultSink &sink,
                     bool sendRows, uint64_t &rows);
    void readColumn(sqlite3_stmt *st, int i, const TypeInfo &type, Value &out);

    // --- changes (changes.cpp) ---
    void execInsert(const sql::InsertStmt &s, ResultSink &sink);
    void execUpdate(const sql::UpdateStmt &s, ResultSink &sink);
    void execDelete(const sql::DeleteStmt &s, ResultSink &sink);
    // Runs a compiled UPDATE or DELETE and reports the rows it changed.
    void runChange(const sql::CompiledQuery &plan, sql::CompileState &cs, uint16_t command, ResultSink &sink);
    void execTruncate(const sql::TruncateStmt &s, ResultSink &sink);
    sql::CompiledQuery compileInsertPlan(const sql::InsertStmt &s, sql::CompileState &cs,
                                         sql::BoundTable &table, std::vector<int> &identitySlots,
                                         bool &explicitIdentity);
    sql::CompiledQuery compileUpdatePlan(const sql::UpdateStmt &s, sql::CompileState &cs,
                                         sql::BoundTable &table);
    sql::CompiledQuery compileDeletePlan(const sql::DeleteStmt &s, sql::CompileState &cs,
                                         sql::BoundTable &table);

    // --- definitions (definitions.cpp) ---
    void execCreateTable(const sql::CreateTableStmt &s, ResultSink &sink);
    void execAlterTable(const sql::AlterTableStmt &s, ResultSink &sink);
    // Key and uniqueness checks (kind PK, UQ or UX) as triggers that report SQL Server's errors.
    void createKeyTriggers(const std::string &schema, const std::string &table, const std::string &kind,
                           const std::string &constraint, const std::vector<std::string> &keyColumns,
                           int64_t objectId, bool withIndex);
    bool dropKeyTriggers(const std::string &schema, const std::string &kind, const std::string &constraint,
                         int64_t objectId);
    std::string keyObjectSuffix(const std::string &kind, const std::string &constraint,
                                int64_t objectId) const;
    void checkNoDuplicates(const std::string &tableSql, const std::string &object, const std::string &index,
                           const std::vector<std::string> &keyColumns);
    std::string generatedName(const char *prefix, const std::string &table, int64_t objectId, size_t n) const;
    void writeColumns(const std::string &schema, const sql::TableMeta &table);
    std::string declaredType(const TypeInfo &t) const;
    void execDropTable(const sql::DropTableStmt &s, ResultSink &sink);
    void execCreateIndex(const sql::CreateIndexStmt &s, ResultSink &sink);
    void execDropIndex(const sql::DropIndexStmt &s, ResultSink &sink);
    void execCreateDatabase(const sql::DatabaseStmt &s, ResultSink &sink);
    void execDropDatabase(const sql::DatabaseStmt &s, ResultSink &sink);

    // --- session settings (settings.cpp) ---
    void execSetOption(const sql::SetOptionStmt &s, ResultSink &sink);

    // --- transactions (session.cpp) ---
    void implicitBegin(ResultSink &sink);
    void beginTran(ResultSink &sink);
    void commitTran(ResultSink &sink);
    void rollbackTran(ResultSink &sink);
    void noteDdl();
    // Before a statement writes to a database (dbid 0 or tempdb: the session's own temporary
    // tables): takes that database's write lock, waiting as LOCK_TIMEOUT says, and opens the
    // storage transaction of an open transaction. Throws 1222, 1205 or Cancelled.
    void prepareWrite(int dbid);
    int targetDatabase(const sql::TableName &name); // the database a statement on that table writes to
    void releaseLocks();
    void beginStatementSavepoint();
    void endStatementSavepoint(bool ok);

    // --- databases (session.cpp) ---
    bool switchDatabase(const std::string &name, ResultSink &sink, bool atLogin, bool report);
    std::optional<DatabaseRef> resolveDatabase(const std::string &name);

    // --- system views and procedures (catalogviews.cpp) ---
    void refreshViews(const sql::CompileState &cs);
    sql::BoundTable systemView(sql::SystemView view, const DatabaseRef &db);
    void fillView(sql::SystemView view, int dbid);
    bool runProcedure(const std::string &name, const std::vector<Parameter> &parameters, ResultSink &sink);
    void procPkeys(const std::vector<Parameter> &p, ResultSink &sink);
    void procColumns(const std::vector<Parameter> &p, ResultSink &sink);
    void procTables(const std::vector<Parameter> &p, ResultSink &sink);
    void procDatabases(const std::vector<Parameter> &p, ResultSink &sink);
    void procSpecialColumns(const std::vector<Parameter> &p, ResultSink &sink);
    void procExecuteSql(const std::vector<Parameter> &p, ResultSink &sink);
    void sendRows(const std::vector<ColumnInfo> &columns, const std::vector<std::vector<Value>> &rows,
                  ResultSink &sink);

    std::shared_ptr<Catalog> catalogHolder;
    Catalog::Impl &catalog;
    int spid;
    sqlite3 *db = nullptr;

    // Current database.
    int currentDbid = 1;
    std::string currentName = "master";

    struct Attachment
    {
        int dbid;
        std::string schema;
        uint64_t lastUse = 0;
    };
    std::map<int, Attachment> attached;
    uint64_t useCounter = 0;
    uint64_t seenDatabaseGeneration = 0;

    std::map<std::string, sql::SchemaMeta> meta;
    uint64_t metaGeneration = 0;

    struct CachedStatement
    {
        sqlite3_stmt *stmt = nullptr;
        bool busy = false;
    };
    std::unordered_map<std::string, CachedStatement> cache;
    std::unordered_map<sqlite3_stmt *, std::string> cacheKeys;

    struct Options
    {
        bool nocount = false;
        bool xactAbort = false;
        bool implicitTransactions = false;
        sql::DateOrder dateOrder = sql::DateOrder::MDY;
        int64_t lockTimeout = -1;
        int64_t rowcount = 0;
        int64_t textsize = 2147483647;
    } options;
    std::set<std::pair<int, int64_t>> identityInsert; // (dbid, object id)

    int tranCount = 0;
    bool storageTransaction = false; // BEGIN sent to SQLite: at the transaction's first write
    uint64_t tranCounter = 0;
    bool ddlInTransaction = false;
    std::vector<std::string> savepoints;
    std::string transactionName;

    // Batch state.
    std::map<std::string, sql::Variable> variables; // by folded name
    int64_t rowCount = 0;
    int lastError = 0;
    std::optional<int64_t> lastIdentity;
    std::optional<sql::SqlError> pendingError;
    std::string nowDateTime;  // GETDATE() of the running statement
    std::string nowDateTime2; // SYSDATETIME()
    std::string utcDateTime;

    // Identity values handed out by the running INSERT.
    struct IdentitySlot
    {
        int64_t next = 0;
        int64_t increment = 1;
        bool used = false;
    };
    std::vector<IdentitySlot> identitySlots;

    // Cancelling.
    std::atomic<bool> cancelFlag{false};
    std::mutex cancelMutex;
    std::condition_variable cancelWake;
    std::mutex dbMutex; // guards db against interrupt() during close
};

} // namespace devserver
