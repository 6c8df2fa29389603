#include "functions.h"

#include "collation.h"

#include <algorithm>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

namespace devserver::sql {

int64_t typeCode(const TypeInfo &t)
{
    return static_cast<int64_t>(t.type) | (static_cast<int64_t>(t.length + 1) & 0xFFFFFFFF) << 8 |
           static_cast<int64_t>(t.precision & 0xFF) << 40 | static_cast<int64_t>(t.scale & 0xFF) << 48;
}

TypeInfo typeFromCode(int64_t code)
{
    TypeInfo t;
    t.type = static_cast<SqlType>(code & 0xFF);
    t.length = static_cast<int>((code >> 8) & 0xFFFFFFFF) - 1;
    t.precision = static_cast<int>((code >> 40) & 0xFF);
    t.scale = static_cast<int>((code >> 48) & 0xFF);
    return t;
}

namespace {

FunctionHost *hostOf(sqlite3_context *ctx)
{
    return static_cast<FunctionHost *>(sqlite3_user_data(ctx));
}

void fail(sqlite3_context *ctx, const SqlError &e)
{
    if (FunctionHost *h = hostOf(ctx))
        h->raise(e);
    sqlite3_result_error(ctx, e.message.text.c_str(), -1);
}

std::string_view textOf(sqlite3_value *v)
{
    const unsigned char *p = sqlite3_value_text(v);
    if (!p)
        return {};
    return std::string_view(reinterpret_cast<const char *>(p), static_cast<size_t>(sqlite3_value_bytes(v)));
}

void resultText(sqlite3_context *ctx, std::string_view s)
{
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

std::string trimBlanks(std::string_view s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return std::string(s.substr(b, e - b));
}

bool parseInteger(std::string_view text, int64_t &out)
{
    const std::string s = trimBlanks(text);
    if (s.empty()) {
        out = 0;
        return true;
    }
    size_t i = 0;
    bool neg = false;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        ++i;
    }
    if (i >= s.size())
        return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        if (v > (std::numeric_limits<uint64_t>::max() - 9) / 10)
            return false;
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0))
        return false;
    out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

// An optional sign and digits, blanks around: a number parseInteger refuses only for its size.
bool wholeNumberText(std::string_view text)
{
    const std::string s = trimBlanks(text);
    const size_t digits = s.empty() || (s[0] != '-' && s[0] != '+') ? 0 : 1;
    return s.size() > digits && s.find_first_not_of("0123456789", digits) == std::string::npos;
}

bool parseFloat(std::string_view text, double &out)
{
    const std::string s = trimBlanks(text);
    if (s.empty()) {
        out = 0;
        return true;
    }
    char *end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && std::isfinite(out);
}

bool integerInRange(SqlType t, int64_t v)
{
    switch (t) {
    case SqlType::TinyInt:
        return v >= 0 && v <= 255;
    case SqlType::SmallInt:
        return v >= -32768 && v <= 32767;
    case SqlType::Int:
        return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    default:
        return true;
    }
}

std::string sourceName(const TypeInfo &src)
{
    return baseTypeName(src.type);
}

// Decimal value of a stored number, as text with the given scale.
std::string numberText(sqlite3_value *v, const TypeInfo &src)
{
    if (sqlite3_value_type(v) == SQLITE_INTEGER) {
        const int64_t i = sqlite3_value_int64(v);
        if (src.type == SqlType::Decimal || src.type == SqlType::Numeric) {
            std::string s = std::to_string(i);
            if (src.scale > 0)
                s += "." + std::string(static_cast<size_t>(src.scale), '0');
            return s;
        }
        return std::to_string(i);
    }
    const double d = sqlite3_value_double(v);
    if (src.type == SqlType::Decimal || src.type == SqlType::Numeric)
        return formatDecimal(d, src.scale);
    if (isIntegerType(src.type))
        return std::to_string(static_cast<int64_t>(d));
    return formatFloatShort(d);
}

void padRight(std::string &s, int64_t units, bool unicode)
{
    int64_t have = unicode ? utf16Length(s) : codePageLength(s);
    while (have < units) {
        s += ' ';
        ++have;
    }
}

struct Converter
{
    sqlite3_context *ctx;
    TypeInfo dst;
    TypeInfo src;
    ConvertMode mode;
    int style = 0;
    DateOrder order = DateOrder::MDY;
    const char *table = "";
    const char *column = "";

    bool failWith(const SqlError &e)
    {
        if (mode == ConvertMode::TryCast) {
            sqlite3_result_null(ctx);
            return false;
        }
        fail(ctx, e);
        return false;
    }

    void run(sqlite3_value *v)
    {
        const int vt = sqlite3_value_type(v);
        if (vt == SQLITE_NULL) {
            sqlite3_result_null(ctx);
            return;
        }
        if (isIntegerType(dst.type))
            toInteger(v, vt);
        else if (dst.type == SqlType::Decimal || dst.type == SqlType::Numeric)
            toDecimal(v, vt);
        else if (isApproxNumeric(dst.type))
            toFloat(v, vt);
        else if (isDateTimeType(dst.type))
            toDateTime(v, vt);
        else if (isCharType(dst.type))
            toText(v, vt);
        else
            toBinary(v, vt);
    }

    SqlError overflow() const
    {
        return err::arithmeticOverflow(isCharType(src.type) ? sourceName(src) : std::string("expression"),
                                       baseTypeName(dst.type));
    }

    // A value past the integer target's range: SQL Server names the value when it comes from a
    // float (232) or from an integer no wider than int (220); from bigint or decimal it does not.
    SqlError outOfRange(int64_t i, double d) const
    {
        if (isApproxNumeric(src.type) && dst.type != SqlType::BigInt)
            return err::floatOverflow(baseTypeName(dst.type), d, 1);
        if (isIntegerType(src.type) && src.type != SqlType::BigInt)
            return err::integerOverflow(baseTypeName(dst.type), i);
        return overflow();
    }

