/*
 * Runs db::Statement against a development server started for the test, then reads the tables back
 * through the server object's own calls, not through the connection under test. The server starts
 * once, with the schema in place. Before a test function or data row runs, init() makes a new
 * connection and refills task and tasklog, so tests may delete from them freely. Table p is not
 * refilled there, so the tests that insert into it empty it first.
 */
#include "db/connection.h"
#include "db/connectionstring.h"
#include "db/error.h"
#include "db/query.h"
#include "db/statement.h"

#include "devserver.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// GO ends a batch, so the database exists before USE names it. In p, id is the one NOT NULL
// column, which lets a test insert id and a single other column.
const QString InitScript = uR"(CREATE DATABASE zdtest
GO
USE zdtest
GO
CREATE TABLE task (cTaskId nvarchar(40) NOT NULL, state int NULL)
CREATE TABLE tasklog (cTaskId nvarchar(40) NOT NULL, state int NULL)
CREATE TABLE p (id int NOT NULL, t nvarchar(max) NULL, v varchar(50) NULL, i int NULL, b bigint NULL,
                f float NULL)
)"_s;

// Turns a thrown db::Error into its text. An empty result means execute() succeeded, so comparing
// with a non-empty text also fails when no error came.
QString executeError(db::Statement &statement)
{
    try {
        statement.execute();
    } catch (const db::Error &e) {
        return e.message();
    }
    return QString();
}

} // namespace

class TestStatement : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void batchOfStatements();
    void errorInBatch_data();
    void errorInBatch();
    void parameters_data();
    void parameters();
    void textTravelsAsUnicode();
    void sameValueInTwoStatements();
    void timeout();

private:
    // Declared before the connection, so it is destroyed after it: the connection closes while the
    // server object still exists.
    testsupport::DevServer m_server;
    std::unique_ptr<db::Connection> m_connection;
};

void TestStatement::initTestCase()
{
    m_server.setInitScript(InitScript);
    // A failure here makes Qt Test skip the test functions, which could not run without a server.
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestStatement::init()
{
    m_connection = std::make_unique<db::Connection>(u"ADOC3"_s);
    m_connection->setConnectionString(
        db::connectionString(m_server.password(), u"zdtest"_s, m_server.serverText()));
    // States above 4 are b and c in task but b alone in tasklog, so the two tables give different
    // delete counts.
    m_server.exec(u"zdtest"_s, u"DELETE FROM task; DELETE FROM tasklog; "
                               "INSERT INTO task VALUES ('a', 1); INSERT INTO task VALUES ('b', 5); "
                               "INSERT INTO task VALUES ('c', 6); "
                               "INSERT INTO tasklog VALUES ('a', 1); INSERT INTO tasklog VALUES ('b', 5)"_s);
}

void TestStatement::batchOfStatements()
{
    // The first delete removes 2 rows and the second 1, so a result of 1 can be neither the first
    // count nor the sum, 3.
    db::Statement statement(m_connection.get(),
                            u"delete from task where state > 4\ndelete from tasklog where state > 4"_s);
    QCOMPARE(statement.execute(), 1); // the count of the last statement
    // UNION ALL keeps duplicates, so the row 'a' left in both tables shows twice; UNION would
    // merge them into one.
    QCOMPARE(
        m_server.select(u"zdtest"_s, u"SELECT cTaskId FROM task UNION ALL SELECT cTaskId FROM tasklog"_s),
        (QList<QVariantList>{{u"a"_s}, {u"a"_s}}));
    // Nothing left to delete: a count of 0, not a failure.
    QCOMPARE(statement.execute(), 0);
}

void TestStatement::errorInBatch_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first statement") << u"delete from nosuch; delete from task"_s
                                     << u"Invalid object name 'nosuch'"_s;
    // Here a delete has already succeeded when the error arrives, so the error must still surface
    // after a good result.
    QTest::newRow("last statement") << u"delete from task where state = 1; delete from nosuch"_s
                                    << u"Invalid object name 'nosuch'"_s;
}

void TestStatement::errorInBatch()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    db::Statement statement(m_connection.get(), sql);
    QCOMPARE(executeError(statement), expected);
    // The connection is clean for the next command.
    db::Query query(u"ADOQ1"_s, m_connection.get(), u"SELECT count(*) AS n FROM tasklog"_s);
    query.open();
    // Neither batch touches tasklog, so its 2 rows from init() are still there.
    QCOMPARE(query.field(u"n"_s).toInt(), 2);
}

