#pragma once
// A session's inner state, each part owned by what keeps it: the SQLite connection and its
// attached databases (storage), the table definitions read from them, the transaction and its
// locks, the SET options, what a batch keeps between its statements, the cancel request.
//
// Session::Impl ties them together and runs the statements; what each family of statements does
// is in a file of its own (queries, changes, definitions, flow, settings, system views and
// procedures); names and expressions are translated in names.cpp and expressions.cpp, built-in
// functions through their table (builtins.h).

#include "ast.h"
#include "batchstate.h"
#include "cancellation.h"
#include "catalog_p.h"
#include "engine.h"
#include "functions.h"
#include "settings.h"
#include "sqlerror.h"
#include "storage.h"
#include "tabledefinitions.h"
#include "transaction.h"
#include "translation_p.h"

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

struct Session::Impl : sql::FunctionHost
{
    Impl(std::shared_ptr<Catalog> catalog, Catalog::Impl &inner, int spid);
    ~Impl() override;

    // FunctionHost
    void raise(const sql::SqlError &error) override { storage.raise(error); }
    int64_t nextIdentity(int64_t slot) override { return batch.identities.next(slot); }
    std::optional<std::string> databaseName(int64_t dbid) override;
    std::optional<int64_t> databaseId(const std::string &name) override;
    std::optional<int64_t> objectId(const std::string &name) override;
    std::optional<int64_t> identCurrent(const std::string &name) override;
    sql::DateOrder dateOrder() const override { return settings.dateOrder; }
    const ServerProfile &serverProfile() const override { return profile(); }

    const ServerProfile &profile() const { return *catalog.profile; }

    // --- what the session views show of it (session.cpp) ---
    // Its entry in the server's session list: the running statement's name (null: unchanged),
    // @@TRANCOUNT, the SET options shown, the current database.
    void publishActivity(const char *command);

    // --- databases (session.cpp) ---
    bool switchDatabase(const std::string &name, ResultSink &sink, bool atLogin, bool report);
    std::optional<DatabaseRef> resolveDatabase(const std::string &name);
    // The database a statement on that table writes to (0: the session's temporary tables).
    int targetDatabase(const sql::TableName &name);

    // --- names (names.cpp) ---
    sql::BoundTable bindTable(const sql::TableName &name, sql::CompileState &cs);
    std::string sourceFor(const sql::TableRef &ref, sql::Scope &scope, sql::CompileState &cs);
    sql::Sql resolveColumn(const sql::Expr &e, sql::Scope &scope);
    // A table named by a text, as OBJECT_ID and IDENT_CURRENT take it.
    std::optional<sql::BoundTable> resolveObject(const std::string &name);

    // --- expressions (expressions.cpp) ---
    sql::Sql compileExpr(const sql::Expr &e, sql::Scope &scope, sql::CompileState &cs);
    sql::Sql compileCondition(const sql::Expr &e, sql::Scope &scope, sql::CompileState &cs);
    sql::Sql compilePredicate(const sql::Expr &e, sql::Scope &scope, sql::CompileState &cs);
    sql::Sql compileCast(const sql::Expr &e, sql::Scope &scope, sql::CompileState &cs);
    sql::Sql compileCase(const sql::Expr &e, sql::Scope &scope, sql::CompileState &cs);
    sql::Sql variableValue(const sql::Expr &e, sql::CompileState &cs);
    sql::Sql systemVariable(const sql::Expr &e, sql::CompileState &cs);
    // A call of a built-in function, through its row of the function table (builtins.cpp).
    sql::Sql compileFunction(const sql::Expr &e, sql::Scope &scope, sql::CompileState &cs);
    // An expression's value now: converted to *as when given; its type into *typeOut.
    Value evaluate(const sql::Expr &e, const TypeInfo *as, TypeInfo *typeOut = nullptr);
    bool evaluateCondition(const sql::Expr &e);

    // --- batches and flow of control (flow.cpp) ---
    enum class Flow
    {
        Next,
        Break,
        Continue,
        Return,
        Stop
    };
    void runBatch(const std::string &text, const std::vector<Parameter> &parameters, ResultSink &sink);
    // Translates the queries and changes at the batch's start, as SQL Server compiles a batch
    // before it runs: their compile errors stop the batch before anything runs.
    void precheck(const std::vector<sql::StmtPtr> &list);
    Flow runStatements(const std::vector<sql::StmtPtr> &list, ResultSink &sink);
    Flow runStatement(const sql::Stmt &s, ResultSink &sink);
    void execTransactionStatement(const sql::TranStmt &s, ResultSink &sink);
    void execDeclare(const sql::DeclareStmt &s, ResultSink &sink);
    void execSetVariable(const sql::SetVariableStmt &s, ResultSink &sink);
    void execWaitFor(const sql::WaitForStmt &s, ResultSink &sink);
    void execExec(const sql::ExecStmt &s, ResultSink &sink);
    void execPrint(const sql::PrintStmt &s, ResultSink &sink);
    void execRaisError(const sql::RaisErrorStmt &s, ResultSink &sink);

