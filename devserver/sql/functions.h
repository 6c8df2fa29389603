#pragma once
// The SQL functions the translated statements call inside SQLite (zd_cast, zd_len, ...), and the
// collation they compare text by. Each family's functions are in the file that also translates
// the T-SQL that calls them: conversions.cpp, operators.cpp, textfunctions.cpp, datefunctions.cpp,
// mathfunctions.cpp, systemfunctions.cpp, logicalfunctions.cpp, aggregates.cpp, formatting.cpp,
// keys.cpp.

#include "engine.h"
#include "profile.h"
#include "sqlerror.h"
#include "sqltypes.h"

#include <sqlite3.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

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
    virtual const ServerProfile &serverProfile() const = 0;
};

// Registers the collation and every function on a connection; host may be null (a connection
// that runs no statements of a session).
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

// --- for writing the functions ---

struct SqliteFunction
{
    const char *name;
    int args; // -1: any number
    bool deterministic;
    void (*function)(sqlite3_context *, int, sqlite3_value **);
};
void registerAll(sqlite3 *db, FunctionHost *host, std::initializer_list<SqliteFunction> functions);

// Each family's functions.
void registerConversions(sqlite3 *db, FunctionHost *host);
void registerOperators(sqlite3 *db, FunctionHost *host);
void registerTextFunctions(sqlite3 *db, FunctionHost *host);
void registerDateFunctions(sqlite3 *db, FunctionHost *host);
void registerMathFunctions(sqlite3 *db, FunctionHost *host);
void registerSystemFunctions(sqlite3 *db, FunctionHost *host);
void registerAggregates(sqlite3 *db, FunctionHost *host);
void registerLogicalFunctions(sqlite3 *db, FunctionHost *host);
void registerFormatting(sqlite3 *db, FunctionHost *host);
void registerKeyFunctions(sqlite3 *db, FunctionHost *host);

FunctionHost *hostOf(sqlite3_context *ctx);
// Fails the statement with the error (the session throws it once SQLite returns).
void fail(sqlite3_context *ctx, const SqlError &e);
std::string_view textOf(sqlite3_value *v);
void resultText(sqlite3_context *ctx, std::string_view s);
bool anyNull(int argc, sqlite3_value **argv);
// Orders two values as SQL Server orders values of one type: numbers by value, text through the
// collation, bytes by their bytes; numbers before text before bytes.
int compareValues(sqlite3_value *a, sqlite3_value *b);
bool eitherNull(sqlite3_value **argv);   // of the first two
DateOrder orderOf(sqlite3_context *ctx); // SET DATEFORMAT of the session

std::string trimBlanks(std::string_view s);
// A float's text, blanks around; an empty text is 0.
bool parseFloat(std::string_view text, double &out);
bool integerInRange(SqlType t, int64_t v);

// Results of integer and float arithmetic, checked against the result's type: past its range the
// statement fails with 8115 naming the type, as SQL Server's expression evaluation does.
SqlError expressionOverflow(const TypeInfo &t);
void integerResult(sqlite3_context *ctx, const TypeInfo &t, int64_t v, bool overflowed);
// An integer-typed operand the storage holds as a real number counts with its whole part.
void integerResultOf(sqlite3_context *ctx, const TypeInfo &t, double d);
void floatResult(sqlite3_context *ctx, const TypeInfo &t, double r);

} // namespace devserver::sql
