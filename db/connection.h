#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace db {

class Odbc;
class Query;

// A connection to one SQL Server catalog, opened from its connection string (see
// connectionstring.h). Opening finishes before open() returns, with a 15 s login time-out, and
// never asks for a login; the login and the disconnect run off the caller's thread while it waits
// (serverwait.h). Closing closes every query open on it; closing a closed connection does nothing.
class Connection : public QObject
{
    Q_OBJECT
public:
    static constexpr int LoginTimeoutSeconds = 15;

    explicit Connection(const QString &name, QObject *parent = nullptr);
    ~Connection() override;

    QString name() const { return objectName(); }

    void setConnectionString(const QString &text);
    QString connectionString() const { return m_connectionString; }

    // The login time-out in seconds; LoginTimeoutSeconds unless a test shortens it.
    void setLoginTimeout(int seconds) { m_loginTimeout = seconds; }
    int loginTimeout() const { return m_loginTimeout; }

    void open(); // throws db::Error; does nothing when already open
    void close();
    bool isOpen() const;

    // For Query and Statement: the open ODBC connection handle (opens first when closed). An open
    // connection whose link to the server was lost logs in again first; its queries stay open,
    // and when that login fails the connection stays as it was.
    void *nativeHandle();
    // Whether the driver has found the link to the server broken (the server went away).
    bool linkLost() const;
    static bool linkLost(void *nativeHandle);

signals:
    void aboutToClose();

private:
    friend class Query;
    void attach(Query *query);
    void detach(Query *query);
    void closeQueries();
    static std::unique_ptr<Odbc> connectLink(const QString &connectionString, int loginTimeout);

    QString m_connectionString;
    int m_loginTimeout = LoginTimeoutSeconds;
    std::unique_ptr<Odbc> m_odbc;
    QList<Query *> m_queries;
};

} // namespace db
