/*
 * Runs database connections against a development server and checks how opening, closing, failed
 * logins and lost links show up in the connection and in the queries and statements built on it.
 * One server, started before the first test, serves the tests that leave it running; tests that
 * need another password, or that stop or kill the server, start their own. Failures come back as
 * db::Error, and most tests compare the whole message, so its wording and line breaks are part of
 * what is checked. Commands are also issued on closed or broken connections, since they are
 * expected to open the connection themselves.
 */
#include "db/connection.h"
#include "db/connectionstring.h"
#include "db/error.h"
#include "db/query.h"
#include "db/statement.h"

#include "devserver.h"
#include "hostilepasswords.h"
#include "silenthost.h"

#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A loopback port that completes the TCP handshake (the kernel does that for a listening socket)
// and then never says a word.
// A loopback port nobody listens on: one the system just handed out and took back.
int closedPort()
{
    // The address leaves sin_port at 0, so bind lets the system pick a free port, and getsockname
    // then reads back which one. It has to be read before the close, as the number is known only
    // through the descriptor. Without a call to listen, a connect to it is refused at once instead
    // of timing out.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr *>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order; the connection string needs it as an ordinary
    // number.
    return ntohs(address.sin_port);
}

// The tests count on exactly two rows, and on id 2 being named 'two' until
// closedConnectionOpensForWork renames it.
const QString InitScript = uR"(CREATE DATABASE zdtest
GO
USE zdtest
GO
CREATE TABLE t (id int NOT NULL, name nvarchar(20) NULL)
INSERT INTO t (id, name) VALUES (1, N'one')
INSERT INTO t (id, name) VALUES (2, N'two')
)"_s;

// Turns the outcome of an open into a string to compare: the error's message, or an empty string
// on success. Only db::Error is caught, so an exception of another type still fails the test.
QString openError(db::Connection &connection)
{
    try {
        connection.open();
    } catch (const db::Error &e) {
        return e.message();
    }
    return QString();
}

} // namespace

// Qt Test runs the private slots in the order declared here, initTestCase first, and calls a _data
// slot just before the test it feeds.
class TestConnection : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void openAndClose();
    void failedOpen_data();
    void failedOpen();
    void silentServerTimesOut();
    void awkwardPasswordsArrive_data();
    void awkwardPasswordsArrive();
    void closingClosesQueries();
    void closedConnectionOpensForWork();
    void connectionGoesFirst();
    void serverRestarted();
    void lostLinkLogsInAgain_data();
    void lostLinkLogsInAgain();

private:
    // Takes the address from the shared server, so it serves only tests that use m_server; those
    // with a server of their own build the string themselves.
    QString stringFor(const QString &catalog, const QString &password) const
    {
        return db::connectionString(password, catalog, m_server.serverText());
    }
    // Changes to its table stay for the tests that follow. closedConnectionOpensForWork renames a
    // row but leaves the row count at two.
    testsupport::DevServer m_server;
};

void TestConnection::initTestCase()
{
    m_server.setInitScript(InitScript);
    // A failure here makes Qt Test skip all the other tests, as none of the shared set-up could be
    // relied on.
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestConnection::openAndClose()
{
    db::Connection connection(u"ADOC1"_s);
    connection.setConnectionString(stringFor(u"zdtest"_s, m_server.password()));
    QVERIFY(!connection.isOpen());
    connection.close(); // closed: nothing happens
    connection.open();
    QVERIFY(connection.isOpen());
    void *handle = connection.nativeHandle();
    connection.open(); // open: the same connection stays
    QCOMPARE(connection.nativeHandle(), handle);
    // Created after both opens, so it counts closes alone. Two calls to close() follow and one
    // signal is expected: closing a closed connection must not announce anything.
    QSignalSpy aboutToClose(&connection, &db::Connection::aboutToClose);
    connection.close();
    QVERIFY(!connection.isOpen());
    connection.close();
    QCOMPARE(aboutToClose.count(), 1);
    connection.open(); // and again after closing
    QVERIFY(connection.isOpen());
}

void TestConnection::failedOpen_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("catalog");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    const QString here = m_server.serverText();
    QTest::newRow("wrong password") << here << u"zdtest"_s << u"Wrong-Pw-7"_s
                                    << u"Login failed for user 'sa'\nUnable to connect to data source"_s;
    QTest::newRow("empty password") << here << u"zdtest"_s << QString()
                                    << u"Login failed for user 'sa'\nUnable to connect to data source"_s;
    // No login takes place in this row, so the password does not matter; the first line of the
    // expected message tells a refused connect from a refused login.
    QTest::newRow("closed port") << u"127.0.0.1,%1"_s.arg(closedPort()) << u"zdtest"_s << u"Wrong-Pw-7"_s
                                 << u"Unable to connect: Adaptive Server is unavailable or does not exist\n"
                                    "Unable to connect to data source"_s;
}

