// Aggregates (COUNT, SUM, AVG, MIN, MAX), also as window functions; the ranking functions are
// translated with their OVER clause by the function table itself.

#include "builtins_p.h"
#include "collation.h"
#include "functions.h"

#include <algorithm>
#include <memory>

namespace devserver {

using namespace sql;

// collated() is applied only under DISTINCT, where equality between values decides the count; a
// plain count merely tests for NULL.
Sql sql::translateCount(FunctionCall &call)
{
    const Expr &e = call.expr;
    Sql s;
    s.type = makeType(call.name() == "COUNT" ? SqlType::Int : SqlType::BigInt);
    // Counting no rows gives 0, so the result cannot be NULL.
    s.nullable = false;
    if (e.star)
        s.text = "count(*)";
    else
        s.text = std::string("count(") + (e.distinct ? "DISTINCT " : "") +
                 (e.distinct ? collated(call.args[0]) : call.args[0].text) + ")";
    return s;
}

Sql sql::translateSumAvg(FunctionCall &call)
{
    const std::string &f = call.name();
    const TypeInfo t = call.args[0].type;
    // Thrown during translation, so the statement is refused on the argument's type before a row
    // is read.
    if (isCharType(t.type) || isDateTimeType(t.type) || isBinaryType(t.type))
        throw SqlError(8117, 16, 1,
                       "Operand data type " + baseTypeName(t.type) + " is invalid for " + lowerText(f) +
                           " operator.",
                       ErrorScope::Compile);
    const std::string arg = std::string(call.expr.distinct ? "DISTINCT " : "") + call.args[0].text;
    Sql s;
    if (isIntegerType(t.type)) {
        // The total of tinyint, smallint and int values is an int, of bigint values a bigint.
        s.type = makeType(t.type == SqlType::BigInt ? SqlType::BigInt : SqlType::Int);
        // Together with the prefix below this must spell a name from registerAggregates(): SUM of
        // a bigint gives zd_sum_bigint, AVG of a smallint zd_avg_int.
        const std::string big = t.type == SqlType::BigInt ? "bigint(" : "int(";
        s.text = (f == "SUM" ? "zd_sum_" : "zd_avg_") + big + arg + ")";
    } else if (family(t) == Family::Decimal) {
        // SUM keeps the argument's scale and AVG has at least 6: scale 2 gives 2 and 6, scale 8
        // gives 8 for both.
        s.type = makeType(SqlType::Decimal, 0, 38, f == "SUM" ? t.scale : std::max(t.scale, 6));
        s.text = (f == "SUM" ? "sum(" : "avg(") + arg + ")";
    } else {
        s.type = makeType(SqlType::Float);
        s.text = (f == "SUM" ? "sum(" : "avg(") + arg + ")";
    }
    return s;
}

Sql sql::translateMinMax(FunctionCall &call)
{
    Sql s;
    s.type = call.args[0].type;
    // The comparison inside min and max goes through collated(), while the result keeps the
    // argument's own type.
    s.text = (call.name() == "MIN" ? "min(" : "max(") + std::string(call.expr.distinct ? "DISTINCT " : "") +
             collated(call.args[0]) + ")";
    return s;
}

Sql sql::translateStringAgg(FunctionCall &call)
{
    // Text of (max) gives text of (max), other text 4000 or 8000 characters, anything else is
    // turned into nvarchar(4000).
    const Sql &x = call.args[0];
    const bool text = isCharType(x.type.type);
    const bool unicode = !text || isUnicodeType(x.type.type);
    const TypeInfo type = textType(text && isLargeObject(x.type) ? -1 : unicode ? 4000 : 8000, unicode);
    // A NULL literal goes in without a cast; stringAggStep() skips NULL values anyway.
    std::string args = (text || x.nullLiteral ? x : castTo(x, type)).text + ", " + asText(call.args[1]).text;
    if (call.expr.withinGroup) {
        // Each key is followed by its direction flag, so keys arrive in stringAggStep() at
        // argv[2], argv[4] and flags at argv[3], argv[5].
        for (const auto &[key, descending] : call.expr.withinGroup->orderBy)
            args += ", " + collated(call.session.compileExpr(*key, call.scope, call.cs)) +
                    (descending ? ", 1" : ", 0");
    }
    return typed(type, "zd_string_agg(" + args + ")");
}

// --- as they run ---

namespace sql {
namespace {

// zd_sum_int / zd_sum_bigint(x), zd_avg_int / zd_avg_bigint(x): SUM and AVG over integers, as
// aggregates and window functions. The total of tinyint, smallint and int values is an int, of
// bigint values a bigint; past that type's range the statement fails with 8115.
struct SumState
{
    // SQLite zeroes the aggregate context when it allocates it, so both fields start at 0 without
    // a constructor.
    int64_t total;
    int64_t count;
};

// The total is kept in 64 bits for int as well; Big only picks the type named in the error. The
// int range is tested in sumValue(), so a running total may leave that range and come back.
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

// Takes out a row that leaves the window frame. It must skip NULL exactly as sumStep() does, or
// count would no longer match the values in total.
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
    // Size 0 asks for existing state without allocating, so null means no value was ever added. A
    // count of 0 arises when a frame has lost its values; returning here also keeps AVG from
    // dividing by zero.
    const auto *s = static_cast<SumState *>(sqlite3_aggregate_context(ctx, 0));
    if (!s || s->count == 0)
        return sqlite3_result_null(ctx);
    const TypeInfo t = makeType(Big ? SqlType::BigInt : SqlType::Int);
    // The total is tested for AVG too: int values 2147483647 and 1 fail, although their average
    // would fit.
    if (!integerInRange(t.type, s->total))
        return fail(ctx, expressionOverflow(t));
    sqlite3_result_int64(ctx, Average ? s->total / s->count : s->total);
}

// zd_string_agg(value, separator[, key, descending]...): the values that are not NULL, joined, in
// the order of the keys (in the order they came without keys).
struct StringAgg
{
    struct Entry
    {
        std::string text;
        // Copies made by sqlite3_value_dup(), owned by the enclosing StringAgg and freed in its
        // destructor; Entry itself releases nothing.
        std::vector<sqlite3_value *> keys;
    };
    std::vector<Entry> entries;
    std::vector<bool> descending;
    std::string separator;