    // Text holding a whole number too large for an int or a smaller integer type (248, 244).
    SqlError textOverflow(std::string_view text) const
    {
        const std::string head =
            "The conversion of the " + sourceName(src) + " value '" + std::string(text) + "' overflowed ";
        if (dst.type == SqlType::Int)
            return SqlError(248, 16, 1, head + "an int column.", ErrorScope::Statement);
        return SqlError(244, 16, 1,
                        head + "an " + (dst.type == SqlType::TinyInt ? "INT1" : "INT2") +
                            " column. Use a larger integer column.",
                        ErrorScope::Statement);
    }

    void toInteger(sqlite3_value *v, int vt)
    {
        int64_t i = 0;
        if (vt == SQLITE_INTEGER) {
            i = sqlite3_value_int64(v);
        } else if (vt == SQLITE_FLOAT) {
            const double d = sqlite3_value_double(v);
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
                failWith(outOfRange(0, d));
                return;
            }
            i = static_cast<int64_t>(d); // toward zero
            if (!integerInRange(dst.type, i) && dst.type != SqlType::Bit) {
                failWith(outOfRange(i, d));
                return;
            }
        } else if (vt == SQLITE_TEXT) {
            const std::string_view t = textOf(v);
            if (dst.type == SqlType::Bit) {
                const std::string w = trimBlanks(t);
                if (w.size() == 4 && (w == "TRUE" || w == "true" || w == "True")) {
                    sqlite3_result_int(ctx, 1);
                    return;
                }
                if (w.size() == 5 && (w == "FALSE" || w == "false" || w == "False")) {
                    sqlite3_result_int(ctx, 0);
                    return;
                }
            }
            if (!parseInteger(t, i)) {
                double d = 0;
                if (dst.type != SqlType::Bit && dst.type != SqlType::BigInt && wholeNumberText(t)) {
                    failWith(textOverflow(t));
                    return;
                }
                if (dst.type == SqlType::Bit && parseFloat(t, d)) {
                    sqlite3_result_int(ctx, d != 0);
                    return;
                }
                if (isDateTimeType(src.type)) {
                    failWith(SqlError(529, 16, 2,
                                      "Explicit conversion from data type " + baseTypeName(src.type) +
                                          " to " + baseTypeName(dst.type) + " is not allowed.",
                                      ErrorScope::Batch));
                    return;
                }
                failWith(err::conversionFailed(sourceName(src), std::string(t), baseTypeName(dst.type)));
                return;
            }
        } else {
            const int n = sqlite3_value_bytes(v);
            const unsigned char *b = static_cast<const unsigned char *>(sqlite3_value_blob(v));
            for (int k = std::max(0, n - 8); k < n; ++k)
                i = (i << 8) | b[k];
        }
        if (dst.type == SqlType::Bit) {
            sqlite3_result_int(ctx, i != 0);
            return;
        }
        if (!integerInRange(dst.type, i)) {
            failWith(vt == SQLITE_TEXT && isCharType(src.type) && dst.type != SqlType::BigInt
                         ? textOverflow(textOf(v))
                         : outOfRange(i, static_cast<double>(i)));
            return;
        }
        sqlite3_result_int64(ctx, i);
    }

    void decimalResult(DecimalText &d)
    {
        if (!roundDecimal(d, dst.precision, dst.scale)) {
            // The text names the source's type: "int", "float", "varchar", a decimal as "numeric";
            // SQL Server tells a float (state 6) and a decimal (state 8) source apart by the state.
            const bool named = isCharType(src.type) || (isIntegerType(src.type) && src.type != SqlType::Bit);
            const bool fromFloat = isApproxNumeric(src.type);
            const int state = named ? 2 : fromFloat ? 6 : 8;
            failWith(err::arithmeticOverflow(
                named ? sourceName(src) : std::string(fromFloat ? "float" : "numeric"), "numeric", state));
            return;
        }
        const std::string text = formatDecimal(d, dst.scale);
        if (dst.scale == 0 && d.intDigits.size() <= 18) {
            int64_t i = 0;
            parseInteger(text, i);
            sqlite3_result_int64(ctx, i);
            return;
        }
        sqlite3_result_double(ctx, std::strtod(text.c_str(), nullptr));
    }

