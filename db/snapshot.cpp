#include "db/snapshot.h"

#include "db/error.h"
#include "db/odbc.h"

#include <QDateTime>
#include <QVarLengthArray>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace db {

// ---------------------------------------------------------------------------------------------
// BlockBuffer

namespace {

constexpr size_t FirstBlockSize = 256;

char *allocate(size_t size)
{
    auto *p = static_cast<char *>(std::malloc(size));
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace

BlockBuffer::BlockBuffer(const BlockBuffer &other)
{
    *this = other;
}

BlockBuffer &BlockBuffer::operator=(const BlockBuffer &other)
{
    if (this == &other)
        return *this;
    clear();
    for (size_t offset = 0; offset < other.m_size; offset += BlockSize) {
        const size_t length = std::min(BlockSize, other.m_size - offset);
        append(other.m_blocks[offset >> BlockBits], length);
    }
    return *this;
}

BlockBuffer::BlockBuffer(BlockBuffer &&other) noexcept
    : m_blocks(std::move(other.m_blocks)), m_size(std::exchange(other.m_size, 0)),
      m_end(std::exchange(other.m_end, 0))
{
    other.m_blocks.clear();
}

BlockBuffer &BlockBuffer::operator=(BlockBuffer &&other) noexcept
{
    if (this != &other) {
        clear();
        m_blocks = std::move(other.m_blocks);
        other.m_blocks.clear();
        m_size = std::exchange(other.m_size, 0);
        m_end = std::exchange(other.m_end, 0);
    }
    return *this;
}

BlockBuffer::~BlockBuffer()
{
    clear();
}

size_t BlockBuffer::capacity() const
{
    return m_end;
}

void BlockBuffer::clear()
{
    for (char *block : m_blocks)
        std::free(block);
    m_blocks.clear();
    m_size = 0;
    m_end = 0;
}

void BlockBuffer::grow(size_t length)
{
    // The last block takes at least `length` more bytes: it grows while smaller than a block
    // (only the first one and a shrunk last one are), else a new block starts.
    if (!m_blocks.empty()) {
        const size_t start = (m_blocks.size() - 1) << BlockBits;
        const size_t capacity = m_end - start;
        if (capacity < BlockSize) {
            const size_t needed = m_size + length - start;
            size_t wanted = std::max({capacity * 2, needed, FirstBlockSize});
            wanted = std::min(wanted, BlockSize);
            char *p = static_cast<char *>(std::realloc(m_blocks.back(), wanted));
            if (!p)
                throw std::bad_alloc();
            m_blocks.back() = p;
            m_end = start + wanted;
            return;
        }
    }
    size_t size = BlockSize;
    if (m_blocks.empty()) {
        size = FirstBlockSize;
        while (size < length && size < BlockSize)
            size *= 2;
    }
    char *block = allocate(size);
    m_blocks.push_back(block);
    m_end = ((m_blocks.size() - 1) << BlockBits) + size;
}

void BlockBuffer::append(const void *data, size_t length)
{
    const char *from = static_cast<const char *>(data);
    while (length > 0) {
        const size_t inBlock = m_size & (BlockSize - 1);
        const size_t piece = std::min(length, BlockSize - inBlock);
        if (m_size + piece > m_end)
            grow(piece);
        char *to = m_blocks.back() + inBlock;
        if (from) {
            std::memcpy(to, from, piece);
            from += piece;
        } else {
            std::memset(to, 0, piece);
        }
        m_size += piece;
        length -= piece;
    }
}

void BlockBuffer::appendZeros(size_t length)
{
    append(nullptr, length);
}

void BlockBuffer::read(size_t offset, void *out, size_t length) const
{
    char *to = static_cast<char *>(out);
    while (length > 0) {
        const size_t inBlock = offset & (BlockSize - 1);
        const size_t piece = std::min(length, BlockSize - inBlock);
        std::memcpy(to, m_blocks[offset >> BlockBits] + inBlock, piece);
        to += piece;
        offset += piece;
        length -= piece;
    }
}

const char *BlockBuffer::contiguous(size_t offset, size_t length) const
{
    if (length == 0)
        return "";
    const size_t inBlock = offset & (BlockSize - 1);
    if (inBlock + length > BlockSize)
        return nullptr;
    return m_blocks[offset >> BlockBits] + inBlock;
}

void BlockBuffer::write(size_t offset, const void *data, size_t length)
{
    const char *from = static_cast<const char *>(data);
    while (length > 0) {
        const size_t inBlock = offset & (BlockSize - 1);
        const size_t piece = std::min(length, BlockSize - inBlock);
        char *to = m_blocks[offset >> BlockBits] + inBlock;
        if (from) {
            std::memcpy(to, from, piece);
            from += piece;
        } else {
            std::memset(to, 0, piece);
        }
        offset += piece;
        length -= piece;
    }
}

void BlockBuffer::replace(size_t offset, size_t count, const void *data, size_t length)
{
    if (count == length) {
        write(offset, data, length);
        return;
    }
    std::vector<char> tail(m_size - offset - count);
    if (!tail.empty())
        read(offset + count, tail.data(), tail.size());
    // Back to `offset` bytes, dropping the blocks beyond; a block before the last is full.
    const size_t keep = offset == 0 ? std::min<size_t>(1, m_blocks.size()) : ((offset - 1) >> BlockBits) + 1;
    if (keep < m_blocks.size()) {
        for (size_t i = keep; i < m_blocks.size(); ++i)
            std::free(m_blocks[i]);
        m_blocks.resize(keep);
        m_end = keep << BlockBits;
    }
    m_size = offset;
    append(data, length);
    append(tail.data(), tail.size());
}

void BlockBuffer::shrinkToFit()
{
    if (m_blocks.empty() || m_end == m_size)
        return;
    const size_t start = (m_blocks.size() - 1) << BlockBits;
    const size_t used = m_size - start;
    if (used == 0 && m_blocks.size() > 1) {
        std::free(m_blocks.back());
        m_blocks.pop_back();
        m_end = start;
        return;
    }
    // Shrinking keeps the block where it is.
    if (char *p = static_cast<char *>(std::realloc(m_blocks.back(), std::max<size_t>(used, 1)))) {
        m_blocks.back() = p;
        m_end = start + used;
    }
}

// ---------------------------------------------------------------------------------------------
// Snapshot

namespace {

constexpr qint64 MsecsPerDay = Snapshot::MsecsPerDay;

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

// Date-times are kept as milliseconds since the start of the Julian day count, so that making a
// QDate or QDateTime of one needs no calendar arithmetic beyond Qt's own.
qint64 packDateTime(qint64 julianDay, qint64 msecsOfDay)
{
    return julianDay * MsecsPerDay + msecsOfDay;
}

qint64 packDateTime(const QDateTime &value)
{
    return packDateTime(value.date().toJulianDay(), value.time().msecsSinceStartOfDay());
}

QDate dateOf(qint64 packed)
{
    return QDate::fromJulianDay(packed / MsecsPerDay);
}

QTime timeOf(qint64 packed)
{
    return QTime::fromMSecsSinceStartOfDay(int(packed % MsecsPerDay));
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
        return packDateTime(date.toJulianDay(), 0);
    const QTime time = QTime::fromString(text.left(12).toString(), Qt::ISODateWithMs);
    if (time.isValid())
        return packDateTime(QDate(1900, 1, 1).toJulianDay(), time.msecsSinceStartOfDay());
    return -1;
}

void putDigits(char *&out, int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    out += digits;
}

QString formatDateTime(qint64 packed)
{
    int year = 0, month = 0, day = 0;
    dateOf(packed).getDate(&year, &month, &day);
    const int msecs = int(packed % MsecsPerDay);
    char buffer[24];
    char *out = buffer;
    putDigits(out, year, 4);
    *out++ = '-';
    putDigits(out, month, 2);
    *out++ = '-';
    putDigits(out, day, 2);
    *out++ = ' ';
    putDigits(out, msecs / 3600000, 2);
    *out++ = ':';
    putDigits(out, msecs / 60000 % 60, 2);
    *out++ = ':';
    putDigits(out, msecs / 1000 % 60, 2);
    *out++ = '.';
    putDigits(out, msecs % 1000, 3);
    return QString::fromLatin1(buffer, out - buffer);
}

bool fitsLatin1(const char16_t *data, qsizetype length)
{
    char16_t high = 0;
    for (qsizetype i = 0; i < length; ++i)
        high |= data[i];
    return high <= 0xFF;
}

} // namespace

size_t Snapshot::Pool::begin(size_t row) const
{
    return row == 0 ? 0 : end(row - 1);
}

size_t Snapshot::Pool::end(size_t row) const
{
    if (uniform)
        return length < 0 ? 0 : (row + 1) * size_t(length);
    return ends.at<uint32_t>(row);
}

qint64 Snapshot::integerAt(const Store &s, size_t row)
{
    switch (s.width) {
    case 1:
        return s.fixed.at<quint8>(row); // bit, and tinyint (unsigned)
    case 2:
        return s.fixed.at<qint16>(row);
    case 4:
        return s.fixed.at<qint32>(row);
    default:
        return s.fixed.at<qint64>(row);
    }
}

double Snapshot::realAt(const Store &s, size_t row)
{
    if (s.width == 4)
        return s.fixed.at<float>(row);
    return s.fixed.at<double>(row);
}

namespace {

// A value in the form a fixed column of this width and kind keeps it.
template <typename F> void withFixed(int width, bool real, qint64 integer, double realValue, F f)
{
    if (real) {
        if (width == 4)
            f(float(realValue));
        else
            f(realValue);
        return;
    }
    switch (width) {
    case 1:
        f(static_cast<quint8>(integer));
        break;
    case 2:
        f(static_cast<qint16>(integer));
        break;
    case 4:
        f(static_cast<qint32>(integer));
        break;
    default:
        f(integer);
        break;
    }
}

} // namespace

void Snapshot::setFixed(Store &s, size_t row, qint64 integer, double real)
{
    withFixed(s.width, s.info.kind == ColumnKind::Real, integer, real,
              [&](auto v) { s.fixed.write(row * sizeof v, &v, sizeof v); });
}

void Snapshot::pushFixed(Store &s, qint64 integer, double real)
{
    withFixed(s.width, s.info.kind == ColumnKind::Real, integer, real, [&](auto v) { s.fixed.push(v); });
}

void Snapshot::markNull(Store &s, bool null)
{
    // Called for the value of row s.count, before it is counted.
    if (!s.hasNulls) {
        if (!null)
            return;
        s.nulls.appendZeros(s.count / 8 + 1);
        s.hasNulls = true;
    } else if (s.count % 8 == 0) {
        s.nulls.push(quint8(0));
    }
    if (null)
        setNull(s, s.count, true);
}

void Snapshot::setNull(Store &s, size_t row, bool null)
{
    if (!s.hasNulls) {
        if (!null)
            return;
        s.nulls.appendZeros((s.count + 7) / 8);
        s.hasNulls = true;
    }
    quint8 byte = s.nulls.at<quint8>(row / 8);
    const quint8 bit = quint8(1u << (row % 8));
    byte = null ? quint8(byte | bit) : quint8(byte & ~bit);
    s.nulls.write(row / 8, &byte, 1);
}

void Snapshot::widen(Store &s)
{
    Pool &p = s.pool;
    BlockBuffer wide;
    char chunk[4096];
    for (size_t offset = 0; offset < p.bytes.size(); offset += sizeof chunk) {
        const size_t length = std::min(sizeof chunk, p.bytes.size() - offset);
        p.bytes.read(offset, chunk, length);
        for (size_t i = 0; i < length; ++i)
            wide.push(char16_t(static_cast<unsigned char>(chunk[i])));
    }
    p.bytes = std::move(wide);
    p.wide = true;
}

void Snapshot::keepEnds(Pool &p, size_t rows)
{
    for (size_t row = 0; row < rows; ++row)
        p.ends.push(uint32_t(p.end(row)));
    p.uniform = false;
}

void Snapshot::endValue(Store &s, size_t units)
{
    // The bytes of a value of `units` units are about to be added for row s.count: a first value
    // sets the length every row has while they agree (NULLs before it take it too), another
    // length starts the offsets.
    Pool &p = s.pool;
    if (!p.uniform)
        return;
    if (p.length < 0) {
        p.bytes.appendZeros(s.count * units * p.unit());
        p.length = qint64(units);
    } else if (p.length != qint64(units)) {
        keepEnds(p, s.count);
    }
}

namespace {

[[noreturn]] void tooLarge(const Column &column)
{
    throw Error(QStringLiteral("列“%1”的数据超出了快照能保存的大小").arg(column.name));
}

} // namespace

void Snapshot::appendUnits(Store &s, const char16_t *data, qsizetype length)
{
    Pool &p = s.pool;
    if (!p.wide && !fitsLatin1(data, length))
        widen(s);
    endValue(s, size_t(length));
    if (p.wide) {
        p.bytes.append(data, size_t(length) * 2);
    } else if (char *out = p.bytes.appendInPlace(size_t(length))) {
        for (qsizetype i = 0; i < length; ++i)
            out[i] = static_cast<char>(data[i]);
    } else {
        QVarLengthArray<char, 512> narrow(length);
        for (qsizetype i = 0; i < length; ++i)
            narrow[i] = static_cast<char>(data[i]);
        p.bytes.append(narrow.constData(), size_t(length));
    }
    if (!p.uniform) {
        const size_t end = (p.bytes.size() >> p.unitShift());
        if (detail::beyond32Bits(end))
            tooLarge(s.info);
        p.ends.push(uint32_t(end));
    }
}

void Snapshot::appendBytes(Store &s, const char *data, qsizetype length)
{
    Pool &p = s.pool;
    endValue(s, size_t(length));
    if (!p.wide) {
        p.bytes.append(data, size_t(length));
    } else {
        for (qsizetype i = 0; i < length; ++i)
            p.bytes.push(char16_t(static_cast<unsigned char>(data[i])));
    }
    if (!p.uniform) {
        const size_t end = (p.bytes.size() >> p.unitShift());
        if (detail::beyond32Bits(end))
            tooLarge(s.info);
        p.ends.push(uint32_t(end));
    }
}

void Snapshot::replaceValue(Store &s, size_t row, const char *bytes, size_t units)
{
    Pool &p = s.pool;
    const size_t unit = p.unit();
    if (p.uniform && p.length == qint64(units)) {
        p.bytes.write(row * units * unit, bytes, units * unit);
        return;
    }
    if (p.uniform)
        keepEnds(p, s.count);
    const size_t begin = p.begin(row);
    const size_t end = p.end(row);
    p.bytes.replace(begin * unit, (end - begin) * unit, bytes, units * unit);
    const qint64 delta = qint64(units) - qint64(end - begin);
    for (size_t i = row; i < s.count; ++i) {
        const uint32_t moved = uint32_t(qint64(p.ends.at<uint32_t>(i)) + delta);
        p.ends.write(i * sizeof moved, &moved, sizeof moved);
    }
}

QString Snapshot::poolText(const Store &s, size_t row)
{
    const Pool &p = s.pool;
    const size_t begin = p.begin(row);
    const qsizetype length = qsizetype(p.end(row) - begin);
    const size_t unit = p.unit();
    if (!p.wide) {
        if (const char *bytes = p.bytes.contiguous(begin, size_t(length)))
            return QString::fromLatin1(bytes, length);
        QVarLengthArray<char, 512> bytes(length);
        p.bytes.read(begin, bytes.data(), size_t(length));
        return QString::fromLatin1(bytes.constData(), length);
    }
    QString text(length, Qt::Uninitialized);
    p.bytes.read(begin * unit, text.data(), size_t(length) * unit);
    return text;
}

QByteArray Snapshot::poolBytes(const Store &s, size_t row)
{
    const Pool &p = s.pool;
    const size_t begin = p.begin(row);
    QByteArray bytes(qsizetype(p.end(row) - begin), Qt::Uninitialized);
    p.bytes.read(begin, bytes.data(), size_t(bytes.size()));
    return bytes;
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
    if (!valid(row, col))
        return true;
    const Store &s = m_columns[size_t(col)];
    return s.hasNulls && (s.nulls.at<quint8>(size_t(row) / 8) >> (row % 8) & 1) != 0;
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
        const qint64 packed = integerAt(s, r);
        return QVariant(QDateTime(dateOf(packed), timeOf(packed)));
    }
    case ColumnKind::Binary:
        return QVariant(poolBytes(s, r));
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
        return QStringLiteral("0x") + QString::fromLatin1(poolBytes(s, r).toHex().toUpper());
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
        replaceValue(s, r, bytes.constData(), size_t(bytes.size()));
        break;
    }
    case ColumnKind::Text:
    case ColumnKind::Decimal: {
        const QString text = null ? QString() : value.toString();
        const auto *units = reinterpret_cast<const char16_t *>(text.utf16());
        if (!s.pool.wide && !fitsLatin1(units, text.size()))
            widen(s);
        if (s.pool.wide) {
            replaceValue(s, r, reinterpret_cast<const char *>(units), size_t(text.size()));
        } else {
            const QByteArray latin1 = text.toLatin1();
            replaceValue(s, r, latin1.constData(), size_t(latin1.size()));
        }
        break;
    }
    }
    setNull(s, r, null);
}

