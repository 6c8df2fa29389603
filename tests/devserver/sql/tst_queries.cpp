// SELECT as the server runs it: columns, conditions, patterns, order, TOP, aggregates, names of
// every form, catalog views, and several statements in one batch.

#include "batches.h"
#include "recorder.h"

#include <QTest>

using namespace sqltest;

namespace {

// The expected rows below are worked out from this data, so a change here touches many of them.
// Task 0003 has no station and 0002 no start time, for the NULL rules; 0099 is in UA_Task only and
// 0001 and 0004 in UA_TaskLog only, for the joins. The database names differ in case and in what
// follows zddata, for the pattern on sysdatabases. GO has to stand on its own line to split the
// batches.
const char *const kSeed = R"(
CREATE DATABASE zdsystem
CREATE DATABASE zddata_001
CREATE DATABASE ZDDATA_002
CREATE DATABASE zddata
CREATE DATABASE zddataX
GO
USE zdsystem
CREATE TABLE UA_TaskLog (cTaskId varchar(20) NOT NULL, cSub_Name nvarchar(30) NULL, cStation nvarchar(30) NULL,
                         TaskState int NOT NULL, dStartTime datetime NULL)
INSERT INTO UA_TaskLog VALUES
    ('0001', N'总账', N'CAIWU-01', 0, '2024-05-01 08:00:00'),
    ('0002', N'应收款管理', N'caiwu-02', 5, NULL),
    ('0003', N'成本', NULL, 7, '2024-05-02 13:45:00.5'),
    ('0004', N'Sales', N'XIAOSHOU', 4, '2024-05-03')
CREATE TABLE UA_Task (cTaskId varchar(20) NOT NULL, cUser nvarchar(20) NULL)
INSERT INTO UA_Task VALUES ('0002', N'张三'), ('0003', N'李四'), ('0099', NULL)
)";

} // namespace

// Catalog and session are made once and shared by all tests, which only read the seeded tables.
// Settings live on in the session from batch to batch, so a test that changes one, such as NOCOUNT
// or DATEFORMAT, has to set it back before it ends.
class TestQueries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void select_data();
    void select();
    void statementsOfOneBatch();
    void serverVariables();
    void setOptions();

private:
    std::shared_ptr<Catalog> m_catalog;
    std::unique_ptr<Session> m_session;
};

void TestQueries::initTestCase()
{
    m_catalog = Catalog::inMemory();
    QVERIFY(m_catalog);
    m_session = std::make_unique<Session>(m_catalog, 55);
    // The seed's USE leaves this session in zdsystem, which is why later queries can name UA_Task
    // without a database.
    QVERIFY(seed(*m_session, splitGoBatches(kSeed)));
}