    void toDecimal(sqlite3_value *v, int vt)
    {
        DecimalText d;
        if (vt == SQLITE_INTEGER) {
            parseDecimal(std::to_string(sqlite3_value_int64(v)), d);
        } else if (vt == SQLITE_FLOAT) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.15g", sqlite3_value_double(v));
            parseDecimal(buf, d);
        } else if (vt == SQLITE_TEXT) {
            const std::string t = trimBlanks(textOf(v));
            if (t.find_first_of("eE") != std::string::npos || !parseDecimal(t, d)) {
                failWith(err::numericConversion(sourceName(src), "numeric"));
                return;
            }
        } else {
            failWith(err::numericConversion(sourceName(src), "numeric"));
            return;
        }
        decimalResult(d);
    }

    void toFloat(sqlite3_value *v, int vt)
    {
        double d = 0;
        if (vt == SQLITE_INTEGER || vt == SQLITE_FLOAT) {
            d = sqlite3_value_double(v);
        } else if (vt == SQLITE_TEXT) {
            if (!parseFloat(textOf(v), d)) {
                failWith(err::numericConversion(sourceName(src), "float"));
                return;
            }
        } else {
            failWith(err::numericConversion(sourceName(src), "float"));
            return;
        }
        if (dst.type == SqlType::Real)
            d = static_cast<double>(static_cast<float>(d));
        sqlite3_result_double(ctx, d);
    }

    void toDateTime(sqlite3_value *v, int vt)
    {
        DateTimeValue dt;
        if (vt == SQLITE_TEXT) {
            if (!parseDateTime(textOf(v), isDateTimeType(src.type) ? DateOrder::YMD : order, dt)) {
                failWith(err::dateConversionFailed());
                return;
            }
        } else if ((vt == SQLITE_INTEGER || vt == SQLITE_FLOAT) && dst.type == SqlType::DateTime) {
            const double days = sqlite3_value_double(v);
            const int64_t whole = static_cast<int64_t>(std::floor(days));
            const int64_t nanos =
                static_cast<int64_t>(std::llround((days - static_cast<double>(whole)) * 86400e9));
            dt = fromDayNumber(whole, nanos);
        } else {
            failWith(SqlError(529, 16, 2,
                              "Explicit conversion from data type " + baseTypeName(src.type) + " to " +
                                  baseTypeName(dst.type) + " is not allowed.",
                              ErrorScope::Batch));
            return;
        }
        if (!normalizeDateTime(dt, dst)) {
            failWith(err::dateOutOfRange(isCharType(src.type) ? sourceName(src) : baseTypeName(src.type)));
            return;
        }
        resultText(ctx, formatDateTime(dt, dst));
    }

    void toText(sqlite3_value *v, int vt)
    {
        std::string s;
        const bool unicode = isUnicodeType(dst.type);
        if (vt == SQLITE_TEXT) {
            const std::string_view t = textOf(v);
            if (isDateTimeType(src.type)) {
                DateTimeValue dt;
                if (parseDateTime(t, DateOrder::YMD, dt))
                    s = formatDateTimeStyle(dt, style, src);
                else
                    s = std::string(t);
            } else {
                s = std::string(t);
            }
        } else if (vt == SQLITE_INTEGER || vt == SQLITE_FLOAT) {
            if (isApproxNumeric(src.type) && vt == SQLITE_FLOAT) {
                s = style == 1 || style == 2 || style == 3 ? formatFloat(sqlite3_value_double(v))
                                                           : formatFloatShort(sqlite3_value_double(v));
            } else {
                s = numberText(v, src);
            }
        } else {
            const int n = sqlite3_value_bytes(v);
            s.assign(static_cast<const char *>(sqlite3_value_blob(v)), static_cast<size_t>(n));
        }
        if (dst.length > 0 && dst.type != SqlType::Text && dst.type != SqlType::NText) {
            const int64_t have = unicode ? utf16Length(s) : codePageLength(s);
            if (have > dst.length) {
                std::string_view cut =
                    unicode ? truncateUtf16(s, dst.length) : truncateCodePage(s, dst.length);
                if (mode == ConvertMode::Assign) {
                    // Only blanks may fall off.
                    bool blanksOnly = true;
                    for (size_t k = cut.size(); k < s.size(); ++k) {
                        if (s[k] != ' ')
                            blanksOnly = false;
                    }
                    if (!blanksOnly) {
                        failWith(err::truncated(table, column, std::string(cut)));
                        return;
                    }
                }
                s = std::string(cut);
            }
            if (dst.type == SqlType::Char || dst.type == SqlType::NChar)
                padRight(s, dst.length, unicode);
        }
        resultText(ctx, s);
    }

    void toBinary(sqlite3_value *v, int vt)
    {
        std::string bytes;
        if (vt == SQLITE_BLOB) {
            bytes.assign(static_cast<const char *>(sqlite3_value_blob(v)),
                         static_cast<size_t>(sqlite3_value_bytes(v)));
        } else if (vt == SQLITE_TEXT) {
            const std::string_view t = textOf(v);
            if (isUnicodeType(src.type)) {
                for (size_t pos = 0; pos < t.size();) {
                    char32_t cp = nextCodePoint(t, pos);
                    auto unit = [&](char32_t u) {
                        bytes += static_cast<char>(u & 0xFF);
                        bytes += static_cast<char>((u >> 8) & 0xFF);
                    };
                    if (cp > 0xFFFF) {
                        cp -= 0x10000;
                        unit(0xD800 + (cp >> 10));
                        unit(0xDC00 + (cp & 0x3FF));
                    } else {
                        unit(cp);
                    }
                }
            } else {
                bytes = std::string(t);
            }
        } else {
            int64_t i = sqlite3_value_int64(v);
            int width = src.type == SqlType::BigInt                                ? 8
                        : src.type == SqlType::SmallInt                            ? 2
                        : src.type == SqlType::TinyInt || src.type == SqlType::Bit ? 1
                                                                                   : 4;
            for (int k = width - 1; k >= 0; --k)
                bytes += static_cast<char>((i >> (8 * k)) & 0xFF);
        }
        if (dst.length > 0 && static_cast<int64_t>(bytes.size()) > dst.length) {
            if (mode == ConvertMode::Assign) {
                failWith(err::truncated(table, column, ""));
                return;
            }
            bytes.resize(static_cast<size_t>(dst.length));
        }
        if (dst.type == SqlType::Binary && dst.length > 0)
            bytes.resize(static_cast<size_t>(dst.length), '\0');
        sqlite3_result_blob(ctx, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
};

DateOrder orderOf(sqlite3_context *ctx)
{
    FunctionHost *h = hostOf(ctx);
    return h ? h->dateOrder() : DateOrder::MDY;
}

// zd_cast(x, dstcode, srccode [, style])
void fnCast(sqlite3_context *ctx, int argc, sqlite3_value **argv, ConvertMode mode)
{
    Converter c{ctx, typeFromCode(sqlite3_value_int64(argv[1])), typeFromCode(sqlite3_value_int64(argv[2])),
                mode};
    if (argc > 3 && sqlite3_value_type(argv[3]) != SQLITE_NULL)
        c.style = sqlite3_value_int(argv[3]);
    c.order = orderOf(ctx);
    c.run(argv[0]);
}

void fnCastPlain(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    fnCast(ctx, argc, argv, ConvertMode::Cast);
}
void fnTryCast(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    fnCast(ctx, argc, argv, ConvertMode::TryCast);
}

// zd_assign(x, dstcode, srccode, notnull, table, column, verb)
void fnAssign(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const std::string table(textOf(argv[4]));
    const std::string column(textOf(argv[5]));
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        if (sqlite3_value_int(argv[3]))
            fail(ctx, err::nullNotAllowed(column, table, std::string(textOf(argv[6]))));
        else
            sqlite3_result_null(ctx);
        return;
    }
    Converter c{ctx, typeFromCode(sqlite3_value_int64(argv[1])), typeFromCode(sqlite3_value_int64(argv[2])),
                ConvertMode::Assign};
    c.order = orderOf(ctx);
    c.table = table.c_str();
    c.column = column.c_str();
    c.run(argv[0]);
}

