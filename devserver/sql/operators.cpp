// Operators: the types SQL Server gives to what operators combine, the conversions between them,
// and the checked arithmetic and LIKE that run inside SQLite (zd_add, zd_div, zd_like, ...).

#include "collation.h"
#include "functions.h"
#include "translation_p.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace devserver::sql {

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
    return Family::Binary;
}

bool numericFamily(Family f)
{
    return f == Family::Integer || f == Family::Decimal || f == Family::Float;
}

bool mixes(const TypeInfo &a, const TypeInfo &b)
{
    const Family fa = family(a), fb = family(b);
    return fa == fb || (numericFamily(fa) && numericFamily(fb));
}

Sql boolean(std::string text)
{
    Sql s;
    s.text = std::move(text);
    s.boolean = true;
    s.type = makeType(SqlType::Bit);
    return s;
}

TypeInfo decimalType(int p, int s)
{
    if (p > 38) {
        s = std::max(std::min(s, 6), s - (p - 38));
        p = 38;
    }
    return makeType(SqlType::Decimal, 0, std::max(p, 1), std::max(0, std::min(s, p)));
}

namespace {

TypeInfo arithmeticType(const TypeInfo &a, const TypeInfo &b, const std::string &op)
{
    if (a.type == SqlType::Float || b.type == SqlType::Float)
        return makeType(SqlType::Float);
    if (a.type == SqlType::Real || b.type == SqlType::Real)
        return makeType(SqlType::Real);
    const Family fa = family(a), fb = family(b);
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
    TypeInfo r = typePrecedence(a.type) >= typePrecedence(b.type) ? a : b;
    if (!isIntegerType(r.type) || r.type == SqlType::Bit)
        r = makeType(SqlType::Int);
    return r;
}

} // namespace

TypeInfo higher(const TypeInfo &a, const TypeInfo &b)
{
    if (typePrecedence(b.type) > typePrecedence(a.type))
        return b;
    if (a.type == b.type && isCharType(a.type)) {
        TypeInfo r = a;
        r.length = (a.length < 0 || b.length < 0) ? -1 : std::max(a.length, b.length);
        return r;
    }
    if (a.type == b.type && (a.type == SqlType::Decimal || a.type == SqlType::Numeric)) {
        const int s = std::max(a.scale, b.scale);
        return decimalType(std::max(a.precision - a.scale, b.precision - b.scale) + s, s);
    }
    return a;
}

Sql castTo(const Sql &s, const TypeInfo &to)
{
    Sql r;
    r.type = to;
    r.nullable = s.nullable;
    if (s.nullLiteral) {
        r.text = "NULL";
        r.nullLiteral = true;
        return r;
    }
    r.text = "zd_cast(" + s.text + ", " + code(to) + ", " + code(s.type) + ")";
    return r;
}

Sql convertedTo(const Sql &s, const TypeInfo &to)
{
    return s.nullLiteral || mixes(s.type, to) ? s : castTo(s, to);
}

void unify(Sql &a, Sql &b)
{
    if (a.nullLiteral || b.nullLiteral)
        return;
    const Family fa = family(a.type), fb = family(b.type);
    if (fa == fb) {
        if (fa == Family::DateTime && (a.type.type != b.type.type || a.type.scale != b.type.scale)) {
            const TypeInfo wide = makeType(SqlType::DateTime2, 0, 0, 7);
            a = castTo(a, wide);
            b = castTo(b, wide);
        }
        return;
    }
    if (numericFamily(fa) && numericFamily(fb))
        return;
    // The operand of lower precedence is converted to the other's type.
    if (typePrecedence(a.type.type) >= typePrecedence(b.type.type))
        b = castTo(b, a.type);
    else
        a = castTo(a, b.type);
}

