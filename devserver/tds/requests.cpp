#include "requests.h"

#include "bytes.h"
#include "literals.h"
#include "textcodec.h"

#include "sql/declarations.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace devserver::tds {

namespace {

constexpr uint8_t ByRefValue = 0x01;
constexpr uint64_t PlpNull = ~uint64_t(0);
constexpr uint32_t MaxDays = 3652058; // 9999-12-31 counted from 0001-01-01

std::string readBVarchar(ByteReader &r)
{
    const size_t chars = r.u8();
    return utf16leToUtf8(r.bytes(2 * chars));
}

std::string readPlp(ByteReader &r, bool &isNull)
{
    const uint64_t total = r.u64le();
    isNull = total == PlpNull;
    std::string data;
    if (isNull)
        return data;
    if (total != PlpNull - 1 && total > r.remaining())
        throw ProtocolError("PLP length beyond the message");
    for (;;) {
        const uint32_t chunk = r.u32le();
        if (chunk == 0)
            break;
        data.append(r.bytes(chunk));
    }
    return data;
}

std::string decimalText(ByteReader &r, size_t length, int scale)
{
    if (length < 2 || length > 17)
        throw ProtocolError("bad decimal length");
    DecimalValue d;
    d.negative = r.u8() == 0;
    const std::string_view bytes = r.bytes(length - 1);
    for (size_t i = bytes.size(); i-- > 0;)
        d.magnitude = (d.magnitude << 8) | uint8_t(bytes[i]);
    if (d.magnitude == 0)
        d.negative = false;
    return formatDecimal(d, scale);
}

std::string moneyText(int64_t tenThousandths)
{
    DecimalValue d;
    d.negative = tenThousandths < 0;
    d.magnitude =
        d.negative ? UInt128(uint64_t(0) - uint64_t(tenThousandths)) : UInt128(uint64_t(tenThousandths));
    return formatDecimal(d, 4);
}

std::string guidText(std::string_view b)
{
    const auto u = [&](size_t i) { return unsigned(uint8_t(b[i])); };
    char buffer[40];
    std::snprintf(buffer, sizeof buffer,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", u(3), u(2), u(1),
                  u(0), u(5), u(4), u(7), u(6), u(8), u(9), u(10), u(11), u(12), u(13), u(14), u(15));
    return buffer;
}

std::string timeText(const DateTimeParts &p, int scale)
{
    const std::string full = formatDateTime(p, scale);
    return full.substr(11);
}

void readCollation(ByteReader &r, const char *&codePage)
{
    codePage = codePageOfCollation(r.bytes(5));
}

RpcParameter readParameter(ByteReader &r, Dialect dialect, CodePages &codePages, size_t ordinal)
{
    RpcParameter p;
    p.name = readBVarchar(r);
    p.output = (r.u8() & ByRefValue) != 0;
    const uint8_t type = r.u8();
    auto setNull = [&] { p.value = std::monostate{}; };
    // The days of DATE, DATETIME2 and DATETIMEOFFSET: 0001-01-01 to 9999-12-31, as SQL Server checks.
    auto days = [&](const char *typeName) {
        const auto value = uint32_t(r.little(3));
        if (value > MaxDays) {
            const std::string text =
                "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is "
                "incorrect. Parameter " +
                std::to_string(ordinal) + " (\"" + p.name.substr(0, 128) +
                "\"): The supplied value is not a valid instance of data type " + typeName +
                ". Check the source data for invalid values. An example of an invalid value is data of "
                "numeric "
                "type with scale greater than precision.";
            throw UnsupportedRequest(8023, text);
        }
        return value;
    };
    auto fixedInt = [&](int bytes, SqlType sqlType, bool isSigned) {
        p.type.type = sqlType;
        const uint64_t raw = r.little(bytes);
        int64_t v;
        if (!isSigned)
            v = int64_t(raw);
        else if (bytes == 1)
            v = int8_t(raw);
        else if (bytes == 2)
            v = int16_t(raw);
        else if (bytes == 4)
            v = int32_t(raw);
        else
            v = int64_t(raw);
        p.value = v;
    };
    auto intType = [](size_t bytes) {
        return bytes == 1   ? SqlType::TinyInt
               : bytes == 2 ? SqlType::SmallInt
               : bytes == 4 ? SqlType::Int
                            : SqlType::BigInt;
    };
    auto floatValue = [&](size_t bytes) {
        p.type.type = bytes == 4 ? SqlType::Real : SqlType::Float;
        if (bytes == 4) {
            const uint32_t bits = r.u32le();
            float f;
            std::memcpy(&f, &bits, 4);
            p.value = double(f);
        } else {
            const uint64_t bits = r.u64le();
            double d;
            std::memcpy(&d, &bits, 8);
            p.value = d;
        }
    };
    auto moneyValue = [&](size_t bytes) {
        p.type = {SqlType::Decimal, 0, bytes == 4 ? 10 : 19, 4};
        if (bytes == 4) {
            p.value = moneyText(int32_t(r.u32le()));
        } else {
            const uint64_t hi = r.u32le();
            const uint64_t lo = r.u32le();
            p.value = moneyText(int64_t((hi << 32) | lo));
        }
    };
    auto dateTimeValue = [&](size_t bytes) {
        p.type.type = SqlType::DateTime;
        if (bytes == 4) {
            const uint16_t dayCount = r.u16le();
            const uint16_t minutes = r.u16le();
            p.value = formatDateTime(fromDateTime(dayCount, uint32_t(minutes) * 60 * 300), 3);
        } else {
            const auto dayCount = int32_t(r.u32le());
            const uint32_t ticks = r.u32le();
            p.value = formatDateTime(fromDateTime(dayCount, ticks), 3);
        }
    };

    switch (type) {
    case wire::Null:
        p.type.type = SqlType::Int;
        setNull();
        break;
    case wire::Int1:
        fixedInt(1, SqlType::TinyInt, false);
        break;
    case wire::Int2:
        fixedInt(2, SqlType::SmallInt, true);
        break;
    case wire::Int4:
        fixedInt(4, SqlType::Int, true);
        break;
    case wire::Int8:
        fixedInt(8, SqlType::BigInt, true);
        break;
    case wire::Bit:
        p.type.type = SqlType::Bit;
        p.value = int64_t(r.u8() != 0);
        break;
    case wire::Flt4:
        floatValue(4);
        break;
    case wire::Flt8:
        floatValue(8);
        break;
    case wire::Money:
        moneyValue(8);
        break;
    case wire::Money4:
        moneyValue(4);
        break;
    case wire::DateTime:
        dateTimeValue(8);
        break;
    case wire::DateTim4:
        dateTimeValue(4);
        break;
    case wire::IntN:
    case wire::BitN:
    case wire::FltN:
    case wire::MoneyN:
    case wire::DateTimN:
    case wire::Guid: {
        const size_t max = r.u8();
        const size_t length = r.u8();
        if (length > max)
            throw ProtocolError("value longer than its type");
        if (type == wire::IntN) {
            if (max != 1 && max != 2 && max != 4 && max != 8)
                throw ProtocolError("bad INTN size");
            p.type.type = intType(max);
            if (length == 0)
                setNull();
            else if (length != max)
                throw ProtocolError("bad INTN length");
            else
                fixedInt(int(length), intType(length), length != 1);
        } else if (type == wire::BitN) {
            p.type.type = SqlType::Bit;
            if (length == 0)
                setNull();
            else if (length != 1)
                throw ProtocolError("bad BITN length");
            else
                p.value = int64_t(r.u8() != 0);
        } else if (type == wire::FltN) {
            if (max != 4 && max != 8)
                throw ProtocolError("bad FLTN size");
            p.type.type = max == 4 ? SqlType::Real : SqlType::Float;
            if (length == 0)
                setNull();
            else if (length != max)
                throw ProtocolError("bad FLTN length");
            else
                floatValue(length);
        } else if (type == wire::MoneyN) {
            if (max != 4 && max != 8)
                throw ProtocolError("bad MONEYN size");
            p.type = {SqlType::Decimal, 0, max == 4 ? 10 : 19, 4};
            if (length == 0)
                setNull();
            else if (length != max)
                throw ProtocolError("bad MONEYN length");
            else
                moneyValue(length);
        } else if (type == wire::DateTimN) {
            if (max != 4 && max != 8)
                throw ProtocolError("bad DATETIMN size");
            p.type.type = SqlType::DateTime;
            if (length == 0)
                setNull();
            else if (length != max)
                throw ProtocolError("bad DATETIMN length");
            else
                dateTimeValue(length);
        } else {
            p.type = {SqlType::NVarChar, 36, 0, 0};
            if (length == 0)
                setNull();
            else if (length != 16)
                throw ProtocolError("bad GUID length");
            else
                p.value = guidText(r.bytes(16));
        }
        break;
    }
    case wire::DecimalN:
    case wire::NumericN: {
        r.u8(); // maximum length
        const int precision = r.u8();
        const int scale = r.u8();
        if (precision < 1 || precision > 38 || scale > precision)
            throw ProtocolError("bad decimal precision");
        p.type = {type == wire::DecimalN ? SqlType::Decimal : SqlType::Numeric, 0, precision, scale};
        const size_t length = r.u8();
        if (length == 0)
            setNull();
        else
            p.value = decimalText(r, length, scale);
        break;
    }
    case wire::DateN: {
        p.type = {SqlType::VarChar, 10, 0, 0};
        const size_t length = r.u8();
        if (length == 0) {
            setNull();
        } else {
            if (length != 3)
                throw ProtocolError("bad DATE length");
            DateTimeParts d;
            civilFromDays(int64_t(days("date")), d.year, d.month, d.day);
            p.value = formatDateTime(d, 0).substr(0, 10);
        }
        break;
    }
    case wire::TimeN:
    case wire::DateTime2N:
    case wire::DateTimeOffsetN: {
        const int scale = r.u8();
        if (scale > 7)
            throw ProtocolError("bad time scale");
        const size_t length = r.u8();
        const size_t tb = size_t(timeBytes(scale));
        if (type == wire::DateTime2N)
            p.type = {SqlType::DateTime2, 0, 0, scale};
        else
            p.type = {SqlType::VarChar, type == wire::TimeN ? 16 : 34, 0, 0};
        if (length == 0) {
            setNull();
            break;
        }
        const size_t expected = tb + (type == wire::TimeN ? 0 : 3) + (type == wire::DateTimeOffsetN ? 2 : 0);
        if (length != expected)
            throw ProtocolError("bad time length");
        const uint64_t time = r.little(int(tb));
        if (type == wire::TimeN) {
            p.value = timeText(fromDateTime2(time, 0, scale), scale);
            break;
        }
        DateTimeParts parts =
            fromDateTime2(time, days(type == wire::DateTime2N ? "datetime2" : "datetimeoffset"), scale);
        if (type == wire::DateTime2N) {
            p.value = formatDateTime(parts, scale);
            break;
        }
        // DATETIMEOFFSET carries UTC and the offset in minutes; SQL Server shows local time.
        const auto offset = int16_t(r.u16le());
        uint64_t t;
        uint32_t d;
        toDateTime2(parts, 7, t, d);
        int64_t ticks = int64_t(d) * 864000000000LL + int64_t(t) + int64_t(offset) * 600000000LL;
        if (ticks < 0)
            ticks = 0;
        parts = fromDateTime2(uint64_t(ticks % 864000000000LL), uint32_t(ticks / 864000000000LL), 7);
        char zone[8];
        const int minutes = offset < 0 ? -offset : offset;
        std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
        p.value = formatDateTime(parts, scale) + " " + zone;
        break;
    }
    case wire::BigVarChar:
    case wire::BigChar:
    case wire::NVarChar:
    case wire::NChar:
    case wire::BigVarBinary:
    case wire::BigBinary: {
        const size_t max = r.u16le();
        const bool character = type != wire::BigVarBinary && type != wire::BigBinary;
        const bool unicode = type == wire::NVarChar || type == wire::NChar;
        const char *codePage = "GB18030";
        if (character)
            readCollation(r, codePage);
        const bool plp = max == 0xFFFF;
        if (plp && !dialect.atLeast72())
            throw ProtocolError("PLP value from a client before 7.2");
        int length = plp ? -1 : int(unicode ? max / 2 : max);
        switch (type) {
        case wire::BigVarChar:
            p.type = {SqlType::VarChar, length, 0, 0};
            break;
        case wire::BigChar:
            p.type = {SqlType::Char, length, 0, 0};
            break;
        case wire::NVarChar:
            p.type = {SqlType::NVarChar, length, 0, 0};
            break;
        case wire::NChar:
            p.type = {SqlType::NChar, length, 0, 0};
            break;
        case wire::BigVarBinary:
            p.type = {SqlType::VarBinary, length, 0, 0};
            break;
        default:
            p.type = {SqlType::Binary, length, 0, 0};
            break;
        }
        std::string data;
        bool isNull = false;
        if (plp) {
            data = readPlp(r, isNull);
        } else {
            const size_t n = r.u16le();
            isNull = n == 0xFFFF;
            if (!isNull) {
                if (n > max)
                    throw ProtocolError("value longer than its type");
                data = std::string(r.bytes(n));
            }
        }
        if (isNull)
            setNull();
        else if (unicode)
            p.value = utf16leToUtf8(data);
        else if (character)
            p.value = codePages.get(codePage).toUtf8(data);
        else
            p.value = Blob{std::move(data)};
        break;
    }
    case wire::Text:
    case wire::NText:
    case wire::Image: {
        r.u32le(); // maximum length
        const char *codePage = "GB18030";
        if (type != wire::Image)
            readCollation(r, codePage);
        p.type.type = type == wire::Text    ? SqlType::Text
                      : type == wire::NText ? SqlType::NText
                                            : SqlType::VarBinary;
        p.type.length = -1;
        const uint32_t n = r.u32le();
        if (n == 0xFFFFFFFF) {
            setNull();
            break;
        }
        const std::string_view data = r.bytes(n);
        if (type == wire::NText)
            p.value = utf16leToUtf8(data);
        else if (type == wire::Text)
            p.value = codePages.get(codePage).toUtf8(data);
        else
            p.value = Blob{std::string(data)};
        break;
    }
    default: {
        char text[400];
        std::snprintf(text, sizeof text,
                      "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is "
                      "incorrect. Parameter %zu (\"%.128s\"): Data type 0x%02X is unknown.",
                      ordinal, p.name.c_str(), unsigned(type));
        throw UnsupportedRequest(8009, text);
    }
    }
    return p;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = char(std::tolower(uint8_t(c)));
    return out;
}

} // namespace