// Each row is a batch and the rows it must return, cells joined by "|". The comparison is by
// position, so a query that returns several rows needs an ORDER BY.
void TestQueries::select_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("rows");

    // The spaces at both ends let it be appended straight after a select list.
    const QString log = QStringLiteral(" from UA_TaskLog ");
    // Wraps one expected row. Where several rows hold Chinese text, a UTF-8 string is split at ";"
    // instead.
    auto row = [](const char *text) { return QStringList{QString::fromUtf8(text)}; };
    QTest::newRow("comparison") << QStringLiteral(
                                       "select cTaskId from UA_TaskLog where TaskState > 4 order by cTaskId")
                                << QStringList{QStringLiteral("0002"), QStringLiteral("0003")};
    // For task 0004 the state is 4, so 4 * 2 + 1 gives 9. The second alias has no AS.
    QTest::newRow("column list, aliases, expressions")
        << QStringLiteral(
               "select cTaskId as id, TaskState * 2 + 1 n, 'x' from UA_TaskLog where cTaskId = '0004'")
        << row("0004|9|x");
    QTest::newRow("star") << QStringLiteral("select * from UA_Task order by cTaskId desc")
                          << QString::fromUtf8("0099|NULL;0003|李四;0002|张三").split(QLatin1Char(';'));
    // States of 4 and more leave 0002, 0003 and 0004; NOT then removes 0002 for its state 5 and
    // 0003 for its NULL station.
    QTest::newRow("and, or, not") << QStringLiteral("select cTaskId from UA_TaskLog where TaskState >= 4 and "
                                                    "not (cStation is null or TaskState = 5)")
                                  << row("0004");
    // AND binds tighter than OR: 0002 passes by its missing start time alone, 0001 by station and
    // state 0. Were OR taken first, only 0001 would be left.
    QTest::newRow("is null binds before or")
        << QStringLiteral("select cTaskId from UA_TaskLog where dStartTime is null or cStation is not null "
                          "and TaskState = 0 order by 1")
        << QStringList{QStringLiteral("0001"), QStringLiteral("0002")};
    QTest::newRow("in list")
        << QStringLiteral(
               "select cTaskId from UA_TaskLog where cTaskId in ('0001', '0004', '9999') order by cTaskId")
        << QStringList{QStringLiteral("0001"), QStringLiteral("0004")};
    QTest::newRow("not in")
        << QStringLiteral("select cTaskId from UA_TaskLog where TaskState not in (0, 4) order by cTaskId")
        << QStringList{QStringLiteral("0002"), QStringLiteral("0003")};
    QTest::newRow("in subquery") << QStringLiteral("select cTaskId from UA_Task where cTaskId in (select "
                                                   "cTaskId from UA_TaskLog where TaskState > 4) order by 1")
                                 << QStringList{QStringLiteral("0002"), QStringLiteral("0003")};
    // The stations are stored as CAIWU-01 and caiwu-02, so both come back only if case is ignored;
    // the underscore stands for the last digit.
    QTest::newRow("like underscore, case-insensitive")
        << QStringLiteral("select cTaskId from UA_TaskLog where cStation like 'CAIWU-0_' order by 1")
        << QStringList{QStringLiteral("0001"), QStringLiteral("0002")};
    QTest::newRow("like percent") << QStringLiteral(
                                         "select cTaskId from UA_TaskLog where cStation like '%shou'")
                                  << row("0004");
    QTest::newRow("like range")
        << QStringLiteral("select cTaskId from UA_TaskLog where cTaskId like '000[1-2]' order by 1")
        << QStringList{QStringLiteral("0001"), QStringLiteral("0002")};
    QTest::newRow("like negated set")
        << QStringLiteral("select cTaskId from UA_TaskLog where cTaskId like '000[^12]' order by 1")
        << QStringList{QStringLiteral("0003"), QStringLiteral("0004")};
    // The escape character makes the underscore literal, so 'axb' no longer matches and the second
    // select adds nothing.
    QTest::newRow("like escape") << QStringLiteral("select 1 where 'a_b' like 'a!_b' escape '!' union all "
                                                   "select 2 where 'axb' like 'a!_b' escape '!'")
                                 << row("1");
    // The NULL station of 0003 makes the condition unknown, not true, so that row is left out
    // along with the two that begin with c.
    QTest::newRow("not like") << QStringLiteral("select cTaskId from UA_TaskLog where cStation not like 'c%'")
                              << row("0004");
    QTest::newRow("order by descending")
        << QStringLiteral("select TaskState from UA_TaskLog order by TaskState desc")
        << QStringList{QStringLiteral("7"), QStringLiteral("5"), QStringLiteral("4"), QStringLiteral("0")};
    // Division of ints drops the remainder: 5, 7 and 4 divided by 4 all give 1, and the second key
    // has to order those three.
    QTest::newRow("order by two keys, alias")
        << QStringLiteral("select TaskState / 4 g, cTaskId from UA_TaskLog order by g desc, cTaskId asc")
        << QStringList{QStringLiteral("1|0002"), QStringLiteral("1|0003"), QStringLiteral("1|0004"),
                       QStringLiteral("0|0001")};
    // TOP cuts after sorting, so it keeps states 7 and 5, not the first two rows stored.
    QTest::newRow("top") << QStringLiteral("select top 2 cTaskId from UA_TaskLog order by TaskState desc")
                         << QStringList{QStringLiteral("0003"), QStringLiteral("0002")};
    QTest::newRow("top in parentheses")
        << QStringLiteral("select top (1) cTaskId from UA_TaskLog order by cTaskId desc") << row("0004");
    // Aggregates over a column skip NULL: count(cStation) is 3 of 4 rows, and min(dStartTime)
    // ignores task 0002. The sum is 0 + 5 + 7 + 4 = 16, the average 16 / 4 = 4.
    QTest::newRow("aggregates") << QStringLiteral("select count(*), count(cStation), sum(TaskState), "
                                                  "avg(TaskState), max(cTaskId), min(dStartTime)") +
                                       log
                                << row("4|3|16|4|0004|2024-05-01 08:00:00.000");
    // Group 1 holds three tasks and group 0 one, which HAVING drops.
    QTest::newRow("group by, having")
        << QStringLiteral(
               "select TaskState / 4, count(*) from UA_TaskLog group by TaskState / 4 having count(*) > 1")
        << row("1|3");
    QTest::newRow("distinct") << QStringLiteral("select distinct TaskState / 4 from UA_TaskLog order by 1")
                              << QStringList{QStringLiteral("0"), QStringLiteral("1")};
    // A doubled quote stands for one quote, and the literal 1.50 keeps its two decimals.
    QTest::newRow("no from") << QStringLiteral("select 1, N'中文', 'it''s', 1.50, -2")
                             << row("1|中文|it's|1.50|-2");
    // LEN does not count trailing spaces, so the two characters followed by two spaces give 2.
    // LOWER has to handle letters beyond ASCII.
    QTest::newRow("functions") << QStringLiteral(
                                      "select db_name(), isnull(cStation, N'无'), len(N'中文  '), "
                                      "upper(cStation), lower(N'ÀBC') from UA_TaskLog where cTaskId = '0004'")
                               << row("zdsystem|XIAOSHOU|2|XIAOSHOU|àbc");
    QTest::newRow("isnull of null")
        << QStringLiteral(
               "select isnull(cStation, N'无'), upper(cStation) from UA_TaskLog where cTaskId = '0003'")
        << row("无|NULL");
    // Style 120 has no fraction and fills exactly 19 characters, so the stored half second is
    // gone. A plain datetime is shown with three decimals.
    QTest::newRow("cast and convert")
        << QStringLiteral("select cast('12' as int) + 1, convert(varchar(19), dStartTime, 120), "
                          "cast(TaskState as varchar(5)) + 'x', "
                          "convert(datetime, '2024-05-01T10:00:00') from UA_TaskLog where cTaskId = '0003'")
        << row("13|2024-05-02 13:45:00|7x|2024-05-01 10:00:00.000");
    QTest::newRow("three-part name") << QStringLiteral("select count(*) from zdsystem.dbo.UA_Task")
                                     << row("3");
    // Two dots leave out the schema, and the default one is used.
    QTest::newRow("database..table") << QStringLiteral("select count(*) from zdsystem..UA_Task") << row("3");
    QTest::newRow("schema.table") << QStringLiteral("select count(*) from dbo.UA_Task") << row("3");
    QTest::newRow("bracketed names")
        << QStringLiteral("select [cUser] from [zdsystem].[dbo].[UA_Task] where [cTaskId] = '0002'")
        << row("张三");
    // Double quotes enclose a name here, not a string.
    QTest::newRow("quoted names") << QStringLiteral(
                                         "select \"cUser\" from \"UA_Task\" where cTaskId = '0003'")
                                  << row("李四");
    QTest::newRow("comments") << QStringLiteral("select /* one */ 1 -- two\n, 2") << row("1|2");
    QTest::newRow("any case") << QStringLiteral("SeLeCt CTASKID FrOm ua_tasklog WhErE ctaskid = '0001'")
                              << row("0001");
    QTest::newRow("table aliases, correlated exists")
        << QStringLiteral("select l.cTaskId from UA_TaskLog l where exists (select 1 from UA_Task t where "
                          "t.cTaskId = l.cTaskId) order by 1")
        << QStringList{QStringLiteral("0002"), QStringLiteral("0003")};
    QTest::newRow("join") << QStringLiteral("select l.cTaskId, t.cUser from UA_TaskLog l join UA_Task t on "
                                            "t.cTaskId = l.cTaskId order by 1")
                          << QString::fromUtf8("0002|张三;0003|李四").split(QLatin1Char(';'));
    // All four log rows stay. Tasks 0001 and 0004 have no partner, so their cUser is NULL and
    // count(t.cUser) gives 2.
    QTest::newRow("left join") << QStringLiteral("select count(*), count(t.cUser) from UA_TaskLog l left "
                                                 "join UA_Task t on t.cTaskId = l.cTaskId")
                               << row("4|2");
    QTest::newRow("scalar subquery")
        << QStringLiteral(
               "select (select count(*) from UA_Task), cTaskId from UA_TaskLog where cTaskId = '0001'")
        << row("3|0001");
    // Both limits belong to the range, so states 4 and 5 are returned.
    QTest::newRow("between")
        << QStringLiteral("select cTaskId from UA_TaskLog where TaskState between 4 and 5 order by 1")
        << QStringList{QStringLiteral("0002"), QStringLiteral("0004")};
    // State 4 is not above 4, so the last task counts as normal.
    QTest::newRow("case") << QStringLiteral("select case when TaskState > 4 then N'异常' else N'正常' end "
                                            "from UA_TaskLog order by cTaskId")
                          << QString::fromUtf8("正常;异常;异常;正常").split(QLatin1Char(';'));
    QTest::newRow("text plus null") << QStringLiteral(
                                           "select 'a' + cStation from UA_TaskLog where cTaskId = '0003'")
                                    << row("NULL");
    // UNION removes duplicates: 3 and 4 ids, two of them in both tables, make 5.
    QTest::newRow("union")
        << QStringLiteral("select cTaskId from UA_Task union select cTaskId from UA_TaskLog order by 1")
        << QString::fromUtf8("0001;0002;0003;0004;0099").split(QLatin1Char(';'));
    // From 1 May to 2 May one day boundary is crossed, whatever the time of day.
    QTest::newRow("date functions")
        << QStringLiteral("select datediff(day, '2024-05-01', dStartTime), year(dStartTime), datepart(hour, "
                          "dStartTime) from UA_TaskLog where cTaskId = '0003'")
        << row("1|2024|13");
    QTest::newRow("window function")
        << QStringLiteral(
               "select cTaskId, row_number() over (order by TaskState desc) from UA_TaskLog order by 2")
        << QStringList{QStringLiteral("0003|1"), QStringLiteral("0002|2"), QStringLiteral("0004|3"),
                       QStringLiteral("0001|4")};
    // No semicolon parts DECLARE from SELECT; the parser has to see where the initial value ends.
    QTest::newRow("variable") << QStringLiteral(
                                     "declare @s int = 4 select cTaskId from UA_TaskLog where TaskState = @s")
                              << row("0004");
    // The underscore is a wildcard for one character, so zddataX matches too, while zddata is one
    // character too short. Names come back in their stored case, and the line break in the text is
    // CR LF.
    QTest::newRow("sysdatabases, account-set pattern")
        << QStringLiteral("select name from sysdatabases where name like 'zddata_%'\r\norder by name")
        << QStringList{QStringLiteral("zddata_001"), QStringLiteral("ZDDATA_002"), QStringLiteral("zddataX")};
    QTest::newRow("master..sysdatabases")
        << QStringLiteral("select name from master..sysdatabases where name = 'ZDSYSTEM'") << row("zdsystem");
    QTest::newRow("master.dbo.sysdatabases")
        << QStringLiteral("select name, dbid from master.dbo.sysdatabases where dbid = 1") << row("master|1");
    QTest::newRow("sys.databases")
        << QStringLiteral(
               "select name from sys.databases where name in ('master', 'zddata') order by database_id")
        << QStringList{QStringLiteral("master"), QStringLiteral("zddata")};
    QTest::newRow("sys.tables") << QStringLiteral("select name from sys.tables order by name")
                                << QStringList{QStringLiteral("UA_Task"), QStringLiteral("UA_TaskLog")};
    // The length is in characters, so nvarchar(20) gives 20 here, not its 40 bytes.
    QTest::newRow("information_schema.columns")
        << QStringLiteral("select COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH from "
                          "INFORMATION_SCHEMA.COLUMNS where TABLE_NAME = 'UA_Task' order by ORDINAL_POSITION")
        << QStringList{QStringLiteral("cTaskId|varchar|20"), QStringLiteral("cUser|nvarchar|20")};
    // object_id gives NULL for an unknown name instead of an error, and the condition needs both
    // halves to hold.
    QTest::newRow("object_id") << QStringLiteral("select count(*) from sys.tables where object_id = "
                                                 "object_id('dbo.UA_Task') and object_id('nosuch') is null")
                               << row("1");
    QTest::newRow("if exists")
        << QStringLiteral(
               "if exists (select * from sysobjects where name = 'UA_Task') select 'yes' else select 'no'")
        << row("yes");
    // In brackets the underscore is an ordinary character. Both UA_ tables match.
    QTest::newRow("sysobjects")
        << QStringLiteral("select count(*) from sysobjects where xtype = 'U' and name like 'UA[_]%'")
        << row("2");
}

