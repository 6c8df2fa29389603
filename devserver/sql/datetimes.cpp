/*
 * Converts dates and times between text, a DateTimeValue of separate fields, and a pair of day
 * number and nanoseconds of the day. Parsing walks a Scanner over the text, picks a date form from
 * the leading digits and the character after them, then hands the rest to the time parser.
 * Rounding goes through the day number pair and back, so that a time rounded up to midnight moves
 * the date as well. Parsing does not round to a type and formatting cuts digits off, so a value
 * should be normalized for its type between the two.
 */
#include "datetimes.h"

#include "sqltypes.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace devserver::sql {

// The count goes by eras of 400 years, which have 146097 days each. For 1970-01-01 the March-based
// year is 1969, so era is 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
int64_t daysFromCivil(int y, int m, int d)
{
    // Days since 1970-01-01 of the proleptic Gregorian calendar (the year starts in March).
    y -= m <= 2;
    // Subtracting 399 turns the truncating division into a floor for negative years, which keeps
    // yoe in 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Counted from March, month lengths repeat in groups of five months with 153 days, so the
    // integer division yields the days before the month. The leap day falls at the end of the year
    // and needs no special case.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, with the same eras and the same year starting in March.
void civilFromDays(int64_t z, int &y, int &m, int &d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The corrections take out leap days before dividing by 365. Day 1460 is the 29 February that
    // ends the fourth year: (1460 - 1) / 365 gives year 3, where a plain division would give 4.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp is 0 for March and 11 for February. January and February belong to the March-based year
    // before, so the next line adds one to the year for them.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Day 0 of the server's day numbers, which is -25567 when counted from 1970.
const int64_t kDay1900 = daysFromCivil(1900, 1, 1);
constexpr int64_t kNanosPerDay = 86400LL * 1000000000LL;

// The month must be 1 to 12, since it indexes the table; validDate tests that first.
int daysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return days[m - 1];
}

// Lower case, because monthFromName compares them with a lowered word. The capitalized list below
// is for output.
const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                               "jul", "aug", "sep", "oct", "nov", "dec"};
const char *const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over text it does not own, so the text must outlive it. The methods move forward or
// stay; a caller that wants to go back saves pos and restores it.
struct Scanner
{
    std::string_view s;
    size_t pos = 0;

    void blanks()
    {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t'))
            ++pos;
    }
    bool atEnd() const { return pos >= s.size(); }
    // Gives a null character at the end, so callers can compare without testing for the end first.
    char peek() const { return pos < s.size() ? s[pos] : '\0'; }
    bool digit() const { return pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; }
    // Reads digits; returns the count read.
    int number(int64_t &value, int maxDigits = 9)
    {
        // The value is 0 when no digit stands here, so callers must test the returned count to
        // tell that from a real zero. With the default limit of nine digits the value still fits
        // an int.
        value = 0;
        int n = 0;
        while (digit() && n < maxDigits) {
            value = value * 10 + (s[pos++] - '0');
            ++n;
        }
        return n;
    }
    bool eat(char c)
    {
        if (peek() == c) {
            ++pos;
            return true;
        }
        return false;
    }
};

// hh:mm[:ss[.fffffff]] [AM|PM]
bool parseTime(Scanner &sc, DateTimeValue &v)
{
    // v.nanos is set before the last checks, so on failure v may be partly changed. parseDateTime
    // passes its own local value for this reason.
    int64_t h = 0, mi = 0, se = 0;
    if (sc.number(h, 2) == 0)
        return false;
    bool pmFlag = false;
    bool amFlag = false;
    // Skips blanks and takes an optional marker in either case. Without a marker the blanks stay
    // consumed, which is harmless as the caller skips blanks next.
    auto ampm = [&]() {
        sc.blanks();
        if (sc.pos + 1 < sc.s.size()) {
            const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(sc.s[sc.pos])));
            const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(sc.s[sc.pos + 1])));
            if ((a == 'a' || a == 'p') && b == 'm') {
                sc.pos += 2;
                (a == 'p' ? pmFlag : amFlag) = true;
            }
        }
    };
    // An hour without minutes needs a marker: "2024-05-01 5 PM" is accepted, "2024-05-01 5" is
    // not.
    if (!sc.eat(':')) {
        ampm();
        if (!pmFlag && !amFlag)
            return false;
    } else {
        if (sc.number(mi, 2) == 0)
            return false;
        if (sc.eat(':')) {
            if (sc.number(se, 2) == 0)
                return false;
            if (sc.eat('.') || sc.eat(':')) {
                int64_t frac = 0;
                const size_t start = sc.pos;
                int digits = sc.number(frac, 9);
                while (sc.digit())
                    ++sc.pos; // digits beyond nanoseconds are dropped
                if (digits == 0 && sc.pos == start)
                    return false;
                int64_t nanos = frac;
                // Scales the digits read to nanoseconds: "123" gives 123 with three digits, and
                // six multiplications make it 123000000.
                for (int i = digits; i < 9; ++i)
                    nanos *= 10;
                v.nanos = nanos;
            }
        }
        ampm();
    }
    // On the 12-hour clock 12 AM is hour 0, 12 PM stays 12 and 1 PM becomes 13. Hours 0 and 13
    // with a marker are refused.
    if (pmFlag || amFlag) {
        if (h < 1 || h > 12)
            return false;
        if (pmFlag && h != 12)
            h += 12;
        if (amFlag && h == 12)
            h = 0;
    }
    if (h > 23 || mi > 59 || se > 59)
        return false;
    v.hour = static_cast<int>(h);
    v.minute = static_cast<int>(mi);
    v.second = static_cast<int>(se);
    return true;
}

