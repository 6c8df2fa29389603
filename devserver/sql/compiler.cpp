// Translation of parsed T-SQL into SQLite SQL, with SQL Server's name resolution and types.

#include "collation.h"
#include "lexer.h"
#include "parser.h"
#include "session_p.h"
#include "sqlitename.h"
#include "translation_p.h"

#include <algorithm>
#include <cstdio>

namespace devserver {

using namespace sql;

namespace {

// Table names, aliases and source columns enter the SQL text through this, while text values go
// through quoteText or bindValue.
const auto q = sqliteName;

} // namespace

// Doubling the single quote is enough in an SQLite literal, where a backslash has no special
// meaning: O'Brien becomes 'O''Brien'.
std::string sql::quoteText(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    return out + "'";
}

// The zd_ functions take types as numbers, so a type is written into the SQL as its code.
std::string sql::code(const TypeInfo &t)
{
    return std::to_string(typeCode(t));
}

namespace {

// Decides when operands need a cast. Across families the side of lower precedence is converted,
// except that Integer, Decimal and Float mix freely; unify also converts within DateTime.
enum class Family
{
    Char,
    Integer,
    Decimal,
    Float,
    DateTime,
    Binary
};

Family family(const TypeInfo &t)
{
    if (isCharType(t.type))
        return Family::Char;
    if (isIntegerType(t.type))
        return Family::Integer;
    if (t.type == SqlType::Decimal || t.type == SqlType::Numeric)
        return Family::Decimal;
    if (isApproxNumeric(t.type))
        return Family::Float;
    if (isDateTimeType(t.type))
        return Family::DateTime;
    // Catches whatever the tests above did not claim, so a new type lands here unless one of them
    // knows it.
    return Family::Binary;
}

bool numericFamily(Family f)
{
    return f == Family::Integer || f == Family::Decimal || f == Family::Float;
}

} // namespace

// The ci flag says the expression already has the case-insensitive collation, as with columns and
// literals, so nothing is added. The parentheses are needed because COLLATE binds tighter than ||
// in SQLite and would otherwise cover the last operand alone.
std::string sql::collated(const Sql &s)
{
    if (isCharType(s.type.type) && !s.ci)
        return "(" + s.text + ") COLLATE " + std::string(kCollation);
    return s.text;
}

namespace {

// T-SQL keeps conditions apart from values. The flag set here is what compileCondition tests; a
// plain bit value does not carry it.
Sql boolean(std::string text)
{
    Sql s;
    s.text = std::move(text);
    s.boolean = true;
    s.type = makeType(SqlType::Bit);
    return s;
}

// Limits a computed shape to 38 digits by giving up scale first, but not below 6 digits if it had
// that many. (50,20) has 12 digits too many and becomes (38,8); (77,20) would lose 39 and stops at
// (38,6). The last line also keeps precision at 1 or more and scale between 0 and precision.
TypeInfo decimalType(int p, int s)
{
    if (p > 38) {
        s = std::max(std::min(s, 6), s - (p - 38));
        p = 38;
    }
    return makeType(SqlType::Decimal, 0, std::max(p, 1), std::max(0, std::min(s, p)));
}

// Finds the result type of an operator from its operand types. Float wins over real, real over
// decimal, decimal over the integers; the order of the tests is that ranking.
TypeInfo arithmeticType(const TypeInfo &a, const TypeInfo &b, const std::string &op)
{
    if (a.type == SqlType::Float || b.type == SqlType::Float)
        return makeType(SqlType::Float);
    if (a.type == SqlType::Real || b.type == SqlType::Real)
        return makeType(SqlType::Real);
    const Family fa = family(a), fb = family(b);
    // Integers take part with the shape decimalShape gives them. With (10,2) and (5,3),
    // multiplying gives (16,5), dividing (19,8), the remainder (5,3), and adding or subtracting
    // (12,3), where the extra digit holds a carry.
    if (fa == Family::Decimal || fb == Family::Decimal) {
        int p1, s1, p2, s2;
        decimalShape(a, p1, s1);
        decimalShape(b, p2, s2);
        if (op == "*")
            return decimalType(p1 + p2 + 1, s1 + s2);
        if (op == "/") {
            const int s = std::max(6, s1 + p2 + 1);
            return decimalType(p1 - s1 + s2 + s, s);
        }
        if (op == "%")
            return decimalType(std::min(p1 - s1, p2 - s2) + std::max(s1, s2), std::max(s1, s2));
        const int s = std::max(s1, s2);
        return decimalType(std::max(p1 - s1, p2 - s2) + s + 1, s);
    }
    // Two integers give the type of higher precedence, the left one on a tie. Bit does not survive
    // arithmetic and becomes int, as does a type that is no integer.
    TypeInfo r = typePrecedence(a.type) >= typePrecedence(b.type) ? a : b;
    if (!isIntegerType(r.type) || r.type == SqlType::Bit)
        r = makeType(SqlType::Int);
    return r;
}

} // namespace

// Gives the common type of two results, as CASE, COALESCE and IIF need it. The type of higher
// precedence wins and a tie goes to a, so callers can fold a list from left to right.
TypeInfo sql::higher(const TypeInfo &a, const TypeInfo &b)
{
    if (typePrecedence(b.type) > typePrecedence(a.type))
        return b;
    if (a.type == b.type && isCharType(a.type)) {
        TypeInfo r = a;
        // A length below 0 stands for unlimited and must win over a number, which a plain maximum
        // would get wrong.
        r.length = (a.length < 0 || b.length < 0) ? -1 : std::max(a.length, b.length);
        return r;
    }
    if (a.type == b.type && (a.type == SqlType::Decimal || a.type == SqlType::Numeric)) {
        // Keeps room for the longer integer part and the longer fraction: (5,0) with (4,3) needs 5
        // digits before and 3 after the point, so (8,3).
        const int s = std::max(a.scale, b.scale);
        return decimalType(std::max(a.precision - a.scale, b.precision - b.scale) + s, s);
    }
    return a;
}

ColumnMeta sql::columnOf(const std::string &name, const TypeInfo &type, bool nullable)
{
    ColumnMeta c;
    c.name = name;
    c.type = type;
    c.nullable = nullable;
    return c;
}

// Callers must look at ok and not at the result alone: "12x" returns 12 with ok false, because not
// all characters were used.
int64_t sql::parseInt64(const std::string &text, bool &ok)
{
    ok = false;
    // The largest 64-bit value has 19 digits, so longer text is turned down at once. Text of 19
    // digits that is still too large makes stoll throw, which also leaves ok false.
    if (text.size() > 19)
        return 0;
    try {
        size_t used = 0;
        const long long v = std::stoll(text, &used);
        ok = used == text.size();
        return v;
    } catch (...) {
        return 0;
    }
}

// Empty parts keep their dots, so the parts "db", "" and "t" read "db..t" as the user wrote them.
std::string sql::joinNames(const std::vector<std::string> &names)
{
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += '.';
        out += names[i];
    }
    return out;
}

// The placeholder number is the value's position counted from 1. Values may only be appended while
// a statement is compiled: removing or reordering one would make placeholders already written
// point to the wrong value. The number also lets the same text occur twice in the SQL and still
// mean one value.
std::string Session::Impl::bindValue(Value v, CompileState &cs)
{
    cs.binds.push_back(std::move(v));
    return "?" + std::to_string(cs.binds.size());
}

// The result is built afresh and keeps just nullability and the NULL mark. Column name, identity
// and ci are dropped, so a later collated() adds COLLATE to a cast text again.
Sql Session::Impl::castTo(const Sql &s, const TypeInfo &to, CompileState &)
{
    Sql r;
    r.type = to;
    r.nullable = s.nullable;
    // A literal NULL needs no call at run time. It stays marked, so later steps go on treating it
    // as untyped.
    if (s.nullLiteral) {
        r.text = "NULL";
        r.nullLiteral = true;
        return r;
    }
    r.text = "zd_cast(" + s.text + ", " + code(to) + ", " + code(s.type) + ")";
    return r;
}

// Prepares two operands for a comparison by changing them in place. Callers that need an operand
// again for another partner must pass a copy, as BETWEEN and CASE do.
void Session::Impl::unify(Sql &a, Sql &b, CompileState &cs)
{
    // A NULL literal has a nominal int type, and casting the other side to that would be wrong.
    if (a.nullLiteral || b.nullLiteral)
        return;
    const Family fa = family(a.type), fb = family(b.type);
    if (fa == fb) {
        // Different date types, or the same type with different scales, are both taken to
        // datetime2(7), so that they compare in one format. Equal types compare as they are.
        if (fa == Family::DateTime && (a.type.type != b.type.type || a.type.scale != b.type.scale)) {
            const TypeInfo wide = makeType(SqlType::DateTime2, 0, 0, 7);
            a = castTo(a, wide, cs);
            b = castTo(b, wide, cs);
        }
        return;
    }
    if (numericFamily(fa) && numericFamily(fb))
        return;
    // The operand of lower precedence is converted to the other's type.
    if (typePrecedence(a.type.type) >= typePrecedence(b.type.type))
        b = castTo(b, a.type, cs);
    else
        a = castTo(a, b.type, cs);
}

