// Mathematical functions: ABS, ROUND, POWER, ... as the translation types them (the argument's type,
// mostly) and as they run inside SQLite, with SQL Server's overflow checks; ISNUMERIC.

#include "builtins_p.h"
#include "functions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

namespace devserver {

using namespace sql;

// The result keeps the argument's type, apart from character arguments, which are read as float,
// and decimals under FLOOR and CEILING, which lose their scale.
Sql sql::translateAbsSignFloorCeiling(FunctionCall &call)
{
    const std::string &f = call.name();
    Sql x = call.args[0];
    if (family(x.type) == Family::Char)
        x = castTo(x, makeType(SqlType::Float));
    TypeInfo type = x.type;
    // The precision stays and the scale drops to 0, so decimal(10,2) becomes decimal(10,0).
    if ((f == "FLOOR" || f == "CEILING") && family(x.type) == Family::Decimal)
        type = makeType(x.type.type, 0, x.type.precision, 0);
    const std::string fn = f == "ABS" ? "abs" : f == "SIGN" ? "sign" : f == "FLOOR" ? "floor" : "ceil";
    // The type code goes along as a literal because SQLite knows one integer type; fnAbs needs the
    // declared type to test the result's range.
    if (isIntegerType(x.type.type) && fn == "abs")
        return typed(type, "zd_abs(" + x.text + ", " + code(type) + ")");
    if (isIntegerType(x.type.type)) // FLOOR and CEILING of a whole number are the number
        return typed(type, fn == "sign" ? fn + "(" + x.text + ")" : x.text);
    return typed(type, fn + "(" + x.text + ")");
}

// zd_round is registered with three arguments, so a missing third one is written out as 0, which
// means round rather than truncate.
Sql sql::translateRound(FunctionCall &call)
{
    const std::vector<Sql> &a = call.args;
    Sql x = a[0];
    if (family(x.type) == Family::Char)
        x = castTo(x, makeType(SqlType::Float));
    return typed(x.type, "zd_round(" + x.text + ", " + asInt(a[1]).text + ", " +
                             (a.size() > 2 ? asInt(a[2]).text : std::string("0")) + ")");
}

// The base alone decides the result type, whatever the exponent's type is. POWER(2, 0.5) is
// therefore an integer: fnPower counts 1.414... and cuts it to 1.
Sql sql::translatePower(FunctionCall &call)
{
    const std::vector<Sql> &a = call.args;
    const TypeInfo type = family(a[0].type) != Family::Char ? a[0].type : makeType(SqlType::Float);
    if (isIntegerType(type.type) || isApproxNumeric(type.type))
        return typed(type, "zd_power(" + a[0].text + ", " + a[1].text + ", " + code(type) + ")");
    return typed(type, "pow(" + a[0].text + ", " + a[1].text + ")");
}

Sql sql::translateSqrt(FunctionCall &call)
{
    return typed(makeType(SqlType::Float), "sqrt(" + call.args[0].text + ")");
}

Sql sql::translateRand(FunctionCall &call)
{
    return typed(makeType(SqlType::Float),
                 call.args.empty() ? "zd_rand()" : "zd_rand(" + call.args[0].text + ")", false);
}

// fnIsNumeric answers 0 for NULL, so the result is 1 or 0 and not NULL.
Sql sql::translateIsNumeric(FunctionCall &call)
{
    return typed(makeType(SqlType::Int), "zd_isnumeric(" + call.args[0].text + ")", false);
}

// --- as they run ---

namespace sql {
namespace {

// zd_abs(a, typecode) for integer types.
void fnAbs(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const TypeInfo t = typeFromCode(sqlite3_value_int64(argv[1]));
    // An integer-typed expression can still reach here as a float or text value; it is taken as a
    // double and brought back to the type.
    if (sqlite3_value_type(argv[0]) != SQLITE_INTEGER) {
        integerResultOf(ctx, t, std::fabs(sqlite3_value_double(argv[0])));
        return;
    }
    const int64_t a = sqlite3_value_int64(argv[0]);
    // The lowest 64-bit integer has no positive counterpart and negating it would overflow in C++,
    // so it is passed on as an overflow with 0 as a placeholder.
    const bool minimum = a == std::numeric_limits<int64_t>::min();
    integerResult(ctx, t, minimum ? 0 : (a < 0 ? -a : a), minimum);
}

// zd_power(a, y, typecode): counted in float, then brought back to an integer result type, where a
// value past the type's range is error 232 with the float value, as SQL Server reports it.
void fnPower(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (eitherNull(argv)) {
        sqlite3_result_null(ctx);
        return;
    }
    const TypeInfo t = typeFromCode(sqlite3_value_int64(argv[2]));
    const double r = std::pow(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1]));
    if (!isIntegerType(t.type)) {
        if (isApproxNumeric(t.type))
            floatResult(ctx, t, r);
        else
            sqlite3_result_double(ctx, r);
        return;
    }
    // The fraction is cut toward zero, not rounded: POWER(2, -1) is 0.5 and gives 0.
    const double whole = std::trunc(r);
    // The double is tested before the cast, since casting one outside int64 is undefined. The
    // upper bound is exclusive because 2^63 itself no longer fits, and the negated form sends NaN
    // to the error too.
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0) ||
        !integerInRange(t.type, static_cast<int64_t>(whole))) {
        fail(ctx, err::floatOverflow(baseTypeName(t.type), r, 3));
        return;
    }
    sqlite3_result_int64(ctx, static_cast<int64_t>(whole));
}