// Returns 1 to 12, or 0 with the position restored. The whole run of letters must match a short or
// full name, so "sept" is refused.
int monthFromName(Scanner &sc)
{
    const size_t start = sc.pos;
    while (sc.pos < sc.s.size() && std::isalpha(static_cast<unsigned char>(sc.s[sc.pos])))
        ++sc.pos;
    const std::string word = lower(sc.s.substr(start, sc.pos - start));
    if (word.size() < 3) {
        sc.pos = start;
        return 0;
    }
    static const char *const full[] = {"january", "february", "march",     "april",   "may",      "june",
                                       "july",    "august",   "september", "october", "november", "december"};
    for (int i = 0; i < 12; ++i) {
        if (word == kMonths[i] || word == full[i])
            return i + 1;
    }
    sc.pos = start;
    return 0;
}

// The order of the tests matters: the month is known to be in range before daysInMonth uses it as
// an index.
bool validDate(int y, int m, int d)
{
    return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m);
}

} // namespace

// Returns true only if the whole text was used up. out is written just on success, so a failed
// parse leaves the caller's value alone.
bool parseDateTime(std::string_view text, DateOrder order, DateTimeValue &out)
{
    Scanner sc{text};
    DateTimeValue v;
    sc.blanks();
    if (sc.atEnd()) {
        out = v; // an empty text is 1900-01-01
        return true;
    }
    const size_t start = sc.pos;
    int64_t a = 0;
    int na = sc.number(a, 9);
    bool haveDate = false;
    // The digits were the hour, so the scanner goes back and parseTime reads them again. The date
    // stays at the default 1900-01-01.
    if (na > 0 && sc.peek() == ':') {
        // A time only.
        sc.pos = start;
    } else if (na == 8 && (sc.atEnd() || sc.peek() == ' ' || sc.peek() == 'T')) {
        // yyyymmdd
        const int y = static_cast<int>(a / 10000), m = static_cast<int>(a / 100 % 100),
                  d = static_cast<int>(a % 100);
        if (!validDate(y, m, d))
            return false;
        v.year = y;
        v.month = m;
        v.day = d;
        haveDate = true;
    } else if (na == 4 && (sc.peek() == '-' || sc.peek() == '/' || sc.peek() == '.')) {
        // yyyy-mm-dd (ISO order whatever the DATEFORMAT says, for dashes and slashes alike)
        const char sep = sc.s[sc.pos++];
        int64_t m = 0, d = 0;
        if (sc.number(m, 2) == 0 || !sc.eat(sep) || sc.number(d, 2) == 0)
            return false;
        // Under YDM, slashes and dots mean year, day, month, while dashes keep the month first:
        // 2024/05/01 is 5 January, but 2024-05-01 is 1 May.
        if (order == DateOrder::YDM && sep != '-')
            std::swap(m, d);
        if (!validDate(static_cast<int>(a), static_cast<int>(m), static_cast<int>(d)))
            return false;
        v.year = static_cast<int>(a);
        v.month = static_cast<int>(m);
        v.day = static_cast<int>(d);
        haveDate = true;
    } else if (na > 0 && na <= 2 && (sc.peek() == '/' || sc.peek() == '-' || sc.peek() == '.')) {
        const char sep = sc.s[sc.pos++];
        int64_t b = 0, c = 0;
        int nc = 0;
        // Both separators must be the same character, so "1/5-2024" fails.
        if (sc.number(b, 2) == 0 || !sc.eat(sep) || (nc = sc.number(c, 4)) == 0)
            return false;
        int64_t y, m, d;
        switch (order) {
        case DateOrder::DMY:
            d = a;
            m = b;
            y = c;
            break;
        case DateOrder::YMD:
            y = a;
            m = b;
            d = c;
            break;
        case DateOrder::YDM:
            y = a;
            d = b;
            m = c;
            break;
        case DateOrder::MYD:
            m = a;
            y = b;
            d = c;
            break;
        case DateOrder::DYM:
            d = a;
            y = b;
            m = c;
            break;
        default:
            m = a;
            d = b;
            y = c;
            break;
        }
        // With the year last, one or two digits land in 1950 to 2049: 49 becomes 2049 and 50
        // becomes 1950.
        if (nc <= 2 && (order == DateOrder::MDY || order == DateOrder::DMY))
            y += y < 50 ? 2000 : 1900;
        if (!validDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)))
            return false;
        v.year = static_cast<int>(y);
        v.month = static_cast<int>(m);
        v.day = static_cast<int>(d);
        haveDate = true;
    } else if (na == 0) {
        // "May 1 2024" / "May 1, 2024"
        const int m = monthFromName(sc);
        if (m == 0)
            return false;
        sc.blanks();
        int64_t d = 0, y = 0;
        if (sc.number(d, 2) == 0)
            return false;
        // The comma is optional, so the result is not tested.
        sc.eat(',');
        sc.blanks();
        if (sc.number(y, 4) != 4)
            return false;
        if (!validDate(static_cast<int>(y), m, static_cast<int>(d)))
            return false;
        v.year = static_cast<int>(y);
        v.month = m;
        v.day = static_cast<int>(d);
        haveDate = true;
    } else if (na > 0 && na <= 2 && sc.peek() == ' ') {
        // "1 May 2024"
        sc.blanks();
        const int m = monthFromName(sc);
        if (m == 0)
            return false;
        sc.blanks();
        int64_t y = 0;
        if (sc.number(y, 4) != 4 || !validDate(static_cast<int>(y), m, static_cast<int>(a)))
            return false;
        v.year = static_cast<int>(y);
        v.month = m;
        v.day = static_cast<int>(a);
        haveDate = true;
    } else {
        return false;
    }
    if (haveDate) {
        if (sc.peek() == 'T' || sc.peek() == 't')
            ++sc.pos;
        else
            sc.blanks();
    }
    if (!sc.atEnd()) {
        if (!parseTime(sc, v))
            return false;
        sc.blanks();
        // A trailing Z is read over and the time is kept as written, with no shift of zone.
        if (sc.eat('Z') || sc.eat('z'))
            sc.blanks();
    }
    if (!sc.atEnd())
        return false;
    out = v;
    return true;
}

