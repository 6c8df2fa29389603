#pragma once
// SQL Server types: names, families, precedence, and the text forms of decimals and date-times.

#include "engine.h"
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

// Date and time, as the server keeps them.
struct DateTimeValue
{
    int year = 1900, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    int64_t nanos = 0; // 0 .. 999,999,999
};

enum class DateOrder
{
    MDY,
    DMY,
    YMD,
    YDM,
    MYD,
    DYM
};

// Parses the server's accepted text forms of a date and time.
bool parseDateTime(std::string_view text, DateOrder order, DateTimeValue &out);
// Rounds to the type's precision (datetime: 1/300 s; datetime2(n): n digits) and checks the range.
bool normalizeDateTime(DateTimeValue &v, const TypeInfo &type);
// "2024-05-01 13:45:00.000" (datetime) / "2024-05-01 13:45:00.1234567" (datetime2(7)).
std::string formatDateTime(const DateTimeValue &v, const TypeInfo &type);
// CONVERT styles to text (0/100, 101, 102, 103, 104, 105, 108, 110, 111, 112, 120, 121, 126, 23).
std::string formatDateTimeStyle(const DateTimeValue &v, int style, const TypeInfo &type);
int64_t daysFromCivil(int y, int m, int d);
void civilFromDays(int64_t days, int &y, int &m, int &d);
// Days since 1900-01-01 and nanoseconds of the day.
int64_t dayNumber(const DateTimeValue &v);
DateTimeValue fromDayNumber(int64_t days, int64_t nanosOfDay);
int64_t nanosOfDay(const DateTimeValue &v);
DateTimeValue nowLocal();

// Exact decimal text: parses "-12.345", "1e3" etc. into sign/digits, rounds to scale (half away
// from zero), and checks that at most precision - scale digits stand before the point.
struct DecimalText
{
    bool negative = false;
    std::string intDigits; // no leading zeros; empty for 0
    std::string fracDigits;
};
bool parseDecimal(std::string_view text, DecimalText &out);
// False when the value does not fit the precision.
bool roundDecimal(DecimalText &d, int precision, int scale);
std::string formatDecimal(const DecimalText &d, int scale);
std::string formatDecimal(double value, int scale);

// Float to text as CAST(float AS varchar) does (up to 6 significant digits, "1.23457e+006").
std::string formatFloatShort(double value);
// Float to text with up to 17 significant digits, shortest round-trip form.
std::string formatFloat(double value);

} // namespace devserver::sql
