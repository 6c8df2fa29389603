#include "db/resultreader.h"

#include "db/batch.h"
#include "db/error.h"
#include "db/snapshot.h"

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace db {

namespace {

constexpr SQLULEN BlockRows = 512;
constexpr SQLULEN LongTextLimit = 4000;   // characters
constexpr SQLULEN LongBinaryLimit = 8000; // bytes
constexpr SQLLEN ChunkBytes = 16384;      // one SQLGetData call for a long column

enum class Carrier
{
    Integer,
    Bit,
    Real,
    Text,
    Utf16Bytes, // national text fetched as the bytes the server sent: UTF-16LE, no terminator
    Timestamp,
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

Plan planFor(SQLSMALLINT sqlType, SQLULEN size)
{
    Plan p;
    switch (sqlType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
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

class Reader
{
public:
    Reader(Batch &batch, Snapshot &snapshot)
        : m_batch(batch), m_snapshot(snapshot), m_statement(batch.handle())
    {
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
    void appendBound(int col, SQLULEN row);
    bool appendUnbound(int col); // SQLGetData

    Batch &m_batch;
    Snapshot &m_snapshot;
    SQLHSTMT m_statement;
    std::vector<Bound> m_columns;
    int m_firstUnbound = 0;
    std::vector<char> m_chunk; // reused for every long cell
    std::vector<char> m_cell;
};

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
        if (!SQL_SUCCEEDED(SQLDescribeColW(m_statement, SQLUSMALLINT(i + 1), name,
                                           SQLSMALLINT(std::size(name)), &nameLength, &type, &size, &digits,
                                           &nullable))) {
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
        const Plan plan = planFor(type, size);
        column.kind = plan.kind;
        m_snapshot.addColumn(column);
        m_columns[size_t(i)].plan = plan;
        if (plan.isLong && m_firstUnbound == count)
            m_firstUnbound = i;
    }
    return true;
}

void Reader::appendBound(int col, SQLULEN row)
{
    const Bound &b = m_columns[size_t(col)];
    const SQLLEN indicator = b.indicators[row];
    if (indicator == SQL_NULL_DATA) {
        m_snapshot.appendNull(col);
        return;
    }
    const char *cell = b.buffer.get() + SQLLEN(row) * b.plan.element;
    switch (b.plan.carrier) {
    case Carrier::Integer: {
        qint64 v;
        std::memcpy(&v, cell, sizeof v);
        m_snapshot.appendInteger(col, v);
        break;
    }
    case Carrier::Bit:
        m_snapshot.appendInteger(col, *cell != 0);
        break;
    case Carrier::Real: {
        double v;
        std::memcpy(&v, cell, sizeof v);
        m_snapshot.appendReal(col, v);
        break;
    }
    case Carrier::Timestamp: {
        SQL_TIMESTAMP_STRUCT t;
        std::memcpy(&t, cell, sizeof t);
        m_snapshot.appendDateTime(col, t.year, t.month, t.day, t.hour, t.minute, t.second,
                                  int(t.fraction / 1000000));
        break;
    }
    case Carrier::Time: {
        SQL_TIME_STRUCT t;
        std::memcpy(&t, cell, sizeof t);
        m_snapshot.appendDateTime(col, 1900, 1, 1, t.hour, t.minute, t.second, 0);
        break;
    }
    case Carrier::Text:
        if (indicator == SQL_NO_TOTAL || indicator > b.plan.element - 2)
            truncated(m_snapshot.column(col));
        m_snapshot.appendText(col, reinterpret_cast<const char16_t *>(cell), indicator / 2);
        break;
    case Carrier::Utf16Bytes:
        if (indicator == SQL_NO_TOTAL || indicator > b.plan.element)
            truncated(m_snapshot.column(col));
        m_snapshot.appendText(col, reinterpret_cast<const char16_t *>(cell), indicator / 2);
        break;
    case Carrier::Binary:
        if (indicator == SQL_NO_TOTAL || indicator > b.plan.element)
            truncated(m_snapshot.column(col));
        m_snapshot.appendBinary(col, cell, indicator);
        break;
    }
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
        plan.carrier == Carrier::Binary) {
        const bool text = plan.carrier != Carrier::Binary;
        const SQLLEN terminator = plan.carrier == Carrier::Text ? 2 : 0;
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
        if (text)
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

    const SQLULEN rows = m_firstUnbound < int(m_columns.size()) ? 1 : BlockRows;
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
    for (;;) {
        const SQLRETURN rc = SQLFetch(m_statement);
        if (rc == SQL_NO_DATA)
            return true;
        if (!SQL_SUCCEEDED(rc)) {
            m_batch.recordFailure();
            return false;
        }
        for (SQLULEN r = 0; r < fetched; ++r) {
            if (status[r] == SQL_ROW_NOROW)
                continue;
            if (status[r] == SQL_ROW_ERROR) {
                m_batch.recordFailure();
                return false;
            }
            for (int c = 0; c < m_firstUnbound; ++c)
                appendBound(c, r);
            for (int c = m_firstUnbound; c < columns; ++c) {
                if (!appendUnbound(c))
                    return false;
            }
            m_snapshot.finishRow();
        }
    }
}

} // namespace

bool readResult(Batch &batch, Snapshot &snapshot)
{
    Reader reader(batch, snapshot);
    const bool ok = reader.read();
    snapshot.squeeze();
    return ok;
}

} // namespace db
