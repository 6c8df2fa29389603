#pragma once

#include <QString>
#include <QVariantList>

namespace db {

class Connection;

// A statement sent as one batch with a 30 s time-out; the connection stays usable after a
// time-out. Parameters, one per '?' marker, travel apart from the text: a QString is bound as wide
// characters (it reaches the server as NVARCHAR), integers as INT or BIGINT, doubles as FLOAT,
// a null QVariant as NULL of its type (text when it has none).
class Statement
{
public:
    static constexpr int TimeoutSeconds = 30;

    Statement(Connection *connection, const QString &sql);

    void setSql(const QString &sql) { m_sql = sql; }
    QString sql() const { return m_sql; }
    void setParameters(const QVariantList &values) { m_parameters = values; }

    // The statement time-out in seconds; TimeoutSeconds unless a test shortens it.
    void setTimeout(int seconds) { m_timeout = seconds; }
    int timeout() const { return m_timeout; }
    const QVariantList &parameters() const { return m_parameters; }

    // Runs the batch, opening the connection first when it is closed. Returns the number of rows
    // the last statement of the batch affected, -1 when the driver does not say. Throws db::Error.
    qint64 execute();

private:
    Connection *m_connection;
    QString m_sql;
    QVariantList m_parameters;
    int m_timeout = TimeoutSeconds;
};

} // namespace db
