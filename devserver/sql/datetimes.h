#pragma once
// Dates and times as the server keeps them: the text forms it accepts and writes, rounding to a
// type's precision, and day numbers.

#include "engine.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace devserver::sql {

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
DateTimeValue localDateTime(std::chrono::system_clock::time_point t);

} // namespace devserver::sql
