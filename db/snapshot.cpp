#include "db/snapshot.h"

#include "db/odbc.h"

#include <QDateTime>

#include <cstring>

namespace db {

namespace {

bool usesPool(ColumnKind kind)
{
    return kind == ColumnKind::Text || kind == ColumnKind::Decimal || kind == ColumnKind::Binary;
}

bool usesIntegers(ColumnKind kind)
{
    return kind == ColumnKind::Integer || kind == ColumnKind::Bit || kind == ColumnKind::DateTime;
}

qint64 packDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    qint64 v = year;
    v = v * 100 + month;
    v = v * 100 + day;
    v = v * 100 + hour;
    v = v * 100 + minute;
    v = v * 100 + second;
    return v * 1000 + msec;
}

struct DateTimeParts
{
    int year, month, day, hour, minute, second, msec;
};

DateTimeParts unpackDateTime(qint64 v)
{
    DateTimeParts p{};
    p.msec = int(v % 1000);
    v /= 1000;
    p.second = int(v % 100);
    v /= 100;
    p.minute = int(v % 100);
    v /= 100;
    p.hour = int(v % 100);
    v /= 100;
    p.day = int(v % 100);
    v /= 100;
    p.month = int(v % 100);
    p.year = int(v / 100);
    return p;
}

qint64 packDateTime(const QDateTime &value)
{
    const QDate d = value.date();
    const QTime t = value.time();
    return packDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

// Reads "yyyy-MM-dd[ hh:mm:ss[.zzz]]" or "hh:mm:ss[.zzz]" (a time of 1900-01-01); -1 when it is
// neither.
qint64 parseDateTime(QStringView text)
{
    const QDateTime value = QDateTime::fromString(text.left(23).toString(), Qt::ISODateWithMs);
    if (value.isValid())
        return packDateTime(value);
    const QDate date = QDate::fromString(text.left(10).toString(), Qt::ISODate);
    if (date.isValid())
        return packDateTime(date.year(), date.month(), date.day(), 0, 0, 0, 0);
    const QTime time = QTime::fromString(text.left(12).toString(), Qt::ISODateWithMs);
    if (time.isValid())
        return packDateTime(1900, 1, 1, time.hour(), time.minute(), time.second(), time.msec());
    return -1;
}

QString formatDateTime(qint64 packed)
{
    const DateTimeParts p = unpackDateTime(packed);
    return QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
        .arg(p.year, 4, 10, QLatin1Char('0'))
        .arg(p.month, 2, 10, QLatin1Char('0'))
        .arg(p.day, 2, 10, QLatin1Char('0'))
        .arg(p.hour, 2, 10, QLatin1Char('0'))
        .arg(p.minute, 2, 10, QLatin1Char('0'))
        .arg(p.second, 2, 10, QLatin1Char('0'))
        .arg(p.msec, 3, 10, QLatin1Char('0'));
}

} // namespace

int Snapshot::columnIndex(QStringView name) const
{
    for (size_t c = 0; c < m_columns.size(); ++c) {
        if (QStringView(m_columns[c].info.name).compare(name, Qt::CaseInsensitive) == 0)
            return int(c);
    }
    return -1;
}

bool Snapshot::isNull(int row, int col) const
{
    return !valid(row, col) || m_columns[size_t(col)].null[size_t(row)];
}

QVariant Snapshot::value(int row, int col) const
{
    if (isNull(row, col))
        return {};
    const Store &s = m_columns[size_t(col)];
    const size_t r = size_t(row);
    switch (s.info.kind) {
    case ColumnKind::Integer:
        if (s.info.sqlType == SQL_BIGINT)
            return QVariant(qlonglong(s.integers[r]));
        return QVariant(int(s.integers[r]));
    case ColumnKind::Bit:
        return QVariant(s.integers[r] != 0);
    case ColumnKind::Real:
        return QVariant(s.reals[r]);
    case ColumnKind::DateTime: {
        const DateTimeParts p = unpackDateTime(s.integers[r]);
        return QVariant(QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.msec)));
    }
    case ColumnKind::Binary: {
        const char *bytes = reinterpret_cast<const char *>(s.pool.data() + s.offsets[r]);
        return QVariant(QByteArray(bytes, qsizetype(s.byteLength[r])));
    }
    case ColumnKind::Text:
    case ColumnKind::Decimal:
        break;
    }
    return QVariant(text(row, col));
}

