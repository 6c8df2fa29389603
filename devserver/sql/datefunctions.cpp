// Date and time functions: GETDATE, DATEADD, DATEDIFF, DATEPART, ... as the translation types them
// and as they run inside SQLite, on the server's text form of dates.

#include "builtins_p.h"
#include "collation.h"
#include "functions.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace devserver {

using namespace sql;

// Puts the time into the statement as a bound value instead of calling a function for each row.
// SYSDATETIME has its own clock value, typed datetime2(7). GETDATE takes now, and any other name
// that arrives here takes utcNow, both as datetime.
Sql sql::translateNow(FunctionCall &call)
{
    // Every call of one statement gives the instant the statement started.
    const StatementClock &clock = call.session.batch.clock;
    if (call.name() == "SYSDATETIME")
        return typed(makeType(SqlType::DateTime2, 0, 0, 7), bindValue(clock.now2, call.cs), false);
    return typed(makeType(SqlType::DateTime),
                 bindValue(call.name() == "GETDATE" ? clock.now : clock.utcNow, call.cs), false);
}

// The function's own name serves as the part: DAY(x) becomes zd_datepart('day', x). This works
// because partOf knows those names in full.
Sql sql::translateDayMonthYear(FunctionCall &call)
{
    return typed(makeType(SqlType::Int),
                 "zd_datepart('" + lowerText(call.name()) + "', " + call.args[0].text + ")");
}

Sql sql::translateDatePart(FunctionCall &call)
{
    return typed(makeType(SqlType::Int), "zd_datepart(" + call.args[0].text + ", " + call.args[1].text + ")");
}

Sql sql::translateDateName(FunctionCall &call)
{
    return typed(textType(30), "zd_datename(" + call.args[0].text + ", " + call.args[1].text + ")");
}

// A date argument keeps its type and anything else is treated as datetime. The type's code goes
// along as the fourth argument, so that fnDateAdd checks and formats the result as the same type
// announced here.
Sql sql::translateDateAdd(FunctionCall &call)
{
    const std::vector<Sql> &a = call.args;
    const TypeInfo type = isDateTimeType(a[2].type.type) ? a[2].type : makeType(SqlType::DateTime);
    return typed(type, "zd_dateadd(" + a[0].text + ", " + asInt(a[1]).text + ", " + a[2].text + ", " +
                           code(type) + ")");
}

Sql sql::translateDateDiff(FunctionCall &call)
{
    const std::vector<Sql> &a = call.args;
    return typed(makeType(SqlType::Int),
                 "zd_datediff(" + a[0].text + ", " + a[1].text + ", " + a[2].text + ")");
}

Sql sql::translateDateTrunc(FunctionCall &call)
{
    // The date's own type; a text is read as datetime2(7).
    const std::vector<Sql> &a = call.args;
    const TypeInfo type = isDateTimeType(a[1].type.type) ? a[1].type : makeType(SqlType::DateTime2, 0, 0, 7);
    // The code handed to fnDateTrunc must describe the type given to typed, since the text it
    // returns is formatted by that code.
    return typed(type, "zd_datetrunc(" + a[0].text + ", " + a[1].text + ", " + code(type) + ")");
}

Sql sql::translateIsDate(FunctionCall &call)
{
    return typed(makeType(SqlType::Int), "zd_isdate(" + call.args[0].text + ")", false);
}

// --- as they run ---

