// The session views through real clients: sysprocesses and sys.dm_exec_sessions list every
// session with the workstation and program names its client sent at login (FreeTDS's WSID= and
// APP=), padded as nchar pads them; a session is gone once its client has left; a session that
// waits for another's lock shows whom it waits for. What each version has of the views, and the
// errors of the versions without them, are tests/devserver/sql/tst_versions.cpp's.

#include "devserver.h"
#include "odbcclient.h"

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using testsupport::OdbcClient;

namespace {

// A row of a view by column name.
using Row = std::map<QString, QVariant>;

// The rows of a query by the value of its first column, each by column name.
std::map<qlonglong, Row> rowsBy(OdbcClient &client, const QString &sql)
{
    std::map<qlonglong, Row> out;
    if (!client.exec(sql)) {
        qWarning("%s", qPrintable(client.errorText()));
        return out;
    }
    const QList<testsupport::ColumnDescription> columns = client.columns();
    for (const QVariantList &values : client.rows()) {
        Row row;
        for (int i = 0; i < columns.size(); ++i)
            row[columns[i].name] = values[i];
        out[values.first().toLongLong()] = row;
    }
    return out;
}

qlonglong spidOf(OdbcClient &client)
{
    const QList<QVariantList> rows = client.query(u"select @@spid"_s);
    return rows.isEmpty() ? 0 : rows.first().first().toLongLong();
}

// nchar(n) as SQL Server sends it.
QString nchar(const QString &text, int n)
{
    return text.leftJustified(n, u' ');
}

const QString SysProcesses = u"select spid, kpid, blocked, waittype, waittime, lastwaittype, dbid, uid, "
                             "login_time, last_batch, open_tran, status, sid, hostname, program_name, "
                             "hostprocess, cmd, net_address, net_library, loginame "
                             "from master..sysprocesses"_s;

const QString ExecSessions =
    u"select session_id, login_time, host_name, program_name, host_process_id, client_interface_name, "
    "login_name, status, last_request_start_time, last_request_end_time, is_user_process "
    "from sys.dm_exec_sessions"_s;

} // namespace

class TestSessionViews : public QObject
{
    Q_OBJECT

private slots:
    void clientsWithTheirNames_data();
    void clientsWithTheirNames();
    void columnTypes();
    void waiterShowsTheHolder_data();
    void waiterShowsTheHolder();

private:
    bool start(testsupport::DevServer &server, const QString &profile);
    bool connect(OdbcClient &client, const testsupport::DevServer &server, const QString &database,
                 const QString &workstation = {}, const QString &program = {});
};

bool TestSessionViews::start(testsupport::DevServer &server, const QString &profile)
{
    server.setExtraArguments({u"--profile"_s, profile});
    server.setInitScript(u"create database zdsystem\ngo\nuse zdsystem\n"
                         "create table t (id int not null primary key, v int)\n"
                         "insert into t values (1, 1)\ngo\n"_s);
    if (!server.start()) {
        qWarning("%s", qPrintable(server.errorString()));
        return false;
    }
    return true;
}

bool TestSessionViews::connect(OdbcClient &client, const testsupport::DevServer &server,
                               const QString &database, const QString &workstation, const QString &program)
{
    QString text = OdbcClient::connectionString(server.port(), database, server.password());
    if (!workstation.isEmpty())
        text += u"WSID={%1};"_s.arg(workstation);
    if (!program.isEmpty())
        text += u"APP={%1};"_s.arg(program);
    if (client.connect(text))
        return true;
    qWarning("%s", qPrintable(client.errorText()));
    return false;
}

void TestSessionViews::clientsWithTheirNames_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("2000") << u"2000"_s;
    QTest::newRow("2005") << u"2005"_s;
    QTest::newRow("2019") << u"2019"_s;
}

