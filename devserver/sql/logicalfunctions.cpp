// Functions that choose a value: COALESCE, ISNULL, NULLIF, IIF, CHOOSE, GREATEST, LEAST.

#include "builtins_p.h"
#include "functions.h"

namespace devserver {

using namespace sql;

namespace {

// The type of higher precedence among the values that are not the NULL literal (int for none).
TypeInfo commonType(const std::vector<Sql> &values, size_t from = 0)
{
    TypeInfo t = makeType(SqlType::Int);
    bool first = true;
    for (size_t i = from; i < values.size(); ++i) {
        if (values[i].nullLiteral)
            continue;
        t = first ? values[i].type : higher(t, values[i].type);
        first = false;
    }
    return t;
}

} // namespace

Sql sql::translateCoalesce(FunctionCall &call)
{
    const TypeInfo t = commonType(call.args);
    std::string list;
    for (const Sql &x : call.args)
        list += (list.empty() ? "" : ", ") + convertedTo(x, t).text;
    return typed(t, "coalesce(" + list + ")");
}

Sql sql::translateIsNull(FunctionCall &call)
{
    const Sql &a = call.args[0];
    Sql b = call.args[1];
    // The result has the first argument's type.
    const TypeInfo t = a.nullLiteral ? b.type : a.type;
    if (!b.nullLiteral && !a.nullLiteral && family(b.type) != family(t))
        b = castTo(b, t);
    return typed(t, "coalesce(" + a.text + ", " + b.text + ")", call.args[1].nullable);
}

Sql sql::translateNullIf(FunctionCall &call)
{
    Sql x = call.args[0], y = call.args[1];
    unify(x, y);
    return typed(call.args[0].type,
                 "nullif(" + (isCharType(x.type.type) ? collated(x) : x.text) + ", " + y.text + ")");
}

Sql sql::translateIif(FunctionCall &call)
{
    const Sql &condition = call.args[0];
    const Sql &a = call.args[1], &b = call.args[2];
    const TypeInfo t = a.nullLiteral ? b.type : b.nullLiteral ? a.type : higher(a.type, b.type);
    return typed(t, "CASE WHEN " + condition.text + " THEN " + convertedTo(a, t).text + " ELSE " +
                        convertedTo(b, t).text + " END");
}

Sql sql::translateChoose(FunctionCall &call)
{
    // The value the index picks among the others, counted from 1; NULL for an index outside them.
    const TypeInfo t = commonType(call.args, 1);
    std::string out = "CASE " + asInt(call.args[0]).text;
    for (size_t i = 1; i < call.args.size(); ++i)
        out += " WHEN " + std::to_string(i) + " THEN " + convertedTo(call.args[i], t).text;
    return typed(t, out + " END");
}

Sql sql::translateGreatestLeast(FunctionCall &call)
{
    // The values in the type of highest precedence; NULLs do not count.
    const TypeInfo t = commonType(call.args);
    std::string list;
    for (const Sql &x : call.args)
        list += (list.empty() ? "" : ", ") + convertedTo(x, t).text;
    return typed(t, (call.name() == "GREATEST" ? "zd_greatest(" : "zd_least(") + list + ")");
}

// --- as they run ---

namespace sql {
namespace {

// zd_greatest / zd_least(value...): the highest or lowest value that is not NULL.
template <int Sign> void fnExtreme(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    sqlite3_value *best = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            continue;
        if (!best || Sign * compareValues(argv[i], best) > 0)
            best = argv[i];
    }
    if (best)
        sqlite3_result_value(ctx, best);
    else
        sqlite3_result_null(ctx);
}

} // namespace

void registerLogicalFunctions(sqlite3 *db, FunctionHost *host)
{
    registerAll(db, host, {{"zd_greatest", -1, true, fnExtreme<1>}, {"zd_least", -1, true, fnExtreme<-1>}});
}

} // namespace sql
} // namespace devserver
