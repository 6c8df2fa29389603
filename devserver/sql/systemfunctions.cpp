// System functions: what the session and the server say about themselves (DB_NAME, OBJECT_ID,
// SCOPE_IDENTITY, SERVERPROPERTY, ...), and the identity values an INSERT hands out.

#include "builtins_p.h"
#include "collation.h"
#include "functions.h"

#include <cstdio>
#include <random>

namespace devserver {

using namespace sql;

Sql sql::translateDbName(FunctionCall &call)
{
    if (call.args.empty())
        return boundText(call.session.current.name, 128, call.cs);
    return typed(textType(128), "zd_dbname(" + asInt(call.args[0]).text + ")");
}

Sql sql::translateDbId(FunctionCall &call)
{
    return typed(makeType(SqlType::SmallInt), call.args.empty()
                                                  ? std::to_string(call.session.current.dbid)
                                                  : "zd_dbid(" + asText(call.args[0]).text + ")");
}

namespace {

// An object named by a literal is looked up now, one named by a computed text when the statement runs.
std::string objectLookup(FunctionCall &call, const char *runtime,
                         std::optional<int64_t> (Session::Impl::*now)(const std::string &))
{
    if (call.literal(0)) {
        const std::optional<int64_t> v = (call.session.*now)(call.expr.args[0]->text);
        return v ? std::to_string(*v) : std::string("NULL");
    }
    return std::string(runtime) + "(" + asText(call.args[0]).text + ")";
}

} // namespace

Sql sql::translateObjectId(FunctionCall &call)
{
    return typed(makeType(SqlType::Int), objectLookup(call, "zd_objectid", &Session::Impl::objectId));
}

Sql sql::translateIdentCurrent(FunctionCall &call)
{
    return typed(makeType(SqlType::Numeric, 0, 38, 0),
                 objectLookup(call, "zd_identcurrent", &Session::Impl::identCurrent));
}

Sql sql::translateScopeIdentity(FunctionCall &call)
{
    const std::optional<int64_t> &last = call.session.batch.identities.last;
    return typed(makeType(SqlType::Numeric, 0, 38, 0), last ? std::to_string(*last) : std::string("NULL"));
}

Sql sql::translateUserName(FunctionCall &call)
{
    // The one login is sa, the owner of every database.
    const std::string &f = call.name();
    return boundText(f == "USER_NAME"                        ? "dbo"
                     : (f == "HOST_NAME" || f == "APP_NAME") ? ""
                                                             : "sa",
                     128, call.cs);
}

Sql sql::translateServerProperty(FunctionCall &call)
{
    const ServerProfile &profile = call.session.profile();
    std::string v;
    if (call.literal(0)) {
        const std::string p = foldText(call.expr.args[0]->text);
        if (p == "productversion")
            v = profile.productVersion();
        else if (p == "productlevel")
            v = std::string(profile.productLevel);
        else if (p == "edition")
            v = std::string(profile.edition);
        else if (p == "engineedition")
            v = std::to_string(profile.engineEdition);
        else if (p == "servername" || p == "machinename")
            v = "ZD-DEVSERVER";
        else if (p == "collation")
            v = "Chinese_PRC_CI_AS";
        else if (p == "isintegratedsecurityonly")
            v = "0";
        else if (p == "instancename")
            v = "";
    }
    return typed(textType(128), v.empty() ? std::string("NULL")
                                          : "(" + bindValue(v, call.cs) + " COLLATE " + kCollation + ")");
}

Sql sql::translateNewId(FunctionCall &)
{
    return typed(textType(36), "zd_newid()", false);
}

// --- as they run ---

namespace sql {
namespace {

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

void fnIdent(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    FunctionHost *h = hostOf(ctx);
    if (!h)
        return sqlite3_result_null(ctx);
    sqlite3_result_int64(ctx, h->nextIdentity(sqlite3_value_int64(argv[0])));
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

} // namespace

void registerSystemFunctions(sqlite3 *db, FunctionHost *host)
{
    registerAll(db, host,
                {
                    {"zd_newid", 0, false, fnNewId},
                    {"zd_ident", 1, false, fnIdent},
                    {"zd_dbname", 1, false, fnDbName},
                    {"zd_dbid", 1, false, fnDbId},
                    {"zd_objectid", 1, false, fnObjectId},
                    {"zd_identcurrent", 1, false, fnIdentCurrent},
                });
}

} // namespace sql
} // namespace devserver
