// INSERT, UPDATE, DELETE and TRUNCATE with their counts, identities, defaults and transactions,
// and the tool's own clearing statements.

#include "recorder.h"

#include <QTest>

using namespace sqltest;

namespace {

// Builds a new in-memory catalog on every call and hands it back through the reference, so no test
// sees tables left by another. The script goes to seed as a single batch, so it can't hold GO
// lines that would need splitting. A null result means seeding failed; callers check it with
// QVERIFY before they use the session.
std::unique_ptr<Session> freshSession(std::shared_ptr<Catalog> &catalog, const std::string &script)
{
    catalog = Catalog::inMemory();
    auto session = std::make_unique<Session>(catalog, 51);
    if (!seed(*session, {script}))
        return nullptr;
    return session;
}

// The name must carry its @ sign, as the batch or procedure refers to it. The value is sent as
// nvarchar even where the column compared is varchar, so the task rows also cover a comparison
// across the two types.
Parameter textParameter(const char *name, const std::string &value)
{
    Parameter p;
    p.name = name;
    p.type.type = SqlType::NVarChar;
    p.type.length = 4000;
    p.value = value;
    return p;
}

} // namespace

// Qt Test runs changes and taskClearing once for each row of the matching _data slot. Both build
// their tables inside the test function, so a row may drop or empty them without affecting the
// next.
class TestChanges : public QObject
{
    Q_OBJECT

private slots:
    void changes_data();
    void changes();
    void primaryKeyAddedLater();
    void taskClearing_data();
    void taskClearing();
};

