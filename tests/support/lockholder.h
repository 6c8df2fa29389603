#pragma once

#include "devserver.h"
#include "odbcclient.h"

#include <QString>

namespace testsupport {

// Another session in the middle of a transaction that changed the rows of a table: until it ends,
// a statement that writes that table waits for it. Over the tests' own ODBC client.
class LockHolder
{
public:
    LockHolder(const DevServer &server, const QString &database, const QString &table, const QString &column)
    {
        m_holding =
            m_client.connect(server.odbcConnectionString(database)) &&
            m_client.exec(QStringLiteral("BEGIN TRANSACTION UPDATE %1 SET %2 = %2").arg(table, column));
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool isHolding() const { return m_holding; }
    QString errorText() const { return m_client.errorText(); }

    void release()
    {
        if (m_holding)
            m_client.exec(QStringLiteral("ROLLBACK"));
        m_holding = false;
    }

private:
    OdbcClient m_client;
    bool m_holding = false;
};

} // namespace testsupport