// Finds what a table name means: a temporary table, a system view or a user table, in that order.
// Either the result is filled or an SqlError is thrown; an unknown name does not come back as an
// empty table.
BoundTable Session::Impl::bindTable(const TableName &name, CompileState &cs)
{
    (void)cs;
    // Parts are counted from the end, since the table comes last and the leading parts are
    // optional. There must be at least one part.
    const std::vector<std::string> &p = name.parts;
    const size_t n = p.size();
    const std::string table = p[n - 1];
    const std::string schema = n >= 2 ? p[n - 2] : std::string();
    const std::string dbPart = n >= 3 ? p[n - 3] : std::string();
    // Four parts name a server first. An empty server part is accepted and the rest is resolved as
    // usual.
    if (n == 4 && !p[0].empty()) {
        throw SqlError(7202, 11, 2,
                       "Could not find server '" + p[0] +
                           "' in sys.servers. Verify that the correct server name was specified. "
                           "If necessary, execute the stored procedure sp_addlinkedserver to add the server "
                           "to sys.servers.",
                       ErrorScope::Batch);
    }
    BoundTable bt;
    // Temporary tables live in SQLite's main schema and are reported as belonging to tempdb. The
    // name's '#' decides alone, so database and schema parts written before it are not looked at.
    if (!table.empty() && table[0] == '#') {
        bt.schema = "main";
        bt.dbid = 2;
        bt.dbName = "tempdb";
        bt.meta = findTable("main", table);
        if (!bt.meta)
            throw err::invalidObject(name.written);
        bt.sqlTable = q("main") + "." + q(bt.meta->name);
        bt.columns = bt.meta->columns;
        bt.name = bt.meta->name;
        bt.fullName = "tempdb.dbo." + bt.meta->name;
        return bt;
    }
    DatabaseRef dbRef;
    // Without a database part the session's current database is used. It is looked up by id, so
    // the lookup itself does not depend on currentName, which serves the error message.
    if (dbPart.empty()) {
        auto cur = catalog.findById(currentDbid);
        if (!cur)
            throw err::databaseMissing(currentName);
        dbRef = *cur;
    } else {
        auto found = resolveDatabase(dbPart);
        if (!found)
            throw err::databaseMissing(dbPart);
        dbRef = *found;
    }
    // Schema and view names are compared folded, so SYS.Tables and sys.tables are the same.
    const std::string lowerSchema = foldText(schema);
    const std::string lowerTable = foldText(table);
    SystemView view = SystemView::None;
    if (lowerSchema == "sys") {
        if (!catalog.profile->catalogViews()) // no sys schema before 2005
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
        // With no schema, or with dbo, these two names mean the system views before user tables
        // are searched, so a user table of that name is not reached. Other names leave view at
        // None and go on below.
        if (lowerTable == "sysdatabases")
            view = SystemView::SysDatabases;
        else if (lowerTable == "sysobjects")
            view = SystemView::SysObjects;
    } else {
        throw err::invalidObject(name.written);
    }
    if (view != SystemView::None) {
        BoundTable v = systemView(view, dbRef);
        // Recorded together with the database id, because one statement can read the same view of
        // two databases.
        cs.views.insert({view, v.dbid});
        return v;
    }
    bt.dbid = dbRef.dbid;
    bt.dbName = dbRef.name;
    // The database must be attached first: findTable and the quoted name below both need the
    // schema name that attach returns.
    bt.schema = attach(dbRef);
    bt.meta = findTable(bt.schema, table);
    if (!bt.meta)
        throw err::invalidObject(name.written);
    bt.sqlTable = q(bt.schema) + "." + q(bt.meta->name);
    bt.columns = bt.meta->columns;
    bt.name = bt.meta->name;
    bt.fullName = dbRef.name + ".dbo." + bt.meta->name;
    return bt;
}

// Returns the SQL for one FROM item and, as a side effect, appends its sources to the scope.
// Column resolution sees exactly what has been appended so far, so the order of these calls
// matters.
std::string Session::Impl::sourceFor(const TableRef &ref, Scope &scope, CompileState &cs)
{
    if (ref.kind == TableRef::Join) {
        // Both sides are compiled before the ON condition, which may name columns of either. The
        // calls must stay separate statements to keep left before right in scope.sources.
        std::string left = sourceFor(*ref.left, scope, cs);
        std::string right = sourceFor(*ref.right, scope, cs);
        std::string kw = ref.joinType == "INNER"   ? "JOIN"
                         : ref.joinType == "CROSS" ? "CROSS JOIN"
                                                   : ref.joinType + " JOIN";
        std::string out = left + " " + kw + " " + right;
        if (ref.on)
            out += " ON " + compileCondition(*ref.on, scope, cs).text;
        return out;
    }
    Source src;
    // SQL aliases are s1, s2 and so on from a counter in the compile state. It runs through nested
    // queries too, so a reference to an outer source cannot be caught by an inner one with the
    // same alias.
    src.sqlAlias = "s" + std::to_string(++cs.aliasCounter);
    if (ref.kind == TableRef::Derived) {
        // A derived table gets the outer scope and not this one, so it cannot see the other items
        // of the same FROM.
        CompiledQuery sub = compileSelect(*ref.derived, scope.outer, cs);
        for (size_t i = 0; i < sub.columns.size(); ++i) {
            // Outer code can reach a derived column by name alone, so a column without one, such
            // as an unnamed a+1, is an error here.
            if (sub.columns[i].name.empty())
                throw SqlError(8155, 16, 2,
                               "No column name was specified for column " + std::to_string(i + 1) + " of '" +
                                   ref.alias + "'.",
                               ErrorScope::Compile);
            src.columns.push_back(
                columnOf(sub.columns[i].name, sub.columns[i].type, sub.columns[i].nullable));
            // The subquery's output columns are called c1, c2 and so on in SQL. The names users
            // write are mapped to these by position, so both vectors must stay the same length.
            src.sqlColumns.push_back("c" + std::to_string(i + 1));
        }
        src.alias = ref.alias;
        src.aliased = true;
        src.table = ref.alias;
        scope.sources.push_back(src);
        return "(" + sub.sql + ") AS " + q(src.sqlAlias);
    }
    BoundTable bt = bindTable(ref.table, cs);
    // Without an alias the written table name stands in for it. aliased remembers the difference,
    // because a real alias hides the table's own name.
    src.alias = ref.alias.empty() ? ref.table.name() : ref.alias;
    src.aliased = !ref.alias.empty();
    src.table = bt.name;
    src.columns = bt.columns;
    for (const ColumnMeta &c : bt.columns)
        src.sqlColumns.push_back(c.name);
    scope.sources.push_back(src);
    return bt.sqlTable + " AS " + q(src.sqlAlias);
}

// Looks a column up from the innermost scope outward, so an inner column hides an outer one of the
// same name. Of a qualified name the last two parts are compared; a longer prefix just rules out
// aliased sources.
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
                // FROM orders AS o makes o.id valid and orders.id not, as the table's own name
                // counts only without an alias.
                if (!aliasMatch && !tableMatch)
                    continue;
                // A name such as dbo.o.id has a schema in front, which an alias cannot have.
                if (src.aliased && names.size() > 2)
                    continue;
                qualifierSeen = true;
            }
            for (size_t i = 0; i < src.columns.size(); ++i) {
                if (foldText(src.columns[i].name) == colKey) {
                    if (!found) {
                        found = &src;
                        foundIndex = i;
                    }
                    ++matches;
                    // A source counts once at most, so matches is the number of sources that have
                    // the column.
                    break;
                }
            }
            // The qualifier has picked this source, so a missing column is an error at once. The
            // search does not go on to an outer scope that uses the same qualifier.
            if (qualified && !found)
                throw err::invalidColumn(col);
        }
        // Checked before the result is used: with id in two joined tables, a bare id is refused
        // and the first source does not win silently.
        if (matches > 1)
            throw err::ambiguousColumn(col);
        if (found) {
            const ColumnMeta &c = found->columns[foundIndex];
            Sql r;
            // The SQL name comes from sqlColumns, which for derived tables differs from the
            // visible name: total may be "s2"."c3".
            r.text = q(found->sqlAlias) + "." + q(found->sqlColumns[foundIndex]);
            r.type = c.type;
            r.nullable = c.nullable;
            // Character columns count as collated already, so no COLLATE is put around them and
            // the text stays a plain column reference.
            r.ci = isCharType(c.type.type);
            r.identity = c.identity;
            r.columnName = col;
            return r;
        }
    }
    // Tells an unknown qualifier from a known one without the column. An outer scope is tried
    // before this is reported.
    if (qualified && !qualifierSeen)
        throw err::unboundIdentifier(joinNames(names));
    throw err::invalidColumn(col);
}

