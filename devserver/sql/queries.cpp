// Queries: SELECT compiled to SQLite SQL, its rows read back in SQL Server's types and streamed.

#include "builtins.h"
#include "collation.h"
#include "lexer.h"
#include "parser.h"
#include "session_p.h"
#include "sqlitename.h"
#include "statements_p.h"
#include "translation_p.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace devserver {

using namespace sql;

namespace {

const auto q = sqliteName;

} // namespace

namespace {

bool isAggregateCall(const Expr &e)
{
    if (e.kind != ExprKind::Function || e.over)
        return false;
    const Builtin *known = findBuiltin(e.text);
    return known && known->kind == BuiltinKind::Aggregate;
}

bool containsAggregate(const Expr &e)
{
    if (isAggregateCall(e))
        return true;
    for (const ExprPtr &a : e.args) {
        if (a && containsAggregate(*a))
            return true;
    }
    return false;
}

// Column references of an expression outside aggregates and subqueries.
void bareColumns(const Expr &e, std::vector<const Expr *> &out)
{
    if (isAggregateCall(e) || e.select)
        return;
    if (e.kind == ExprKind::Column) {
        out.push_back(&e);
        return;
    }
    for (const ExprPtr &a : e.args) {
        if (a)
            bareColumns(*a, out);
    }
}

} // namespace

std::string Session::Impl::compileTop(const Expr &top, bool percent, CompileState &cs)
{
    // A constant is refused before the batch runs; a variable when its statement runs.
    const bool constant = top.kind == ExprKind::Integer || top.kind == ExprKind::Decimal ||
                          top.kind == ExprKind::Float ||
                          (top.kind == ExprKind::Unary && !top.args.empty() && top.args[0] &&
                           (top.args[0]->kind == ExprKind::Integer ||
                            top.args[0]->kind == ExprKind::Decimal || top.args[0]->kind == ExprKind::Float));
    const ErrorScope scope = constant ? ErrorScope::Compile : ErrorScope::Statement;
    const TypeInfo type = makeType(percent ? SqlType::Float : SqlType::BigInt);
    const Value v = evaluate(top, &type);
    const double n = std::holds_alternative<int64_t>(v)  ? static_cast<double>(std::get<int64_t>(v))
                     : std::holds_alternative<double>(v) ? std::get<double>(v)
                                                         : 0;
    if (percent && (n < 0 || n > 100))
        throw SqlError(1031, 15, 1, "Percent values must be between 0 and 100.", scope);
    if (n < 0)
        throw SqlError(127, 15, 1, "A TOP N value may not be negative.", scope);
    return bindValue(v, cs);
}

// With GROUP BY or an aggregate, a select-list column outside the aggregates must be grouped
// (8120, naming the column as its table or alias qualifies it).
void Session::Impl::checkGrouping(const QuerySpec &qs, const std::vector<Sql> &items,
                                  const std::vector<std::string> &names,
                                  const std::vector<const SelectItem *> &origins,
                                  const std::vector<std::string> &owners,
                                  const std::vector<std::string> &grouped, Scope &scope)
{
    bool aggregated = !qs.groupBy.empty();
    for (const SelectItem &item : qs.items)
        aggregated = aggregated || (item.expr && containsAggregate(*item.expr));
    if (!aggregated)
        return;
    auto invalid = [](const std::string &owner, const std::string &column) {
        return SqlError(8120, 16, 1,
                        "Column '" + owner + "." + column +
                            "' is invalid in the select list because it is not contained in either "
                            "an aggregate function or the GROUP BY clause.",
                        ErrorScope::Compile);
    };
    for (size_t i = 0; i < items.size(); ++i) {
        if (std::find(grouped.begin(), grouped.end(), items[i].text) != grouped.end())
            continue;
        if (origins[i]->star)
            throw invalid(owners[i], names[i]);
        std::vector<const Expr *> columns;
        bareColumns(*origins[i]->expr, columns);
        for (const Expr *c : columns) {
            const Sql ref = resolveColumn(*c, scope);
            const Source *owner = nullptr;
            for (const Source &src : scope.sources) {
                if (ref.text.rfind(q(src.sqlAlias) + ".", 0) == 0)
                    owner = &src;
            }
            if (owner && std::find(grouped.begin(), grouped.end(), ref.text) == grouped.end())
                throw invalid(owner->alias, c->names.back());
        }
    }
}