void TestSessionViews::clientsWithTheirNames()
{
    QFETCH(QString, profile);
    const bool has2005 = profile != u"2000"_s;
    testsupport::DevServer server;
    QVERIFY(start(server, profile));

    // Two workstations, one of them named in Chinese, each in a database of its own, one inside
    // a transaction; and an observer that sends no names of its own.
    OdbcClient a, observer;
    auto b = std::make_unique<OdbcClient>();
    // The login as the server names it, however this client spells it.
    QVERIFY(a.connect(
        OdbcClient::connectionString(server.port(), u"zdsystem"_s, server.password(), u"7.4"_s, u"SA"_s) +
        u"WSID=CAIWU-01;APP=ZdClean;"_s));
    QVERIFY(connect(*b, server, u"master"_s, u"仓库-02"_s, u"用友 U8 门户"_s));
    QVERIFY(connect(observer, server, u"master"_s));
    QVERIFY2(a.exec(u"begin tran"_s), qPrintable(a.errorText()));
    const qlonglong spidA = spidOf(a), spidB = spidOf(*b), spidObserver = spidOf(observer);
    QVERIFY(spidA >= 51 && spidB >= 51 && spidObserver >= 51);
    const QString pid = QString::number(QCoreApplication::applicationPid());

    std::map<qlonglong, Row> rows = rowsBy(observer, SysProcesses);
    QCOMPARE(rows.size(), size_t(3));
    const Row &ra = rows[spidA];
    QCOMPARE(ra.at(u"hostname"_s).toString(), nchar(u"CAIWU-01"_s, 128));
    QCOMPARE(ra.at(u"program_name"_s).toString(), nchar(u"ZdClean"_s, 128));
    QCOMPARE(ra.at(u"loginame"_s).toString(), nchar(u"sa"_s, 128));
    QCOMPARE(ra.at(u"hostprocess"_s).toString(), nchar(pid, 10));
    QCOMPARE(ra.at(u"net_library"_s).toString(), nchar(u"TCP/IP"_s, 12));
    QCOMPARE(ra.at(u"net_address"_s).toString().size(), 12);
    QCOMPARE(ra.at(u"status"_s).toString(), nchar(u"sleeping"_s, 30));
    QCOMPARE(ra.at(u"cmd"_s).toString(), nchar(u"AWAITING COMMAND"_s, 16));
    QCOMPARE(ra.at(u"dbid"_s).toLongLong(), 5LL); // zdsystem, the first user database
    QCOMPARE(ra.at(u"open_tran"_s).toLongLong(), 1LL);
    QCOMPARE(ra.at(u"blocked"_s).toLongLong(), 0LL);
    QCOMPARE(ra.at(u"waittype"_s).toByteArray(), QByteArray("\0\0", 2));
    QCOMPARE(ra.at(u"sid"_s).toByteArray(), QByteArray(1, '\1') + QByteArray(85, '\0'));
    QVERIFY(ra.at(u"login_time"_s).toString() <= ra.at(u"last_batch"_s).toString());
    const Row &rb = rows[spidB];
    QCOMPARE(rb.at(u"hostname"_s).toString(), nchar(u"仓库-02"_s, 128));
    QCOMPARE(rb.at(u"program_name"_s).toString(), nchar(u"用友 U8 门户"_s, 128));
    QCOMPARE(rb.at(u"dbid"_s).toLongLong(), 1LL);
    QCOMPARE(rb.at(u"open_tran"_s).toLongLong(), 0LL);
    // The observer, reading the view: running its SELECT.
    const Row &self = rows[spidObserver];
    QCOMPARE(self.at(u"status"_s).toString(), nchar(u"runnable"_s, 30));
    QCOMPARE(self.at(u"cmd"_s).toString(), nchar(u"SELECT"_s, 16));
    // Compared as SQL Server compares nchar: trailing blanks do not count.
    QCOMPARE(observer.query(u"select spid from master..sysprocesses where hostname = 'caiwu-01'"_s),
             (QList<QVariantList>{{spidA}}));

    if (has2005) {
        std::map<qlonglong, Row> sessions = rowsBy(observer, ExecSessions);
        QCOMPARE(sessions.size(), size_t(3));
        const Row &sa = sessions[spidA];
        QCOMPARE(sa.at(u"host_name"_s).toString(), u"CAIWU-01"_s);
        QCOMPARE(sa.at(u"program_name"_s).toString(), u"ZdClean"_s);
        QCOMPARE(sa.at(u"host_process_id"_s).toString(), pid);
        QCOMPARE(sa.at(u"login_name"_s).toString(), u"sa"_s);
        QCOMPARE(sa.at(u"status"_s).toString(), u"sleeping"_s);
        QCOMPARE(sa.at(u"is_user_process"_s).toLongLong(), 1LL);
        QVERIFY(sa.at(u"last_request_end_time"_s).isValid()); // the BEGIN TRAN and the @@spid
        QCOMPARE(sessions[spidB].at(u"host_name"_s).toString(), u"仓库-02"_s);
        QCOMPARE(sessions[spidObserver].at(u"status"_s).toString(), u"running"_s);
    }

    // A client that leaves takes its session with it; the others stay as they were.
    b.reset();
    QTRY_COMPARE(rowsBy(observer, SysProcesses).count(spidB), size_t(0));
    rows = rowsBy(observer, SysProcesses);
    QCOMPARE(rows.size(), size_t(2));
    QCOMPARE(rows[spidA].at(u"hostname"_s).toString(), nchar(u"CAIWU-01"_s, 128));
    if (has2005)
        QCOMPARE(rowsBy(observer, ExecSessions).count(spidB), size_t(0));
}

