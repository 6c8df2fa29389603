/*
 * Encodes engine values as TDS column metadata, rows and return values. plan picks a wire layout
 * for an SQL type and dialect, typeInfo describes that layout to the client, and value writes one
 * value in it, so all three must agree on each kind. columnMetadata stores the plans that row then
 * follows, which means it has to run before the rows of each result set. Numbers and dates that
 * cannot be converted go out as NULL, while character and binary values are cut to the column's
 * size. Text made from numbers lives in m_scratch and is valid only until the next textOf call
 * that uses it.
 */
#include "resultencoder.h"

#include "bytes.h"
#include "literals.h"
#include "textcodec.h"
#include "tokens.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace devserver::tds {

namespace {

using Kind = WireColumn::Kind;

// The limit in bytes for the short character and binary types. UTF-16 columns take two bytes a
// unit, so theirs is half as many characters, 4000.
constexpr int MaxShortBytes = 8000;
// An all-ones length means NULL, which keeps it apart from an empty value with length 0.
constexpr uint64_t PlpNull = ~uint64_t(0);
constexpr uint8_t ColumnNullable = 0x01;
constexpr uint8_t ColumnUpdatableUnknown = 0x08;
constexpr uint8_t ColumnIdentity = 0x10;

// The length is given explicitly because these are raw bytes, not a terminated string.
std::string_view collation()
{
    return {reinterpret_cast<const char *>(ServerCollation), 5};
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Converts to an integer, dropping any fraction toward zero. Returns false for null, blobs,
// non-finite numbers and text that is not entirely a number or one of the listed boolean
// spellings; the caller then sends NULL.
bool toInt64(const Value &v, int64_t &out)
{
    if (const auto *i = std::get_if<int64_t>(&v)) {
        out = *i;
        return true;
    }
    if (const auto *d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d))
            return false;
        out = int64_t(*d);
        return true;
    }
    if (const auto *s = std::get_if<std::string>(&v)) {
        std::string_view t = trimmed(*s);
        // from_chars does not accept a leading plus sign, so it is removed here.
        if (!t.empty() && t.front() == '+')
            t.remove_prefix(1);
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        // The whole text must be consumed. "42" ends here, but "3.7" stops at the point, falls
        // through to the floating-point parse and gives 3. Trying integers first keeps every digit
        // of values too large for a double to hold exactly.
        if (ec == std::errc() && end == t.data() + t.size() && !t.empty())
            return true;
        double d = 0;
        auto [dend, dec] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (dec == std::errc() && dend == t.data() + t.size() && std::isfinite(d)) {
            out = int64_t(d);
            return true;
        }
        if (t == "true" || t == "TRUE") {
            out = 1;
            return true;
        }
        if (t == "false" || t == "FALSE") {
            out = 0;
            return true;
        }
    }
    return false;
}

bool toDouble(const Value &v, double &out)
{
    if (const auto *d = std::get_if<double>(&v)) {
        out = *d;
        return true;
    }
    if (const auto *i = std::get_if<int64_t>(&v)) {
        out = double(*i);
        return true;
    }
    if (const auto *s = std::get_if<std::string>(&v)) {
        std::string_view t = trimmed(*s);
        if (!t.empty() && t.front() == '+')
            t.remove_prefix(1);
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        // Trailing characters make the conversion fail: "1.5" is accepted, "1.5kg" is not.
        return ec == std::errc() && end == t.data() + t.size() && !t.empty();
    }
    return false;
}

void appendDouble(std::string &out, double d)
{
    char buffer[32];
    int n = std::snprintf(buffer, sizeof buffer, "%.15g", d);
    // Fifteen digits keep 0.1 as "0.1". If they do not read back as the same double, 17 digits do:
    // a third becomes 0.33333333333333331.
    if (std::strtod(buffer, nullptr) != d)
        n = std::snprintf(buffer, sizeof buffer, "%.17g", d);
    out.append(buffer, size_t(n));
}

