#include "db/resultreader.h"

#include "db/batch.h"
#include "db/error.h"
#include "db/snapshot.h"

#include <QVarLengthArray>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#if !defined(_WIN32) && __has_include(<iconv.h>)
#include <iconv.h>
#define ZD_HAVE_ICONV 1
#else
#define ZD_HAVE_ICONV 0
#endif

namespace db {

namespace {

constexpr SQLULEN BlockRows = 512;
constexpr size_t BlockBytes = 1 << 20;    // the bound buffers of one block of rows, at most
constexpr SQLULEN LongTextLimit = 4000;   // characters
constexpr SQLULEN LongBinaryLimit = 8000; // bytes
constexpr SQLLEN ChunkBytes = 16384;      // one SQLGetData call for a long column
constexpr SQLLEN Gb18030MaxBytes = 4;     // bytes of one character in GB18030

// The Julian day of 1900-01-01, day 0 of SQL Server's datetime.
constexpr qint64 DateTimeEpoch = 2415021;

enum class Carrier
{
    Integer,
    RawInteger, // the server's little-endian integer of 1, 2, 4 or 8 bytes (tinyint unsigned)
    Bit,
    Real,
    Text,
    Gb18030,    // char data in GB18030, no terminator counted
    Utf16Bytes, // national text fetched as the bytes the server sent: UTF-16LE, no terminator
    Timestamp,
    RawDateTime, // datetime as the server sent it: days since 1900-01-01, then 1/300 s ticks
    Time,
    Binary
};

struct Plan
{
    ColumnKind kind = ColumnKind::Text;
    Carrier carrier = Carrier::Text;
    SQLSMALLINT cType = SQL_C_WCHAR;
    SQLLEN element = 0; // bytes per row in the bound buffer
    bool isLong = false;
};

// What the driver can hand over as it came from the server (see readResult).
struct ServerForms
{
    bool integers = false;
    bool charText = false;
};

Plan planFor(SQLSMALLINT sqlType, SQLULEN size, bool datetime, const ServerForms &forms)
{
    Plan p;
    switch (sqlType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        if (forms.integers && std::endian::native == std::endian::little)
            p = {ColumnKind::Integer, Carrier::RawInteger, SQL_C_BINARY, sizeof(qint64), false};
        else
            p = {ColumnKind::Integer, Carrier::Integer, SQL_C_SBIGINT, sizeof(qint64), false};
        break;
    case SQL_BIT:
        p = {ColumnKind::Bit, Carrier::Bit, SQL_C_BIT, 1, false};
        break;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        p = {ColumnKind::Real, Carrier::Real, SQL_C_DOUBLE, sizeof(double), false};
        break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        // Digits, sign, point and a leading zero, as text: exact whatever the scale.
        p = {ColumnKind::Decimal, Carrier::Text, SQL_C_WCHAR, SQLLEN(size + 4) * 2, false};
        break;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIMESTAMP:
        if (datetime && forms.integers && std::endian::native == std::endian::little)
            p = {ColumnKind::DateTime, Carrier::RawDateTime, SQL_C_BINARY, 8, false};
        else
            p = {ColumnKind::DateTime, Carrier::Timestamp, SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT),
                 false};
        break;
    case SQL_TYPE_TIME:
    case SQL_TIME:
        p = {ColumnKind::DateTime, Carrier::Time, SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT), false};
        break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        p = {ColumnKind::Binary, Carrier::Binary, SQL_C_BINARY, SQLLEN(size),
             sqlType == SQL_LONGVARBINARY || size == 0 || size > LongBinaryLimit};
        break;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        // Asked for wide characters, the driver passes every value through a character-set
        // conversion from UTF-16LE to UTF-16; asked for bytes, it copies what the server sent.
        if (std::endian::native == std::endian::little && size > 0 && size <= LongTextLimit) {
            p = {ColumnKind::Text, Carrier::Utf16Bytes, SQL_C_BINARY, SQLLEN(size) * 2, false};
            break;
        }
        [[fallthrough]];
    case SQL_CHAR:
    case SQL_VARCHAR:
        if ((sqlType == SQL_CHAR || sqlType == SQL_VARCHAR) && forms.charText && size > 0 &&
            size <= LongTextLimit) {
            // Whatever the column's code page, each character takes at most 4 bytes in GB18030.
            p = {ColumnKind::Text, Carrier::Gb18030, SQL_C_CHAR, SQLLEN(size) * Gb18030MaxBytes + 1, false};
            break;
        }
        [[fallthrough]];
    case SQL_GUID:
        p = {ColumnKind::Text, Carrier::Text, SQL_C_WCHAR, SQLLEN(size + 1) * 2,
             size == 0 || size > LongTextLimit};
        break;
    default:
        // Long text, and whatever else the driver can give as text.
        p = {ColumnKind::Text, Carrier::Text, SQL_C_WCHAR, 0, true};
        break;
    }
    return p;
}

