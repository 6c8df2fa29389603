/*
 * Executes a stored SQL text with its parameters through a Batch and hands back the affected row
 * count.
 */
#include "db/statement.h"

#include "db/batch.h"
#include "db/connection.h"
#include "db/error.h"
#include "db/serverwait.h"

namespace db {

Statement::Statement(Connection *connection, const QString &sql) : m_connection(connection), m_sql(sql) {}

qint64 Statement::execute()
{
    if (!m_connection)
        throw Error(QStringLiteral("没有数据库连接"));
    // The command runs off this thread while it waits (serverwait.h).
    SQLHDBC handle = m_connection->nativeHandle();
    // The lambda captures copies of the text, parameters and time-out, so the batch does not read
    // this Statement from another thread.
    return ServerWait::run([handle, sql = m_sql, parameters = m_parameters, timeout = m_timeout] {
        Batch batch(handle, timeout);
        batch.bind(parameters);
        batch.execute(sql);
        batch.finish();
        return batch.rowCount();
    });
}

} // namespace db
