/*
 * Holds what the SQL function families share: reading arguments, returning checked results,
 * reporting errors and registering on a connection. registerFunctions installs the collation and
 * then calls each family, which hands its table to registerAll. The host passed there becomes
 * SQLite's user data, and hostOf gets it back inside a running function, so a host must outlive
 * the connection's use of it. Errors go through fail, which works with or without a host.
 */
#include "functions.h"

#include "collation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace devserver::sql {

// Bits 0-7 hold the type, 8-39 the length plus one, 40-47 the precision and 48-55 the scale. The
// plus one stores a length of -1 as 0, and 50 as 51. typeFromCode has to undo exactly this layout.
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

FunctionHost *hostOf(sqlite3_context *ctx)
{
    return static_cast<FunctionHost *>(sqlite3_user_data(ctx));
}

void fail(sqlite3_context *ctx, const SqlError &e)
{
    // SQLite's error carries only the message, so the host is given the whole SqlError as well.
    if (FunctionHost *h = hostOf(ctx))
        h->raise(e);
    sqlite3_result_error(ctx, e.message.text.c_str(), -1);
}

std::string_view textOf(sqlite3_value *v)
{
    // The text has to be fetched before the byte count, because fetching may convert the value and
    // change its length. The view points into SQLite's memory: copy it to keep it beyond the call.
    // NULL gives an empty view.
    const unsigned char *p = sqlite3_value_text(v);
    if (!p)
        return {};
    return std::string_view(reinterpret_cast<const char *>(p), static_cast<size_t>(sqlite3_value_bytes(v)));
}

void resultText(sqlite3_context *ctx, std::string_view s)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so callers may pass a local string.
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

bool parseFloat(std::string_view text, double &out)
{
    const std::string s = trimBlanks(text);
    if (s.empty()) {
        out = 0;
        return true;
    }
    char *end = nullptr;
    out = std::strtod(s.c_str(), &end);
    // The whole text must be used up, so 12abc fails, and so does 1e999, which overflows to
    // infinity.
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
        // The wider types have no narrower limit to check than int64_t itself.
        return true;
    }
}

bool anyNull(int argc, sqlite3_value **argv)
{
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            return true;
    }
    return false;
}

int compareValues(sqlite3_value *a, sqlite3_value *b)
{
    const int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
    const bool na = ta == SQLITE_INTEGER || ta == SQLITE_FLOAT;
    const bool nb = tb == SQLITE_INTEGER || tb == SQLITE_FLOAT;
    if (na && nb) {
        // Two integers are compared as integers, because a double cannot tell 9007199254740993
        // from 9007199254740992.
        if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER) {
            const int64_t x = sqlite3_value_int64(a), y = sqlite3_value_int64(b);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        const double x = sqlite3_value_double(a), y = sqlite3_value_double(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (ta == SQLITE_TEXT && tb == SQLITE_TEXT)
        return compareText(textOf(a), textOf(b));
    if (ta == SQLITE_BLOB && tb == SQLITE_BLOB) {
        const int n = std::min(sqlite3_value_bytes(a), sqlite3_value_bytes(b));
        const int c =
            n > 0 ? std::memcmp(sqlite3_value_blob(a), sqlite3_value_blob(b), static_cast<size_t>(n)) : 0;
        if (c != 0)
            return c;
        return sqlite3_value_bytes(a) - sqlite3_value_bytes(b);
    }
    // NULL has no rank of its own and falls in with bytes, so callers that treat it differently
    // must test for it first.
    auto rank = [](int t) { return t == SQLITE_INTEGER || t == SQLITE_FLOAT ? 0 : t == SQLITE_TEXT ? 1 : 2; };
    return rank(ta) - rank(tb);
}

bool eitherNull(sqlite3_value **argv)
{
    return sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL;
}

DateOrder orderOf(sqlite3_context *ctx)
{
    FunctionHost *h = hostOf(ctx);
    return h ? h->dateOrder() : DateOrder::MDY;
}

SqlError expressionOverflow(const TypeInfo &t)
{
    return err::arithmeticOverflow("expression", baseTypeName(t.type));
}

void integerResult(sqlite3_context *ctx, const TypeInfo &t, int64_t v, bool overflowed)
{
    // `overflowed` reports that the 64-bit arithmetic itself overflowed, when v means nothing;
    // otherwise v still has to fit the type, so 300 fails for a TinyInt.
    if (overflowed || !integerInRange(t.type, v))
        fail(ctx, expressionOverflow(t));
    else
        sqlite3_result_int64(ctx, v);
}

// An integer-typed operand the storage holds as a real number counts with its whole part.
void integerResultOf(sqlite3_context *ctx, const TypeInfo &t, double d)
{
    // Casting a double outside the int64_t range is undefined, so it is tested first. The upper
    // bound, 2^63, is itself out of range and excluded. The negated form also catches NaN. The
    // cast drops the fraction: -2.7 gives -2.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        fail(ctx, expressionOverflow(t));
    else
        integerResult(ctx, t, static_cast<int64_t>(d), false);
}

void floatResult(sqlite3_context *ctx, const TypeInfo &t, double r)
{
    const double limit = t.type == SqlType::Real ? static_cast<double>(std::numeric_limits<float>::max())
                                                 : std::numeric_limits<double>::max();
    // Infinity fails the limit and is reported as overflow. NaN is let through, and SQLite turns
    // it into NULL.
    if (!(std::fabs(r) <= limit) && !std::isnan(r))
        fail(ctx, expressionOverflow(t));
    else
        sqlite3_result_double(ctx, r);
}

void registerAll(sqlite3 *db, FunctionHost *host, std::initializer_list<SqliteFunction> functions)
{
    for (const SqliteFunction &f : functions) {
        // The deterministic flag allows SQLite to reuse a result for equal arguments, so it must
        // not be set for a function that reads changing session state.
        const int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
        sqlite3_create_function_v2(db, f.name, f.args, flags, host, f.function, nullptr, nullptr, nullptr);
    }
}

namespace {

void collationFree(void *) {}

int collationCompare(void *, int n1, const void *p1, int n2, const void *p2)
{
    // SQLite passes lengths because the texts need not be zero-terminated. compareValues uses the
    // same compareText, so sorting and the functions agree on order.
    return compareText(std::string_view(static_cast<const char *>(p1), static_cast<size_t>(n1)),
                       std::string_view(static_cast<const char *>(p2), static_cast<size_t>(n2)));
}

} // namespace

void registerFunctions(sqlite3 *db, FunctionHost *host)
{
    sqlite3_create_collation_v2(db, kCollation, SQLITE_UTF8, nullptr, collationCompare, collationFree);
    registerConversions(db, host);
    registerOperators(db, host);
    registerTextFunctions(db, host);
    registerDateFunctions(db, host);
    registerMathFunctions(db, host);
    registerSystemFunctions(db, host);
    registerAggregates(db, host);
    registerLogicalFunctions(db, host);
    registerFormatting(db, host);
    registerKeyFunctions(db, host);
}

} // namespace devserver::sql