QString Snapshot::text(int row, int col) const
{
    if (isNull(row, col))
        return {};
    const Store &s = m_columns[size_t(col)];
    const size_t r = size_t(row);
    switch (s.info.kind) {
    case ColumnKind::Integer:
        return QString::number(s.integers[r]);
    case ColumnKind::Bit:
        return s.integers[r] != 0 ? QStringLiteral("True") : QStringLiteral("False");
    case ColumnKind::Real:
        return QString::number(s.reals[r], 'g', 15);
    case ColumnKind::DateTime:
        return formatDateTime(s.integers[r]);
    case ColumnKind::Binary: {
        const char *bytes = reinterpret_cast<const char *>(s.pool.data() + s.offsets[r]);
        return QStringLiteral("0x") + QString::fromLatin1(QByteArray(bytes, qsizetype(s.byteLength[r])).toHex().toUpper());
    }
    case ColumnKind::Text:
    case ColumnKind::Decimal:
        break;
    }
    const uint32_t begin = s.offsets[r];
    return QString(reinterpret_cast<const QChar *>(s.pool.data() + begin), qsizetype(s.offsets[r + 1] - begin));
}

void Snapshot::replaceSpan(Store &s, int row, const char16_t *data, qsizetype length)
{
    const size_t r = size_t(row);
    const uint32_t begin = s.offsets[r];
    const uint32_t end = s.offsets[r + 1];
    const auto first = s.pool.begin() + begin;
    s.pool.erase(first, s.pool.begin() + end);
    s.pool.insert(s.pool.begin() + begin, data, data + length);
    const qint64 delta = qint64(length) - qint64(end - begin);
    for (size_t i = r + 1; i < s.offsets.size(); ++i)
        s.offsets[i] = uint32_t(qint64(s.offsets[i]) + delta);
}

void Snapshot::setValue(int row, int col, const QVariant &value)
{
    if (!valid(row, col))
        return;
    Store &s = m_columns[size_t(col)];
    const size_t r = size_t(row);
    const bool null = !value.isValid() || value.isNull();
    s.null[r] = null;
    switch (s.info.kind) {
    case ColumnKind::Integer:
        s.integers[r] = null ? 0 : value.toLongLong();
        break;
    case ColumnKind::Bit:
        s.integers[r] = null ? 0 : value.toBool();
        break;
    case ColumnKind::DateTime:
        s.integers[r] = 0;
        if (!null) {
            const QDateTime dt = value.toDateTime();
            const qint64 packed = dt.isValid() ? packDateTime(dt) : parseDateTime(value.toString());
            s.null[r] = packed < 0;
            s.integers[r] = qMax<qint64>(packed, 0);
        }
        break;
    case ColumnKind::Real:
        s.reals[r] = null ? 0.0 : value.toDouble();
        break;
    case ColumnKind::Binary: {
        const QByteArray bytes = null ? QByteArray() : value.toByteArray();
        std::vector<char16_t> packed(size_t(bytes.size() + 1) / 2, 0);
        if (!bytes.isEmpty())
            std::memcpy(packed.data(), bytes.constData(), size_t(bytes.size()));
        replaceSpan(s, row, packed.data(), qsizetype(packed.size()));
        s.byteLength[r] = uint32_t(bytes.size());
        break;
    }
    case ColumnKind::Text:
    case ColumnKind::Decimal: {
        const QString text = null ? QString() : value.toString();
        replaceSpan(s, row, reinterpret_cast<const char16_t *>(text.utf16()), text.size());
        break;
    }
    }
}

void Snapshot::insertRow(int row)
{
    if (row < 0 || row > m_rows)
        return;
    const size_t r = size_t(row);
    for (Store &s : m_columns) {
        s.null.insert(s.null.begin() + qsizetype(r), true);
        if (usesIntegers(s.info.kind))
            s.integers.insert(s.integers.begin() + qsizetype(r), 0);
        if (s.info.kind == ColumnKind::Real)
            s.reals.insert(s.reals.begin() + qsizetype(r), 0.0);
        if (usesPool(s.info.kind))
            s.offsets.insert(s.offsets.begin() + qsizetype(r), s.offsets[r]);
        if (s.info.kind == ColumnKind::Binary)
            s.byteLength.insert(s.byteLength.begin() + qsizetype(r), 0);
    }
    ++m_rows;
}

