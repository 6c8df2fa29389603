// Errors with SQL Server's numbers, classes, states and texts, and whether the batch goes on
// after each of them as SQL Server's does.

#include "batches.h"
#include "recorder.h"

#include <QTest>

#include <algorithm>

using namespace sqltest;

// Each row of errors_data puts one failing statement between two inserts into a marks table, so a
// row checks both the error itself and how much of the batch ran. The two other tests call
// useDatabase directly, without a batch.
class TestErrors : public QObject
{
    Q_OBJECT

private slots:
    void errors_data();
    void errors();
    void loginToMissingDatabase();
    void useMissingDatabase();
};

void TestErrors::errors_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("severity");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("ran"); // which of the statements around it ran

    // The three outcomes a row can expect. With none, the batch is refused before any statement
    // runs; with before, the error ends the batch when its statement is reached; with both, only
    // the statement fails and the batch goes on.
    const QStringList none;
    const QStringList before{QStringLiteral("before")};
    const QStringList both{QStringLiteral("before"), QStringLiteral("after")};
    QTest::newRow("syntax") << QStringLiteral("select * from t where id = = 1")
                            << QStringLiteral("102: Incorrect syntax near '='.") << 15 << 1 << none;
    QTest::newRow("syntax at a keyword")
        << QStringLiteral("select * from where")
        << QStringLiteral("156: Incorrect syntax near the keyword 'where'.") << 15 << 1 << none;
    // A missing table is noticed only when its statement is reached, so the first insert has
    // already run. The error then ends the batch.
    QTest::newRow("invalid object") << QStringLiteral("select * from nosuch")
                                    << QStringLiteral("208: Invalid object name 'nosuch'.") << 16 << 1
                                    << before;
    QTest::newRow("invalid object, three parts")
        << QStringLiteral("delete from zdsystem.dbo.nosuch")
        << QStringLiteral("208: Invalid object name 'zdsystem.dbo.nosuch'.") << 16 << 1 << before;
    // Table t exists when the batch starts, so its columns can be checked up front and nothing
    // runs, unlike the missing table above.
    QTest::newRow("invalid column") << QStringLiteral("select nosuch from t")
                                    << QStringLiteral("207: Invalid column name 'nosuch'.") << 16 << 1
                                    << none;
    // Table n doesn't exist until the batch creates it, so its columns can't be checked
    // beforehand. The same error 207 therefore comes during the run, after the first insert.
    QTest::newRow("invalid column of a table made in the batch")
        << QStringLiteral("create table n (a int) select b from n")
        << QStringLiteral("207: Invalid column name 'b'.") << 16 << 1 << before;
    QTest::newRow("unbound qualifier")
        << QStringLiteral("select x.id from t")
        << QStringLiteral("4104: The multi-part identifier \"x.id\" could not be bound.") << 16 << 1 << none;
    QTest::newRow("ambiguous column")
        << QStringLiteral("select id from t a, t b") << QStringLiteral("209: Ambiguous column name 'id'.")
        << 16 << 1 << none;
    QTest::newRow("column neither grouped nor aggregated")
        << QStringLiteral("select name, count(*) from t")
        << QStringLiteral("8120: Column 't.name' is invalid in the select list because it is not contained "
                          "in either an aggregate function or the GROUP BY clause.")
        << 16 << 1 << none;
    QTest::newRow("missing database")
        << QStringLiteral("use nosuch")
        << QStringLiteral(
               "911: Database 'nosuch' does not exist. Make sure that the name is entered correctly.")
        << 16 << 1 << before;
    // T clashes with the existing t because names ignore case, and the message repeats the name as
    // the statement wrote it.
    QTest::newRow("table exists") << QStringLiteral("create table T (x int)")
                                  << QStringLiteral(
                                         "2714: There is already an object named 'T' in the database.")
                                  << 16 << 6 << both;
    QTest::newRow("database exists")
        << QStringLiteral("create database ZDSYSTEM")
        << QStringLiteral("1801: Database 'ZDSYSTEM' already exists. Choose a different database name.") << 16
        << 3 << both;
    // A missing table and a missing database share number 3701 and severity 11; the state tells
    // them apart, 5 here and 1 for the database.
    QTest::newRow("drop missing table") << QStringLiteral("drop table nosuch")
                                        << QStringLiteral("3701: Cannot drop the table 'nosuch', because it "
                                                          "does not exist or you do not have permission.")
                                        << 11 << 5 << both;
    QTest::newRow("drop missing database")
        << QStringLiteral("drop database nosuch")
        << QStringLiteral("3701: Cannot drop the database 'nosuch', because it does not exist or you do not "
                          "have permission.")
        << 11 << 1 << both;
    // The name 'b' is new, so the unique index on name isn't violated and the primary key is the
    // sole cause of the error.
    QTest::newRow("duplicate key") << QStringLiteral("insert into t (id, name) values (1, 'b')")
                                   << QStringLiteral("2627: Violation of PRIMARY KEY constraint 'PK_t'. "
                                                     "Cannot insert duplicate key in object 'dbo.t'. "
                                                     "The duplicate key value is (1).")
                                   << 14 << 1 << both;
    // Neither row clashes with the seeded one; they clash with each other on c1. The whole
    // statement must be undone, so the row with id 2 may not stay although it was fine by itself.
    QTest::newRow("unique constraint")
        << QStringLiteral("insert into t (id, name, code) values (2, 'b', 'c1'), (3, 'c', 'c1')")
        << QStringLiteral("2627: Violation of UNIQUE KEY constraint 'UQ_t_code'. Cannot insert duplicate key "
                          "in object 'dbo.t'. "
                          "The duplicate key value is (c1).")
        << 14 << 1 << both;
    // The update renames the one seeded row to b, and the insert of B then collides because the
    // index compares without case. A unique index reports 2601 where a constraint reports 2627.
    QTest::newRow("unique index")
        << QStringLiteral("update t set name = 'b' insert into t (id, name) values (5, 'B')")
        << QStringLiteral(
               "2601: Cannot insert duplicate key row in object 'dbo.t' with unique index 'IX_t_name'. "
               "The duplicate key value is (B).")
        << 14 << 1 << both;
    // The column name is left out and has no default, so it would become null. The message gives
    // the full table name and the kind of statement, which is UPDATE in the next row.
    QTest::newRow("null into not null")
        << QStringLiteral("insert into t (id) values (2)")
        << QStringLiteral("515: Cannot insert the value NULL into column 'name', table 'zdsystem.dbo.t'; "
                          "column does not allow nulls. INSERT fails.")
        << 16 << 2 << both;
    QTest::newRow("null by update")
        << QStringLiteral("update t set name = null")
        << QStringLiteral("515: Cannot insert the value NULL into column 'name', table 'zdsystem.dbo.t'; "
                          "column does not allow nulls. UPDATE fails.")
        << 16 << 2 << both;
    // The text has seven characters and the column takes five, so the message quotes the first
    // five, toolo.
    QTest::newRow("text too long")
        << QStringLiteral("insert into t (id, name) values (3, 'toolong')")
        << QStringLiteral(
               "2628: String or binary data would be truncated in table 'zdsystem.dbo.t', column 'name'. "
               "Truncated value: 'toolo'.")
        << 16 << 1 << both;
    // A division by zero fails its statement alone, whereas the conversion errors that follow end
    // the batch.
    QTest::newRow("divide by zero") << QStringLiteral("select 1 / 0")
                                    << QStringLiteral("8134: Divide by zero error encountered.") << 16 << 1
                                    << both;
    QTest::newRow("conversion")
        << QStringLiteral("select cast('abc' as int)")
        << QStringLiteral("245: Conversion failed when converting the varchar value 'abc' to data type int.")
        << 16 << 1 << before;
    // The text is converted to the int type of the column, not the column to text, so comparing
    // with the seeded row raises the error. The message says nvarchar because of the N prefix.
    QTest::newRow("conversion of unicode text")
        << QStringLiteral("select * from t where id = N'x'")
        << QStringLiteral("245: Conversion failed when converting the nvarchar value 'x' to data type int.")
        << 16 << 1 << before;
    QTest::newRow("date conversion")
        << QStringLiteral("select cast('31/31/2024' as datetime)")
        << QStringLiteral("241: Conversion failed when converting date and/or time from character string.")
        << 16 << 1 << before;
    QTest::newRow("missing procedure")
        << QStringLiteral("exec nosuch_proc")
        << QStringLiteral("2812: Could not find stored procedure 'nosuch_proc'.") << 16 << 62 << both;
    // An undeclared variable is found before the batch starts, as are the unknown function and the
    // unknown SET option below, so not even the first insert runs.
    QTest::newRow("undeclared variable")
        << QStringLiteral("select @nope")
        << QStringLiteral("137: Must declare the scalar variable \"@nope\".") << 15 << 2 << none;
    QTest::newRow("unknown function")
        << QStringLiteral("select nofunc(1)")
        << QStringLiteral("195: 'nofunc' is not a recognized built-in function name.") << 15 << 10 << none;
    // t has three columns and no identity to skip, so a single value can't fit. This is known from
    // the table definition before anything runs.
    QTest::newRow("values do not fit the table")
        << QStringLiteral("insert into t values (1)")
        << QStringLiteral("213: Column name or number of supplied values does not match table definition.")
        << 16 << 1 << none;
    QTest::newRow("unknown set option")
        << QStringLiteral("set nosuchoption on")
        << QStringLiteral("195: 'nosuchoption' is not a recognized SET option.") << 15 << 5 << none;
    // The failed commit has no transaction to end, and both inserts are kept.
    QTest::newRow("commit without begin")
        << QStringLiteral("commit")
        << QStringLiteral("3902: The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.")
        << 16 << 1 << both;
}

