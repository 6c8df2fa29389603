#pragma once
// What the translation of a built-in function works with, and each family's translations (one per
// row of the function table, or per group of rows that share one).

#include "builtins.h"
#include "session_p.h"

#include <string>
#include <vector>

namespace devserver::sql {

struct FunctionCall
{
    Session::Impl &session;
    CompileState &cs;
    Scope &scope;          // where the call stands
    const Expr &expr;      // the call as parsed
    std::vector<Sql> args; // its arguments, translated

    const std::string &name() const { return expr.text; } // upper case
    // Whether argument i is written as a string literal (looked up when the statement is compiled).
    bool literal(size_t i) const { return expr.args[i]->kind == ExprKind::String; }
};

// A text function's argument: a value of another type converted to varchar(8000).
Sql asText(Sql x);
// A count or position given as text, converted to int.
Sql asInt(Sql x);
// The type of a text function's result that keeps its argument's: varchar for char, (max) for text.
TypeInfo textResultType(const Sql &x);
TypeInfo textType(int length, bool unicode = true);
Sql typed(TypeInfo type, std::string text, bool nullable = true);

// aggregates.cpp
Sql translateCount(FunctionCall &call); // COUNT, COUNT_BIG
Sql translateSumAvg(FunctionCall &call);
Sql translateMinMax(FunctionCall &call);

// aggregates.cpp, too
Sql translateStringAgg(FunctionCall &call);

// logicalfunctions.cpp
Sql translateChoose(FunctionCall &call);
Sql translateGreatestLeast(FunctionCall &call);
Sql translateCoalesce(FunctionCall &call);
Sql translateIsNull(FunctionCall &call);
Sql translateNullIf(FunctionCall &call);
Sql translateIif(FunctionCall &call);

// textfunctions.cpp
Sql translateLen(FunctionCall &call);
Sql translateDataLength(FunctionCall &call);
Sql translateUpperLower(FunctionCall &call);
Sql translateTrim(FunctionCall &call); // LTRIM, RTRIM, TRIM
Sql translateSubstring(FunctionCall &call);
Sql translateLeftRight(FunctionCall &call);
Sql translateCharIndex(FunctionCall &call);
Sql translateReplace(FunctionCall &call);
Sql translateReplicate(FunctionCall &call);
Sql translateSpace(FunctionCall &call);
Sql translateReverse(FunctionCall &call);
Sql translateStuff(FunctionCall &call);
Sql translateConcat(FunctionCall &call);
Sql translateConcatWs(FunctionCall &call);
Sql translateQuoteName(FunctionCall &call);
Sql translateChar(FunctionCall &call);    // CHAR, NCHAR
Sql translateUnicode(FunctionCall &call); // ASCII, UNICODE
Sql translateStr(FunctionCall &call);

// datefunctions.cpp
Sql translateNow(FunctionCall &call); // GETDATE, GETUTCDATE, SYSDATETIME
Sql translateDayMonthYear(FunctionCall &call);
Sql translateDatePart(FunctionCall &call);
Sql translateDateName(FunctionCall &call);
Sql translateDateAdd(FunctionCall &call);
Sql translateDateDiff(FunctionCall &call);
Sql translateDateTrunc(FunctionCall &call);
Sql translateIsDate(FunctionCall &call);

// mathfunctions.cpp
Sql translateAbsSignFloorCeiling(FunctionCall &call);
Sql translateRound(FunctionCall &call);
Sql translatePower(FunctionCall &call);
Sql translateSqrt(FunctionCall &call);
Sql translateIsNumeric(FunctionCall &call);
Sql translateRand(FunctionCall &call);

// formatting.cpp
Sql translateFormat(FunctionCall &call);

// A table-valued function in FROM (textfunctions.cpp: STRING_SPLIT): the SQL of its rows as a
// derived table and its columns.
struct TableFunction
{
    std::string sql;
    std::vector<ColumnMeta> columns;
};
TableFunction translateStringSplit(Session::Impl &session, const TableRef &ref, Scope &scope,
                                   CompileState &cs);

// systemfunctions.cpp
Sql translateDbName(FunctionCall &call);
Sql translateDbId(FunctionCall &call);
Sql translateObjectId(FunctionCall &call);
Sql translateIdentCurrent(FunctionCall &call);
Sql translateScopeIdentity(FunctionCall &call);
Sql translateUserName(FunctionCall &call); // USER_NAME, SUSER_NAME, SUSER_SNAME, HOST_NAME, APP_NAME
Sql translateServerProperty(FunctionCall &call);
Sql translateNewId(FunctionCall &call);

} // namespace devserver::sql
