#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <vector>

namespace db {

// What a result column holds, as the tool sees it.
enum class ColumnKind { Integer, Bit, Real, Decimal, Text, DateTime, Binary };

struct Column
{
    QString name;
    ColumnKind kind = ColumnKind::Text;
    int sqlType = 0;        // the ODBC SQL type the driver reported (SQL_INTEGER, SQL_WVARCHAR, ...)
    qint64 size = 0;        // column size as reported (characters for text)
    int decimalDigits = 0;
    bool nullable = true;
};

// The whole result of a query, kept on the client: every row fetched, stored column by column
// (numbers and date-times in flat arrays, text in one UTF-16 pool per column with offsets, a null
// mask), so the memory used stays in proportion to the data. Values are made on demand:
//   Integer  -> int (qlonglong for bigint columns)    Bit     -> bool
//   Real     -> double                                 Decimal -> QString of the exact digits
//   Text     -> QString                                DateTime -> QDateTime (local time)
//   Binary   -> QByteArray
// text() gives the display form: numbers as digits, bits as "True"/"False", date-times as
// "yyyy-MM-dd hh:mm:ss.zzz", binary as "0x" and upper-case hex.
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

private:
    struct Store
    {
        Column info;
        std::vector<bool> null;
        std::vector<qint64> integers;     // Integer, Bit, DateTime (packed as yyyyMMddhhmmsszzz)
        std::vector<double> reals;        // Real
        std::vector<char16_t> pool;       // Text, Decimal, Binary (bytes packed in pairs)
        std::vector<uint32_t> offsets;    // row i is pool[offsets[i], offsets[i+1]) ; offsets[0] == 0
        std::vector<uint32_t> byteLength; // Binary only: exact byte count per row
    };
    void replaceSpan(Store &store, int row, const char16_t *data, qsizetype length);
    bool valid(int row, int col) const { return row >= 0 && row < m_rows && col >= 0 && col < columnCount(); }

    std::vector<Store> m_columns;
    int m_rows = 0;
};

} // namespace db