// ORDER BY: a name of the select list or a position sorts by that column, anything else by its
// value (not after UNION and the other set operators: 104).
std::string Session::Impl::orderBy(const Select &sel, const std::vector<std::string> &outputNames,
                                   size_t columns, Scope &scope, CompileState &cs)
{
    std::string order;
    for (const OrderItem &o : sel.orderBy) {
        std::string item;
        const Expr &x = *o.expr;
        if (x.kind == ExprKind::Column && x.names.size() == 1) {
            const std::string key = foldText(x.names[0]);
            for (size_t i = 0; i < outputNames.size(); ++i) {
                if (!outputNames[i].empty() && foldText(outputNames[i]) == key) {
                    item = q("c" + std::to_string(i + 1));
                    break;
                }
            }
        }
        if (item.empty() && x.kind == ExprKind::Integer) {
            bool ok = false;
            const int64_t k = parseInt64(x.text, ok);
            if (!ok || k < 1 || k > static_cast<int64_t>(columns))
                throw SqlError(108, 15, 1,
                               "The ORDER BY position number " + x.text +
                                   " is out of range of the number of items in the select list.",
                               ErrorScope::Compile);
            item = q("c" + std::to_string(k));
        }
        if (item.empty()) {
            if (sel.parts.size() > 1)
                throw SqlError(104, 16, 1,
                               "ORDER BY items must appear in the select list if the statement contains a "
                               "UNION, INTERSECT or EXCEPT operator.",
                               ErrorScope::Compile);
            item = collated(compileExpr(x, scope, cs));
        }
        order += (order.empty() ? " ORDER BY " : ", ") + item + (o.desc ? " DESC" : "");
    }
    return order;
}

