// CAST, CONVERT and TRY_CAST as they run: zd_cast, zd_trycast, and zd_assign, the conversion of a
// value assigned to a column, with SQL Server's errors for what does not convert.

#include "functions.h"

#include "collation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace devserver::sql {

namespace {

// Reads whole-number text into out and returns false for text it cannot take. Blanks around are
// dropped, and blank text succeeds as 0, so CAST('' AS int) gives 0 and not an error. A sign
// alone, a decimal point or any other character is refused, and so is a value outside int64_t. out
// is written only on success.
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
        // The test runs before the multiplication so that v * 10 + 9 cannot wrap around. The limit
        // works out as 1844674407370955160, which still leaves room for one more digit of any
        // value.
        if (v > (std::numeric_limits<uint64_t>::max() - 9) / 10)
            return false;
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    // The negative side reaches one further than the positive: 9223372036854775808 is accepted
    // with a minus sign and refused without one. Subtracting from an unsigned 0 below avoids
    // negating a signed value that has no positive counterpart.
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
    // There must be at least one digit after the sign, so blank text and a lone '-' both give
    // false.
    return s.size() > digits && s.find_first_not_of("0123456789", digits) == std::string::npos;
}

std::string sourceName(const TypeInfo &src)
{
    return baseTypeName(src.type);
}

