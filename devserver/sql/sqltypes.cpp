/*
 * Sorts SQL Server types into families, ranks them, and converts between written type names and
 * TypeInfo. The functions work from their arguments alone and keep no state between calls. Names
 * go in through typeFromName, which maps many spellings onto fewer SqlType values, and come out
 * through typeName, so the original spelling can be lost: money comes back as decimal(19,4). A
 * negative length means max in all of them. Whether a server version has a type at all is a
 * separate question, answered by typeExistsIn, because typeFromName knows nothing of the profile.
 */
#include "sqltypes.h"

#include <cctype>

namespace devserver::sql {

// Text and ntext count as character types too; code that must treat them apart also has to ask
// isLargeObject.
bool isCharType(SqlType t)
{
    switch (t) {
    case SqlType::Char:
    case SqlType::VarChar:
    case SqlType::NChar:
    case SqlType::NVarChar:
    case SqlType::Text:
    case SqlType::NText:
        return true;
    default:
        return false;
    }
}

// Every type accepted here is also accepted by isCharType, so a true result needs no second check.
bool isUnicodeType(SqlType t)
{
    return t == SqlType::NChar || t == SqlType::NVarChar || t == SqlType::NText;
}

// Bit is included, and through this function it is an exact numeric as well, with the shape
// decimal(1,0) in decimalShape.
bool isIntegerType(SqlType t)
{
    switch (t) {
    case SqlType::Bit:
    case SqlType::TinyInt:
    case SqlType::SmallInt:
    case SqlType::Int:
    case SqlType::BigInt:
        return true;
    default:
        return false;
    }
}

bool isExactNumeric(SqlType t)
{
    return isIntegerType(t) || t == SqlType::Decimal || t == SqlType::Numeric;
}

bool isApproxNumeric(SqlType t)
{
    return t == SqlType::Real || t == SqlType::Float;
}

bool isDateTimeType(SqlType t)
{
    return t == SqlType::DateTime || t == SqlType::DateTime2;
}

bool isBinaryType(SqlType t)
{
    return t == SqlType::Binary || t == SqlType::VarBinary;
}

// Text and ntext are large whatever their length field holds, since typeFromName leaves it at 0
// for them. The others are large only with a negative length: varchar(max) is, varchar(8000) is
// not. The family test keeps a stray negative length on, say, an int from counting.
bool isLargeObject(const TypeInfo &t)
{
    return t.type == SqlType::Text || t.type == SqlType::NText ||
           (t.length < 0 && (isCharType(t.type) || isBinaryType(t.type)));
}

// With int at 14 and nvarchar at 8, an expression that mixes them takes the int side. Only
// comparisons between ranks carry meaning, so a new type can be fitted in by renumbering as long
// as the order holds.
int typePrecedence(SqlType t)
{
    switch (t) {
    case SqlType::DateTime2:
        return 20;
    case SqlType::DateTime:
        return 19;
    case SqlType::Float:
        return 18;
    case SqlType::Real:
        return 17;
    case SqlType::Decimal:
        return 16;
    // Same rank as decimal, so a caller that compares the two gets a tie and must settle it by
    // other means.
    case SqlType::Numeric:
        return 16;
    case SqlType::BigInt:
        return 15;
    case SqlType::Int:
        return 14;
    case SqlType::SmallInt:
        return 13;
    case SqlType::TinyInt:
        return 12;
    case SqlType::Bit:
        return 11;
    case SqlType::NText:
        return 10;
    case SqlType::Text:
        return 9;
    case SqlType::NVarChar:
        return 8;
    case SqlType::NChar:
        return 7;
    case SqlType::VarChar:
        return 6;
    case SqlType::Char:
        return 5;
    case SqlType::VarBinary:
        return 4;
    case SqlType::Binary:
        return 3;
    }
    // Reached only by a value outside the listed ones. The switch has no default label, which lets
    // compilers with switch warnings point out a new SqlType that has no rank yet.
    return 0;
}

std::string baseTypeName(SqlType t)
{
    switch (t) {
    case SqlType::Bit:
        return "bit";
    case SqlType::TinyInt:
        return "tinyint";
    case SqlType::SmallInt:
        return "smallint";
    case SqlType::Int:
        return "int";
    case SqlType::BigInt:
        return "bigint";
    case SqlType::Real:
        return "real";
    case SqlType::Float:
        return "float";
    case SqlType::Decimal:
        return "decimal";
    case SqlType::Numeric:
        return "numeric";
    case SqlType::DateTime:
        return "datetime";
    case SqlType::DateTime2:
        return "datetime2";
    case SqlType::Char:
        return "char";
    case SqlType::VarChar:
        return "varchar";
    case SqlType::NChar:
        return "nchar";
    case SqlType::NVarChar:
        return "nvarchar";
    case SqlType::Text:
        return "text";
    case SqlType::NText:
        return "ntext";
    case SqlType::Binary:
        return "binary";
    case SqlType::VarBinary:
        return "varbinary";
    }
    return "int";
}

// Takes only the fields that matter for the type: precision and scale for decimals, scale alone as
// the fractional digits of datetime2, and length for sized types. NVarChar with length 128 gives
// "nvarchar(128)", with -1 "nvarchar(max)".
std::string typeName(const TypeInfo &t)
{
    std::string name = baseTypeName(t.type);
    switch (t.type) {
    case SqlType::Decimal:
    case SqlType::Numeric:
        return name + "(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    case SqlType::DateTime2:
        return name + "(" + std::to_string(t.scale) + ")";
    case SqlType::Char:
    case SqlType::VarChar:
    case SqlType::NChar:
    case SqlType::NVarChar:
    case SqlType::Binary:
    case SqlType::VarBinary:
        return name + "(" + (t.length < 0 ? std::string("max") : std::to_string(t.length)) + ")";
    default:
        return name;
    }
}

// Length comes before precision and scale, so a decimal has to pass a length of 0 first, as in
// makeType(SqlType::Decimal, 0, 19, 4).
TypeInfo makeType(SqlType t, int length, int precision, int scale)
{
    TypeInfo info;
    info.type = t;
    info.length = length;
    info.precision = precision;
    info.scale = scale;
    return info;
}

// For integers the precision is the digit count of the largest value: 255 needs 3, 32767 needs 5,
// 2147483647 needs 10 and a bigint 19.
void decimalShape(const TypeInfo &t, int &precision, int &scale)
{
    switch (t.type) {
    case SqlType::Bit:
        precision = 1;
        scale = 0;
        return;
    case SqlType::TinyInt:
        precision = 3;
        scale = 0;
        return;
    case SqlType::SmallInt:
        precision = 5;
        scale = 0;
        return;
    case SqlType::Int:
        precision = 10;
        scale = 0;
        return;
    case SqlType::BigInt:
        precision = 19;
        scale = 0;
        return;
    case SqlType::Decimal:
    case SqlType::Numeric:
        precision = t.precision;
        scale = t.scale;
        return;
    // Types that are not exact numerics get the full 38 digits with 10 after the point, which
    // leaves 28 before it.
    default:
        precision = 38;
        scale = 10;
        return;
    }
}

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for bytes above 127.
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Reads digits only, so a sign or a blank makes it fail and no negative number gets through. On
// failure out keeps its old value.
bool toInt(const std::string &s, int &out)
{
    // Nine digits reach 999999999 at most, which fits a 32-bit int. Ten could exceed 2147483647
    // and make std::stoi throw.
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    out = std::stoi(s);
    return true;
}

} // namespace