    ~StringAgg()
    {
        for (Entry &e : entries)
            for (sqlite3_value *k : e.keys)
                sqlite3_value_free(k);
    }
};

// The SQLite context holds just a pointer, since its raw zeroed memory cannot hold constructed
// vectors. SQLite frees that slot but not the object, which stringAggFinal() must delete. Without
// create, the result is null when no step ran.
StringAgg *stringAggState(sqlite3_context *ctx, bool create)
{
    auto **slot = static_cast<StringAgg **>(sqlite3_aggregate_context(ctx, create ? sizeof(StringAgg *) : 0));
    if (!slot)
        return nullptr;
    if (!*slot && create)
        *slot = new StringAgg;
    return *slot;
}

void stringAggStep(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    StringAgg *s = stringAggState(ctx, true);
    if (!s)
        return sqlite3_result_error_nomem(ctx);
    // Separator and directions are read up to the first row with a value; a separator that changes
    // in later rows has no effect.
    if (s->entries.empty()) {
        s->separator = std::string(textOf(argv[1]));
        for (int i = 3; i < argc; i += 2)
            s->descending.push_back(sqlite3_value_int(argv[i]) != 0);
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return;
    StringAgg::Entry e;
    e.text = std::string(textOf(argv[0]));
    // The argument values are valid only during this call, so keys needed for the later sort must
    // be duplicated.
    for (int i = 2; i < argc; i += 2)
        e.keys.push_back(sqlite3_value_dup(argv[i]));
    s->entries.push_back(std::move(e));
}

void stringAggFinal(sqlite3_context *ctx)
{
    // Takes ownership from the context, so the state and its keys are freed on either return. With
    // no values the result is NULL, not an empty string.
    std::unique_ptr<StringAgg> s(stringAggState(ctx, false));
    if (!s || s->entries.empty())
        return sqlite3_result_null(ctx);
    // Stability keeps rows with equal keys in arrival order; without keys the comparison is always
    // false and the whole order stays.
    std::stable_sort(
        s->entries.begin(), s->entries.end(), [&](const StringAgg::Entry &a, const StringAgg::Entry &b) {
            for (size_t k = 0; k < a.keys.size() && k < b.keys.size(); ++k) {
                const bool aNull = sqlite3_value_type(a.keys[k]) == SQLITE_NULL;
                const bool bNull = sqlite3_value_type(b.keys[k]) == SQLITE_NULL;
                // NULL sorts below every value, and the negation for descending keys moves it
                // last: 3, NULL, 1 becomes NULL, 1, 3 ascending and 3, 1, NULL descending.
                int c = aNull || bNull ? (aNull ? (bNull ? 0 : -1) : 1) : compareValues(a.keys[k], b.keys[k]);
                if (k < s->descending.size() && s->descending[k])
                    c = -c;
                if (c != 0)
                    return c < 0;
            }
            return false;
        });
    std::string out;
    for (size_t i = 0; i < s->entries.size(); ++i) {
        if (i)
            out += s->separator;
        out += s->entries[i].text;
    }
    resultText(ctx, out);
}

} // namespace

// zd_string_agg takes any number of arguments (-1) because the number of keys varies. Having no
// value or inverse callback, it cannot be used with OVER.
void registerAggregates(sqlite3 *db, FunctionHost *host)
{
    sqlite3_create_function_v2(db, "zd_string_agg", -1, SQLITE_UTF8, host, nullptr, stringAggStep,
                               stringAggFinal, nullptr);
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    // sumValue serves as both the final and the current-value callback: it only reads the state,
    // which SQLite itself frees.
    sqlite3_create_window_function(db, "zd_sum_int", 1, flags, host, sumStep<false>, sumValue<false, false>,
                                   sumValue<false, false>, sumInverse<false>, nullptr);
    sqlite3_create_window_function(db, "zd_sum_bigint", 1, flags, host, sumStep<true>, sumValue<true, false>,
                                   sumValue<true, false>, sumInverse<true>, nullptr);
    // AVG shares SUM's step and inverse; only the value callback differs, dividing at the end, so
    // 1 and 2 average to 1.
    sqlite3_create_window_function(db, "zd_avg_int", 1, flags, host, sumStep<false>, sumValue<false, true>,
                                   sumValue<false, true>, sumInverse<false>, nullptr);
    sqlite3_create_window_function(db, "zd_avg_bigint", 1, flags, host, sumStep<true>, sumValue<true, true>,
                                   sumValue<true, true>, sumInverse<true>, nullptr);
}

} // namespace sql
} // namespace devserver