// Binds the value the variable has at compile time. A statement that runs after the variable
// changed must be compiled again to see the new value.
Sql Session::Impl::variableValue(const Expr &e, CompileState &cs)
{
    const std::string key = foldText(e.text);
    auto it = variables.find(key);
    if (it == variables.end())
        throw err::undeclaredVariable(e.text);
    Sql s;
    s.type = it->second.type;
    s.text = bindValue(it->second.value, cs);
    if (isCharType(s.type.type)) {
        // A bound value has no collation of its own, so it is written here and ci keeps collated()
        // from adding it twice.
        s.text = "(" + s.text + " COLLATE " + kCollation + ")";
        s.ci = true;
    }
    return s;
}

namespace {
// @@VERSION: the profile's text, then what really answers.
std::string versionText(const ServerProfile &profile)
{
    std::string text(profile.versionText);
    // The closing line break is taken off so that the added text continues the last line.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text + " (zd-devserver: a SQL Server stand-in over SQLite " SQLITE_VERSION ")";
}
} // namespace

// Variable names are compared exactly and in upper case, so e.text must arrive that way. Values
// are read from the session now and become constants of the statement: @@ROWCOUNT is the count
// left by what ran before this compilation.
Sql Session::Impl::systemVariable(const Expr &e, CompileState &cs)
{
    const std::string &n = e.text;
    Sql s;
    s.nullable = false;
    // Text is bound and marked as collated; numbers, below, are written straight into the SQL.
    auto text = [&](const std::string &v, int len) {
        s.type = makeType(SqlType::NVarChar, len);
        s.text = "(" + bindValue(v, cs) + " COLLATE " + kCollation + ")";
        s.ci = true;
    };
    auto number = [&](int64_t v, SqlType t) {
        s.type = makeType(t);
        s.text = std::to_string(v);
    };
    if (n == "@@VERSION")
        text(versionText(*catalog.profile), 300);
    else if (n == "@@SPID")
        number(spid, SqlType::SmallInt);
    else if (n == "@@ROWCOUNT")
        number(rowCount, SqlType::Int);
    else if (n == "@@TRANCOUNT")
        number(tranCount, SqlType::Int);
    else if (n == "@@ERROR")
        number(lastError, SqlType::Int);
    else if (n == "@@SERVERNAME")
        text("ZD-DEVSERVER", 128);
    else if (n == "@@SERVICENAME")
        text("MSSQLSERVER", 128);
    else if (n == "@@LANGUAGE")
        text("us_english", 128);
    else if (n == "@@MAX_PRECISION")
        number(38, SqlType::TinyInt);
    else if (n == "@@DATEFIRST")
        number(7, SqlType::TinyInt);
    else if (n == "@@NESTLEVEL")
        number(0, SqlType::Int);
    else if (n == "@@PROCID")
        number(0, SqlType::Int);
    else if (n == "@@LOCK_TIMEOUT")
        number(options.lockTimeout, SqlType::Int);
    else if (n == "@@TEXTSIZE")
        number(options.textsize, SqlType::Int);
    else if (n == "@@MAX_CONNECTIONS")
        number(32767, SqlType::Int);
    else if (n == "@@MICROSOFTVERSION")
        number(catalog.profile->microsoftVersion(), SqlType::Int);
    else if (n == "@@FETCH_STATUS")
        number(-1, SqlType::Int);
    else if (n == "@@OPTIONS")
        number(5496, SqlType::Int);
    else if (n == "@@IDENTITY") {
        s.type = makeType(SqlType::Numeric, 0, 38, 0);
        s.nullable = true;
        s.text = lastIdentity ? std::to_string(*lastIdentity) : std::string("NULL");
        // Before the first identity value this must behave like a literal NULL, so that it is not
        // cast or given weight by its type.
        s.nullLiteral = !lastIdentity;
    } else {
        throw err::undeclaredVariable(e.text);
    }
    return s;
}

// Compiles an arithmetic operator from two compiled operands. The cases are tried from special to
// general: joining text, moving dates by days, converting text to numbers, refusing what has no
// arithmetic, then plain calculation.
Sql Session::Impl::arithmetic(const std::string &op, Sql a, Sql b, CompileState &cs)
{
    Sql s;
    // An integer constant meeting a decimal counts with as many digits as it has.
    auto literalShape = [](Sql &x, const Sql &other) {
        // Text made of digits alone is taken as a constant. With a decimal(10,2), the constant 5
        // counts as numeric(1,0), so the product is (12,2) and does not carry the digits of a full
        // int.
        if (x.type.type == SqlType::Int && !x.text.empty() &&
            x.text.find_first_not_of("0123456789") == std::string::npos &&
            (other.type.type == SqlType::Decimal || other.type.type == SqlType::Numeric))
            x.type = makeType(SqlType::Numeric, 0, static_cast<int>(x.text.size()), 0);
    };
    literalShape(a, b);
    literalShape(b, a);
    const Family fa = family(a.type), fb = family(b.type);
    s.nullable = a.nullable || b.nullable;
    const bool aText = fa == Family::Char || a.nullLiteral;
    const bool bText = fb == Family::Char || b.nullLiteral;
    // A literal NULL beside text counts as text, so 'a' + NULL joins and gives NULL. Two NULL
    // literals say nothing about text and go on to the numeric case.
    if (op == "+" && aText && bText && !(a.nullLiteral && b.nullLiteral)) {
        const bool unicode = isUnicodeType(a.type.type) || isUnicodeType(b.type.type);
        const int la = a.nullLiteral ? 0 : a.type.length;
        const int lb = b.nullLiteral ? 0 : b.type.length;
        // One operand of unlimited length, or of type text or ntext, makes the result unlimited;
        // otherwise the lengths add up. varchar(10) + nvarchar(20) is nvarchar(30), a NULL literal
        // adds 0.
        int len = (la < 0 || lb < 0 || a.type.type == SqlType::Text || b.type.type == SqlType::Text ||
                   a.type.type == SqlType::NText || b.type.type == SqlType::NText)
                      ? -1
                      : la + lb;
        // Two limited operands give a limited result, capped at the type's maximum and not raised
        // to unlimited.
        if (len > (unicode ? 4000 : 8000))
            len = unicode ? 4000 : 8000;
        s.type = makeType(unicode ? SqlType::NVarChar : SqlType::VarChar, std::max(len == 0 ? 1 : len, -1));
        s.text = "(" + a.text + " || " + b.text + ")";
        return s;
    }
    // Adding a number to a date, or taking one away, counts in days, and the result keeps the
    // date's type.
    if ((op == "+" || op == "-") && fa == Family::DateTime && (numericFamily(fb) || b.nullLiteral)) {
        s.type = a.type;
        // The parentheses around the operand matter when its text begins with a minus: without
        // them "--1" would start an SQL comment. For d - 7 this writes -(7).
        s.text = "zd_dateadd('day', " + std::string(op == "-" ? "-" : "") + "(" + b.text + "), " + a.text +
                 ", " + code(a.type) + ")";
        return s;
    }
    // Addition also works with the number in front. There is no such case for minus, so 7 - d ends
    // in the error below.
    if (op == "+" && fb == Family::DateTime && numericFamily(fa)) {
        s.type = b.type;
        s.text = "zd_dateadd('day', " + a.text + ", " + b.text + ", " + code(b.type) + ")";
        return s;
    }
    // Text beside a number takes that number's type, otherwise int: '5' + 1 is computed as int.
    if (fa == Family::Char && !a.nullLiteral)
        a = castTo(a, numericFamily(fb) ? b.type : makeType(SqlType::Int), cs);
    // Looks at a's type again, because a may just have been converted: in '5' - '3' the left side
    // is int by now and the right one follows it.
    if (fb == Family::Char && !b.nullLiteral)
        b = castTo(b, numericFamily(family(a.type)) ? a.type : makeType(SqlType::Int), cs);
    if (family(a.type) == Family::DateTime || family(b.type) == Family::DateTime ||
        family(a.type) == Family::Binary || family(b.type) == Family::Binary) {
        // If both operands are unfit, the message names the left one.
        const TypeInfo &bad =
            (family(a.type) == Family::DateTime || family(a.type) == Family::Binary) ? a.type : b.type;
        static const std::map<std::string, std::string> names = {
            {"+", "add"},    {"-", "subtract"},    {"*", "multiply"},   {"/", "divide"},
            {"%", "modulo"}, {"&", "boolean AND"}, {"|", "boolean OR"}, {"^", "boolean XOR"}};
        throw SqlError(8117, 16, 1,
                       "Operand data type " + baseTypeName(bad.type) + " is invalid for " + names.at(op) +
                           " operator.",
                       ErrorScope::Compile);
    }
    // Must come after the conversions above, since the result type depends on the converted
    // operands.
    s.type = arithmeticType(a.type, b.type, op);
    // Integer and float results are checked against their type the way SQL Server checks them;
    // decimal ones are counted by the storage as they are.
    const bool checked = isIntegerType(s.type.type) || isApproxNumeric(s.type.type);
    static const std::map<std::string, std::string> checkedOps = {
        {"+", "zd_add"}, {"-", "zd_sub"}, {"*", "zd_mul"}};
    // The bit operators are not in the table, so they reach the plain form at the end, as decimal
    // +, - and * do through checked.
    const auto checkedOp = checkedOps.find(op);
    if (op == "/") {
        s.text = "zd_div(" + a.text + ", " + b.text + ", " + code(s.type) + ")";
    } else if (op == "%") {
        s.text = "zd_mod(" + a.text + ", " + b.text + ")";
    } else if (op == "^") {
        // SQLite has no XOR operator. The bits set in either operand less the bits set in both
        // give it: 6 ^ 3 is 7 - 2 = 5. Both operand texts appear twice, which the numbered
        // placeholders allow.
        s.text = "((" + a.text + " | " + b.text + ") - (" + a.text + " & " + b.text + "))";
    } else if (checked && checkedOp != checkedOps.end()) {
        // The type code tells the function which range the result must fit.
        s.text = checkedOp->second + "(" + a.text + ", " + b.text + ", " + code(s.type) + ")";
    } else {
        s.text = "(" + a.text + " " + op + " " + b.text + ")";
    }
    return s;
}

