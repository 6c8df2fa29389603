#pragma once

#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace db {

// What a result column holds, as the tool sees it.
enum class ColumnKind
{
    Integer,
    Bit,
    Real,
    Decimal,
    Text,
    DateTime,
    Binary
};

struct Column
{
    QString name;
    ColumnKind kind = ColumnKind::Text;
    int sqlType = 0; // the ODBC SQL type the driver reported (SQL_INTEGER, SQL_WVARCHAR, ...)
    qint64 size = 0; // column size as reported (characters for text)
    int decimalDigits = 0;
    bool nullable = true;
};

// Bytes added at the end and kept in blocks of BlockSize bytes that never move: growing never
// copies what is stored, and no more than one block is held beyond it (the first block grows
// from a small size, so that a short result takes little). A value may run over from one block
// into the next. A plain object: filled on one thread, it can be read on another once handed
// over.
class BlockBuffer
{
public:
    static constexpr int BlockBits = 18;
    static constexpr size_t BlockSize = size_t(1) << BlockBits;

    BlockBuffer() = default;
    BlockBuffer(const BlockBuffer &other);
    BlockBuffer &operator=(const BlockBuffer &other);
    BlockBuffer(BlockBuffer &&other) noexcept;
    BlockBuffer &operator=(BlockBuffer &&other) noexcept;
    ~BlockBuffer();

    size_t size() const { return m_size; }
    size_t capacity() const; // bytes allocated

    void append(const void *data, size_t length);
    void appendZeros(size_t length);
    // Room for length bytes at the end, when they fit in the current block (else null); the size
    // grows by length at once.
    // Takes back the last length bytes added by appendInPlace().
    void retract(size_t length) { m_size -= length; }
    char *appendInPlace(size_t length)
    {
        const size_t inBlock = m_size & (BlockSize - 1);
        if (length == 0 || inBlock + length > BlockSize)
            return nullptr;
        if (m_size + length > m_end)
            grow(length);
        char *p = m_blocks.back() + inBlock;
        m_size += length;
        return p;
    }
    // A value of a fixed size that divides BlockSize, appended only in such values.
    template <typename T> void push(const T &value)
    {
        if (m_size + sizeof(T) > m_end)
            grow(sizeof(T));
        std::memcpy(m_blocks.back() + (m_size & (BlockSize - 1)), &value, sizeof(T));
        m_size += sizeof(T);
    }
    template <typename T> T at(size_t index) const
    {
        T value;
        const size_t offset = index * sizeof(T);
        std::memcpy(&value, m_blocks[offset >> BlockBits] + (offset & (BlockSize - 1)), sizeof(T));
        return value;
    }

    void read(size_t offset, void *out, size_t length) const;
    // The stored bytes from offset on, when length of them lie in one block; else null.
    const char *contiguous(size_t offset, size_t length) const;
    void write(size_t offset, const void *data, size_t length);
    // Replaces count bytes at offset with length bytes of data (null: zeros). Copies the rest.
    void replace(size_t offset, size_t count, const void *data, size_t length);

    void shrinkToFit(); // gives back the room of the last block beyond what it holds
    void clear();

private:
    void grow(size_t length);

    std::vector<char *> m_blocks;
    size_t m_size = 0;
    size_t m_end = 0; // the offset where the last block ends
};

// The whole result of a query, kept on the client: every row fetched, stored column by column so
// that the memory used stays in proportion to the data: numbers and date-times in one flat array
// of values as wide as the column's type (1 byte for bit and tinyint, 2 smallint, 4 int and real,
// 8 bigint, float and date-time), text in one pool per column with the end offset of every row
// (none while every value of the column has the same length), one byte a character while the
// column holds only Latin-1 characters and UTF-16 from the first other one, binary values in a
// byte pool, and a null mask once a column has a NULL. Values are made on demand:
//   Integer  -> int (qlonglong for bigint columns)    Bit      -> bool
//   Real     -> double                                 Decimal  -> QString of the exact digits
//   Text     -> QString                                DateTime -> QDateTime (local time)
//   Binary   -> QByteArray
// text() gives the display form: numbers as digits (real with 7 significant digits, float with
// 15), bits as "True"/"False", date-times as "yyyy-MM-dd hh:mm:ss.zzz", binary as "0x" and
// upper-case hex.
class Snapshot
{
public:
    static constexpr qint64 MsecsPerDay = 86400000;