void TestQueries::select()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, rows);
    const Recorder r = run(*m_session, sql);
    // Errors are compared first, so a refused query fails with the server's message and not with a
    // mere difference in rows.
    QCOMPARE(r.errors(), QStringList());
    QCOMPARE(r.rows(), rows);
}

void TestQueries::statementsOfOneBatch()
{
    // Statements follow each other without semicolons, each with its own result and count.
    const Recorder r = run(
        *m_session,
        QStringLiteral("select 1 select cTaskId from UA_Task where cTaskId = '0002'; select 'x' where 1 = 0\n"
                       "set nocount on select 2 set nocount off"));
    // Four SELECTs give four results: the one that finds no row still sends its columns, and the
    // SETs send none.
    QCOMPARE(r.results.size(), size_t(4));
    QCOMPARE(r.rows(1), QStringList{QStringLiteral("0002")});
    // Each entry is the kind of statement and its row count. With NOCOUNT on the count is missing,
    // so the fifth reads "select -"; the last SET turns counts on again for the shared session.
    QCOMPARE(r.statementEnds(),
             (QStringList{QStringLiteral("select 1"), QStringLiteral("select 1"), QStringLiteral("select 0"),
                          QStringLiteral("other -"), QStringLiteral("select -"), QStringLiteral("other -")}));
}