void TestStatement::parameters_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("stored"); // as the independent reader returns it
    QTest::newRow("chinese") << u"t"_s << QVariant(u"汉字 測試 ✓"_s) << QVariant(u"汉字 測試 ✓"_s);
    // Pasted into the SQL text, this value would close the INSERT and empty task; parameters()
    // counts task afterwards to prove it did not.
    QTest::newRow("quote is data") << u"t"_s << QVariant(u"x'); DELETE FROM task; --"_s)
                                   << QVariant(u"x'); DELETE FROM task; --"_s);
    QTest::newRow("question mark") << u"t"_s << QVariant(u"a ? b"_s) << QVariant(u"a ? b"_s);
    QTest::newRow("empty text") << u"t"_s << QVariant(u""_s) << QVariant(u""_s);
    // Two characters repeated 2500 times make 5000, more than the 4000 that a sized nvarchar can
    // hold.
    QTest::newRow("long text") << u"t"_s << QVariant(u"很长"_s.repeated(2500))
                               << QVariant(u"很长"_s.repeated(2500));
    QTest::newRow("into varchar") << u"v"_s << QVariant(u"zddata_001"_s) << QVariant(u"zddata_001"_s);
    QTest::newRow("int") << u"i"_s << QVariant(-42) << QVariant(qlonglong(-42));
    // This is 2^53 + 1, which a double cannot represent; a detour through double would store
    // 9007199254740992.
    QTest::newRow("bigint") << u"b"_s << QVariant(9007199254740993LL) << QVariant(9007199254740993LL);
    QTest::newRow("double") << u"f"_s << QVariant(0.25) << QVariant(0.25);
    QTest::newRow("null") << u"t"_s << QVariant() << QVariant();
    // A null that still carries the type int, unlike the untyped one above; both must be stored as
    // NULL.
    QTest::newRow("null int") << u"i"_s << qtcompat::nullVariant<int>() << QVariant();
}

void TestStatement::parameters()
{
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    QFETCH(QVariant, stored);
    // Rows left by the previous data row would break the check for exactly one row below.
    m_server.exec(u"zdtest"_s, u"DELETE FROM p"_s);
    // A placeholder can stand for a value but not for a column name, so the column is put into the
    // text.
    db::Statement statement(m_connection.get(), u"INSERT INTO p (id, %1) VALUES (?, ?)"_s.arg(column));
    statement.setParameters({7, value});
    QCOMPARE(statement.execute(), 1);
    const QList<QVariantList> rows = m_server.select(u"zdtest"_s, u"SELECT id, %1 FROM p"_s.arg(column));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).at(0), QVariant(qlonglong(7)));
    QCOMPARE(rows.at(0).at(1), stored);
    QCOMPARE(m_server.select(u"zdtest"_s, u"SELECT count(*) FROM task"_s).at(0).at(0),
             QVariant(qlonglong(3)));
}

void TestStatement::textTravelsAsUnicode()
{
    // Two bytes a character on the server: NVARCHAR, not text converted to a code page.
    m_server.exec(u"zdtest"_s, u"DELETE FROM p"_s);
    // DATALENGTH counts bytes: three characters at two bytes give 6, while UTF-8 would give 2 + 3
    // = 5.
    db::Statement statement(m_connection.get(), u"INSERT INTO p (id, i) VALUES (1, DATALENGTH(?))"_s);
    statement.setParameters({u"ab汉"_s});
    statement.execute();
    QCOMPARE(m_server.select(u"zdtest"_s, u"SELECT i FROM p"_s), (QList<QVariantList>{{qlonglong(6)}}));
}

void TestStatement::sameValueInTwoStatements()
{
    db::Statement statement(m_connection.get(),
                            u"delete from task where cTaskId = ?; delete from tasklog where cTaskId = ?"_s);
    // Placeholders are filled by position, so the same value is listed once for each of the two.
    statement.setParameters({u"b"_s, u"b"_s});
    QCOMPARE(statement.execute(), 1);
    QCOMPARE(m_server.select(u"zdtest"_s, u"SELECT cTaskId FROM task ORDER BY cTaskId"_s),
             (QList<QVariantList>{{u"a"_s}, {u"c"_s}}));
    QCOMPARE(m_server.select(u"zdtest"_s, u"SELECT cTaskId FROM tasklog"_s), (QList<QVariantList>{{u"a"_s}}));
}

void TestStatement::timeout()
{
    // The wait of a minute far exceeds the timeout of one second set below, so the statement has
    // to end by being cancelled.
    db::Statement statement(m_connection.get(), u"WAITFOR DELAY '00:01:00'"_s);
    QCOMPARE(statement.timeout(), db::Statement::TimeoutSeconds);
    statement.setTimeout(1);
    QCOMPARE(executeError(statement), u"Timeout expired\nOperation was cancelled"_s);
    QVERIFY(m_connection->isOpen());
    // The connection goes on working after the cancel.
    db::Statement next(m_connection.get(), u"delete from task where cTaskId = 'c'"_s);
    QCOMPARE(next.execute(), 1);
}

QTEST_GUILESS_MAIN(TestStatement)
#include "tst_statement.moc"