void fnIsNumeric(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const int t = sqlite3_value_type(argv[0]);
    if (t == SQLITE_INTEGER || t == SQLITE_FLOAT)
        return sqlite3_result_int(ctx, 1);
    // NULL and blobs are not numeric.
    if (t != SQLITE_TEXT)
        return sqlite3_result_int(ctx, 0);
    const std::string s = trimBlanks(textOf(argv[0]));
    double d = 0;
    sqlite3_result_int(ctx, !s.empty() && parseFloat(s, d));
}

// zd_round(x, digits, truncate): half away from zero on the decimal digits of x.
void fnRound(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const int digits = sqlite3_value_int(argv[1]);
    // A NULL third argument means rounding, where a NULL in either of the first two makes the
    // result NULL.
    const bool truncate = sqlite3_value_type(argv[2]) != SQLITE_NULL && sqlite3_value_int(argv[2]) != 0;
    // Digits after the point change nothing in a whole number; returning early also spares large
    // values the trip through double, which is exact up to 2^53.
    if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER && digits >= 0)
        return sqlite3_result_int64(ctx, sqlite3_value_int64(argv[0]));
    const double x = sqlite3_value_double(argv[0]);
    const double f = std::pow(10.0, digits);
    double scaled = x * f;
    // Decimal rounding half away from zero, on the decimal digits of x.
    char buf[64];
    // Printing 15 significant digits removes the binary error of the product. 1.005 * 100 is
    // 100.49999999999999 as a double; it becomes 100.5, rounds to 101 and gives 1.01.
    std::snprintf(buf, sizeof buf, "%.15g", scaled);
    scaled = std::strtod(buf, nullptr);
    const double r = truncate ? std::trunc(scaled) : std::round(scaled);
    // Reached with negative digits: 1250 at -2 is scaled to 12.5, rounds to 13 and returns as
    // 1300.
    if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER)
        return sqlite3_result_int64(ctx, static_cast<int64_t>(r / f));
    sqlite3_result_double(ctx, r / f);
}

void fnRand(sqlite3_context *ctx, int, sqlite3_value **)
{
    // One generator for each thread, seeded on its first call, so connections on different threads
    // share no state.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    sqlite3_result_double(ctx, std::uniform_real_distribution<double>(0.0, 1.0)(rng));
}

} // namespace

// The names and argument counts must match the SQL the translate functions write. abs, sign,
// floor, ceil, sqrt and pow are not listed here, as those are SQLite's own. zd_rand has two
// entries because SQLite tells functions apart by argument count as well.
void registerMathFunctions(sqlite3 *db, FunctionHost *host)
{
    registerAll(db, host,
                {
                    {"zd_abs", 2, true, fnAbs},
                    {"zd_power", 3, true, fnPower},
                    {"zd_isnumeric", 1, true, fnIsNumeric},
                    {"zd_round", 3, true, fnRound},
                    {"zd_rand", 0, false, fnRand},
                    {"zd_rand", 1, false, fnRand},
                });
}

} // namespace sql
} // namespace devserver