void TestSessionViews::columnTypes()
{
    // The types the tool's readers of the views rely on, as SQL Server declares them.
    testsupport::DevServer server;
    QVERIFY(start(server, u"2019"_s));
    OdbcClient client;
    QVERIFY(connect(client, server, u"zdsystem"_s, u"CAIWU-01"_s));
    struct Expected
    {
        QString name;
        SQLSMALLINT type;
        SQLULEN size;
    };
    const QList<std::pair<QString, QList<Expected>>> views = {
        {u"select spid, blocked, dbid, login_time, last_batch, open_tran, status, hostname, "
         "program_name, hostprocess, cmd, net_address, loginame, waittype, sid "
         "from master.dbo.sysprocesses"_s,
         {{u"spid"_s, SQL_SMALLINT, 5},
          {u"blocked"_s, SQL_SMALLINT, 5},
          {u"dbid"_s, SQL_SMALLINT, 5},
          {u"login_time"_s, SQL_TYPE_TIMESTAMP, 23},
          {u"last_batch"_s, SQL_TYPE_TIMESTAMP, 23},
          {u"open_tran"_s, SQL_SMALLINT, 5},
          {u"status"_s, SQL_WCHAR, 30},
          {u"hostname"_s, SQL_WCHAR, 128},
          {u"program_name"_s, SQL_WCHAR, 128},
          {u"hostprocess"_s, SQL_WCHAR, 10},
          {u"cmd"_s, SQL_WCHAR, 16},
          {u"net_address"_s, SQL_WCHAR, 12},
          {u"loginame"_s, SQL_WCHAR, 128},
          {u"waittype"_s, SQL_BINARY, 2},
          {u"sid"_s, SQL_BINARY, 86}}},
        {u"select session_id, login_time, host_name, program_name, host_process_id, login_name, status, "
         "database_id from sys.dm_exec_sessions"_s,
         {{u"session_id"_s, SQL_SMALLINT, 5},
          {u"login_time"_s, SQL_TYPE_TIMESTAMP, 23},
          {u"host_name"_s, SQL_WVARCHAR, 128},
          {u"program_name"_s, SQL_WVARCHAR, 128},
          {u"host_process_id"_s, SQL_INTEGER, 10},
          {u"login_name"_s, SQL_WVARCHAR, 128},
          {u"status"_s, SQL_WVARCHAR, 30},
          {u"database_id"_s, SQL_SMALLINT, 5}}},
    };
    for (const auto &[sql, expected] : views) {
        QVERIFY2(client.exec(sql), qPrintable(client.errorText()));
        const QList<testsupport::ColumnDescription> columns = client.columns();
        QCOMPARE(columns.size(), expected.size());
        for (int i = 0; i < columns.size(); ++i) {
            QCOMPARE(columns[i].name, expected[i].name);
            QCOMPARE(columns[i].type, expected[i].type);
            QCOMPARE(columns[i].size, expected[i].size);
        }
    }
}

