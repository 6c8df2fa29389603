// The stand-in's locks, seen from real clients: logins, USE and readers never wait on a writer;
// writers wait for each other per database, as long as LOCK_TIMEOUT says or until the client's
// ATTENTION; a cycle of waits has one victim (1205) and the other transaction goes on; busy
// transactions that do not conflict never see a lock error. Also TOP with a negative count.

#include "devserver.h"
#include "odbcclient.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using testsupport::OdbcClient;

namespace {

// What a statement ended with: success, or the native error numbers the driver reported.
struct Outcome
{
    bool ok = false;
    QList<int> natives;
    QString text;
    qint64 elapsedMs = 0;
    QList<QVariantList> rows; // of the last statement's first result
};

// Runs every statement in order on one connection, stopping at the first failure.
Outcome run(OdbcClient &client, const QStringList &statements)
{
    Outcome o;
    QElapsedTimer timer;
    timer.start();
    o.ok = true;
    for (const QString &sql : statements) {
        o.ok = client.exec(sql);
        for (const testsupport::Diagnostic &d : client.diagnostics()) {
            if (d.native != 0 && d.native != 5701 && d.native != 5703)
                o.natives << d.native;
        }
        o.text += client.errorText();
        if (o.ok && !client.columns().isEmpty())
            o.rows = client.rows();
        // The rest of a batch's results, so that the connection is free for the next one.
        for (int i = 0; o.ok && i < 100; ++i) {
            const SQLRETURN rc = SQLMoreResults(client.statement());
            if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE)
                break;
            if (!client.check(rc))
                o.ok = false;
            for (const testsupport::Diagnostic &d : client.diagnostics())
                o.natives << d.native;
            o.text += client.errorText();
        }
        if (!o.ok)
            break;
    }
    o.elapsedMs = timer.elapsed();
    return o;
}

Outcome run(OdbcClient &client, const QString &sql)
{
    return run(client, QStringList{sql});
}

// A statement that waits when it should not fails with the driver's time-out instead of hanging.
void limitWait(OdbcClient &client, int seconds)
{
    SQLSetStmtAttrW(client.statement(), SQL_ATTR_QUERY_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), 0);
}

} // namespace

class TestLocks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void neverWaitsOnAWriter_data();
    void neverWaitsOnAWriter();
    void writersConflictPerDatabase_data();
    void writersConflictPerDatabase();
    void waitingWriterGoesOnAfterCommit();
    void lockTimeout();
    void defaultWaitEndsWithAttention();
    void deadlockHasOneVictim();
    void busyTransactionsSeeNoLockErrors();
    void negativeTop_data();
    void negativeTop();

private:
    bool connect(OdbcClient &client, const QString &database);
    static QVariant spidOf(OdbcClient &client);
    QVariant value(const QString &database, const QString &sql);

    testsupport::DevServer m_server;
};