// Used wherever T-SQL demands a condition: ON, AND, OR, NOT, searched CASE and IIF. A value, even
// of type bit, is refused.
Sql Session::Impl::compileCondition(const Expr &e, Scope &scope, CompileState &cs)
{
    Sql s = compileExpr(e, scope, cs);
    if (!s.boolean)
        throw err::nonBoolean(e.nearText);
    return s;
}

// Translates an expression from the leaves up. Operands are compiled first, and their types, NULL
// marks and ci flags then decide which casts and COLLATE clauses the parent writes. Subqueries get
// the current scope as their outer one, so they can refer to its columns.
Sql Session::Impl::compileExpr(const Expr &e, Scope &scope, CompileState &cs)
{
    Sql s;
    switch (e.kind) {
    case ExprKind::Null:
        s.text = "NULL";
        s.type = makeType(SqlType::Int);
        // The int type is nominal; code that chooses types has to test this mark first.
        s.nullLiteral = true;
        return s;
    case ExprKind::Integer: {
        bool ok = false;
        const int64_t v = parseInt64(e.text, ok);
        s.nullable = false;
        // Constants up to the int maximum are int. Larger ones become numeric with their own digit
        // count and not bigint: 3000000000 is numeric(10,0).
        if (ok && v <= 2147483647LL) {
            s.type = makeType(SqlType::Int);
            s.text = std::to_string(v);
        } else {
            // Strips leading zeros, which must not count as digits. The minimum keeps the last
            // character, so text made of zeros does not become empty.
            const std::string digits =
                e.text.substr(std::min(e.text.find_first_not_of('0'), e.text.size() - 1));
            s.type = makeType(SqlType::Numeric, 0, std::min<int>(38, static_cast<int>(digits.size())), 0);
            // A constant too large for 64 bits is written with a fraction, as SQLite cannot hold
            // it as an integer.
            s.text = ok ? std::to_string(v) : digits + ".0";
        }
        return s;
    }
    case ExprKind::Decimal: {
        // The text must contain a dot. Digits before it without leading zeros, plus the digits
        // after it, give the precision: 007.50 is numeric(3,2) and written 7.50.
        const size_t dot = e.text.find('.');
        std::string intPart = e.text.substr(0, dot);
        const std::string frac = e.text.substr(dot + 1);
        const size_t nz = intPart.find_first_not_of('0');
        intPart = nz == std::string::npos ? std::string() : intPart.substr(nz);
        const int scale = static_cast<int>(frac.size());
        const int precision = std::max<int>(1, static_cast<int>(intPart.size()) + scale);
        s.type = makeType(SqlType::Numeric, 0, std::min(38, precision), std::min(38, scale));
        // Either side of the dot may be empty in T-SQL; a zero is filled in, so .5 becomes 0.5 and
        // 5. becomes 5.0.
        s.text =
            (intPart.empty() ? std::string("0") : intPart) + "." + (frac.empty() ? std::string("0") : frac);
        s.nullable = false;
        return s;
    }
    case ExprKind::Float:
        s.type = makeType(SqlType::Float);
        s.text = e.text;
        s.nullable = false;
        return s;
    case ExprKind::String: {
        // The length is counted in the units of the type: UTF-16 units for N'...', code page bytes
        // otherwise. Two Chinese characters are nvarchar(2) or varchar(4).
        const int64_t len = e.unicode ? utf16Length(e.text) : codePageLength(e.text);
        const int64_t maxLen = e.unicode ? 4000 : 8000;
        // Lengths run from 1, even for an empty literal, and text over the limit gets -1 for
        // unlimited.
        s.type = makeType(e.unicode ? SqlType::NVarChar : SqlType::VarChar,
                          len > maxLen ? -1 : static_cast<int>(std::max<int64_t>(1, len)));
        s.text = "(" + quoteText(e.text) + " COLLATE " + kCollation + ")";
        s.ci = true;
        s.nullable = false;
        return s;
    }
    case ExprKind::Bytes: {
        std::string hex = e.text;
        // An SQLite blob literal needs two digits per byte, so 0xABC becomes X'0ABC' and has
        // length 2.
        if (hex.size() % 2)
            hex = "0" + hex;
        s.type = makeType(SqlType::VarBinary, std::max<int>(1, static_cast<int>(hex.size() / 2)));
        s.text = "X'" + hex + "'";
        s.nullable = false;
        return s;
    }
    case ExprKind::Column:
        return resolveColumn(e, scope);
    case ExprKind::Variable:
        return variableValue(e, cs);
    case ExprKind::SystemVariable:
        return systemVariable(e, cs);
    case ExprKind::Unary: {
        Sql a = compileExpr(*e.args[0], scope, cs);
        // A plus sign changes nothing, so the operand comes back whole, with column name and text
        // types allowed.
        if (e.text == "+")
            return a;
        if (isCharType(a.type.type))
            throw SqlError(8117, 16, 1,
                           "Operand data type " + baseTypeName(a.type.type) + " is invalid for " +
                               (e.text == "-" ? "minus" : "~") + " operator.",
                           ErrorScope::Compile);
        // The result is computed and no longer the column itself, so it must not pass on the
        // column's name or identity.
        a.columnName.clear();
        a.identity = false;
        if (e.text == "~") {
            // The complement keeps the operand's type: of a tinyint within 0 to 255, of a bit 0 or 1.
            if (a.type.type == SqlType::TinyInt)
                a.text = "(255 - " + a.text + ")";
            else if (a.type.type == SqlType::Bit)
                a.text = "(1 - " + a.text + ")";
            else
                a.text = "(~" + a.text + ")";
            return a;
        }
        // A negated tinyint is a smallint; a negated bit an int.
        if (a.type.type == SqlType::Bit)
            a.type = makeType(SqlType::Int);
        else if (a.type.type == SqlType::TinyInt)
            a.type = makeType(SqlType::SmallInt);
        // Digits alone cannot overflow when negated, so a constant gets a plain minus. Other
        // integers are checked, because the smallest int, -2147483648, has no positive counterpart
        // in its type.
        const bool literal = !a.text.empty() && a.text.find_first_not_of("0123456789") == std::string::npos;
        if (isIntegerType(a.type.type) && !a.nullLiteral && !literal)
            a.text = "zd_neg(" + a.text + ", " + code(a.type) + ")";
        else
            a.text = "(-" + a.text + ")";
        return a;
    }
    case ExprKind::Binary:
        // C++ leaves the order open in which the two operands are compiled, so their placeholders
        // may be numbered either way round. Each text names its own number, so the meaning is the
        // same.
        return arithmetic(e.text, compileExpr(*e.args[0], scope, cs), compileExpr(*e.args[1], scope, cs), cs);
    case ExprKind::Compare: {
        Sql a = compileExpr(*e.args[0], scope, cs);
        Sql b = compileExpr(*e.args[1], scope, cs);
        unify(a, b, cs);
        std::string left = a.text;
        // SQLite takes the collation of a comparison from either operand, the left one first. One
        // side that has it is enough, and it is added just when neither does.
        if (isCharType(a.type.type) && isCharType(b.type.type) && !a.ci && !b.ci)
            left = collated(a);
        return boolean("(" + left + " " + e.text + " " + b.text + ")");
    }
    case ExprKind::And:
    case ExprKind::Or: {
        Sql a = compileCondition(*e.args[0], scope, cs);
        Sql b = compileCondition(*e.args[1], scope, cs);
        return boolean("(" + a.text + (e.kind == ExprKind::And ? " AND " : " OR ") + b.text + ")");
    }
    case ExprKind::Not:
        return boolean("(NOT " + compileCondition(*e.args[0], scope, cs).text + ")");
    case ExprKind::IsNull: {
        Sql a = compileExpr(*e.args[0], scope, cs);
        return boolean("(" + a.text + (e.negated ? " IS NOT NULL)" : " IS NULL)"));
    }
    case ExprKind::Like: {
        Sql v = compileExpr(*e.args[0], scope, cs);
        Sql p = compileExpr(*e.args[1], scope, cs);
        // The matcher works on text, so numbers and dates are converted first. A literal NULL is
        // left alone and needs no cast.
        if (!isCharType(v.type.type) && !v.nullLiteral)
            v = castTo(v, makeType(SqlType::VarChar, 8000), cs);
        if (!isCharType(p.type.type) && !p.nullLiteral)
            p = castTo(p, makeType(SqlType::VarChar, 8000), cs);
        // Without an ESCAPE clause the function gets NULL, which keeps the number of arguments
        // fixed.
        std::string esc = "NULL";
        if (e.args.size() > 2)
            esc = compileExpr(*e.args[2], scope, cs).text;
        // The type of the value decides, not that of the pattern: for varchar text 'ab ' matches
        // the pattern 'ab', for nvarchar text it does not.
        const bool trimBlanks = !isUnicodeType(v.type.type);
        std::string call =
            "zd_like(" + v.text + ", " + p.text + ", " + esc + ", " + (trimBlanks ? "1" : "0") + ")";
        return boolean(e.negated ? "(NOT " + call + ")" : call);
    }
    case ExprKind::Between: {
        Sql v = compileExpr(*e.args[0], scope, cs);
        Sql lo = compileExpr(*e.args[1], scope, cs);
        Sql hi = compileExpr(*e.args[2], scope, cs);
        // Each bound may convert the value differently, so each comparison works on its own copy.
        Sql v2 = v;
        unify(v, lo, cs);
        unify(v2, hi, cs);
        const bool text = isCharType(v.type.type);
        const std::string l1 = text ? collated(v) : v.text;
        const std::string l2 = text ? collated(v2) : v2.text;
        // Written as two comparisons and not as SQLite's BETWEEN, because the value may have been
        // converted to another type for each bound. NOT is put around the whole.
        std::string out = "(" + l1 + " >= " + lo.text + " AND " + l2 + " <= " + hi.text + ")";
        return boolean(e.negated ? "(NOT " + out + ")" : out);
    }
    case ExprKind::InList: {
        Sql v = compileExpr(*e.args[0], scope, cs);
        std::vector<Sql> items;
        // The list needs one type before anything is cast. This starts from the value's type and
        // moves to an item's when that is of another family and higher precedence.
        TypeInfo target = v.type;
        for (size_t i = 1; i < e.args.size(); ++i) {
            items.push_back(compileExpr(*e.args[i], scope, cs));
            const Sql &it = items.back();
            if (!it.nullLiteral && family(it.type) != family(target) &&
                !(numericFamily(family(it.type)) && numericFamily(family(target))) &&
                typePrecedence(it.type.type) > typePrecedence(target.type))
                target = it.type;
        }
        // For a varchar column IN (1, '2') the target is int: the column is cast here, and '2' in
        // the loop below, while 1 stays as it is.
        if (!v.nullLiteral && family(v.type) != family(target))
            v = castTo(v, target, cs);
        std::string list;
        for (Sql &it : items) {
            if (!it.nullLiteral && family(it.type) != family(v.type) &&
                !(numericFamily(family(it.type)) && numericFamily(family(v.type))))
                it = castTo(it, v.type, cs);
            if (!list.empty())
                list += ", ";
            list += it.text;
        }
        // SQLite compares an IN list with the collation of the left operand, so it has to be
        // written there.
        const std::string left = isCharType(v.type.type) ? collated(v) : v.text;
        return boolean("(" + left + (e.negated ? " NOT IN (" : " IN (") + list + "))");
    }
    case ExprKind::InSelect: {
        Sql v = compileExpr(*e.args[0], scope, cs);
        // The current scope is the subquery's outer one, so the subquery may refer to columns of
        // this query.
        CompiledQuery sub = compileSelect(*e.select, &scope, cs);
        if (sub.columns.size() != 1)
            throw SqlError(116, 16, 1,
                           "Only one expression can be specified in the select list when the subquery is not "
                           "introduced with EXISTS.",
                           ErrorScope::Compile);
        const TypeInfo st = sub.columns[0].type;
        std::string subSql = sub.sql;
        if (family(st) != family(v.type) && !(numericFamily(family(st)) && numericFamily(family(v.type))) &&
            !v.nullLiteral) {
            // Precedence decides which side changes. To convert the subquery it is wrapped in
            // another SELECT that casts its single output column, c1.
            if (typePrecedence(st.type) > typePrecedence(v.type.type))
                v = castTo(v, st, cs);
            else
                subSql =
                    "SELECT zd_cast(\"c1\", " + code(v.type) + ", " + code(st) + ") FROM (" + sub.sql + ")";
        }
        const std::string left = isCharType(v.type.type) ? collated(v) : v.text;
        return boolean("(" + left + (e.negated ? " NOT IN (" : " IN (") + subSql + "))");
    }
    case ExprKind::Exists: {
        // EXISTS asks whether there are rows, so the number of columns is not checked here, unlike
        // for IN and scalar subqueries.
        CompiledQuery sub = compileSelect(*e.select, &scope, cs);
        return boolean("(EXISTS (" + sub.sql + "))");
    }
    case ExprKind::Subquery: {
        CompiledQuery sub = compileSelect(*e.select, &scope, cs);
        if (sub.columns.size() != 1)
            throw SqlError(116, 16, 1,
                           "Only one expression can be specified in the select list when the subquery is not "
                           "introduced with EXISTS.",
                           ErrorScope::Compile);
        // The one output column gives the type, so a scalar subquery takes part in casts and
        // precedence like a column.
        s.type = sub.columns[0].type;
        s.text = "(" + sub.sql + ")";
        return s;
    }
    case ExprKind::Function:
        return compileFunction(e, scope, cs);
    case ExprKind::Cast: {
        Sql a = compileExpr(*e.args[0], scope, cs);
        s.type = e.castType;
        // CAST(NULL AS type) is still a NULL literal but has the type asked for, which gives a
        // result column its type.
        if (a.nullLiteral) {
            s.text = "NULL";
            s.nullLiteral = true;
            return s;
        }
        std::string style;
        if (e.args.size() > 1)
            style = ", " + compileExpr(*e.args[1], scope, cs).text;
        // The argument order is value, target type, source type and, for CONVERT with a style, the
        // style last.
        s.text = std::string(e.tryCast ? "zd_trycast(" : "zd_cast(") + a.text + ", " + code(s.type) + ", " +
                 code(a.type) + style + ")";
        if (style.empty() && e.args.size() == 1)
            s.text = std::string(e.tryCast ? "zd_trycast(" : "zd_cast(") + a.text + ", " + code(s.type) +
                     ", " + code(a.type) + ")";
        // TRY_CAST can give NULL for a value that is not null, so its result is nullable whatever
        // the operand is.
        s.nullable = a.nullable || e.tryCast;
        return s;
    }
    case ExprKind::Case: {
        size_t i = 0;
        std::unique_ptr<Sql> operand;
        if (e.hasOperand)
            operand = std::make_unique<Sql>(compileExpr(*e.args[i++], scope, cs));
        std::vector<std::string> whens;
        std::vector<Sql> results;
        // The arguments are the optional operand, then WHEN and THEN in pairs, then the optional
        // ELSE. For CASE x WHEN 1 THEN 'a' ELSE 'b' END there are four: i starts at 1, end is 3,
        // and the loop runs once.
        const size_t end = e.args.size() - (e.hasElse ? 1 : 0);
        for (; i + 1 < end + 1 && i < end; i += 2) {
            if (operand) {
                // unify may cast the operand to suit this WHEN, so each branch starts again from
                // an untouched copy.
                Sql o = *operand;
                Sql w = compileExpr(*e.args[i], scope, cs);
                unify(o, w, cs);
                std::string left = (isCharType(o.type.type) && !o.ci && !w.ci) ? collated(o) : o.text;
                whens.push_back("(" + left + " = " + w.text + ")");
            } else {
                whens.push_back(compileCondition(*e.args[i], scope, cs).text);
            }
            // results[k] belongs to whens[k]; an ELSE result is appended after the loop and is
            // therefore the last entry.
            results.push_back(compileExpr(*e.args[i + 1], scope, cs));
        }
        if (e.hasElse)
            results.push_back(compileExpr(*e.args.back(), scope, cs));
        // Branches share the type of highest precedence. NULL branches have no say, and if there
        // are no others the result is int.
        TypeInfo type = makeType(SqlType::Int);
        bool first = true;
        for (const Sql &r : results) {
            if (r.nullLiteral)
                continue;
            type = first ? r.type : higher(type, r.type);
            first = false;
        }
        std::string out = "CASE";
        for (size_t k = 0; k < whens.size(); ++k) {
            Sql r = results[k];
            // Only a branch of another family is cast: with THEN '5' ELSE 2 the result is int and
            // '5' is converted. Among numbers the value is left as it is and just the declared
            // type is common.
            if (!r.nullLiteral && family(r.type) != family(type) &&
                !(numericFamily(family(r.type)) && numericFamily(family(type))))
                r = castTo(r, type, cs);
            out += " WHEN " + whens[k] + " THEN " + r.text;
        }
        if (e.hasElse) {
            Sql r = results.back();
            if (!r.nullLiteral && family(r.type) != family(type) &&
                !(numericFamily(family(r.type)) && numericFamily(family(type))))
                r = castTo(r, type, cs);
            out += " ELSE " + r.text;
        }
        out += " END";
        s.text = out;
        s.type = type;
        return s;
    }
    }
    // Reached for a kind of expression that has no case above.
    throw err::general("unsupported expression");
}

