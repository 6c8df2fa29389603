// FORMAT: numbers and dates written by .NET format strings, as SQL Server's FORMAT writes them for
// the en-US culture (the culture argument is read as en-US whatever it names). A format string
// the runtime refuses gives NULL, as SQL Server gives it.

#include "builtins_p.h"
#include "collation.h"
#include "functions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

namespace devserver {

using namespace sql;

// The kind is settled here from the declared type, which SQLite does not carry to run time: it
// tells fnFormat whether to read a number or a date, and standardNumber whether D and X are
// allowed. A NULL literal of any other type passes as kind 0, since fnFormat answers NULL before
// it looks at the kind. The first two arguments are read without counting them, so the caller has
// to supply both.
Sql sql::translateFormat(FunctionCall &call)
{
    const std::vector<Sql> &a = call.args;
    const Sql &value = a[0];
    int kind = 0; // 0 a whole number, 1 any other number, 2 a date
    if (isIntegerType(value.type.type))
        kind = 0;
    else if (isNumericType(value.type.type))
        kind = 1;
    else if (isDateTimeType(value.type.type))
        kind = 2;
    else if (!value.nullLiteral)
        throw SqlError(8116, 16, 1,
                       "Argument data type " + baseTypeName(value.type.type) +
                           " is invalid for argument 1 of format function.",
                       ErrorScope::Compile);
    std::string args = value.text + ", " + asText(a[1]).text + ", " + std::to_string(kind);
    // SQLite may hand a decimal back as a real, which has lost its scale. With the scale as fourth
    // argument fnFormat prints that many places, so 12.3 of scale 2 is read as 12.30.
    if (value.type.type == SqlType::Decimal || value.type.type == SqlType::Numeric)
        args += ", " + std::to_string(value.type.scale);
    return typed(textType(4000), "zd_format(" + args + ")");
}

namespace sql {
namespace {

// Indexed by month - 1. The short names of MMM and ddd are the first three letters of these
// entries.
const char *const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
// Sunday has to stay first: customDate computes its weekday index with Sunday as 0.
const char *const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// --- numbers ---

// The digits of a number, rounded half away from zero to `decimals` places.
struct Digits
{
    // False once rounding leaves nothing but zeros, so callers can write the sign without testing
    // for a negative zero.
    bool negative = false;
    std::string whole; // no leading zeros; empty for 0
    // Exactly as many digits as were asked for, trailing zeros included.
    std::string fraction;
};

// Every number format gets its digits here, so they all round alike: 2.345 at 2 places gives whole
// "2" and fraction "35". The value itself is left alone, because the rounding works on a copy.
Digits digitsOf(const DecimalText &d, int decimals)
{
    DecimalText r = d;
    roundDecimal(r, 38, decimals);
    Digits out;
    out.negative = r.negative;
    out.whole = r.intDigits;
    out.fraction = r.fracDigits;
    // Pads a short fraction, so 1.5 at 2 places gives "50" and callers can append it as it is.
    out.fraction.resize(static_cast<size_t>(decimals), '0');
    // -0.004 at 2 places is all zeros by now and must print as 0.00, not -0.00. The test has to
    // follow the rounding, as the unrounded value is not zero.
    if (out.whole.empty() && out.fraction.find_first_not_of('0') == std::string::npos)
        out.negative = false;
    return out;
}

std::string grouped(const std::string &whole)
{
    std::string out;
    const size_t n = whole.size();
    for (size_t i = 0; i < n; ++i) {
        out += whole[i];
        // A comma follows a digit when a multiple of three digits, but not zero, remains after it:
        // in 1234567 that is after the 1 (six left) and the 4 (three left), giving 1,234,567.
        if ((n - i - 1) % 3 == 0 && i + 1 < n)
            out += ',';
    }
    return out;
}

// One letter with an optional precision, where -1 means none was written and each letter picks its
// own default. `whole` says that the SQL type is an integer type, not that the value happens to
// have no fraction. An empty optional means the format is refused, which fnFormat turns into NULL.
std::optional<std::string> standardNumber(char letter, int precision, const DecimalText &value, bool whole)
{
    auto number = [&](int decimals, bool groups) {
        const Digits d = digitsOf(value, decimals);
        const std::string w = d.whole.empty() ? "0" : d.whole;
        return std::make_pair(d.negative, (groups ? grouped(w) : w) + (decimals ? "." + d.fraction : ""));
    };
    switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'N': {
        const auto [negative, text] = number(precision < 0 ? 2 : precision, true);
        return (negative ? "-" : "") + text;
    }
    case 'F': {
        const auto [negative, text] = number(precision < 0 ? 2 : precision, false);
        return (negative ? "-" : "") + text;
    }
    case 'C': {
        const auto [negative, text] = number(precision < 0 ? 2 : precision, true);
        // The parentheses replace the minus sign: -1234.5 gives ($1,234.50).
        return negative ? "($" + text + ")" : "$" + text;
    }
    case 'P': {
        DecimalText scaled = value;
        // Multiplies by 100 on the digits, without floating point: the first two fraction digits
        // move to the whole part. 0.1234 becomes 12.34; 0.5 has one digit to move, so one zero is
        // appended and it becomes 50.
        scaled.intDigits += scaled.fracDigits.substr(0, std::min<size_t>(2, scaled.fracDigits.size()));
        scaled.intDigits.append(2 - std::min<size_t>(2, value.fracDigits.size()), '0');
        scaled.fracDigits = value.fracDigits.size() > 2 ? value.fracDigits.substr(2) : std::string();
        // 0.05 has become "05" here. The leading zero has to go, because Digits promises none and
        // grouped() would count it as a digit.
        const size_t nz = scaled.intDigits.find_first_not_of('0');
        scaled.intDigits = nz == std::string::npos ? std::string() : scaled.intDigits.substr(nz);
        const Digits d = digitsOf(scaled, precision < 0 ? 2 : precision);
        const std::string w = d.whole.empty() ? "0" : d.whole;
        return (d.negative ? "-" : "") + grouped(w) + (d.fraction.empty() ? "" : "." + d.fraction) + " %";
    }
    case 'D': {
        if (!whole)
            return std::nullopt;
        const Digits d = digitsOf(value, 0);
        std::string w = d.whole.empty() ? "0" : d.whole;
        // The precision counts digits without the sign, so -5 under D3 gives -005.
        if (precision > 0 && static_cast<int>(w.size()) < precision)
            w.insert(0, static_cast<size_t>(precision) - w.size(), '0');
        return (d.negative ? "-" : "") + w;
    }
    case 'X': {
        if (!whole)
            return std::nullopt;
        const Digits d = digitsOf(value, 0);
        const long long n = d.whole.empty() ? 0 : std::stoll((d.negative ? "-" : "") + d.whole);
        char buf[32];
        // The case of the letter carries over to the digits: 255 is FF under X and ff under x.
        std::snprintf(buf, sizeof buf, std::isupper(static_cast<unsigned char>(letter)) ? "%llX" : "%llx",
                      static_cast<unsigned long long>(n));
        std::string w = buf;
        if (precision > 0 && static_cast<int>(w.size()) < precision)
            w.insert(0, static_cast<size_t>(precision) - w.size(), '0');
        return w;
    }
    case 'E': {
        const int decimals = precision < 0 ? 6 : precision;
        std::string all = value.intDigits + value.fracDigits;
        const size_t first = all.find_first_not_of('0');
        // The power of ten comes from where the first nonzero digit stands relative to the point.
        // 1234.5 has four whole digits and starts at index 0, so 4 - 0 - 1 = 3; 0.00123 has no
        // whole digits and starts at index 2, so 0 - 2 - 1 = -3. Zero has no such digit and takes
        // exponent 0.
        const int exponent = first == std::string::npos
                                 ? 0
                                 : static_cast<int>(value.intDigits.size()) - static_cast<int>(first) - 1;
        DecimalText mantissa;
        mantissa.negative = value.negative;
        if (first != std::string::npos) {
            // One digit before the point and all the others behind it, so digitsOf rounds at the
            // place the precision asks for.
            mantissa.intDigits = all.substr(first, 1);
            mantissa.fracDigits = all.substr(first + 1);
        }
        Digits d = digitsOf(mantissa, decimals);
        int e = exponent;
        if (d.whole.size() > 1) { // 9.99 rounded up to 10.0
            // The extra whole digit moves into the fraction, which is then cut back to its length,
            // and the exponent rises by one to keep the value: 9.99 at one place rounds to 10.0
            // and ends as 1.0 with the next exponent.
            d.fraction.insert(0, d.whole.substr(1));
            d.fraction.resize(static_cast<size_t>(decimals));
            d.whole = d.whole.substr(0, 1);
            ++e;
        }
        char exp[16];
        std::snprintf(exp, sizeof exp, "%c%c%03d",
                      std::isupper(static_cast<unsigned char>(letter)) ? 'E' : 'e', e < 0 ? '-' : '+',
                      e < 0 ? -e : e);
        return (d.negative ? "-" : "") + (d.whole.empty() ? std::string("0") : d.whole) +
               (decimals ? "." + d.fraction : "") + exp;
    }
    case 'G':
    case 'R': {
        // Asking for as many places as the value has means nothing is rounded; only the trailing
        // zeros go, so 12.500 gives 12.5 and 3.00 gives 3 without a point.
        Digits d = digitsOf(value, static_cast<int>(value.fracDigits.size()));
        while (!d.fraction.empty() && d.fraction.back() == '0')
            d.fraction.pop_back();
        return (d.negative ? "-" : "") + (d.whole.empty() ? std::string("0") : d.whole) +
               (d.fraction.empty() ? "" : "." + d.fraction);
    }
    default:
        return std::nullopt;
    }
}

// A custom format: 0 and # digit placeholders, one '.', ',' for groups, '%' to count in hundredths,
// quoted or escaped literals, up to three sections (positive;negative;zero).
std::optional<std::string> customNumber(const std::string &format, DecimalText value)
{
    // This first pass only finds the semicolons that separate sections. Escapes and quotes are
    // copied with their marks still on, because the second pass over the chosen section has to
    // recognise them again; a semicolon inside them does not split.
    std::vector<std::string> sections{std::string()};
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '\\' && i + 1 < format.size()) {
            sections.back() += format.substr(i, 2);
            ++i;
        } else if (c == '\'' || c == '"') {
            const size_t close = format.find(c, i + 1);
            // An unclosed quote runs to the end of the format. substr cuts the excess length, and
            // setting i to the end stops the loop.
            const size_t end = close == std::string::npos ? format.size() : close;
            sections.back() += format.substr(i, end - i + 1);
            i = end;
        } else if (c == ';') {
            sections.emplace_back();
        } else {
            sections.back() += c;
        }
    }
    const bool zero = value.intDigits.empty() && value.fracDigits.find_first_not_of('0') == std::string::npos;
    std::string pattern = sections[0];
    bool signInPattern = false;
    // Zero is tested first, then the sign. With an empty second section a negative value falls
    // back to the first section and gets its minus sign at the end.
    if (zero && sections.size() > 2)
        pattern = sections[2];
    else if (value.negative && sections.size() > 1 && !sections[1].empty()) {
        pattern = sections[1];
        // A section of its own for negatives says how they look, so no minus is added: -2.5 under
        // 0.0;(0.0) gives (2.5).
        signInPattern = true;
    }
    // Where the placeholders are.
    struct Part
    {
        char kind; // '0', '#', 'L' literal
        std::string text;
    };
    // Placeholders and literals in pattern order, split at the first point; the digits are laid
    // into them afterwards.
    std::vector<Part> whole, fraction;
    bool inFraction = false, groups = false, percent = false;
    // minWhole is the least number of whole digits to write, minFraction the least number of
    // fraction digits, and fractionPlaces the number of places to round to.
    int minWhole = 0, fractionPlaces = 0, minFraction = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        std::vector<Part> &parts = inFraction ? fraction : whole;
        if (c == '0' || c == '#') {
            parts.push_back({c, {}});
            if (inFraction) {
                ++fractionPlaces;
                // The last 0 counts, with every placeholder before it: .0## keeps at least one
                // digit and .0#0 keeps three.
                if (c == '0')
                    minFraction = fractionPlaces;
            } else if (c == '0' || minWhole > 0) {
                ++minWhole;
            }
        } else if (c == '.' && !inFraction) {
            inFraction = true;
        } else if (c == ',' && !inFraction) {
            groups = true;
        } else if (c == '%') {
            // The sign stays in the text as a literal, and the value is scaled once the pattern
            // has been read. A quoted or escaped % is taken whole by the branches below and scales
            // nothing.
            percent = true;
            parts.push_back({'L', "%"});
        } else if (c == '\\' && i + 1 < pattern.size()) {
            parts.push_back({'L', pattern.substr(i + 1, 1)});
            ++i;
        } else if (c == '\'' || c == '"') {
            const size_t close = pattern.find(c, i + 1);
            const size_t end = close == std::string::npos ? pattern.size() : close;
            parts.push_back({'L', pattern.substr(i + 1, end - i - 1)});
            i = end;
        } else {
            parts.push_back({'L', std::string(1, c)});
        }
    }
    // The same digit shift as for P. It has to come before digitsOf, so that rounding sees the
    // scaled value: 0.12345 under 0.0% becomes 12.345 and then 12.3%. The fraction is shortened
    // last, since the two lines before it read its full length.
    if (percent) {
        value.intDigits += value.fracDigits.substr(0, std::min<size_t>(2, value.fracDigits.size()));
        value.intDigits.append(2 - std::min<size_t>(2, value.fracDigits.size()), '0');
        value.fracDigits = value.fracDigits.size() > 2 ? value.fracDigits.substr(2) : std::string();
        const size_t nz = value.intDigits.find_first_not_of('0');
        value.intDigits = nz == std::string::npos ? std::string() : value.intDigits.substr(nz);
    }
    const Digits d = digitsOf(value, fractionPlaces);
    // The whole digits fill the placeholders from the right, the leftmost one taking what is left;
    // with groups the digits stand together, grouped, between the literals around them.
    std::string digits = d.whole;
    // Zero has no whole digits, so # alone writes nothing for it and 0.5 under #.## gives .5,
    // while 0 forces the digit: 0.5.
    if (static_cast<int>(digits.size()) < minWhole)
        digits.insert(0, static_cast<size_t>(minWhole) - digits.size(), '0');
    // Finds the first and last placeholder. If there is none, `first` keeps the size of the list,
    // which the next test relies on.
    size_t first = whole.size(), last = 0;
    for (size_t k = 0; k < whole.size(); ++k) {
        if (whole[k].kind != 'L') {
            first = std::min(first, k);
            last = k;
        }
    }
    std::string wholeText;
    if (first == whole.size()) {
        for (const Part &p : whole)
            wholeText += p.text;
    } else if (groups) {
        for (size_t k = 0; k < first; ++k)
            wholeText += whole[k].text;
        // The zeros added above are grouped with the rest, so 5 under 0,000 gives 0,005.
        wholeText += grouped(digits);
        for (size_t k = last + 1; k < whole.size(); ++k)
            wholeText += whole[k].text;
    } else {
        std::vector<std::string> slots(whole.size());
        size_t left = digits.size();
        // Counts down from the last placeholder to the first, inclusive; the test before the
        // decrement lets the unsigned k reach 0. Each placeholder takes one digit and the first
        // takes the remainder: 5551234567 under 000-0000 gives 555123-4567, and no digit is lost
        // when the number is longer than the pattern.
        for (size_t k = last + 1; k-- > first;) {
            if (whole[k].kind == 'L')
                continue;
            const size_t take = k == first ? left : std::min<size_t>(1, left);
            slots[k] = digits.substr(left - take, take);
            left -= take;
        }
        for (size_t k = 0; k < whole.size(); ++k)
            wholeText += whole[k].kind == 'L' ? whole[k].text : slots[k];
    }
    // Fraction digits left to right; trailing zeros beyond the 0 placeholders go.
    std::string frac = d.fraction;
    // 1.50 under 0.0# loses its last zero and gives 1.5; 1.00 stops at minFraction and gives 1.0.
    while (static_cast<int>(frac.size()) > minFraction && !frac.empty() && frac.back() == '0')
        frac.pop_back();
    std::string fractionText;
    size_t used = 0;
    for (const Part &p : fraction) {
        if (p.kind == 'L')
            fractionText += p.text;
        else if (used < frac.size())
            fractionText += frac[used++];
    }
    // The point goes when no fraction digit is left: 5 under 0.## gives 5, not "5." with a
    // dangling point.
    std::string out = wholeText + (frac.empty() ? "" : ".") + fractionText;
    if (d.negative && !signInPattern)
        out = "-" + out;
    return out;
}