// Decimal value of a stored number, as text with the given scale.
std::string numberText(sqlite3_value *v, const TypeInfo &src)
{
    // SQLite can hold a decimal without a fraction as an integer, and decimalResult stores scale 0
    // that way. The scale then has to be put back as zeros: 5 with scale 2 becomes "5.00".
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

// Appends blanks until s holds the given number of units: UTF-16 units for the Unicode types, code
// page units for the others. The units are counted once and then stepped by one per blank, since a
// blank is one unit in both measures. Text already that long stays as it is.
void padRight(std::string &s, int64_t units, bool unicode)
{
    int64_t have = unicode ? utf16Length(s) : codePageLength(s);
    while (have < units) {
        s += ' ';
        ++have;
    }
}

// Without a host on the function's context the default profile is used, so callers always get a
// usable reference.
const ServerProfile &profileOf(sqlite3_context *ctx)
{
    FunctionHost *h = hostOf(ctx);
    return h ? h->serverProfile() : defaultServerProfile();
}

// One conversion of one value. The caller fills in the types, the mode and the settings, then
// calls run, which leaves either a result or an error on ctx. The first four members are set by
// position in fnCast and fnAssign, so their order must not change. table and column are borrowed
// pointers used only for truncation errors; their strings have to outlive run.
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

    // The single way out for a failed conversion, and what makes TRY_CAST differ: there the error
    // is dropped and the result is NULL. Callers must return straight after it, or a later result
    // would replace the one set here.
    bool failWith(const SqlError &e)
    {
        if (mode == ConvertMode::TryCast) {
            sqlite3_result_null(ctx);
            return false;
        }
        fail(ctx, e);
        return false;
    }

    // NULL is settled first, for every target type, so the handlers below never meet it. They get
    // both vt, the form SQLite holds the value in, and the declared src type, because the two can
    // differ: dates arrive as text and a decimal may be an integer or a double. A target that
    // matches none of the tests is treated as binary.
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

    // A character source is named by its type in the message; any other source appears as
    // "expression".
    SqlError overflow() const
    {
        return err::arithmeticOverflow(isCharType(src.type) ? sourceName(src) : std::string("expression"),
                                       baseTypeName(dst.type));
    }

    // A value past the integer target's range: SQL Server names the value when it comes from a
    // float (232) or from an integer no wider than int (220); from bigint or decimal it does not.
    SqlError outOfRange(int64_t i, double d) const
    {
        // A bigint target is left out here, so a float too large for bigint ends in the general
        // overflow message below.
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

    // Each storage form is first brought to an int64_t in i, with its own errors on the way. The
    // bit rule and the range check at the end then apply to all of them.
    void toInteger(sqlite3_value *v, int vt)
    {
        int64_t i = 0;
        if (vt == SQLITE_INTEGER) {
            i = sqlite3_value_int64(v);
        } else if (vt == SQLITE_FLOAT) {
            const double d = sqlite3_value_double(v);
            // Converting a double beyond int64_t is undefined, so the range is tested first. The
            // upper bound is 2^63 itself and is excluded, because the largest int64_t has no exact
            // double. Writing the test in the negative also catches NaN, for which every
            // comparison is false.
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
            // The words for bit are looked up before any number is parsed, since parseInteger
            // refuses letters. They are compared after trimming, so ' true ' gives 1.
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
                // The order of these tests decides which error is seen. Whole-number text that
                // parseInteger refused was too large for int64_t, so a 20-digit text cast to int
                // reports an overflow, while 'abc' falls through to the conversion error. Bigint
                // is excluded because textOverflow only has wording for int and the smaller types.
                if (dst.type != SqlType::Bit && dst.type != SqlType::BigInt && wholeNumberText(t)) {
                    failWith(textOverflow(t));
                    return;
                }
                // Bit also takes text with a fraction: '0.5' is no integer, but parses as a float
                // that is not zero and gives 1.
                if (dst.type == SqlType::Bit && parseFloat(t, d)) {
                    sqlite3_result_int(ctx, d != 0);
                    return;
                }
                // Dates are held as text, so a date source ends up here when its text is no
                // integer. It gets the error for a forbidden pair of types instead of one that
                // quotes the text.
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
            // The bytes are read with the most significant first, and only the last eight count,
            // as that is all an int64_t holds. 0x0102 gives 1 * 256 + 2 = 258. An empty value
            // leaves i at 0 and never touches b.
            for (int k = std::max(0, n - 8); k < n; ++k)
                i = (i << 8) | b[k];
        }
        // Bit has no overflow: any integer other than 0 becomes 1, so 256 gives 1. That is why
        // this comes before the range check.
        if (dst.type == SqlType::Bit) {
            sqlite3_result_int(ctx, i != 0);
            return;
        }
        // Catches what fits an int64_t but not the target. The text '3000000000' parses without
        // trouble, fails here for int and gets the same textOverflow error as text too long to
        // parse. An integer 300 cast to tinyint goes to outOfRange, which names the value.
        if (!integerInRange(dst.type, i)) {
            failWith(vt == SQLITE_TEXT && isCharType(src.type) && dst.type != SqlType::BigInt
                         ? textOverflow(textOf(v))
                         : outOfRange(i, static_cast<double>(i)));
            return;
        }
        sqlite3_result_int64(ctx, i);
    }

    // Common end of every toDecimal path: fits d to the target's precision and scale, then picks
    // how SQLite stores it. d is passed by reference and changed by the rounding, so the text
    // below is made from the rounded digits.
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
        // Up to 18 digits always fit an int64_t, so a decimal without a scale stays exact as an
        // integer; a double is exact only up to 2^53. For the same reason the result of
        // parseInteger needs no check. Longer values and those with a scale are stored as a
        // double.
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
            // Fifteen significant digits drop the noise of binary fractions: 0.1 + 0.2, held as
            // 0.30000000000000004, is read as 0.3. Rounding to the target's scale then starts from
            // the decimal value a reader would expect.
            std::snprintf(buf, sizeof buf, "%.15g", sqlite3_value_double(v));
            parseDecimal(buf, d);
        } else if (vt == SQLITE_TEXT) {
            const std::string t = trimBlanks(textOf(v));
            // An exponent is refused before parsing, so '1e3' fails as a decimal although toFloat
            // hands such text to parseFloat.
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
        // Real has single precision. Going through float and back makes the stored double show
        // that loss: 0.1 becomes about 0.100000001490116.
        if (dst.type == SqlType::Real)
            d = static_cast<double>(static_cast<float>(d));
        sqlite3_result_double(ctx, d);
    }

    void toDateTime(sqlite3_value *v, int vt)
    {
        DateTimeValue dt;
        if (vt == SQLITE_TEXT) {
            // Text from a date type is in the server's own form, year first, so the session's date
            // order must not touch it. Only other text follows that order, where 01/02/2024 is
            // January 2 under MDY and February 1 under DMY.
            if (!parseDateTime(textOf(v), isDateTimeType(src.type) ? DateOrder::YMD : order, dt)) {
                failWith(err::dateConversionFailed());
                return;
            }
        } else if ((vt == SQLITE_INTEGER || vt == SQLITE_FLOAT) && dst.type == SqlType::DateTime) {
            // A number counts days from 1900-01-01, with the time of day as the fraction. floor
            // keeps the fraction positive for negative numbers too: -0.25 splits into day -1 and
            // 0.75, which is 1899-12-31 18:00. Only datetime accepts numbers; other date types get
            // error 529 below.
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
        // Fits the value to the target type before it is formatted. A value the type cannot hold
        // ends here as out of range.
        if (!normalizeDateTime(dt, dst)) {
            failWith(err::dateOutOfRange(isCharType(src.type) ? sourceName(src) : baseTypeName(src.type)));
            return;
        }
        resultText(ctx, formatDateTime(dt, dst));
    }

    // Builds the complete text first, by the kind of source, and only then applies the target's
    // length. Cutting and padding are therefore the same for every source.
    void toText(sqlite3_value *v, int vt)
    {
        std::string s;
        const bool unicode = isUnicodeType(dst.type);
        if (vt == SQLITE_TEXT) {
            const std::string_view t = textOf(v);
            // A date is read back from its stored form so that the style can shape it, with src
            // telling which date type it was. Text that does not parse is passed on unchanged.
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
            // Only a float source held as a double looks at the style, where 1, 2 and 3 select
            // formatFloat. A float column's value that SQLite holds as an integer goes through
            // numberText and prints without a fraction.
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
        // Length is measured in the target's units, not in bytes of s. A length of 0 or less sets
        // no limit and no padding, and neither do text and ntext.
        if (dst.length > 0 && dst.type != SqlType::Text && dst.type != SqlType::NText) {
            const int64_t have = unicode ? utf16Length(s) : codePageLength(s);
            if (have > dst.length) {
                std::string_view cut =
                    unicode ? truncateUtf16(s, dst.length) : truncateCodePage(s, dst.length);
                // CAST and TRY_CAST cut silently; an assignment may lose nothing but blanks. For
                // varchar(3), 'abc  ' is stored as 'abc', while 'abcd' fails and the error quotes
                // 'abc'. cut is the leading part of s, so its size is also the index where the
                // lost part begins.
                if (mode == ConvertMode::Assign) {
                    // Only blanks may fall off.
                    bool blanksOnly = true;
                    for (size_t k = cut.size(); k < s.size(); ++k) {
                        if (s[k] != ' ')
                            blanksOnly = false;
                    }
                    if (!blanksOnly) {
                        failWith(err::truncated(table, column, std::string(cut), profileOf(ctx)));
                        return;
                    }
                }
                s = std::string(cut);
            }
            // The fixed-length types are filled up after the cut: 'ab' in char(5) gets three
            // blanks.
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
            // Unicode text becomes UTF-16 with the low byte first, so 'A' gives 41 00. The loop
            // has no step of its own; nextCodePoint moves pos on.
            if (isUnicodeType(src.type)) {
                for (size_t pos = 0; pos < t.size();) {
                    char32_t cp = nextCodePoint(t, pos);
                    auto unit = [&](char32_t u) {
                        bytes += static_cast<char>(u & 0xFF);
                        bytes += static_cast<char>((u >> 8) & 0xFF);
                    };
                    // A code point above 0xFFFF takes two surrogate units. U+1F600 leaves 0xF600
                    // after the subtraction, which splits into D83D and DE00 and is written as 3D
                    // D8 00 DE.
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
            // Integers are written with the high byte first, in the width of their source type, so
            // 258 gives 01 02 from smallint and 00 00 01 02 from int. toInteger reads bytes in the
            // same order.
            for (int k = width - 1; k >= 0; --k)
                bytes += static_cast<char>((i >> (8 * k)) & 0xFF);
        }
        if (dst.length > 0 && static_cast<int64_t>(bytes.size()) > dst.length) {
            // An assignment that would lose bytes fails, with no exception like the one toText
            // makes for blanks.
            if (mode == ConvertMode::Assign) {
                failWith(err::truncated(table, column, "", profileOf(ctx)));
                return;
            }
            bytes.resize(static_cast<size_t>(dst.length));
        }
        if (dst.type == SqlType::Binary && dst.length > 0)
            bytes.resize(static_cast<size_t>(dst.length), '\0');
        // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because bytes is gone
        // when this method returns.
        sqlite3_result_blob(ctx, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
};

// zd_cast(x, dstcode, srccode [, style])
void fnCast(sqlite3_context *ctx, int argc, sqlite3_value **argv, ConvertMode mode)
{
    Converter c{ctx, typeFromCode(sqlite3_value_int64(argv[1])), typeFromCode(sqlite3_value_int64(argv[2])),
                mode};
    // The three-argument form has no style, and a NULL style counts as none; both leave it at 0.
    if (argc > 3 && sqlite3_value_type(argv[3]) != SQLITE_NULL)
        c.style = sqlite3_value_int(argv[3]);
    c.order = orderOf(ctx);
    c.run(argv[0]);
}

// SQLite's callback has no place for a mode, so this and fnTryCast each fix one and share fnCast.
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
    // These copies live until the function ends, which keeps the pointers handed to the Converter
    // valid for the whole run. They also supply the terminating zero that c_str promises.
    const std::string table(textOf(argv[4]));
    const std::string column(textOf(argv[5]));
    // NULL is handled before the Converter, because run would pass it through without knowing
    // whether the column allows it.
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

} // namespace

// The cast functions are registered once per argument count, as SQLite picks a function by name
// and count; the fourth argument is the style.
void registerConversions(sqlite3 *db, FunctionHost *host)
{
    registerAll(db, host,
                {
                    {"zd_cast", 3, true, fnCastPlain},
                    {"zd_cast", 4, true, fnCastPlain},
                    {"zd_trycast", 3, true, fnTryCast},
                    {"zd_trycast", 4, true, fnTryCast},
                    {"zd_assign", 7, true, fnAssign},
                });
}

} // namespace devserver::sql