// Adds the window clause to functions that have OVER and passes the others straight on.
Sql Session::Impl::compileFunction(const Expr &e, Scope &scope, CompileState &cs)
{
    if (!e.over)
        return compileScalarOrAggregate(e, scope, cs);
    std::string over = " OVER (";
    // Text keys are collated, so rows that differ by case alone share a partition. The order keys
    // below need it for the same reason.
    for (size_t i = 0; i < e.over->partitionBy.size(); ++i)
        over += (i ? ", " : "PARTITION BY ") + collated(compileExpr(*e.over->partitionBy[i], scope, cs));
    for (size_t i = 0; i < e.over->orderBy.size(); ++i) {
        over += std::string(i ? ", " : (e.over->partitionBy.empty() ? "ORDER BY " : " ORDER BY ")) +
                collated(compileExpr(*e.over->orderBy[i].first, scope, cs)) +
                (e.over->orderBy[i].second ? " DESC" : "");
    }
    over += ")";
    Sql s;
    // The ranking functions exist in SQLite under the same names in lower case. They take no
    // arguments, so nothing else has to be compiled.
    if (e.text == "ROW_NUMBER" || e.text == "RANK" || e.text == "DENSE_RANK") {
        s.type = makeType(SqlType::BigInt);
        s.text = lowerText(e.text) + "()" + over;
        s.nullable = false;
        return s;
    }
    const FunctionInfo *known = findFunction(e.text);
    // Apart from the ranking functions, OVER is accepted after aggregates alone.
    if (!known || !known->aggregate)
        throw SqlError(4108, 15, 1, "Windowed functions can only appear in the SELECT or ORDER BY clauses.",
                       ErrorScope::Compile);
    s = compileScalarOrAggregate(e, scope, cs);
    // The clause must directly follow a function call. The aggregate branches therefore return a
    // bare call, with no cast or parentheses around it; a change there has to keep this.
    s.text += over;
    return s;
}