void skipAllHeaders(ByteReader &r, Dialect dialect)
{
    if (!dialect.atLeast72())
        return;
    const uint32_t total = r.u32le();
    if (total < 4 || total - 4 > r.remaining())
        throw ProtocolError("bad ALL_HEADERS length");
    ByteReader headers(r.current(), total - 4);
    while (!headers.atEnd()) {
        const uint32_t length = headers.u32le();
        if (length < 6 || length - 4 > headers.remaining())
            throw ProtocolError("bad header length");
        headers.skip(length - 4);
    }
    r.skip(total - 4);
}

std::string parseSqlBatch(std::string_view payload, Dialect dialect)
{
    ByteReader r(payload);
    skipAllHeaders(r, dialect);
    if (r.remaining() % 2 != 0)
        throw ProtocolError("batch text of an odd length");
    return utf16leToUtf8(r.bytes(r.remaining()));
}

std::vector<RpcCall> parseRpc(std::string_view payload, Dialect dialect, CodePages &codePages)
{
    ByteReader r(payload);
    skipAllHeaders(r, dialect);
    std::vector<RpcCall> calls;
    do {
        RpcCall call;
        const uint16_t nameLength = r.u16le();
        if (nameLength == 0xFFFF) {
            call.procId = r.u16le();
        } else {
            if (nameLength == 0)
                throw ProtocolError("RPC without a procedure");
            call.procName = utf16leToUtf8(r.bytes(2 * size_t(nameLength)));
        }
        call.options = r.u16le();
        while (!r.atEnd()) {
            const uint8_t next = r.peek();
            if (next == 0x80 || next == 0xFE || next == 0xFF) {
                r.u8();
                break;
            }
            if (call.parameters.size() == MaxRpcParameters)
                throw UnsupportedRequest(
                    8003, "The incoming request has too many parameters. The server supports a maximum of " +
                              std::to_string(MaxRpcParameters) +
                              " parameters. Reduce the number of parameters and resend the request.");
            call.parameters.push_back(readParameter(r, dialect, codePages, call.parameters.size() + 1));
        }
        calls.push_back(std::move(call));
    } while (!r.atEnd());
    return calls;
}