namespace sql {
namespace {

// Invalid stands for a name partOf does not know. partFor turns it into an error, so the switches
// below list it only to be complete.
enum class Part
{
    Year,
    Quarter,
    Month,
    DayOfYear,
    Day,
    Week,
    Weekday,
    Hour,
    Minute,
    Second,
    Millisecond,
    Microsecond,
    Nanosecond,
    Invalid
};

// Matches full names and short forms in any case. Some short forms are easy to mix up: m is month
// while mi and n are minute, y is the day of the year, and ns is nanosecond. The cast to unsigned
// char is needed because tolower is undefined for negative values.
Part partOf(std::string_view name)
{
    std::string n;
    for (char c : name)
        n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == "year" || n == "yy" || n == "yyyy")
        return Part::Year;
    if (n == "quarter" || n == "qq" || n == "q")
        return Part::Quarter;
    if (n == "month" || n == "mm" || n == "m")
        return Part::Month;
    if (n == "dayofyear" || n == "dy" || n == "y")
        return Part::DayOfYear;
    if (n == "day" || n == "dd" || n == "d")
        return Part::Day;
    if (n == "week" || n == "wk" || n == "ww")
        return Part::Week;
    if (n == "weekday" || n == "dw" || n == "w")
        return Part::Weekday;
    if (n == "hour" || n == "hh")
        return Part::Hour;
    if (n == "minute" || n == "mi" || n == "n")
        return Part::Minute;
    if (n == "second" || n == "ss" || n == "s")
        return Part::Second;
    if (n == "millisecond" || n == "ms")
        return Part::Millisecond;
    if (n == "microsecond" || n == "mcs")
        return Part::Microsecond;
    if (n == "nanosecond" || n == "ns")
        return Part::Nanosecond;
    return Part::Invalid;
}

// Turns an argument into a DateTimeValue, or sets the error and returns false, after which the
// caller has to return at once. Text is read in the session's date order. NULL would end in the
// conversion error, so callers test for it first.
bool dateArg(sqlite3_context *ctx, sqlite3_value *v, DateTimeValue &out)
{
    const int t = sqlite3_value_type(v);
    if (t == SQLITE_TEXT) {
        if (!parseDateTime(textOf(v), orderOf(ctx), out)) {
            fail(ctx, err::dateConversionFailed());
            return false;
        }
        return true;
    }
    if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) {
        const double days = sqlite3_value_double(v);
        // A number counts days from 1900-01-01, its fraction being the time: 2.25 is 1900-01-03
        // 06:00. floor keeps the time positive for days before 1900.
        const int64_t whole = static_cast<int64_t>(std::floor(days));
        out = fromDayNumber(
            whole, static_cast<int64_t>(std::llround((days - static_cast<double>(whole)) * 86400e9)));
        return true;
    }
    fail(ctx, err::dateConversionFailed());
    return false;
}

// Reads the part and sets the error if it is unknown; function is the name shown in the message.
// The callers run it before their NULL tests, so a bad part fails even when the date is NULL.
bool partFor(sqlite3_context *ctx, sqlite3_value *v, Part &part, const char *function)
{
    part = partOf(textOf(v));
    if (part == Part::Invalid) {
        fail(ctx, SqlError(155, 15, 1,
                           "'" + std::string(textOf(v)) + "' is not a recognized " + function + " option.",
                           ErrorScope::Batch));
        return false;
    }
    return true;
}

// Also used by fnDateName and fnDateTrunc, which rely on Weekday running from 1 for Sunday to 7
// for Saturday.
int64_t partValue(const DateTimeValue &d, Part p)
{
    const int64_t dn = dayNumber(d);
    switch (p) {
    case Part::Year:
        return d.year;
    case Part::Quarter:
        // Integer division groups the months by three: August gives 7 / 3 + 1 = 3.
        return (d.month - 1) / 3 + 1;
    case Part::Month:
        return d.month;
    case Part::DayOfYear:
        // The distance from January 1, plus one: March 1, 2024 gives 60 + 1 = 61.
        return daysFromCivil(d.year, d.month, d.day) - daysFromCivil(d.year, 1, 1) + 1;
    case Part::Day:
        return d.day;
    case Part::Week: {
        const int64_t jan1 = daysFromCivil(d.year, 1, 1) - daysFromCivil(1900, 1, 1);
        // Day 0, 1900-01-01, was a Monday, so adding 1 makes Sunday come out as 0. The second
        // modulo lifts the negative remainder that C++ gives for years before 1900.
        const int64_t jan1Weekday = ((jan1 + 1) % 7 + 7) % 7; // 0 = Sunday
        const int64_t doy = dn - jan1;
        // Week 1 holds January 1 and may be short; each Sunday starts the next. 2024 began on a
        // Monday, so jan1Weekday is 1: Saturday the 6th gives (5 + 1) / 7 + 1 = 1 and Sunday the
        // 7th gives (6 + 1) / 7 + 1 = 2.
        return (doy + jan1Weekday) / 7 + 1;
    }
    case Part::Weekday:
        return ((dn + 1) % 7 + 7) % 7 + 1; // Sunday = 1
    case Part::Hour:
        return d.hour;
    case Part::Minute:
        return d.minute;
    case Part::Second:
        return d.second;
    case Part::Millisecond:
        // nanos holds the whole fraction of the second, and the three smallest parts are views of
        // it: 123456789 gives 123, 123456 or 123456789. They do not add up to one another.
        return d.nanos / 1000000;
    case Part::Microsecond:
        return d.nanos / 1000;
    case Part::Nanosecond:
        return d.nanos;
    case Part::Invalid:
        break;
    }
    return 0;
}