void Snapshot::removeRow(int row)
{
    if (row < 0 || row >= m_rows)
        return;
    const size_t r = size_t(row);
    for (Store &s : m_columns) {
        s.null.erase(s.null.begin() + qsizetype(r));
        if (usesIntegers(s.info.kind))
            s.integers.erase(s.integers.begin() + qsizetype(r));
        if (s.info.kind == ColumnKind::Real)
            s.reals.erase(s.reals.begin() + qsizetype(r));
        if (usesPool(s.info.kind)) {
            const uint32_t begin = s.offsets[r];
            const uint32_t length = s.offsets[r + 1] - begin;
            s.pool.erase(s.pool.begin() + begin, s.pool.begin() + begin + length);
            s.offsets.erase(s.offsets.begin() + qsizetype(r) + 1);
            for (size_t i = r + 1; i < s.offsets.size(); ++i)
                s.offsets[i] -= length;
        }
        if (s.info.kind == ColumnKind::Binary)
            s.byteLength.erase(s.byteLength.begin() + qsizetype(r));
    }
    --m_rows;
}

qint64 Snapshot::memoryBytes() const
{
    qint64 bytes = 0;
    for (const Store &s : m_columns) {
        bytes += qint64(s.null.capacity() / 8);
        bytes += qint64(s.integers.capacity() * sizeof(qint64));
        bytes += qint64(s.reals.capacity() * sizeof(double));
        bytes += qint64(s.pool.capacity() * sizeof(char16_t));
        bytes += qint64(s.offsets.capacity() * sizeof(uint32_t));
        bytes += qint64(s.byteLength.capacity() * sizeof(uint32_t));
    }
    return bytes;
}

void Snapshot::clear()
{
    m_columns.clear();
    m_rows = 0;
}

void Snapshot::addColumn(const Column &info)
{
    Store store;
    store.info = info;
    if (usesPool(info.kind))
        store.offsets.push_back(0);
    m_columns.push_back(std::move(store));
}

void Snapshot::appendNull(int col)
{
    Store &s = m_columns[size_t(col)];
    s.null.push_back(true);
    if (usesIntegers(s.info.kind))
        s.integers.push_back(0);
    else if (s.info.kind == ColumnKind::Real)
        s.reals.push_back(0.0);
    else
        s.offsets.push_back(s.offsets.back());
    if (s.info.kind == ColumnKind::Binary)
        s.byteLength.push_back(0);
}

void Snapshot::appendInteger(int col, qint64 v)
{
    Store &s = m_columns[size_t(col)];
    s.null.push_back(false);
    s.integers.push_back(v);
}

void Snapshot::appendReal(int col, double v)
{
    Store &s = m_columns[size_t(col)];
    s.null.push_back(false);
    s.reals.push_back(v);
}

void Snapshot::appendText(int col, const char16_t *data, qsizetype length)
{
    Store &s = m_columns[size_t(col)];
    if (s.info.kind == ColumnKind::DateTime) {
        const qint64 packed = parseDateTime(QStringView(data, length));
        if (packed < 0) {
            appendNull(col);
            return;
        }
        s.null.push_back(false);
        s.integers.push_back(packed);
        return;
    }
    s.null.push_back(false);
    s.pool.insert(s.pool.end(), data, data + length);
    s.offsets.push_back(uint32_t(s.pool.size()));
}

void Snapshot::appendDateTime(int col, int year, int month, int day, int hour, int minute, int second, int msec)
{
    Store &s = m_columns[size_t(col)];
    s.null.push_back(false);
    s.integers.push_back(packDateTime(year, month, day, hour, minute, second, msec));
}

void Snapshot::appendBinary(int col, const char *data, qsizetype length)
{
    Store &s = m_columns[size_t(col)];
    s.null.push_back(false);
    const size_t start = s.pool.size();
    s.pool.resize(start + size_t(length + 1) / 2, 0);
    if (length > 0)
        std::memcpy(s.pool.data() + start, data, size_t(length));
    s.offsets.push_back(uint32_t(s.pool.size()));
    s.byteLength.push_back(uint32_t(length));
}

void Snapshot::finishRow()
{
    ++m_rows;
}

} // namespace db
