#pragma once
// Numbers as text: exact decimals as the server parses, rounds and writes them, and floats as
// CAST writes them.

#include <string>
#include <string_view>

namespace devserver::sql {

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