void fnDatePart(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Part p;
    if (!partFor(ctx, argv[0], p, "datepart"))
        return;
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    DateTimeValue d;
    if (!dateArg(ctx, argv[1], d))
        return;
    sqlite3_result_int64(ctx, partValue(d, p));
}

// Month and weekday come out as English names, every other part as its number in text.
void fnDateName(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Part p;
    if (!partFor(ctx, argv[0], p, "datename"))
        return;
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    DateTimeValue d;
    if (!dateArg(ctx, argv[1], d))
        return;
    static const char *const months[] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
    static const char *const days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
    if (p == Part::Month)
        return resultText(ctx, months[d.month - 1]);
    // partValue counts Sunday as 1 and the array starts with it at 0, hence the subtraction.
    if (p == Part::Weekday)
        return resultText(ctx, days[partValue(d, p) - 1]);
    resultText(ctx, std::to_string(partValue(d, p)));
}

// Works on two numbers, the day and the nanoseconds within it. Each part changes just one of them,
// so adding months or days keeps the time of day. The values are joined again and checked against
// the type at the end.
void fnDateAdd(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Part p;
    if (!partFor(ctx, argv[0], p, "dateadd"))
        return;
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    DateTimeValue d;
    if (!dateArg(ctx, argv[2], d))
        return;
    const TypeInfo type = typeFromCode(sqlite3_value_int64(argv[3]));
    const int64_t n = static_cast<int64_t>(sqlite3_value_double(argv[1])); // toward zero, as the server does
    int64_t day = dayNumber(d);
    int64_t nanos = nanosOfDay(d);
    auto addMonths = [&](int64_t months) {
        // Counts months from year 0, with January as 0, so that the year changes by itself.
        // January 2024 plus one month is 24289, which divides into year 2024 and remainder 1,
        // February.
        int64_t total = d.year * 12LL + (d.month - 1) + months;
        const int y = static_cast<int>(total / 12);
        const int m = static_cast<int>(total % 12) + 1;
        int dd = d.day;
        static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int maxDay = len[m - 1] + ((m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) ? 1 : 0);
        // A day the new month does not have becomes its last day: January 31, 2024 plus one month
        // gives February 29.
        if (dd > maxDay)
            dd = maxDay;
        // Back to days from 1900-01-01, the count that dayNumber gives and fromDayNumber takes.
        day = daysFromCivil(y, m, dd) - daysFromCivil(1900, 1, 1);
    };
    switch (p) {
    case Part::Year:
        addMonths(n * 12);
        break;
    case Part::Quarter:
        addMonths(n * 3);
        break;
    case Part::Month:
        addMonths(n);
        break;
    // For adding, these three parts all mean whole days.
    case Part::DayOfYear:
    case Part::Day:
    case Part::Weekday:
        day += n;
        break;
    case Part::Week:
        day += 7 * n;
        break;
    case Part::Hour:
        // The sum may leave the day: 25 hours added to midnight gives 90000 seconds' worth against
        // the 86400 of a day. day is not adjusted here; the excess goes to fromDayNumber as it
        // stands.
        nanos += n * 3600LL * 1000000000LL;
        break;
    case Part::Minute:
        nanos += n * 60LL * 1000000000LL;
        break;
    case Part::Second:
        nanos += n * 1000000000LL;
        break;
    case Part::Millisecond:
        nanos += n * 1000000LL;
        break;
    case Part::Microsecond:
        nanos += n * 1000LL;
        break;
    case Part::Nanosecond:
        nanos += n;
        break;
    case Part::Invalid:
        break;
    }
    DateTimeValue r = fromDayNumber(day, nanos);
    // The result must still fit the type. A sum outside its range becomes an error that names the
    // type.
    if (!normalizeDateTime(r, type)) {
        fail(ctx, SqlError(517, 16, 1,
                           "Adding a value to a '" + baseTypeName(type.type) + "' column caused an overflow.",
                           ErrorScope::Statement));
        return;
    }
    resultText(ctx, formatDateTime(r, type));
}