void TestQueries::serverVariables()
{
    // @@rowcount must see the 3 rows of the SELECT just before it in the same batch. @@spid is the
    // 55 given to the Session, and @@trancount is 0 because no transaction is open.
    const Recorder r =
        run(*m_session,
            QStringLiteral("select cTaskId from UA_Task select @@rowcount, @@spid, @@trancount, @@version"));
    QCOMPARE(r.errors(), QStringList());
    // The cells are those of the second SELECT. value() returns an empty string when there is no
    // such row or cell, so a short answer fails the comparison and does not stop the program.
    const QStringList cells = r.rows().value(0).split(QLatin1Char('|'));
    QCOMPARE(cells.mid(0, 3), (QStringList{QStringLiteral("3"), QStringLiteral("55"), QStringLiteral("0")}));
    QVERIFY2(cells.value(3).startsWith(QStringLiteral("Microsoft SQL Server 2019")),
             qPrintable(cells.value(3)));
    QVERIFY2(cells.value(3).contains(QStringLiteral("stand-in")), qPrintable(cells.value(3)));
}

void TestQueries::setOptions()
{
    // The options clients send are taken; DATEFORMAT changes how text becomes a date.
    const Recorder r =
        run(*m_session,
            QStringLiteral(
                "set ansi_nulls on set quoted_identifier on set textsize 2147483647 set dateformat dmy\n"
                "set lock_timeout 5000 set ansi_warnings on set implicit_transactions off\n"
                "set concat_null_yields_null on set arithabort on set xact_abort off set ansi_padding on\n"
                "set language us_english set transaction isolation level read committed\n"
                "waitfor delay '00:00:00.010' select cast('01/02/2024' as datetime) set dateformat mdy"));
    QCOMPARE(r.errors(), QStringList());
    // Under dmy the text 01/02/2024 means 1 February.
    QCOMPARE(r.rows(), QStringList{QStringLiteral("2024-02-01 00:00:00.000")});
    // Thirteen SETs and the WAITFOR come before the SELECT, each ending without a count; a
    // statement added to the batch changes this 14. The last entry is the SET that restores mdy.
    QStringList ends(14, QStringLiteral("other -"));
    ends << QStringLiteral("select 1") << QStringLiteral("other -");
    QCOMPARE(r.statementEnds(), ends);
    // A new batch on the same session reads the text as 2 January, so the restored order outlasts
    // the batch that set it.
    QCOMPARE(run(*m_session, QStringLiteral("select cast('01/02/2024' as datetime)")).rows(),
             QStringList{QStringLiteral("2024-01-02 00:00:00.000")});
}

QTEST_GUILESS_MAIN(TestQueries)
#include "tst_queries.moc"
