/*
 * Converts literal text to scaled integers and calendar fields, and those to the day and tick
 * counts of the wire types and back. Decimals are handled as a digit string plus a power of ten,
 * so no floating point is involved. Date-times pass through DateTimeParts: the parsers check the
 * ranges, and the conversions after them rely on that. The day arithmetic of both date-time types
 * goes through daysFromCivil and civilFromDays, which count from 0001-01-01.
 */
#include "literals.h"

#include <cstdio>

namespace devserver::tds {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool leapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m)
{
    // The table is indexed by m - 1, so callers must have checked that m is 1 to 12.
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// The result fits 32 bits up to n = 9; the scales used here need at most 7.
constexpr uint32_t pow10u32(int n)
{
    uint32_t v = 1;
    for (int i = 0; i < n; ++i)
        v *= 10;
    return v;
}

constexpr uint64_t SecondsPerDay = 86400;
constexpr uint32_t TicksPerDay = 300u * 86400u;

// Reads 1 to maxDigits digits at text[pos].
bool number(std::string_view text, size_t &pos, int minDigits, int maxDigits, int &value)
{
    // Digits beyond maxDigits stay unread for the caller to trip over. On failure pos has already
    // moved past the digits that were read. With at most 8 digits asked for, value cannot
    // overflow.
    int n = 0;
    value = 0;
    while (pos < text.size() && isDigit(text[pos]) && n < maxDigits) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++n;
    }
    return n >= minDigits;
}

// Leaves pos behind the last character it used and does not judge what follows; parseDateTime
// rejects leftovers. The time fields of out are written only on success, and its date fields are
// not touched.
bool parseTime(std::string_view text, size_t &pos, DateTimeParts &out)
{
    int h = 0, m = 0, s = 0;
    if (!number(text, pos, 1, 2, h) || pos >= text.size() || text[pos] != ':')
        return false;
    ++pos;
    if (!number(text, pos, 2, 2, m))
        return false;
    uint32_t fraction = 0;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!number(text, pos, 2, 2, s))
            return false;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            int digits = 0;
            bool roundUp = false;
            // Seven digits fill the 100 ns fraction, the eighth rounds it and the rest are
            // skipped: .12345678 becomes 1234568.
            while (pos < text.size() && isDigit(text[pos])) {
                if (digits < 7)
                    fraction = fraction * 10 + uint32_t(text[pos] - '0');
                else if (digits == 7)
                    roundUp = text[pos] >= '5';
                ++digits;
                ++pos;
            }
            // Short fractions are scaled up to seven digits, so .5 becomes 5000000.
            for (int d = digits; d < 7; ++d)
                fraction *= 10;
            // A fraction of 9999999 is not rounded up, since that would have to carry into the
            // seconds.
            if (roundUp && fraction < 9999999)
                ++fraction;
        }
    }
    // 12-hour clock suffixes, as SQL Server accepts them.
    size_t p = pos;
    while (p < text.size() && isSpace(text[p]))
        ++p;
    // pos moves past the blanks only when a suffix follows them; otherwise they are left to the
    // caller.
    if (p + 1 < text.size() && (text[p + 1] == 'M' || text[p + 1] == 'm')) {
        const char c = text[p];
        if (c == 'A' || c == 'a' || c == 'P' || c == 'p') {
            if (h < 1 || h > 12)
                return false;
            // The modulo handles twelve o'clock: 12 AM gives 0, 12 PM gives 12 and 3 PM gives 15.
            h = (h % 12) + ((c == 'P' || c == 'p') ? 12 : 0);
            pos = p + 2;
        }
    }
    if (h > 23 || m > 59 || s > 59)
        return false;
    out.hour = h;
    out.minute = m;
    out.second = s;
    out.fraction = fraction;
    return true;
}

} // namespace

// n may be at most 38: 10^38 still fits 128 bits, 10^39 does not.
UInt128 pow10u128(int n)
{
    UInt128 v = 1;
    for (int i = 0; i < n; ++i)
        v *= 10;
    return v;
}