// Runs the row's statement in a new database, then looks at the error, at the marks left by the
// inserts around it, and at t for traces of the failed statement.
void TestErrors::errors()
{
    QFETCH(QString, statement);
    QFETCH(QString, error);
    QFETCH(int, severity);
    QFETCH(int, state);
    QFETCH(QStringList, ran);
    auto catalog = Catalog::inMemory();
    Session session(catalog, 51);
    // USE needs the database to exist, so the script creates it in a batch of its own. The seeded
    // row (1, 'a', 'k1') is what the key rows collide with, and names may be five characters long.
    QVERIFY(
        seed(session,
             splitGoBatches("CREATE DATABASE zdsystem\nGO\nUSE zdsystem\n"
                            "CREATE TABLE marks (m varchar(10))\n"
                            "CREATE TABLE t (id int CONSTRAINT PK_t PRIMARY KEY, name varchar(5) NOT NULL,\n"
                            "    code varchar(5) NULL CONSTRAINT UQ_t_code UNIQUE)\n"
                            "CREATE UNIQUE INDEX IX_t_name ON t (name)\n"
                            "INSERT INTO t (id, name, code) VALUES (1, 'a', 'k1')")));
    const Recorder r = run(session, QStringLiteral("insert into marks values ('before')\n") + statement +
                                        QStringLiteral("\ninsert into marks values ('after')"));
    QCOMPARE(r.errors(), QStringList{error});
    // Messages of severity 10 or lower are informational, such as the change of database, so the
    // search passes over them to the error itself.
    const auto failed = std::find_if(r.messages.begin(), r.messages.end(),
                                     [](const ServerMessage &m) { return m.severity > 10; });
    QCOMPARE(failed->severity, severity);
    QCOMPARE(failed->state, state);
    QCOMPARE(failed->line, 2);
    // One statement end is marked as an error even where the whole batch was refused.
    QCOMPARE(r.statementEnds().filter(QStringLiteral("error")).size(), 1);
    // The marks are read in a new batch, which also shows that the session can still be used after
    // the error.
    QCOMPARE(run(session, QStringLiteral("select m from marks")).rows(), ran);
    // A failed statement leaves nothing of itself behind.
    QCOMPARE(run(session, QStringLiteral("select count(*) from t where id > 1")).rows(),
             QStringList{QStringLiteral("0")});
}