void TestLocks::initTestCase()
{
    m_server.setInitScript(uR"(create database zdlocka
go
create database zdlockb
go
use zdlocka
create table t1 (id int not null primary key, v int)
create table t2 (id int not null primary key, v int)
create table log (k int)
create table counters (id int not null primary key, n int)
go
use zdlockb
create table t1 (id int not null primary key, v int)
go
)"_s);
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestLocks::init()
{
    m_server.exec(u"zdlocka"_s,
                  u"delete from t1; insert into t1 values (1, 1); insert into t1 values (2, 2); "
                  "delete from t2; insert into t2 values (1, 1); delete from log; "
                  "delete from counters; insert into counters values (1, 0)"_s);
    m_server.exec(u"zdlockb"_s, u"delete from t1; insert into t1 values (1, 1)"_s);
}

bool TestLocks::connect(OdbcClient &client, const QString &database)
{
    return client.connect(OdbcClient::connectionString(m_server.port(), database, m_server.password()));
}

QVariant TestLocks::spidOf(OdbcClient &client)
{
    const Outcome o = run(client, u"select @@spid"_s);
    return o.rows.isEmpty() ? QVariant() : o.rows.first().first();
}

QVariant TestLocks::value(const QString &database, const QString &sql)
{
    const QList<QVariantList> rows = m_server.select(database, sql);
    return rows.isEmpty() || rows.first().isEmpty() ? QVariant() : rows.first().first();
}

void TestLocks::neverWaitsOnAWriter_data()
{
    QTest::addColumn<QString>("database"); // the login's
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<QVariant>("expected"); // the first value of the last result, if any

    QTest::newRow("login to the writer's database")
        << u"zdlocka"_s << QStringList{u"select v from t1 where id = 1"_s} << QVariant(1LL);
    QTest::newRow("USE of the writer's database")
        << u"master"_s << QStringList{u"use zdlocka"_s, u"select db_name()"_s} << QVariant(u"zdlocka"_s);
    QTest::newRow("read of the row being changed")
        << u"zdlocka"_s << QStringList{u"select v from t1 where id = 1"_s} << QVariant(1LL);
    QTest::newRow("read inside a transaction")
        << u"zdlocka"_s << QStringList{u"begin tran"_s, u"select count(*) from t1"_s, u"commit"_s}
        << QVariant();
    QTest::newRow("write to another database")
        << u"zdlockb"_s << QStringList{u"update t1 set v = 5 where id = 1"_s, u"select v from t1"_s}
        << QVariant(5LL);
    QTest::newRow("write to a temporary table")
        << u"zdlocka"_s
        << QStringList{u"create table #w (a int)"_s, u"insert into #w values (7)"_s, u"select a from #w"_s}
        << QVariant(7LL);
}

void TestLocks::neverWaitsOnAWriter()
{
    QFETCH(QString, database);
    QFETCH(QStringList, statements);
    QFETCH(QVariant, expected);

    // A write transaction left open, with a row changed and a delete that touched nothing.
    OdbcClient writer;
    QVERIFY(connect(writer, u"zdlocka"_s));
    QVERIFY(run(writer,
                {u"begin tran"_s, u"update t1 set v = 99 where id = 1"_s, u"delete from t2 where 1 = 0"_s})
                .ok);

    OdbcClient other;
    QVERIFY2(connect(other, database), qPrintable(other.errorText()));
    limitWait(other, 10);
    const Outcome o = run(other, statements);
    QVERIFY2(o.ok, qPrintable(o.text));
    if (expected.isValid()) {
        QVERIFY(!o.rows.isEmpty());
        QCOMPARE(o.rows.first().first(), expected);
    }
    QVERIFY(run(writer, u"rollback"_s).ok);
}

void TestLocks::writersConflictPerDatabase_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<int>("native"); // 0: went through without waiting

    // The storage has one writer per database: any write to the writer's database waits.
    QTest::newRow("the same row") << u"update zdlocka.dbo.t1 set v = 3 where id = 1"_s << 1222;
    QTest::newRow("another row of the same table")
        << u"update zdlocka.dbo.t1 set v = 3 where id = 2"_s << 1222;
    QTest::newRow("another table of the same database")
        << u"insert into zdlocka.dbo.t2 values (5, 5)"_s << 1222;
    QTest::newRow("a table of another database") << u"update zdlockb.dbo.t1 set v = 3 where id = 1"_s << 0;
    QTest::newRow("a read of the same table") << u"select count(*) from zdlocka.dbo.t1"_s << 0;
}

void TestLocks::writersConflictPerDatabase()
{
    QFETCH(QString, statement);
    QFETCH(int, native);

    OdbcClient writer, other;
    QVERIFY(connect(writer, u"zdlocka"_s));
    QVERIFY(connect(other, u"master"_s));
    QVERIFY(run(writer, {u"begin tran"_s, u"update t1 set v = 99 where id = 1"_s}).ok);
    limitWait(other, 10);
    const Outcome o = run(other, {u"set lock_timeout 0"_s, statement});
    if (native == 0) {
        QVERIFY2(o.ok, qPrintable(o.text));
    } else {
        QVERIFY(!o.ok);
        QCOMPARE(o.natives, QList<int>{native});
    }
    QVERIFY(run(writer, u"rollback"_s).ok);
}