// A letter alone or with one or two digits, such as N or D10, is a standard format; anything else
// is read as a custom pattern. The length limit also keeps std::stoi on at most two digits.
std::optional<std::string> formatNumber(const std::string &format, const DecimalText &value, bool whole)
{
    if (format.empty())
        return standardNumber('G', -1, value, whole);
    if (std::isalpha(static_cast<unsigned char>(format[0])) &&
        (format.size() == 1 ||
         (format.size() <= 3 && format.find_first_not_of("0123456789", 1) == std::string::npos)))
        return standardNumber(format[0], format.size() > 1 ? std::stoi(format.substr(1)) : -1, value, whole);
    return customNumber(format, value);
}

// --- dates ---

std::string twoDigits(int v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// Walks the format by runs of one repeated character, whose length n picks the form: d, dd, ddd
// and dddd are four ways to write the day. i moves on by n, so a case that consumes something
// other than its run has to set n itself.
std::optional<std::string> customDate(const std::string &format, const DateTimeValue &d)
{
    std::string out;
    // Adding 1 puts day number 0 on a Monday, given that kDays starts with Sunday. % keeps the
    // sign of a negative day number, hence the second + 7 and % 7: day -3 gives -2, then 5, a
    // Friday.
    const int weekday = static_cast<int>(((dayNumber(d) + 1) % 7 + 7) % 7);
    for (size_t i = 0; i < format.size();) {
        const char c = format[i];
        size_t n = 1;
        while (i + n < format.size() && format[i + n] == c)
            ++n;
        switch (c) {
        case 'd':
            out += n == 1   ? std::to_string(d.day)
                   : n == 2 ? twoDigits(d.day)
                   : n == 3 ? std::string(kDays[weekday]).substr(0, 3)
                            : kDays[weekday];
            break;
        case 'M':
            out += n == 1   ? std::to_string(d.month)
                   : n == 2 ? twoDigits(d.month)
                   : n == 3 ? std::string(kMonths[d.month - 1]).substr(0, 3)
                            : kMonths[d.month - 1];
            break;
        case 'y': {
            char buf[16];
            if (n == 1)
                std::snprintf(buf, sizeof buf, "%d", d.year % 100);
            else if (n == 2)
                std::snprintf(buf, sizeof buf, "%02d", d.year % 100);
            else
                std::snprintf(buf, sizeof buf, "%0*d", static_cast<int>(n), d.year);
            out += buf;
            break;
        }
        case 'H':
            out += n == 1 ? std::to_string(d.hour) : twoDigits(d.hour);
            break;
        case 'h': {
            // Midnight and noon both read 12; 13 reads 1.
            const int h = d.hour % 12 == 0 ? 12 : d.hour % 12;
            out += n == 1 ? std::to_string(h) : twoDigits(h);
            break;
        }
        case 'm':
            out += n == 1 ? std::to_string(d.minute) : twoDigits(d.minute);
            break;
        case 's':
            out += n == 1 ? std::to_string(d.second) : twoDigits(d.second);
            break;
        case 'f':
        case 'F': {
            // Seven places is the finest fraction a format may ask for; a longer run refuses the
            // whole format.
            if (n > 7)
                return std::nullopt;
            char buf[16];
            // Nine digits with leading zeros line the nanoseconds up as a decimal fraction, whose
            // first n digits are then cut off, not rounded: 123456700 under fff gives 123. F also
            // drops trailing zeros, so 120000000 under FFF gives 12.
            std::snprintf(buf, sizeof buf, "%09lld", static_cast<long long>(d.nanos));
            std::string f(buf, n);
            if (c == 'F')
                while (!f.empty() && f.back() == '0')
                    f.pop_back();
            out += f;
            break;
        }
        case 't':
            out += n == 1 ? std::string(d.hour < 12 ? "A" : "P") : std::string(d.hour < 12 ? "AM" : "PM");
            break;
        case '\'':
        case '"': {
            const size_t close = format.find(c, i + 1);
            if (close == std::string::npos)
                return std::nullopt;
            out += format.substr(i + 1, close - i - 1);
            // Covers both quotes and the text between them, in place of the run length, which
            // counted only repeated quote marks.
            n = close - i + 1;
            break;
        }
        case '\\':
            if (i + 1 < format.size())
                out += format[i + 1];
            // An escape is the backslash and one character, even where several backslashes stand
            // in a row and n counted them all.
            n = 2;
            break;
        case '%':
            // Writes nothing itself. It lets a single letter be used as a custom format: %d is two
            // characters long, so formatDate does not take it for the standard d and it gives just
            // the day.
            n = 1;
            break;
        default:
            out += format.substr(i, n);
            break;
        }
        i += n;
    }
    return out;
}

// A single character is looked up as a standard format and spelled out as a pattern for
// customDate, so both kinds share one writer. Case matters for most letters: d is the short date
// and D the long one.
std::optional<std::string> formatDate(const std::string &format, const DateTimeValue &d)
{
    if (format.size() != 1)
        return customDate(format, d);
    // The standard formats of en-US.
    switch (format[0]) {
    case 'd':
        return customDate("M/d/yyyy", d);
    case 'D':
        return customDate("dddd, MMMM d, yyyy", d);
    case 't':
        return customDate("h:mm tt", d);
    case 'T':
        return customDate("h:mm:ss tt", d);
    case 'f':
        return customDate("dddd, MMMM d, yyyy h:mm tt", d);
    case 'F':
        return customDate("dddd, MMMM d, yyyy h:mm:ss tt", d);
    case 'g':
        return customDate("M/d/yyyy h:mm tt", d);
    case 'G':
        return customDate("M/d/yyyy h:mm:ss tt", d);
    case 'm':
    case 'M':
        return customDate("MMMM d", d);
    case 'y':
    case 'Y':
        return customDate("MMMM yyyy", d);
    case 's':
        return customDate("yyyy-MM-dd'T'HH:mm:ss", d);
    case 'u':
        return customDate("yyyy-MM-dd HH:mm:ss'Z'", d);
    case 'o':
    case 'O':
        return customDate("yyyy-MM-dd'T'HH:mm:ss.fffffff", d);
    default:
        return std::nullopt;
    }
}

// zd_format(value, format, kind[, scale]): kind 0 a whole number, 1 another number, 2 a date.
void fnFormat(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    // Has to come first: a NULL value or format gives NULL whatever the kind is.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const std::string format(textOf(argv[1]));
    const int kind = sqlite3_value_int(argv[2]);
    std::optional<std::string> out;
    if (kind == 2) {
        DateTimeValue d;
        // The order is fixed to year first instead of asking orderOf, so SET DATEFORMAT cannot
        // change the result. Reading nothing from the session is also what lets the function be
        // registered as deterministic.
        if (parseDateTime(textOf(argv[0]), DateOrder::YMD, d))
            out = formatDate(format, d);
    } else {
        std::string text;
        if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER) {
            text = std::to_string(sqlite3_value_int64(argv[0]));
        } else if (sqlite3_value_type(argv[0]) == SQLITE_FLOAT) {
            char buf[64];
            if (argc > 3)
                std::snprintf(buf, sizeof buf, "%.*f", sqlite3_value_int(argv[3]),
                              sqlite3_value_double(argv[0]));
            else
                std::snprintf(buf, sizeof buf, "%.15g", sqlite3_value_double(argv[0]));
            text = buf;
        } else {
            text = std::string(textOf(argv[0]));
        }
        DecimalText d;
        if (parseDecimal(text, d))
            out = formatNumber(format, d, kind == 0);
    }
    // Text that could not be parsed and a format that was refused both arrive here as an empty
    // optional and give NULL, not an error.
    if (out)
        resultText(ctx, *out);
    else
        sqlite3_result_null(ctx);
}

} // namespace

void registerFormatting(sqlite3 *db, FunctionHost *host)
{
    // SQLite looks a function up by name and argument count, so the form with a scale and the one
    // without are registered separately.
    registerAll(db, host, {{"zd_format", 3, true, fnFormat}, {"zd_format", 4, true, fnFormat}});
}

} // namespace sql
} // namespace devserver