// Before each batch t holds (1, a, 甲, 0), (2, b, 乙, 0) and (3, c, NULL, 0), each with a creation
// time, and the next identity is 4. Table u is empty. The expected ids, counts and sums below all
// follow from that state, so a change to the seed script in changes() means working them out
// again.
void TestChanges::changes_data()
{
    QTest::addColumn<QString>("batch");
    // One entry per statement in the order they run: the verb and its row count, or a dash where
    // no count is reported, as for SET, table definitions and transaction statements.
    QTest::addColumn<QStringList>("ends");
    QTest::addColumn<QString>("check");
    // One string per result row, with the columns joined by a bar and a null written as NULL.
    QTest::addColumn<QStringList>("rows");

    const QStringList none;
    QTest::newRow("values, several rows")
        << QStringLiteral("insert into t (code, name, qty) values ('d', N'丁', 4), ('e', N'戊', 5)")
        << QStringList{QStringLiteral("insert 2")}
        << QStringLiteral("select id, code, qty from t where id > 3")
        << QStringList{QStringLiteral("4|d|4"), QStringLiteral("5|e|5")};
    // t has five columns but four values are given: without a column list the identity column is
    // skipped, so 'f' lands in code and id becomes 4.
    QTest::newRow("values without a column list")
        << QStringLiteral("insert into t values ('f', N'己', 6, '2024-01-01')")
        << QStringList{QStringLiteral("insert 1")}
        << QStringLiteral("select id, code, made from t where code = 'f'")
        << QStringList{QStringLiteral("4|f|2024-01-01 00:00:00.000")};
    // The row with code c has a null name and is filtered out, leaving ax and bx. Columns missing
    // from the list take their defaults, hence qty 0.
    QTest::newRow("insert select")
        << QStringLiteral("insert into t (code, name) select code + 'x', name from t where name is not null")
        << QStringList{QStringLiteral("insert 2")}
        << QStringLiteral("select id, code, qty from t where code like '_x' order by id")
        << QStringList{QStringLiteral("4|ax|0"), QStringLiteral("5|bx|0")};
    // The select must be finished, or work on a snapshot, before rows are added. If it saw its own
    // inserts it would yield more than the three codes present at the start.
    QTest::newRow("insert select from the same table")
        << QStringLiteral("insert t (code) select code from t") << QStringList{QStringLiteral("insert 3")}
        << QStringLiteral("select count(*), max(id) from t") << QStringList{QStringLiteral("6|6")};
    // The creation time can't be compared with a fixed value, so count(made), which skips nulls,
    // shows that getdate() filled it.
    QTest::newRow("defaults") << QStringLiteral("insert into t (code) values ('g')")
                              << QStringList{QStringLiteral("insert 1")}
                              << QStringLiteral(
                                     "select qty, count(made) from t where code = 'g' group by qty")
                              << QStringList{QStringLiteral("0|1")};
    // The default is the expression 3 + 4, so n is 7; s has no default and becomes null.
    QTest::newRow("default values") << QStringLiteral("insert into u default values")
                                    << QStringList{QStringLiteral("insert 1")}
                                    << QStringLiteral("select n, s from u")
                                    << QStringList{QStringLiteral("7|NULL")};
    // 'B' finds the row with code b because text compares without regard to case. Both changed
    // rows go from 0 to 10, and c keeps its values.
    QTest::newRow("update") << QStringLiteral(
                                   "update t set qty = qty + 10, name = N'新' where code in ('a', 'B')")
                            << QStringList{QStringLiteral("update 2")}
                            << QStringLiteral("select code, qty, name from t order by id")
                            << QString::fromUtf8("a|10|新;b|10|新;c|0|NULL").split(QLatin1Char(';'));
    QTest::newRow("update with compound assignment")
        << QStringLiteral("update t set qty += 2 where id = 3") << QStringList{QStringLiteral("update 1")}
        << QStringLiteral("select qty from t where id = 3") << QStringList{QStringLiteral("2")};
    // No order is given, so which row changes is left open; the check counts rows with qty 9
    // instead of naming one.
    QTest::newRow("update top") << QStringLiteral("update top (1) t set qty = 9")
                                << QStringList{QStringLiteral("update 1")}
                                << QStringLiteral("select count(*) from t where qty = 9")
                                << QStringList{QStringLiteral("1")};
    // The target is given by its alias x, not by the table name. The row put into u has n = 1, so
    // the join pairs it with id 1 alone.
    QTest::newRow("update through a join")
        << QStringLiteral(
               "insert into u (n, s) values (1, 'one') update x set name = u.s from t x join u on u.n = x.id")
        << QStringList{QStringLiteral("insert 1"), QStringLiteral("update 1")}
        << QStringLiteral("select name from t where id = 1") << QStringList{QStringLiteral("one")};
    // The limit holds for UPDATE and DELETE alike. One of the three rows becomes 7, then one of
    // the two still at 0 goes, leaving 7 and 0: two rows with sum 7. SET ROWCOUNT 0 lifts the
    // limit again.
    QTest::newRow("rowcount limits changes")
        << QStringLiteral("set rowcount 1 update t set qty = 7 delete t where qty = 0 set rowcount 0")
        << QStringList{QStringLiteral("other -"), QStringLiteral("update 1"), QStringLiteral("delete 1"),
                       QStringLiteral("other -")}
        << QStringLiteral("select count(*), sum(qty) from t") << QStringList{QStringLiteral("2|7")};
    // A statement that touches no rows still reports a count of 0, which differs from the dash of
    // one that reports no count.
    QTest::newRow("nothing matches") << QStringLiteral("update t set qty = 1 where 1 = 0")
                                     << QStringList{QStringLiteral("update 0")}
                                     << QStringLiteral("select count(*) from t where qty = 1")
                                     << QStringList{QStringLiteral("0")};
    QTest::newRow("delete where") << QStringLiteral("delete from t where name is null")
                                  << QStringList{QStringLiteral("delete 1")}
                                  << QStringLiteral("select code from t order by code")
                                  << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    QTest::newRow("delete without from")
        << QStringLiteral("delete t where code = 'a'") << QStringList{QStringLiteral("delete 1")}
        << QStringLiteral("select count(*) from t") << QStringList{QStringLiteral("2")};
    // u holds n = 2 only, so the join picks the row with code b, and only the aliased table x
    // loses a row.
    QTest::newRow("delete through a join")
        << QStringLiteral("insert into u (n) values (2) delete x from t x join u on u.n = x.id")
        << QStringList{QStringLiteral("insert 1"), QStringLiteral("delete 1")}
        << QStringLiteral("select code from t order by id")
        << QStringList{QStringLiteral("a"), QStringLiteral("c")};
    QTest::newRow("delete top") << QStringLiteral("delete top (2) from t")
                                << QStringList{QStringLiteral("delete 2")}
                                << QStringLiteral("select count(*) from t")
                                << QStringList{QStringLiteral("1")};
    // The subquery reads the table being deleted from. Its maximum is 3, so c goes and the highest
    // code left is b.
    QTest::newRow("delete with a subquery")
        << QStringLiteral("delete from t where id in (select max(id) from t)")
        << QStringList{QStringLiteral("delete 1")} << QStringLiteral("select max(code) from t")
        << QStringList{QStringLiteral("b")};
    // NOCOUNT takes away the counts, not the work or the statement ends: both changes still report
    // an end, with a dash. The added row is deleted again, so three remain.
    QTest::newRow("nocount")
        << QStringLiteral(
               "set nocount on insert into t (code) values ('h') delete t where code = 'h' set nocount off")
        << QStringList{QStringLiteral("other -"), QStringLiteral("insert -"), QStringLiteral("delete -"),
                       QStringLiteral("other -")}
        << QStringLiteral("select count(*) from t") << QStringList{QStringLiteral("3")};
    // An explicit id of 10 moves the identity forward, so the next generated value is 11 and not
    // 4. IDENTITY_INSERT must be off again before the second insert, which leaves the id to the
    // server.
    QTest::newRow("identity after explicit values")
        << QStringLiteral("set identity_insert t on insert into t (id, code) values (10, 'j') set "
                          "identity_insert t off insert into t (code) values ('k')")
        << QStringList{QStringLiteral("other -"), QStringLiteral("insert 1"), QStringLiteral("other -"),
                       QStringLiteral("insert 1")}
        << QStringLiteral("select id from t where code = 'k'") << QStringList{QStringLiteral("11")};
    // The check is a separate batch in the same session, so @@identity and scope_identity() have
    // to outlive the batch that did the insert.
    QTest::newRow("identity values reported")
        << QStringLiteral("insert into t (code) values ('q')") << QStringList{QStringLiteral("insert 1")}
        << QStringLiteral("select ident_current('t'), @@identity, scope_identity()")
        << QStringList{QStringLiteral("4|4|4")};
    // Deleting the highest id doesn't move the counter back: the new row gets 4, not the freed 3.
    QTest::newRow("identity not reused after delete")
        << QStringLiteral("delete t where id = 3 insert into t (code) values ('m')")
        << QStringList{QStringLiteral("delete 1"), QStringLiteral("insert 1")}
        << QStringLiteral("select id from t where code = 'm'") << QStringList{QStringLiteral("4")};
    // TRUNCATE differs from DELETE in two ways seen here: it reports no count, and the next
    // identity is 1 again.
    QTest::newRow("truncate restarts the identity")
        << QStringLiteral("truncate table t insert into t (code) values ('z')")
        << QStringList{QStringLiteral("other -"), QStringLiteral("insert 1")}
        << QStringLiteral("select id, code from t") << QStringList{QStringLiteral("1|z")};
    // The delete reports its 3 rows when it runs; the later rollback brings the rows back but
    // can't alter a count already sent.
    QTest::newRow("rollback undoes") << QStringLiteral("begin tran delete from t rollback")
                                     << QStringList{QStringLiteral("other -"), QStringLiteral("delete 3"),
                                                    QStringLiteral("other -")}
                                     << QStringLiteral("select count(*) from t")
                                     << QStringList{QStringLiteral("3")};
    QTest::newRow("commit keeps")
        << QStringLiteral("begin transaction delete from t where id = 1 commit transaction")
        << QStringList{QStringLiteral("other -"), QStringLiteral("delete 1"), QStringLiteral("other -")}
        << QStringLiteral("select count(*) from t") << QStringList{QStringLiteral("2")};
    // Rolling back to s restores the two rows deleted after it and leaves the transaction open, so
    // the commit still succeeds and keeps the first delete. Three rows less one gives two.
    QTest::newRow("savepoint")
        << QStringLiteral("begin tran delete t where id = 1 save tran s delete t rollback tran s commit")
        << QStringList{QStringLiteral("other -"),  QStringLiteral("delete 1"), QStringLiteral("other -"),
                       QStringLiteral("delete 2"), QStringLiteral("other -"),  QStringLiteral("other -")}
        << QStringLiteral("select count(*) from t") << QStringList{QStringLiteral("2")};
    // The column allows no nulls, so the rows already there must be filled with the default as the
    // column is added.
    QTest::newRow("add a column with a default")
        << QStringLiteral("alter table t add extra int not null default 5")
        << QStringList{QStringLiteral("other -")} << QStringLiteral("select id, extra from t order by id")
        << QStringList{QStringLiteral("1|5"), QStringLiteral("2|5"), QStringLiteral("3|5")};
    // The insert is in the same batch as the ALTER, so the new default must take effect for the
    // very next statement.
    QTest::newRow("add a default constraint")
        << QStringLiteral("alter table t add constraint DF_t_name default (N'无') for name insert into t "
                          "(code) values ('n')")
        << QStringList{QStringLiteral("other -"), QStringLiteral("insert 1")}
        << QStringLiteral("select name from t where code = 'n'") << QStringList{QString::fromUtf8("无")};
    // Four is the five columns of t less made. The count comes from INFORMATION_SCHEMA, so that
    // view must follow the change too.
    QTest::newRow("drop a column")
        << QStringLiteral("alter table t drop column made") << QStringList{QStringLiteral("other -")}
        << QStringLiteral("select count(*) from INFORMATION_SCHEMA.COLUMNS where TABLE_NAME = 't'")
        << QStringList{QStringLiteral("4")};
    // The text has 15 characters: too long for the original varchar(10), but within the new 20.
    // The insert in the same batch has to see the new width.
    QTest::newRow("widen a column") << QStringLiteral("alter table t alter column code varchar(20) not null "
                                                      "insert into t (code) values ('longer than ten')")
                                    << QStringList{QStringLiteral("other -"), QStringLiteral("insert 1")}
                                    << QStringLiteral("select code from t where id = 4")
                                    << QStringList{QStringLiteral("longer than ten")};
    // The second statement needs the name freed by the first, within one batch. A count of 0 shows
    // that none of the three old rows came through.
    QTest::newRow("drop and create") << QStringLiteral("drop table t create table t (x bit)")
                                     << QStringList{QStringLiteral("other -"), QStringLiteral("other -")}
                                     << QStringLiteral("select count(*) from t")
                                     << QStringList{QStringLiteral("0")};
}