// Translates a function by its upper-case name. All arguments are compiled first, then the
// matching branch picks type and SQL. Branches index the arguments directly, so the count must
// already suit the function. Where SQLite's own function would behave differently, a zd_ function
// is called.
Sql Session::Impl::compileScalarOrAggregate(const Expr &e, Scope &scope, CompileState &cs)
{
    const std::string &f = e.text;
    std::vector<Sql> a;
    // The first argument of these four names a date part and is no value. Given as a string, it is
    // passed as a bare literal without the COLLATE clause that ordinary text gets.
    const bool datePartFirst = f == "DATEADD" || f == "DATEDIFF" || f == "DATEPART" || f == "DATENAME";
    for (size_t i = 0; i < e.args.size(); ++i) {
        if (f == "IIF" && i == 0)
            a.push_back(compileCondition(*e.args[0], scope, cs));
        else if (datePartFirst && i == 0 && e.args[0]->kind == ExprKind::String) {
            Sql part;
            part.text = quoteText(e.args[0]->text);
            part.type = makeType(SqlType::VarChar, 30);
            part.nullable = false;
            a.push_back(part);
        } else
            a.push_back(compileExpr(*e.args[i], scope, cs));
    }
    Sql s;
    auto text = [&](int length, bool unicode = true) {
        s.type = makeType(unicode ? SqlType::NVarChar : SqlType::VarChar, length);
    };
    // For functions that work on text: other types are cast, text and NULL literals pass
    // unchanged.
    auto asText = [&](Sql x) {
        if (!isCharType(x.type.type) && !x.nullLiteral)
            x = castTo(x, makeType(isUnicodeType(x.type.type) ? SqlType::NVarChar : SqlType::VarChar, 8000),
                       cs);
        return x;
    };
    // Converts text arguments such as '3' to int; numbers are passed on as they are, with
    // fractions if they have any.
    auto asInt = [&](Sql x) {
        if (family(x.type) == Family::Char && !x.nullLiteral)
            x = castTo(x, makeType(SqlType::Int), cs);
        return x;
    };
    // A result of string functions has no fixed width any more, so char(10) becomes varchar(10).
    // text and ntext become the unlimited variable types.
    auto textResultType = [&](const Sql &x) {
        if (isCharType(x.type.type))
            return x.type.type == SqlType::Char    ? makeType(SqlType::VarChar, x.type.length)
                   : x.type.type == SqlType::NChar ? makeType(SqlType::NVarChar, x.type.length)
                   : x.type.type == SqlType::Text  ? makeType(SqlType::VarChar, -1)
                   : x.type.type == SqlType::NText ? makeType(SqlType::NVarChar, -1)
                                                   : x.type;
        return makeType(SqlType::VarChar, 8000);
    };
    // Aggregates
    if (f == "COUNT" || f == "COUNT_BIG") {
        s.type = makeType(f == "COUNT" ? SqlType::Int : SqlType::BigInt);
        s.nullable = false;
        // COUNT(*) counts rows, COUNT(x) the values that are not NULL. Collation matters for
        // DISTINCT alone, where 'A' and 'a' must count as one.
        if (e.star)
            s.text = "count(*)";
        else
            s.text = std::string("count(") + (e.distinct ? "DISTINCT " : "") +
                     (e.distinct ? collated(a[0]) : a[0].text) + ")";
        return s;
    }
    if (f == "SUM" || f == "AVG") {
        const TypeInfo t = a[0].type;
        if (isCharType(t.type) || isDateTimeType(t.type) || isBinaryType(t.type))
            throw SqlError(8117, 16, 1,
                           "Operand data type " + baseTypeName(t.type) + " is invalid for " + lowerText(f) +
                               " operator.",
                           ErrorScope::Compile);
        const std::string arg = std::string(e.distinct ? "DISTINCT " : "") + a[0].text;
        // The types smaller than int are summed as int, bigint stays bigint. Separate functions by
        // type are used, since an aggregate is followed by OVER and takes just the value here.
        if (isIntegerType(t.type)) {
            s.type = makeType(t.type == SqlType::BigInt ? SqlType::BigInt : SqlType::Int);
            const std::string big = t.type == SqlType::BigInt ? "bigint(" : "int(";
            s.text = (f == "SUM" ? "zd_sum_" : "zd_avg_") + big + arg + ")";
        } else if (family(t) == Family::Decimal) {
            // Sums keep the scale with the full 38 digits of precision. An average gets at least 6
            // decimals: for decimal(10,2) it is decimal(38,6).
            s.type = makeType(SqlType::Decimal, 0, 38, f == "SUM" ? t.scale : std::max(t.scale, 6));
            s.text = (f == "SUM" ? "sum(" : "avg(") + arg + ")";
        } else {
            s.type = makeType(SqlType::Float);
            s.text = (f == "SUM" ? "sum(" : "avg(") + arg + ")";
        }
        return s;
    }
    if (f == "MIN" || f == "MAX") {
        s.type = a[0].type;
        // Text is compared by collation here, so the smallest and largest follow the same order as
        // ORDER BY and comparisons. With one argument SQLite's min and max are aggregates.
        s.text = (f == "MIN" ? "min(" : "max(") + std::string(e.distinct ? "DISTINCT " : "") +
                 collated(a[0]) + ")";
        return s;
    }
    if (f == "ISNULL") {
        // The first argument sets the type and the replacement is converted to it, unlike
        // COALESCE, which goes by precedence. ISNULL(varcharColumn, 0) stays varchar,
        // COALESCE(varcharColumn, 0) is int.
        s.type = a[0].nullLiteral ? a[1].type : a[0].type;
        Sql b = a[1];
        if (!b.nullLiteral && !a[0].nullLiteral && family(b.type) != family(s.type))
            b = castTo(b, s.type, cs);
        s.text = "coalesce(" + a[0].text + ", " + b.text + ")";
        // The first value gives way when it is NULL, so a NULL can come out only if the
        // replacement may be NULL.
        s.nullable = a[1].nullable;
        return s;
    }
    if (f == "COALESCE") {
        // Finds the common type as CASE does: NULL literals are skipped, and int is left if there
        // is nothing else.
        TypeInfo t = makeType(SqlType::Int);
        bool first = true;
        for (const Sql &x : a) {
            if (x.nullLiteral)
                continue;
            t = first ? x.type : higher(t, x.type);
            first = false;
        }
        std::string list;
        for (Sql x : a) {
            // The cast is needed across families alone. It works on a copy, as the loop takes x by
            // value.
            if (!x.nullLiteral && family(x.type) != family(t) &&
                !(numericFamily(family(x.type)) && numericFamily(family(t))))
                x = castTo(x, t, cs);
            list += (list.empty() ? "" : ", ") + x.text;
        }
        s.type = t;
        s.text = "coalesce(" + list + ")";
        return s;
    }
    if (f == "NULLIF") {
        Sql x = a[0], y = a[1];
        unify(x, y, cs);
        s.type = a[0].type;
        // SQLite's nullif uses the first collation it finds among its arguments, so putting it on
        // the left one is enough.
        s.text = "nullif(" + (isCharType(x.type.type) ? collated(x) : x.text) + ", " + y.text + ")";
        return s;
    }
    if (f == "IIF") {
        // A NULL literal leaves the choice of type to the other branch; its nominal int would
        // otherwise take part in the precedence.
        TypeInfo t = a[1].nullLiteral   ? a[2].type
                     : a[2].nullLiteral ? a[1].type
                                        : higher(a[1].type, a[2].type);
        Sql x = a[1], y = a[2];
        if (!x.nullLiteral && family(x.type) != family(t) &&
            !(numericFamily(family(x.type)) && numericFamily(family(t))))
            x = castTo(x, t, cs);
        if (!y.nullLiteral && family(y.type) != family(t) &&
            !(numericFamily(family(y.type)) && numericFamily(family(t))))
            y = castTo(y, t, cs);
        s.type = t;
        // a[0] was compiled as a condition above, so it can stand directly after WHEN.
        s.text = "CASE WHEN " + a[0].text + " THEN " + x.text + " ELSE " + y.text + " END";
        return s;
    }
    if (f == "LEN") {
        Sql x = asText(a[0]);
        // The length of unlimited text is a bigint, as it may pass the range of int.
        s.type = makeType(isLargeObject(x.type) ? SqlType::BigInt : SqlType::Int);
        s.text = "zd_len(" + x.text + ")";
        return s;
    }
    if (f == "DATALENGTH") {
        const Sql &x = a[0];
        // kind tells the function how to measure: 1 for Unicode text, 2 for other text, 0 for
        // types whose size follows from the type. That size is worked out here, because SQLite
        // does not keep the declared type: int gives 4, decimal(10,2) gives 9.
        int kind = 0;
        std::string width = "0";
        if (isCharType(x.type.type))
            kind = isUnicodeType(x.type.type) ? 1 : 2;
        else if (isIntegerType(x.type.type))
            width = x.type.type == SqlType::BigInt                                     ? "8"
                    : x.type.type == SqlType::SmallInt                                 ? "2"
                    : (x.type.type == SqlType::TinyInt || x.type.type == SqlType::Bit) ? "1"
                                                                                       : "4";
        else if (isApproxNumeric(x.type.type))
            width = x.type.type == SqlType::Real ? "4" : "8";
        else if (isDateTimeType(x.type.type))
            width = "8";
        else if (family(x.type) == Family::Decimal)
            width = x.type.precision <= 9    ? "5"
                    : x.type.precision <= 19 ? "9"
                    : x.type.precision <= 28 ? "13"
                                             : "17";
        s.type = makeType(SqlType::Int);
        s.text = "zd_datalength(" + x.text + ", " + std::to_string(kind) + ", " + width + ")";
        return s;
    }
    if (f == "UPPER" || f == "LOWER") {
        Sql x = asText(a[0]);
        s.type = textResultType(x);
        s.text = (f == "UPPER" ? "zd_upper(" : "zd_lower(") + x.text + ")";
        return s;
    }
    if (f == "LTRIM" || f == "RTRIM" || f == "TRIM") {
        Sql x = asText(a[0]);
        s.type = textResultType(x);
        // The character to remove is given explicitly, so blanks go while tabs and line breaks
        // stay.
        s.text = (f == "LTRIM" ? "ltrim(" : f == "RTRIM" ? "rtrim(" : "trim(") + x.text + ", ' ')";
        return s;
    }
    if (f == "SUBSTRING") {
        Sql x = asText(a[0]);
        s.type = textResultType(x);
        s.text = "zd_substring(" + x.text + ", " + asInt(a[1]).text + ", " + asInt(a[2]).text + ")";
        return s;
    }
    if (f == "LEFT" || f == "RIGHT") {
        Sql x = asText(a[0]);
        s.type = textResultType(x);
        s.text = (f == "LEFT" ? "zd_left(" : "zd_right(") + x.text + ", " + asInt(a[1]).text + ")";
        return s;
    }
    if (f == "CHARINDEX") {
        s.type = makeType(SqlType::Int);
        // The start position is passed on only if it was written, so the SQL function is called
        // with two or three arguments.
        s.text = "zd_charindex(" + asText(a[0]).text + ", " + asText(a[1]).text +
                 (a.size() > 2 ? ", " + asInt(a[2]).text : std::string()) + ")";
        return s;
    }
    if (f == "REPLACE") {
        Sql x = asText(a[0]);
        // One Unicode argument is enough to make the result Unicode. An unlimited length comes
        // from the searched text alone.
        const bool unicode =
            isUnicodeType(x.type.type) || isUnicodeType(a[1].type.type) || isUnicodeType(a[2].type.type);
        text(isLargeObject(x.type) ? -1 : unicode ? 4000 : 8000, unicode);
        s.text = "zd_replace(" + x.text + ", " + asText(a[1]).text + ", " + asText(a[2]).text + ")";
        return s;
    }
    if (f == "REPLICATE" || f == "SPACE") {
        // SPACE(n) is built as REPLICATE of one blank.
        if (f == "SPACE") {
            text(8000, false);
            s.text = "zd_replicate(' ', " + asInt(a[0]).text + ")";
        } else {
            Sql x = asText(a[0]);
            text(isLargeObject(x.type)        ? -1
                 : isUnicodeType(x.type.type) ? 4000
                                              : 8000,
                 isUnicodeType(x.type.type));
            s.text = "zd_replicate(" + x.text + ", " + asInt(a[1]).text + ")";
        }
        return s;
    }
    if (f == "REVERSE") {
        Sql x = asText(a[0]);
        s.type = textResultType(x);
        s.text = "zd_reverse(" + x.text + ")";
        return s;
    }
    if (f == "STUFF") {
        Sql x = asText(a[0]);
        const bool unicode = isUnicodeType(x.type.type) || isUnicodeType(a[3].type.type);
        text(unicode ? 4000 : 8000, unicode);
        s.text = "zd_stuff(" + x.text + ", " + asInt(a[1]).text + ", " + asInt(a[2]).text + ", " +
                 asText(a[3]).text + ")";
        return s;
    }
    if (f == "CONCAT") {
        bool unicode = false;
        std::string out;
        for (const Sql &x0 : a) {
            unicode = unicode || isUnicodeType(x0.type.type);
            Sql x = asText(x0);
            // NULL arguments count as empty text, unlike with the + operator, where one NULL makes
            // the result NULL. The bracket opened by the first argument is closed after the loop.
            out += (out.empty() ? "(" : " || ") + std::string("coalesce(") + x.text + ", '')";
        }
        text(unicode ? 4000 : 8000, unicode);
        s.text = out + ")";
        s.nullable = false;
        return s;
    }
    if (f == "QUOTENAME") {
        text(258);
        s.text = "zd_quotename(" + asText(a[0]).text +
                 (a.size() > 1 ? ", " + asText(a[1]).text : std::string()) + ")";
        return s;
    }
    if (f == "CHAR" || f == "NCHAR") {
        text(1, f == "NCHAR");
        // Both functions produce a character from its number the same way and differ in the
        // declared type.
        s.text = "zd_char(" + asInt(a[0]).text + ")";
        return s;
    }
    if (f == "ASCII" || f == "UNICODE") {
        s.type = makeType(SqlType::Int);
        s.text = "zd_unicode(" + asText(a[0]).text + ")";
        return s;
    }
    // The time is a value kept by the session and not read here, so two calls of GETDATE() in one
    // statement give the same time.
    if (f == "GETDATE" || f == "GETUTCDATE" || f == "SYSDATETIME") {
        s.nullable = false;
        if (f == "SYSDATETIME") {
            s.type = makeType(SqlType::DateTime2, 0, 0, 7);
            s.text = bindValue(nowDateTime2, cs);
        } else {
            s.type = makeType(SqlType::DateTime);
            s.text = bindValue(f == "GETDATE" ? nowDateTime : utcDateTime, cs);
        }
        return s;
    }
    if (f == "DB_NAME") {
        text(128);
        if (a.empty())
            s.text = "(" + bindValue(currentName, cs) + " COLLATE " + kCollation + ")";
        else
            s.text = "zd_dbname(" + asInt(a[0]).text + ")";
        // The bound name has the COLLATE clause written out, the function call has not; ci must
        // say which, or the collation would be missing or written twice.
        s.ci = a.empty();
        return s;
    }
    if (f == "DB_ID") {
        s.type = makeType(SqlType::SmallInt);
        s.text = a.empty() ? std::to_string(currentDbid) : "zd_dbid(" + asText(a[0]).text + ")";
        return s;
    }
    // A name given as a literal is looked up now, a computed one when the statement runs.
    auto lookup = [&](const char *runtime, std::optional<int64_t> (Impl::*now)(const std::string &)) {
        // For a literal the id becomes a constant of the SQL, or NULL if there is no such object.
        // It is right for the moment of compilation and does not follow later changes.
        if (e.args[0]->kind == ExprKind::String) {
            const std::optional<int64_t> v = (this->*now)(e.args[0]->text);
            return v ? std::to_string(*v) : std::string("NULL");
        }
        return std::string(runtime) + "(" + asText(a[0]).text + ")";
    };
    if (f == "OBJECT_ID") {
        s.type = makeType(SqlType::Int);
        s.text = lookup("zd_objectid", &Impl::objectId);
        return s;
    }
    if (f == "IDENT_CURRENT") {
        s.type = makeType(SqlType::Numeric, 0, 38, 0);
        s.text = lookup("zd_identcurrent", &Impl::identCurrent);
        return s;
    }
    if (f == "SCOPE_IDENTITY") {
        s.type = makeType(SqlType::Numeric, 0, 38, 0);
        // Taken from the session when the statement is compiled, so an INSERT must have run before
        // this is compiled to be seen.
        s.text = lastIdentity ? std::to_string(*lastIdentity) : std::string("NULL");
        return s;
    }
    if (f == "USER_NAME" || f == "SUSER_SNAME" || f == "SUSER_NAME" || f == "HOST_NAME" || f == "APP_NAME") {
        text(128);
        const std::string v = f == "USER_NAME" ? "dbo" : (f == "HOST_NAME" || f == "APP_NAME") ? "" : "sa";
        s.text = "(" + bindValue(v, cs) + " COLLATE " + kCollation + ")";
        s.ci = true;
        return s;
    }
    if (f == "SERVERPROPERTY") {
        std::string v;
        // The property is looked up at compile time and must be a literal. A computed or unknown
        // name leaves v empty, which is answered with NULL below.
        if (e.args[0]->kind == ExprKind::String) {
            const std::string p = foldText(e.args[0]->text);
            if (p == "productversion")
                v = catalog.profile->productVersion();
            else if (p == "productlevel")
                v = std::string(catalog.profile->productLevel);
            else if (p == "edition")
                v = "Developer Edition (64-bit)";
            else if (p == "engineedition")
                v = "3";
            else if (p == "servername" || p == "machinename")
                v = "ZD-DEVSERVER";
            else if (p == "collation")
                v = "Chinese_PRC_CI_AS";
            else if (p == "isintegratedsecurityonly")
                v = "0";
            else if (p == "instancename")
                v = "";
        }
        text(128);
        s.text = v.empty() ? std::string("NULL") : "(" + bindValue(v, cs) + " COLLATE " + kCollation + ")";
        return s;
    }
    if (f == "NEWID") {
        text(36);
        s.text = "zd_newid()";
        s.nullable = false;
        return s;
    }
    if (f == "RAND") {
        s.type = makeType(SqlType::Float);
        s.text = "zd_rand()";
        return s;
    }
    if (f == "ABS" || f == "SIGN" || f == "FLOOR" || f == "CEILING") {
        Sql x = a[0];
        // Text is converted to float before the type is chosen, so ABS('5') is a float.
        if (family(x.type) == Family::Char)
            x = castTo(x, makeType(SqlType::Float), cs);
        s.type = x.type;
        // Rounding to whole numbers drops the fraction from the type: decimal(10,2) becomes
        // (10,0).
        if ((f == "FLOOR" || f == "CEILING") && family(x.type) == Family::Decimal)
            s.type = makeType(x.type.type, 0, x.type.precision, 0);
        const std::string fn = f == "ABS" ? "abs" : f == "SIGN" ? "sign" : f == "FLOOR" ? "floor" : "ceil";
        // ABS of the smallest value does not fit its integer type, so integers go through a
        // function that gets the type. FLOOR and CEILING leave an integer unchanged and need no
        // call.
        if (isIntegerType(x.type.type) && fn == "abs")
            s.text = "zd_abs(" + x.text + ", " + code(s.type) + ")";
        else if (isIntegerType(x.type.type))
            s.text = fn == "sign" ? fn + "(" + x.text + ")" : x.text;
        else
            s.text = fn + "(" + x.text + ")";
        return s;
    }
    if (f == "ROUND") {
        Sql x = a[0];
        if (family(x.type) == Family::Char)
            x = castTo(x, makeType(SqlType::Float), cs);
        s.type = x.type;
        // The result keeps the argument's type and scale. The third argument is optional in T-SQL
        // and passed as 0 when absent.
        s.text = "zd_round(" + x.text + ", " + asInt(a[1]).text + ", " +
                 (a.size() > 2 ? asInt(a[2]).text : std::string("0")) + ")";
        return s;
    }
    if (f == "POWER" || f == "SQRT") {
        // The result has the type of the base and not of the exponent, so POWER(2, 0.5) is an int.
        // A base given as text makes it float.
        s.type = f == "POWER" && family(a[0].type) != Family::Char ? a[0].type : makeType(SqlType::Float);
        // Integer and float results go through a function that gets the type; decimals use
        // SQLite's pow directly.
        if (f == "POWER" && (isIntegerType(s.type.type) || isApproxNumeric(s.type.type)))
            s.text = "zd_power(" + a[0].text + ", " + a[1].text + ", " + code(s.type) + ")";
        else if (f == "POWER")
            s.text = "pow(" + a[0].text + ", " + a[1].text + ")";
        else
            s.text = "sqrt(" + a[0].text + ")";
        return s;
    }
    if (f == "YEAR" || f == "MONTH" || f == "DAY") {
        s.type = makeType(SqlType::Int);
        // The function's own name in lower case is the date part, so YEAR(d) is DATEPART with
        // 'year'.
        s.text = "zd_datepart('" + lowerText(f) + "', " + a[0].text + ")";
        return s;
    }
    if (f == "DATEPART") {
        s.type = makeType(SqlType::Int);
        s.text = "zd_datepart(" + a[0].text + ", " + a[1].text + ")";
        return s;
    }
    if (f == "DATENAME") {
        text(30);
        s.text = "zd_datename(" + a[0].text + ", " + a[1].text + ")";
        return s;
    }
    if (f == "DATEADD") {
        // A date argument keeps its type; text such as '2024-01-31' gives a datetime.
        s.type = isDateTimeType(a[2].type.type) ? a[2].type : makeType(SqlType::DateTime);
        s.text = "zd_dateadd(" + a[0].text + ", " + asInt(a[1]).text + ", " + a[2].text + ", " +
                 code(s.type) + ")";
        return s;
    }
    if (f == "DATEDIFF") {
        s.type = makeType(SqlType::Int);
        s.text = "zd_datediff(" + a[0].text + ", " + a[1].text + ", " + a[2].text + ")";
        return s;
    }
    if (f == "ISNUMERIC" || f == "ISDATE") {
        s.type = makeType(SqlType::Int);
        s.nullable = false;
        s.text = (f == "ISNUMERIC" ? "zd_isnumeric(" : "zd_isdate(") + a[0].text + ")";
        return s;
    }
    if (f == "STR") {
        // The declared length is known only if it is written as a number: STR(x, 8, 2) is
        // varchar(8). A computed length or none gives 10.
        text(a.size() > 1 && e.args[1]->kind == ExprKind::Integer ? std::max(1, std::stoi(e.args[1]->text))
                                                                  : 10,
             false);
        std::string args = a[0].text;
        // The optional length and decimals follow the value, as many as were written.
        for (size_t i = 1; i < a.size(); ++i)
            args += ", " + asInt(a[i]).text;
        s.text = "zd_str(" + args + ")";
        return s;
    }
    // Reached for a name that no branch above knows; the message shows it in lower case.
    throw err::unknownFunction(lowerText(f));
}

} // namespace devserver