// The value is digits * 10^exponent, and shift says how far that is from the wanted scale. "1e3"
// at scale 2 gives shift 5 and magnitude 100000; "-123.456" gives digits 123456, exponent -3 and
// shift -1, so five digits are kept and the 6 rounds them to 12346. On failure out is unchanged.
bool parseDecimal(std::string_view text, int scale, DecimalValue &out)
{
    size_t pos = 0;
    while (pos < text.size() && isSpace(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
        negative = text[pos++] == '-';
    std::string digits;
    int exponent = 0;
    bool any = false, point = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (isDigit(c)) {
            any = true;
            // Leading zeros are dropped so that the 38-digit limit counts significant digits, but
            // those after the point still lower the exponent: 0.001 becomes "1" with exponent -3.
            if (!(digits.empty() && c == '0'))
                digits.push_back(c);
            if (point)
                --exponent;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any)
        return false;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool expNegative = false;
        if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
            expNegative = text[pos++] == '-';
        int e = 0;
        if (!number(text, pos, 1, 4, e))
            return false;
        exponent += expNegative ? -e : e;
    }
    while (pos < text.size() && isSpace(text[pos]))
        ++pos;
    if (pos != text.size())
        return false;

    // Zero is settled before the range checks, so "0e9999" is accepted whatever its exponent.
    if (digits.empty()) {
        out = DecimalValue{};
        return true;
    }
    const int shift = exponent + scale;
    UInt128 magnitude = 0;
    if (shift >= 0) {
        // Checked before multiplying, so that neither the magnitude nor the power of ten can
        // overflow.
        if (int(digits.size()) + shift > 38)
            return false;
        for (char c : digits)
            magnitude = magnitude * 10 + UInt128(c - '0');
        magnitude *= pow10u128(shift);
    } else {
        // keep is how many leading digits survive. At 0 the first digit alone decides the
        // rounding, so 0.5 at scale 0 becomes 1; below 0 the value is too small to round up, so
        // 0.05 becomes 0.
        const int keep = int(digits.size()) + shift;
        if (keep > 38)
            return false;
        for (int i = 0; i < keep; ++i)
            magnitude = magnitude * 10 + UInt128(digits[size_t(i)] - '0');
        if (keep >= 0 && size_t(keep) < digits.size() && digits[size_t(keep)] >= '5')
            magnitude += 1;
        // Rounding can add a digit: 38 nines followed by a 5 become 10^38, which no longer fits.
        if (magnitude >= pow10u128(38))
            return false;
    }
    // A negative number that rounds to nothing, such as -0.001 at scale 2, loses its sign.
    out.negative = negative && magnitude != 0;
    out.magnitude = magnitude;
    return true;
}

std::string formatDecimal(const DecimalValue &value, int scale)
{
    std::string digits;
    UInt128 m = value.magnitude;
    do {
        digits.insert(digits.begin(), char('0' + int(m % 10)));
        m /= 10;
    } while (m != 0);
    // Pads until a digit stands before the point: magnitude 5 at scale 2 goes from "5" to "005" to
    // "0.05".
    while (int(digits.size()) <= scale)
        digits.insert(digits.begin(), '0');
    if (scale > 0)
        digits.insert(digits.end() - scale, '.');
    if (value.negative)
        digits.insert(digits.begin(), '-');
    return digits;
}

int decimalMagnitudeBytes(int precision)
{
    // Each limit is the most digits that fit the size: 9 in 32 bits, 19 in 64, 28 in 96 and 38 in
    // 128.
    if (precision <= 9)
        return 4;
    if (precision <= 19)
        return 8;
    if (precision <= 28)
        return 12;
    return 16;
}

namespace {

// "yyyy-mm-dd hh:mm:ss" or "yyyy-mm-dd hh:mm:ss.fff", the form the SQL side keeps date-times in,
// read without the general parser's scanning. False when the text has another form or a field
// out of range; the general parser then decides.
bool parseCanonicalDateTime(std::string_view text, DateTimeParts &out)
{
    const size_t n = text.size();
    // The length is checked first because the fixed positions below are read without further
    // bounds checks.
    if (n != 19 && n != 23)
        return false;
    const char *t = text.data();
    if (t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':' ||
        (n == 23 && t[19] != '.'))
        return false;
    bool digits = true;
    const auto digit = [&](size_t i) {
        // The subtraction is unsigned, so characters below '0' wrap to large values and one
        // comparison catches both sides.
        const unsigned d = unsigned(uint8_t(t[i])) - unsigned('0');
        digits = digits && d <= 9;
        return int(d);
    };
    const auto two = [&](size_t i) { return digit(i) * 10 + digit(i + 1); };
    const int year = two(0) * 100 + two(2);
    const int month = two(5), day = two(8), hour = two(11), minute = two(14), second = two(17);
    const int milliseconds = n == 23 ? digit(20) * 100 + two(21) : 0;
    // digits is tested first, as the fields are meaningless if a non-digit was read, and the month
    // before daysInMonth uses it as an index.
    if (!digits || year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59)
        return false;
    out.year = year;
    out.month = month;
    out.day = day;
    out.hour = hour;
    out.minute = minute;
    out.second = second;
    out.fraction = uint32_t(milliseconds) * 10000u;
    return true;
}

} // namespace

bool parseDateTime(std::string_view text, DateTimeParts &out)
{
    if (parseCanonicalDateTime(text, out))
        return true;
    size_t pos = 0;
    while (pos < text.size() && isSpace(text[pos]))
        ++pos;
    // Parsing goes into a local so that out changes only on success. Its defaults supply
    // 1900-01-01 for a time alone and midnight for a date alone.
    DateTimeParts parts;
    size_t digitsAhead = 0;
    while (pos + digitsAhead < text.size() && isDigit(text[pos + digitsAhead]))
        ++digitsAhead;
    bool haveDate = false;
    // The length of the first run of digits picks the form: eight are a date without separators,
    // four before '-' or '/' a year, and anything else must be a time.
    if (digitsAhead == 8) {
        int v = 0;
        number(text, pos, 8, 8, v);
        parts.year = v / 10000;
        parts.month = (v / 100) % 100;
        parts.day = v % 100;
        haveDate = true;
    } else if (digitsAhead == 4 && pos + 4 < text.size() && (text[pos + 4] == '-' || text[pos + 4] == '/')) {
        const char separator = text[pos + 4];
        number(text, pos, 4, 4, parts.year);
        ++pos;
        if (!number(text, pos, 1, 2, parts.month) || pos >= text.size() || text[pos] != separator)
            return false;
        ++pos;
        if (!number(text, pos, 1, 2, parts.day))
            return false;
        haveDate = true;
    }
    if (haveDate) {
        if (parts.year < 1 || parts.year > 9999 || parts.month < 1 || parts.month > 12 || parts.day < 1 ||
            parts.day > daysInMonth(parts.year, parts.month))
            return false;
        if (pos < text.size() && (text[pos] == 'T' || isSpace(text[pos]))) {
            size_t p = pos + 1;
            while (p < text.size() && isSpace(text[p]))
                ++p;
            // With only blanks after the date, pos stays put and the final skip accepts them; a T
            // with nothing behind it is left over and rejected.
            if (p < text.size()) {
                pos = p;
                if (!parseTime(text, pos, parts))
                    return false;
            }
        }
    } else if (!parseTime(text, pos, parts)) {
        return false;
    }
    while (pos < text.size() && isSpace(text[pos]))
        ++pos;
    if (pos != text.size())
        return false;
    out = parts;
    return true;
}

std::string formatDateTime(const DateTimeParts &p, int fractionDigits)
{
    char buffer[40];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day,
                          p.hour, p.minute, p.second);
    std::string text(buffer, size_t(n));
    if (fractionDigits > 0) {
        char fraction[8];
        // The fraction is written with all seven digits and then cut, not rounded: 1239999 with
        // three digits gives .123.
        std::snprintf(fraction, sizeof fraction, "%07u", unsigned(p.fraction % 10000000u));
        text.push_back('.');
        text.append(fraction, size_t(fractionDigits > 7 ? 7 : fractionDigits));
    }
    return text;
}