// Seeds the tables, runs the batch, then runs the check in the same session, so session state such
// as the last identity is still there to be queried.
void TestChanges::changes()
{
    QFETCH(QString, batch);
    QFETCH(QStringList, ends);
    QFETCH(QString, check);
    QFETCH(QStringList, rows);
    std::shared_ptr<Catalog> catalog;
    auto session =
        freshSession(catalog, "CREATE TABLE t (id int IDENTITY(1,1) PRIMARY KEY, code varchar(10) NOT NULL, "
                              "name nvarchar(20) NULL,\n"
                              "                qty int DEFAULT 0, made datetime DEFAULT getdate())\n"
                              "INSERT INTO t (code, name) VALUES ('a', N'甲'), ('b', N'乙'), ('c', NULL)\n"
                              "CREATE TABLE u (n int NOT NULL DEFAULT (3 + 4), s varchar(5))");
    QVERIFY(session);
    const Recorder r = run(*session, batch);
    // Errors are compared before the statement ends, so a batch that fails shows its message in
    // the test output and not just a list of ends that differs.
    QCOMPARE(r.errors(), QStringList());
    QCOMPARE(r.statementEnds(), ends);
    const Recorder c = run(*session, check);
    QCOMPARE(c.errors(), QStringList());
    QCOMPARE(c.rows(), rows);
}