void TestLocks::waitingWriterGoesOnAfterCommit()
{
    OdbcClient writer, waiter, observer;
    QVERIFY(connect(writer, u"zdlocka"_s));
    QVERIFY(connect(waiter, u"zdlocka"_s));
    QVERIFY(connect(observer, u"master"_s));
    const QVariant writerSpid = spidOf(writer), waiterSpid = spidOf(waiter);
    QVERIFY(run(writer, {u"begin tran"_s, u"update t1 set v = 10 where id = 1"_s}).ok);
    limitWait(waiter, 20);
    Outcome waited;
    std::atomic<bool> finished{false};
    // Its second statement reads what the writer changed: committed by then only if it waited.
    std::thread thread([&] {
        waited = run(waiter, {u"update t2 set v = 20 where id = 1"_s, u"select v from t1 where id = 1"_s});
        finished = true;
    });
    struct Release // whatever fails below, the writer lets the waiter go before the test ends
    {
        OdbcClient &writer;
        std::thread &waiting;
        ~Release()
        {
            if (waiting.joinable()) {
                run(writer, u"rollback"_s);
                waiting.join();
            }
        }
    } release{writer, thread};
    // The server shows the waiter waiting for the writer's lock, and it is still waiting.
    const QString blocked =
        u"select blocked from master..sysprocesses where spid = %1"_s.arg(waiterSpid.toInt());
    QTRY_COMPARE(run(observer, blocked).rows, (QList<QVariantList>{{writerSpid}}));
    QVERIFY(!finished);
    const bool committed = run(writer, u"commit"_s).ok;
    thread.join();
    QVERIFY(committed);
    QVERIFY2(waited.ok, qPrintable(waited.text));
    QCOMPARE(waited.rows, (QList<QVariantList>{{10LL}}));
    QCOMPARE(run(observer, blocked).rows, (QList<QVariantList>{{0LL}}));
    QCOMPARE(value(u"zdlocka"_s, u"select v from t1 where id = 1"_s), QVariant(10LL));
    QCOMPARE(value(u"zdlocka"_s, u"select v from t2 where id = 1"_s), QVariant(20LL));
}

void TestLocks::lockTimeout()
{
    OdbcClient writer, waiter;
    QVERIFY(connect(writer, u"zdlocka"_s));
    QVERIFY(connect(waiter, u"zdlocka"_s));
    QVERIFY(run(writer, {u"begin tran"_s, u"update t1 set v = 10 where id = 1"_s}).ok);
    limitWait(waiter, 20);
    QVERIFY(run(waiter, {u"set lock_timeout 2000"_s, u"begin tran"_s}).ok);
    const Outcome o = run(waiter, u"update t1 set v = 30 where id = 1"_s);
    QVERIFY(!o.ok);
    QCOMPARE(o.natives, QList<int>{1222});
    QVERIFY2(o.text.contains(u"Lock request time out period exceeded."_s), qPrintable(o.text));
    QVERIFY2(o.elapsedMs >= 1800, qPrintable(QString::number(o.elapsedMs)));
    qInfo("LOCK_TIMEOUT 2000 ended after %lld ms", o.elapsedMs);
    // The time-out ends the statement, not the transaction.
    QCOMPARE(run(waiter, u"select @@trancount"_s).rows, (QList<QVariantList>{{1LL}}));
    QVERIFY(run(waiter, u"rollback"_s).ok);
    QVERIFY(run(writer, u"rollback"_s).ok);
}

void TestLocks::defaultWaitEndsWithAttention()
{
    OdbcClient writer, waiter;
    QVERIFY(connect(writer, u"zdlocka"_s));
    QVERIFY(connect(waiter, u"zdlocka"_s));
    QVERIFY(run(writer, {u"begin tran"_s, u"update t1 set v = 10 where id = 1"_s}).ok);
    // No LOCK_TIMEOUT: the wait lasts until the driver's own time-out sends ATTENTION.
    limitWait(waiter, 2);
    const Outcome o = run(waiter, u"update t1 set v = 30 where id = 2"_s);
    QVERIFY(!o.ok);
    QVERIFY2(o.text.contains(u"HYT00"_s), qPrintable(o.text));
    QVERIFY2(!o.natives.contains(1222), qPrintable(o.text));
    QVERIFY2(o.elapsedMs >= 1800, qPrintable(QString::number(o.elapsedMs)));
    // The cancelled wait left nothing behind: once the writer is done, the same client writes.
    QVERIFY(run(writer, u"commit"_s).ok);
    limitWait(waiter, 10);
    const Outcome after = run(waiter, u"update t1 set v = 30 where id = 2"_s);
    QVERIFY2(after.ok, qPrintable(after.text));
    QCOMPARE(value(u"zdlocka"_s, u"select v from t1 where id = 2"_s), QVariant(30LL));
}