[[noreturn]] void truncated(const Column &column)
{
    throw Error(QStringLiteral("列“%1”的数据超出了驱动报告的长度").arg(column.name));
}

bool isAscii(const char *data, size_t length)
{
    quint64 high = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, sizeof word);
        high |= word;
    }
    for (; i < length; ++i)
        high |= static_cast<unsigned char>(data[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

#if ZD_HAVE_ICONV
// GB18030 to UTF-16 the way FreeTDS converts char data to wide characters: an invalid byte
// becomes "?" and the conversion goes on after it; an incomplete character at the end leaves the
// length unknown, which the fetch reports as data beyond the reported length.
class Gb18030Decoder
{
public:
    Gb18030Decoder() : m_cd(iconv_open("UTF-16LE", "GB18030")) {}
    ~Gb18030Decoder()
    {
        if (usable())
            iconv_close(m_cd);
    }
    Gb18030Decoder(const Gb18030Decoder &) = delete;
    Gb18030Decoder &operator=(const Gb18030Decoder &) = delete;

    bool usable() const { return m_cd != iconv_t(-1); }

    // False when the text ends inside a character.
    bool decode(const char *data, size_t length, std::vector<char16_t> &out)
    {
        // A byte gives at most one UTF-16 unit (four give at most two).
        out.resize(length);
        char *in = const_cast<char *>(data);
        size_t inLeft = length;
        char *to = reinterpret_cast<char *>(out.data());
        size_t toLeft = length * 2;
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        while (inLeft > 0) {
            if (iconv(m_cd, &in, &inLeft, &to, &toLeft) != size_t(-1))
                break;
            if (errno != EILSEQ)
                return false;
            ++in;
            --inLeft;
            const char16_t question = u'?';
            std::memcpy(to, &question, 2);
            to += 2;
            toLeft -= 2;
        }
        out.resize((length * 2 - toLeft) / 2);
        return true;
    }

private:
    iconv_t m_cd;
};
#endif

class Reader
{
public:
    Reader(Batch &batch, Snapshot &snapshot, DriverFamily family)
        : m_batch(batch), m_snapshot(snapshot), m_statement(batch.handle())
    {
        if (family == DriverFamily::FreeTds) {
            m_forms.integers = true;
#if ZD_HAVE_ICONV
            m_forms.charText = true;
#endif
        }
    }

    ~Reader()
    {
        // The buffers die with the reader: the statement must not point at them any more.
        SQLFreeStmt(m_statement, SQL_UNBIND);
        SQLSetStmtAttrW(m_statement, SQL_ATTR_ROW_ARRAY_SIZE, odbc::attributeValue(1), 0);
        SQLSetStmtAttrW(m_statement, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        SQLSetStmtAttrW(m_statement, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    }

    bool read();

private:
    struct Bound
    {
        Plan plan;
        std::unique_ptr<char[]> buffer;
        std::vector<SQLLEN> indicators;
    };

    bool describe();
    bool isDateTimeType(SQLUSMALLINT number);
    template <Carrier C> void appendCell(int col, const Bound &b, SQLULEN row);
    void appendBound(int col, SQLULEN row);
    // The column's cells of the listed rows of a block, or of its first count rows.
    void appendColumn(int col, const std::vector<SQLULEN> *rows, SQLULEN count);
    void appendGb18030(int col, const char *data, size_t length);
    bool appendUnbound(int col); // SQLGetData

    Batch &m_batch;
    Snapshot &m_snapshot;
    SQLHSTMT m_statement;
    ServerForms m_forms;
    std::vector<Bound> m_columns;
    int m_firstUnbound = 0;
    std::vector<char> m_chunk; // reused for every long cell
    std::vector<char> m_cell;
#if ZD_HAVE_ICONV
    std::unique_ptr<Gb18030Decoder> m_gb18030;
    std::vector<char16_t> m_units;
#endif
};

// Whether a timestamp column is SQL Server's datetime (the one FreeTDS hands over as its 8 bytes).
bool Reader::isDateTimeType(SQLUSMALLINT number)
{
    SQLWCHAR name[32] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            SQLColAttributeW(m_statement, number, SQL_DESC_TYPE_NAME, name, sizeof name, &length, nullptr)))
        return false;
    return QStringView(reinterpret_cast<const char16_t *>(name), qMin<qsizetype>(length / 2, 31)) ==
           u"datetime";
}

bool Reader::describe()
{
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(m_statement, &count))) {
        m_batch.recordFailure();
        return false;
    }
    m_columns.resize(size_t(count));
    m_firstUnbound = count;
    for (SQLSMALLINT i = 0; i < count; ++i) {
        SQLWCHAR name[512];
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
        const SQLUSMALLINT number = SQLUSMALLINT(i + 1);
        if (!SQL_SUCCEEDED(SQLDescribeColW(m_statement, number, name, SQLSMALLINT(std::size(name)),
                                           &nameLength, &type, &size, &digits, &nullable))) {
            m_batch.recordFailure();
            return false;
        }
        Column column;
        column.name = QString::fromUtf16(reinterpret_cast<const char16_t *>(name),
                                         qMin<qsizetype>(nameLength, qsizetype(std::size(name)) - 1));
        column.sqlType = type;
        column.size = qint64(size);
        column.decimalDigits = digits;
        column.nullable = nullable != SQL_NO_NULLS;
        const bool timestamp = type == SQL_TYPE_TIMESTAMP || type == SQL_TIMESTAMP;
        Plan plan = planFor(type, size, timestamp && m_forms.integers && isDateTimeType(number), m_forms);
#if ZD_HAVE_ICONV
        if (plan.carrier == Carrier::Gb18030 && !m_gb18030) {
            m_gb18030 = std::make_unique<Gb18030Decoder>();
            if (!m_gb18030->usable())
                m_forms.charText = false;
        }
        if (plan.carrier == Carrier::Gb18030 && !m_forms.charText)
            plan = planFor(type, size, false, m_forms);
#endif
        column.kind = plan.kind;
        m_snapshot.addColumn(column);
        m_columns[size_t(i)].plan = plan;
        if (plan.isLong && m_firstUnbound == count)
            m_firstUnbound = i;
    }
    return true;
}

