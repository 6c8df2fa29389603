/*
 * Converts numbers between text, decimal digits and doubles. An exact decimal travels as
 * DecimalText, a sign with integer and fraction digits, so it never passes through binary floating
 * point: parseDecimal fills it, roundDecimal fits it to a precision and scale, and formatDecimal
 * writes it out. Rounding has to come before formatting, because formatDecimal just cuts or pads
 * the fraction. The functions that take a double stand apart and lean on printf, with fixed
 * decimals, about six digits, or as many as reading the value back needs.
 */
#include "numbertext.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace devserver::sql {

bool parseDecimal(std::string_view text, DecimalText &out)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    size_t end = text.size();
    while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    DecimalText d;
    if (i < end && (text[i] == '-' || text[i] == '+')) {
        d.negative = text[i] == '-';
        ++i;
    }
    std::string intPart;
    std::string fracPart;
    bool any = false;
    while (i < end && std::isdigit(static_cast<unsigned char>(text[i]))) {
        intPart += text[i++];
        any = true;
    }
    if (i < end && text[i] == '.') {
        ++i;
        while (i < end && std::isdigit(static_cast<unsigned char>(text[i]))) {
            fracPart += text[i++];
            any = true;
        }
    }
    // One digit on either side of the point is enough, so "5." and ".5" pass while "." and a lone
    // sign fail.
    if (!any)
        return false;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNeg = false;
        if (i < end && (text[i] == '-' || text[i] == '+'))
            expNeg = text[i++] == '-';
        int exp = 0;
        bool expDigits = false;
        while (i < end && std::isdigit(static_cast<unsigned char>(text[i]))) {
            // The cap keeps exp from overflowing and bounds the loops below, which move one digit
            // per step.
            exp = std::min(exp * 10 + (text[i++] - '0'), 400);
            expDigits = true;
        }
        if (!expDigits)
            return false;
        // The exponent is applied by moving digits across the point: 12e-3 becomes an empty
        // integer part with fraction 012, and 1.5e2 becomes 150.
        if (expNeg) {
            while (exp-- > 0) {
                fracPart.insert(fracPart.begin(), intPart.empty() ? '0' : intPart.back());
                if (!intPart.empty())
                    intPart.pop_back();
            }
        } else {
            while (exp-- > 0) {
                intPart += fracPart.empty() ? '0' : fracPart.front();
                if (!fracPart.empty())
                    fracPart.erase(fracPart.begin());
            }
        }
    }
    // Anything left over makes the text invalid; out is untouched on failure.
    if (i != end)
        return false;
    size_t nz = intPart.find_first_not_of('0');
    // Zero has no integer digits at all, which lets roundDecimal compare the count with the
    // precision directly.
    d.intDigits = nz == std::string::npos ? std::string() : intPart.substr(nz);
    d.fracDigits = fracPart;
    out = std::move(d);
    return true;
}

// Rounds half away from zero and pads to scale digits. The result is false when the integer part
// needs more than precision - scale digits, but d has been changed by then.
bool roundDecimal(DecimalText &d, int precision, int scale)
{
    if (static_cast<int>(d.fracDigits.size()) > scale) {
        const bool up = d.fracDigits[static_cast<size_t>(scale)] >= '5';
        d.fracDigits.resize(static_cast<size_t>(scale));
        if (up) {
            std::string all = d.intDigits + d.fracDigits;
            int k = static_cast<int>(all.size()) - 1;
            // The carry runs left through the nines. 9.99 at scale 1 is 99 with a 9 dropped: it
            // turns to 00, gains a leading 1, and 100 splits into 10 and 0.
            while (k >= 0 && all[static_cast<size_t>(k)] == '9') {
                all[static_cast<size_t>(k)] = '0';
                --k;
            }
            if (k < 0)
                all.insert(all.begin(), '1');
            else
                ++all[static_cast<size_t>(k)];
            const size_t intLen = all.size() - d.fracDigits.size();
            d.intDigits = all.substr(0, intLen);
            d.fracDigits = all.substr(intLen);
            size_t nz = d.intDigits.find_first_not_of('0');
            d.intDigits = nz == std::string::npos ? std::string() : d.intDigits.substr(nz);
        }
    }
    while (static_cast<int>(d.fracDigits.size()) < scale)
        d.fracDigits += '0';
    // A value rounded to zero loses its sign, so -0.001 at scale 2 prints as 0.00.
    if (d.intDigits.empty() && d.fracDigits.find_first_not_of('0') == std::string::npos)
        d.negative = false;
    return static_cast<int>(d.intDigits.size()) <= precision - scale;
}

std::string formatDecimal(const DecimalText &d, int scale)
{
    std::string out;
    if (d.negative)
        out += '-';
    out += d.intDigits.empty() ? std::string("0") : d.intDigits;
    if (scale > 0) {
        out += '.';
        std::string frac = d.fracDigits;
        frac.resize(static_cast<size_t>(scale), '0');
        out += frac;
    }
    return out;
}

std::string formatDecimal(double value, int scale)
{
    // The largest double has 309 integer digits, so the buffer leaves room for 88 decimals.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", scale, value);
    if (buf[0] == '-') {
        // "-0.00" comes out as "0.00"
        bool zero = true;
        for (const char *p = buf + 1; *p; ++p) {
            if (*p >= '1' && *p <= '9')
                zero = false;
        }
        if (zero)
            return buf + 1;
    }
    return buf;
}

std::string formatFloatShort(double value)
{
    if (value == 0)
        return "0";
    char buf[64];
    const double mag = std::fabs(value);
    if (mag >= 1e-4 && mag < 1e6) {
        std::snprintf(buf, sizeof buf, "%.6g", value);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.5e", value);
    // Trim zeros of the mantissa, write the exponent with three digits: 1.23457e+006.
    std::string s = buf;
    const size_t e = s.find('e');
    std::string mant = s.substr(0, e);
    if (mant.find('.') != std::string::npos) {
        while (mant.back() == '0')
            mant.pop_back();
        if (mant.back() == '.')
            mant.pop_back();
    }
    const char sign = s[e + 1];
    // The sign is kept apart so that the padding to three digits applies to the exponent's digits
    // alone.
    int exp = std::stoi(s.substr(e + 2));
    std::snprintf(buf, sizeof buf, "%se%c%03d", mant.c_str(), sign, exp);
    return buf;
}

std::string formatFloat(double value)
{
    char buf[64];
    // 0.1 reads back from 15 digits, while 0.1 + 0.2 needs all 17, which is enough for any finite
    // double.
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, value);
        if (std::strtod(buf, nullptr) == value)
            break;
    }
    return buf;
}

} // namespace devserver::sql