// The text a value shows as in a character column. Returns a view of the string itself when it
// is one, else of scratch.
std::string_view textOf(const Value &v, std::string &scratch)
{
    if (const auto *s = std::get_if<std::string>(&v))
        return *s;
    if (const auto *b = std::get_if<Blob>(&v))
        return b->bytes;
    // Clearing first makes null come out as empty text instead of what an earlier call left
    // behind.
    scratch.clear();
    if (const auto *i = std::get_if<int64_t>(&v)) {
        // The longest int64_t, -9223372036854775808, has 20 characters, so the conversion cannot
        // run out of room and its error code can be ignored.
        char buffer[24];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *i);
        (void)ec;
        scratch.assign(buffer, end);
    } else if (const auto *d = std::get_if<double>(&v)) {
        appendDouble(scratch, *d);
    }
    return scratch;
}

bool toDecimal(const Value &v, int scale, DecimalValue &out)
{
    if (const auto *i = std::get_if<int64_t>(&v)) {
        out.negative = *i < 0;
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
        // counterpart does not fit the signed type.
        const uint64_t m = out.negative ? uint64_t(0) - uint64_t(*i) : uint64_t(*i);
        // The magnitude is the value without its decimal point: 12 at scale 2 becomes 1200.
        out.magnitude = UInt128(m) * pow10u128(scale);
        return true;
    }
    if (const auto *d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d))
            return false;
        // The largest double has 309 digits before the point; with a sign, the point and the 38
        // decimals that plan allows at most, that still fits.
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%.*f", scale, *d);
        return parseDecimal(buffer, scale, out);
    }
    if (const auto *s = std::get_if<std::string>(&v))
        return parseDecimal(*s, scale, out);
    return false;
}

bool toDateTimeParts(const Value &v, DateTimeParts &out)
{
    if (const auto *s = std::get_if<std::string>(&v))
        return parseDateTime(*s, out);
    double days = 0;
    if (std::holds_alternative<int64_t>(v) || std::holds_alternative<double>(v)) {
        // A number converts as SQL Server converts it: days (and fractions of one) since 1900-01-01.
        toDouble(v, days);
        // The bounds are 1753-01-01 and midnight of 9999-12-31, counted in days from 1900-01-01.
        // Numbers outside them are refused and end up as NULL.
        if (!std::isfinite(days) || days < -53690 || days > 2958463)
            return false;
        // floor, not truncation, keeps the time of day non-negative before 1900: -0.25 gives day
        // -1 and 64800 seconds, that is 1899-12-31 18:00.
        const double whole = std::floor(days);
        civilFromDays(daysFromCivil(1900, 1, 1) + int64_t(whole), out.year, out.month, out.day);
        const double seconds = (days - whole) * 86400.0;
        const auto s = int64_t(seconds);
        out.hour = int(s / 3600);
        out.minute = int((s / 60) % 60);
        out.second = int(s % 60);
        // The fraction counts units of 100 nanoseconds, ten million to the second.
        out.fraction = uint32_t((seconds - double(s)) * 1e7);
        return true;
    }
    return false;
}

// Length of the longest prefix of GB18030 bytes within maxBytes that ends between characters.
size_t gbPrefixWithin(std::string_view bytes, size_t maxBytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = uint8_t(bytes[i]);
        size_t n = 1;
        if (b >= 0x81 && b <= 0xFE && i + 1 < bytes.size()) {
            const auto b1 = uint8_t(bytes[i + 1]);
            // In GB18030 a digit as second byte marks a four-byte character; otherwise a lead byte
            // starts a two-byte one.
            n = (b1 >= 0x30 && b1 <= 0x39) ? 4 : 2;
        }
        // A character that would cross the limit is left out whole: three two-byte characters
        // within 5 bytes give 4.
        if (i + n > maxBytes)
            break;
        i += n;
    }
    // A four-byte character cut short at the end of the input can carry i past it, so the result
    // is held to the input's size.
    return i < bytes.size() ? i : bytes.size();
}