void Reader::appendGb18030(int col, const char *data, size_t length)
{
    if (isAscii(data, length)) {
        m_snapshot.appendLatin1(col, data, qsizetype(length));
        return;
    }
#if ZD_HAVE_ICONV
    if (!m_gb18030->decode(data, length, m_units))
        truncated(m_snapshot.column(col));
    m_snapshot.appendText(col, m_units.data(), qsizetype(m_units.size()));
#else
    Q_UNREACHABLE(); // char data comes as GB18030 only where iconv is there to read it
#endif
}

template <Carrier C> void Reader::appendCell(int col, const Bound &b, SQLULEN row)
{
    const SQLLEN indicator = b.indicators[row];
    if (indicator == SQL_NULL_DATA) {
        m_snapshot.appendNull(col);
        return;
    }
    const char *cell = b.buffer.get() + SQLLEN(row) * b.plan.element;
    if constexpr (C == Carrier::Integer) {
        qint64 v;
        std::memcpy(&v, cell, sizeof v);
        m_snapshot.appendInteger(col, v);
    } else if constexpr (C == Carrier::RawInteger) {
        switch (indicator) {
        case 1:
            m_snapshot.appendInteger(col, static_cast<unsigned char>(*cell));
            break;
        case 2: {
            qint16 v;
            std::memcpy(&v, cell, sizeof v);
            m_snapshot.appendInteger(col, v);
            break;
        }
        case 4: {
            qint32 v;
            std::memcpy(&v, cell, sizeof v);
            m_snapshot.appendInteger(col, v);
            break;
        }
        case 8: {
            qint64 v;
            std::memcpy(&v, cell, sizeof v);
            m_snapshot.appendInteger(col, v);
            break;
        }
        default:
            truncated(m_snapshot.column(col));
        }
    } else if constexpr (C == Carrier::Bit) {
        m_snapshot.appendInteger(col, *cell != 0);
    } else if constexpr (C == Carrier::Real) {
        double v;
        std::memcpy(&v, cell, sizeof v);
        m_snapshot.appendReal(col, v);
    } else if constexpr (C == Carrier::Timestamp) {
        SQL_TIMESTAMP_STRUCT t;
        std::memcpy(&t, cell, sizeof t);
        m_snapshot.appendDateTime(col, t.year, t.month, t.day, t.hour, t.minute, t.second,
                                  int(t.fraction / 1000000));
    } else if constexpr (C == Carrier::RawDateTime) {
        if (indicator != 8)
            truncated(m_snapshot.column(col));
        qint32 days;
        quint32 ticks;
        std::memcpy(&days, cell, sizeof days);
        std::memcpy(&ticks, cell + 4, sizeof ticks);
        // Ticks are 1/300 s; the milliseconds rounded as the driver rounds them.
        const int msecs = int(ticks / 300 * 1000 + ((ticks % 300) * 1000 + 150) / 300);
        m_snapshot.appendDateTime(col, DateTimeEpoch + days, msecs);
    } else if constexpr (C == Carrier::Time) {
        SQL_TIME_STRUCT t;
        std::memcpy(&t, cell, sizeof t);
        m_snapshot.appendDateTime(col, 1900, 1, 1, t.hour, t.minute, t.second, 0);
    } else if constexpr (C == Carrier::Text) {
        if (indicator == SQL_NO_TOTAL || indicator > b.plan.element - 2)
            truncated(m_snapshot.column(col));
        m_snapshot.appendText(col, reinterpret_cast<const char16_t *>(cell), indicator / 2);
    } else if constexpr (C == Carrier::Gb18030) {
        if (indicator == SQL_NO_TOTAL || indicator > b.plan.element - 1)
            truncated(m_snapshot.column(col));
        appendGb18030(col, cell, size_t(indicator));
    } else if constexpr (C == Carrier::Utf16Bytes) {
        if (indicator == SQL_NO_TOTAL || indicator > b.plan.element)
            truncated(m_snapshot.column(col));
        m_snapshot.appendText(col, reinterpret_cast<const char16_t *>(cell), indicator / 2);
    } else {
        static_assert(C == Carrier::Binary);
        if (indicator == SQL_NO_TOTAL || indicator > b.plan.element)
            truncated(m_snapshot.column(col));
        m_snapshot.appendBinary(col, cell, indicator);
    }
}

