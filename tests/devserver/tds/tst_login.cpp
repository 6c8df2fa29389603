// Logging in to the stand-in as SQL Server answers it: only sa with the configured password, the
// login's database opened or refused, every TDS version from 7.1 to 7.4, no encryption.

#include "devserver.h"
#include "odbcclient.h"

#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::OdbcClient;

class TestLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Qt Test pairs a slot with the one of the same name plus _data and runs it once for each row;
    // QFETCH finds the columns by name and type.
    void logins_data();
    void logins();
    void tdsVersions_data();
    void tdsVersions();
    void tsqlLogin_data();
    void tsqlLogin();
    void verboseLog();

private:
    testsupport::DevServer m_server;
};

void TestLogin::initTestCase()
{
    // The mixed case matters: a row in logins_data offers the same password in lower case and
    // expects a refusal.
    m_server.setPassword(u"Zd-Pw#中文1"_s);
    m_server.setExtraArguments({u"--verbose"_s});
    // The columns cover the types whose mapping tdsVersions checks, with varchar beside nvarchar
    // to show that the two stay distinct.
    m_server.setInitScript(uR"(create database zdsystem
go
use zdsystem
create table Kinds (id int, name nvarchar(10), stamp datetime2, note nvarchar(max), code varchar(10))
insert into Kinds (id, name, stamp, note, code) values (1, N'中文', '2024-05-01 13:45:00.1234567', N'长文本', 'A1')
go
)"_s);
    // A failure here makes Qt Test skip the test functions, so they need not check that the server
    // is up.
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestLogin::logins_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password"); // "*" for the right one
    QTest::addColumn<QString>("database");
    QTest::addColumn<QList<int>>("errors"); // native error numbers; empty when the login succeeds
    QTest::addColumn<QStringList>("texts");

    const QString loginFailed = u"Login failed for user '%1'."_s;
    QTest::newRow("sa") << u"sa"_s << u"*"_s << u"zdsystem"_s << QList<int>() << QStringList();
    // The user name matches whatever its case, unlike the password in the next row, which differs
    // from the right one only in its capitals.
    QTest::newRow("SA in capitals") << u"SA"_s << u"*"_s << u"master"_s << QList<int>() << QStringList();
    QTest::newRow("wrong password") << u"sa"_s << u"zd-pw#中文1"_s << u"zdsystem"_s << QList<int>{18456}
                                    << QStringList{loginFailed.arg(u"sa"_s)};
    QTest::newRow("empty password") << u"sa"_s << QString() << u"master"_s << QList<int>{18456}
                                    << QStringList{loginFailed.arg(u"sa"_s)};
    QTest::newRow("other user") << u"admin"_s << u"*"_s << u"master"_s << QList<int>{18456}
                                << QStringList{loginFailed.arg(u"admin"_s)};
    // The password is right here, yet two errors are expected: 4060 for the database and then
    // 18456 for the login as a whole.
    QTest::newRow("unknown database")
        << u"sa"_s << u"*"_s << u"zddata_none"_s << QList<int>{4060, 18456}
        << QStringList{u"Cannot open database \"zddata_none\" requested by the login. The login failed."_s,
                       loginFailed.arg(u"sa"_s)};
}

void TestLogin::logins()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, database);
    QFETCH(QList<int>, errors);
    QFETCH(QStringList, texts);

    OdbcClient client;
    // The "*" marker becomes the server's password; anything else, the empty string included, goes
    // out as it stands.
    const bool ok = client.connect(OdbcClient::connectionString(
        m_server.port(), database, password == u"*"_s ? m_server.password() : password, u"7.4"_s, user));
    // Catches both a login that should have been refused and one refused without reason.
    QCOMPARE(ok, errors.isEmpty());
    if (ok) {
        QVERIFY2(client.exec(u"select db_name()"_s), qPrintable(client.errorText()));
        // Proves that the session really is in the requested database, for example master in the
        // row with SA.
        QCOMPARE(client.rows(), (QList<QVariantList>{{database}}));
        return;
    }
    // Only the listed numbers are looked for, so further diagnostics from the driver do not fail
    // the row.
    for (int number : errors)
        QVERIFY2(client.hasNative(number), qPrintable(client.errorText()));
    for (const QString &text : texts)
        QVERIFY2(client.errorText().contains(text), qPrintable(client.errorText()));
}

void TestLogin::tdsVersions_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("stampType"); // datetime2 goes as text before 7.3
    QTest::addColumn<int>("noteType");  // nvarchar(max) goes as ntext before 7.2

    // The rows step over both changes: 7.1 has neither type, 7.2 gains nvarchar(max), and 7.3 and
    // 7.4 have datetime2 as well.
    QTest::newRow("7.1") << u"7.1"_s << int(SQL_WVARCHAR) << int(SQL_WLONGVARCHAR);
    QTest::newRow("7.2") << u"7.2"_s << int(SQL_WVARCHAR) << int(SQL_WVARCHAR);
    QTest::newRow("7.3") << u"7.3"_s << int(SQL_TYPE_TIMESTAMP) << int(SQL_WVARCHAR);
    QTest::newRow("7.4") << u"7.4"_s << int(SQL_TYPE_TIMESTAMP) << int(SQL_WVARCHAR);
}