namespace {

// The null bits of `rows` rows, with one row inserted at `at` (a NULL) or the row at `at` removed.
BlockBuffer shiftedBits(const BlockBuffer &bits, size_t rows, size_t at, bool insert)
{
    BlockBuffer shifted;
    const size_t count = insert ? rows + 1 : rows - 1;
    shifted.appendZeros((count + 7) / 8);
    for (size_t i = 0; i < count; ++i) {
        bool null = true;
        if (!(insert && i == at)) {
            const size_t from = i < at ? i : insert ? i - 1 : i + 1;
            null = (bits.at<quint8>(from / 8) >> (from % 8) & 1) != 0;
        }
        if (null) {
            const quint8 byte = quint8(shifted.at<quint8>(i / 8) | (1u << (i % 8)));
            shifted.write(i / 8, &byte, 1);
        }
    }
    return shifted;
}

} // namespace

void Snapshot::insertRow(int row)
{
    if (row < 0 || row > m_rows)
        return;
    const size_t r = size_t(row);
    for (Store &s : m_columns) {
        if (!s.hasNulls) {
            s.nulls.appendZeros((s.count + 7) / 8);
            s.hasNulls = true;
        }
        s.nulls = shiftedBits(s.nulls, s.count, r, true);
        if (s.width > 0)
            s.fixed.replace(r * size_t(s.width), 0, nullptr, size_t(s.width));
        if (usesPool(s.info.kind)) {
            Pool &p = s.pool;
            if (p.uniform) {
                if (p.length > 0)
                    p.bytes.replace(r * size_t(p.length) * p.unit(), 0, nullptr, size_t(p.length) * p.unit());
            } else {
                const uint32_t end = uint32_t(p.begin(r));
                p.ends.replace(r * sizeof end, 0, &end, sizeof end);
            }
        }
        ++s.count;
    }
    ++m_rows;
}

