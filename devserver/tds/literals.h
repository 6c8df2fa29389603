#pragma once
// Decimals and date-times between SQL Server's literal text (the SQL side's form) and the numbers
// the protocol carries.

#include <cstdint>
#include <string>
#include <string_view>

namespace devserver::tds {

__extension__ typedef unsigned __int128 UInt128;

// Largest magnitude a decimal of 38 digits can hold, plus one.
UInt128 pow10u128(int n);

struct DecimalValue
{
    bool negative = false;
    UInt128 magnitude = 0; // value * 10^scale
};

// Parses "-123.456", "1e3", "  42 " into a scaled integer, rounding half away from zero to
// scale digits. False when the text is not a number or does not fit 38 digits.
bool parseDecimal(std::string_view text, int scale, DecimalValue &out);
std::string formatDecimal(const DecimalValue &value, int scale);
// Bytes of the magnitude a DECIMALN/NUMERICN of this precision carries: 4, 8, 12 or 16.
int decimalMagnitudeBytes(int precision);

struct DateTimeParts
{
    int year = 1900, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    uint32_t fraction = 0; // in 100 ns
};

// Accepts "YYYY-MM-DD", "YYYY-MM-DD hh:mm[:ss[.f...]]" (also with T), "YYYYMMDD[ hh:mm...]" and
// "hh:mm[:ss[.f]]" (on 1900-01-01). False for anything else or an impossible date.
bool parseDateTime(std::string_view text, DateTimeParts &out);
// "YYYY-MM-DD hh:mm:ss" followed by fractionDigits (0-7) digits of the fraction.
std::string formatDateTime(const DateTimeParts &parts, int fractionDigits);

// Days since 0001-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int year, int month, int day);
void civilFromDays(int64_t days, int &year, int &month, int &day);

// DATETIME: days since 1900-01-01 and 1/300 s since midnight, rounded as SQL Server rounds.
void toDateTime(const DateTimeParts &parts, int32_t &days, uint32_t &ticks);
DateTimeParts fromDateTime(int32_t days, uint32_t ticks);
// DATETIME2(scale): time of day in units of 10^-scale s and days since 0001-01-01.
void toDateTime2(const DateTimeParts &parts, int scale, uint64_t &time, uint32_t &days);
DateTimeParts fromDateTime2(uint64_t time, uint32_t days, int scale);
// Bytes of the time part of a TIME/DATETIME2 of this scale: 3, 4 or 5.
int timeBytes(int scale);

} // namespace devserver::tds
