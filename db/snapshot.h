#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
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

// The whole result of a query, kept on the client: every row fetched, stored column by column so
// that the memory used stays in proportion to the data: numbers and date-times in one flat array
// of values as wide as the column's type (1 byte for bit and tinyint, 2 smallint, 4 int and real,
// 8 bigint, float and date-time), text in one pool per column with row offsets (one byte a
// character while the column holds only Latin-1 characters, UTF-16 from the first other one),
// binary values in a byte pool, and a null mask. Values are made on demand:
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

    // Building, used by the fetch code.
    void clear();
    void addColumn(const Column &info);
    void appendNull(int col);
    void appendInteger(int col, qint64 v);
    void appendReal(int col, double v);
    void appendText(int col, const char16_t *data, qsizetype length); // Text, Decimal, DateTime
    void appendDateTime(int col, int year, int month, int day, int hour, int minute, int second, int msec);
    void appendBinary(int col, const char *data, qsizetype length);
    void finishRow();
    void squeeze(); // gives back the room kept for growth, once every row is in

private:
    struct Store
    {
        Column info;
        int width = 0;     // bytes per value in `fixed`
        bool wide = false; // the text pool holds UTF-16 units, not Latin-1 bytes
        std::vector<bool> null;
        std::vector<unsigned char> fixed; // Integer, Bit, Real, DateTime (packed as yyyyMMddhhmmsszzz)
        std::vector<char> pool;           // Text, Decimal (characters), Binary (bytes)
        std::vector<uint32_t> offsets;    // row i is units [offsets[i], offsets[i+1]) of the pool
    };
    static qint64 integerAt(const Store &store, size_t row);
    static double realAt(const Store &store, size_t row);
    static void setFixed(Store &store, size_t row, qint64 integer, double real);
    static void widen(Store &store);
    static void appendUnits(Store &store, const char16_t *data, qsizetype length);
    static void replaceSpan(Store &store, size_t row, const char *bytes, qsizetype units);
    static QString poolText(const Store &store, size_t row);
    bool valid(int row, int col) const { return row >= 0 && row < m_rows && col >= 0 && col < columnCount(); }

    std::vector<Store> m_columns;
    int m_rows = 0;
};

} // namespace db