void Snapshot::removeRow(int row)
{
    if (row < 0 || row >= m_rows)
        return;
    const size_t r = size_t(row);
    for (Store &s : m_columns) {
        if (s.hasNulls)
            s.nulls = shiftedBits(s.nulls, s.count, r, false);
        if (s.width > 0)
            s.fixed.replace(r * size_t(s.width), size_t(s.width), nullptr, 0);
        if (usesPool(s.info.kind)) {
            Pool &p = s.pool;
            if (p.uniform) {
                if (p.length > 0)
                    p.bytes.replace(r * size_t(p.length) * p.unit(), size_t(p.length) * p.unit(), nullptr, 0);
            } else {
                replaceValue(s, r, nullptr, 0);
                p.ends.replace(r * sizeof(uint32_t), sizeof(uint32_t), nullptr, 0);
            }
        }
        --s.count;
    }
    --m_rows;
}

qint64 Snapshot::memoryBytes() const
{
    qint64 bytes = 0;
    for (const Store &s : m_columns) {
        bytes += qint64(s.nulls.capacity());
        bytes += qint64(s.fixed.capacity());
        bytes += qint64(s.pool.bytes.capacity());
        bytes += qint64(s.pool.ends.capacity());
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
    m_columns.push_back(std::move(store));
}

void Snapshot::appendNull(int col)
{
    Store &s = m_columns[size_t(col)];
    markNull(s, true);
    if (s.width > 0) {
        pushFixed(s, 0, 0);
    } else {
        Pool &p = s.pool;
        if (!p.uniform)
            p.ends.push(uint32_t((p.bytes.size() >> p.unitShift())));
        else if (p.length > 0)
            p.bytes.appendZeros(size_t(p.length) * p.unit());
    }
    ++s.count;
}

void Snapshot::appendReal(int col, double v)
{
    Store &s = m_columns[size_t(col)];
    markNull(s, false);
    pushFixed(s, qint64(v), v);
    ++s.count;
}

void Snapshot::appendTextElsewhere(Store &s, const char16_t *data, qsizetype length)
{
    if (s.info.kind == ColumnKind::DateTime) {
        const int col = int(&s - m_columns.data());
        const qint64 packed = parseDateTime(QStringView(data, length));
        if (packed < 0)
            appendNull(col);
        else
            appendInteger(col, packed);
        return;
    }
    markNull(s, false);
    appendUnits(s, data, length);
    ++s.count;
}

void Snapshot::appendLatin1Elsewhere(Store &s, const char *data, qsizetype length)
{
    markNull(s, false);
    appendBytes(s, data, length);
    ++s.count;
}

void Snapshot::appendDateTime(int col, int year, int month, int day, int hour, int minute, int second,
                              int msec)
{
    const QDate date(year, month, day);
    if (!date.isValid()) {
        appendNull(col);
        return;
    }
    appendDateTime(col, date.toJulianDay(), ((hour * 60 + minute) * 60 + second) * 1000 + msec);
}

void Snapshot::appendBinary(int col, const char *data, qsizetype length)
{
    Store &s = m_columns[size_t(col)];
    markNull(s, false);
    appendBytes(s, data, length);
    ++s.count;
}

void Snapshot::squeeze()
{
    for (Store &s : m_columns) {
        s.nulls.shrinkToFit();
        s.fixed.shrinkToFit();
        s.pool.bytes.shrinkToFit();
        s.pool.ends.shrinkToFit();
    }
}

} // namespace db
