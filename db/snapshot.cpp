#include "db/snapshot.h"

#include "db/odbc.h"

#include <QDateTime>

#include <algorithm>
#include <cstring>

namespace db {

namespace {

bool usesPool(ColumnKind kind)
{
    return kind == ColumnKind::Text || kind == ColumnKind::Decimal || kind == ColumnKind::Binary;
}

int widthFor(const Column &column)
{
    switch (column.kind) {
    case ColumnKind::Integer:
        switch (column.sqlType) {
        case SQL_TINYINT:
            return 1;
        case SQL_SMALLINT:
            return 2;
        case SQL_INTEGER:
            return 4;
        default:
            return 8;
        }
    case ColumnKind::Bit:
        return 1;
    case ColumnKind::Real:
        return column.sqlType == SQL_REAL ? 4 : 8;
    case ColumnKind::DateTime:
        return 8;
    case ColumnKind::Decimal:
    case ColumnKind::Text:
    case ColumnKind::Binary:
        break;
    }
    return 0;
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

bool fitsLatin1(const char16_t *data, qsizetype length)
{
    return std::all_of(data, data + length, [](char16_t c) { return c <= 0xFF; });
}

} // namespace

qint64 Snapshot::integerAt(const Store &s, size_t row)
{
    const unsigned char *p = s.fixed.data() + row * size_t(s.width);
    switch (s.width) {
    case 1:
        return *p; // bit, and tinyint (unsigned)
    case 2: {
        qint16 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case 4: {
        qint32 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    default: {
        qint64 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    }
}

double Snapshot::realAt(const Store &s, size_t row)
{
    const unsigned char *p = s.fixed.data() + row * size_t(s.width);
    if (s.width == 4) {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Snapshot::setFixed(Store &s, size_t row, qint64 integer, double real)
{
    unsigned char *p = s.fixed.data() + row * size_t(s.width);
    if (s.info.kind == ColumnKind::Real) {
        if (s.width == 4) {
            const float v = float(real);
            std::memcpy(p, &v, sizeof v);
        } else {
            std::memcpy(p, &real, sizeof real);
        }
        return;
    }
    switch (s.width) {
    case 1:
        *p = static_cast<unsigned char>(integer);
        break;
    case 2: {
        const auto v = static_cast<qint16>(integer);
        std::memcpy(p, &v, sizeof v);
        break;
    }
    case 4: {
        const auto v = static_cast<qint32>(integer);
        std::memcpy(p, &v, sizeof v);
        break;
    }
    default:
        std::memcpy(p, &integer, sizeof integer);
        break;
    }
}

void Snapshot::widen(Store &s)
{
    std::vector<char> wide(s.pool.size() * 2);
    for (size_t i = 0; i < s.pool.size(); ++i) {
        const char16_t c = static_cast<unsigned char>(s.pool[i]);
        std::memcpy(wide.data() + 2 * i, &c, 2);
    }
    s.pool = std::move(wide);
    s.wide = true;
}

void Snapshot::appendUnits(Store &s, const char16_t *data, qsizetype length)
{
    if (!s.wide && !fitsLatin1(data, length))
        widen(s);
    if (s.wide) {
        const char *bytes = reinterpret_cast<const char *>(data);
        s.pool.insert(s.pool.end(), bytes, bytes + 2 * length);
    } else {
        const size_t start = s.pool.size();
        s.pool.resize(start + size_t(length));
        char *out = s.pool.data() + start;
        for (qsizetype i = 0; i < length; ++i)
            out[i] = static_cast<char>(data[i]);
    }
    s.offsets.push_back(s.offsets.back() + uint32_t(length));
}

void Snapshot::replaceSpan(Store &s, size_t row, const char *bytes, qsizetype units)
{
    const size_t unit = s.wide ? 2 : 1;
    const uint32_t begin = s.offsets[row];
    const uint32_t end = s.offsets[row + 1];
    s.pool.erase(s.pool.begin() + qsizetype(begin * unit), s.pool.begin() + qsizetype(end * unit));
    s.pool.insert(s.pool.begin() + qsizetype(begin * unit), bytes, bytes + size_t(units) * unit);
    const qint64 delta = qint64(units) - qint64(end - begin);
    for (size_t i = row + 1; i < s.offsets.size(); ++i)
        s.offsets[i] = uint32_t(qint64(s.offsets[i]) + delta);
}

QString Snapshot::poolText(const Store &s, size_t row)
{
    const uint32_t begin = s.offsets[row];
    const qsizetype length = qsizetype(s.offsets[row + 1] - begin);
    if (!s.wide)
        return QString::fromLatin1(s.pool.data() + begin, length);
    QString text(length, Qt::Uninitialized);
    std::memcpy(text.data(), s.pool.data() + size_t(begin) * 2, size_t(length) * 2);
    return text;
}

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
        if (s.width == 8)
            return QVariant(qlonglong(integerAt(s, r)));
        return QVariant(int(integerAt(s, r)));
    case ColumnKind::Bit:
        return QVariant(integerAt(s, r) != 0);
    case ColumnKind::Real:
        return QVariant(realAt(s, r));
    case ColumnKind::DateTime: {
        const DateTimeParts p = unpackDateTime(integerAt(s, r));
        return QVariant(QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.msec)));
    }
    case ColumnKind::Binary:
        return QVariant(QByteArray(s.pool.data() + s.offsets[r], qsizetype(s.offsets[r + 1] - s.offsets[r])));
    case ColumnKind::Text:
    case ColumnKind::Decimal:
        break;
    }
    return QVariant(poolText(s, r));
}

QString Snapshot::text(int row, int col) const
{
    if (isNull(row, col))
        return {};
    const Store &s = m_columns[size_t(col)];
    const size_t r = size_t(row);
    switch (s.info.kind) {
    case ColumnKind::Integer:
        return QString::number(integerAt(s, r));
    case ColumnKind::Bit:
        return integerAt(s, r) != 0 ? QStringLiteral("True") : QStringLiteral("False");
    case ColumnKind::Real:
        return QString::number(realAt(s, r), 'g', s.width == 4 ? 7 : 15);
    case ColumnKind::DateTime:
        return formatDateTime(integerAt(s, r));
    case ColumnKind::Binary:
        return QStringLiteral("0x") + QString::fromLatin1(value(row, col).toByteArray().toHex().toUpper());
    case ColumnKind::Text:
    case ColumnKind::Decimal:
        break;
    }
    return poolText(s, r);
}

void Snapshot::setValue(int row, int col, const QVariant &value)
{
    if (!valid(row, col))
        return;
    Store &s = m_columns[size_t(col)];
    const size_t r = size_t(row);
    bool null = !value.isValid() || value.isNull();
    switch (s.info.kind) {
    case ColumnKind::Integer:
        setFixed(s, r, null ? 0 : value.toLongLong(), 0);
        break;
    case ColumnKind::Bit:
        setFixed(s, r, !null && value.toBool(), 0);
        break;
    case ColumnKind::Real:
        setFixed(s, r, 0, null ? 0.0 : value.toDouble());
        break;
    case ColumnKind::DateTime: {
        qint64 packed = 0;
        if (!null) {
            const QDateTime dt = value.toDateTime();
            packed = dt.isValid() ? packDateTime(dt) : parseDateTime(value.toString());
            null = packed < 0;
        }
        setFixed(s, r, qMax<qint64>(packed, 0), 0);
        break;
    }
    case ColumnKind::Binary: {
        const QByteArray bytes = null ? QByteArray() : value.toByteArray();
        replaceSpan(s, r, bytes.constData(), bytes.size());
        break;
    }
    case ColumnKind::Text:
    case ColumnKind::Decimal: {
        const QString text = null ? QString() : value.toString();
        const auto *units = reinterpret_cast<const char16_t *>(text.utf16());
        if (!s.wide && !fitsLatin1(units, text.size()))
            widen(s);
        if (s.wide) {
            replaceSpan(s, r, reinterpret_cast<const char *>(units), text.size());
        } else {
            const QByteArray latin1 = text.toLatin1();
            replaceSpan(s, r, latin1.constData(), latin1.size());
        }
        break;
    }
    }
    s.null[r] = null;
}

void Snapshot::insertRow(int row)
{
    if (row < 0 || row > m_rows)
        return;
    const size_t r = size_t(row);
    for (Store &s : m_columns) {
        s.null.insert(s.null.begin() + qsizetype(r), true);
        if (s.width > 0)
            s.fixed.insert(s.fixed.begin() + qsizetype(r * size_t(s.width)), size_t(s.width), 0);
        if (usesPool(s.info.kind))
            s.offsets.insert(s.offsets.begin() + qsizetype(r), s.offsets[r]);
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
        if (s.width > 0) {
            const auto first = s.fixed.begin() + qsizetype(r * size_t(s.width));
            s.fixed.erase(first, first + s.width);
        }
        if (usesPool(s.info.kind)) {
            replaceSpan(s, r, nullptr, 0);
            s.offsets.erase(s.offsets.begin() + qsizetype(r) + 1);
        }
    }
    --m_rows;
}

qint64 Snapshot::memoryBytes() const
{
    qint64 bytes = 0;
    for (const Store &s : m_columns) {
        bytes += qint64(s.null.capacity() / 8);
        bytes += qint64(s.fixed.capacity());
        bytes += qint64(s.pool.capacity());
        bytes += qint64(s.offsets.capacity() * sizeof(uint32_t));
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
    store.width = widthFor(info);
    if (usesPool(info.kind))
        store.offsets.push_back(0);
    m_columns.push_back(std::move(store));
}

void Snapshot::appendNull(int col)
{
    Store &s = m_columns[size_t(col)];
    s.null.push_back(true);
    if (s.width > 0)
        s.fixed.resize(s.fixed.size() + size_t(s.width), 0);
    if (usesPool(s.info.kind))
        s.offsets.push_back(s.offsets.back());
}

void Snapshot::appendInteger(int col, qint64 v)
{
    Store &s = m_columns[size_t(col)];
    s.null.push_back(false);
    s.fixed.resize(s.fixed.size() + size_t(s.width));
    setFixed(s, s.null.size() - 1, v, double(v));
}

void Snapshot::appendReal(int col, double v)
{
    Store &s = m_columns[size_t(col)];
    s.null.push_back(false);
    s.fixed.resize(s.fixed.size() + size_t(s.width));
    setFixed(s, s.null.size() - 1, qint64(v), v);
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
        appendInteger(col, packed);
        return;
    }
    s.null.push_back(false);
    appendUnits(s, data, length);
}

void Snapshot::appendDateTime(int col, int year, int month, int day, int hour, int minute, int second,
                              int msec)
{
    appendInteger(col, packDateTime(year, month, day, hour, minute, second, msec));
}

void Snapshot::appendBinary(int col, const char *data, qsizetype length)
{
    Store &s = m_columns[size_t(col)];
    s.null.push_back(false);
    s.pool.insert(s.pool.end(), data, data + length);
    s.offsets.push_back(s.offsets.back() + uint32_t(length));
}

void Snapshot::finishRow()
{
    ++m_rows;
}

void Snapshot::squeeze()
{
    for (Store &s : m_columns) {
        s.null.shrink_to_fit();
        s.fixed.shrink_to_fit();
        s.pool.shrink_to_fit();
        s.offsets.shrink_to_fit();
    }
}

} // namespace db