int64_t daysFromCivil(int year, int month, int day)
{
    static constexpr int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int64_t y = year - 1;
    // Counts the full years before this one, with their leap days. For 1900-01-01, y is 1899 and
    // the sum is 693135 + 474 - 18 + 4 = 693595.
    int64_t days = 365 * y + y / 4 - y / 100 + y / 400;
    days += before[month - 1] + (month > 2 && leapYear(year) ? 1 : 0);
    return days + day - 1;
}

// Peels off whole cycles of 400, 100, 4 and 1 years (146097, 36524, 1461 and 365 days), then walks
// the months. Negative day counts give 0001-01-01.
void civilFromDays(int64_t days, int &year, int &month, int &day)
{
    if (days < 0)
        days = 0;
    int64_t n = days;
    const int64_t q400 = n / 146097;
    n %= 146097;
    int64_t q100 = n / 36524;
    // The last day of a 400-year cycle, n = 146096, divides to 4; the cap keeps it on 31 December
    // instead of starting the next year.
    if (q100 > 3)
        q100 = 3;
    n -= q100 * 36524;
    const int64_t q4 = n / 1461;
    n %= 1461;
    int64_t q1 = n / 365;
    // The same for the last day of a leap year: day 1460 gives 4, is capped to 3 and ends as 31
    // December of year 4.
    if (q1 > 3)
        q1 = 3;
    n -= q1 * 365;
    year = int(400 * q400 + 100 * q100 + 4 * q4 + q1 + 1);
    month = 1;
    while (n >= daysInMonth(year, month)) {
        n -= daysInMonth(year, month);
        ++month;
    }
    day = int(n) + 1;
}