Sql arithmetic(const std::string &op, Sql a, Sql b)
{
    Sql s;
    // An integer constant meeting a decimal counts with as many digits as it has.
    auto literalShape = [](Sql &x, const Sql &other) {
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
    if (op == "+" && aText && bText && !(a.nullLiteral && b.nullLiteral)) {
        const bool unicode = isUnicodeType(a.type.type) || isUnicodeType(b.type.type);
        const int la = a.nullLiteral ? 0 : a.type.length;
        const int lb = b.nullLiteral ? 0 : b.type.length;
        int len = (la < 0 || lb < 0 || a.type.type == SqlType::Text || b.type.type == SqlType::Text ||
                   a.type.type == SqlType::NText || b.type.type == SqlType::NText)
                      ? -1
                      : la + lb;
        if (len > (unicode ? 4000 : 8000))
            len = unicode ? 4000 : 8000;
        s.type = makeType(unicode ? SqlType::NVarChar : SqlType::VarChar, std::max(len == 0 ? 1 : len, -1));
        s.text = "(" + a.text + " || " + b.text + ")";
        return s;
    }
    if ((op == "+" || op == "-") && fa == Family::DateTime && (numericFamily(fb) || b.nullLiteral)) {
        s.type = a.type;
        s.text = "zd_dateadd('day', " + std::string(op == "-" ? "-" : "") + "(" + b.text + "), " + a.text +
                 ", " + code(a.type) + ")";
        return s;
    }
    if (op == "+" && fb == Family::DateTime && numericFamily(fa)) {
        s.type = b.type;
        s.text = "zd_dateadd('day', " + a.text + ", " + b.text + ", " + code(b.type) + ")";
        return s;
    }
    if (fa == Family::Char && !a.nullLiteral)
        a = castTo(a, numericFamily(fb) ? b.type : makeType(SqlType::Int));
    if (fb == Family::Char && !b.nullLiteral)
        b = castTo(b, numericFamily(family(a.type)) ? a.type : makeType(SqlType::Int));
    if (family(a.type) == Family::DateTime || family(b.type) == Family::DateTime ||
        family(a.type) == Family::Binary || family(b.type) == Family::Binary) {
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
    s.type = arithmeticType(a.type, b.type, op);
    // Integer and float results are checked against their type the way SQL Server checks them;
    // decimal ones are counted by the storage as they are.
    const bool checked = isIntegerType(s.type.type) || isApproxNumeric(s.type.type);
    static const std::map<std::string, std::string> checkedOps = {
        {"+", "zd_add"}, {"-", "zd_sub"}, {"*", "zd_mul"}};
    const auto checkedOp = checkedOps.find(op);
    if (op == "/") {
        s.text = "zd_div(" + a.text + ", " + b.text + ", " + code(s.type) + ")";
    } else if (op == "%") {
        s.text = "zd_mod(" + a.text + ", " + b.text + ")";
    } else if (op == "^") {
        s.text = "((" + a.text + " | " + b.text + ") - (" + a.text + " & " + b.text + "))";
    } else if (checked && checkedOp != checkedOps.end()) {
        s.text = checkedOp->second + "(" + a.text + ", " + b.text + ", " + code(s.type) + ")";
    } else {
        s.text = "(" + a.text + " " + op + " " + b.text + ")";
    }
    return s;
}

// --- as they run ---

namespace {

// zd_like(value, pattern, escape, ignoreTrailingBlanks)
void fnLike(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    char32_t esc = 0;
    if (sqlite3_value_type(argv[2]) != SQLITE_NULL) {
        const std::string_view e = textOf(argv[2]);
        if (!e.empty()) {
            size_t pos = 0;
            esc = nextCodePoint(e, pos);
        }
    }
    sqlite3_result_int(ctx,
                       likeMatch(textOf(argv[0]), textOf(argv[1]), esc, sqlite3_value_int(argv[3]) != 0));
}

// Checked arithmetic. The last argument is the code of the result's type: an integer result must
// lie in that type's range, a float result must stay finite, else the statement fails with 8115
// naming the type, as SQL Server's expression evaluation does.

bool integerOperands(sqlite3_value **argv)
{
    return sqlite3_value_type(argv[0]) == SQLITE_INTEGER && sqlite3_value_type(argv[1]) == SQLITE_INTEGER;
}

// zd_add / zd_sub / zd_mul(a, b, typecode)
template <char Op> void fnArithmetic(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (eitherNull(argv)) {
        sqlite3_result_null(ctx);
        return;
    }
    const TypeInfo t = typeFromCode(sqlite3_value_int64(argv[2]));
    const auto apply = [](double a, double b) { return Op == '+' ? a + b : Op == '-' ? a - b : a * b; };
    if (isApproxNumeric(t.type)) {
        floatResult(ctx, t, apply(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1])));
        return;
    }
    if (!integerOperands(argv)) {
        integerResultOf(ctx, t, apply(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1])));
        return;
    }
    const int64_t a = sqlite3_value_int64(argv[0]);
    const int64_t b = sqlite3_value_int64(argv[1]);
    int64_t r = 0;
    const bool overflowed = Op == '+'   ? __builtin_add_overflow(a, b, &r)
                            : Op == '-' ? __builtin_sub_overflow(a, b, &r)
                                        : __builtin_mul_overflow(a, b, &r);
    integerResult(ctx, t, r, overflowed);
}