// Calls f with the column's carrier as a compile-time value.
template <typename F> void withCarrier(Carrier carrier, F f)
{
    switch (carrier) {
    case Carrier::Integer:
        return f(std::integral_constant<Carrier, Carrier::Integer>());
    case Carrier::RawInteger:
        return f(std::integral_constant<Carrier, Carrier::RawInteger>());
    case Carrier::Bit:
        return f(std::integral_constant<Carrier, Carrier::Bit>());
    case Carrier::Real:
        return f(std::integral_constant<Carrier, Carrier::Real>());
    case Carrier::Text:
        return f(std::integral_constant<Carrier, Carrier::Text>());
    case Carrier::Gb18030:
        return f(std::integral_constant<Carrier, Carrier::Gb18030>());
    case Carrier::Utf16Bytes:
        return f(std::integral_constant<Carrier, Carrier::Utf16Bytes>());
    case Carrier::Timestamp:
        return f(std::integral_constant<Carrier, Carrier::Timestamp>());
    case Carrier::RawDateTime:
        return f(std::integral_constant<Carrier, Carrier::RawDateTime>());
    case Carrier::Time:
        return f(std::integral_constant<Carrier, Carrier::Time>());
    case Carrier::Binary:
        return f(std::integral_constant<Carrier, Carrier::Binary>());
    }
}