// zd_datetrunc(part, date, typecode): the date with every part below the given one at its start
// (weeks start on Sunday).
void fnDateTrunc(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Part p;
    if (!partFor(ctx, argv[0], p, "datetrunc"))
        return;
    const TypeInfo type = typeFromCode(sqlite3_value_int64(argv[2]));
    // Refused before the NULL test, so these two parts fail for any date. The default branch below
    // depends on it, as it would treat a nanosecond as a microsecond.
    if (p == Part::Weekday || p == Part::Nanosecond) {
        fail(ctx, SqlError(9810, 16, 10,
                           "The datepart " + std::string(textOf(argv[0])) +
                               " is not supported by date function datetrunc for data type " +
                               baseTypeName(type.type) + ".",
                           ErrorScope::Statement));
        return;
    }
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    DateTimeValue d;
    if (!dateArg(ctx, argv[1], d))
        return;
    DateTimeValue r;
    // r starts from DateTimeValue's defaults, and each case fills in only the fields that survive
    // the cut.
    r.year = d.year;
    switch (p) {
    case Part::Year:
        break;
    case Part::Quarter:
        // Gives the first month of the quarter: August is 7 / 3 * 3 + 1 = 7, July.
        r.month = (d.month - 1) / 3 * 3 + 1;
        break;
    case Part::Month:
        r.month = d.month;
        break;
    case Part::Week:
        // Steps back to Sunday: nothing for a Sunday, three days for a Wednesday, whose weekday is
        // 4. Going through the day number lets the step cross into the previous month or year.
        r = fromDayNumber(dayNumber(d) - (partValue(d, Part::Weekday) - 1), 0);
        break;
    case Part::DayOfYear:
    case Part::Day:
        r.month = d.month;
        r.day = d.day;
        break;
    default: {
        // Hours and below: what stands below the part is cut.
        const int64_t unit = p == Part::Hour          ? 3600000000000LL
                             : p == Part::Minute      ? 60000000000LL
                             : p == Part::Second      ? 1000000000LL
                             : p == Part::Millisecond ? 1000000LL
                                                      : 1000LL;
        // Integer division drops the remainder: 01:30 with hour is 5400 seconds over 3600, which
        // gives 1 and so 01:00.
        const int64_t nanos = nanosOfDay(d) / unit * unit;
        r = fromDayNumber(dayNumber(d), nanos);
        break;
    }
    }
    normalizeDateTime(r, type);
    resultText(ctx, formatDateTime(r, type));
}