void collationFree(void *) {}

int collationCompare(void *, int n1, const void *p1, int n2, const void *p2)
{
    return compareText(std::string_view(static_cast<const char *>(p1), static_cast<size_t>(n1)),
                       std::string_view(static_cast<const char *>(p2), static_cast<size_t>(n2)));
}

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

SqlError expressionOverflow(const TypeInfo &t)
{
    return err::arithmeticOverflow("expression", baseTypeName(t.type));
}

bool eitherNull(sqlite3_value **argv)
{
    return sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL;
}

void integerResult(sqlite3_context *ctx, const TypeInfo &t, int64_t v, bool overflowed)
{
    if (overflowed || !integerInRange(t.type, v))
        fail(ctx, expressionOverflow(t));
    else
        sqlite3_result_int64(ctx, v);
}

// An integer-typed operand the storage holds as a real number counts with its whole part.
void integerResultOf(sqlite3_context *ctx, const TypeInfo &t, double d)
{
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        fail(ctx, expressionOverflow(t));
    else
        integerResult(ctx, t, static_cast<int64_t>(d), false);
}

void floatResult(sqlite3_context *ctx, const TypeInfo &t, double r)
{
    const double limit = t.type == SqlType::Real ? static_cast<double>(std::numeric_limits<float>::max())
                                                 : std::numeric_limits<double>::max();
    if (!(std::fabs(r) <= limit) && !std::isnan(r))
        fail(ctx, expressionOverflow(t));
    else
        sqlite3_result_double(ctx, r);
}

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

// zd_abs(a, typecode) for integer types.
void fnAbs(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const TypeInfo t = typeFromCode(sqlite3_value_int64(argv[1]));
    if (sqlite3_value_type(argv[0]) != SQLITE_INTEGER) {
        integerResultOf(ctx, t, std::fabs(sqlite3_value_double(argv[0])));
        return;
    }
    const int64_t a = sqlite3_value_int64(argv[0]);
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
    const double whole = std::trunc(r);
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0) ||
        !integerInRange(t.type, static_cast<int64_t>(whole))) {
        fail(ctx, err::floatOverflow(baseTypeName(t.type), r, 3));
        return;
    }
    sqlite3_result_int64(ctx, static_cast<int64_t>(whole));
}

// zd_sum_int / zd_sum_bigint(x), zd_avg_int / zd_avg_bigint(x): SUM and AVG over integers, as
// aggregates and window functions. The total of tinyint, smallint and int values is an int, of
// bigint values a bigint; past that type's range the statement fails with 8115.
struct SumState
{
    int64_t total;
    int64_t count;
};

template <bool Big> void sumStep(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return;
    auto *s = static_cast<SumState *>(sqlite3_aggregate_context(ctx, sizeof(SumState)));
    if (!s)
        return sqlite3_result_error_nomem(ctx);
    if (__builtin_add_overflow(s->total, sqlite3_value_int64(argv[0]), &s->total))
        return fail(ctx, expressionOverflow(makeType(Big ? SqlType::BigInt : SqlType::Int)));
    ++s->count;
}

template <bool Big> void sumInverse(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return;
    auto *s = static_cast<SumState *>(sqlite3_aggregate_context(ctx, sizeof(SumState)));
    if (!s)
        return sqlite3_result_error_nomem(ctx);
    if (__builtin_sub_overflow(s->total, sqlite3_value_int64(argv[0]), &s->total))
        return fail(ctx, expressionOverflow(makeType(Big ? SqlType::BigInt : SqlType::Int)));
    --s->count;
}

// SUM's value, or AVG's: the same total, and so the same overflow, divided toward zero.
template <bool Big, bool Average> void sumValue(sqlite3_context *ctx)
{
    const auto *s = static_cast<SumState *>(sqlite3_aggregate_context(ctx, 0));
    if (!s || s->count == 0)
        return sqlite3_result_null(ctx);
    const TypeInfo t = makeType(Big ? SqlType::BigInt : SqlType::Int);
    if (!integerInRange(t.type, s->total))
        return fail(ctx, expressionOverflow(t));
    sqlite3_result_int64(ctx, Average ? s->total / s->count : s->total);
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

bool anyNull(int argc, sqlite3_value **argv)
{
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            return true;
    }
    return false;
}

void fnUpper(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    resultText(ctx, upperText(textOf(argv[0])));
}

void fnLower(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    resultText(ctx, lowerText(textOf(argv[0])));
}

// Code points of a text, for the character functions.
std::vector<char32_t> codePoints(std::string_view s)
{
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();)
        out.push_back(nextCodePoint(s, pos));
    return out;
}

std::string fromCodePoints(const std::vector<char32_t> &cps, size_t from, size_t count)
{
    std::string out;
    for (size_t i = from; i < cps.size() && i < from + count; ++i)
        appendUtf8(out, cps[i]);
    return out;
}

void fnLen(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    std::string_view s = textOf(argv[0]);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    sqlite3_result_int64(ctx, static_cast<int64_t>(codePoints(s).size()));
}

void fnDataLength(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const int t = sqlite3_value_type(argv[0]);
    if (t == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    if (t == SQLITE_BLOB)
        return sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
    const int kind = sqlite3_value_int(argv[1]); // 0 number of given bytes, 1 unicode text, 2 code-page text
    if (kind == 0)
        return sqlite3_result_int64(ctx, sqlite3_value_int64(argv[2]));
    const std::string_view s = textOf(argv[0]);
    sqlite3_result_int64(ctx, kind == 1 ? 2 * utf16Length(s) : codePageLength(s));
}

void fnSubstring(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const int64_t start = sqlite3_value_int64(argv[1]);
    const int64_t len = sqlite3_value_int64(argv[2]);
    if (len < 0) {
        fail(ctx, SqlError(537, 16, 3, "Invalid length parameter passed to the substring function.",
                           ErrorScope::Statement));
        return;
    }
    const std::vector<char32_t> cps = codePoints(textOf(argv[0]));
    int64_t from = start - 1;
    int64_t to = start - 1 + len;
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, static_cast<int64_t>(cps.size()));
    if (to <= from)
        return resultText(ctx, "");
    resultText(ctx, fromCodePoints(cps, static_cast<size_t>(from), static_cast<size_t>(to - from)));
}