// Follows one table through a refused key, an accepted key, its enforcement, its listing and its
// removal. The steps build on each other's data and can't be reordered.
void TestChanges::primaryKeyAddedLater()
{
    std::shared_ptr<Catalog> catalog;
    auto session = freshSession(catalog, "CREATE TABLE k (id int NOT NULL, name varchar(10))\n"
                                         "INSERT INTO k VALUES (1, 'a'), (2, 'b'), (2, 'c')");
    QVERIFY(session);
    // Id 2 occurs twice, in rows b and c, so the key can't be built and the message names that
    // value.
    QCOMPARE(
        run(*session, QStringLiteral("alter table k add constraint PK_k primary key clustered (id)"))
            .errors(),
        QStringList{QStringLiteral("1505: The CREATE UNIQUE INDEX statement terminated because a duplicate "
                                   "key was found for the object name "
                                   "'dbo.k' and the index name 'PK_k'. The duplicate key value is (2).")});
    // Removing row c leaves ids 1 and 2. The constraint takes the same name as the refused one, so
    // the failed attempt must not have left PK_k behind.
    QVERIFY(seed(*session, {"delete k where name = 'c' alter table k add constraint PK_k primary key (id)"}));
    QCOMPARE(run(*session, QStringLiteral("insert into k values (1, 'x')")).errors(),
             QStringList{QStringLiteral("2627: Violation of PRIMARY KEY constraint 'PK_k'. Cannot insert "
                                        "duplicate key in object 'dbo.k'. "
                                        "The duplicate key value is (1).")});
    // Calls the procedure directly, as a client's procedure call would, and not through batch
    // text. The result row gives database, owner, table, column, the column's position in the key
    // and the key's name.
    Recorder keys;
    session->executeProcedure("sp_pkeys", {textParameter("@table_name", "k")}, keys);
    QCOMPARE(keys.rows(), QStringList{QStringLiteral("master|dbo|k|id|1|PK_k")});
    // Id 1 is already taken, so this insert succeeds only if dropping the constraint also ends its
    // uniqueness check; two rows with id 1 then remain.
    QVERIFY(seed(*session, {"alter table k drop constraint PK_k insert into k values (1, 'x')"}));
    QCOMPARE(run(*session, QStringLiteral("select count(*) from k where id = 1")).rows(),
             QStringList{QStringLiteral("2")});
}