void Reader::appendBound(int col, SQLULEN row)
{
    const Bound &b = m_columns[size_t(col)];
    withCarrier(b.plan.carrier, [&](auto carrier) { appendCell<decltype(carrier)::value>(col, b, row); });
}

void Reader::appendColumn(int col, const std::vector<SQLULEN> *rows, SQLULEN count)
{
    const Bound &b = m_columns[size_t(col)];
    withCarrier(b.plan.carrier, [&](auto carrier) {
        if (rows) {
            for (const SQLULEN r : *rows)
                appendCell<decltype(carrier)::value>(col, b, r);
        } else {
            for (SQLULEN r = 0; r < count; ++r)
                appendCell<decltype(carrier)::value>(col, b, r);
        }
    });
}

bool Reader::appendUnbound(int col)
{
    const Plan &plan = m_columns[size_t(col)].plan;
    const SQLUSMALLINT number = SQLUSMALLINT(col + 1);
    SQLLEN indicator = 0;
    auto get = [&](SQLSMALLINT cType, void *target, SQLLEN length) -> SQLRETURN {
        const SQLRETURN rc = SQLGetData(m_statement, number, cType, target, length, &indicator);
        if (rc == SQL_NO_DATA)
            return SQL_NO_DATA;
        if (!SQL_SUCCEEDED(rc)) {
            m_batch.recordFailure();
            return SQL_ERROR;
        }
        return rc;
    };

    if (plan.carrier == Carrier::Text || plan.carrier == Carrier::Utf16Bytes ||
        plan.carrier == Carrier::Gb18030 || plan.carrier == Carrier::Binary) {
        const bool text = plan.carrier != Carrier::Binary;
        const SQLLEN terminator = plan.carrier == Carrier::Text      ? 2
                                  : plan.carrier == Carrier::Gb18030 ? 1
                                                                     : 0;
        m_chunk.resize(size_t(ChunkBytes));
        m_cell.clear();
        for (bool first = true;; first = false) {
            const SQLRETURN rc = get(plan.cType, m_chunk.data(), ChunkBytes);
            if (rc == SQL_ERROR)
                return false;
            if (rc == SQL_NO_DATA)
                break;
            if (indicator == SQL_NULL_DATA) {
                if (first) {
                    m_snapshot.appendNull(col);
                    return true;
                }
                break;
            }
            const bool more = indicator == SQL_NO_TOTAL || indicator > ChunkBytes - terminator;
            const SQLLEN got = more ? ChunkBytes - terminator : indicator;
            m_cell.insert(m_cell.end(), m_chunk.data(), m_chunk.data() + got);
            if (!more)
                break;
        }
        if (plan.carrier == Carrier::Gb18030)
            appendGb18030(col, m_cell.data(), m_cell.size());
        else if (text)
            m_snapshot.appendText(col, reinterpret_cast<const char16_t *>(m_cell.data()),
                                  qsizetype(m_cell.size() / 2));
        else
            m_snapshot.appendBinary(col, m_cell.data(), qsizetype(m_cell.size()));
        return true;
    }

    // A fixed-size value after a long column.
    alignas(8) char value[sizeof(SQL_TIMESTAMP_STRUCT)] = {};
    const SQLRETURN rc = get(plan.cType, value, plan.element);
    if (rc == SQL_ERROR)
        return false;
    if (rc == SQL_NO_DATA || indicator == SQL_NULL_DATA) {
        m_snapshot.appendNull(col);
        return true;
    }
    Bound &b = m_columns[size_t(col)];
    // Reuse the bound-cell conversion on a one-row buffer.
    if (!b.buffer) {
        b.buffer = std::make_unique<char[]>(size_t(plan.element));
        b.indicators.assign(1, 0);
    }
    std::memcpy(b.buffer.get(), value, size_t(plan.element));
    b.indicators[0] = indicator;
    appendBound(col, 0);
    return true;
}