void fnLeft(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const int64_t n = sqlite3_value_int64(argv[1]);
    if (n < 0) {
        fail(ctx, SqlError(536, 16, 1, "Invalid length parameter passed to the left function.",
                           ErrorScope::Statement));
        return;
    }
    const std::vector<char32_t> cps = codePoints(textOf(argv[0]));
    resultText(ctx, fromCodePoints(cps, 0, static_cast<size_t>(n)));
}

void fnRight(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const int64_t n = sqlite3_value_int64(argv[1]);
    if (n < 0) {
        fail(ctx, SqlError(536, 16, 2, "Invalid length parameter passed to the right function.",
                           ErrorScope::Statement));
        return;
    }
    const std::vector<char32_t> cps = codePoints(textOf(argv[0]));
    const size_t k = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(cps.size())));
    resultText(ctx, fromCodePoints(cps, cps.size() - k, k));
}

// CHARINDEX(needle, haystack[, start]), compared as the collation does.
void fnCharIndex(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    std::vector<char32_t> n = codePoints(textOf(argv[0]));
    std::vector<char32_t> h = codePoints(textOf(argv[1]));
    for (char32_t &c : n)
        c = foldChar(c);
    for (char32_t &c : h)
        c = foldChar(c);
    int64_t start = argc > 2 && sqlite3_value_type(argv[2]) != SQLITE_NULL ? sqlite3_value_int64(argv[2]) : 1;
    if (start < 1)
        start = 1;
    if (n.empty())
        return sqlite3_result_int(ctx, 0);
    for (size_t i = static_cast<size_t>(start - 1); i + n.size() <= h.size(); ++i) {
        if (std::equal(n.begin(), n.end(), h.begin() + static_cast<std::ptrdiff_t>(i)))
            return sqlite3_result_int64(ctx, static_cast<int64_t>(i + 1));
    }
    sqlite3_result_int(ctx, 0);
}

void fnReplace(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const std::vector<char32_t> s = codePoints(textOf(argv[0]));
    std::vector<char32_t> from = codePoints(textOf(argv[1]));
    const std::string to(textOf(argv[2]));
    if (from.empty())
        return resultText(ctx, textOf(argv[0]));
    for (char32_t &c : from)
        c = foldChar(c);
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        bool match = i + from.size() <= s.size();
        for (size_t k = 0; match && k < from.size(); ++k)
            match = foldChar(s[i + k]) == from[k];
        if (match) {
            out += to;
            i += from.size();
        } else {
            appendUtf8(out, s[i++]);
        }
    }
    resultText(ctx, out);
}

void fnReplicate(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const int64_t n = sqlite3_value_int64(argv[1]);
    if (n < 0)
        return sqlite3_result_null(ctx);
    const std::string_view s = textOf(argv[0]);
    if (static_cast<double>(s.size()) * static_cast<double>(n) > 100e6)
        return sqlite3_result_error_toobig(ctx);
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k)
        out += s;
    resultText(ctx, out);
}

void fnReverse(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    std::vector<char32_t> cps = codePoints(textOf(argv[0]));
    std::reverse(cps.begin(), cps.end());
    resultText(ctx, fromCodePoints(cps, 0, cps.size()));
}

void fnStuff(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(3, argv))
        return sqlite3_result_null(ctx);
    (void)argc;
    const std::vector<char32_t> cps = codePoints(textOf(argv[0]));
    const int64_t start = sqlite3_value_int64(argv[1]);
    const int64_t len = sqlite3_value_int64(argv[2]);
    if (start < 1 || start > static_cast<int64_t>(cps.size()) || len < 0)
        return sqlite3_result_null(ctx);
    std::string out = fromCodePoints(cps, 0, static_cast<size_t>(start - 1));
    if (sqlite3_value_type(argv[3]) != SQLITE_NULL)
        out += textOf(argv[3]);
    const size_t rest =
        static_cast<size_t>(std::min<int64_t>(start - 1 + len, static_cast<int64_t>(cps.size())));
    out += fromCodePoints(cps, rest, cps.size());
    resultText(ctx, out);
}

void fnQuoteName(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    char open = '[';
    if (argc > 1 && sqlite3_value_type(argv[1]) != SQLITE_NULL) {
        const std::string_view q = textOf(argv[1]);
        open = q.empty() ? '[' : q[0];
    }
    const char close = open == '[' ? ']' : open == '(' ? ')' : open == '<' ? '>' : open == '{' ? '}' : open;
    if (open != '[' && open != '"' && open != '\'' && open != '(' && open != '<' && open != '{' &&
        open != '`')
        return sqlite3_result_null(ctx);
    std::string out(1, open);
    for (char c : textOf(argv[0])) {
        out += c;
        if (c == close)
            out += c;
    }
    out += close;
    resultText(ctx, out);
}

void fnChar(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const int64_t n = sqlite3_value_int64(argv[0]);
    if (n < 0 || n > 0x10FFFF)
        return sqlite3_result_null(ctx);
    std::string out;
    appendUtf8(out, static_cast<char32_t>(n));
    resultText(ctx, out);
}

void fnUnicode(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv))
        return sqlite3_result_null(ctx);
    const std::string_view s = textOf(argv[0]);
    if (s.empty())
        return sqlite3_result_null(ctx);
    size_t pos = 0;
    sqlite3_result_int64(ctx, nextCodePoint(s, pos));
}

// --- dates ---

enum class Part
{
    Year,
    Quarter,
    Month,
    DayOfYear,
    Day,
    Week,
    Weekday,
    Hour,
    Minute,
    Second,
    Millisecond,
    Microsecond,
    Nanosecond,
    Invalid
};