// taskClearing seeds UA_Task with 0001, 0002 twice, 0003 and 0099, and UA_TaskLog with 0001|4,
// 0002|5, 0003|7 and 0003|2. The batches delete from UA_Task first because that delete looks up
// its ids in the log; clearing the log first would leave it nothing to find.
void TestChanges::taskClearing_data()
{
    QTest::addColumn<QString>("batch");
    QTest::addColumn<QString>("chosenId");
    QTest::addColumn<QStringList>("ends");
    QTest::addColumn<QStringList>("tasks");
    QTest::addColumn<QStringList>("log");

    // States above 4 belong to 0002 and 0003. That removes three tasks, as 0002 is there twice,
    // but only two log rows: 0003|2 stays although its task is gone. 0099 has no log row and is
    // kept. Line breaks are CR LF inside the statements.
    QTest::newRow("abnormal tasks") << QStringLiteral("delete from UA_Task\r\nwhere cTaskId in\r\n(select "
                                                      "cTaskId from UA_TaskLog where TaskState>4)\r\n"
                                                      "delete from UA_TaskLog where TaskState>4")
                                    << QString()
                                    << QStringList{QStringLiteral("delete 3"), QStringLiteral("delete 2")}
                                    << QStringList{QStringLiteral("0001"), QStringLiteral("0099")}
                                    << QStringList{QStringLiteral("0001|4"), QStringLiteral("0003|2")};
    QTest::newRow("all tasks") << QStringLiteral("delete from UA_Task\r\ndelete from UA_TaskLog") << QString()
                               << QStringList{QStringLiteral("delete 5"), QStringLiteral("delete 4")}
                               << QStringList() << QStringList();
    // One parameter serves both statements. 0003 has a single task but two log rows, hence the
    // counts 1 and 2.
    QTest::newRow("one task by id")
        << QStringLiteral(
               "delete from UA_Task where cTaskId in (select cTaskId from UA_TaskLog where cTaskId = @P1)\r\n"
               "delete from UA_TaskLog where cTaskId = @P1")
        << QStringLiteral("0003") << QStringList{QStringLiteral("delete 1"), QStringLiteral("delete 2")}
        << QStringList{QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("0002"),
                       QStringLiteral("0099")}
        << QStringList{QStringLiteral("0001|4"), QStringLiteral("0002|5")};
    // 0099 is in UA_Task but has no log row, so the subquery is empty and both deletes report 0.
    // The task itself stays.
    QTest::newRow("an id no longer there")
        << QStringLiteral(
               "delete from UA_Task where cTaskId in (select cTaskId from UA_TaskLog where cTaskId = @P1)\r\n"
               "delete from UA_TaskLog where cTaskId = @P1")
        << QStringLiteral("0099") << QStringList{QStringLiteral("delete 0"), QStringLiteral("delete 0")}
        << QStringList{QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("0002"),
                       QStringLiteral("0003"), QStringLiteral("0099")}
        << QStringList{QStringLiteral("0001|4"), QStringLiteral("0002|5"), QStringLiteral("0003|2"),
                       QStringLiteral("0003|7")};
}

