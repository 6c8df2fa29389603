/*
 * Holds the table of built-in functions and turns a parsed call into SQLite SQL with a T-SQL
 * result type. A call is looked up by name, its arguments are compiled in the way its row asks
 * for, and the row's translation builds the result from them. A window clause is compiled
 * separately and appended to the function's text. The small helpers in between give the
 * translations common rules for converting arguments and choosing result types.
 */
#include "builtins_p.h"

#include "collation.h"

namespace devserver {

using namespace sql;

namespace {

constexpr Version V2000 = Version::Sql2000;
constexpr Version V2005 = Version::Sql2005;
constexpr Version V2008 = Version::Sql2008;
constexpr Version V2012 = Version::Sql2012;
constexpr Version V2016 = Version::Sql2016;
constexpr Version V2017 = Version::Sql2017;
constexpr Version V2022 = Version::Sql2022;

// Short names that keep each row of the table below on one line.
constexpr BuiltinKind Scalar = BuiltinKind::Scalar;
constexpr BuiltinKind Aggregate = BuiltinKind::Aggregate;
constexpr BuiltinKind Ranking = BuiltinKind::Ranking;
constexpr BuiltinKind TableValued = BuiltinKind::TableValued;
constexpr BuiltinKind Syntax = BuiltinKind::Syntax;

constexpr FirstArgument Value_ = FirstArgument::Value;
constexpr FirstArgument DatePart = FirstArgument::DatePart;
constexpr FirstArgument Condition = FirstArgument::Condition;

// Every built-in function: name, arguments (at least, at most), kind, the first version that has
// it, how its first argument is written, its translation.
const Builtin kBuiltins[] = {
    {"ABS", 1, 1, Scalar, V2000, Value_, translateAbsSignFloorCeiling},
    {"APP_NAME", 0, 0, Scalar, V2000, Value_, translateUserName},
    {"ASCII", 1, 1, Scalar, V2000, Value_, translateUnicode},
    {"AVG", 1, 1, Aggregate, V2000, Value_, translateSumAvg},
    {"CAST", 0, -1, Syntax, V2000, Value_, nullptr},
    {"CEILING", 1, 1, Scalar, V2000, Value_, translateAbsSignFloorCeiling},
    {"CHAR", 1, 1, Scalar, V2000, Value_, translateChar},
    {"CHARINDEX", 2, 3, Scalar, V2000, Value_, translateCharIndex},
    {"CHOOSE", 2, -1, Scalar, V2012, Value_, translateChoose},
    {"COALESCE", 2, -1, Scalar, V2000, Value_, translateCoalesce},
    {"CONCAT", 2, -1, Scalar, V2012, Value_, translateConcat},
    {"CONCAT_WS", 3, -1, Scalar, V2017, Value_, translateConcatWs},
    {"CONVERT", 0, -1, Syntax, V2000, Value_, nullptr},
    {"COUNT", 1, 1, Aggregate, V2000, Value_, translateCount},
    {"COUNT_BIG", 1, 1, Aggregate, V2000, Value_, translateCount},
    {"DATALENGTH", 1, 1, Scalar, V2000, Value_, translateDataLength},
    {"DATEADD", 3, 3, Scalar, V2000, DatePart, translateDateAdd},
    {"DATEDIFF", 3, 3, Scalar, V2000, DatePart, translateDateDiff},
    {"DATENAME", 2, 2, Scalar, V2000, DatePart, translateDateName},
    {"DATEPART", 2, 2, Scalar, V2000, DatePart, translateDatePart},
    {"DATETRUNC", 2, 2, Scalar, V2022, DatePart, translateDateTrunc},
    {"DAY", 1, 1, Scalar, V2000, Value_, translateDayMonthYear},
    {"DB_ID", 0, 1, Scalar, V2000, Value_, translateDbId},
    {"DB_NAME", 0, 1, Scalar, V2000, Value_, translateDbName},
    {"DENSE_RANK", 0, 0, Ranking, V2005, Value_, nullptr},
    {"FLOOR", 1, 1, Scalar, V2000, Value_, translateAbsSignFloorCeiling},
    {"FORMAT", 2, 3, Scalar, V2012, Value_, translateFormat},
    {"GETDATE", 0, 0, Scalar, V2000, Value_, translateNow},
    {"GETUTCDATE", 0, 0, Scalar, V2000, Value_, translateNow},
    {"GREATEST", 1, -1, Scalar, V2022, Value_, translateGreatestLeast},
    {"HOST_NAME", 0, 0, Scalar, V2000, Value_, translateUserName},
    {"IDENT_CURRENT", 1, 1, Scalar, V2000, Value_, translateIdentCurrent},
    {"IIF", 3, 3, Scalar, V2012, Condition, translateIif},
    {"ISDATE", 1, 1, Scalar, V2000, Value_, translateIsDate},
    {"ISNULL", 2, 2, Scalar, V2000, Value_, translateIsNull},
    {"ISNUMERIC", 1, 1, Scalar, V2000, Value_, translateIsNumeric},
    {"LEAST", 1, -1, Scalar, V2022, Value_, translateGreatestLeast},
    {"LEFT", 2, 2, Scalar, V2000, Value_, translateLeftRight},
    {"LEN", 1, 1, Scalar, V2000, Value_, translateLen},
    {"LOWER", 1, 1, Scalar, V2000, Value_, translateUpperLower},
    {"LTRIM", 1, 1, Scalar, V2000, Value_, translateTrim},
    {"MAX", 1, 1, Aggregate, V2000, Value_, translateMinMax},
    {"MIN", 1, 1, Aggregate, V2000, Value_, translateMinMax},
    {"MONTH", 1, 1, Scalar, V2000, Value_, translateDayMonthYear},
    {"NCHAR", 1, 1, Scalar, V2000, Value_, translateChar},
    {"NEWID", 0, 0, Scalar, V2000, Value_, translateNewId},
    {"NULLIF", 2, 2, Scalar, V2000, Value_, translateNullIf},
    {"OBJECT_ID", 1, 2, Scalar, V2000, Value_, translateObjectId},
    {"POWER", 2, 2, Scalar, V2000, Value_, translatePower},
    {"QUOTENAME", 1, 2, Scalar, V2000, Value_, translateQuoteName},
    {"RAND", 0, 1, Scalar, V2000, Value_, translateRand},
    {"RANK", 0, 0, Ranking, V2005, Value_, nullptr},
    {"REPLACE", 3, 3, Scalar, V2000, Value_, translateReplace},
    {"REPLICATE", 2, 2, Scalar, V2000, Value_, translateReplicate},
    {"REVERSE", 1, 1, Scalar, V2000, Value_, translateReverse},
    {"RIGHT", 2, 2, Scalar, V2000, Value_, translateLeftRight},
    {"ROUND", 2, 3, Scalar, V2000, Value_, translateRound},
    {"ROW_NUMBER", 0, 0, Ranking, V2005, Value_, nullptr},
    {"RTRIM", 1, 1, Scalar, V2000, Value_, translateTrim},
    {"SCOPE_IDENTITY", 0, 0, Scalar, V2000, Value_, translateScopeIdentity},
    {"SERVERPROPERTY", 1, 1, Scalar, V2000, Value_, translateServerProperty},
    {"SIGN", 1, 1, Scalar, V2000, Value_, translateAbsSignFloorCeiling},
    {"SPACE", 1, 1, Scalar, V2000, Value_, translateSpace},
    {"SQRT", 1, 1, Scalar, V2000, Value_, translateSqrt},
    {"STR", 1, 3, Scalar, V2000, Value_, translateStr},
    {"STRING_AGG", 2, 2, Aggregate, V2017, Value_, translateStringAgg},
    {"STRING_SPLIT", 2, 3, TableValued, V2016, Value_, nullptr},
    {"STUFF", 4, 4, Scalar, V2000, Value_, translateStuff},
    {"SUBSTRING", 3, 3, Scalar, V2000, Value_, translateSubstring},
    {"SUM", 1, 1, Aggregate, V2000, Value_, translateSumAvg},
    {"SUSER_NAME", 0, 1, Scalar, V2000, Value_, translateUserName},
    {"SUSER_SNAME", 0, 1, Scalar, V2000, Value_, translateUserName},
    {"SYSDATETIME", 0, 0, Scalar, V2008, Value_, translateNow},
    {"TRIM", 1, 1, Scalar, V2017, Value_, translateTrim},
    {"TRY_CAST", 0, -1, Syntax, V2012, Value_, nullptr},
    {"TRY_CONVERT", 0, -1, Syntax, V2012, Value_, nullptr},
    {"UNICODE", 1, 1, Scalar, V2000, Value_, translateUnicode},
    {"UPPER", 1, 1, Scalar, V2000, Value_, translateUpperLower},
    {"USER_NAME", 0, 1, Scalar, V2000, Value_, translateUserName},
    {"YEAR", 1, 1, Scalar, V2000, Value_, translateDayMonthYear},
};

} // namespace

// Compares exactly, so the caller must pass the name in upper case. The result points into a
// constant table and stays valid for the whole run, and the order of the rows has no effect on the
// lookup.
const Builtin *sql::findBuiltin(std::string_view upperName)
{
    for (const Builtin &f : kBuiltins) {
        if (upperName == f.name)
            return &f;
    }
    return nullptr;
}

// --- helpers of the translations ---

Sql sql::asText(Sql x)
{
    // A bare NULL is left as it is instead of being given a text type. Other non-character values
    // become varchar(8000), or nvarchar(8000) where their type counts as Unicode.
    if (!isCharType(x.type.type) && !x.nullLiteral)
        x = castTo(x, makeType(isUnicodeType(x.type.type) ? SqlType::NVarChar : SqlType::VarChar, 8000));
    return x;
}

Sql sql::asInt(Sql x)
{
    // Only character values are cast. A number passes through with its own type, so a decimal
    // argument is still a decimal afterwards, and a bare NULL is untouched.
    if (family(x.type) == Family::Char && !x.nullLiteral)
        x = castTo(x, makeType(SqlType::Int));
    return x;
}

TypeInfo sql::textResultType(const Sql &x)
{
    // A result may be shorter than its argument, so the fixed-length types turn into their varying
    // forms with the same length: char(10) gives varchar(10), nchar(10) gives nvarchar(10). The
    // old text and ntext types map to length -1, which stands for max, and types that already vary
    // are returned unchanged.
    if (isCharType(x.type.type))
        return x.type.type == SqlType::Char    ? makeType(SqlType::VarChar, x.type.length)
               : x.type.type == SqlType::NChar ? makeType(SqlType::NVarChar, x.type.length)
               : x.type.type == SqlType::Text  ? makeType(SqlType::VarChar, -1)
               : x.type.type == SqlType::NText ? makeType(SqlType::NVarChar, -1)
                                               : x.type;
    // Matches the length asText gives to a value that is not character data.
    return makeType(SqlType::VarChar, 8000);
}

TypeInfo sql::textType(int length, bool unicode)
{
    // A length of -1 asks for the max form. Callers that leave out the flag get nvarchar.
    return makeType(unicode ? SqlType::NVarChar : SqlType::VarChar, length);
}

Sql sql::typed(TypeInfo type, std::string text, bool nullable)
{
    // Fields not set here keep their defaults, so the result is not marked as a NULL literal
    // unless that is the default. Pass false for nullable only when the SQL text cannot yield
    // NULL.
    Sql s;
    s.type = type;
    s.text = std::move(text);
    s.nullable = nullable;
    return s;
}

// --- a call ---

Sql Session::Impl::compileFunction(const Expr &e, Scope &scope, CompileState &cs)
{
    // May be null for an unknown name, which is why each later use tests it first.
    const Builtin *builtin = findBuiltin(e.text);
    // Kept as a lambda so that the window path below can reject a call, or answer a ranking
    // function, without compiling the arguments.
    auto translate = [&]() {
        // The call borrows the session, scope, state and expression by reference and owns only the
        // translated arguments, so it must not outlive this function.
        FunctionCall call{*this, cs, scope, e, {}};
        for (size_t i = 0; i < e.args.size(); ++i) {
            if (i == 0 && builtin && builtin->first == FirstArgument::Condition) {
                // A predicate such as a = b is not a value in T-SQL, so it has its own compile
                // path. The remaining arguments of the same call are ordinary values.
                call.args.push_back(compileCondition(*e.args[0], scope, cs));
            } else if (i == 0 && builtin && builtin->first == FirstArgument::DatePart &&
                       e.args[0]->kind == ExprKind::String) {
                // In DATEADD(day, 1, d) the word day arrives as a string expression and becomes a
                // quoted varchar(30) literal that is never null; 1 and d take the general path
                // below.
                call.args.push_back(typed(makeType(SqlType::VarChar, 30), quoteText(e.args[0]->text), false));
            } else {
                call.args.push_back(compileExpr(*e.args[i], scope, cs));
            }
        }
        // Also catches rows without a translation, such as ROW_NUMBER written without OVER. The
        // arguments are compiled before this test, so an error inside one of them is reported
        // first.
        if (!builtin || !builtin->translate)
            throw err::unknownFunction(lowerText(e.text), profile());
        return builtin->translate(call);
    };
    if (!e.over)
        return translate();
    // PARTITION BY a ORDER BY b DESC becomes " OVER (PARTITION BY a ORDER BY b DESC)", give or
    // take what compiling does to a and b. The leading space lets the clause follow directly after
    // the function's text.
    std::string over = " OVER (";
    for (size_t i = 0; i < e.over->partitionBy.size(); ++i)
        over += (i ? ", " : "PARTITION BY ") + collated(compileExpr(*e.over->partitionBy[i], scope, cs));
    for (size_t i = 0; i < e.over->orderBy.size(); ++i) {
        // The space before ORDER BY is needed only when a partition list precedes it. An empty
        // window yields "OVER ()".
        over += std::string(i ? ", " : (e.over->partitionBy.empty() ? "ORDER BY " : " ORDER BY ")) +
                collated(compileExpr(*e.over->orderBy[i].first, scope, cs)) +
                (e.over->orderBy[i].second ? " DESC" : "");
    }
    over += ")";
    // SQLite has window functions of the same names, so the lower-case name is used directly, as
    // in row_number(). These functions take no arguments and always produce a number, hence bigint
    // and not nullable.
    if (builtin && builtin->kind == BuiltinKind::Ranking)
        return typed(makeType(SqlType::BigInt), lowerText(e.text) + "()" + over, false);
    // Past the ranking functions only aggregates accept a window. A scalar function or an unknown
    // name followed by OVER ends here with error 4108 rather than the unknown-function error.
    if (!builtin || builtin->kind != BuiltinKind::Aggregate)
        throw SqlError(4108, 15, 1, "Windowed functions can only appear in the SELECT or ORDER BY clauses.",
                       ErrorScope::Compile);
    // The clause goes at the very end of the translated text, so it binds to whatever call that
    // text ends with. A translation used this way has to keep that in mind; its result type and
    // nullability carry over unchanged.
    Sql s = translate();
    s.text += over;
    return s;
}

} // namespace devserver
