// Several sessions on one catalog: cancelling a running batch from another thread, databases
// seen by every session, dropping a database in use, transactions, and catalogs kept in a
// directory or in memory.

#include "batches.h"
#include "recorder.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace sqltest;

namespace {

// Tells the test thread when the first row has arrived.
class StartedRecorder : public Recorder
{
public:
    // The base class stores the row before the flag goes up, so a thread that sees started as true
    // knows that at least one row has already been handed to the recorder.
    void row(const std::vector<Value> &v) override
    {
        Recorder::row(v);
        started = true;
    }
    // Written on the thread that runs the batch and polled on the test thread, so it has to be
    // atomic. Nothing sets it back to false, so a recorder of this kind serves one batch.
    std::atomic<bool> started{false};
};

// Cancels its session as soon as a result set starts, as a client's attention would.
class CancellingRecorder : public Recorder
{
public:
    // Only a reference is kept, so the session must outlive the recorder. In cancelStopsTheBatch()
    // the session is declared first and therefore destroyed last.
    explicit CancellingRecorder(Session &s) : session(s) {}
    // This callback runs while executeBatch() is still working, so the cancel arrives in mid-batch
    // without a second thread. The base class is called first, so the result set is passed on
    // before the cancel is asked for.
    void columns(const std::vector<ColumnInfo> &c) override
    {
        Recorder::columns(c);
        session.cancel();
    }
    Session &session;
};

} // namespace

// Each test builds its own catalog and sessions, so the tests share no state and may run in any
// order. Sessions see one another's databases only when they are constructed on the same catalog.
class TestSessions : public QObject
{
    Q_OBJECT

private slots:
    void cancelWaitFor();
    void cancelStopsTheBatch();
    void databasesSeenByEverySession();
    void dropDatabaseInUse();
    void transactions();
    void transactionRequests();
    void xactAbort();
    void directoryCatalog();
    void directoryCatalogRefusesPathNames();
};

// The batch sends one row, then waits an hour, so it runs on its own thread while the test thread
// does the cancelling. The order matters: wait for the row, query through the second session,
// cancel, join, and only then look at the recorder.
void TestSessions::cancelWaitFor()
{
    auto catalog = Catalog::inMemory();
    Session waiting(catalog, 51);
    Session other(catalog, 52);
    StartedRecorder r;
    std::thread t([&] { waiting.executeBatch("select 1 waitfor delay '01:00:00' select 2", {}, r); });
    // Rechecks the flag until it is true or the macro's timeout ends. Cancelling before the first
    // row could stop the batch ahead of the wait, and the wait itself would go untested.
    QTRY_VERIFY(r.started);
    // The other session is not held up by the wait.
    QCOMPARE(run(other, QStringLiteral("select count(*) from sys.databases")).rows(),
             QStringList{QStringLiteral("4")});
    waiting.cancel();
    // The worker writes to r until executeBatch() returns, so the results may be read only after
    // this join.
    t.join();
    QVERIFY(waiting.cancelled());
    // One result set means that "select 1" was delivered and "select 2" after the delay did not
    // run. A cancel is not reported as an error, hence the empty error list below.
    QCOMPARE(r.results.size(), size_t(1));
    QVERIFY(r.errors().isEmpty());
    // The cancelled state outlasts the batch, as the check of cancelled() after the join shows. It
    // is cleared here so that the session can run "select 3".
    waiting.clearCancel();
    QCOMPARE(run(waiting, QStringLiteral("select 3")).rows(), QStringList{QStringLiteral("3")});
}

// Everything after the first result set's columns must be left undone: the second select and the
// insert. The recorder makes the timing exact, because it cancels from inside the columns
// callback.
void TestSessions::cancelStopsTheBatch()
{
    auto catalog = Catalog::inMemory();
    Session session(catalog, 51);
    QVERIFY(seed(session, {"create table t (n int) insert into t values (1), (2), (3)"}));
    CancellingRecorder r(session);
    session.executeBatch("select n from t select 'after' insert into t values (4)", {}, r);
    QVERIFY(session.cancelled());
    QCOMPARE(r.results.size(), size_t(1));
    // The table has three rows and the cancel comes before the first of them. One row may still
    // slip through, so both 0 and 1 are accepted.
    QVERIFY(r.results[0].rows.size() <= 1);
    session.clearCancel();
    // Still the three seeded rows. Had the batch run on, the insert would have made it four.
    QCOMPARE(run(session, QStringLiteral("select count(*) from t")).rows(), QStringList{QStringLiteral("3")});
}