uint16_t procIdOfName(std::string_view name)
{
    std::string n = lower(name);
    for (std::string_view prefix : {"master.dbo.", "master..", "sys.", "dbo."}) {
        if (n.size() > prefix.size() && n.compare(0, prefix.size(), prefix) == 0) {
            n.erase(0, prefix.size());
            break;
        }
    }
    static constexpr const char *names[] = {
        nullptr,
        "sp_cursor",
        "sp_cursoropen",
        "sp_cursorprepare",
        "sp_cursorexecute",
        "sp_cursorprepexec",
        "sp_cursorunprepare",
        "sp_cursorfetch",
        "sp_cursoroption",
        "sp_cursorclose",
        "sp_executesql",
        "sp_prepare",
        "sp_execute",
        "sp_prepexec",
        "sp_prepexecrpc",
        "sp_unprepare",
    };
    for (uint16_t id = 1; id < std::size(names); ++id)
        if (n == names[id])
            return id;
    return 0;
}

const char *nameOfProcId(uint16_t procId)
{
    static constexpr const char *names[] = {
        "?",
        "sp_cursor",
        "sp_cursoropen",
        "sp_cursorprepare",
        "sp_cursorexecute",
        "sp_cursorprepexec",
        "sp_cursorunprepare",
        "sp_cursorfetch",
        "sp_cursoroption",
        "sp_cursorclose",
        "sp_executesql",
        "sp_prepare",
        "sp_execute",
        "sp_prepexec",
        "sp_prepexecrpc",
        "sp_unprepare",
    };
    return procId < std::size(names) ? names[procId] : "?";
}

std::vector<std::string> declaredParameterNames(std::string_view declarations)
{
    std::vector<std::string> names;
    for (const DeclaredParameter &p : parseParameterDeclarations(declarations))
        names.push_back(p.name);
    return names;
}

TransactionRequest parseTransactionRequest(std::string_view payload, Dialect dialect)
{
    ByteReader r(payload);
    skipAllHeaders(r, dialect);
    TransactionRequest t;
    t.type = r.u16le();
    switch (t.type) {
    case TransactionRequest::Begin:
        r.u8(); // isolation level
        if (!r.atEnd())
            t.name = readBVarchar(r);
        break;
    case TransactionRequest::Commit:
    case TransactionRequest::Rollback:
        if (!r.atEnd())
            t.name = readBVarchar(r);
        if (!r.atEnd())
            t.beginAfter = (r.u8() & 0x01) != 0;
        break;
    case TransactionRequest::Save:
        if (!r.atEnd())
            t.name = readBVarchar(r);
        break;
    default:
        break;
    }
    return t;
}

} // namespace devserver::tds
