#include "db/query.h"

#include "db/batch.h"
#include "db/connection.h"
#include "db/error.h"
#include "db/odbc.h"
#include "db/resultreader.h"
#include "db/serverwait.h"
#include "db/statement.h"

namespace db {

Query::Query(const QString &name, Connection *connection, const QString &sql, QObject *parent)
    : QObject(parent), m_connection(connection), m_sql(sql)
{
    setObjectName(name);
    if (m_connection)
        m_connection->attach(this);
}

Query::~Query()
{
    if (m_connection)
        m_connection->detach(this);
}

void Query::open()
{
    if (m_open)
        return;
    if (!m_connection)
        throw Error(name() + QStringLiteral(": 没有数据库连接"));

    // Queries run under the statements' time-out. The first result with columns becomes the
    // snapshot; the rest of the batch is read through so that its errors show and the connection
    // is left idle. The rows are read off this thread (serverwait.h) into a snapshot of their own,
    // which becomes the query's only once the command is done.
    SQLHDBC handle = m_connection->nativeHandle();
    const DriverFamily family = m_connection->m_odbc->family; // open since its handle was asked for
    Snapshot snapshot = ServerWait::run([handle, family, sql = m_sql] {
        Batch batch(handle, Statement::TimeoutSeconds);
        batch.execute(sql);
        Snapshot rows;
        bool haveRows = false;
        do {
            if (!haveRows && batch.columnCount() > 0) {
                haveRows = true;
                if (!readResult(batch, rows, family))
                    break;
            }
        } while (batch.nextResult());
        batch.finish();
        return rows;
    });

    m_snapshot = std::move(snapshot);
    m_open = true;
    // The first row is current before anyone hears of the opening, so a view that moves the
    // current row while it reacts (a lookup box finding its value) is not overridden afterwards.
    m_current = m_snapshot.rowCount() > 0 ? 0 : -1;
    const int first = m_current;
    emit opened();
    if (m_current == first)
        emit currentRowChanged(m_current);
}

void Query::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_snapshot.clear();
    emit closed();
    if (m_current != -1) {
        m_current = -1;
        emit currentRowChanged(-1);
    }
}

void Query::refresh()
{
    close();
    open();
}

void Query::setCurrentRow(int row)
{
    if (row < -1 || row >= rowCount() || (row == -1 && rowCount() > 0))
        return;
    if (row == m_current)
        return;
    m_current = row;
    emit currentRowChanged(row);
}

QVariant Query::field(const QString &column) const
{
    const int index = m_open ? m_snapshot.columnIndex(column) : -1;
    if (index < 0)
        throw Error(name() + QStringLiteral(": Field '%1' not found").arg(column));
    if (m_current < 0)
        return {};
    return m_snapshot.value(m_current, index);
}

void Query::setValue(int row, int col, const QVariant &value)
{
    if (!m_open || row < 0 || row >= m_snapshot.rowCount() || col < 0 || col >= m_snapshot.columnCount())
        return;
    m_snapshot.setValue(row, col, value);
    emit rowChanged(row);
}

void Query::insertRow(int row)
{
    if (!m_open || row < 0 || row > m_snapshot.rowCount())
        return;
    m_snapshot.insertRow(row);
    emit rowInserted(row);
    // Like a record being appended: the new row becomes the current one.
    m_current = row;
    emit currentRowChanged(row);
}

void Query::removeRow(int row)
{
    if (!m_open || row < 0 || row >= m_snapshot.rowCount())
        return;
    m_snapshot.removeRow(row);
    emit rowRemoved(row);
    // The current row stays on the same record, or moves to the one that took the removed
    // row's place (the last row when the removed one was last).
    const int rows = m_snapshot.rowCount();
    if (m_current > row)
        m_current -= 1;
    else if (m_current == row)
        m_current = qMin(row, rows - 1);
    else
        return;
    emit currentRowChanged(m_current);
}

} // namespace db
