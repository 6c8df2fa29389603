#pragma once
// SQL Server types: names, families, precedence. The text forms of their values are in
// datetimes.h and numbertext.h.

#include "datetimes.h"
#include "engine.h"
#include "numbertext.h"
#include "profile.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devserver::sql {

bool isCharType(SqlType t);
bool isUnicodeType(SqlType t);
bool isIntegerType(SqlType t);  // bit, tinyint ... bigint
bool isExactNumeric(SqlType t); // integers and decimal/numeric
bool isApproxNumeric(SqlType t);
inline bool isNumericType(SqlType t)
{
    return isExactNumeric(t) || isApproxNumeric(t);
}
bool isDateTimeType(SqlType t);
bool isBinaryType(SqlType t);
bool isLargeObject(const TypeInfo &t); // text, ntext, (max)

// Higher wins when two types meet in an expression.
int typePrecedence(SqlType t);

// "int", "nvarchar(20)", "varchar(max)", "decimal(18,2)", "datetime2(7)".
std::string typeName(const TypeInfo &t);
// The bare name: "nvarchar", "decimal".
std::string baseTypeName(SqlType t);
// A type from its name and arguments as written ("max" or numbers); nullopt for an unknown name.
// Bad arguments are reported through *error (a server message text) when given.
// False for a type name that the profile's version does not have yet (date, time, datetime2 and
// datetimeoffset before 2008); that version answers 2715 for it.
bool typeExistsIn(const ServerProfile &profile, std::string_view name);
std::optional<TypeInfo> typeFromName(std::string_view name, const std::vector<std::string> &args,
                                     std::string *error = nullptr);

TypeInfo makeType(SqlType t, int length = 0, int precision = 0, int scale = 0);
// Precision and scale of an exact numeric type as a decimal (int is decimal(10,0)).
void decimalShape(const TypeInfo &t, int &precision, int &scale);

} // namespace devserver::sql