    int rowCount() const { return m_rows; }
    int columnCount() const { return int(m_columns.size()); }
    const Column &column(int c) const { return m_columns[size_t(c)].info; }
    int columnIndex(QStringView name) const; // case-insensitive; -1 when there is none

    bool isNull(int row, int col) const;
    QVariant value(int row, int col) const; // a null QVariant for SQL NULL
    QString text(int row, int col) const;   // display form; empty for NULL

    // Editing an updatable snapshot (after the change went to the server).
    void setValue(int row, int col, const QVariant &value);
    void insertRow(int row); // a row of NULLs
    void removeRow(int row);

    // Bytes held by the stored values (for measurements).
    qint64 memoryBytes() const;

    // Building, used by the fetch code: one value for every column of a row (column by column
    // for a block of rows is fine), then finishRow() or finishRows() for the rows completed.
    void clear();
    void addColumn(const Column &info);
    void appendNull(int col);
    inline void appendInteger(int col, qint64 v);
    void appendReal(int col, double v);
    inline void appendText(int col, const char16_t *data, qsizetype length); // Text, Decimal, DateTime
    inline void appendLatin1(int col, const char *data, qsizetype length);   // Text: Latin-1 characters
    void appendDateTime(int col, int year, int month, int day, int hour, int minute, int second, int msec);
    void appendDateTime(int col, qint64 julianDay, int msecsOfDay)
    {
        appendInteger(col, julianDay * MsecsPerDay + msecsOfDay);
    }
    void appendBinary(int col, const char *data, qsizetype length);
    void finishRow() { ++m_rows; }
    void finishRows(int count) { m_rows += count; }
    void squeeze(); // gives back the room kept for growth, once every row is in

private:
    // Variable-length values (text in Latin-1 bytes or UTF-16 units, binary in bytes): a pool and
    // the end offset of every row in units. While every value has the same length the offsets
    // are not kept (a NULL then takes that length of zeros).
    struct Pool
    {
        BlockBuffer bytes;
        BlockBuffer ends; // uint32 per row, once lengths differ
        bool wide = false;
        bool uniform = true;
        qint64 length = -1; // the one length while uniform; -1 before the first value

        size_t unit() const { return wide ? 2 : 1; }
        int unitShift() const { return wide ? 1 : 0; }
        size_t begin(size_t row) const;
        size_t end(size_t row) const;
    };
    struct Store
    {
        Column info;
        int width = 0; // bytes per value in `fixed`
        size_t count = 0;
        BlockBuffer fixed; // Integer, Bit, Real, DateTime (milliseconds since the Julian epoch)
        Pool pool;         // Text, Decimal, Binary
        BlockBuffer nulls; // one bit per row, once the column has a NULL
        bool hasNulls = false;
    };
    // The common case of each append, done here; the rest in the out-of-line functions.
    static bool appendLatin1InPlace(Store &store, const char *data, qsizetype length);
    static bool appendUnitsInPlace(Store &store, const char16_t *data, qsizetype length);
    void appendTextElsewhere(Store &store, const char16_t *data, qsizetype length);
    static void appendLatin1Elsewhere(Store &store, const char *data, qsizetype length);
    static qint64 integerAt(const Store &store, size_t row);
    static double realAt(const Store &store, size_t row);
    static void setFixed(Store &store, size_t row, qint64 integer, double real);
    static void pushFixed(Store &store, qint64 integer, double real);
    static void markNull(Store &store, bool null);
    static void setNull(Store &store, size_t row, bool null);
    static void widen(Store &store);
    static void keepEnds(Pool &pool, size_t rows);
    static void appendUnits(Store &store, const char16_t *data, qsizetype length);
    static void appendBytes(Store &store, const char *data, qsizetype length);
    static void endValue(Store &store, size_t units);
    static void replaceValue(Store &store, size_t row, const char *bytes, size_t units);
    static QString poolText(const Store &store, size_t row);
    static QByteArray poolBytes(const Store &store, size_t row);
    bool valid(int row, int col) const { return row >= 0 && row < m_rows && col >= 0 && col < columnCount(); }