CompiledQuery Session::Impl::compileSelect(const Select &sel, Scope *outer, CompileState &cs)
{
    CompiledQuery out;
    std::string body;
    Scope lastScope;
    std::vector<std::string> outputNames;
    for (size_t part = 0; part < sel.parts.size(); ++part) {
        const QuerySpec &qs = sel.parts[part];
        Scope scope;
        scope.outer = outer;
        std::string from;
        for (size_t i = 0; i < qs.from.size(); ++i) {
            if (i)
                from += ", ";
            from += sourceFor(*qs.from[i], scope, cs);
        }
        std::vector<Sql> items;
        std::vector<std::string> names;
        std::vector<std::string> assign;
        std::vector<const SelectItem *> origins; // the select item each column comes from
        std::vector<std::string> owners;         // for columns of a star: the source's name
        for (const SelectItem &item : qs.items) {
            if (item.star) {
                if (scope.sources.empty())
                    throw SqlError(263, 16, 1, "Must specify table to select from.", ErrorScope::Compile);
                bool any = false;
                for (const Source &src : scope.sources) {
                    if (!item.starQualifier.empty()) {
                        const std::string qk = foldText(item.starQualifier.back());
                        if (foldText(src.alias) != qk && (src.aliased || foldText(src.table) != qk))
                            continue;
                    }
                    any = true;
                    for (size_t c = 0; c < src.columns.size(); ++c) {
                        Sql x;
                        x.text = q(src.sqlAlias) + "." + q(src.sqlColumns[c]);
                        x.type = src.columns[c].type;
                        x.nullable = src.columns[c].nullable;
                        x.ci = isCharType(x.type.type);
                        x.identity = src.columns[c].identity;
                        items.push_back(x);
                        names.push_back(src.columns[c].name);
                        origins.push_back(&item);
                        owners.push_back(src.alias);
                    }
                }
                if (!any)
                    throw err::unboundIdentifier(joinNames(item.starQualifier));
                continue;
            }
            Sql x = compileExpr(*item.expr, scope, cs);
            if (!item.variable.empty())
                assign.push_back(item.variable);
            names.push_back(item.hasAlias ? item.alias : x.columnName);
            items.push_back(std::move(x));
            origins.push_back(&item);
            owners.emplace_back();
        }
        if (!assign.empty() && assign.size() != items.size())
            throw SqlError(141, 15, 1,
                           "A SELECT statement that assigns a value to a variable must not be combined with "
                           "data-retrieval operations.",
                           ErrorScope::Compile);
        std::string sqlText = qs.distinct ? "SELECT DISTINCT " : "SELECT ";
        for (size_t i = 0; i < items.size(); ++i) {
            if (i)
                sqlText += ", ";
            sqlText += collated(items[i]) + " AS " + q("c" + std::to_string(i + 1));
        }
        if (!from.empty())
            sqlText += " FROM " + from;
        if (qs.where)
            sqlText += " WHERE " + compileCondition(*qs.where, scope, cs).text;
        std::vector<std::string> grouped;
        if (!qs.groupBy.empty()) {
            sqlText += " GROUP BY ";
            for (size_t i = 0; i < qs.groupBy.size(); ++i) {
                if (i)
                    sqlText += ", ";
                grouped.push_back(compileExpr(*qs.groupBy[i], scope, cs).text);
                sqlText += collated(compileExpr(*qs.groupBy[i], scope, cs));
            }
        }
        checkGrouping(qs, items, names, origins, owners, grouped, scope);
        if (qs.having)
            sqlText += " HAVING " + compileCondition(*qs.having, scope, cs).text;
        std::string topText;
        if (qs.top) {
            const std::string t = compileTop(*qs.top, qs.topPercent, cs);
            topText = t;
            if (qs.topPercent)
                topText =
                    "(SELECT CAST(ceil(count(*) * (" + t + ") / 100.0) AS INTEGER) FROM (" + sqlText + "))";
        }
        if (part == 0) {
            out.assignTo = assign;
            outputNames = names;
            for (size_t i = 0; i < items.size(); ++i) {
                ColumnInfo c;
                c.name = names[i];
                c.type = items[i].type;
                c.nullable = items[i].nullable || items[i].nullLiteral;
                c.identity = items[i].identity;
                out.columns.push_back(c);
                out.ci.push_back(items[i].ci);
            }
        } else {
            if (items.size() != out.columns.size())
                throw SqlError(205, 16, 1,
                               "All queries combined using a UNION, INTERSECT or EXCEPT operator must have "
                               "an equal number of expressions in their target lists.",
                               ErrorScope::Compile);
            for (size_t i = 0; i < items.size(); ++i) {
                if (!items[i].nullLiteral)
                    out.columns[i].type = higher(out.columns[i].type, items[i].type);
                out.columns[i].nullable = out.columns[i].nullable || items[i].nullable;
                out.columns[i].identity = false;
            }
        }
        if (sel.parts.size() > 1) {
            if (!topText.empty())
                sqlText = "SELECT * FROM (" + sqlText + " LIMIT " + topText + ")";
            if (part > 0)
                body += " " + sel.setOps[part - 1] + " ";
            body += sqlText;
        } else {
            body = sqlText;
            if (!topText.empty())
                out.sql = topText; // kept until ORDER BY is known
        }
        lastScope = std::move(scope);
    }
    const std::string singleTop = sel.parts.size() == 1 ? out.sql : std::string();
    out.sql.clear();
    const std::string order = orderBy(sel, outputNames, out.columns.size(), lastScope, cs);
    out.sql = body + order;
    if (!singleTop.empty())
        out.sql += " LIMIT " + singleTop;
    if (sel.offset) {
        Sql off = compileExpr(*sel.offset, lastScope, cs);
        std::string fetch = sel.fetch ? compileExpr(*sel.fetch, lastScope, cs).text : std::string("-1");
        out.sql += " LIMIT " + fetch + " OFFSET " + off.text;
    }
    return out;
}

