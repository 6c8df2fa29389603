// MERGE: the source read once, every row's clause decided before anything changes, then the
// updates and deletes of matched and unmatched target rows, then the inserts of unmatched source
// rows, all as one statement.

#include "collation.h"
#include "keys.h"
#include "session_p.h"
#include "sqlitename.h"
#include "statements_p.h"

namespace devserver {

using namespace sql;

namespace {

const auto q = sqliteName;

const char *const SourceTable = "main.__zd_merge_source";
// The clause column holds an index into the statement's clause list and stays NULL until a clause
// takes the row.
const char *const MatchTable = "main.__zd_merge_match";    // target row, source row, clause
const char *const OrphanTable = "main.__zd_merge_orphans"; // target rows no source row matches, clause

// The statement's own tables, gone again when it ends.
struct ScratchTables
{
    Storage &storage;
    // Dropping first as well clears leftovers of the same names, which would make the CREATE TABLE
    // statements fail.
    ScratchTables(Storage &s) : storage(s) { drop(); }
    ~ScratchTables() { drop(); }
    void drop()
    {
        for (const char *t : {SourceTable, MatchTable, OrphanTable})
            storage.execQuietly(std::string("DROP TABLE IF EXISTS ") + t);
    }
};

} // namespace

// Works in passes over scratch tables: copy the source, pair the rows, mark each pair or orphan
// with its clause, then write. The marking pass has to finish before the first write, or a
// condition could read values that an earlier clause has already changed.
void Session::Impl::execMerge(const MergeStmt &s, ResultSink &sink)
{
    transaction.beginImplicitly(sink);
    transaction.prepareWrite(targetDatabase(s.target));
    CompileState targetCs;
    BoundTable bt = bindTable(s.target, targetCs);
    if (bt.view != SystemView::None)
        throw SqlError(4406, 16, 1,
                       "Update or insert of view or function '" + s.target.written +
                           "' failed because it contains a derived or constant field.",
                       ErrorScope::Statement);
    transaction.prepareWrite(bt.dbid);
    const TableMeta &t = *bt.meta;

    // The source as it is before the statement changes anything.
    Scope readScope;
    // Bound values belong to one SQL text, so each statement compiled here has a CompileState of
    // its own, and run binds from the one it is given.
    CompileState sourceCs;
    const std::string readFrom = sourceFor(*s.source, readScope, sourceCs);
    // Compiling may have bound system views; they are refreshed after compiling and before the SQL
    // that reads them runs. The same order is kept for each compiled statement below.
    refreshViews(sourceCs);
    const Source read = readScope.sources.back();

    // The savepoint is declared before the scratch tables, so when an error leaves this function
    // the tables are dropped first and the savepoint ends after them. commit is reached once all
    // passes have succeeded.
    StatementSavepoint savepoint(storage);
    ScratchTables scratch(storage);
    {
        std::string ddl;
        std::string list;
        // The copy's columns are called c1, c2, ... by position, so source column names that
        // repeat cannot clash in the CREATE TABLE.
        for (size_t i = 0; i < read.columns.size(); ++i) {
            ddl +=
                (i ? ", " : "") + q("c" + std::to_string(i + 1)) + " " + declaredType(read.columns[i].type);
            list += (i ? ", " : "") + q(read.sqlAlias) + "." + q(read.sqlColumns[i]);
        }
        // zd_row names each source row (SQLite's UPDATE ... FROM shows no rowid of the FROM tables).
        storage.exec(std::string("CREATE TABLE ") + SourceTable + " (zd_row INTEGER PRIMARY KEY, " + ddl +
                     ")");
        // NULL for an INTEGER PRIMARY KEY makes SQLite assign the number, which gives each copied
        // row its zd_row.
        Statement st(storage, std::string("INSERT INTO ") + SourceTable + " SELECT NULL, " + list + " FROM " +
                                  readFrom);
        st.bind(sourceCs.binds);
        st.step();
    }

    // How the statement's expressions see the target: under its own alias or table name, while the
    // generated SQL calls it zd_target throughout. The fixed alias lets the SQL pieces below be
    // written by hand.
    Source target;
    target.alias = s.targetAlias.empty() ? s.target.name() : s.targetAlias;
    // With an alias given, resolveColumn no longer accepts the table's own name as a qualifier.
    target.aliased = !s.targetAlias.empty();
    target.table = t.name;
    target.sqlAlias = "zd_target";
    target.columns = t.columns;
    for (const ColumnMeta &c : t.columns)
        target.sqlColumns.push_back(c.name);
    // The names stay those of the original source, but sqlColumns points at the copy. The two
    // lists run in parallel: the third source column is read as c3.
    Source source;
    source.alias = read.alias;
    source.aliased = read.aliased;
    source.table = read.table;
    source.sqlAlias = "zd_source";
    source.columns = read.columns;
    for (size_t i = 0; i < read.columns.size(); ++i)
        source.sqlColumns.push_back("c" + std::to_string(i + 1));
    // Limits what a clause may name. A column of a side left out of the scope fails to resolve and
    // ends in an error.
    auto scopeOf = [&](bool withTarget, bool withSource) {
        Scope scope;
        if (withTarget)
            scope.sources.push_back(target);
        if (withSource)
            scope.sources.push_back(source);
        return scope;
    };
    const std::string targetFrom = bt.sqlTable + " AS " + q(target.sqlAlias);
    const std::string sourceFrom = std::string(SourceTable) + " AS " + q(source.sqlAlias);
    auto run = [&](const std::string &sql, const CompileState &cs) {
        Statement st(storage, sql);
        st.bind(cs.binds);
        st.step();
        // SQLite's count for the INSERT, UPDATE or DELETE that has just run; it must be read
        // before another one replaces it.
        return static_cast<uint64_t>(sqlite3_changes64(storage.connection()));
    };

    // Which target row each source row matches.
    storage.exec(std::string("CREATE TABLE ") + MatchTable + " (trow INTEGER, srow INTEGER, clause INTEGER)");
    {
        CompileState cs;
        Scope both = scopeOf(true, true);
        const std::string on = compileCondition(*s.on, both, cs).text;
        refreshViews(cs);
        // The join leaves one row for each pair that meets ON. A condition that comes out as NULL
        // makes no pair.
        run(std::string("INSERT INTO ") + MatchTable +
                " SELECT zd_target.rowid, zd_source.zd_row, NULL FROM " + targetFrom + ", " + sourceFrom +
                " WHERE " + on,
            cs);
    }
    bool matched = false, bySource = false;
    for (const MergeClause &c : s.clauses) {
        matched = matched || c.when == MergeClause::Matched;
        bySource = bySource || c.when == MergeClause::NotMatchedBySource;
    }
    // Duplicates matter when a clause would change matched rows; with none, several source rows
    // may share a target row. If source rows 1 and 2 both match target row 7, trow 7 occurs twice
    // and the statement stops here, before any target row has changed.
    if (matched) {
        Statement st(storage, std::string("SELECT 1 FROM ") + MatchTable +
                                  " GROUP BY trow HAVING count(*) > 1 LIMIT 1");
        if (st.step())
            throw SqlError(
                8672, 16, 1,
                "The MERGE statement attempted to UPDATE or DELETE the same row more than once. This "
                "happens when a target row matches more than one source row. A MERGE statement cannot "
                "UPDATE/DELETE the same row of the target table multiple times. Refine the ON clause to "
                "ensure a target row matches at most one source row, or use the GROUP BY clause to group "
                "the source rows.",
                ErrorScope::Statement);
    }
    if (bySource) {
        storage.exec(std::string("CREATE TABLE ") + OrphanTable + " (trow INTEGER, clause INTEGER)");
        // trow is filled from rowid and is never NULL; a NULL in that list would make NOT IN
        // reject every row.
        storage.exec(std::string("INSERT INTO ") + OrphanTable + " SELECT rowid, NULL FROM " + bt.sqlTable +
                     " WHERE rowid NOT IN (SELECT trow FROM " + MatchTable + ")");
    }

    // Each row takes the first clause whose condition it meets, decided on the rows as they are.
    for (size_t k = 0; k < s.clauses.size(); ++k) {
        const MergeClause &c = s.clauses[k];
        // Clauses for unmatched source rows have no marks in these tables; the last loop picks
        // their rows directly.
        if (c.when == MergeClause::NotMatchedByTarget)
            continue;
        const bool isMatch = c.when == MergeClause::Matched;
        const std::string rows = isMatch ? MatchTable : OrphanTable;
        // Rows already marked are left alone, which is what makes the first fitting clause win. If
        // clause 0 takes 3 of 10 rows, an unconditional clause 1 takes the other 7.
        std::string sql = "UPDATE " + rows + " SET clause = " + std::to_string(k) + " WHERE clause IS NULL";
        CompileState cs;
        if (c.condition) {
            Scope scope = scopeOf(true, isMatch);
            const std::string condition = compileCondition(*c.condition, scope, cs).text;
            refreshViews(cs);
            // The subquery goes back from the marked row to its target row, and for a match to its
            // source row, to test the condition on exactly that pair.
            sql += " AND EXISTS (SELECT 1 FROM " + targetFrom +
                   (isMatch ? ", " + sourceFrom : std::string()) + " WHERE zd_target.rowid = " + rows +
                   ".trow" + (isMatch ? " AND zd_source.zd_row = " + rows + ".srow" : std::string()) +
                   " AND (" + condition + "))";
        }
        run(sql, cs);
    }

    uint64_t changed = 0;
    for (size_t k = 0; k < s.clauses.size(); ++k) {
        const MergeClause &c = s.clauses[k];
        if (c.when == MergeClause::NotMatchedByTarget)
            continue;
        const bool isMatch = c.when == MergeClause::Matched;
        const std::string rows = isMatch ? MatchTable : OrphanTable;
        const std::string clause = std::to_string(k);
        CompileState cs;
        // A delete needs nothing but the marked rowids, so it compiles no expression and its
        // CompileState stays empty.
        if (c.action == MergeClause::Delete) {
            changed += run("DELETE FROM " + bt.sqlTable + " WHERE rowid IN (SELECT trow FROM " + rows +
                               " WHERE clause = " + clause + ")",
                           cs);
            continue;
        }
        Scope scope = scopeOf(true, isMatch);
        const std::string sets = compileSets(c.sets, bt, scope, cs);
        refreshViews(cs);
        // The marks join the target to its source row. For matched rows the duplicate check above
        // leaves one mark per target row, so no row has two candidate sets of values.
        const std::string from =
            isMatch
                ? " FROM " + sourceFrom + ", " + rows +
                      " AS zd_rows WHERE zd_rows.trow = zd_target.rowid AND zd_rows.srow = zd_source.zd_row"
                : " FROM " + rows + " AS zd_rows WHERE zd_rows.trow = zd_target.rowid";
        changed +=
            run("UPDATE " + targetFrom + " SET " + sets + from + " AND zd_rows.clause = " + clause, cs);
    }

    // Source rows that matched nothing, last: a row inserted now is no row of the clauses above.
    for (const MergeClause &c : s.clauses) {
        if (c.when != MergeClause::NotMatchedByTarget)
            continue;
        CompileState cs;
        Scope scope = scopeOf(false, true);
        // The pairs are still those found at the start. A source row whose target was deleted
        // above still counts as matched and is not inserted.
        std::string where = "zd_source.zd_row NOT IN (SELECT srow FROM " + std::string(MatchTable) + ")";
        if (c.condition)
            where += " AND (" + compileCondition(*c.condition, scope, cs).text + ")";
        // Gives the insert its rows: the VALUES expressions are compiled in this scope and read
        // from the source copy.
        const InsertRows rows{&scope, sourceFrom + " WHERE " + where};
        BoundTable insertTable;
        std::vector<int> slots;
        bool explicitIdentity = false;
        // Also fills insertTable, slots and explicitIdentity, which runInsert then needs together
        // with the plan.
        const CompiledQuery plan =
            compileInsertPlan(c.insert, cs, insertTable, slots, explicitIdentity, &rows);
        refreshViews(cs);
        changed += runInsert(plan, cs, insertTable, slots, explicitIdentity);
    }
    savepoint.commit();
    // One total over updates, deletes and inserts.
    batch.rowCount = static_cast<int64_t>(changed);
    sink.statementDone(done(0, !settings.nocount, changed));
}

} // namespace devserver