void TestConnection::failedOpen()
{
    QFETCH(QString, server);
    QFETCH(QString, catalog);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    db::Connection connection(u"ADOC1"_s);
    connection.setConnectionString(db::connectionString(password, catalog, server));
    // An open that wrongly succeeds gives an empty string and fails here too, since no row expects
    // one.
    QCOMPARE(openError(connection), expected);
    QVERIFY(!connection.isOpen());
}

void TestConnection::silentServerTimesOut()
{
    testsupport::SilentHost silent;
    QVERIFY(silent.port() > 0);
    db::Connection connection(u"ADOC1"_s);
    // The default is checked before it is replaced; one second then keeps the wait for the silent
    // host short.
    QCOMPARE(connection.loginTimeout(), db::Connection::LoginTimeoutSeconds);
    connection.setLoginTimeout(1);
    connection.setConnectionString(
        db::connectionString(u"pw"_s, u"zdtest"_s, u"127.0.0.1,%1"_s.arg(silent.port())));
    QCOMPARE(openError(connection), u"Timeout expired\nUnable to connect to data source"_s);
    QVERIFY(!connection.isOpen());
}

void TestConnection::awkwardPasswordsArrive_data()
{
    QTest::addColumn<QString>("password");
    for (const auto &[name, password] : testsupport::hostilePasswords())
        QTest::newRow(name) << password;
}

void TestConnection::awkwardPasswordsArrive()
{
    QFETCH(QString, password);
    // The password has to be set before the start, so each row gets a fresh server instead of the
    // shared one.
    testsupport::DevServer server;
    server.setPassword(password);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    db::Connection connection(u"ADOC3"_s);
    connection.setConnectionString(db::connectionString(password, u"master"_s, server.serverText()));
    // Empty means that the login went through, so the password reached the server unchanged by the
    // quoting in the connection string.
    QCOMPARE(openError(connection), QString());
    QVERIFY(connection.isOpen());
}

void TestConnection::closingClosesQueries()
{
    db::Connection first(u"ADOC1"_s);
    db::Connection second(u"ADOC3"_s);
    first.setConnectionString(stringFor(u"zdtest"_s, m_server.password()));
    second.setConnectionString(stringFor(u"zdtest"_s, m_server.password()));
    db::Query a(u"Test"_s, &first, u"SELECT id FROM t ORDER BY id"_s);
    db::Query b(u"ADOQ3"_s, &first, u"SELECT name FROM t ORDER BY id"_s);
    // On the second connection, as a control: closing the first must leave it open with its two
    // rows.
    db::Query other(u"ADOQ1"_s, &second, u"SELECT id FROM t"_s);
    a.open();
    b.open();
    other.open();
    QSignalSpy aClosed(&a, &db::Query::closed);
    QSignalSpy bClosed(&b, &db::Query::closed);
    // The spies are set up after the opens, so the row change to -1 that closing causes is the
    // only one counted.
    QSignalSpy aRow(&a, &db::Query::currentRowChanged);

    first.close();
    QVERIFY(!a.isOpen());
    QVERIFY(!b.isOpen());
    QCOMPARE(aClosed.count(), 1);
    QCOMPARE(bClosed.count(), 1);
    QCOMPARE(aRow.count(), 1);
    QCOMPARE(aRow.at(0).at(0).toInt(), -1);
    QCOMPARE(a.rowCount(), 0);
    QCOMPARE(a.currentRow(), -1);
    QVERIFY(other.isOpen());
    QCOMPARE(other.rowCount(), 2);

    first.close();
    QCOMPARE(aClosed.count(), 1);
}

void TestConnection::closedConnectionOpensForWork()
{
    db::Connection connection(u"ADOC3"_s);
    connection.setConnectionString(stringFor(u"zdtest"_s, m_server.password()));
    db::Query query(u"ADOQ1"_s, &connection, u"SELECT name FROM t WHERE id = 2"_s);
    // Nobody has opened the connection; opening the query does it.
    query.open();
    QVERIFY(connection.isOpen());
    QCOMPARE(query.field(u"name"_s).toString(), u"two"_s);

    connection.close();
    db::Statement statement(&connection, u"UPDATE t SET name = N'zwei' WHERE id = 2"_s);
    QCOMPARE(statement.execute(), 1);
    QVERIFY(connection.isOpen());
    // Read through the server's own select, not the connection under test, so the update is known
    // to have arrived there.
    QCOMPARE(m_server.select(u"zdtest"_s, u"SELECT name FROM t WHERE id = 2"_s),
             QList<QVariantList>{QVariantList{u"zwei"_s}});

    // A new string takes effect at the next open.
    connection.close();
    connection.setConnectionString(stringFor(u"zdtest"_s, u"Wrong-Pw-7"_s));
    try {
        query.close();
        query.open();
        QFAIL("opened with a wrong password");
    } catch (const db::Error &e) {
        QVERIFY2(e.message().startsWith(u"Login failed for user 'sa'"), qPrintable(e.message()));
    }
    QVERIFY(!query.isOpen());
}