void toDateTime(const DateTimeParts &p, int32_t &days, uint32_t &ticks)
{
    int64_t d = daysFromCivil(p.year, p.month, p.day) - daysFromCivil(1900, 1, 1);
    uint64_t t = (uint64_t(p.hour) * 3600 + uint64_t(p.minute) * 60 + uint64_t(p.second)) * 300 +
                 (uint64_t(p.fraction) * 3 + 50000) / 100000;
    // Rounding can reach midnight: 23:59:59.999 becomes tick 25920000, which is tick 0 of the next
    // day.
    if (t >= TicksPerDay) {
        t -= TicksPerDay;
        ++d;
    }
    days = int32_t(d);
    ticks = uint32_t(t);
}

DateTimeParts fromDateTime(int32_t days, uint32_t ticks)
{
    DateTimeParts p;
    civilFromDays(daysFromCivil(1900, 1, 1) + days, p.year, p.month, p.day);
    // Ticks past the end of a day wrap without moving the date, which keeps the hour below 24.
    ticks %= TicksPerDay;
    const uint32_t seconds = ticks / 300;
    const uint32_t rest = ticks % 300;
    p.hour = int(seconds / 3600);
    p.minute = int((seconds / 60) % 60);
    p.second = int(seconds % 60);
    // SQL Server shows 1/300 s as whole milliseconds: .000, .003, .007, .010, ...
    p.fraction = ((rest * 10 + 1) / 3) * 10000;
    return p;
}

// scale must be 0 to 7. At scale 3 the unit is 10000, so a fraction of 1234567 becomes 123; at
// scale 7 it is 1 and nothing is rounded.
void toDateTime2(const DateTimeParts &p, int scale, uint64_t &time, uint32_t &days)
{
    const uint64_t unit = pow10u32(7 - scale);
    const uint64_t perSecond = pow10u32(scale);
    int64_t d = daysFromCivil(p.year, p.month, p.day);
    uint64_t t = (uint64_t(p.hour) * 3600 + uint64_t(p.minute) * 60 + uint64_t(p.second)) * perSecond +
                 (uint64_t(p.fraction) + unit / 2) / unit;
    // As in toDateTime, 23:59:59.9999999 at scale 3 rounds up to midnight of the next day.
    if (t >= SecondsPerDay * perSecond) {
        t -= SecondsPerDay * perSecond;
        ++d;
    }
    time = t;
    days = uint32_t(d);
}

DateTimeParts fromDateTime2(uint64_t time, uint32_t days, int scale)
{
    DateTimeParts p;
    civilFromDays(days, p.year, p.month, p.day);
    const uint64_t perSecond = pow10u32(scale);
    uint64_t seconds = time / perSecond;
    // A time of a day or more wraps and leaves the date as it is.
    if (seconds >= SecondsPerDay)
        seconds %= SecondsPerDay;
    p.hour = int(seconds / 3600);
    p.minute = int((seconds / 60) % 60);
    p.second = int(seconds % 60);
    p.fraction = uint32_t((time % perSecond) * pow10u32(7 - scale));
    return p;
}

int timeBytes(int scale)
{
    // A day has 8640000 units at scale 2, which fit 24 bits; 864000000 at scale 4 fit 32, and
    // 864000000000 at scale 7 fit 40.
    if (scale <= 2)
        return 3;
    if (scale <= 4)
        return 4;
    return 5;
}

} // namespace devserver::tds