Part partOf(std::string_view name)
{
    std::string n;
    for (char c : name)
        n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == "year" || n == "yy" || n == "yyyy")
        return Part::Year;
    if (n == "quarter" || n == "qq" || n == "q")
        return Part::Quarter;
    if (n == "month" || n == "mm" || n == "m")
        return Part::Month;
    if (n == "dayofyear" || n == "dy" || n == "y")
        return Part::DayOfYear;
    if (n == "day" || n == "dd" || n == "d")
        return Part::Day;
    if (n == "week" || n == "wk" || n == "ww")
        return Part::Week;
    if (n == "weekday" || n == "dw" || n == "w")
        return Part::Weekday;
    if (n == "hour" || n == "hh")
        return Part::Hour;
    if (n == "minute" || n == "mi" || n == "n")
        return Part::Minute;
    if (n == "second" || n == "ss" || n == "s")
        return Part::Second;
    if (n == "millisecond" || n == "ms")
        return Part::Millisecond;
    if (n == "microsecond" || n == "mcs")
        return Part::Microsecond;
    if (n == "nanosecond" || n == "ns")
        return Part::Nanosecond;
    return Part::Invalid;
}

bool dateArg(sqlite3_context *ctx, sqlite3_value *v, DateTimeValue &out)
{
    const int t = sqlite3_value_type(v);
    if (t == SQLITE_TEXT) {
        if (!parseDateTime(textOf(v), orderOf(ctx), out)) {
            fail(ctx, err::dateConversionFailed());
            return false;
        }
        return true;
    }
    if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) {
        const double days = sqlite3_value_double(v);
        const int64_t whole = static_cast<int64_t>(std::floor(days));
        out = fromDayNumber(
            whole, static_cast<int64_t>(std::llround((days - static_cast<double>(whole)) * 86400e9)));
        return true;
    }
    fail(ctx, err::dateConversionFailed());
    return false;
}

bool partFor(sqlite3_context *ctx, sqlite3_value *v, Part &part, const char *function)
{
    part = partOf(textOf(v));
    if (part == Part::Invalid) {
        fail(ctx, SqlError(155, 15, 1,
                           "'" + std::string(textOf(v)) + "' is not a recognized " + function + " option.",
                           ErrorScope::Batch));
        return false;
    }
    return true;
}

int64_t partValue(const DateTimeValue &d, Part p)
{
    const int64_t dn = dayNumber(d);
    switch (p) {
    case Part::Year:
        return d.year;
    case Part::Quarter:
        return (d.month - 1) / 3 + 1;
    case Part::Month:
        return d.month;
    case Part::DayOfYear:
        return daysFromCivil(d.year, d.month, d.day) - daysFromCivil(d.year, 1, 1) + 1;
    case Part::Day:
        return d.day;
    case Part::Week: {
        const int64_t jan1 = daysFromCivil(d.year, 1, 1) - daysFromCivil(1900, 1, 1);
        const int64_t jan1Weekday = ((jan1 + 1) % 7 + 7) % 7; // 0 = Sunday
        const int64_t doy = dn - jan1;
        return (doy + jan1Weekday) / 7 + 1;
    }
    case Part::Weekday:
        return ((dn + 1) % 7 + 7) % 7 + 1; // Sunday = 1
    case Part::Hour:
        return d.hour;
    case Part::Minute:
        return d.minute;
    case Part::Second:
        return d.second;
    case Part::Millisecond:
        return d.nanos / 1000000;
    case Part::Microsecond:
        return d.nanos / 1000;
    case Part::Nanosecond:
        return d.nanos;
    case Part::Invalid:
        break;
    }
    return 0;
}

void fnDatePart(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Part p;
    if (!partFor(ctx, argv[0], p, "datepart"))
        return;
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    DateTimeValue d;
    if (!dateArg(ctx, argv[1], d))
        return;
    sqlite3_result_int64(ctx, partValue(d, p));
}

void fnDateName(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Part p;
    if (!partFor(ctx, argv[0], p, "datename"))
        return;
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    DateTimeValue d;
    if (!dateArg(ctx, argv[1], d))
        return;
    static const char *const months[] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
    static const char *const days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
    if (p == Part::Month)
        return resultText(ctx, months[d.month - 1]);
    if (p == Part::Weekday)
        return resultText(ctx, days[partValue(d, p) - 1]);
    resultText(ctx, std::to_string(partValue(d, p)));
}

void fnDateAdd(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Part p;
    if (!partFor(ctx, argv[0], p, "dateadd"))
        return;
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    DateTimeValue d;
    if (!dateArg(ctx, argv[2], d))
        return;
    const TypeInfo type = typeFromCode(sqlite3_value_int64(argv[3]));
    const int64_t n = static_cast<int64_t>(sqlite3_value_double(argv[1])); // toward zero, as the server does
    int64_t day = dayNumber(d);
    int64_t nanos = nanosOfDay(d);
    auto addMonths = [&](int64_t months) {
        int64_t total = d.year * 12LL + (d.month - 1) + months;
        const int y = static_cast<int>(total / 12);
        const int m = static_cast<int>(total % 12) + 1;
        int dd = d.day;
        static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int maxDay = len[m - 1] + ((m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) ? 1 : 0);
        if (dd > maxDay)
            dd = maxDay;
        day = daysFromCivil(y, m, dd) - daysFromCivil(1900, 1, 1);
    };
    switch (p) {
    case Part::Year:
        addMonths(n * 12);
        break;
    case Part::Quarter:
        addMonths(n * 3);
        break;
    case Part::Month:
        addMonths(n);
        break;
    case Part::DayOfYear:
    case Part::Day:
    case Part::Weekday:
        day += n;
        break;
    case Part::Week:
        day += 7 * n;
        break;
    case Part::Hour:
        nanos += n * 3600LL * 1000000000LL;
        break;
    case Part::Minute:
        nanos += n * 60LL * 1000000000LL;
        break;
    case Part::Second:
        nanos += n * 1000000000LL;
        break;
    case Part::Millisecond:
        nanos += n * 1000000LL;
        break;
    case Part::Microsecond:
        nanos += n * 1000LL;
        break;
    case Part::Nanosecond:
        nanos += n;
        break;
    case Part::Invalid:
        break;
    }
    DateTimeValue r = fromDayNumber(day, nanos);
    if (!normalizeDateTime(r, type)) {
        fail(ctx, SqlError(517, 16, 1,
                           "Adding a value to a '" + baseTypeName(type.type) + "' column caused an overflow.",
                           ErrorScope::Statement));
        return;
    }
    resultText(ctx, formatDateTime(r, type));
}

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