void Session::Impl::readColumn(sqlite3_stmt *st, int i, const TypeInfo &type, Value &out)
{
    const int t = sqlite3_column_type(st, i);
    if (t == SQLITE_NULL) {
        if (!std::holds_alternative<std::monostate>(out))
            out = std::monostate();
        return;
    }
    char buf[400];
    if (isIntegerType(type.type)) {
        int64_t v = 0;
        if (t == SQLITE_INTEGER)
            v = sqlite3_column_int64(st, i);
        else if (t == SQLITE_FLOAT)
            v = static_cast<int64_t>(sqlite3_column_double(st, i));
        else
            v = std::strtoll(reinterpret_cast<const char *>(sqlite3_column_text(st, i)), nullptr, 10);
        if (type.type == SqlType::Bit)
            v = v != 0;
        out = v;
        return;
    }
    if (isApproxNumeric(type.type)) {
        out = sqlite3_column_double(st, i);
        return;
    }
    if (type.type == SqlType::Decimal || type.type == SqlType::Numeric) {
        if (t == SQLITE_INTEGER) {
            int n =
                std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(sqlite3_column_int64(st, i)));
            if (type.scale > 0 && n + 1 + type.scale < static_cast<int>(sizeof buf)) {
                buf[n++] = '.';
                for (int k = 0; k < type.scale; ++k)
                    buf[n++] = '0';
                buf[n] = '\0';
            }
            setText(out, buf, static_cast<size_t>(n));
        } else if (t == SQLITE_FLOAT) {
            const double d = sqlite3_column_double(st, i);
            int n = std::snprintf(buf, sizeof buf, "%.*f", type.scale, d);
            if (n >= static_cast<int>(sizeof buf))
                n = sizeof buf - 1;
            const char *p = buf;
            if (buf[0] == '-' && std::strspn(buf + 1, "0.") == static_cast<size_t>(n - 1)) {
                ++p; // no negative zero
                --n;
            }
            setText(out, p, static_cast<size_t>(n));
        } else {
            const char *p = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
            setText(out, p, static_cast<size_t>(sqlite3_column_bytes(st, i)));
        }
        return;
    }
    if (isBinaryType(type.type)) {
        const void *p = t == SQLITE_BLOB ? sqlite3_column_blob(st, i) : sqlite3_column_text(st, i);
        setBlob(out, static_cast<const char *>(p), static_cast<size_t>(sqlite3_column_bytes(st, i)));
        return;
    }
    if (t == SQLITE_FLOAT && isCharType(type.type)) {
        const std::string s = formatFloat(sqlite3_column_double(st, i));
        setText(out, s.data(), s.size());
        return;
    }
    const char *p = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
    setText(out, p, static_cast<size_t>(sqlite3_column_bytes(st, i)));
}

void Session::Impl::streamQuery(const CompiledQuery &q, const std::vector<Value> &binds, ResultSink &sink,
                                bool sendRows, uint64_t &rows)
{
    Statement st(storage, q.sql);
    st.bind(binds);
    rows = 0;
    const size_t n = q.columns.size();
    std::vector<Value> values(n);
    bool announced = false;
    for (;;) {
        if (!announced && sendRows && rows == 0) {
            sink.columns(q.columns);
            announced = true;
        }
        if (!st.step())
            break;
        for (size_t i = 0; i < n; ++i)
            readColumn(st, static_cast<int>(i), q.columns[i].type, values[i]);
        ++rows;
        if (sendRows) {
            sink.row(values);
        } else {
            for (size_t i = 0; i < n && i < q.assignTo.size(); ++i) {
                auto it = batch.variables.find(foldText(q.assignTo[i]));
                if (it != batch.variables.end())
                    it->second.value = values[i];
            }
        }
        cancellation.check();
        if (settings.rowcount > 0 && rows >= static_cast<uint64_t>(settings.rowcount))
            break;
    }
}

void Session::Impl::execSelect(const SelectStmt &s, ResultSink &sink)
{
    if (!s.select->parts.empty() && !s.select->parts[0].from.empty())
        transaction.beginImplicitly(sink);
    CompileState cs;
    CompiledQuery q = compileSelect(*s.select, nullptr, cs);
    refreshViews(cs);
    uint64_t rows = 0;
    if (!q.assignTo.empty()) {
        // SELECT @v = ...: each value converted to its variable's type.
        CompiledQuery a;
        a.assignTo = q.assignTo;
        std::string list;
        for (size_t i = 0; i < q.columns.size(); ++i) {
            auto it = batch.variables.find(foldText(q.assignTo[i]));
            const TypeInfo to = it == batch.variables.end() ? q.columns[i].type : it->second.type;
            list += (i ? ", " : "") + std::string("zd_cast(\"c") + std::to_string(i + 1) + "\", " +
                    std::to_string(typeCode(to)) + ", " + std::to_string(typeCode(q.columns[i].type)) + ")";
            ColumnInfo c = q.columns[i];
            c.type = to;
            a.columns.push_back(c);
        }
        a.sql = "SELECT " + list + " FROM (" + q.sql + ")";
        streamQuery(a, cs.binds, sink, false, rows);
    } else {
        streamQuery(q, cs.binds, sink, true, rows);
    }
    batch.rowCount = static_cast<int64_t>(rows);
    sink.statementDone(done(0xC1, !settings.nocount, rows));
}

void Session::Impl::sendRows(const std::vector<ColumnInfo> &columns,
                             const std::vector<std::vector<Value>> &rows, ResultSink &sink)
{
    sink.columns(columns);
    for (const auto &r : rows)
        sink.row(r);
    StatementEnd end;
    end.command = 0xC1;
    end.hasCount = !settings.nocount;
    end.rowCount = rows.size();
    sink.statementDone(end);
}

} // namespace devserver