// Session a creates and fills the database, and session b enters it, reads it and deletes from it.
// Session a must then see b's change, which proves that both work on one store and not on copies.
void TestSessions::databasesSeenByEverySession()
{
    auto catalog = Catalog::inMemory();
    Session a(catalog, 51);
    Session b(catalog, 52);
    QVERIFY(seed(a, splitGoBatches("create database zddata_001\nGO\nuse zddata_001\n"
                                   "create table lockvouch (ID varchar(30), cUser nvarchar(20))\n"
                                   "insert into lockvouch values ('1', N'张三')")));
    Recorder used;
    // The name is given in upper case and still finds the database, while database() then answers
    // with the spelling used at creation.
    QVERIFY(b.useDatabase("ZDDATA_001", used, false));
    QCOMPARE(b.database(), std::string("zddata_001"));
    QCOMPARE(run(b, QStringLiteral("select cUser from lockvouch")).rows(),
             QStringList{QString::fromUtf8("张三")});
    QCOMPARE(run(b, QStringLiteral("delete from lockvouch")).statementEnds(),
             QStringList{QStringLiteral("delete 1")});
    // The row that b deleted is gone for a as well, although a did nothing in between.
    QCOMPARE(run(a, QStringLiteral("select count(*) from lockvouch")).rows(),
             QStringList{QStringLiteral("0")});
    QCOMPARE(catalog->databases(),
             (std::vector<std::string>{"master", "tempdb", "model", "msdb", "zddata_001"}));

    // Changing the database is reported twice, as an event with the old and the new name and as
    // message 5701. The statement's end carries no row count, which the recorder shows as "-".
    const Recorder used2 = run(a, QStringLiteral("use master"));
    QCOMPARE(used2.events, QStringList{QStringLiteral("database zddata_001 -> master")});
    QCOMPARE(used2.messages.size(), size_t(1));
    QCOMPARE(used2.messages[0].number, 5701);
    QCOMPARE(used2.statementEnds(), QStringList{QStringLiteral("other -")});
}

// Session a sits in x while b tries to drop it, which must fail with 3702. Once a has moved away
// nobody uses x, since b never entered it, and the same drop succeeds.
void TestSessions::dropDatabaseInUse()
{
    auto catalog = Catalog::inMemory();
    Session a(catalog, 51);
    Session b(catalog, 52);
    QVERIFY(seed(a, splitGoBatches("create database x\nGO\nuse x")));
    QCOMPARE(run(b, QStringLiteral("drop database x")).errors(),
             QStringList{QStringLiteral("3702: Cannot drop database \"x\" because it is currently in use.")});
    QVERIFY(seed(a, {"use master"}));
    // Dropped as "X" though created as "x", because database names are compared without regard to
    // case.
    const Recorder dropped = run(b, QStringLiteral("drop database X"));
    QCOMPARE(dropped.errors(), QStringList());
    QCOMPARE(catalog->databases(), (std::vector<std::string>{"master", "tempdb", "model", "msdb"}));
    // The drop was made by b, so the 911 given to a shows that the database is gone for both
    // sessions.
    QCOMPARE(run(a, QStringLiteral("use x")).errors(),
             QStringList{QStringLiteral(
                 "911: Database 'x' does not exist. Make sure that the name is entered correctly.")});
    // A new database of the same name starts empty.
    QVERIFY(seed(b, {"create database x"}));
    // The three-part name reads the catalog view of x while a stays in master.
    QCOMPARE(run(a, QStringLiteral("select count(*) from x.sys.tables")).rows(),
             QStringList{QStringLiteral("0")});
}