void TestLocks::deadlockHasOneVictim()
{
    OdbcClient a, b;
    QVERIFY(connect(a, u"zdlocka"_s));
    QVERIFY(connect(b, u"zdlockb"_s));
    QVERIFY(run(a, {u"begin tran"_s, u"update zdlocka.dbo.t1 set v = 100 where id = 1"_s}).ok);
    QVERIFY(run(b, {u"begin tran"_s, u"update zdlockb.dbo.t1 set v = 200 where id = 1"_s}).ok);
    // Each now wants what the other holds; without a victim both would wait for the driver's time-out.
    limitWait(a, 20);
    limitWait(b, 20);
    Outcome fromA, fromB;
    std::thread ta([&] { fromA = run(a, u"update zdlockb.dbo.t1 set v = 101 where id = 1"_s); });
    std::thread tb([&] { fromB = run(b, u"update zdlocka.dbo.t1 set v = 201 where id = 1"_s); });
    ta.join();
    tb.join();

    QVERIFY2(fromA.ok != fromB.ok, qPrintable(fromA.text + u" | "_s + fromB.text));
    const Outcome &lost = fromA.ok ? fromB : fromA;
    OdbcClient &victim = fromA.ok ? b : a;
    OdbcClient &survivor = fromA.ok ? a : b;
    QCOMPARE(lost.natives, QList<int>{1205});
    QVERIFY2(
        lost.text.contains(
            u"was deadlocked on lock resources with another process and has been chosen as the deadlock victim"_s),
        qPrintable(lost.text));
    // The victim's transaction is gone; the other one commits both of its changes.
    QCOMPARE(run(victim, u"select @@trancount"_s).rows, (QList<QVariantList>{{0LL}}));
    QVERIFY(run(survivor, u"commit"_s).ok);
    if (fromA.ok) {
        QCOMPARE(value(u"zdlocka"_s, u"select v from t1 where id = 1"_s), QVariant(100LL));
        QCOMPARE(value(u"zdlockb"_s, u"select v from t1 where id = 1"_s), QVariant(101LL));
    } else {
        QCOMPARE(value(u"zdlocka"_s, u"select v from t1 where id = 1"_s), QVariant(201LL));
        QCOMPARE(value(u"zdlockb"_s, u"select v from t1 where id = 1"_s), QVariant(200LL));
    }
}

void TestLocks::busyTransactionsSeeNoLockErrors()
{
    // Six clients, each transaction on a new connection: they wait for each other, never fail.
    constexpr int clients = 6, rounds = 15;
    std::vector<QString> failures(clients);
    std::vector<std::thread> threads;
    QElapsedTimer timer;
    timer.start();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int r = 0; r < rounds && failures[c].isEmpty(); ++r) {
                OdbcClient client;
                if (!connect(client, u"zdlocka"_s)) {
                    failures[c] = client.errorText();
                    break;
                }
                limitWait(client, 30);
                const Outcome o =
                    run(client, {u"begin tran"_s, u"insert into log values (%1)"_s.arg(c * 100 + r),
                                 u"update counters set n = n + 1 where id = 1"_s, u"commit"_s});
                if (!o.ok)
                    failures[c] = o.text;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    qInfo("%d transactions, each on a new connection, in %lld ms", clients * rounds, timer.elapsed());
    for (int c = 0; c < clients; ++c)
        QVERIFY2(failures[c].isEmpty(), qPrintable(failures[c]));
    QCOMPARE(value(u"zdlocka"_s, u"select count(*) from log"_s), QVariant(qlonglong(clients * rounds)));
    QCOMPARE(value(u"zdlocka"_s, u"select n from counters"_s), QVariant(qlonglong(clients * rounds)));
}

void TestLocks::negativeTop_data()
{
    QTest::addColumn<QString>("batch");
    QTest::addColumn<int>("native");

    QTest::newRow("SELECT TOP (-1)") << u"select top (-1) * from t1"_s << 127;
    QTest::newRow("DELETE TOP (-1)") << u"delete top (-1) from t1"_s << 127;
    QTest::newRow("UPDATE TOP (-1)") << u"update top (-1) t1 set v = 0"_s << 127;
    QTest::newRow("TOP of a negative variable")
        << u"declare @n int\nset @n = -2\ndelete top (@n) from t1"_s << 127;
    QTest::newRow("TOP 101 PERCENT") << u"select top (101) percent * from t1"_s << 1031;
}

void TestLocks::negativeTop()
{
    QFETCH(QString, batch);
    QFETCH(int, native);

    OdbcClient client;
    QVERIFY(connect(client, u"zdlocka"_s));
    const Outcome o = run(client, batch);
    QVERIFY(!o.ok);
    QCOMPARE(o.natives, QList<int>{native});
    // Nothing was changed.
    QCOMPARE(value(u"zdlocka"_s, u"select count(*) from t1 where v = id"_s), QVariant(2LL));
}

QTEST_GUILESS_MAIN(TestLocks)
#include "tst_locks.moc"