// With true as the last argument a missing database is reported as a failed login, 4060 with
// severity 11, and not as the 911 that USE gives. The call returns false and the session stays in
// master.
void TestErrors::loginToMissingDatabase()
{
    auto catalog = Catalog::inMemory();
    Session session(catalog, 51);
    Recorder r;
    QVERIFY(!session.useDatabase("nosuch", r, true));
    QCOMPARE(r.messages.size(), size_t(1));
    QCOMPARE(r.messages[0].number, 4060);
    QCOMPARE(r.messages[0].severity, 11);
    QCOMPARE(r.messages[0].state, 1);
    QCOMPARE(QString::fromStdString(r.messages[0].text),
             QStringLiteral("Cannot open database \"nosuch\" requested by the login. The login failed."));
    QCOMPARE(session.database(), std::string("master"));
}

// With false as the last argument the error is the same 911 that a USE statement raises in
// errors_data.
void TestErrors::useMissingDatabase()
{
    auto catalog = Catalog::inMemory();
    Session session(catalog, 51);
    Recorder r;
    QVERIFY(!session.useDatabase("nosuch", r, false));
    QCOMPARE(r.errors(),
             QStringList{QStringLiteral(
                 "911: Database 'nosuch' does not exist. Make sure that the name is entered correctly.")});
    // A refused change must not announce a new database to the client.
    QVERIFY(r.events.isEmpty());

    Recorder ok;
    // The name is matched in any case, and the event gives it as master, not as typed. The change
    // is announced even though the session is in that database already.
    QVERIFY(session.useDatabase("MASTER", ok, false));
    QCOMPARE(ok.events, QStringList{QStringLiteral("database master -> master")});
    QCOMPARE(ok.messages.size(), size_t(1));
    // A successful change sends message 5701 with severity 0, so it counts as information and not
    // as an error.
    QCOMPARE(ok.messages[0].number, 5701);
    QCOMPARE(ok.messages[0].severity, 0);
    QCOMPARE(QString::fromStdString(ok.messages[0].text),
             QStringLiteral("Changed database context to 'master'."));
}

QTEST_GUILESS_MAIN(TestErrors)
#include "tst_errors.moc"