void TestConnection::connectionGoesFirst()
{
    // Held by pointer so that it can be destroyed while the query still exists, the reverse of the
    // order in which locals would go.
    auto connection = std::make_unique<db::Connection>(u"ADOC2"_s);
    connection->setConnectionString(stringFor(u"zdtest"_s, m_server.password()));
    db::Query query(u"ADOQ3"_s, connection.get(), u"SELECT id FROM t"_s);
    query.open();
    connection.reset();
    QVERIFY(!query.isOpen());
    QCOMPARE(query.connection(), nullptr);
    // With its connection gone, the query must report an error, not follow a dangling pointer.
    QVERIFY_THROWS_EXCEPTION(db::Error, query.open());
}

void TestConnection::serverRestarted()
{
    testsupport::DevServer server;
    server.setInitScript(InitScript);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    db::Connection connection(u"ADOC3"_s);
    connection.setConnectionString(db::connectionString(server.password(), u"zdtest"_s, server.serverText()));
    db::Query query(u"ADOQ1"_s, &connection, u"SELECT id FROM t"_s);
    query.open();
    query.close();

    server.kill();
    // The connection was never told of the kill, so it is this open that runs into the dead link.
    QVERIFY_THROWS_EXCEPTION(db::Error, query.open());
    QVERIFY(!query.isOpen());
    // The reconnect a handler does (close, open) reaches the server once it is back.
    QVERIFY2(server.restart(), qPrintable(server.errorString()));
    // Drops the session that died with the old server process. The connection string is not set
    // again, so the restarted server has to be reachable at the same address.
    connection.close();
    query.open();
    QCOMPARE(query.rowCount(), 2);
}

void TestConnection::lostLinkLogsInAgain_data()
{
    QTest::addColumn<bool>("killed");    // SIGKILL, else a stop
    QTest::addColumn<bool>("statement"); // the failing command is a statement, else a query
    QTest::newRow("stopped, query") << false << false;
    QTest::newRow("stopped, statement") << false << true;
    QTest::newRow("killed, query") << true << false;
    QTest::newRow("killed, statement") << true << true;
}

void TestConnection::lostLinkLogsInAgain()
{
    QFETCH(bool, killed);
    QFETCH(bool, statement);
    testsupport::DevServer server;
    server.setInitScript(InitScript);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    db::Connection connection(u"ADOC2"_s);
    connection.setConnectionString(db::connectionString(server.password(), u"zdtest"_s, server.serverText()));
    // Opened before the link is lost and not touched by the failing command, it stands for data on
    // screen that must survive the loss.
    db::Query shown(u"ADOQ3"_s, &connection, u"SELECT id FROM t"_s);
    db::Query query(u"ADOQ1"_s, &connection, u"SELECT name FROM t"_s);
    db::Statement update(&connection, u"UPDATE t SET name = N'neu' WHERE id = 1"_s);
    shown.open();

    const auto command = [&] {
        if (statement)
            update.execute();
        else
            query.open();
    };
    const auto failure = [&]() -> QString {
        try {
            command();
        } catch (const db::Error &e) {
            return e.message();
        }
        // Matches neither expected message, so a command that unexpectedly succeeds fails the
        // comparison.
        return u"(no error)"_s;
    };

    if (killed)
        server.kill();
    else
        server.stop();
    // The driver finds out while waiting for the answer; the message says what happened.
    QCOMPARE(failure(), u"Communication link failure"_s);
    // The flag decides what comes next: the first failure reports the broken link, while the
    // second command tries a new login and so gets the connect error.
    QVERIFY(connection.linkLost());
    QCOMPARE(failure(), u"Unable to connect: Adaptive Server is unavailable or does not exist\n"
                        "Unable to connect to data source"_s);
    // Still open, with the snapshot that was read: closing it still closes its queries.
    QVERIFY(connection.isOpen());
    QVERIFY(shown.isOpen());

    // Back again: the next command logs in by itself, and what was shown stays shown.
    QVERIFY2(server.restart(), qPrintable(server.errorString()));
    // Called directly, not through failure, so an error in the new login ends the test.
    command();
    QVERIFY(!connection.linkLost());
    QVERIFY(shown.isOpen());
    QCOMPARE(shown.rowCount(), 2);
    // The update is confirmed by the new name on the server, the query by its two rows.
    if (statement)
        QCOMPARE(server.select(u"zdtest"_s, u"SELECT name FROM t WHERE id = 1"_s),
                 (QList<QVariantList>{{u"neu"_s}}));
    else
        QCOMPARE(query.rowCount(), 2);
}

// No GUI application is created, so the test runs without a display.
QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