void fnDateDiff(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Part p;
    if (!partFor(ctx, argv[0], p, "datediff"))
        return;
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    DateTimeValue a, b;
    if (!dateArg(ctx, argv[1], a) || !dateArg(ctx, argv[2], b))
        return;
    const int64_t da = dayNumber(a), db = dayNumber(b);
    const int64_t na = nanosOfDay(a), nb = nanosOfDay(b);
    auto units = [&](int64_t unitNanos) {
        const int64_t perDay = 86400LL * 1000000000LL / unitNanos;
        return (db - da) * perDay + (floorDiv(nb, unitNanos) - floorDiv(na, unitNanos));
    };
    int64_t r = 0;
    switch (p) {
    case Part::Year:
        r = b.year - a.year;
        break;
    case Part::Quarter:
        r = (b.year * 4LL + (b.month - 1) / 3) - (a.year * 4LL + (a.month - 1) / 3);
        break;
    case Part::Month:
        r = (b.year * 12LL + b.month) - (a.year * 12LL + a.month);
        break;
    case Part::DayOfYear:
    case Part::Day:
    case Part::Weekday:
        r = db - da;
        break;
    case Part::Week:
        r = floorDiv(db + 1, 7) - floorDiv(da + 1, 7);
        break;
    case Part::Hour:
        r = units(3600LL * 1000000000LL);
        break;
    case Part::Minute:
        r = units(60LL * 1000000000LL);
        break;
    case Part::Second:
        r = units(1000000000LL);
        break;
    case Part::Millisecond:
        r = units(1000000LL);
        break;
    case Part::Microsecond:
        r = units(1000LL);
        break;
    case Part::Nanosecond:
        r = units(1);
        break;
    case Part::Invalid:
        break;
    }
    if (r > std::numeric_limits<int32_t>::max() || r < std::numeric_limits<int32_t>::min()) {
        fail(ctx,
             SqlError(535, 16, 0,
                      "The datediff function resulted in an overflow. The number of dateparts separating two "
                      "date/time instances is too large. Try to use datediff with a less precise datepart.",
                      ErrorScope::Statement));
        return;
    }
    sqlite3_result_int64(ctx, r);
}

void fnIsNumeric(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const int t = sqlite3_value_type(argv[0]);
    if (t == SQLITE_INTEGER || t == SQLITE_FLOAT)
        return sqlite3_result_int(ctx, 1);
    if (t != SQLITE_TEXT)
        return sqlite3_result_int(ctx, 0);
    const std::string s = trimBlanks(textOf(argv[0]));
    double d = 0;
    sqlite3_result_int(ctx, !s.empty() && parseFloat(s, d));
}

void fnIsDate(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT)
        return sqlite3_result_int(ctx, 0);
    DateTimeValue d;
    const std::string s = trimBlanks(textOf(argv[0]));
    bool ok =
        !s.empty() && parseDateTime(s, orderOf(ctx), d) && normalizeDateTime(d, makeType(SqlType::DateTime));
    sqlite3_result_int(ctx, ok);
}

// zd_round(x, digits, truncate, decimal-scale or -1 for float)
void fnRound(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const int digits = sqlite3_value_int(argv[1]);
    const bool truncate = sqlite3_value_type(argv[2]) != SQLITE_NULL && sqlite3_value_int(argv[2]) != 0;
    if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER && digits >= 0)
        return sqlite3_result_int64(ctx, sqlite3_value_int64(argv[0]));
    const double x = sqlite3_value_double(argv[0]);
    const double f = std::pow(10.0, digits);
    double scaled = x * f;
    // Decimal rounding half away from zero, on the decimal digits of x.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", scaled);
    scaled = std::strtod(buf, nullptr);
    const double r = truncate ? std::trunc(scaled) : std::round(scaled);
    if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER)
        return sqlite3_result_int64(ctx, static_cast<int64_t>(r / f));
    sqlite3_result_double(ctx, r / f);
}

void fnStr(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const int len = argc > 1 ? sqlite3_value_int(argv[1]) : 10;
    const int dec = argc > 2 ? std::min(sqlite3_value_int(argv[2]), 16) : 0;
    char buf[512];
    std::snprintf(buf, sizeof buf, "%*.*f", std::clamp(len, 1, 400), std::max(dec, 0),
                  sqlite3_value_double(argv[0]));
    std::string s = buf;
    if (static_cast<int>(s.size()) > len)
        s = std::string(static_cast<size_t>(std::max(len, 0)), '*');
    resultText(ctx, s);
}

void fnNewId(sqlite3_context *ctx, int, sqlite3_value **)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const uint64_t a = rng();
    const uint64_t b = rng();
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    resultText(ctx, buf);
}

void fnRand(sqlite3_context *ctx, int, sqlite3_value **)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    sqlite3_result_double(ctx, std::uniform_real_distribution<double>(0.0, 1.0)(rng));
}

void fnIdent(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    FunctionHost *h = hostOf(ctx);
    if (!h)
        return sqlite3_result_null(ctx);
    sqlite3_result_int64(ctx, h->nextIdentity(sqlite3_value_int64(argv[0])));
}