// Checks the counts and then the contents of both tables, since a right count alone could hide the
// wrong rows being deleted.
void TestChanges::taskClearing()
{
    QFETCH(QString, batch);
    QFETCH(QString, chosenId);
    QFETCH(QStringList, ends);
    QFETCH(QStringList, tasks);
    QFETCH(QStringList, log);
    std::shared_ptr<Catalog> catalog;
    auto session = freshSession(
        catalog, "CREATE TABLE UA_TaskLog (cTaskId varchar(20) NOT NULL, cSub_Name nvarchar(30), cStation "
                 "nvarchar(30), TaskState int NOT NULL)\n"
                 "CREATE TABLE UA_Task (cTaskId varchar(20) NOT NULL, cUser_Id nvarchar(20))\n"
                 "INSERT INTO UA_TaskLog (cTaskId, TaskState) VALUES ('0001', 4), ('0002', 5), ('0003', 7), "
                 "('0003', 2)\n"
                 "INSERT INTO UA_Task (cTaskId) VALUES ('0001'), ('0002'), ('0002'), ('0003'), ('0099')");
    QVERIFY(session);
    std::vector<Parameter> parameters;
    // An empty id stands for a batch that takes no parameters; the rows whose text uses @P1 all
    // give one.
    if (!chosenId.isEmpty())
        parameters.push_back(textParameter("@P1", chosenId.toStdString()));
    const Recorder r = run(*session, batch, parameters);
    QCOMPARE(r.errors(), QStringList());
    QCOMPARE(r.statementEnds(), ends);
    // Sorting makes the result independent of storage order, and duplicates are kept, so 0002 is
    // listed twice where both rows survive.
    QCOMPARE(run(*session, QStringLiteral("select cTaskId from UA_Task order by cTaskId")).rows(), tasks);
    QCOMPARE(
        run(*session, QStringLiteral("select cTaskId, TaskState from UA_TaskLog order by cTaskId, TaskState"))
            .rows(),
        log);
}

QTEST_GUILESS_MAIN(TestChanges)
#include "tst_changes.moc"
