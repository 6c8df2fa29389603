// Arithmetic overflow reaches a real client (FreeTDS's ODBC driver) with SQL Server's error
// number and text, also when rows of the result went out before the failing one, and the
// connection goes on.

#include "devserver.h"
#include "odbcclient.h"

#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::OdbcClient;

// One server, started once in initTestCase, serves every data row. Each row opens its own
// connection, runs one overflowing statement and looks for the native number and the text among
// the client's errors. It then queries the same connection again, so an error that broke the
// session would fail the row too.
class TestArithmetic : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void overflowReachesTheClient_data();
    void overflowReachesTheClient();

private:
    testsupport::DevServer m_server;
};

void TestArithmetic::initTestCase()
{
    // The values climb to the int maximum, 2147483647, so that n + 1 still fits for ids 1 and 2
    // and overflows at id 3. The final query of every row relies on there being exactly three
    // rows.
    m_server.setInitScript(uR"(create database zdsystem
go
use zdsystem
create table counts (id int not null, n int not null)
insert into counts values (1, 2147483645), (2, 2147483646), (3, 2147483647)
go
)"_s);
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestArithmetic::overflowReachesTheClient_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("native");
    QTest::addColumn<QString>("text");

    QTest::newRow("int addition") << u"select 2147483647 + 1"_s << 8115
                                  << u"Arithmetic overflow error converting expression to data type int."_s;
    // Ordering by id puts the failing row last: 2147483646 and 2147483647 can be produced before
    // 2147483647 + 1 fails.
    QTest::newRow("a later row") << u"select n + 1 from counts order by id"_s << 8115
                                 << u"Arithmetic overflow error converting expression to data type int."_s;
    // The first two values already add up to 4294967291, beyond int, although no single value is.
    QTest::newRow("SUM") << u"select sum(n) from counts"_s << 8115
                         << u"Arithmetic overflow error converting expression to data type int."_s;
    // 2 to the power of 31 is 2147483648, one above the int maximum; this case has its own number
    // and names the value with six decimals.
    QTest::newRow("POWER") << u"select power(2, 31)"_s << 232
                           << u"Arithmetic overflow error for type int, value = 2147483648.000000."_s;
    QTest::newRow("to tinyint") << u"select cast(300 as tinyint)"_s << 220
                                << u"Arithmetic overflow error for data type tinyint, value = 300."_s;
    // The product, 1e309, lies above the largest double, about 1.8e308.
    QTest::newRow("float") << u"select 1e308 * 10"_s << 8115
                           << u"Arithmetic overflow error converting expression to data type float."_s;
}

void TestArithmetic::overflowReachesTheClient()
{
    QFETCH(QString, sql);
    QFETCH(int, native);
    QFETCH(QString, text);
    OdbcClient client;
    QVERIFY2(
        client.connect(OdbcClient::connectionString(m_server.port(), u"zdsystem"_s, m_server.password())),
        qPrintable(client.errorText()));
    // The error may end the execution or, after rows already sent, the fetching.
    if (client.exec(sql)) {
        // Reading each result to its end lets an error that follows good rows reach the client
        // before the checks below.
        client.rows();
        while (client.moreResults())
            client.rows();
    }
    QVERIFY2(client.hasNative(native), qPrintable(client.errorText()));
    QVERIFY2(client.errorText().contains(text), qPrintable(client.errorText()));
    QVERIFY2(client.exec(u"select count(*) from counts"_s), qPrintable(client.errorText()));
    QCOMPARE(client.rows(), (QList<QVariantList>{{3LL}}));
}

QTEST_GUILESS_MAIN(TestArithmetic)

#include "tst_arithmetic.moc"