// zd_div(a, b, typecode): integer division for an integer result type, else real division.
void fnDiv(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (eitherNull(argv)) {
        sqlite3_result_null(ctx);
        return;
    }
    const TypeInfo t = typeFromCode(sqlite3_value_int64(argv[2]));
    if (isIntegerType(t.type)) {
        const int64_t b = sqlite3_value_int64(argv[1]);
        if (b == 0) {
            fail(ctx, err::divideByZero());
            return;
        }
        const int64_t a = sqlite3_value_int64(argv[0]);
        if (b == -1)
            integerResult(ctx, t, a == std::numeric_limits<int64_t>::min() ? 0 : -a,
                          a == std::numeric_limits<int64_t>::min());
        else
            integerResult(ctx, t, a / b, false);
        return;
    }
    const double b = sqlite3_value_double(argv[1]);
    if (b == 0) {
        fail(ctx, err::divideByZero());
        return;
    }
    const double r = sqlite3_value_double(argv[0]) / b;
    if (isApproxNumeric(t.type))
        floatResult(ctx, t, r);
    else
        sqlite3_result_double(ctx, r);
}

// zd_neg(a, typecode) for integer types: the one value without a negative in its type overflows.
void fnNeg(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const TypeInfo t = typeFromCode(sqlite3_value_int64(argv[1]));
    if (sqlite3_value_type(argv[0]) != SQLITE_INTEGER) {
        integerResultOf(ctx, t, -sqlite3_value_double(argv[0]));
        return;
    }
    const int64_t a = sqlite3_value_int64(argv[0]);
    integerResult(ctx, t, a == std::numeric_limits<int64_t>::min() ? 0 : -a,
                  a == std::numeric_limits<int64_t>::min());
}

void fnMod(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER && sqlite3_value_type(argv[1]) == SQLITE_INTEGER) {
        const int64_t b = sqlite3_value_int64(argv[1]);
        if (b == 0) {
            fail(ctx, err::divideByZero());
            return;
        }
        sqlite3_result_int64(ctx, b == -1 ? 0 : sqlite3_value_int64(argv[0]) % b);
        return;
    }
    const double b = sqlite3_value_double(argv[1]);
    if (b == 0) {
        fail(ctx, err::divideByZero());
        return;
    }
    sqlite3_result_double(ctx, std::fmod(sqlite3_value_double(argv[0]), b));
}

} // namespace

void registerOperators(sqlite3 *db, FunctionHost *host)
{
    registerAll(db, host,
                {
                    {"zd_like", 4, true, fnLike},
                    {"zd_div", 3, true, fnDiv},
                    {"zd_mod", 2, true, fnMod},
                    {"zd_add", 3, true, fnArithmetic<'+'>},
                    {"zd_sub", 3, true, fnArithmetic<'-'>},
                    {"zd_mul", 3, true, fnArithmetic<'*'>},
                    {"zd_neg", 2, true, fnNeg},
                });
}

} // namespace devserver::sql