// On false, v is left as it was, since it is replaced only after the range check.
bool normalizeDateTime(DateTimeValue &v, const TypeInfo &type)
{
    int64_t day = dayNumber(v);
    int64_t nanos = nanosOfDay(v);
    if (type.type == SqlType::DateTime) {
        // Ticks of 1/300 s, rounded.
        const int64_t ms = (nanos + 500000) / 1000000;
        // 5 ms gives (15 + 5) / 10 = 2 ticks, and (20 + 1) / 3 brings that back to 7 ms. 2 ms ends
        // as 3 ms, and 999 ms as a full second.
        const int64_t ticks = (ms * 3 + 5) / 10;  // ms * 0.3, rounded half up
        int64_t msRounded = (ticks * 10 + 1) / 3; // back to whole milliseconds
        nanos = msRounded * 1000000;
        // 23:59:59.999 rounds to a full day, which must become midnight of the next day. The range
        // check comes after this carry, so that time on 9999-12-31 is refused.
        if (nanos >= kNanosPerDay) {
            nanos -= kNanosPerDay;
            ++day;
        }
        if (day < daysFromCivil(1753, 1, 1) - kDay1900 || day > daysFromCivil(9999, 12, 31) - kDay1900)
            return false;
    } else {
        // The unit is the size of the last kept digit in nanoseconds: 100 for scale 7, 1000000000
        // for scale 0. Adding half of it before the division rounds half up.
        int64_t unit = 1;
        for (int i = type.scale; i < 9; ++i)
            unit *= 10;
        nanos = (nanos + unit / 2) / unit * unit;
        if (nanos >= kNanosPerDay) {
            nanos -= kNanosPerDay;
            ++day;
        }
        if (day > daysFromCivil(9999, 12, 31) - kDay1900)
            return false;
    }
    v = fromDayNumber(day, nanos);
    return true;
}

int64_t dayNumber(const DateTimeValue &v)
{
    return daysFromCivil(v.year, v.month, v.day) - kDay1900;
}

