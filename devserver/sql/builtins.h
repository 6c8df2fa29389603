#pragma once
// The built-in functions of T-SQL this server knows: one row each, read by the parser (the name,
// the number of arguments, how the first one is written, the versions that have it) and by the
// translation (its result type and the SQL that computes it).

#include "profile.h"

#include <string_view>

namespace devserver::sql {

struct FunctionCall;
struct Sql;

enum class BuiltinKind
{
    Scalar,
    Aggregate,   // takes DISTINCT or ALL, and OVER as a window function
    Ranking,     // ROW_NUMBER and its kin: only with OVER
    TableValued, // a table in FROM: STRING_SPLIT
    Syntax,      // CAST, CONVERT and their TRY_ forms, which the parser reads itself
};

enum class FirstArgument
{
    Value,
    DatePart,  // a date part written as a bare word: DATEADD(day, ...)
    Condition, // IIF(a = b, ...)
};

// The translation of one call: its result type and the SQLite SQL that computes it, calling the
// functions that run inside SQLite (functions.h) where SQLite's own do not do.
using Translation = Sql (*)(FunctionCall &call);

struct Builtin
{
    const char *name; // upper case
    int minArgs;
    int maxArgs; // -1: any number
    BuiltinKind kind;
    Version since; // the first version that has it; an older one answers 195 as for any unknown name
    FirstArgument first;
    Translation translate; // null for the Ranking, TableValued and Syntax kinds

    bool existsIn(const ServerProfile &profile) const { return profile.version >= since; }
};

// The row of a built-in function by its upper-case name; nullptr for an unknown one.
const Builtin *findBuiltin(std::string_view upperName);

} // namespace devserver::sql
