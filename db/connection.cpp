#include "db/connection.h"

#include "db/browser.h"
#include "db/connectionstring.h"
#include "db/driver.h"
#include "db/error.h"
#include "db/hostaddresses.h"
#include "db/odbc.h"
#include "db/query.h"
#include "db/serverwait.h"

#include <QDeadlineTimer>
#include <QPointer>

namespace db {

namespace {

// The server could not be reached at this address (as opposed to a refused login).
bool unreachable(const QList<DiagnosticRecord> &records)
{
    for (const DiagnosticRecord &r : records) {
        if (r.state == u"08S01" || r.state == u"HYT00")
            return true;
    }
    return false;
}

} // namespace

Connection::Connection(const QString &name, QObject *parent) : QObject(parent)
{
    setObjectName(name);
}

Connection::~Connection()
{
    // Not through a wait: the owner is going away, and nothing may run in its event loop now.
    if (isOpen()) {
        closeQueries();
        m_odbc.reset();
    }
    for (Query *query : std::as_const(m_queries))
        query->m_connection = nullptr;
}

void Connection::setConnectionString(const QString &text)
{
    m_connectionString = text;
}

bool Connection::isOpen() const
{
    return m_odbc && m_odbc->connected;
}

void Connection::open()
{
    if (!isOpen())
        m_odbc = ServerWait::run(
            [text = m_connectionString, seconds = m_loginTimeout] { return connectLink(text, seconds); });
}

std::unique_ptr<Odbc> Connection::connectLink(const QString &connectionString, int loginTimeout)
{
    const Login login = loginFromConnectionString(connectionString);
    ServerAddress address = parseServerText(login.server);
    const DriverChoice driver = sqlServerDriver();
    // FreeTDS is handed a port, never an instance: the tool asks the host's browser itself, within
    // the login time-out. Microsoft's drivers take host\instance and ask the browser themselves.
    const bool askBrowser = driver.family == DriverFamily::FreeTds && address.needsBrowser();
    // Every value is checked before anything is sent (an instance's port is not known yet).
    driverConnectionString(driver, login,
                           askBrowser ? ServerAddress{address.host, Browser::Port, {}} : address);

    auto odbc = std::make_unique<Odbc>();
    odbc->family = driver.family;
    odbc->connection = odbc::Handle(SQL_HANDLE_DBC, odbc->environment.get());
    SQLHDBC dbc = odbc->connection.get();

    // The whole connect, the browser included, stays within the login time-out: the driver gets
    // the whole seconds that are left (it takes no less), none when the browser answered too late.
    const QDeadlineTimer deadline(std::chrono::seconds(qMax(1, loginTimeout)));
    if (askBrowser)
        address.port = Browser::instancePort(address.host, address.instance, deadline);
    const QStringList hosts = hostAddresses(address.host);
    QList<DiagnosticRecord> records;
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        const qint64 seconds = (deadline.remainingTime() + 50) / 1000;
        if (seconds < 1)
            break;
        odbc->connection.check(
            SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, odbc::attributeValue(std::intptr_t(seconds)), 0));
        ServerAddress target = address;
        target.host = hosts.at(i);
        const QString text = driverConnectionString(driver, login, target);
        const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, odbc::wide(text), SQLSMALLINT(text.size()),
                                               nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (SQL_SUCCEEDED(rc)) {
            odbc->connected = true;
            return odbc;
        }
        records = odbc->connection.diagnostics();
        if (!unreachable(records))
            break;
    }
    QString message = diagnosticMessage(records);
    if (askBrowser && (records.isEmpty() || unreachable(records)))
        message =
            QStringLiteral("无法连接到服务器 %1 上的实例“%2”（SQL Server Browser 给出的 TCP 端口 %3）：%4")
                .arg(address.host, address.instance)
                .arg(address.port)
                .arg(message.isEmpty()
                         ? QStringLiteral("SQL Server Browser 的回答来得太晚，登录超时时间已用完")
                         : message);
    throw Error(message.isEmpty() ? QStringLiteral("无法连接到服务器") : message);
}

void Connection::close()
{
    if (!isOpen())
        return;
    closeQueries();
    // Closed from here on, also when the wait for the disconnect is refused or abandoned (the link
    // then goes at once).
    std::unique_ptr<Odbc> link = std::move(m_odbc);
    ServerWait::run([&link] { link.reset(); });
}

void Connection::closeQueries()
{
    emit aboutToClose();
    // A view may delete a query when another one closes: hold them weakly.
    QList<QPointer<Query>> queries;
    for (Query *query : std::as_const(m_queries))
        queries.append(query);
    for (const QPointer<Query> &query : std::as_const(queries)) {
        if (query)
            query->close();
    }
}

void *Connection::nativeHandle()
{
    if (isOpen() && linkLost())
        m_odbc = ServerWait::run(
            [text = m_connectionString, seconds = m_loginTimeout] { return connectLink(text, seconds); });
    open();
    return m_odbc->connection.get();
}

bool Connection::linkLost() const
{
    return isOpen() && linkLost(m_odbc->connection.get());
}

bool Connection::linkLost(void *nativeHandle)
{
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN rc =
        SQLGetConnectAttrW(nativeHandle, SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr);
    return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

void Connection::attach(Query *query)
{
    if (!m_queries.contains(query))
        m_queries.append(query);
}

void Connection::detach(Query *query)
{
    m_queries.removeAll(query);
}

} // namespace db