// Division that rounds down, where C++ rounds toward zero: floorDiv(-1, 7) is -1, not 0. Without
// it the week count in fnDateDiff would merge the weeks on either side of zero.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Counts the part boundaries between the two dates, not the time elapsed. From December 31 23:59
// to January 1 00:00 is one minute, yet it gives 1 for year, quarter, month and day alike. The
// result is negative when the second date is the earlier one.
void fnDateDiff(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Part p;
    if (!partFor(ctx, argv[0], p, "datediff"))
        return;
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    DateTimeValue a, b;
    if (!dateArg(ctx, argv[1], a) || !dateArg(ctx, argv[2], b))
        return;
    const int64_t da = dayNumber(a), db = dayNumber(b);
    const int64_t na = nanosOfDay(a), nb = nanosOfDay(b);
    auto units = [&](int64_t unitNanos) {
        const int64_t perDay = 86400LL * 1000000000LL / unitNanos;
        // Whole days are converted to units, and each time of day is cut to its unit before the
        // subtraction. From 10:59 to 11:01 in hours is 11 - 10 = 1, although only two minutes
        // passed.
        return (db - da) * perDay + (floorDiv(nb, unitNanos) - floorDiv(na, unitNanos));
    };
    int64_t r = 0;
    switch (p) {
    case Part::Year:
        r = b.year - a.year;
        break;
    case Part::Quarter:
        // Numbers the quarters through all years, so December 2023 and January 2024 are
        // neighbours: 2023 * 4 + 3 and 2024 * 4 + 0 differ by 1.
        r = (b.year * 4LL + (b.month - 1) / 3) - (a.year * 4LL + (a.month - 1) / 3);
        break;
    case Part::Month:
        r = (b.year * 12LL + b.month) - (a.year * 12LL + a.month);
        break;
    case Part::DayOfYear:
    case Part::Day:
    case Part::Weekday:
        r = db - da;
        break;
    case Part::Week:
        // Weeks change on Sunday. Day 0 is a Monday, so adding 1 puts each Sunday on a multiple of
        // 7: Saturday, day 5, gives 6 / 7 = 0 and Sunday, day 6, gives 7 / 7 = 1.
        r = floorDiv(db + 1, 7) - floorDiv(da + 1, 7);
        break;
    case Part::Hour:
        r = units(3600LL * 1000000000LL);
        break;
    case Part::Minute:
        r = units(60LL * 1000000000LL);
        break;
    case Part::Second:
        r = units(1000000000LL);
        break;
    case Part::Millisecond:
        r = units(1000000LL);
        break;
    case Part::Microsecond:
        r = units(1000LL);
        break;
    case Part::Nanosecond:
        r = units(1);
        break;
    case Part::Invalid:
        break;
    }
    // The result is typed int, so the count has to fit 32 bits. In milliseconds 24 days still fit,
    // with 2073600000, while 25 days give 2160000000 and fail.
    if (r > std::numeric_limits<int32_t>::max() || r < std::numeric_limits<int32_t>::min()) {
        fail(ctx,
             SqlError(535, 16, 0,
                      "The datediff function resulted in an overflow. The number of dateparts separating two "
                      "date/time instances is too large. Try to use datediff with a less precise datepart.",
                      ErrorScope::Statement));
        return;
    }
    sqlite3_result_int64(ctx, r);
}

// Answers 1 or 0 and never raises an error. Anything SQLite does not hold as text, NULL and
// numbers included, gives 0.
void fnIsDate(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT)
        return sqlite3_result_int(ctx, 0);
    DateTimeValue d;
    const std::string s = trimBlanks(textOf(argv[0]));
    // Text counts as a date only if it also fits datetime, so one that parses but lies outside
    // that type's range gives 0. The tests run from left to right, and normalizeDateTime needs the
    // d that parseDateTime filled in.
    bool ok =
        !s.empty() && parseDateTime(s, orderOf(ctx), d) && normalizeDateTime(d, makeType(SqlType::DateTime));
    sqlite3_result_int(ctx, ok);
}

} // namespace

// The names and argument counts here must match the calls that the translate functions above write
// into the SQL, or SQLite will not find the function.
void registerDateFunctions(sqlite3 *db, FunctionHost *host)
{
    registerAll(db, host,
                {
                    {"zd_datepart", 2, true, fnDatePart},
                    {"zd_datename", 2, true, fnDateName},
                    {"zd_dateadd", 4, true, fnDateAdd},
                    {"zd_datediff", 3, true, fnDateDiff},
                    {"zd_datetrunc", 3, true, fnDateTrunc},
                    {"zd_isdate", 1, true, fnIsDate},
                });
}

} // namespace sql
} // namespace devserver