void TestLogin::tdsVersions()
{
    QFETCH(QString, version);
    QFETCH(int, stampType);
    QFETCH(int, noteType);

    OdbcClient client;
    QVERIFY2(client.connect(
                 OdbcClient::connectionString(m_server.port(), u"zdsystem"_s, m_server.password(), version)),
             qPrintable(client.errorText()));
    QVERIFY2(client.exec(u"select id, name, stamp, note, code from Kinds"_s), qPrintable(client.errorText()));
    const QList<testsupport::ColumnDescription> columns = client.columns();
    QCOMPARE(columns.size(), 5);
    QCOMPARE(columns[0].type, SQLSMALLINT(SQL_INTEGER));
    QCOMPARE(columns[1].type, SQLSMALLINT(SQL_WVARCHAR));
    QCOMPARE(int(columns[2].type), stampType);
    QCOMPARE(int(columns[3].type), noteType);
    QCOMPARE(columns[4].type, SQLSMALLINT(SQL_VARCHAR));
    const QList<QVariantList> rows = client.rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0], QVariant(1LL));
    QCOMPARE(rows[0][1], QVariant(u"中文"_s));
    // The first 19 characters end at the seconds, so one expected value fits both the text and the
    // timestamp form, whatever becomes of the fraction .1234567.
    QCOMPARE(rows[0][2].toString().left(19), u"2024-05-01 13:45:00"_s);
    QCOMPARE(rows[0][3], QVariant(u"长文本"_s));
    QCOMPARE(rows[0][4], QVariant(u"A1"_s));

    // A statement with parameters and a second batch on the same connection.
    client.reset();
    // ODBC keeps only the addresses of these two variables and reads them when the statement
    // executes, so they must outlive the SQLExecDirectW call.
    SQLINTEGER id = 1;
    SQLLEN length = 0;
    QVERIFY(client.check(SQLBindParameter(client.statement(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0,
                                          0, &id, 0, &length)));
    QVERIFY2(client.check(SQLExecDirectW(
                 client.statement(), OdbcClient::wide(u"select name from Kinds where id = ?"_s), SQL_NTS)),
             qPrintable(client.errorText()));
    QCOMPARE(client.rows(), (QList<QVariantList>{{u"中文"_s}}));
}

void TestLogin::tsqlLogin_data()
{
    QTest::addColumn<bool>("rightPassword");
    QTest::newRow("right password") << true;
    QTest::newRow("wrong password") << false;
}

void TestLogin::tsqlLogin()
{
    QFETCH(bool, rightPassword);
    QProcess tsql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // FreeTDS takes the protocol version from TDSVER; the rest of the environment is kept so that
    // tsql is still found on the PATH.
    env.insert(u"TDSVER"_s, u"7.4"_s);
    tsql.setProcessEnvironment(env);
    tsql.start(u"tsql"_s,
               {u"-H"_s, u"127.0.0.1"_s, u"-p"_s, QString::number(m_server.port()), u"-U"_s, u"sa"_s, u"-P"_s,
                rightPassword ? m_server.password() : u"wrong"_s, u"-D"_s, u"zdsystem"_s});
    QVERIFY(tsql.waitForStarted());
    tsql.write("select name, code from Kinds\ngo\nexit\n");
    // End of input, so tsql cannot sit waiting for more after the script.
    tsql.closeWriteChannel();
    QVERIFY(tsql.waitForFinished(30000));
    const QString out = QString::fromUtf8(tsql.readAllStandardOutput());
    const QString err = QString::fromUtf8(tsql.readAllStandardError());
    if (rightPassword) {
        QCOMPARE(tsql.exitCode(), 0);
        QVERIFY2(out.contains(u"中文\tA1"_s), qPrintable(out + err));
    } else {
        QVERIFY(tsql.exitCode() != 0);
        // The message may come on either stream, so both are searched.
        QVERIFY2((out + err).contains(u"Login failed for user 'sa'."_s), qPrintable(out + err));
        QVERIFY(!out.contains(u"中文"_s));
    }
}

void TestLogin::verboseLog()
{
    {
        // The inner block destroys the three clients before the log is examined.
        OdbcClient good, bad, missing;
        QVERIFY(
            good.connect(OdbcClient::connectionString(m_server.port(), u"zdsystem"_s, m_server.password())));
        // The CRLF line ends are deliberate: the log is expected to show each as a backslash and
        // an n, which keeps the batch on one log line.
        QVERIFY(good.exec(u"select id\r\nfrom Kinds\r\nwhere id = 1"_s));
        QVERIFY(
            !bad.connect(OdbcClient::connectionString(m_server.port(), u"zdsystem"_s, u"Wrong-Secret-7"_s)));
        QVERIFY(!missing.connect(
            OdbcClient::connectionString(m_server.port(), u"zddata_none"_s, m_server.password())));
    }
    // The log comes from another process and may lag behind the client, so this polls until the
    // batch appears or the time-out passes.
    QTRY_VERIFY(m_server.log().contains(u"select id\\nfrom Kinds\\nwhere id = 1"_s));
    const QString log = m_server.log();
    QVERIFY(log.contains(u"login user 'sa' database 'zdsystem': ok"_s));
    QVERIFY(log.contains(u"login user 'sa' database 'zdsystem': error 18456"_s));
    QVERIFY(log.contains(u"login user 'sa' database 'zddata_none': error 4060, error 18456"_s));
    QVERIFY(log.contains(u"zdsystem: batch: select id\\nfrom Kinds\\nwhere id = 1"_s));
    // Neither the real password nor a wrong one ever shows.
    QVERIFY(!log.contains(m_server.password()));
    QVERIFY(!log.contains(u"Wrong-Secret-7"_s));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestLogin)

#include "tst_login.moc"