    std::vector<Store> m_columns;
    int m_rows = 0;
};

inline void Snapshot::appendInteger(int col, qint64 v)
{
    Store &s = m_columns[size_t(col)];
    if (s.hasNulls)
        markNull(s, false);
    if (s.info.kind == ColumnKind::Real) {
        pushFixed(s, v, double(v));
    } else {
        switch (s.width) {
        case 1:
            s.fixed.push(static_cast<quint8>(v));
            break;
        case 2:
            s.fixed.push(static_cast<qint16>(v));
            break;
        case 4:
            s.fixed.push(static_cast<qint32>(v));
            break;
        default:
            s.fixed.push(v);
            break;
        }
    }
    ++s.count;
}

namespace detail {

// Whether an offset needs more than the 32 bits a row's end is kept in (never with a 32-bit
// size_t; said without a comparison that its range would make always false).
inline bool beyond32Bits(size_t offset)
{
    return (offset >> 16 >> 16) != 0;
}

// Copies a short value without a call: two overlapping words where they fit.
inline void copyBytes(char *to, const char *from, size_t length)
{
    if (length > 16) {
        std::memcpy(to, from, length);
    } else if (length >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + length - 8, from + length - 8, 8);
    } else if (length >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + length - 4, from + length - 4, 4);
    } else {
        for (size_t i = 0; i < length; ++i)
            to[i] = from[i];
    }
}

} // namespace detail

inline bool Snapshot::appendLatin1InPlace(Store &s, const char *data, qsizetype length)
{
    Pool &p = s.pool;
    if (p.wide || (p.uniform && p.length != length))
        return false;
    const size_t size = p.bytes.size() + size_t(length);
    if (!p.uniform && detail::beyond32Bits(size))
        return false;
    char *out = p.bytes.appendInPlace(size_t(length));
    if (!out)
        return false;
    detail::copyBytes(out, data, size_t(length));
    if (!p.uniform)
        p.ends.push(uint32_t(size));
    if (s.hasNulls)
        markNull(s, false);
    ++s.count;
    return true;
}

inline bool Snapshot::appendUnitsInPlace(Store &s, const char16_t *data, qsizetype length)
{
    Pool &p = s.pool;
    if (p.uniform && p.length != length)
        return false;
    const size_t end = (p.bytes.size() >> p.unitShift()) + size_t(length);
    if (!p.uniform && detail::beyond32Bits(end))
        return false;
    if (p.wide) {
        char *out = p.bytes.appendInPlace(size_t(length) * 2);
        if (!out)
            return false;
        std::memcpy(out, data, size_t(length) * 2);
    } else {
        char *out = p.bytes.appendInPlace(size_t(length));
        if (!out)
            return false;
        char16_t high = 0;
        for (qsizetype i = 0; i < length; ++i) {
            high |= data[i];
            out[i] = static_cast<char>(data[i]);
        }
        if (high > 0xFF) {
            p.bytes.retract(size_t(length));
            return false;
        }
    }
    if (!p.uniform)
        p.ends.push(uint32_t(end));
    if (s.hasNulls)
        markNull(s, false);
    ++s.count;
    return true;
}

inline void Snapshot::appendText(int col, const char16_t *data, qsizetype length)
{
    Store &s = m_columns[size_t(col)];
    if (s.info.kind == ColumnKind::DateTime || !appendUnitsInPlace(s, data, length))
        appendTextElsewhere(s, data, length);
}

inline void Snapshot::appendLatin1(int col, const char *data, qsizetype length)
{
    Store &s = m_columns[size_t(col)];
    if (!appendLatin1InPlace(s, data, length))
        appendLatin1Elsewhere(s, data, length);
}

} // namespace db