void TestSessions::transactions()
{
    auto catalog = Catalog::inMemory();
    Session s(catalog, 51);
    QVERIFY(seed(s, {"create table t (n int)"}));
    // Two begins raise @@trancount to 2, and the first commit only lowers it to 1. Just the outer
    // begin is an event; the inner begin and the inner commit report nothing.
    Recorder r = run(s, QStringLiteral("begin tran begin transaction insert into t values (1) select "
                                       "@@trancount commit select @@trancount"));
    QCOMPARE(r.events, QStringList{QStringLiteral("begin")});
    QCOMPARE(r.rows(0), QStringList{QStringLiteral("2")});
    QCOMPARE(r.rows(1), QStringList{QStringLiteral("1")});
    QVERIFY(s.inTransaction());
    // A transaction outlives its batch. This commit takes the count from 1 to 0, so it is the one
    // that reports an event and ends the transaction.
    r = run(s, QStringLiteral("commit select @@trancount"));
    QCOMPARE(r.events, QStringList{QStringLiteral("commit")});
    QVERIFY(!s.inTransaction());
    // The value 2 is inserted and rolled back, so the count finds only the 1 committed before.
    r = run(s, QStringLiteral("begin tran insert into t values (2) rollback tran select count(*) from t"));
    QCOMPARE(r.events, (QStringList{QStringLiteral("begin"), QStringLiteral("rollback")}));
    QCOMPARE(r.rows(), QStringList{QStringLiteral("1")});
    QCOMPARE(run(s, QStringLiteral("rollback")).errors(),
             QStringList{QStringLiteral(
                 "3903: The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.")});

    // With implicit transactions on, the insert opens a transaction by itself: a begin event
    // without any BEGIN in the text, and a count of 1.
    r = run(s, QStringLiteral("set implicit_transactions on insert into t values (3) select @@trancount"));
    QCOMPARE(r.events, QStringList{QStringLiteral("begin")});
    QCOMPARE(r.rows(), QStringList{QStringLiteral("1")});
    // The option is switched off before the select, which on SQL Server would otherwise open a new
    // transaction. The two rows are 1 and 3, as 2 was rolled back.
    r = run(s, QStringLiteral("commit set implicit_transactions off select count(*) from t"));
    QCOMPARE(r.events, QStringList{QStringLiteral("commit")});
    QCOMPARE(r.rows(), QStringList{QStringLiteral("2")});
}

// Drives transactions through the session's own methods instead of SQL text. The recorder r is
// given only to those four calls, so its events list exactly begin, rollback, begin, commit.
void TestSessions::transactionRequests()
{
    auto catalog = Catalog::inMemory();
    Session s(catalog, 51);
    Session other(catalog, 52);
    QVERIFY(seed(s, {"create table t (n int)"}));
    Recorder r;
    s.beginTransaction(r);
    QVERIFY(s.inTransaction());
    QVERIFY(seed(s, {"insert into t values (1)"}));
    s.rollbackTransaction(r);
    s.beginTransaction(r);
    QVERIFY(seed(s, {"insert into t values (2)"}));
    s.commitTransaction(r);
    QCOMPARE(r.events, (QStringList{QStringLiteral("begin"), QStringLiteral("rollback"),
                                    QStringLiteral("begin"), QStringLiteral("commit")}));
    // A second session sees 2 alone: the insert of 1 was rolled back and the insert of 2 was
    // committed.
    QCOMPARE(run(other, QStringLiteral("select n from t")).rows(), QStringList{QStringLiteral("2")});
}

// With xact_abort on, the duplicate key undoes the whole transaction and ends the batch. The batch
// has no ROLLBACK, so the rollback event can only come from the error, and the missing result set
// shows that "select 'after'" did not run.
void TestSessions::xactAbort()
{
    auto catalog = Catalog::inMemory();
    Session s(catalog, 51);
    QVERIFY(seed(s, {"create table t (n int primary key)"}));
    const Recorder r = run(
        s,
        QStringLiteral(
            "set xact_abort on begin tran insert into t values (1) insert into t values (1) select 'after'"));
    QCOMPARE(r.errors().size(), 1);
    QVERIFY(r.errors()[0].startsWith(QStringLiteral("2627: ")));
    QCOMPARE(r.events, (QStringList{QStringLiteral("begin"), QStringLiteral("rollback")}));
    QVERIFY(r.results.empty());
    // Zero rows: the first insert had succeeded, but it was undone together with the failed one.
    QCOMPARE(run(s, QStringLiteral("set xact_abort off select count(*) from t")).rows(),
             QStringList{QStringLiteral("0")});
}