// True means only that the version does not rule the name out: a misspelled name gets true as
// well, and it is typeFromName that rejects it with nullopt.
bool typeExistsIn(const ServerProfile &profile, std::string_view rawName)
{
    const std::string name = lower(rawName);
    if (name == "date" || name == "time" || name == "datetime2" || name == "datetimeoffset")
        return profile.has(Feature::DateTimeTypes);
    return true;
}

// There are three outcomes: nullopt for an unknown name, a type for a good one, and for bad
// arguments an int together with a text in *error. The caller must therefore start with an empty
// string and test it afterwards, because success leaves it untouched and a null pointer makes bad
// arguments look like a real int.
std::optional<TypeInfo> typeFromName(std::string_view rawName, const std::vector<std::string> &args,
                                     std::string *error)
{
    const std::string name = lower(rawName);
    auto fail = [&](std::string text) -> std::optional<TypeInfo> {
        if (error)
            *error = std::move(text);
        return makeType(SqlType::Int);
    };
    auto noArgs = [&](SqlType t) -> std::optional<TypeInfo> {
        if (!args.empty())
            return fail("Cannot specify a column width on data type " + name + ".");
        return makeType(t);
    };
    if (name == "bit")
        return noArgs(SqlType::Bit);
    if (name == "tinyint")
        return noArgs(SqlType::TinyInt);
    if (name == "smallint")
        return noArgs(SqlType::SmallInt);
    if (name == "int" || name == "integer")
        return noArgs(SqlType::Int);
    if (name == "bigint")
        return noArgs(SqlType::BigInt);
    if (name == "real")
        return noArgs(SqlType::Real);
    // The three names end up as one type, so typeName says "datetime" for each of them.
    if (name == "datetime" || name == "smalldatetime" || name == "date")
        return noArgs(SqlType::DateTime);
    if (name == "text")
        return noArgs(SqlType::Text);
    if (name == "ntext")
        return noArgs(SqlType::NText);
    // Becomes varbinary(max), which makes isLargeObject true for it.
    if (name == "image")
        return makeType(SqlType::VarBinary, -1);
    if (name == "sysname")
        return makeType(SqlType::NVarChar, 128);
    // Held as text: 32 hex digits and 4 hyphens make 36 characters.
    if (name == "uniqueidentifier")
        return makeType(SqlType::NVarChar, 36);
    if (name == "money")
        return makeType(SqlType::Decimal, 0, 19, 4);
    if (name == "smallmoney")
        return makeType(SqlType::Decimal, 0, 10, 4);
    if (name == "float") {
        if (args.size() > 1)
            return fail("Incorrect syntax near ','.");
        // Without an argument float has 53 bits. Up to 24 bits it becomes real, so float(24) is
        // Real and float(25) is Float.
        int n = 53;
        if (!args.empty() && (!toInt(args[0], n) || n < 1 || n > 53))
            return fail("Invalid parameter 1 specified for float.");
        return makeType(n <= 24 ? SqlType::Real : SqlType::Float);
    }
    if (name == "decimal" || name == "numeric" || name == "dec") {
        // The defaults make a bare decimal (18,0), and decimal(5) becomes (5,0), since toInt
        // overwrites only what was written.
        int p = 18;
        int s = 0;
        if (args.size() > 2)
            return fail("Incorrect syntax near ','.");
        if (!args.empty() && (!toInt(args[0], p) || p < 1 || p > 38))
            return fail("Column or parameter #1: Specified column precision " + args[0] +
                        " is greater than the maximum precision of 38.");
        // The scale is checked against the precision just read, so that one must be parsed first:
        // decimal(10,12) fails with the range 0 to 10.
        if (args.size() > 1 && (!toInt(args[1], s) || s > p))
            return fail("The scale (" + args[1] +
                        ") for column or parameter #1 must be within the range 0 to " + std::to_string(p) +
                        ".");
        return makeType(name == "numeric" ? SqlType::Numeric : SqlType::Decimal, 0, p, s);
    }
    if (name == "datetime2") {
        // Seven fractional digits unless written otherwise; datetime2(0) is valid, so only the
        // upper limit needs a test.
        int s = 7;
        if (args.size() > 1 || (!args.empty() && (!toInt(args[0], s) || s > 7)))
            return fail("Specified scale " + (args.empty() ? std::string() : args[0]) +
                        " is invalid. 'datetime2' datatype must have scale between 0 and 7.");
        return makeType(SqlType::DateTime2, 0, 0, s);
    }
    struct Sized
    {
        const char *name;
        SqlType type;
        int maxLength;
    };
    // The limits count characters for the n types: 4000 characters of two bytes fill the same 8000
    // bytes as the others.
    static const Sized sized[] = {
        {"char", SqlType::Char, 8000},           {"character", SqlType::Char, 8000},
        {"varchar", SqlType::VarChar, 8000},     {"nchar", SqlType::NChar, 4000},
        {"nvarchar", SqlType::NVarChar, 4000},   {"binary", SqlType::Binary, 8000},
        {"varbinary", SqlType::VarBinary, 8000},
    };
    for (const Sized &s : sized) {
        if (name != s.name)
            continue;
        if (args.size() > 1)
            return fail("Incorrect syntax near ','.");
        // Stays 1 when no size is written, so a bare varchar is varchar(1).
        int length = 1;
        if (!args.empty()) {
            // Has to come before the number test, which would reject the letters. Only the three
            // varying types accept max.
            if (lower(args[0]) == "max") {
                if (s.type == SqlType::Char || s.type == SqlType::NChar || s.type == SqlType::Binary)
                    return fail("Incorrect syntax near 'max'.");
                length = -1;
            } else if (!toInt(args[0], length) || length < 1 || length > s.maxLength) {
                return fail("The size (" + args[0] + ") given to the type '" + name +
                            "' exceeds the maximum allowed for any data type (" +
                            std::to_string(s.maxLength) + ").");
            }
        }
        return makeType(s.type, length);
    }
    return std::nullopt;
}

} // namespace devserver::sql