    // --- queries (queries.cpp) ---
    sql::CompiledQuery compileSelect(const sql::Select &s, sql::Scope *outer, sql::CompileState &cs);
    void checkGrouping(const sql::QuerySpec &qs, const std::vector<sql::Sql> &items,
                       const std::vector<std::string> &names,
                       const std::vector<const sql::SelectItem *> &origins,
                       const std::vector<std::string> &owners, const std::vector<std::string> &grouped,
                       sql::Scope &scope);
    std::string orderBy(const sql::Select &sel, const std::vector<std::string> &outputNames, size_t columns,
                        sql::Scope &scope, sql::CompileState &cs);
    // The row count of TOP (n) [PERCENT] as bound SQL; a negative count is refused (127).
    std::string compileTop(const sql::Expr &top, bool percent, sql::CompileState &cs);
    void execSelect(const sql::SelectStmt &s, ResultSink &sink);
    void streamQuery(const sql::CompiledQuery &q, const std::vector<Value> &binds, ResultSink &sink,
                     bool sendRows, uint64_t &rows);
    // A column of a row read back from SQLite as a value of its SQL Server type.
    void readColumn(sqlite3_stmt *st, int i, const TypeInfo &type, Value &out);
    // Sends rows made by the server itself as one result set.
    void sendRows(const std::vector<ColumnInfo> &columns, const std::vector<std::vector<Value>> &rows,
                  ResultSink &sink);

    // --- changes (changes.cpp) ---
    void execInsert(const sql::InsertStmt &s, ResultSink &sink);
    void execUpdate(const sql::UpdateStmt &s, ResultSink &sink);
    void execDelete(const sql::DeleteStmt &s, ResultSink &sink);
    // Runs a compiled UPDATE or DELETE and reports the rows it changed.
    void runChange(const sql::CompiledQuery &plan, sql::CompileState &cs, uint16_t command, ResultSink &sink);
    void execTruncate(const sql::TruncateStmt &s, ResultSink &sink);
    // Where the VALUES of an INSERT plan come from when they are not constants: the scope their
    // names are bound in, and the FROM clause (with its WHERE) that gives one row each.
    struct InsertRows
    {
        sql::Scope *scope;
        std::string from;
    };
    sql::CompiledQuery compileInsertPlan(const sql::InsertStmt &s, sql::CompileState &cs,
                                         sql::BoundTable &table, std::vector<int> &identitySlots,
                                         bool &explicitIdentity, const InsertRows *rows = nullptr);
    // Runs an INSERT plan, handing out identity values; the rows inserted.
    uint64_t runInsert(const sql::CompiledQuery &plan, sql::CompileState &cs, const sql::BoundTable &table,
                       const std::vector<int> &identitySlots, bool explicitIdentity);
    // UPDATE's SET list as SQLite's, each value converted to its column as an assignment does.
    std::string compileSets(const std::vector<sql::SetClause> &sets, const sql::BoundTable &table,
                            sql::Scope &scope, sql::CompileState &cs);
    void execMerge(const sql::MergeStmt &s, ResultSink &sink);
    sql::CompiledQuery compileUpdatePlan(const sql::UpdateStmt &s, sql::CompileState &cs,
                                         sql::BoundTable &table);
    sql::CompiledQuery compileDeletePlan(const sql::DeleteStmt &s, sql::CompileState &cs,
                                         sql::BoundTable &table);

    // --- definitions (definitions.cpp) ---
    void execCreateTable(const sql::CreateTableStmt &s, ResultSink &sink);
    void execAlterTable(const sql::AlterTableStmt &s, ResultSink &sink);
    void execDropTable(const sql::DropTableStmt &s, ResultSink &sink);
    void execCreateIndex(const sql::CreateIndexStmt &s, ResultSink &sink);
    void execDropIndex(const sql::DropIndexStmt &s, ResultSink &sink);
    void execCreateDatabase(const sql::DatabaseStmt &s, ResultSink &sink);
    void execDropDatabase(const sql::DatabaseStmt &s, ResultSink &sink);
    // The name of a constraint the statement did not name: PK__table__1A2B3C4D5E6F7A8B.
    std::string generatedName(const char *prefix, const std::string &table, int64_t objectId, size_t n) const;

    // --- session settings (settings.cpp) ---
    void execSetOption(const sql::SetOptionStmt &s, ResultSink &sink);

    // --- system views and procedures (systemviews.cpp, procedures.cpp) ---
    sql::BoundTable systemView(sql::SystemView view, const DatabaseRef &db);
    // Fills the session's copies of the views a statement reads, just before it runs.
    void refreshViews(const sql::CompileState &cs);
    void fillView(sql::SystemView view, int dbid);
    // False for a name that is not a system procedure of this server.
    bool runProcedure(const std::string &name, const std::vector<Parameter> &parameters, ResultSink &sink);

    std::shared_ptr<Catalog> catalogHolder;
    Catalog::Impl &catalog;
    const int spid;
    std::string loginDatabase; // where a reset returns to
    bool listed = false;       // in the server's session list (from the login on)
    // What the session list shows of it now, so that it is changed only when something changed.
    struct Published
    {
        const char *command = nullptr; // of this request; null before its first named statement
        int dbid = 0;
        int tranCount = 0;
        int64_t textSize = 0;
        int64_t lockTimeout = 0;
        sql::DateOrder dateOrder = sql::DateOrder::MDY;
        bool operator==(const Published &) const = default;
    } published;

    sql::Cancellation cancellation;
    sql::SessionSettings settings;
    sql::CurrentDatabase current;
    sql::Storage storage;
    sql::TableDefinitions tables;
    sql::Transaction transaction;
    sql::BatchState batch;
};

} // namespace devserver
