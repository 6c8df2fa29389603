// Changes of rows: INSERT, UPDATE, DELETE and TRUNCATE TABLE, their plans and how they run.

#include "collation.h"
#include "lexer.h"
#include "parser.h"
#include "session_p.h"
#include "sqlitename.h"
#include "statements_p.h"
#include "translation_p.h"

#include <algorithm>
#include <cstdio>

namespace devserver {

using namespace sql;

namespace {

// Turns parsed row changes into SQLite statements and runs them. The entry points begin the
// implicit transaction and take the write on the target's database before they bind the table,
// because binding reads its definition. INSERT, UPDATE and DELETE then compile to one SQL text,
// while a shared CompileState collects the bind values and numbers the source aliases. INSERT goes
// through runInsert, which also keeps the table's stored identity value in step; UPDATE and DELETE
// share runChange. The row count ends up in batch.rowCount and in the message sent to the sink,
// except that TRUNCATE reports zero.
const auto q = sqliteName;

} // namespace

// --- DML plans ---

CompiledQuery Session::Impl::compileInsertPlan(const InsertStmt &s, CompileState &cs, BoundTable &bt,
                                               std::vector<int> &slots, bool &explicitIdentity,
                                               const InsertRows *rows)
{
    // The binding goes into the caller's bt because runInsert needs the same table, schema and
    // metadata after the plan is built.
    bt = bindTable(s.target, cs);
    if (bt.view != SystemView::None)
        throw SqlError(4406, 16, 1,
                       "Update or insert of view or function '" + s.target.written +
                           "' failed because it contains a derived or constant field.",
                       ErrorScope::Statement);
    const TableMeta &t = *bt.meta;
    std::vector<int> target; // table column indexes, in the order values come
    explicitIdentity = false;
    if (!s.columns.empty()) {
        // target[k] is the table column that takes the k-th value. For a table (id, a, b), the
        // list (b, a) gives target = {2, 1}.
        for (const std::string &c : s.columns) {
            const int idx = t.columnIndex(c);
            if (idx < 0)
                throw err::invalidColumn(c);
            // The check compares resolved indexes, not spellings, so two spellings that
            // columnIndex maps to one column count as a duplicate.
            if (std::find(target.begin(), target.end(), idx) != target.end())
                throw SqlError(
                    264, 16, 1,
                    "The column name '" + c +
                        "' is specified more than once in the SET clause or column list of an INSERT. "
                        "A column cannot be assigned more than one value in the same clause. Modify the "
                        "clause to make sure that a column is updated only once. "
                        "If this statement updates or inserts columns into a view, column aliasing can "
                        "conceal the duplication in your code.",
                    ErrorScope::Compile);
            target.push_back(idx);
        }
    } else {
        // Without a column list the identity column is left out, so a table (id identity, a, b)
        // expects two values. An explicit identity value therefore needs a column list.
        for (size_t i = 0; i < t.columns.size(); ++i) {
            if (!t.columns[i].identity)
                target.push_back(static_cast<int>(i));
        }
    }
    const int identity = t.identityIndex();
    // Naming the identity column is allowed only while the session's identityInsert set holds this
    // database and object id. The flag then stops fill from asking for a generated value and tells
    // runInsert to look at the stored values afterwards.
    if (identity >= 0 && std::find(target.begin(), target.end(), identity) != target.end()) {
        if (!settings.identityInsert.count({bt.dbid, t.objectId}))
            throw err::identityInsertOff(t.name);
        explicitIdentity = true;
    }
    const std::string tableText = quoteText(bt.fullName);
    // Wraps a value in a zd_assign call that carries the column's type, the value's type and 1
    // when the column refuses NULL. Table, column and verb travel along as text.
    auto assign = [&](const Sql &v, int col, const char *verb) {
        const ColumnMeta &c = t.columns[static_cast<size_t>(col)];
        return "zd_assign(" + v.text + ", " + code(c.type) + ", " + code(v.type) + ", " +
               (c.nullable ? "0" : "1") + ", " + tableText + ", " + quoteText(c.name) + ", '" + verb + "')";
    };
    // VALUES are of one row, or (MERGE) of each row of a source.
    Scope empty;
    // Plain VALUES are compiled against a scope without sources, so there is no table whose
    // columns they could name.
    Scope &valueScope = rows ? *rows->scope : empty;
    // Gives the SQL for a column that the statement supplies no value for. The order matters: a
    // generated identity comes first, then the default, then NULL.
    auto fill = [&](int col) -> std::string {
        const ColumnMeta &c = t.columns[static_cast<size_t>(col)];
        if (c.identity && !explicitIdentity) {
            // The slot is registered once however many rows are compiled, so all rows of the
            // statement draw from slot 0. runInsert reads that same slot to find the last value
            // handed out.
            if (slots.empty())
                slots.push_back(col);
            return std::string("zd_ident(0)");
        }
        if (!c.defaultSql.empty()) {
            // The default is stored as text and is parsed and compiled again for each VALUES row
            // that lacks the column. It uses the empty scope even when rows is set, so a default
            // cannot refer to a source row.
            ExprPtr d = parseExpression(c.defaultSql);
            return assign(compileExpr(*d, empty, cs), col, "INSERT");
        }
        if (c.nullable)
            return "NULL";
        // A column that refuses NULL and has no default still sends its NULL through zd_assign,
        // with the refusal flag set, instead of writing a bare NULL. Giving the value the column's
        // own type makes both type codes agree.
        Sql n;
        n.text = "NULL";
        n.type = c.type;
        return assign(n, col, "INSERT");
    };
    // The INSERT names all columns in table order, whatever order the statement used. Each row
    // built below must therefore have one cell per table column, in that order.
    std::string columnList;
    for (size_t i = 0; i < t.columns.size(); ++i)
        columnList += (i ? ", " : "") + q(t.columns[i].name);
    std::string sqlText = "INSERT INTO " + bt.sqlTable + " (" + columnList + ") ";
    if (s.defaultValues) {
        sqlText += rows ? "SELECT " : "VALUES (";
        for (size_t i = 0; i < t.columns.size(); ++i)
            sqlText += (i ? ", " : "") + fill(static_cast<int>(i));
        sqlText += rows ? " FROM " + rows->from : std::string(")");
    } else if (!s.values.empty()) {
        sqlText += rows ? "SELECT " : "VALUES ";
        // With rows set, the text is a SELECT over the source and nothing separates one row from
        // the next, so that form needs a single row of values.
        for (size_t r = 0; r < s.values.size(); ++r) {
            const auto &row = s.values[r];
            // Too few or too many values is found before anything runs. With columns (a, b) and
            // VALUES (1), 1 < 2 picks the error for more columns than values; without a column
            // list there is one error for both directions.
            if (row.size() != target.size()) {
                if (s.columns.empty())
                    throw err::columnCountMismatch();
                throw row.size() < target.size() ? err::moreColumnsThanValues()
                                                 : err::fewerColumnsThanValues();
            }
            // Cells are indexed by table column, which undoes the statement's order. With target =
            // {2, 1}, the first value lands in cells[2], the second in cells[1], and cells[0] is
            // left to fill.
            std::vector<std::string> cells(t.columns.size());
            std::vector<bool> given(t.columns.size(), false);
            for (size_t k = 0; k < target.size(); ++k) {
                const int col = target[k];
                cells[static_cast<size_t>(col)] = assign(compileExpr(*row[k], valueScope, cs), col, "INSERT");
                given[static_cast<size_t>(col)] = true;
            }
            sqlText += rows ? "" : r ? ", (" : "(";
            for (size_t i = 0; i < t.columns.size(); ++i) {
                if (!given[i])
                    cells[i] = fill(static_cast<int>(i));
                sqlText += (i ? ", " : "") + cells[i];
            }
            sqlText += rows ? " FROM " + rows->from : std::string(")");
        }
    } else {
        // The SELECT becomes a subquery named src, and its columns are addressed by position as
        // c1, c2 and so on. This depends on compileSelect naming its output that way; k counts
        // from 0, hence k + 1.
        CompiledQuery sub = compileSelect(*s.select, nullptr, cs);
        if (sub.columns.size() != target.size()) {
            if (s.columns.empty())
                throw err::columnCountMismatch();
            throw sub.columns.size() < target.size() ? err::selectFewerThanInsert()
                                                     : err::selectMoreThanInsert();
        }
        std::vector<std::string> cells(t.columns.size());
        for (size_t k = 0; k < target.size(); ++k) {
            Sql v;
            v.text = "\"src\".\"c" + std::to_string(k + 1) + "\"";
            v.type = sub.columns[k].type;
            cells[static_cast<size_t>(target[k])] = assign(v, target[k], "INSERT");
        }
        std::string list;
        for (size_t i = 0; i < t.columns.size(); ++i) {
            // An empty cell marks a column without a source value. This works because assign
            // cannot return an empty text.
            if (cells[i].empty())
                cells[i] = fill(static_cast<int>(i));
            list += (i ? ", " : "") + cells[i];
        }
        sqlText += "SELECT " + list + " FROM (" + sub.sql + ") AS \"src\"";
    }
    CompiledQuery out;
    out.sql = sqlText;
    return out;
}

namespace {

// The FROM items of UPDATE/DELETE with inner joins opened up: the tables and their join conditions.
void flattenJoins(const TableRef &ref, std::vector<const TableRef *> &items,
                  std::vector<const Expr *> &conditions)
{
    // The collected pointers refer into the parsed statement and own nothing, so they are usable
    // only while it lives. Callers may also compare them by address, as compileUpdatePlan does
    // with the target.
    if (ref.kind != TableRef::Join) {
        items.push_back(&ref);
        return;
    }
    // The ON conditions end up in WHERE, which means the same only for inner joins. An outer join
    // would lose its unmatched rows, so it is refused.
    if (ref.joinType != "INNER" && ref.joinType != "CROSS")
        throw SqlError(50000, 16, 1,
                       "Only inner joins are supported in the FROM clause of UPDATE by this server.",
                       ErrorScope::Statement);
    // Left goes before right, and a join's own condition follows those of its sides. For a JOIN b
    // ON x JOIN c ON y this gives items a, b, c and conditions x, y.
    flattenJoins(*ref.left, items, conditions);
    flattenJoins(*ref.right, items, conditions);
    if (ref.on)
        conditions.push_back(ref.on.get());
}

// The FROM item an UPDATE or DELETE target names (UPDATE x SET ... FROM t x), if any.
const TableRef *targetInFrom(const TableName &target, const std::vector<TableRefPtr> &from)
{
    // A name with several parts, such as dbo.t, cannot be an alias, so the caller binds it
    // directly.
    if (target.parts.size() != 1)
        return nullptr;
    const std::string key = foldText(target.name());
    // Walks the join trees with an explicit stack, from right to left. Items that are neither
    // joins nor named tables are passed over.
    std::vector<const TableRef *> pending;
    for (const TableRefPtr &r : from)
        pending.push_back(r.get());
    const TableRef *byName = nullptr;
    while (!pending.empty()) {
        const TableRef *r = pending.back();
        pending.pop_back();
        if (r->kind == TableRef::Join) {
            pending.push_back(r->left.get());
            pending.push_back(r->right.get());
        } else if (r->kind == TableRef::Named) {
            // An alias match ends the search at once, while a plain table name is only remembered.
            // In UPDATE t ... FROM t, u t the target is therefore u, whose alias is t.
            if (!r->alias.empty() && foldText(r->alias) == key)
                return r;
            if (r->alias.empty() && foldText(r->table.name()) == key)
                byName = r;
        }
    }
    // Null means that the target does not appear in FROM, and callers then bind the written name
    // itself. Among several matches by table name the leftmost remains, since it is visited last.
    return byName;
}

} // namespace

// Builds the list that follows SET. The left side is the bare column name, because SQLite accepts
// no table alias there, and each value passes through zd_assign as in an INSERT. The scope must
// already hold every source that the values may read.
std::string Session::Impl::compileSets(const std::vector<SetClause> &list, const BoundTable &bt, Scope &scope,
                                       CompileState &cs)
{
    const TableMeta &t = *bt.meta;
    const std::string tableText = quoteText(bt.fullName);
    std::string sets;
    for (const SetClause &c : list) {
        if (!c.variable.empty())
            throw err::general("Assigning variables in UPDATE is not supported by this server.");
        // The name may be qualified, as in x.qty; the last part is looked up in the target table.
        const std::string &colName = c.column.back();
        const int idx = t.columnIndex(colName);
        if (idx < 0)
            throw err::invalidColumn(colName);
        const ColumnMeta &col = t.columns[static_cast<size_t>(idx)];
        // Unlike an INSERT, this does not consult the identityInsert setting.
        if (col.identity)
            throw SqlError(8102, 16, 1, "Cannot update identity column '" + col.name + "'.",
                           ErrorScope::Statement);
        Sql v = compileExpr(*c.value, scope, cs);
        // A compound operator is expanded into a read and a calculation. For x.qty += 5 the first
        // character gives "+", and the value becomes the current x.qty plus 5. The full written
        // name is resolved, so the qualifier still counts here.
        if (c.op != "=") {
            Expr column;
            column.kind = ExprKind::Column;
            column.names = c.column;
            v = arithmetic(c.op.substr(0, 1), resolveColumn(column, scope), v);
        }
        sets += (sets.empty() ? "" : ", ") + q(col.name) + " = zd_assign(" + v.text + ", " + code(col.type) +
                ", " + code(v.type) + ", " + (col.nullable ? "0" : "1") + ", " + tableText + ", " +
                quoteText(col.name) + ", 'UPDATE')";
    }
    return sets;
}

// Produces UPDATE target SET ... FROM the other tables WHERE the join conditions and the
// statement's own condition. The target is named once, after UPDATE, and the remaining FROM items
// are listed flat.
CompiledQuery Session::Impl::compileUpdatePlan(const UpdateStmt &s, CompileState &cs, BoundTable &bt)
{
    const TableRef *targetRef = targetInFrom(s.target, s.from);
    // When the target names an alias, the real table stands in the FROM item: UPDATE x SET ...
    // FROM t x binds t.
    bt = bindTable(targetRef ? targetRef->table : s.target, cs);
    if (bt.view != SystemView::None)
        throw SqlError(4406, 16, 1,
                       "Update or insert of view or function '" + s.target.written +
                           "' failed because it contains a derived or constant field.",
                       ErrorScope::Statement);
    const TableMeta &t = *bt.meta;
    Scope scope;
    Source src;
    src.alias = targetRef && !targetRef->alias.empty() ? targetRef->alias : s.target.name();
    src.aliased = targetRef && !targetRef->alias.empty();
    src.table = t.name;
    // The counter belongs to the whole statement, so aliases drawn from it differ from one
    // another.
    src.sqlAlias = "s" + std::to_string(++cs.aliasCounter);
    src.columns = t.columns;
    for (const ColumnMeta &c : t.columns)
        src.sqlColumns.push_back(c.name);
    scope.sources.push_back(src);
    const std::string alias = src.sqlAlias;
    std::vector<const TableRef *> items;
    std::vector<const Expr *> joinConditions;
    for (const TableRefPtr &r : s.from)
        flattenJoins(*r, items, joinConditions);
    std::string from;
    for (const TableRef *item : items) {
        // SQLite joins the FROM list to the updated table by itself. Listing the target again
        // would join the table with a second copy of itself.
        if (item == targetRef)
            continue;
        from += (from.empty() ? " FROM " : ", ") + sourceFor(*item, scope, cs);
    }
    // The sets and conditions are compiled only now, after sourceFor has seen all FROM items, so
    // that they can refer to any of those tables.
    const std::string sets = compileSets(s.sets, bt, scope, cs);
    std::string where;
    for (const Expr *on : joinConditions)
        where += (where.empty() ? "" : " AND ") + compileCondition(*on, scope, cs).text;
    if (s.where)
        where += (where.empty() ? "" : " AND ") + compileCondition(*s.where, scope, cs).text;
    std::string sqlText = "UPDATE " + bt.sqlTable + " AS " + q(alias) + " SET " + sets + from;
    // TOP (n), or SET ROWCOUNT n, limits the rows changed.
    const std::string limit = s.top                   ? compileTop(*s.top, false, cs)
                              : settings.rowcount > 0 ? std::to_string(settings.rowcount)
                                                      : std::string();
    // The statement's own TOP wins over ROWCOUNT, and a ROWCOUNT of 0 sets no limit.
    if (!limit.empty()) {
        // The limit sits in a subquery that picks rowids, since a standard SQLite build takes no
        // LIMIT on UPDATE. Dropping 6 characters removes the leading " FROM ", so the other tables
        // can follow the target after a comma. The subquery reuses the alias, which hides the
        // outer one there, so the same where text fits both places.
        std::string inner = "SELECT " + q(alias) + ".rowid FROM " + bt.sqlTable + " AS " + q(alias) +
                            (from.empty() ? std::string() : ", " + from.substr(6)) +
                            (where.empty() ? std::string() : " WHERE " + where) + " LIMIT " + limit;
        // The outer statement repeats the joins and conditions because the SET values may read
        // columns of the joined tables.
        sqlText = "UPDATE " + bt.sqlTable + " AS " + q(alias) + " SET " + sets + from + " WHERE " + q(alias) +
                  ".rowid IN (" + inner + ")" + (where.empty() ? std::string() : " AND " + where);
    } else if (!where.empty()) {
        sqlText += " WHERE " + where;
    }
    CompiledQuery out;
    out.sql = sqlText;
    return out;
}

// SQLite's DELETE has no FROM list of further tables, so a joined or limited delete selects the
// target's rowids first and deletes by them. A row that matches several joined rows appears in
// that list more than once but is deleted once.
CompiledQuery Session::Impl::compileDeletePlan(const DeleteStmt &s, CompileState &cs, BoundTable &bt)
{
    const TableRef *targetRef = targetInFrom(s.target, s.from);
    bt = bindTable(targetRef ? targetRef->table : s.target, cs);
    if (bt.view != SystemView::None)
        throw SqlError(4405, 16, 1,
                       "View or function '" + s.target.written +
                           "' is not updatable because the modification affects multiple base tables.",
                       ErrorScope::Statement);
    const TableMeta &t = *bt.meta;
    Scope scope;
    std::string alias;
    std::string from;
    if (!s.from.empty()) {
        for (size_t i = 0; i < s.from.size(); ++i)
            from += (i ? ", " : "") + sourceFor(*s.from[i], scope, cs);
        const std::string key = foldText(s.target.name());
        // Finds the SQL alias that sourceFor gave the target. A table with an alias can be named
        // only by that alias; without one, its table name counts.
        for (const Source &src : scope.sources) {
            if (foldText(src.alias) == key || (!src.aliased && foldText(src.table) == key)) {
                alias = src.sqlAlias;
                break;
            }
        }
    }
    // This covers a statement without FROM and one whose FROM does not mention the target. DELETE
    // t FROM u WHERE t.id = u.id reads from t and u, with t placed first.
    if (alias.empty()) {
        Source src;
        src.alias = s.target.name();
        src.table = t.name;
        src.sqlAlias = "s" + std::to_string(++cs.aliasCounter);
        src.columns = t.columns;
        for (const ColumnMeta &c : t.columns)
            src.sqlColumns.push_back(c.name);
        scope.sources.insert(scope.sources.begin(), src);
        alias = src.sqlAlias;
        from = bt.sqlTable + " AS " + q(alias) + (from.empty() ? std::string() : ", " + from);
    }
    std::string where = s.where ? compileCondition(*s.where, scope, cs).text : std::string();
    const std::string limit = s.top                   ? compileTop(*s.top, false, cs)
                              : settings.rowcount > 0 ? std::to_string(settings.rowcount)
                                                      : std::string();
    std::string sqlText;
    // The direct form serves only when there is neither a FROM nor a limit; its single table needs
    // no rowid list.
    if (s.from.empty() && limit.empty()) {
        sqlText = "DELETE FROM " + bt.sqlTable + " AS " + q(alias) +
                  (where.empty() ? std::string() : " WHERE " + where);
    } else {
        std::string inner = "SELECT " + q(alias) + ".rowid FROM " + from +
                            (where.empty() ? std::string() : " WHERE " + where);
        if (!limit.empty())
            inner += " LIMIT " + limit;
        sqlText = "DELETE FROM " + bt.sqlTable + " WHERE rowid IN (" + inner + ")";
    }
    CompiledQuery out;
    out.sql = sqlText;
    return out;
}

void Session::Impl::execInsert(const InsertStmt &s, ResultSink &sink)
{
    transaction.beginImplicitly(sink);
    // The lock comes before the plan: the plan reads the table's definition, and a read before
    // the lock could see a state that another writer changes while this one waits.
    transaction.prepareWrite(targetDatabase(s.target));
    CompileState cs;
    BoundTable bt;
    std::vector<int> slots;
    bool explicitIdentity = false;
    CompiledQuery plan = compileInsertPlan(s, cs, bt, slots, explicitIdentity);
    // The first call had only the written name to go by. This one uses the database that the name
    // was bound to.
    transaction.prepareWrite(bt.dbid);
    // This needs the filled CompileState, so it follows the compile, and it must come before the
    // plan runs.
    refreshViews(cs);
    const uint64_t rows = runInsert(plan, cs, bt, slots, explicitIdentity);
    // The count is kept for the batch even under NOCOUNT; the setting changes only the message to
    // the client.
    batch.rowCount = static_cast<int64_t>(rows);
    sink.statementDone(done(0xC3, !settings.nocount, rows));
}

uint64_t Session::Impl::runInsert(const CompiledQuery &plan, CompileState &cs, const BoundTable &bt,
                                  const std::vector<int> &slots, bool explicitIdentity)
{
    uint64_t rows = 0;
    // One step carries a change through to its end. The count is read at once, since the identity
    // bookkeeping below runs another UPDATE on the same connection and would replace it.
    auto run = [&]() {
        Statement st(storage, plan.sql);
        st.bind(cs.binds);
        st.step();
        rows = static_cast<uint64_t>(sqlite3_changes64(storage.connection()));
    };
    const int identity = bt.meta->identityIndex();
    if (identity < 0) {
        run();
    } else {
        const ColumnMeta &col = bt.meta->columns[static_cast<size_t>(identity)];
        const std::string metadata = q(bt.schema) + ".__zd_tables";
        const Value oid(bt.meta->objectId);
        // The statement's identity slots end with it, however it ends.
        struct IdentityScope
        {
            Identities &identities;
            ~IdentityScope() { identities.end(); }
        } identityScope{batch.identities};
        // Ties the new rows to the stored identity value: an error before the commit leaves
        // neither confirmed. It is declared after identityScope and so is destroyed before it.
        StatementSavepoint savepoint(storage);
        // Taking the write lock first keeps two sessions from handing out the same value.
        storage.exec("UPDATE " + metadata + " SET identity_current = identity_current WHERE object_id = ?1",
                     {oid});
        // Stays empty while identity_current is NULL, which is also what TRUNCATE stores. The
        // inner block finishes the reading statement before the insert starts.
        std::optional<int64_t> before;
        {
            Statement st(storage, "SELECT identity_current FROM " + metadata + " WHERE object_id = ?1");
            st.bind({oid});
            if (st.step() && sqlite3_column_type(st, 0) != SQLITE_NULL)
                before = sqlite3_column_int64(st, 0);
        }
        // The first value is the seed for a table without a stored value, otherwise one increment
        // past it. With 7 stored and an increment of 5, numbering starts at 12.
        batch.identities.begin(slots.size(), before ? *before + col.increment : col.seed, col.increment);
        run();
        std::optional<int64_t> last = before;
        // The slot holds the value that would come next, so the last one used lies one increment
        // back. Three rows starting at 8 take 8, 9 and 10, leave next at 11 and store 10. An
        // INSERT ... SELECT that yields no rows leaves the slot unused and the old value in place.
        if (const Identities::Slot *first = batch.identities.slot(0); first && first->used)
            last = first->next - col.increment;
        // Explicit values bypass the slots, so the furthest value is read from the whole table:
        // the largest for a rising identity, the smallest for a falling one.
        if (explicitIdentity) {
            Statement st(storage, std::string("SELECT ") + (col.increment > 0 ? "max(" : "min(") +
                                      q(col.name) + ") FROM " + bt.sqlTable);
            if (st.step() && sqlite3_column_type(st, 0) != SQLITE_NULL) {
                const int64_t m = sqlite3_column_int64(st, 0);
                // The stored value moves only in the direction of the increment. If it is 10, a
                // table maximum of 50 raises it to 50, while a maximum of 3 leaves it at 10.
                if (!last || (col.increment > 0 ? m > *last : m < *last))
                    last = m;
            }
        }
        // Without any value the column stays NULL, and the next insert starts from the seed again.
        if (last)
            storage.exec("UPDATE " + metadata + " SET identity_current = ?1 WHERE object_id = ?2",
                         {Value(*last), oid});
        savepoint.commit();
    }
    return rows;
}

void Session::Impl::execUpdate(const UpdateStmt &s, ResultSink &sink)
{
    transaction.beginImplicitly(sink);
    // Here the target may be an alias whose table only the plan reveals, so this first call works
    // from the written name alone.
    transaction.prepareWrite(targetDatabase(s.target));
    CompileState cs;
    BoundTable bt;
    const CompiledQuery plan = compileUpdatePlan(s, cs, bt);
    transaction.prepareWrite(bt.dbid); // the target named through an alias of FROM
    runChange(plan, cs, 0xC5, sink);
}

void Session::Impl::execDelete(const DeleteStmt &s, ResultSink &sink)
{
    transaction.beginImplicitly(sink);
    transaction.prepareWrite(targetDatabase(s.target));
    CompileState cs;
    BoundTable bt;
    const CompiledQuery plan = compileDeletePlan(s, cs, bt);
    // As with UPDATE, an alias may have led to a table in another database than the written name
    // suggested.
    transaction.prepareWrite(bt.dbid);
    runChange(plan, cs, 0xC4, sink);
}

// Runs a compiled UPDATE or DELETE and reports it under the given command code. It opens no
// savepoint of its own, because SQLite undoes a single failing statement by itself.
void Session::Impl::runChange(const CompiledQuery &plan, CompileState &cs, uint16_t command, ResultSink &sink)
{
    refreshViews(cs);
    Statement st(storage, plan.sql);
    st.bind(cs.binds);
    st.step();
    const uint64_t rows = static_cast<uint64_t>(sqlite3_changes64(storage.connection()));
    batch.rowCount = static_cast<int64_t>(rows);
    sink.statementDone(done(command, !settings.nocount, rows));
}

void Session::Impl::execTruncate(const TruncateStmt &s, ResultSink &sink)
{
    transaction.beginImplicitly(sink);
    transaction.prepareWrite(targetDatabase(s.target));
    CompileState cs;
    BoundTable bt = bindTable(s.target, cs);
    if (bt.view != SystemView::None)
        throw SqlError(4701, 16, 1,
                       "Cannot find the object \"" + s.target.written +
                           "\" because it does not exist or you do not have permissions.",
                       ErrorScope::Statement);
    // Emptying the table and resetting its identity are two statements, so a savepoint makes them
    // succeed or fail together.
    StatementSavepoint savepoint(storage);
    storage.exec("DELETE FROM " + bt.sqlTable);
    // With NULL stored, the next insert into the table numbers its rows from the seed, as
    // runInsert does for a table without a value.
    storage.exec("UPDATE " + q(bt.schema) + ".__zd_tables SET identity_current = NULL WHERE object_id = ?1",
                 {Value(bt.meta->objectId)});
    savepoint.commit();
    // The number of deleted rows is deliberately not passed on: the batch count becomes 0 and the
    // message carries no count, whatever NOCOUNT says.
    batch.rowCount = 0;
    sink.statementDone(done(0, false, 0));
}

} // namespace devserver
