// Names: the tables, views and columns a statement's names are bound to, as SQL Server resolves them.

#include "builtins_p.h"
#include "collation.h"
#include "lexer.h"
#include "session_p.h"
#include "sqlitename.h"

namespace devserver {

using namespace sql;

namespace {

const auto q = sqliteName;

} // namespace

// Binds a name to a temporary table, a system view or a user table, tried in that order, and
// throws when nothing fits. Views are recorded in cs.views, so a caller has to refresh them before
// it runs SQL that reads them.
BoundTable Session::Impl::bindTable(const TableName &name, CompileState &cs)
{
    (void)cs;
    // Parts are read from the right, as the left ones are optional. In db..t the schema part is
    // present but empty, which counts as dbo further down.
    const std::vector<std::string> &p = name.parts;
    const size_t n = p.size();
    const std::string table = p[n - 1];
    const std::string schema = n >= 2 ? p[n - 2] : std::string();
    const std::string dbPart = n >= 3 ? p[n - 3] : std::string();
    // An empty server part, as in .db.dbo.t, is let through and the other three parts are used.
    if (n == 4 && !p[0].empty()) {
        throw SqlError(7202, 11, 2,
                       "Could not find server '" + p[0] +
                           "' in sys.servers. Verify that the correct server name was specified. "
                           "If necessary, execute the stored procedure sp_addlinkedserver to add the server "
                           "to sys.servers.",
                       ErrorScope::Batch);
    }
    BoundTable bt;
    // Decided by the first character alone, before database and schema are looked at, so #t,
    // tempdb..#t and other..#t find the same table.
    if (!table.empty() && table[0] == '#') {
        // The session's own: in its connection's main schema, under tempdb's name, locked by no one else.
        bt.schema = "main";
        bt.dbid = 0;
        bt.dbName = "tempdb";
        bt.meta = tables.find("main", table);
        if (!bt.meta)
            throw err::invalidObject(name.written);
        bt.sqlTable = q("main") + "." + q(bt.meta->name);
        bt.columns = bt.meta->columns;
        bt.name = bt.meta->name;
        bt.fullName = "tempdb.dbo." + bt.meta->name;
        return bt;
    }
    DatabaseRef dbRef;
    if (dbPart.empty()) {
        // The current database is looked up again for each name, because it may no longer exist.
        auto cur = catalog.findById(current.dbid);
        if (!cur)
            throw err::databaseMissing(current.name, profile());
        dbRef = *cur;
    } else {
        auto found = resolveDatabase(dbPart);
        if (!found)
            throw err::databaseMissing(dbPart, profile());
        dbRef = *found;
    }
    // Folded copies serve the comparisons here; the table lookups and error messages get the name
    // as it was written.
    const std::string lowerSchema = foldText(schema);
    const std::string lowerTable = foldText(table);
    SystemView view = SystemView::None;
    // In sys and information_schema an unknown name is an error at once. Under dbo or no schema it
    // goes on to the user's tables, after the old system names have been tried, so sysobjects
    // there means the system view even if a user table has that name.
    if (lowerSchema == "sys") {
        if (!profile().has(Feature::CatalogViews)) // no sys schema before 2005
            throw err::invalidObject(name.written);
        if (lowerTable == "databases")
            view = SystemView::Databases;
        else if (lowerTable == "objects")
            view = SystemView::Objects;
        else if (lowerTable == "tables")
            view = SystemView::Tables;
        else if (lowerTable == "columns")
            view = SystemView::Columns;
        else if (lowerTable == "sysdatabases")
            view = SystemView::SysDatabases;
        else if (lowerTable == "sysobjects")
            view = SystemView::SysObjects;
        else if (lowerTable == "sysprocesses")
            view = SystemView::SysProcesses;
        else if (lowerTable == "dm_exec_sessions")
            view = SystemView::ExecSessions;
        else
            throw err::invalidObject(name.written);
    } else if (lowerSchema == "information_schema") {
        if (lowerTable == "tables")
            view = SystemView::InfoTables;
        else if (lowerTable == "columns")
            view = SystemView::InfoColumns;
        else
            throw err::invalidObject(name.written);
    } else if (lowerSchema.empty() || lowerSchema == "dbo") {
        if (lowerTable == "sysdatabases")
            view = SystemView::SysDatabases;
        else if (lowerTable == "sysobjects")
            view = SystemView::SysObjects;
        // A table of master on 2000; a view of the sys schema of every database from 2005 on.
        else if (lowerTable == "sysprocesses" && (profile().has(Feature::CatalogViews) || dbRef.dbid == 1))
            view = SystemView::SysProcesses;
    } else {
        // User tables live in dbo alone, so another schema cannot hold anything.
        throw err::invalidObject(name.written);
    }
    if (view != SystemView::None) {
        BoundTable v = systemView(view, dbRef);
        cs.views.insert({view, v.dbid});
        return v;
    }
    bt.dbid = dbRef.dbid;
    bt.dbName = dbRef.name;
    // attach supplies the SQLite schema name that both the lookup and the generated SQL need, so
    // it comes first.
    bt.schema = storage.attach(dbRef);
    bt.meta = tables.find(bt.schema, table);
    if (!bt.meta)
        throw err::invalidObject(name.written);
    // The stored spelling of the name is used, not the one the statement typed.
    bt.sqlTable = q(bt.schema) + "." + q(bt.meta->name);
    bt.columns = bt.meta->columns;
    bt.name = bt.meta->name;
    bt.fullName = dbRef.name + ".dbo." + bt.meta->name;
    return bt;
}

// Returns the SQL of a FROM item and appends its sources to scope, left to right. The two belong
// together: resolveColumn writes the aliases that this text declares.
std::string Session::Impl::sourceFor(const TableRef &ref, Scope &scope, CompileState &cs)
{
    if (ref.kind == TableRef::Join) {
        std::string left = sourceFor(*ref.left, scope, cs);
        std::string right = sourceFor(*ref.right, scope, cs);
        std::string kw = ref.joinType == "INNER"   ? "JOIN"
                         : ref.joinType == "CROSS" ? "CROSS JOIN"
                                                   : ref.joinType + " JOIN";
        std::string out = left + " " + kw + " " + right;
        // ON is compiled after both sides have been added to the scope, since it may name columns
        // of either.
        if (ref.on)
            out += " ON " + compileCondition(*ref.on, scope, cs).text;
        return out;
    }
    Source src;
    // The counter belongs to the whole compilation, so a table joined to itself gets two aliases,
    // such as s1 and s2, and a subquery's aliases differ from those around it.
    src.sqlAlias = "s" + std::to_string(++cs.aliasCounter);
    if (ref.kind == TableRef::Derived) {
        // The derived table is given the outer scope, not this one, so it cannot name its
        // neighbours in the same FROM.
        CompiledQuery sub = compileSelect(*ref.derived, scope.outer, cs);
        for (size_t i = 0; i < sub.columns.size(); ++i) {
            if (sub.columns[i].name.empty())
                throw SqlError(8155, 16, 2,
                               "No column name was specified for column " + std::to_string(i + 1) + " of '" +
                                   ref.alias + "'.",
                               ErrorScope::Compile);
            src.columns.push_back(
                columnOf(sub.columns[i].name, sub.columns[i].type, sub.columns[i].nullable));
            // Outside the subquery its columns are addressed by position, as c1, c2, ..., whatever
            // names the statement gave them.
            src.sqlColumns.push_back("c" + std::to_string(i + 1));
        }
        src.alias = ref.alias;
        src.aliased = true;
        src.table = ref.alias;
        scope.sources.push_back(src);
        return "(" + sub.sql + ") AS " + q(src.sqlAlias);
    }
    if (ref.kind == TableRef::Function) {
        // Before its version the name is as unknown as any table's.
        const Builtin *f = findBuiltin(upperAscii(ref.table.name()));
        // A scalar function used as a table and a function too new for the emulated version get
        // the same error as a missing table.
        if (!f || f->kind != BuiltinKind::TableValued || !f->existsIn(profile()))
            throw err::invalidObject(ref.table.written);
        const TableFunction rows = translateStringSplit(*this, ref, scope, cs);
        src.alias = ref.alias.empty() ? ref.table.name() : ref.alias;
        src.aliased = !ref.alias.empty();
        src.table = ref.table.name();
        src.columns = rows.columns;
        for (const ColumnMeta &c : rows.columns)
            src.sqlColumns.push_back(c.name);
        scope.sources.push_back(src);
        return "(" + rows.sql + ") AS " + q(src.sqlAlias);
    }
    BoundTable bt = bindTable(ref.table, cs);
    src.alias = ref.alias.empty() ? ref.table.name() : ref.alias;
    // Without an alias the table's own name still qualifies columns; with one it does not, so FROM
    // orders o cannot be read as orders.id.
    src.aliased = !ref.alias.empty();
    src.table = bt.name;
    src.columns = bt.columns;
    for (const ColumnMeta &c : bt.columns)
        src.sqlColumns.push_back(c.name);
    scope.sources.push_back(src);
    return bt.sqlTable + " AS " + q(src.sqlAlias);
}

// Searches from the innermost query outward, and the first scope that has the column wins. An
// inner column therefore hides an outer one of the same name, and ambiguity is judged within one
// scope.
Sql Session::Impl::resolveColumn(const Expr &e, Scope &scope)
{
    const std::vector<std::string> &names = e.names;
    const std::string &col = names.back();
    const std::string colKey = foldText(col);
    const bool qualified = names.size() > 1;
    const std::string qualKey = qualified ? foldText(names[names.size() - 2]) : std::string();
    bool qualifierSeen = false;
    for (Scope *s = &scope; s; s = s->outer) {
        const Source *found = nullptr;
        size_t foundIndex = 0;
        int matches = 0;
        for (const Source &src : s->sources) {
            if (qualified) {
                const bool aliasMatch = foldText(src.alias) == qualKey;
                const bool tableMatch = !src.aliased && foldText(src.table) == qualKey;
                if (!aliasMatch && !tableMatch)
                    continue;
                // An alias takes no schema or database in front: dbo.o.id does not reach a source
                // aliased o.
                if (src.aliased && names.size() > 2)
                    continue;
                // Remembered across scopes to choose the error at the end: an unknown qualifier is
                // reported differently from an unknown column.
                qualifierSeen = true;
            }
            for (size_t i = 0; i < src.columns.size(); ++i) {
                if (foldText(src.columns[i].name) == colKey) {
                    if (!found) {
                        found = &src;
                        foundIndex = i;
                    }
                    ++matches;
                    // Each source counts at most once, so more than one match means that different
                    // sources have the column.
                    break;
                }
            }
            // A qualifier that fits a source settles the search: if the column is missing there,
            // outer scopes are not tried.
            if (qualified && !found)
                throw err::invalidColumn(col);
        }
        if (matches > 1)
            throw err::ambiguousColumn(col);
        if (found) {
            const ColumnMeta &c = found->columns[foundIndex];
            Sql r;
            // columns and sqlColumns share their index, so whoever fills a Source must keep both
            // lists the same length and order.
            r.text = q(found->sqlAlias) + "." + q(found->sqlColumns[foundIndex]);
            r.type = c.type;
            r.nullable = c.nullable;
            r.ci = isCharType(c.type.type);
            r.identity = c.identity;
            // The name as the query spells it, which may differ in case from the stored column.
            r.columnName = col;
            return r;
        }
    }
    if (qualified && !qualifierSeen)
        throw err::unboundIdentifier(joinNames(names));
    throw err::invalidColumn(col);
}

// Looks up an object whose name arrives as a string. Malformed text and unknown names give an
// empty result, where bindTable would throw.
std::optional<BoundTable> Session::Impl::resolveObject(const std::string &name)
{
    TableName tn;
    try {
        // The lexer splits the name, so a bracketed or quoted part may contain dots and blanks.
        std::vector<Token> toks = tokenize(name);
        for (size_t i = 0; i < toks.size() && toks[i].kind != TokenKind::End; ++i) {
            const Token &t = toks[i];
            if (t.kind == TokenKind::Identifier || t.kind == TokenKind::QuotedIdentifier) {
                tn.parts.push_back(t.text);
            } else if (t.is(".")) {
                // A dot with no name before it stands for an omitted part: master..t yields
                // master, an empty part and t.
                if (i == 0 || toks[i - 1].is("."))
                    tn.parts.emplace_back();
            } else {
                return std::nullopt;
            }
        }
    } catch (const SqlError &) {
        return std::nullopt;
    }
    // Server names are not accepted here, and a name ending in a dot has no object.
    if (tn.parts.empty() || tn.parts.size() > 3 || tn.parts.back().empty())
        return std::nullopt;
    tn.written = name;
    try {
        // A throwaway state: nothing is run from this binding, so views it records need no
        // refresh.
        CompileState cs;
        BoundTable bt = bindTable(tn, cs);
        // A binding without table metadata counts as not found.
        if (bt.meta)
            return bt;
    } catch (const SqlError &) {
    }
    return std::nullopt;
}

} // namespace devserver
