#include "db/rowwriter.h"

#include "db/connection.h"
#include "db/error.h"
#include "db/query.h"
#include "db/statement.h"

#include <QStringList>

namespace db {

namespace {

// ODBC types of values SQL Server cannot compare with "=": text, ntext, image (and the (max)
// types the driver reports the same way), sql_variant, xml.
constexpr int LongText = -1;
constexpr int LongBinary = -4;
constexpr int LongWideText = -10;
constexpr int Variant = -150;
constexpr int Xml = -152;
constexpr int OldTimestamp = 11;
constexpr int Timestamp = 93;

bool isTimestamp(const Column &column)
{
    return column.sqlType == Timestamp || column.sqlType == OldTimestamp;
}

bool comparable(const Column &column)
{
    switch (column.sqlType) {
    case LongText:
    case LongBinary:
    case LongWideText:
    case Variant:
    case Xml:
        return false;
    default:
        // A snapshot keeps date-times to the millisecond: finer ones cannot be matched.
        return !isTimestamp(column) || column.decimalDigits <= 3;
    }
}

// The marker for a value compared with the column. A date-time parameter reaches the server as
// datetime2(7), and SQL Server compares a datetime column with that exactly (a stored .123 is
// .1233333), so the value as read would not find its own row: it is turned into the column's
// type first, which rounds it the way the stored value was rounded.
QString comparedMarker(const Column &column)
{
    if (!isTimestamp(column))
        return QStringLiteral("?");
    QString type;
    if (column.decimalDigits == 0 && column.size <= 16)
        type = QStringLiteral("smalldatetime");
    else if (column.decimalDigits == 3 && column.size == 23)
        type = QStringLiteral("datetime");
    else
        type = QStringLiteral("datetime2(%1)").arg(column.decimalDigits);
    return QStringLiteral("CAST(? AS %1)").arg(type);
}

QString placeholders(qsizetype count)
{
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

} // namespace

RowWriter::RowWriter(Query *query, const QString &table, QObject *parent)
    : QObject(parent), m_query(query), m_table(table)
{
    // The key is looked up again for every new reading: the table may have been altered meanwhile,
    // or the connection may now be on another database.
    connect(m_query, &Query::opened, this, [this] { m_keys.reset(); });
}

QString RowWriter::rowGoneText()
{
    return QStringLiteral("该行已被其他用户修改或删除，未作任何更改，列表已按数据库当前内容刷新");
}

QString RowWriter::quotedName(const QString &name)
{
    QString quoted = name;
    quoted.replace(u']', QStringLiteral("]]"));
    return u'[' + quoted + u']';
}

bool RowWriter::isEditable(int column) const
{
    const Snapshot &snapshot = m_query->snapshot();
    return column >= 0 && column < snapshot.columnCount() &&
           snapshot.column(column).kind != ColumnKind::Binary;
}

QVariant RowWriter::valueFromText(int column, const QString &text) const
{
    const Column &info = m_query->snapshot().column(column);
    if (text.isEmpty()) {
        if (info.kind == ColumnKind::Text && !info.nullable)
            return QStringLiteral("");
        return {};
    }
    bool ok = false;
    switch (info.kind) {
    case ColumnKind::Integer: {
        const qlonglong value = text.trimmed().toLongLong(&ok);
        return ok ? QVariant(value) : QVariant(text);
    }
    case ColumnKind::Real: {
        const double value = text.trimmed().toDouble(&ok);
        return ok ? QVariant(value) : QVariant(text);
    }
    default:
        return text;
    }
}

const QList<int> &RowWriter::keyColumns()
{
    if (m_keys)
        return *m_keys;
    QString table = m_table;
    table.replace(u'\'', QStringLiteral("''"));
    Query keys(m_query->name() + QStringLiteral(" key"), m_query->connection(),
               QStringLiteral("exec sp_pkeys @table_name = N'%1'").arg(table));
    keys.open();
    const int name = keys.snapshot().columnIndex(u"COLUMN_NAME");
    QList<int> columns;
    for (int r = 0; name >= 0 && r < keys.rowCount(); ++r) {
        const int column = m_query->snapshot().columnIndex(keys.snapshot().text(r, name));
        if (column < 0 || !comparable(m_query->snapshot().column(column))) {
            // A key the result does not show in full cannot find a row.
            columns.clear();
            break;
        }
        columns << column;
    }
    m_keys = columns;
    return *m_keys;
}

QList<int> RowWriter::comparableColumns() const
{
    QList<int> columns;
    const Snapshot &snapshot = m_query->snapshot();
    for (int c = 0; c < snapshot.columnCount(); ++c) {
        if (comparable(snapshot.column(c)))
            columns << c;
    }
    return columns;
}

QString RowWriter::whereClause(int row, const QList<int> &columns, QVariantList &parameters) const
{
    if (columns.isEmpty())
        throw Error(QStringLiteral("表%1中没有可用来找到这一行的列，未作任何更改").arg(m_table));
    const Snapshot &snapshot = m_query->snapshot();
    QStringList conditions;
    for (int c : columns) {
        const Column &column = snapshot.column(c);
        const QString name = quotedName(column.name);
        if (snapshot.isNull(row, c)) {
            conditions << name + QStringLiteral(" IS NULL");
        } else {
            conditions << name + QStringLiteral(" = ") + comparedMarker(column);
            parameters << snapshot.value(row, c);
        }
    }
    return conditions.join(QStringLiteral(" AND "));
}

void RowWriter::rowGone()
{
    m_query->refresh();
    throw Error(rowGoneText());
}

qint64 RowWriter::changeOneRow(const QString &sql, const QVariantList &parameters)
{
    Statement statement(m_query->connection(),
                        QStringLiteral("SET ROWCOUNT 1\r\n") + sql + QStringLiteral("\r\nSET ROWCOUNT 0"));
    statement.setParameters(parameters);
    try {
        return statement.execute();
    } catch (const Error &) {
        // An error that ends the batch (a conversion error does) skips its last line. A lost link
        // took the session and its setting with it: nothing to lift, and no new login here.
        if (!m_query->connection()->linkLost()) {
            try {
                Statement(m_query->connection(), QStringLiteral("SET ROWCOUNT 0")).execute();
            } catch (const Error &) {
                // The first error is the one to show.
            }
        }
        throw;
    }
}

void RowWriter::update(int row, const Values &changes)
{
    if (changes.isEmpty())
        return;
    const Snapshot &snapshot = m_query->snapshot();
    QStringList assignments;
    QVariantList parameters;
    for (const auto &[column, value] : changes) {
        assignments << quotedName(snapshot.column(column).name) + QStringLiteral(" = ?");
        parameters << value;
    }
    // By the key, and the changed columns as they were read; without a key, by the whole row.
    QList<int> locating = keyColumns();
    if (locating.isEmpty()) {
        locating = comparableColumns();
    } else {
        for (const auto &change : changes) {
            if (!locating.contains(change.first) && comparable(snapshot.column(change.first)))
                locating << change.first;
        }
    }
    const QString where = whereClause(row, locating, parameters);

    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                            .arg(quotedName(m_table), assignments.join(QStringLiteral(", ")), where);
    if (changeOneRow(sql, parameters) == 0)
        rowGone();
    for (const auto &[column, value] : changes)
        m_query->setValue(row, column, value);
}

void RowWriter::insert(int row, const Values &values)
{
    if (values.isEmpty())
        return;
    const Snapshot &snapshot = m_query->snapshot();
    QStringList names;
    QVariantList parameters;
    for (const auto &[column, value] : values) {
        names << quotedName(snapshot.column(column).name);
        parameters << value;
    }
    Statement statement(m_query->connection(), QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                                   .arg(quotedName(m_table), names.join(QStringLiteral(", ")),
                                                        placeholders(values.size())));
    statement.setParameters(parameters);
    statement.execute();
    for (const auto &[column, value] : values)
        m_query->setValue(row, column, value);
}

void RowWriter::remove(int row)
{
    QList<int> locating = keyColumns();
    if (locating.isEmpty())
        locating = comparableColumns();
    QVariantList parameters;
    const QString where = whereClause(row, locating, parameters);
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2").arg(quotedName(m_table), where);
    if (changeOneRow(sql, parameters) == 0)
        rowGone();
    m_query->removeRow(row);
}

} // namespace db