// The first catalog and its session are destroyed at the end of the inner scope. The second
// catalog opens the same directory, so whatever it knows must come from the files.
void TestSessions::directoryCatalog()
{
    // Declared first and so destroyed last: the directory is removed only after the sessions and
    // catalogs that use it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.path().toStdString();
    {
        auto catalog = Catalog::inDirectory(path);
        QVERIFY(catalog);
        Session s(catalog, 51);
        // zz_b is created before aa_a, so creation order and alphabetical order differ. Both lists
        // below expect creation order, and the second one shows that it survives reopening.
        QVERIFY(seed(
            s, splitGoBatches(
                   "create database zz_b\ncreate database aa_a\nGO\nuse zz_b\n"
                   "create table lockvouch (ID varchar(30) primary key, cUser nvarchar(20), n int identity)\n"
                   "insert into lockvouch (ID, cUser) values ('1', N'张三'), ('2', N'李四')\n"
                   "create database gone\ndrop database gone")));
        QCOMPARE(catalog->databases(),
                 (std::vector<std::string>{"master", "tempdb", "model", "msdb", "zz_b", "aa_a"}));
    }
    // Each database created here has a file named after it, and dropping one removes its file.
    QVERIFY(std::filesystem::exists(std::filesystem::path(path) / "zz_b.sqlite"));
    QVERIFY(!std::filesystem::exists(std::filesystem::path(path) / "gone.sqlite"));
    auto catalog = Catalog::inDirectory(path);
    QVERIFY(catalog);
    QCOMPARE(catalog->databases(),
             (std::vector<std::string>{"master", "tempdb", "model", "msdb", "zz_b", "aa_a"}));
    Session s(catalog, 51);
    // The new row must get n = 3 after the stored 1 and 2, so the identity counter has to survive
    // reopening too.
    QVERIFY(seed(s, {"use zz_b insert into lockvouch (ID, cUser) values ('3', N'王五')"}));
    QCOMPARE(run(s, QStringLiteral("select ID, cUser, n from lockvouch order by ID")).rows(),
             QString::fromUtf8("1|张三|1;2|李四|2;3|王五|3").split(QLatin1Char(';')));
    // The primary key is still enforced after reopening. value(0) gives an empty string when there
    // is no error, so the check then fails instead of reading past the end of the list.
    QVERIFY(run(s, QStringLiteral("insert into lockvouch (ID) values ('1')"))
                .errors()
                .value(0)
                .startsWith(QStringLiteral("2627: ")));
}

// Brackets make these names valid identifiers for the parser, so the refusal has to come from the
// check on database names, with error 5105.
void TestSessions::directoryCatalogRefusesPathNames()
{
    QTemporaryDir dir;
    auto catalog = Catalog::inDirectory(dir.path().toStdString());
    QVERIFY(catalog);
    Session s(catalog, 51);
    for (const char *name : {"[a/b]", "[..]", "[a\\b]"}) {
        const Recorder r = run(s, QStringLiteral("create database ") + QString::fromLatin1(name));
        QCOMPARE(r.errors().size(), 1);
        QVERIFY2(r.errors()[0].startsWith(QStringLiteral("5105: ")), qPrintable(r.errors()[0]));
    }
    // A refused name must leave no trace, neither in the list of databases nor, as the next check
    // shows, as a subdirectory. That check looks at directories only, so ordinary files do not
    // disturb it.
    QCOMPARE(catalog->databases(), (std::vector<std::string>{"master", "tempdb", "model", "msdb"}));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(TestSessions)
#include "tst_sessions.moc"