void TestSessionViews::waiterShowsTheHolder_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("waitingStatus"); // sysprocesses.status of a session waiting for a lock
    QTest::newRow("2000") << u"2000"_s << u"sleeping"_s;
    QTest::newRow("2019") << u"2019"_s << u"suspended"_s;
}

void TestSessionViews::waiterShowsTheHolder()
{
    QFETCH(QString, profile);
    QFETCH(QString, waitingStatus);
    testsupport::DevServer server;
    QVERIFY(start(server, profile));
    OdbcClient holder, waiter, observer;
    QVERIFY(connect(holder, server, u"zdsystem"_s, u"CAIWU-01"_s));
    QVERIFY(connect(waiter, server, u"zdsystem"_s, u"CAIWU-02"_s));
    QVERIFY(connect(observer, server, u"master"_s));
    const qlonglong spidHolder = spidOf(holder), spidWaiter = spidOf(waiter);
    QVERIFY(holder.exec(u"begin tran update t set v = 2 where id = 1"_s));
    SQLSetStmtAttrW(waiter.statement(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(20)), 0);
    std::atomic<bool> finished{false};
    bool updated = false;
    std::thread thread([&] {
        updated = waiter.exec(u"update t set v = 3 where id = 1"_s);
        finished = true;
    });
    // Whatever fails below, the holder lets the waiter go before the test ends.
    struct Release
    {
        OdbcClient &holder;
        std::thread &waiting;
        ~Release()
        {
            if (waiting.joinable()) {
                holder.exec(u"rollback"_s);
                waiting.join();
            }
        }
    } release{holder, thread};
    auto waiterRow = [&] { return rowsBy(observer, SysProcesses)[spidWaiter]; };
    QTRY_COMPARE(waiterRow()[u"blocked"_s].toLongLong(), spidHolder);
    const Row waiting = waiterRow();
    QCOMPARE(waiting.at(u"waittype"_s).toByteArray(), QByteArray("\0\5", 2));
    QCOMPARE(waiting.at(u"lastwaittype"_s).toString(), nchar(u"LCK_M_X"_s, 32));
    QCOMPARE(waiting.at(u"status"_s).toString(), nchar(waitingStatus, 30));
    QCOMPARE(waiting.at(u"cmd"_s).toString(), nchar(u"UPDATE"_s, 16));
    QVERIFY(waiting.at(u"waittime"_s).toLongLong() >= 0);
    // The holder waits for nobody.
    QCOMPARE(rowsBy(observer, SysProcesses)[spidHolder].at(u"blocked"_s).toLongLong(), 0LL);
    QVERIFY(!finished);

    QVERIFY2(holder.exec(u"commit"_s), qPrintable(holder.errorText()));
    thread.join();
    QVERIFY2(updated, qPrintable(waiter.errorText()));
    const Row after = waiterRow();
    QCOMPARE(after.at(u"blocked"_s).toLongLong(), 0LL);
    QCOMPARE(after.at(u"cmd"_s).toString(), nchar(u"AWAITING COMMAND"_s, 16));
}

QTEST_GUILESS_MAIN(TestSessionViews)
#include "tst_sessionviews.moc"