bool Reader::read()
{
    if (!describe())
        return false;

    // Blocks of rows as long as their buffers stay small; one row at a time with a long column.
    size_t rowBytes = 0;
    for (int c = 0; c < m_firstUnbound; ++c)
        rowBytes += size_t(m_columns[size_t(c)].plan.element) + sizeof(SQLLEN);
    SQLULEN rows = m_firstUnbound < int(m_columns.size())
                       ? 1
                       : std::clamp<SQLULEN>(BlockBytes / std::max<size_t>(rowBytes, 1), 1, BlockRows);
    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> status(rows, SQL_ROW_NOROW);
    auto setAttribute = [&](SQLINTEGER attribute, SQLPOINTER value) {
        if (!SQL_SUCCEEDED(SQLSetStmtAttrW(m_statement, attribute, value, 0))) {
            m_batch.recordFailure();
            return false;
        }
        return true;
    };
    if (!setAttribute(SQL_ATTR_ROW_BIND_TYPE, odbc::attributeValue(SQL_BIND_BY_COLUMN)) ||
        !setAttribute(SQL_ATTR_ROW_ARRAY_SIZE, odbc::attributeValue(std::intptr_t(rows))) ||
        !setAttribute(SQL_ATTR_ROWS_FETCHED_PTR, &fetched) ||
        !setAttribute(SQL_ATTR_ROW_STATUS_PTR, status.data()))
        return false;

    for (int c = 0; c < m_firstUnbound; ++c) {
        Bound &b = m_columns[size_t(c)];
        b.buffer = std::make_unique<char[]>(size_t(b.plan.element) * rows);
        b.indicators.assign(rows, 0);
        if (!SQL_SUCCEEDED(SQLBindCol(m_statement, SQLUSMALLINT(c + 1), b.plan.cType, b.buffer.get(),
                                      b.plan.element, b.indicators.data()))) {
            m_batch.recordFailure();
            return false;
        }
    }

    const int columns = int(m_columns.size());
    std::vector<SQLULEN> present; // the rows of a block that hold data, when some do not
    for (;;) {
        const SQLRETURN rc = SQLFetch(m_statement);
        if (rc == SQL_NO_DATA)
            return true;
        if (!SQL_SUCCEEDED(rc)) {
            m_batch.recordFailure();
            return false;
        }
        present.clear();
        bool gaps = false;
        for (SQLULEN r = 0; r < fetched; ++r) {
            if (status[r] == SQL_ROW_ERROR) {
                m_batch.recordFailure();
                return false;
            }
            if (status[r] == SQL_ROW_NOROW)
                gaps = true;
            else
                present.push_back(r);
        }
        if (m_firstUnbound < columns) {
            // One row: the bound columns, then the others read from it.
            for (const SQLULEN r : present) {
                for (int c = 0; c < m_firstUnbound; ++c)
                    appendBound(c, r);
                for (int c = m_firstUnbound; c < columns; ++c) {
                    if (!appendUnbound(c))
                        return false;
                }
                m_snapshot.finishRow();
            }
            continue;
        }
        // Column by column, the way the snapshot keeps them.
        for (int c = 0; c < columns; ++c)
            appendColumn(c, gaps ? &present : nullptr, fetched);
        m_snapshot.finishRows(int(present.size()));
    }
}

} // namespace

bool readResult(Batch &batch, Snapshot &snapshot, DriverFamily family)
{
    Reader reader(batch, snapshot, family);
    const bool ok = reader.read();
    snapshot.squeeze();
    return ok;
}

} // namespace db
