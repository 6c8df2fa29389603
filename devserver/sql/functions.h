#pragma once
// The collation and the SQL functions the translated statements call inside SQLite.

#include "engine.h"
#include "sqlerror.h"
#include "sqltypes.h"

#include <sqlite3.h>

#include <optional>
#include <string>

namespace devserver::sql {

// What the functions need from the session that runs them.
struct FunctionHost
{
    virtual ~FunctionHost() = default;
    // Records the error that fails the running statement.
    virtual void raise(const SqlError &error) = 0;
    virtual int64_t nextIdentity(int64_t slot) = 0;
    virtual std::optional<std::string> databaseName(int64_t dbid) = 0;
    virtual std::optional<int64_t> databaseId(const std::string &name) = 0;
    virtual std::optional<int64_t> objectId(const std::string &name) = 0;
    virtual std::optional<int64_t> identCurrent(const std::string &name) = 0;
    virtual DateOrder dateOrder() const = 0;
};

void registerFunctions(sqlite3 *db, FunctionHost *host);

// A type packed into one integer, to pass to the functions as a constant argument.
int64_t typeCode(const TypeInfo &t);
TypeInfo typeFromCode(int64_t code);

constexpr const char *kCollation = "zd_ci";

// How a value is converted: CAST/CONVERT, TRY_CAST, or an assignment to a column (INSERT,
// UPDATE), which refuses to cut text and checks NOT NULL.
enum class ConvertMode
{
    Cast,
    TryCast,
    Assign
};

} // namespace devserver::sql
