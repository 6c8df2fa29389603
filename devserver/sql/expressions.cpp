// Expressions: T-SQL's expressions translated into SQLite's, with SQL Server's types; variables and
// @@ functions; an expression evaluated on its own.

#include "builtins_p.h"
#include "collation.h"
#include "session_p.h"
#include "sqlitename.h"
#include "translation_p.h"

#include <algorithm>

namespace devserver {

using namespace sql;

// Wraps text as an SQLite string literal. A quote inside is doubled, so it's becomes 'it''s'.
// SQLite gives a backslash no meaning, so nothing else is escaped. The collation is left to the
// caller.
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

// The type packed into a number and written as digits, so that it can stand as an argument in the
// calls to the zd_ functions, which get plain SQLite values with no SQL Server type attached.
std::string sql::code(const TypeInfo &t)
{
    return std::to_string(typeCode(t));
}

// Adds the collation to character text that does not carry it yet; ci marks text that does. Other
// types pass through unchanged.
std::string sql::collated(const Sql &s)
{
    if (isCharType(s.type.type) && !s.ci)
        return "(" + s.text + ") COLLATE " + std::string(kCollation);
    return s.text;
}

ColumnMeta sql::columnOf(const std::string &name, const TypeInfo &type, bool nullable)
{
    ColumnMeta c;
    c.name = name;
    c.type = type;
    c.nullable = nullable;
    return c;
}

// Callers must test ok and not the result: "12abc" returns 12 with ok false. The limit of 19
// characters is the digit count of the largest int64, 9223372036854775807, and it counts leading
// zeros too. Empty text and 19 digits past the range make stoll throw, which ends as 0 with ok
// false.
int64_t sql::parseInt64(const std::string &text, bool &ok)
{
    ok = false;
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

// Joins the parts of a name as they are, without quoting. An empty part keeps its dot, so db, an
// empty schema and t give db..t.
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

// The placeholder's number is the value's position in cs.binds, counted from 1 as SQLite does: the
// third value bound becomes ?3. The list may therefore only grow while compiling, and text
// compiled with one CompileState cannot be run with the binds of another.
std::string sql::bindValue(Value v, CompileState &cs)
{
    cs.binds.push_back(std::move(v));
    return "?" + std::to_string(cs.binds.size());
}

// The length goes into the type as given; it is not checked against the text, nor is the text cut
// to it.
Sql sql::boundText(const std::string &v, int length, CompileState &cs)
{
    Sql s;
    s.type = makeType(SqlType::NVarChar, length);
    s.text = "(" + bindValue(v, cs) + " COLLATE " + kCollation + ")";
    s.ci = true;
    return s;
}

// The variable's value is copied into the binds at the moment of compiling. Text compiled before
// an assignment keeps the old value, so an expression has to be compiled anew each time it is to
// see the current one.
Sql Session::Impl::variableValue(const Expr &e, CompileState &cs)
{
    const std::string key = foldText(e.text);
    auto it = batch.variables.find(key);
    if (it == batch.variables.end())
        throw err::undeclaredVariable(e.text);
    Sql s;
    s.type = it->second.type;
    s.text = bindValue(it->second.value, cs);
    if (isCharType(s.type.type)) {
        s.text = "(" + s.text + " COLLATE " + kCollation + ")";
        s.ci = true;
    }
    return s;
}

namespace {
// @@VERSION: the profile's text, then what really answers.
std::string versionText(const ServerProfile &profile)
{
    std::string text = profile.versionText();
    // Drops one trailing newline so that the addition stays on the same line as the profile's
    // text.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text + " (zd-devserver: a SQL Server stand-in over SQLite " SQLITE_VERSION ")";
}
} // namespace

// Like variables, these are read while compiling: @@ROWCOUNT becomes the count of that moment,
// written into the SQL as a literal, while text values are bound. Names are compared exactly with
// their upper-case form, and a name not in the list raises the undeclared-variable error.
Sql Session::Impl::systemVariable(const Expr &e, CompileState &cs)
{
    const std::string &n = e.text;
    Sql s;
    s.nullable = false;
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
        text(versionText(profile()), 300);
    else if (n == "@@SPID")
        number(spid, SqlType::SmallInt);
    else if (n == "@@ROWCOUNT")
        number(batch.rowCount, SqlType::Int);
    else if (n == "@@TRANCOUNT")
        number(transaction.count(), SqlType::Int);
    else if (n == "@@ERROR")
        number(batch.lastError, SqlType::Int);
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
        number(settings.lockTimeout, SqlType::Int);
    else if (n == "@@TEXTSIZE")
        number(settings.textsize, SqlType::Int);
    else if (n == "@@MAX_CONNECTIONS")
        number(32767, SqlType::Int);
    else if (n == "@@MICROSOFTVERSION")
        number(profile().microsoftVersion(), SqlType::Int);
    else if (n == "@@FETCH_STATUS")
        number(-1, SqlType::Int);
    else if (n == "@@OPTIONS")
        number(5496, SqlType::Int);
    else if (n == "@@IDENTITY") {
        // A numeric(38,0) that is NULL until an identity value has been recorded. It is then also
        // marked as a NULL literal, so that casts and type choices treat it like a written NULL.
        s.type = makeType(SqlType::Numeric, 0, 38, 0);
        s.nullable = true;
        s.text = batch.identities.last ? std::to_string(*batch.identities.last) : std::string("NULL");
        s.nullLiteral = !batch.identities.last;
    } else {
        throw err::undeclaredVariable(e.text);
    }
    return s;
}

// T-SQL has no boolean values, so a plain value such as the 1 in WHERE 1 is refused here, and a
// predicate is let through. The operands of AND, OR and NOT and the WHEN of a searched CASE come
// through here.
Sql Session::Impl::compileCondition(const Expr &e, Scope &scope, CompileState &cs)
{
    Sql s = compileExpr(e, scope, cs);
    if (!s.boolean)
        throw err::nonBoolean(e.nearText);
    return s;
}

namespace {

// A literal: its type as SQL Server gives it (an integer past int's range is a numeric).
Sql literal(const Expr &e)
{
    Sql s;
    switch (e.kind) {
    case ExprKind::Null:
        s.text = "NULL";
        // NULL needs some type, and int is the fallback. Code that picks a common type checks
        // nullLiteral first, so that this int does not influence the choice.
        s.type = makeType(SqlType::Int);
        s.nullLiteral = true;
        return s;
    case ExprKind::Integer: {
        bool ok = false;
        const int64_t v = parseInt64(e.text, ok);
        s.nullable = false;
        // 2147483647 is still an int; 2147483648 becomes a numeric(10,0).
        if (ok && v <= 2147483647LL) {
            s.type = makeType(SqlType::Int);
            s.text = std::to_string(v);
        } else {
            // Leading zeros do not count towards the precision. The min keeps the last digit when
            // there are only zeros, so a run of twenty zeros, too long for parseInt64, becomes "0"
            // with precision 1.
            const std::string digits =
                e.text.substr(std::min(e.text.find_first_not_of('0'), e.text.size() - 1));
            s.type = makeType(SqlType::Numeric, 0, std::min<int>(38, static_cast<int>(digits.size())), 0);
            // A number beyond int64 is written with a fraction, which makes it a floating-point
            // literal for SQLite.
            s.text = ok ? std::to_string(v) : digits + ".0";
        }
        return s;
    }
    case ExprKind::Decimal: {
        // The text must contain a dot. 007.50 gives the integer part 7 and the fraction 50, hence
        // numeric(3,2) and the text 7.50. For .5 the integer part is empty: the precision is 1,
        // the scale 1, and the text gets its zero back as 0.5. In the same way 5. is written 5.0.
        const size_t dot = e.text.find('.');
        std::string intPart = e.text.substr(0, dot);
        const std::string frac = e.text.substr(dot + 1);
        const size_t nz = intPart.find_first_not_of('0');
        intPart = nz == std::string::npos ? std::string() : intPart.substr(nz);
        const int scale = static_cast<int>(frac.size());
        const int precision = std::max<int>(1, static_cast<int>(intPart.size()) + scale);
        s.type = makeType(SqlType::Numeric, 0, std::min(38, precision), std::min(38, scale));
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
        // The declared length follows the literal: N'abc' is nvarchar(3). An empty string still
        // gets length 1, and one past 4000 (unicode) or 8000 becomes -1, that is (max).
        const int64_t len = e.unicode ? utf16Length(e.text) : codePageLength(e.text);
        const int64_t maxLen = e.unicode ? 4000 : 8000;
        s.type = makeType(e.unicode ? SqlType::NVarChar : SqlType::VarChar,
                          len > maxLen ? -1 : static_cast<int>(std::max<int64_t>(1, len)));
        s.text = "(" + quoteText(e.text) + " COLLATE " + kCollation + ")";
        s.ci = true;
        s.nullable = false;
        return s;
    }
    case ExprKind::Bytes: {
        std::string hex = e.text;
        // SQLite's blob literal needs an even number of digits, so 0xABC is padded to X'0ABC', two
        // bytes. An empty 0x gives X'' with the type varbinary(1).
        if (hex.size() % 2)
            hex = "0" + hex;
        s.type = makeType(SqlType::VarBinary, std::max<int>(1, static_cast<int>(hex.size() / 2)));
        s.text = "X'" + hex + "'";
        s.nullable = false;
        return s;
    }
    default:
        break;
    }
    return s;
}

// -a and ~a of a translated operand.
Sql negation(const std::string &op, Sql a)
{
    // Unary plus leaves the operand wholly as it is, character types and column name included,
    // which is why it is handled before the type check.
    if (op == "+")
        return a;
    if (isCharType(a.type.type))
        throw SqlError(8117, 16, 1,
                       "Operand data type " + baseTypeName(a.type.type) + " is invalid for " +
                           (op == "-" ? "minus" : "~") + " operator.",
                       ErrorScope::Compile);
    // The result is computed, so it must no longer pass for the column it came from, neither by
    // name nor as an identity.
    a.columnName.clear();
    a.identity = false;
    // SQLite's own ~ works on signed 64-bit numbers and would turn a tinyint 5 into -6; 255 - 5
    // gives 250. For the wider integer types -6 is the right answer.
    if (op == "~") {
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
    // Bare digits get their minus directly: 5 becomes (-5). Other integer operands go through
    // zd_neg with the code of the result's type, so the widening above has to come first.
    // Decimals, floats and NULL literals take the plain minus.
    const bool number = !a.text.empty() && a.text.find_first_not_of("0123456789") == std::string::npos;
    if (isIntegerType(a.type.type) && !a.nullLiteral && !number)
        a.text = "zd_neg(" + a.text + ", " + code(a.type) + ")";
    else
        a.text = "(-" + a.text + ")";
    return a;
}

} // namespace

// The entry point for every expression, calling itself for operands. Each step returns SQLite text
// together with its SQL Server type, and all of them share cs, so the placeholders of nested parts
// and subqueries are numbered in one list.
Sql Session::Impl::compileExpr(const Expr &e, Scope &scope, CompileState &cs)
{
    switch (e.kind) {
    case ExprKind::Null:
    case ExprKind::Integer:
    case ExprKind::Decimal:
    case ExprKind::Float:
    case ExprKind::String:
    case ExprKind::Bytes:
        return literal(e);
    case ExprKind::Column:
        return resolveColumn(e, scope);
    case ExprKind::Variable:
        return variableValue(e, cs);
    case ExprKind::SystemVariable:
        return systemVariable(e, cs);
    case ExprKind::Unary:
        return negation(e.text, compileExpr(*e.args[0], scope, cs));
    case ExprKind::Binary:
        // C++ does not fix which operand is compiled first, so the right one may get the lower
        // placeholder number. That does no harm, because each placeholder names its own position.
        return arithmetic(e.text, compileExpr(*e.args[0], scope, cs), compileExpr(*e.args[1], scope, cs));
    case ExprKind::Compare:
    case ExprKind::And:
    case ExprKind::Or:
    case ExprKind::Not:
    case ExprKind::IsNull:
    case ExprKind::Like:
    case ExprKind::Between:
    case ExprKind::InList:
    case ExprKind::InSelect:
    case ExprKind::Exists:
        return compilePredicate(e, scope, cs);
    case ExprKind::Subquery: {
        // The current scope is handed on as the outer one, so that the subquery can refer to
        // columns of the query around it.
        CompiledQuery sub = compileSelect(*e.select, &scope, cs);
        if (sub.columns.size() != 1)
            throw SqlError(116, 16, 1,
                           "Only one expression can be specified in the select list when the subquery is not "
                           "introduced with EXISTS.",
                           ErrorScope::Compile);
        return typed(sub.columns[0].type, "(" + sub.sql + ")");
    }
    case ExprKind::Function:
        return compileFunction(e, scope, cs);
    case ExprKind::Cast:
        return compileCast(e, scope, cs);
    case ExprKind::Case:
        return compileCase(e, scope, cs);
    }
    throw err::general("unsupported expression");
}

Sql Session::Impl::compilePredicate(const Expr &e, Scope &scope, CompileState &cs)
{
    switch (e.kind) {
    case ExprKind::Compare: {
        Sql a = compileExpr(*e.args[0], scope, cs);
        Sql b = compileExpr(*e.args[1], scope, cs);
        // May rewrite both sides, so their text is read only afterwards.
        unify(a, b);
        std::string left = a.text;
        // One COLLATE is enough for SQLite to apply it to the whole comparison, so the left side
        // gets it only if neither side has it already.
        if (isCharType(a.type.type) && isCharType(b.type.type) && !a.ci && !b.ci)
            left = collated(a);
        return boolean("(" + left + " " + e.text + " " + b.text + ")");
    }
    case ExprKind::And:
    case ExprKind::Or: {
        // Both operands must be predicates themselves. The parentheses keep the tree's grouping
        // whatever the operators around it.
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
        // Matching works on text, so a number or date on either side is first cast to varchar: 123
        // LIKE '1%' compares '123'. A NULL literal is passed on as it is.
        if (!isCharType(v.type.type) && !v.nullLiteral)
            v = castTo(v, makeType(SqlType::VarChar, 8000));
        if (!isCharType(p.type.type) && !p.nullLiteral)
            p = castTo(p, makeType(SqlType::VarChar, 8000));
        std::string esc = "NULL";
        if (e.args.size() > 2)
            esc = compileExpr(*e.args[2], scope, cs).text;
        // The value's type decides this flag, not the pattern's: 1 for a varchar or a value just
        // cast to it, 0 for nvarchar.
        const bool trimBlanks = !isUnicodeType(v.type.type);
        std::string call =
            "zd_like(" + v.text + ", " + p.text + ", " + esc + ", " + (trimBlanks ? "1" : "0") + ")";
        return boolean(e.negated ? "(NOT " + call + ")" : call);
    }
    case ExprKind::Between: {
        Sql v = compileExpr(*e.args[0], scope, cs);
        Sql lo = compileExpr(*e.args[1], scope, cs);
        Sql hi = compileExpr(*e.args[2], scope, cs);
        // The value is matched with each bound separately, since the two bounds may have different
        // types and unify may convert the value differently for each. Its text therefore appears
        // twice in the SQL, with the same placeholders. Both bounds are inclusive.
        Sql v2 = v;
        unify(v, lo);
        unify(v2, hi);
        const bool text = isCharType(v.type.type);
        const std::string l1 = text ? collated(v) : v.text;
        const std::string l2 = text ? collated(v2) : v2.text;
        std::string out = "(" + l1 + " >= " + lo.text + " AND " + l2 + " <= " + hi.text + ")";
        return boolean(e.negated ? "(NOT " + out + ")" : out);
    }
    case ExprKind::InList: {
        Sql v = compileExpr(*e.args[0], scope, cs);
        std::vector<Sql> items;
        // One type has to serve the whole list. It starts as the value's and moves to an item's
        // type only if that is of another family and ranks higher; int against decimal does not
        // count, as SQLite compares numbers of both kinds. With a varchar value and the items 1
        // and 2, int wins if it outranks varchar, and the value is cast rather than the items.
        TypeInfo target = v.type;
        for (size_t i = 1; i < e.args.size(); ++i) {
            items.push_back(compileExpr(*e.args[i], scope, cs));
            const Sql &it = items.back();
            if (!it.nullLiteral && family(it.type) != family(target) &&
                !(numericFamily(family(it.type)) && numericFamily(family(target))) &&
                typePrecedence(it.type.type) > typePrecedence(target.type))
                target = it.type;
        }
        if (!v.nullLiteral && family(v.type) != family(target))
            v = castTo(v, target);
        std::string list;
        // The items are converted in a second pass, because the value's type is settled only after
        // all of them have been seen.
        for (const Sql &it : items)
            list += (list.empty() ? "" : ", ") + convertedTo(it, v.type).text;
        // For IN, SQLite takes the collation from the left operand alone. One on the items would
        // have no effect, so unlike in a plain comparison they are not looked at.
        const std::string left = isCharType(v.type.type) ? collated(v) : v.text;
        return boolean("(" + left + (e.negated ? " NOT IN (" : " IN (") + list + "))");
    }
    case ExprKind::InSelect: {
        Sql v = compileExpr(*e.args[0], scope, cs);
        CompiledQuery sub = compileSelect(*e.select, &scope, cs);
        if (sub.columns.size() != 1)
            throw SqlError(116, 16, 1,
                           "Only one expression can be specified in the select list when the subquery is not "
                           "introduced with EXISTS.",
                           ErrorScope::Compile);
        const TypeInfo st = sub.columns[0].type;
        std::string subSql = sub.sql;
        // The same rule as for a list, with the subquery's single column as the only item. If the
        // value's type gives way, the value is cast; otherwise the subquery is wrapped so that
        // each of its rows is cast. The wrapper relies on compileSelect naming the first column
        // c1.
        if (family(st) != family(v.type) && !(numericFamily(family(st)) && numericFamily(family(v.type))) &&
            !v.nullLiteral) {
            if (typePrecedence(st.type) > typePrecedence(v.type.type))
                v = castTo(v, st);
            else
                subSql =
                    "SELECT zd_cast(\"c1\", " + code(v.type) + ", " + code(st) + ") FROM (" + sub.sql + ")";
        }
        const std::string left = isCharType(v.type.type) ? collated(v) : v.text;
        return boolean("(" + left + (e.negated ? " NOT IN (" : " IN (") + subSql + "))");
    }
    case ExprKind::Exists: {
        // Only the existence of a row matters, so any number of columns is accepted here.
        CompiledQuery sub = compileSelect(*e.select, &scope, cs);
        return boolean("(EXISTS (" + sub.sql + "))");
    }
    default:
        break;
    }
    throw err::general("unsupported condition");
}

// Both type codes go into the call, the target's and the source's: a date-time and a varchar are
// both text in SQLite, so the value alone does not tell what it is being converted from.
Sql Session::Impl::compileCast(const Expr &e, Scope &scope, CompileState &cs)
{
    Sql a = compileExpr(*e.args[0], scope, cs);
    Sql s;
    s.type = e.castType;
    // A NULL literal needs no conversion, only the new type. The style argument is not compiled in
    // this case.
    if (a.nullLiteral) {
        s.text = "NULL";
        s.nullLiteral = true;
        return s;
    }
    // CONVERT's style is the third argument.
    const std::string style =
        e.args.size() > 1 ? ", " + compileExpr(*e.args[1], scope, cs).text : std::string();
    s.text = std::string(e.tryCast ? "zd_trycast(" : "zd_cast(") + a.text + ", " + code(s.type) + ", " +
             code(a.type) + style + ")";
    // TRY_CAST yields NULL when the conversion fails, so its result is nullable even if the
    // operand is not.
    s.nullable = a.nullable || e.tryCast;
    return s;
}

// The arguments lie in a row: the operand if there is one, then WHEN and THEN in pairs, then ELSE.
// Both forms are written as a searched CASE, the simple one by comparing the operand in each WHEN.
Sql Session::Impl::compileCase(const Expr &e, Scope &scope, CompileState &cs)
{
    size_t i = 0;
    std::unique_ptr<Sql> operand;
    if (e.hasOperand)
        operand = std::make_unique<Sql>(compileExpr(*e.args[i++], scope, cs));
    std::vector<std::string> whens;
    std::vector<Sql> results;
    // Leaves ELSE out of the pairs. With an operand, two pairs and an ELSE there are 6 arguments,
    // end is 5, and i takes the values 1 and 3.
    const size_t end = e.args.size() - (e.hasElse ? 1 : 0);
    for (; i + 1 < end + 1 && i < end; i += 2) {
        if (operand) {
            // A fresh copy for each WHEN, since unify may convert it to suit that one value and
            // the next may need another type.
            Sql o = *operand;
            Sql w = compileExpr(*e.args[i], scope, cs);
            unify(o, w);
            std::string left = (isCharType(o.type.type) && !o.ci && !w.ci) ? collated(o) : o.text;
            whens.push_back("(" + left + " = " + w.text + ")");
        } else {
            whens.push_back(compileCondition(*e.args[i], scope, cs).text);
        }
        results.push_back(compileExpr(*e.args[i + 1], scope, cs));
    }
    if (e.hasElse)
        results.push_back(compileExpr(*e.args.back(), scope, cs));
    // The result type is the highest among the branches that are not a NULL literal; with NULL in
    // every branch it stays int. Each branch is then converted to it, so that the column has one
    // type whichever branch is taken.
    TypeInfo type = makeType(SqlType::Int);
    bool first = true;
    for (const Sql &r : results) {
        if (r.nullLiteral)
            continue;
        type = first ? r.type : higher(type, r.type);
        first = false;
    }
    std::string out = "CASE";
    // whens[k] belongs to results[k]; an ELSE result is the extra last element. Without ELSE,
    // SQLite's CASE gives NULL when no branch matches, as T-SQL's does.
    for (size_t k = 0; k < whens.size(); ++k)
        out += " WHEN " + whens[k] + " THEN " + convertedTo(results[k], type).text;
    if (e.hasElse)
        out += " ELSE " + convertedTo(results.back(), type).text;
    out += " END";
    return typed(type, out);
}

// Runs an expression outside any query as a SELECT of its own. The scope is empty, so there are no
// columns to refer to, while variables and subqueries work. If a type is given, the value is cast
// to it, and typeOut receives the type that was used.
Value Session::Impl::evaluate(const Expr &e, const TypeInfo *as, TypeInfo *typeOut)
{
    CompileState cs;
    Scope empty;
    Sql x = compileExpr(e, empty, cs);
    const TypeInfo type = as ? *as : x.type;
    std::string text = as ? "zd_cast(" + x.text + ", " + std::to_string(typeCode(*as)) + ", " +
                                std::to_string(typeCode(x.type)) + ")"
                          : x.text;
    // Needs the finished cs, so it comes after compiling, and it runs before the statement that
    // may read those views.
    refreshViews(cs);
    Statement st(storage, "SELECT " + text);
    st.bind(cs.binds);
    // Stays NULL if the statement returns no row.
    Value v;
    if (st.step())
        readColumn(st, 0, type, v);
    if (typeOut)
        *typeOut = type;
    // Decimals stay numbers inside the batch.
    if ((type.type == SqlType::Decimal || type.type == SqlType::Numeric) &&
        std::holds_alternative<std::string>(v))
        v = std::strtod(std::get<std::string>(v).c_str(), nullptr);
    return v;
}

// The CASE folds T-SQL's third truth value into false: for NULL = 1 the WHEN does not hold, and
// ELSE gives 0.
bool Session::Impl::evaluateCondition(const Expr &e)
{
    CompileState cs;
    Scope empty;
    Sql c = compileCondition(e, empty, cs);
    refreshViews(cs);
    Statement st(storage, "SELECT CASE WHEN " + c.text + " THEN 1 ELSE 0 END");
    st.bind(cs.binds);
    return st.step() && sqlite3_column_int(st, 0) == 1;
}

} // namespace devserver