// zd_dupkey(kind, name, object, key values...): raised by the key triggers. kind is PK (primary key),
// UQ (unique constraint) or UX (unique index).
void fnDupKey(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    std::string value = "(";
    for (int i = 3; i < argc; ++i) {
        if (i > 3)
            value += ", ";
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            value += "<NULL>";
        else if (sqlite3_value_type(argv[i]) == SQLITE_FLOAT)
            value += formatFloat(sqlite3_value_double(argv[i]));
        else
            value += textOf(argv[i]);
    }
    value += ")";
    const std::string kind(textOf(argv[0]));
    const std::string name(textOf(argv[1]));
    const std::string object(textOf(argv[2]));
    if (kind == "UQ")
        fail(ctx, err::duplicateUniqueKey(name, object, value));
    else if (kind == "UX")
        fail(ctx, err::duplicateIndexKey(name, object, value));
    else
        fail(ctx, err::duplicateKey(name, object, value));
}

void fnDbName(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    FunctionHost *h = hostOf(ctx);
    if (!h || sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    if (auto n = h->databaseName(sqlite3_value_int64(argv[0])))
        return resultText(ctx, *n);
    sqlite3_result_null(ctx);
}

void fnDbId(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    FunctionHost *h = hostOf(ctx);
    if (!h || sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    if (auto n = h->databaseId(std::string(textOf(argv[0]))))
        return sqlite3_result_int64(ctx, *n);
    sqlite3_result_null(ctx);
}

void fnObjectId(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    FunctionHost *h = hostOf(ctx);
    if (!h || sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    if (auto n = h->objectId(std::string(textOf(argv[0]))))
        return sqlite3_result_int64(ctx, *n);
    sqlite3_result_null(ctx);
}

void fnIdentCurrent(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    FunctionHost *h = hostOf(ctx);
    if (!h || sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    if (auto n = h->identCurrent(std::string(textOf(argv[0]))))
        return sqlite3_result_int64(ctx, *n);
    sqlite3_result_null(ctx);
}

struct Registration
{
    const char *name;
    int args;
    bool deterministic;
    void (*fn)(sqlite3_context *, int, sqlite3_value **);
};

} // namespace

void registerFunctions(sqlite3 *db, FunctionHost *host)
{
    sqlite3_create_collation_v2(db, kCollation, SQLITE_UTF8, nullptr, collationCompare, collationFree);
    static const Registration functions[] = {
        {"zd_cast", 3, true, fnCastPlain},
        {"zd_cast", 4, true, fnCastPlain},
        {"zd_trycast", 3, true, fnTryCast},
        {"zd_trycast", 4, true, fnTryCast},
        {"zd_assign", 7, true, fnAssign},
        {"zd_like", 4, true, fnLike},
        {"zd_div", 3, true, fnDiv},
        {"zd_mod", 2, true, fnMod},
        {"zd_add", 3, true, fnArithmetic<'+'>},
        {"zd_sub", 3, true, fnArithmetic<'-'>},
        {"zd_mul", 3, true, fnArithmetic<'*'>},
        {"zd_neg", 2, true, fnNeg},
        {"zd_abs", 2, true, fnAbs},
        {"zd_power", 3, true, fnPower},
        {"zd_upper", 1, true, fnUpper},
        {"zd_lower", 1, true, fnLower},
        {"zd_len", 1, true, fnLen},
        {"zd_datalength", 3, true, fnDataLength},
        {"zd_substring", 3, true, fnSubstring},
        {"zd_left", 2, true, fnLeft},
        {"zd_right", 2, true, fnRight},
        {"zd_charindex", 2, true, fnCharIndex},
        {"zd_charindex", 3, true, fnCharIndex},
        {"zd_replace", 3, true, fnReplace},
        {"zd_replicate", 2, true, fnReplicate},
        {"zd_reverse", 1, true, fnReverse},
        {"zd_stuff", 4, true, fnStuff},
        {"zd_quotename", 1, true, fnQuoteName},
        {"zd_quotename", 2, true, fnQuoteName},
        {"zd_char", 1, true, fnChar},
        {"zd_unicode", 1, true, fnUnicode},
        {"zd_datepart", 2, true, fnDatePart},
        {"zd_datename", 2, true, fnDateName},
        {"zd_dateadd", 4, true, fnDateAdd},
        {"zd_datediff", 3, true, fnDateDiff},
        {"zd_isnumeric", 1, true, fnIsNumeric},
        {"zd_isdate", 1, true, fnIsDate},
        {"zd_round", 3, true, fnRound},
        {"zd_str", 1, true, fnStr},
        {"zd_str", 2, true, fnStr},
        {"zd_str", 3, true, fnStr},
        {"zd_newid", 0, false, fnNewId},
        {"zd_rand", 0, false, fnRand},
        {"zd_rand", 1, false, fnRand},
        {"zd_ident", 1, false, fnIdent},
        {"zd_dupkey", -1, false, fnDupKey},
        {"zd_dbname", 1, false, fnDbName},
        {"zd_dbid", 1, false, fnDbId},
        {"zd_objectid", 1, false, fnObjectId},
        {"zd_identcurrent", 1, false, fnIdentCurrent},
    };
    for (const Registration &r : functions) {
        const int flags = SQLITE_UTF8 | (r.deterministic ? SQLITE_DETERMINISTIC : 0);
        sqlite3_create_function_v2(db, r.name, r.args, flags, host, r.fn, nullptr, nullptr, nullptr);
    }
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_window_function(db, "zd_sum_int", 1, flags, host, sumStep<false>, sumValue<false, false>,
                                   sumValue<false, false>, sumInverse<false>, nullptr);
    sqlite3_create_window_function(db, "zd_sum_bigint", 1, flags, host, sumStep<true>, sumValue<true, false>,
                                   sumValue<true, false>, sumInverse<true>, nullptr);
    sqlite3_create_window_function(db, "zd_avg_int", 1, flags, host, sumStep<false>, sumValue<false, true>,
                                   sumValue<false, true>, sumInverse<false>, nullptr);
    sqlite3_create_window_function(db, "zd_avg_bigint", 1, flags, host, sumStep<true>, sumValue<true, true>,
                                   sumValue<true, true>, sumInverse<true>, nullptr);
}

} // namespace devserver::sql
