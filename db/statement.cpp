#include "db/statement.h"

#include "db/batch.h"

namespace db {

Statement::Statement(Connection *connection, const QString &sql) : m_connection(connection), m_sql(sql) {}

qint64 Statement::execute()
{
    Batch batch(m_connection, m_timeout);
    batch.bind(m_parameters);
    batch.execute(m_sql);
    batch.finish();
    return batch.rowCount();
}

} // namespace db