// The 60LL factors make the sum 64 bits wide, as the nanoseconds of a day do not fit 32 bits.
int64_t nanosOfDay(const DateTimeValue &v)
{
    return ((v.hour * 60LL + v.minute) * 60LL + v.second) * 1000000000LL + v.nanos;
}

// Takes nanoseconds outside one day and carries them into the date, so day 0 with -1 gives
// 1899-12-31 23:59:59.999999999. Negative amounts are raised one day per pass.
DateTimeValue fromDayNumber(int64_t days, int64_t nanos)
{
    while (nanos < 0) {
        nanos += kNanosPerDay;
        --days;
    }
    days += nanos / kNanosPerDay;
    nanos %= kNanosPerDay;
    DateTimeValue v;
    civilFromDays(days + kDay1900, v.year, v.month, v.day);
    int64_t secs = nanos / 1000000000LL;
    v.nanos = nanos % 1000000000LL;
    v.hour = static_cast<int>(secs / 3600);
    v.minute = static_cast<int>(secs / 60 % 60);
    v.second = static_cast<int>(secs % 60);
    return v;
}

std::string formatDateTime(const DateTimeValue &v, const TypeInfo &type)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day, v.hour, v.minute,
                  v.second);
    std::string out = buf;
    const int digits = type.type == SqlType::DateTime ? 3 : type.scale;
    if (digits > 0) {
        // All nine digits are printed with leading zeros and the first ones kept, so the fraction
        // is cut, not rounded. The scale must not exceed nine.
        std::snprintf(buf, sizeof buf, "%09lld", static_cast<long long>(v.nanos));
        out += '.';
        out.append(buf, static_cast<size_t>(digits));
    }
    return out;
}

std::string formatDateTimeStyle(const DateTimeValue &v, int style, const TypeInfo &type)
{
    char buf[64];
    char ms[16];
    std::snprintf(ms, sizeof ms, "%03lld", static_cast<long long>(v.nanos / 1000000));
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const int h12 = v.hour % 12 == 0 ? 12 : v.hour % 12;
    const char *ampm = v.hour < 12 ? "AM" : "PM";
    switch (style) {
    case 101:
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", v.month, v.day, v.year);
        break;
    case 1:
        std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", v.month, v.day, v.year % 100);
        break;
    case 102:
        std::snprintf(buf, sizeof buf, "%04d.%02d.%02d", v.year, v.month, v.day);
        break;
    case 103:
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", v.day, v.month, v.year);
        break;
    case 104:
        std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", v.day, v.month, v.year);
        break;
    case 105:
        std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", v.day, v.month, v.year);
        break;
    case 8:
    case 108:
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", v.hour, v.minute, v.second);
        break;
    case 110:
        std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", v.month, v.day, v.year);
        break;
    case 111:
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", v.year, v.month, v.day);
        break;
    case 12:
        std::snprintf(buf, sizeof buf, "%02d%02d%02d", v.year % 100, v.month, v.day);
        break;
    case 112:
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", v.year, v.month, v.day);
        break;
    case 20:
    case 120:
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day, v.hour,
                      v.minute, v.second);
        break;
    case 23:
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", v.year, v.month, v.day);
        break;
    case 21:
    case 25:
    case 121:
        // datetime2 shows as many digits as its scale; other types get three digits of
        // milliseconds here.
        if (type.type == SqlType::DateTime2)
            return formatDateTime(v, type);
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%s", v.year, v.month, v.day, v.hour,
                      v.minute, v.second, ms);
        break;
    case 126: {
        std::string s = formatDateTime(v, type);
        // Index 10 is the blank after the ten characters of yyyy-mm-dd, which holds for years of
        // four digits.
        s[10] = 'T';
        return s;
    }
    default:
        // Styles without a case of their own also end here. The month must be 1 to 12 to index the
        // names. The padding gives "May  1 2024  1:45PM".
        std::snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d%s", kMonthNames[v.month - 1], v.day, v.year, h12,
                      v.minute, ampm);
        break;
    }
    return buf;
}

DateTimeValue nowLocal()
{
    return localDateTime(std::chrono::system_clock::now());
}

DateTimeValue localDateTime(std::chrono::system_clock::time_point t)
{
    // The clock is cut to microseconds, so nanos ends up a multiple of 1000.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(micros / 1000000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    DateTimeValue v;
    // std::tm counts years from 1900 and months from 0.
    v.year = tm.tm_year + 1900;
    v.month = tm.tm_mon + 1;
    v.day = tm.tm_mday;
    v.hour = tm.tm_hour;
    v.minute = tm.tm_min;
    v.second = tm.tm_sec;
    v.nanos = (micros % 1000000) * 1000;
    return v;
}

} // namespace devserver::sql