// Fills in a length field, low byte first, once the data behind it is known. The two bytes must
// already have been appended at that offset.
void putU16At(std::string &out, size_t at, size_t v)
{
    out[at] = char(v & 0xFF);
    out[at + 1] = char((v >> 8) & 0xFF);
}

void putU32At(std::string &out, size_t at, size_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

void putU64At(std::string &out, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

} // namespace

// Chooses how a column travels. The size is in bytes: the maximum for character and binary kinds,
// the width of a non-null value for the numeric ones. Out-of-range lengths, precisions and scales
// are replaced here, so typeInfo and value can use the plan unchecked.
WireColumn ResultEncoder::plan(const TypeInfo &type) const
{
    WireColumn c;
    const bool plp = m_dialect.atLeast72();
    // From 7.2 on, long values use the short types' codes with size 0xFFFF, which announces a
    // partially length-prefixed (PLP) value. Older clients get the text and image types instead.
    auto longText = [&](bool unicode) {
        if (plp) {
            c.kind = unicode ? Kind::NVarCharPlp : Kind::VarCharPlp;
            c.wireType = unicode ? wire::NVarChar : wire::BigVarChar;
            c.size = 0xFFFF;
        } else {
            c.kind = unicode ? Kind::NText : Kind::Text;
            c.wireType = unicode ? wire::NText : wire::Text;
            // The Unicode maximum is one lower so that it is an even number of bytes, a whole
            // count of UTF-16 units.
            c.size = unicode ? 0x7FFFFFFE : 0x7FFFFFFF;
        }
    };
    auto longBinary = [&] {
        if (plp) {
            c.kind = Kind::VarBinaryPlp;
            c.wireType = wire::BigVarBinary;
            c.size = 0xFFFF;
        } else {
            c.kind = Kind::Image;
            c.wireType = wire::Image;
            c.size = 0x7FFFFFFF;
        }
    };
    switch (type.type) {
    case SqlType::Bit:
        c = {Kind::BitN, wire::BitN, 1, 0, 0};
        break;
    case SqlType::TinyInt:
        c = {Kind::IntN, wire::IntN, 1, 0, 0};
        break;
    case SqlType::SmallInt:
        c = {Kind::IntN, wire::IntN, 2, 0, 0};
        break;
    case SqlType::Int:
        c = {Kind::IntN, wire::IntN, 4, 0, 0};
        break;
    case SqlType::BigInt:
        c = {Kind::IntN, wire::IntN, 8, 0, 0};
        break;
    case SqlType::Real:
        c = {Kind::FltN, wire::FltN, 4, 0, 0};
        break;
    case SqlType::Float:
        c = {Kind::FltN, wire::FltN, 8, 0, 0};
        break;
    case SqlType::Decimal:
    case SqlType::Numeric: {
        // A precision outside 1 to 38 becomes 18, SQL Server's default, and the scale is held
        // between 0 and the precision.
        const int p = type.precision >= 1 && type.precision <= 38 ? type.precision : 18;
        const int s = type.scale < 0 ? 0 : (type.scale > p ? p : type.scale);
        // The size has one byte more than the magnitude, for the sign.
        c = {Kind::Decimal, type.type == SqlType::Decimal ? wire::DecimalN : wire::NumericN,
             1 + decimalMagnitudeBytes(p), p, s};
        break;
    }
    case SqlType::DateTime:
        c = {Kind::DateTimN, wire::DateTimN, 8, 0, 0};
        break;
    case SqlType::DateTime2: {
        // Clients before 7.3 do not know this type and get text. Date and time take 19 characters,
        // and a fraction adds a point and its digits: scale 7 needs 27 characters or 54 bytes,
        // scale 0 needs 38 bytes.
        const int s = type.scale >= 0 && type.scale <= 7 ? type.scale : 7;
        if (m_dialect.atLeast73())
            c = {Kind::DateTime2N, wire::DateTime2N, timeBytes(s) + 3, 0, s};
        else
            c = {Kind::DateTime2Text, wire::NVarChar, 2 * (19 + (s > 0 ? s + 1 : 0)), 0, s};
        break;
    }
    case SqlType::Char:
        // A negative or too large length selects the long form. Length 0 stands for an unspecified
        // one: 1 for the fixed-width types, the maximum for the variable ones.
        if (type.length < 0 || type.length > MaxShortBytes)
            longText(false);
        else
            c = {Kind::Char, wire::BigChar, type.length == 0 ? 1 : type.length, 0, 0};
        break;
    case SqlType::VarChar:
        if (type.length < 0 || type.length > MaxShortBytes)
            longText(false);
        else
            c = {Kind::VarChar, wire::BigVarChar, type.length == 0 ? MaxShortBytes : type.length, 0, 0};
        break;
    case SqlType::NChar:
        // Lengths of the Unicode types count UTF-16 units, so nchar(10) has a size of 20 bytes.
        if (type.length < 0 || type.length > MaxShortBytes / 2)
            longText(true);
        else
            c = {Kind::NChar, wire::NChar, 2 * (type.length == 0 ? 1 : type.length), 0, 0};
        break;
    case SqlType::NVarChar:
        if (type.length < 0 || type.length > MaxShortBytes / 2)
            longText(true);
        else
            c = {Kind::NVarChar, wire::NVarChar, type.length == 0 ? MaxShortBytes : 2 * type.length, 0, 0};
        break;
    case SqlType::Text:
        longText(false);
        break;
    case SqlType::NText:
        longText(true);
        break;
    case SqlType::Binary:
        if (type.length < 0 || type.length > MaxShortBytes)
            longBinary();
        else
            c = {Kind::Binary, wire::BigBinary, type.length == 0 ? 1 : type.length, 0, 0};
        break;
    case SqlType::VarBinary:
        if (type.length < 0 || type.length > MaxShortBytes)
            longBinary();
        else
            c = {Kind::VarBinary, wire::BigVarBinary, type.length == 0 ? MaxShortBytes : type.length, 0, 0};
        break;
    }
    return c;
}

// Writes the type code and whatever that code requires after it. A client reads these bytes
// without any outer length, so a field too many or too few would shift everything that follows.
void ResultEncoder::typeInfo(std::string &out, const WireColumn &c, bool withTableName) const
{
    ByteWriter w(out);
    w.u8(c.wireType);
    switch (c.kind) {
    case Kind::IntN:
    case Kind::BitN:
    case Kind::FltN:
    case Kind::DateTimN:
        w.u8(uint8_t(c.size));
        break;
    case Kind::Decimal:
        w.u8(uint8_t(c.size));
        w.u8(uint8_t(c.precision));
        w.u8(uint8_t(c.scale));
        break;
    case Kind::DateTime2N:
        w.u8(uint8_t(c.scale));
        break;
    case Kind::Char:
    case Kind::VarChar:
    case Kind::NChar:
    case Kind::NVarChar:
    case Kind::DateTime2Text:
    case Kind::VarCharPlp:
    case Kind::NVarCharPlp:
        // For the PLP kinds the size written here is the 0xFFFF marker set by plan.
        w.u16le(uint16_t(c.size));
        w.bytes(collation());
        break;
    case Kind::Binary:
    case Kind::VarBinary:
    case Kind::VarBinaryPlp:
        w.u16le(uint16_t(c.size));
        break;
    case Kind::Text:
    case Kind::NText:
    case Kind::Image:
        w.u32le(uint32_t(c.size));
        // Only character data has a collation; image data goes without one.
        if (c.kind != Kind::Image)
            w.bytes(collation());
        if (withTableName) {
            if (m_dialect.atLeast72())
                w.u8(0); // no parts
            else
                w.u16le(0); // an empty table name
        }
        break;
    }
}

void ResultEncoder::columnMetadata(std::string &out, const std::vector<ColumnInfo> &columns)
{
    ByteWriter w(out);
    // The old plans go first, even when there are no columns, so that row cannot encode with the
    // layout of the previous result set.
    m_plans.clear();
    m_plans.reserve(columns.size());
    w.u8(token::ColMetadata);
    if (columns.empty()) {
        // This count means that no column metadata follows.
        w.u16le(0xFFFF);
        return;
    }
    w.u16le(uint16_t(columns.size()));
    for (const ColumnInfo &column : columns) {
        const WireColumn c = plan(column.type);
        m_plans.push_back(c);
        // The user type field, always zero here, is four bytes wide from 7.2 on and two before.
        if (m_dialect.atLeast72())
            w.u32le(0);
        else
            w.u16le(0);
        uint16_t flags = ColumnUpdatableUnknown;
        if (column.nullable)
            flags |= ColumnNullable;
        if (column.identity)
            flags |= ColumnIdentity;
        w.u16le(flags);
        typeInfo(out, c, true);
        appendBVarchar(out, column.name);
    }
}

// Writes exactly one value per planned column, since the client finds the row's end by counting
// them. Missing values go out as null and surplus ones are ignored.
void ResultEncoder::row(std::string &out, const std::vector<Value> &values)
{
    out.push_back(char(token::Row));
    static const Value null;
    for (size_t i = 0; i < m_plans.size(); ++i)
        value(out, m_plans[i], i < values.size() ? values[i] : null);
}

// Writes one value with the length prefix its kind calls for. NULL is a zero length byte for
// numbers, dates and the old long types, 0xFFFF for short character and binary data, and PlpNull
// for PLP data.
void ResultEncoder::value(std::string &out, const WireColumn &c, const Value &v)
{
    const bool isNull = std::holds_alternative<std::monostate>(v);
    ByteWriter w(out);
    switch (c.kind) {
    case Kind::IntN:
    case Kind::BitN: {
        int64_t x = 0;
        // A value that does not convert is sent as NULL, because the column's type is already
        // fixed by the metadata.
        if (isNull || !toInt64(v, x)) {
            w.u8(0);
            break;
        }
        w.u8(uint8_t(c.size));
        if (c.kind == Kind::BitN)
            w.u8(x != 0 ? 1 : 0);
        else
            w.little(uint64_t(x), c.size);
        break;
    }
    case Kind::FltN: {
        double d = 0;
        if (isNull || !toDouble(v, d)) {
            w.u8(0);
            break;
        }
        w.u8(uint8_t(c.size));
        if (c.size == 4) {
            // Real columns have only four bytes, so the value is rounded to float first. Copying
            // the bits avoids aliasing trouble: 1.0 goes out as 00 00 80 3F.
            const auto f = float(d);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            w.u32le(bits);
        } else {
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            w.u64le(bits);
        }
        break;
    }
    case Kind::Decimal: {
        DecimalValue d;
        if (isNull || !toDecimal(v, c.scale, d)) {
            w.u8(0);
            break;
        }
        // The size includes the sign byte, which is 1 for zero and positive values, so the
        // magnitude gets the rest.
        const int bytes = c.size - 1;
        w.u8(uint8_t(c.size));
        w.u8(d.negative ? 0 : 1);
        UInt128 m = d.magnitude;
        // Low byte first and padded with zeros to the planned width: 12.34 at scale 2 has
        // magnitude 1234 and starts with D2 04.
        for (int i = 0; i < bytes; ++i) {
            w.u8(uint8_t(m & 0xFF));
            m >>= 8;
        }
        break;
    }
    case Kind::DateTimN: {
        DateTimeParts p;
        // The datetime type begins in 1753; earlier years are sent as NULL.
        if (isNull || !toDateTimeParts(v, p) || p.year < 1753) {
            w.u8(0);
            break;
        }
        int32_t days;
        uint32_t ticks;
        toDateTime(p, days, ticks);
        w.u8(8);
        // The day count is signed, counted from 1900-01-01. The cast keeps its two's complement
        // bits for earlier dates.
        w.u32le(uint32_t(days));
        w.u32le(ticks);
        break;
    }
    case Kind::DateTime2N: {
        DateTimeParts p;
        if (isNull || !toDateTimeParts(v, p)) {
            w.u8(0);
            break;
        }
        uint64_t time;
        uint32_t days;
        toDateTime2(p, c.scale, time, days);
        const int tb = timeBytes(c.scale);
        // The length covers the time, whose width depends on the scale, and the three bytes of the
        // date. The time goes first.
        w.u8(uint8_t(tb + 3));
        w.little(time, tb);
        w.little(days, 3);
        break;
    }
    case Kind::DateTime2Text: {
        if (isNull) {
            w.u16le(0xFFFF);
            break;
        }
        DateTimeParts p;
        std::string_view text = textOf(v, m_scratch);
        std::string formatted;
        // A value that reads as a date is rewritten with the column's scale; other text is sent as
        // it stands. formatted has to outlive this block because text then refers to it.
        if (toDateTimeParts(v, p)) {
            formatted = formatDateTime(p, c.scale);
            text = formatted;
        }
        const size_t at = out.size();
        // The length is known only after conversion, so zero holds its place until putU16At fills
        // it in. The place is kept as an offset because appending may move the string's storage.
        w.u16le(0);
        appendUtf16le(out, text);
        size_t bytes = out.size() - at - 2;
        if (bytes > size_t(c.size)) {
            bytes = size_t(c.size);
            out.resize(at + 2 + bytes);
        }
        putU16At(out, at, bytes);
        break;
    }
    case Kind::Char:
    case Kind::VarChar: {
        if (isNull) {
            w.u16le(0xFFFF);
            break;
        }
        const std::string_view text = textOf(v, m_scratch);
        const size_t at = out.size();
        w.u16le(0);
        // Blob bytes are already raw column data and go out unconverted; other text is UTF-8 and
        // is converted to the server's code page.
        if (std::holds_alternative<Blob>(v))
            out.append(text);
        else
            m_codePage.appendFromUtf8(out, text);
        size_t bytes = out.size() - at - 2;
        if (bytes > size_t(c.size)) {
            // Cutting at the bare byte limit could leave half a character, so the cut moves back
            // to a character boundary.
            bytes = gbPrefixWithin(std::string_view(out).substr(at + 2), size_t(c.size));
            out.resize(at + 2 + bytes);
        }
        // Padding comes after the cut because the cut can leave a gap: three two-byte characters
        // in char(5) shrink to 4 bytes and get one space.
        if (c.kind == Kind::Char && bytes < size_t(c.size)) {
            out.append(size_t(c.size) - bytes, ' ');
            bytes = size_t(c.size);
        }
        putU16At(out, at, bytes);
        break;
    }
    case Kind::NChar:
    case Kind::NVarChar: {
        if (isNull) {
            w.u16le(0xFFFF);
            break;
        }
        const std::string_view text = textOf(v, m_scratch);
        const size_t at = out.size();
        w.u16le(0);
        appendUtf16le(out, text);
        size_t bytes = out.size() - at - 2;
        if (bytes > size_t(c.size)) {
            bytes = size_t(c.size);
            // This is the high byte of the last UTF-16 unit kept. D8 to DB marks the first half of
            // a surrogate pair whose second half was cut off, so it goes too. In nvarchar(3), "ab"
            // and an emoji make 8 bytes; cutting to 6 leaves half the emoji, and 4 remain.
            const auto hi = uint8_t(out[at + 2 + bytes - 1]);
            if (hi >= 0xD8 && hi <= 0xDB)
                bytes -= 2;
            out.resize(at + 2 + bytes);
        }
        if (c.kind == Kind::NChar) {
            // Spaces are added as whole UTF-16 units. Both sizes are even, so the loop ends
            // exactly at the column's width.
            while (bytes < size_t(c.size)) {
                out.push_back(' ');
                out.push_back('\0');
                bytes += 2;
            }
        }
        putU16At(out, at, bytes);
        break;
    }
    case Kind::Binary:
    case Kind::VarBinary: {
        if (isNull) {
            w.u16le(0xFFFF);
            break;
        }
        std::string_view bytes = textOf(v, m_scratch);
        if (bytes.size() > size_t(c.size))
            bytes = bytes.substr(0, size_t(c.size));
        // Fixed-width binary is filled up with zero bytes: two bytes in binary(4) are followed by
        // two zeros. The variable type keeps its own length.
        const size_t length = c.kind == Kind::Binary ? size_t(c.size) : bytes.size();
        w.u16le(uint16_t(length));
        out.append(bytes);
        out.append(length - bytes.size(), '\0');
        break;
    }
    case Kind::VarCharPlp:
    case Kind::NVarCharPlp:
    case Kind::VarBinaryPlp: {
        if (isNull) {
            w.u64le(PlpNull);
            break;
        }
        const std::string_view text = textOf(v, m_scratch);
        const size_t at = out.size();
        // Reserves the eight-byte total length and the four-byte length of the first chunk, the 12
        // bytes subtracted below. "abc" takes 19 bytes in all: 8 for the total, 4 for the chunk
        // length, 3 of data and 4 for the terminator.
        w.u64le(0);
        w.u32le(0);
        if (c.kind == Kind::NVarCharPlp)
            appendUtf16le(out, text);
        else if (c.kind == Kind::VarCharPlp && !std::holds_alternative<Blob>(v))
            m_codePage.appendFromUtf8(out, text);
        else
            out.append(text);
        const size_t bytes = out.size() - at - 12;
        putU64At(out, at, bytes);
        // One chunk, then the zero terminator; an empty value has only the terminator.
        if (bytes > 0) {
            putU32At(out, at + 8, bytes);
            w.u32le(0);
        }
        break;
    }
    case Kind::Text:
    case Kind::NText:
    case Kind::Image: {
        if (isNull) {
            w.u8(0);
            break;
        }
        const std::string_view text = textOf(v, m_scratch);
        // A non-zero pointer length is what marks the value as present, so a pointer is sent
        // although its bytes are all zero. "ab" in a text column takes 31 bytes: 1, 16, 8, a
        // four-byte length and 2 of data.
        w.u8(16);
        out.append(16, '\0'); // text pointer
        out.append(8, '\0');  // timestamp
        const size_t at = out.size();
        w.u32le(0);
        if (c.kind == Kind::NText)
            appendUtf16le(out, text);
        else if (c.kind == Kind::Text && !std::holds_alternative<Blob>(v))
            m_codePage.appendFromUtf8(out, text);
        else
            out.append(text);
        // The length counts only the data, so its own four bytes are taken off.
        putU32At(out, at, out.size() - at - 4);
        break;
    }
    }
}

// Writes one output parameter with its own type description, as no column metadata covers it. The
// plan stays local and leaves m_plans untouched. It has to be final before typeInfo and value run,
// since both follow it; on older dialects value therefore cuts long data to 8000 bytes, or 4000
// UTF-16 units.
void ResultEncoder::returnValue(std::string &out, uint16_t ordinal, const std::string &name,
                                const Parameter &parameter)
{
    WireColumn c = plan(parameter.type);
    // Return values have no text pointers: older clients get the longest short types instead.
    if (c.kind == Kind::Text)
        c = {Kind::VarChar, wire::BigVarChar, MaxShortBytes, 0, 0};
    else if (c.kind == Kind::NText)
        c = {Kind::NVarChar, wire::NVarChar, MaxShortBytes, 0, 0};
    else if (c.kind == Kind::Image)
        c = {Kind::VarBinary, wire::BigVarBinary, MaxShortBytes, 0, 0};
    ByteWriter w(out);
    w.u8(token::ReturnValue);
    w.u16le(ordinal);
    appendBVarchar(out, name);
    w.u8(0x01); // an output parameter
    if (m_dialect.atLeast72())
        w.u32le(0);
    else
        w.u16le(0);
    w.u16le(ColumnNullable);
    typeInfo(out, c, false);
    value(out, c, parameter.value);
}

} // namespace devserver::tds
