// The stand-in as each SQL Server version it plays, read through the real FreeTDS client: what a
// version has works, what it lacks is refused with that version's own error number and text; the
// system databases and temporary objects; the version texts; the login and database errors and
// the truncation error, in each version's wording; and every statement the tool sends, run by the
// tool's own steps, on every version.
//
// The expectations are the versions' documented behaviour, written here case by case, not read
// from the stand-in's tables. One stand-in per version, one connection per version for the cases.

#include "db/error.h"
#include "db/query.h"
#include "db/reconnect.h"
#include "db/rowwriter.h"
#include "locks/accountsetdatabase.h"
#include "locks/accountsets.h"
#include "locks/locklist.h"
#include "locks/masterdatabase.h"
#include "tasks/cleartaskbyid.h"
#include "tasks/systemdatabase.h"
#include "tasks/taskclearing.h"
#include "tasks/tasklist.h"

#include "devserver.h"
#include "odbcclient.h"

#include <QTest>

#include <map>
#include <memory>

using namespace Qt::StringLiterals;
using testsupport::OdbcClient;

namespace {

// Runs from the oldest to the newest, and atLeast() relies on that order, so a new version must be
// put in its proper place. The same strings are given to the server as its profile.
const QStringList Versions = {u"2000"_s, u"2005"_s, u"2008"_s, u"2008R2"_s, u"2012"_s,
                              u"2014"_s, u"2016"_s, u"2017"_s, u"2019"_s,   u"2022"_s};

// Compares positions in the list, as "2008R2" is not a number: it stands at 3 and "2008" at 2, so
// the first is at least the second. Both names must be spelled as in the list, since indexOf gives
// -1 for an unknown one.
bool atLeast(const QString &version, const QString &since)
{
    return Versions.indexOf(version) >= Versions.indexOf(since);
}

// What an older version answers: the error of 2000 where it words it apart (its syntax error is
// 170, "Line n: ..."; unknown functions are "not a recognized function name").
struct Refusal
{
    // This pair holds for versions from 2005 on, the next pair for 2000 alone.
    int number;
    QString text;
    // Stays 0 where no version refuses the case. A case that 2000 does refuse must fill it in,
    // because features_data() passes it on as the expected error, and there 0 means that the
    // statement runs.
    int number2000 = 0;
    QString text2000;
    QString secondText = {}; // a second error that follows the first (FETCH after OFFSET)
};

Refusal syntaxNear(const QString &token, int line = 1)
{
    return {102, u"Incorrect syntax near '%1'."_s.arg(token), 170,
            u"Line %1: Incorrect syntax near '%2'."_s.arg(line).arg(token)};
}

// Number and wording are the same on 2000 and later, so the text is used twice.
Refusal keywordNear(const QString &keyword)
{
    const QString text = u"Incorrect syntax near the keyword '%1'."_s.arg(keyword);
    return {156, text, 156, text};
}

// The number 195 is shared, and only the word "built-in" separates the later wording from that of
// 2000.
Refusal unknownFunction(const QString &name)
{
    return {195, u"'%1' is not a recognized built-in function name."_s.arg(name), 195,
            u"'%1' is not a recognized function name."_s.arg(name)};
}

// For refusals that read alike on all versions that give them.
Refusal sameOnAll(int number, const QString &text)
{
    return {number, text, number, text};
}

// One statement with its outcome on both sides of a boundary: from the version in since onwards it
// must give the value, and before that the refusal. A case whose since is 2000 runs everywhere and
// leaves the refusal empty.
struct Case
{
    // A string literal, used with the version to form the name of the test row.
    const char *name;
    QString sql;
    QString since; // the first version that has it
    QString value; // the first value of the first result set where it runs ("NULL" for NULL)
    Refusal before;
};

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const QList<Case> &cases()
{
    static const QList<Case> all = {
        // statement forms
        {"TOP (expression)", u"select top (1) a from t order by a"_s, u"2005"_s, u"1"_s, syntaxNear(u"("_s)},
        {"TOP n", u"select top 1 a from t order by a desc"_s, u"2000"_s, u"2"_s, {}},
        {"DELETE TOP", u"delete top (1) from t where a = 99 select count(*) from t"_s, u"2005"_s, u"2"_s,
         keywordNear(u"top"_s)},
        {"UPDATE TOP", u"update top (1) t set a = a where a = 1 select @@rowcount"_s, u"2005"_s, u"1"_s,
         keywordNear(u"top"_s)},
        {"nvarchar(max)", u"declare @v nvarchar(max) set @v = N'x' select @v"_s, u"2005"_s, u"x"_s,
         syntaxNear(u"max"_s)},
        {"varbinary(max) column", u"create table #b (v varbinary(max)) drop table #b select 1"_s, u"2005"_s,
         u"1"_s, syntaxNear(u"max"_s)},
        {"row constructors",
         u"create table #r (a int) insert into #r values (1), (2) select count(*) from #r drop table #r"_s,
         u"2008"_s, u"2"_s, syntaxNear(u","_s)},
        {"DECLARE with a value", u"declare @i int = 5 select @i"_s, u"2008"_s, u"5"_s,
         sameOnAll(139, u"Cannot assign a default value to a local variable."_s)},
        {"compound assignment", u"declare @i int set @i = 1 set @i += 2 select @i"_s, u"2008"_s, u"3"_s,
         syntaxNear(u"+"_s)},
        {"MERGE",
         u"create table #m (a int)\nmerge #m as x using (select 5 as a) as s on x.a = s.a when not matched "
         u"then "
         "insert (a) values (s.a);\nselect a from #m drop table #m"_s,
         u"2008"_s, u"5"_s, syntaxNear(u"merge"_s, 2)},
        {"OFFSET FETCH",
         u"select a from t order by a OFFSET 1 ROWS FETCH NEXT 1 ROWS ONLY"_s,
         u"2012"_s,
         u"2"_s,
         {102, u"Incorrect syntax near 'OFFSET'."_s, 170, u"Line 1: Incorrect syntax near 'OFFSET'."_s,
          u"Invalid usage of the option NEXT in the FETCH statement."_s}},
        {"DROP TABLE IF EXISTS", u"drop table if exists #nothing select 1"_s, u"2016"_s, u"1"_s,
         keywordNear(u"if"_s)},
        // types
        {"datetime2",
         u"declare @d datetime2 set @d = '2024-05-01' select datepart(year, @d)"_s,
         u"2008"_s,
         u"2024"_s,
         {2715, u"Column, parameter, or variable #1: Cannot find data type datetime2."_s, 2715,
          u"Column or parameter #1: Cannot find data type datetime2."_s}},
        {"date column",
         u"create table #d (a int, d date) drop table #d select 1"_s,
         u"2008"_s,
         u"1"_s,
         {2715, u"Column, parameter, or variable #2: Cannot find data type date."_s, 2715,
          u"Column or parameter #2: Cannot find data type date."_s}},
        {"CAST AS date", u"select year(cast('2024-05-01' as date))"_s, u"2008"_s, u"2024"_s,
         sameOnAll(243, u"Type date is not a defined system type."_s)},
        // catalog views
        {"sys.databases", u"select name from sys.databases where database_id = 1"_s, u"2005"_s, u"master"_s,
         sameOnAll(208, u"Invalid object name 'sys.databases'."_s)},
        {"sysdatabases",
         u"select name from master.dbo.sysdatabases where dbid = 1"_s,
         u"2000"_s,
         u"master"_s,
         {}},
        // the views of the sessions (the client is in zdsystem)
        {"master..sysprocesses",
         u"select count(*) from master..sysprocesses where spid = @@spid"_s,
         u"2000"_s,
         u"1"_s,
         {}},
        {"master.dbo.sysprocesses",
         u"select count(*) from master.dbo.sysprocesses where spid = @@spid"_s,
         u"2000"_s,
         u"1"_s,
         {}},
        {"sysprocesses in master",
         u"use master select count(*) from sysprocesses where spid = @@spid use zdsystem"_s,
         u"2000"_s,
         u"1"_s,
         {}},
        {"sysprocesses outside master", u"select count(*) from sysprocesses where spid = @@spid"_s, u"2005"_s,
         u"1"_s, sameOnAll(208, u"Invalid object name 'sysprocesses'."_s)},
        {"sys.sysprocesses", u"select count(*) from sys.sysprocesses where spid = @@spid"_s, u"2005"_s,
         u"1"_s, sameOnAll(208, u"Invalid object name 'sys.sysprocesses'."_s)},
        {"sys.dm_exec_sessions", u"select count(*) from sys.dm_exec_sessions where session_id = @@spid"_s,
         u"2005"_s, u"1"_s, sameOnAll(208, u"Invalid object name 'sys.dm_exec_sessions'."_s)},
        {"sysprocesses.request_id", u"select request_id from master..sysprocesses where spid = @@spid"_s,
         u"2005"_s, u"0"_s, sameOnAll(207, u"Invalid column name 'request_id'."_s)},
        {"sysprocesses.page_resource",
         u"select count(*) from master..sysprocesses where page_resource is null and spid = @@spid"_s,
         u"2019"_s, u"1"_s, sameOnAll(207, u"Invalid column name 'page_resource'."_s)},
        {"dm_exec_sessions.database_id",
         u"select database_id from sys.dm_exec_sessions where session_id = @@spid"_s,
         u"2012"_s,
         u"5"_s,
         {207, u"Invalid column name 'database_id'."_s, 208,
          u"Invalid object name 'sys.dm_exec_sessions'."_s}},
        // functions
        {"ROW_NUMBER", u"select row_number() over (order by a) from t"_s, u"2005"_s, u"1"_s,
         unknownFunction(u"row_number"_s)},
        {"SYSDATETIME", u"select year(sysdatetime()) - year(getdate())"_s, u"2008"_s, u"0"_s,
         unknownFunction(u"sysdatetime"_s)},
        {"IIF", u"select iif(1 = 1, 'x', 'y')"_s, u"2012"_s, u"x"_s, unknownFunction(u"iif"_s)},
        {"CHOOSE", u"select choose(2, 'x', 'y')"_s, u"2012"_s, u"y"_s, unknownFunction(u"choose"_s)},
        {"CONCAT", u"select concat('a', 1, null)"_s, u"2012"_s, u"a1"_s, unknownFunction(u"concat"_s)},
        {"FORMAT", u"select format(1234.5, 'N1')"_s, u"2012"_s, u"1,234.5"_s, unknownFunction(u"format"_s)},
        {"TRY_CONVERT", u"select try_convert(int, 'x')"_s, u"2012"_s, u"NULL"_s,
         unknownFunction(u"try_convert"_s)},
        {"TRY_CAST", u"select try_cast('12' as int)"_s, u"2012"_s, u"12"_s, keywordNear(u"as"_s)},
        {"STRING_SPLIT", u"select count(*) from string_split('a,b,c', ',')"_s, u"2016"_s, u"3"_s,
         sameOnAll(208, u"Invalid object name 'string_split'."_s)},
        {"STRING_AGG", u"select string_agg(a, ',') within group (order by a desc) from t"_s, u"2017"_s,
         u"2,1"_s, unknownFunction(u"string_agg"_s)},
        {"TRIM", u"select trim('  x  ')"_s, u"2017"_s, u"x"_s, unknownFunction(u"trim"_s)},
        {"CONCAT_WS", u"select concat_ws('-', 'a', null, 'b')"_s, u"2017"_s, u"a-b"_s,
         unknownFunction(u"concat_ws"_s)},
        {"GREATEST", u"select greatest(1, 3, null, 2)"_s, u"2022"_s, u"3"_s, unknownFunction(u"greatest"_s)},
        {"LEAST", u"select least('b', 'A', 'c')"_s, u"2022"_s, u"A"_s, unknownFunction(u"least"_s)},
        {"DATETRUNC", u"select datepart(day, datetrunc(month, cast('2024-05-17' as datetime)))"_s, u"2022"_s,
         u"1"_s, unknownFunction(u"datetrunc"_s)},
    };
    return all;
}

// One edition and build of each version, as its @@VERSION and SERVERPROPERTY give it.
struct Build
{
    // Must match a name in Versions, because it selects the server that is asked.
    QString version;
    // Runs up to the line break and includes the trailing blank, as versionTexts() puts the break
    // and a tab directly after it.
    QString firstLine;
    QString productVersion;
    // Expected in two places: as the SERVERPROPERTY value and inside the text of @@VERSION.
    QString edition;
    // Kept as text because the answer is compared as text. In the table below 2 goes with the
    // Standard and 3 with the Developer edition.
    QString engineEdition;
    QString platform;
};

// Has one entry for each name in Versions. The builds of 2019 and 2022 name a Linux platform, the
// earlier ones Windows.
const QList<Build> &builds()
{
    static const QList<Build> all = {
        {u"2000"_s, u"Microsoft SQL Server  2000 - 8.00.2039 (Intel X86) "_s, u"8.00.2039"_s,
         u"Standard Edition"_s, u"2"_s, u"Windows NT 5.2 (Build 3790: Service Pack 2)"_s},
        {u"2005"_s, u"Microsoft SQL Server 2005 - 9.00.5000.00 (Intel X86) "_s, u"9.00.5000.00"_s,
         u"Standard Edition"_s, u"2"_s, u"Windows NT 5.2 (Build 3790: Service Pack 2)"_s},
        {u"2008"_s, u"Microsoft SQL Server 2008 (SP4) - 10.0.6000.29 (X64) "_s, u"10.0.6000.29"_s,
         u"Standard Edition (64-bit)"_s, u"2"_s, u"Windows NT 6.1 <X64> (Build 7601: Service Pack 1)"_s},
        {u"2008R2"_s, u"Microsoft SQL Server 2008 R2 (SP3) - 10.50.6000.34 (X64) "_s, u"10.50.6000.34"_s,
         u"Standard Edition (64-bit)"_s, u"2"_s, u"Windows NT 6.1 <X64> (Build 7601: Service Pack 1)"_s},
        {u"2012"_s, u"Microsoft SQL Server 2012 (SP4) (KB4018073) - 11.0.7001.0 (X64) "_s, u"11.0.7001.0"_s,
         u"Standard Edition (64-bit)"_s, u"2"_s, u"Windows NT 6.3 <X64> (Build 9600: ) (Hypervisor)"_s},
        {u"2014"_s, u"Microsoft SQL Server 2014 (SP3) (KB4022619) - 12.0.6024.0 (X64) "_s, u"12.0.6024.0"_s,
         u"Standard Edition (64-bit)"_s, u"2"_s, u"Windows NT 6.3 <X64> (Build 9600: ) (Hypervisor)"_s},
        {u"2016"_s, u"Microsoft SQL Server 2016 (SP2) (KB4052908) - 13.0.5026.0 (X64) "_s, u"13.0.5026.0"_s,
         u"Standard Edition (64-bit)"_s, u"2"_s,
         u"Windows Server 2016 Standard 10.0 <X64> (Build 14393: ) (Hypervisor)"_s},
        {u"2017"_s, u"Microsoft SQL Server 2017 (RTM) - 14.0.1000.169 (X64) "_s, u"14.0.1000.169"_s,
         u"Standard Edition (64-bit)"_s, u"2"_s,
         u"Windows Server 2016 Standard 10.0 <X64> (Build 14393: ) (Hypervisor)"_s},
        {u"2019"_s, u"Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) "_s, u"15.0.2000.5"_s,
         u"Developer Edition (64-bit)"_s, u"3"_s, u"Linux (Ubuntu 18.04.3 LTS) <X64>"_s},
        {u"2022"_s, u"Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) "_s, u"16.0.1000.6"_s,
         u"Developer Edition (64-bit)"_s, u"3"_s, u"Linux (Ubuntu 20.04.5 LTS) <X64>"_s},
    };
    return all;
}

// The tool's own databases, in statements every version takes.
const QString Seed = uR"(CREATE DATABASE zdsystem
GO
USE zdsystem
CREATE TABLE t (a int)
CREATE TABLE narrow (v varchar(2))
INSERT INTO t VALUES (1)
INSERT INTO t VALUES (2)
CREATE TABLE UA_TaskLog (cTaskId varchar(20) NOT NULL, cSub_Id char(2) NULL, cSub_Name nvarchar(30) NULL,
                         cStation nvarchar(30) NULL, TaskState int NOT NULL)
CREATE TABLE UA_Task (cTaskId varchar(20) NOT NULL, cUser_Id nvarchar(20) NULL)
GO
CREATE DATABASE zddata_001
GO
USE zddata_001
CREATE TABLE lockvouch (cVouchType nvarchar(20) NULL, ID int NULL, cAuth nvarchar(30) NULL,
                        cUser nvarchar(20) NULL, dLockTime datetime NULL)
GO
CREATE DATABASE zddata_002
GO
USE zddata_002
CREATE TABLE lockvouch (ID int NOT NULL PRIMARY KEY, cVouchType nvarchar(20) NULL, cUser nvarchar(20) NULL)
GO
)"_s;

// The first value of the first result set of a batch, as text ("NULL" for NULL).
QString firstValue(OdbcClient &client)
{
    // Statements such as DECLARE, SET or CREATE TABLE can come as results without columns. These
    // are passed over until a result with columns is found, so "declare @i int = 5 select @i"
    // gives 5.
    do {
        if (!client.columns().isEmpty()) {
            const QList<QVariantList> rows = client.rows();
            // The words in parentheses here and at the end match none of the expected values, so a
            // comparison fails with a readable reason instead of an empty string.
            if (rows.isEmpty() || rows.first().isEmpty())
                return u"(no rows)"_s;
            // An invalid QVariant is how NULL arrives. It gets its own word, since toString()
            // would make it look like an empty text.
            const QVariant v = rows.first().first();
            return v.isValid() ? v.toString() : u"NULL"_s;
        }
    } while (client.moreResults());
    return u"(no result)"_s;
}

} // namespace

// Servers and connections are made on first use and kept by version for the whole run. Changes to
// a server are therefore seen by later tests: each test must undo what would disturb others, or
// set its data up first, as toolStatements() does through reseed().
class TestVersions : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();

    void features_data();
    void features();
    void systemDatabases_data();
    void systemDatabases();
    void versionTexts_data();
    void versionTexts();
    void loginErrors_data();
    void loginErrors();
    void truncation_data();
    void truncation();
    void toolStatements_data();
    void toolStatements();

private:
    // The map keeps ownership. The result is null when the server did not start, so callers check
    // it before use.
    testsupport::DevServer *server(const QString &version);
    // Returns the shared connection of that version, which is expected to be in zdsystem. Tests
    // that switch to another database for good open connections of their own.
    OdbcClient *client(const QString &version);
    void reseed(testsupport::DevServer &s);

    // Declared before the clients, so the connections are also destroyed first if
    // cleanupTestCase() has not already emptied both maps.
    std::map<QString, std::unique_ptr<testsupport::DevServer>> m_servers;
    std::map<QString, std::unique_ptr<OdbcClient>> m_clients;
};

// Starts the server for a version once and returns the same one afterwards.
testsupport::DevServer *TestVersions::server(const QString &version)
{
    // operator[] makes an empty slot for a new version. The reference lets the code below fill or
    // clear that slot in place without a second lookup.
    auto &slot = m_servers[version];
    if (!slot) {
        slot = std::make_unique<testsupport::DevServer>();
        // The profile chooses the version to play. It is set before start(), like the script that
        // creates the databases.
        slot->setExtraArguments({u"--profile"_s, version});
        slot->setInitScript(Seed);
        if (!slot->start()) {
            qWarning("%s", qPrintable(slot->errorString()));
            // A server that failed to start is not kept. The caller gets null, and the next call
            // for this version tries again.
            slot.reset();
        }
    }
    return slot.get();
}

// Opens the version's connection once, starting its server first if need be. It opens in zdsystem,
// because the statements name the tables t and narrow without a database.
OdbcClient *TestVersions::client(const QString &version)
{
    auto &slot = m_clients[version];
    if (!slot) {
        testsupport::DevServer *s = server(version);
        // The slot stays empty here, so a later call tries again.
        if (!s)
            return nullptr;
        slot = std::make_unique<OdbcClient>();
        if (!slot->connect(OdbcClient::connectionString(s->port(), u"zdsystem"_s, s->password()))) {
            qWarning("%s", qPrintable(slot->errorText()));
            // As with the server, a failed connection is logged and dropped, and the caller's
            // QVERIFY stops the test on the null.
            slot.reset();
        }
    }
    return slot.get();
}

// Connections are closed before the servers they lead to. The two maps must be cleared in this
// order.
void TestVersions::cleanupTestCase()
{
    m_clients.clear();
    m_servers.clear();
}

// Crosses every version with every case. What is expected depends only on whether the version has
// reached the case's since: the value with error 0, or the refusal's number and texts.
void TestVersions::features_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("error"); // 0: runs
    QTest::addColumn<QStringList>("texts");
    for (const QString &version : Versions) {
        for (const Case &c : cases()) {
            // ROW_NUMBER has since 2005, for example. On 2000 the row expects error 195 in the
            // wording of 2000, and from 2005 on it expects the value 1.
            const bool has = atLeast(version, c.since);
            const bool is2000 = version == u"2000"_s;
            QStringList texts;
            if (!has) {
                texts << (is2000 ? c.before.text2000 : c.before.text);
                // Applies to 2000 as well as to the versions after it. OFFSET FETCH therefore
                // expects two texts on each version before 2012.
                if (!c.before.secondText.isEmpty())
                    texts << c.before.secondText;
            }
            // The version is part of the row's name, so the same case can be told apart, and run
            // alone, for each version.
            QTest::addRow("%s %s", qPrintable(version), c.name)
                << version << c.sql << (has ? c.value : QString())
                << (has      ? 0
                    : is2000 ? c.before.number2000
                             : c.before.number)
                << texts;
        }
    }
}

// Has two outcomes, told apart by the expected error: the batch runs and gives the value, or it
// fails with that number and those texts.
void TestVersions::features()
{
    QFETCH(QString, version);
    QFETCH(QString, sql);
    QFETCH(QString, value);
    QFETCH(int, error);
    QFETCH(QStringList, texts);
    OdbcClient *c = client(version);
    QVERIFY(c);
    const bool ran = c->exec(sql);
    if (error == 0) {
        QVERIFY2(ran, qPrintable(c->errorText()));
        // Reads the results only after exec() has succeeded. The return that follows keeps the
        // checks for refusals away from statements that run.
        QCOMPARE(firstValue(*c), value);
        return;
    }
    QVERIFY2(!ran, qPrintable(sql));
    // Number and text are checked apart, since a refusal may hold two errors, and all expected
    // texts must occur in the collected message.
    QVERIFY2(c->hasNative(error), qPrintable(c->errorText()));
    for (const QString &text : texts)
        QVERIFY2(c->errorText().contains(text), qPrintable(c->errorText()));
}

void TestVersions::systemDatabases_data()
{
    QTest::addColumn<QString>("version");
    for (const QString &version : Versions)
        QTest::newRow(qPrintable(version)) << version;
}

// Uses two connections of its own, because it moves one of them to tempdb for good, and the shared
// connection has to stay in zdsystem. Both close when the test ends.
void TestVersions::systemDatabases()
{
    QFETCH(QString, version);
    testsupport::DevServer *s = server(version);
    QVERIFY(s);
    OdbcClient a, b;
    QVERIFY2(a.connect(OdbcClient::connectionString(s->port(), u"master"_s, s->password())),
             qPrintable(a.errorText()));
    QVERIFY2(b.connect(OdbcClient::connectionString(s->port(), u"tempdb"_s, s->password())),
             qPrintable(b.errorText()));

    // master, tempdb, model and msdb with the ids 1 to 4, the user databases after them.
    QVERIFY2(a.exec(u"select name, dbid from master..sysdatabases order by dbid"_s),
             qPrintable(a.errorText()));
    QList<QVariantList> rows = a.rows();
    // The four system databases and the seed's three make seven. Six are enough for the rows read
    // below, whose highest index is 4.
    QVERIFY(rows.size() >= 6);
    const QStringList system = {u"master"_s, u"tempdb"_s, u"model"_s, u"msdb"_s};
    // The ids start at 1, so row i must have the id i + 1.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(rows[i][0].toString(), system[i]);
        QCOMPARE(rows[i][1].toLongLong(), qlonglong(i + 1));
    }
    QVERIFY(rows[4][1].toLongLong() > 4);
    // 2000 has no sys.databases and would refuse the query with 208, as the cases above expect.
    if (atLeast(version, u"2005"_s)) {
        QVERIFY2(a.exec(u"select count(*) from sys.databases where database_id between 1 and 4"_s),
                 qPrintable(a.errorText()));
        QCOMPARE(firstValue(a), u"4"_s);
    }
    // Checks both directions of the lookup: tempdb has the id 2, and the id 3 is model.
    QVERIFY2(a.exec(u"select db_id('tempdb'), db_name(3)"_s), qPrintable(a.errorText()));
    rows = a.rows();
    QCOMPARE(rows.value(0).value(0).toLongLong(), qlonglong(2));
    QCOMPARE(rows.value(0).value(1).toString(), u"model"_s);

    // USE tempdb; a table made there is every session's, a temporary table only its own.
    QVERIFY2(a.exec(u"use tempdb create table shared (v int) insert into shared values (7) "
                    "create table #mine (v int) insert into #mine values (8) select db_name()"_s),
             qPrintable(a.errorText()));
    // The results of USE, CREATE TABLE and INSERT have no columns and are passed over, so this is
    // the answer of db_name().
    QCOMPARE(firstValue(a), u"tempdb"_s);
    // b connected to tempdb from the start, so the plain table name finds what a has made.
    QVERIFY2(b.exec(u"select v from shared"_s), qPrintable(b.errorText()));
    QCOMPARE(firstValue(b), u"7"_s);
    // Asks for the temporary table in two ways, by reading it and by looking up its id in tempdb.
    // Both must work in the session that owns it.
    QVERIFY2(a.exec(u"select v, case when object_id('tempdb..#mine') is null then 'gone' else 'there' end "
                    "from #mine"_s),
             qPrintable(a.errorText()));
    rows = a.rows();
    QCOMPARE(rows.value(0).value(0).toLongLong(), qlonglong(8));
    QCOMPARE(rows.value(0).value(1).toString(), u"there"_s);
    // b is in the same database and still gets 208, an unknown object, because #mine belongs to
    // the session of a.
    QVERIFY(!b.exec(u"select v from #mine"_s));
    QVERIFY2(b.hasNative(208), qPrintable(b.errorText()));
    QVERIFY(!b.exec(u"drop database tempdb"_s));
    QVERIFY2(b.errorText().contains(u"Cannot drop the database 'tempdb' because it is a system database."_s),
             qPrintable(b.errorText()));
    // The server is kept for later tests, so the shared table has to be removed by hand. The
    // temporary table goes when its connection closes.
    QVERIFY2(a.exec(u"drop table tempdb..shared"_s), qPrintable(a.errorText()));
}

// Takes its rows from builds() rather than from Versions, as each one needs the texts of its
// build.
void TestVersions::versionTexts_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("productVersion");
    QTest::addColumn<QString>("edition");
    QTest::addColumn<QString>("engineEdition");
    QTest::addColumn<QString>("platform");
    for (const Build &b : builds())
        QTest::newRow(qPrintable(b.version))
            << b.version << b.firstLine << b.productVersion << b.edition << b.engineEdition << b.platform;
}

// Asks for @@VERSION and three server properties in one row, so that they can be checked against
// each other as well as against the table.
void TestVersions::versionTexts()
{
    QFETCH(QString, version);
    QFETCH(QString, firstLine);
    QFETCH(QString, productVersion);
    QFETCH(QString, edition);
    QFETCH(QString, engineEdition);
    QFETCH(QString, platform);
    OdbcClient *c = client(version);
    QVERIFY(c);
    QVERIFY2(c->exec(u"select @@version, serverproperty('ProductVersion'), serverproperty('Edition'), "
                     "serverproperty('EngineEdition')"_s),
             qPrintable(c->errorText()));
    // value(0) gives an empty row when nothing came back, so the comparisons fail instead of
    // reading past the end.
    const QVariantList row = c->rows().value(0);
    const QString text = row.value(0).toString();
    // Including the line break and the tab makes this an exact check of the whole first line. A
    // longer line that merely began alike would fail.
    QVERIFY2(text.startsWith(firstLine + u"\n\t"_s), qPrintable(text));
    // The edition @@VERSION names is SERVERPROPERTY's, on the platform of that build.
    QVERIFY2(text.contains(u"\n\t"_s + edition + u" on "_s + platform), qPrintable(text));
    QCOMPARE(row.value(1).toString(), productVersion);
    QCOMPARE(row.value(2).toString(), edition);
    QCOMPARE(row.value(3).toString(), engineEdition);
}

// The two wordings change at different versions. The login error has its own text on 2000 only,
// while the error of USE changes with 2008. So 2005 pairs the newer login text with the older text
// of USE.
void TestVersions::loginErrors_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("missingLogin"); // 4060
    QTest::addColumn<QString>("missingUse");   // 911
    const QString login2000 = u"Cannot open database requested in login 'nosuch'. Login fails."_s;
    const QString login = u"Cannot open database \"nosuch\" requested by the login. The login failed."_s;
    const QString use2005 =
        u"Could not locate entry in sysdatabases for database 'nosuch'. No entry found with "
        "that name. Make sure that the name is entered correctly."_s;
    const QString use = u"Database 'nosuch' does not exist. Make sure that the name is entered correctly."_s;
    for (const QString &version : Versions)
        QTest::newRow(qPrintable(version)) << version << (version == u"2000"_s ? login2000 : login)
                                           << (atLeast(version, u"2008"_s) ? use : use2005);
}

// Covers three failures: a wrong password, a login that asks for a missing database, and USE of a
// missing database on an open connection.
void TestVersions::loginErrors()
{
    QFETCH(QString, version);
    QFETCH(QString, missingLogin);
    QFETCH(QString, missingUse);
    testsupport::DevServer *s = server(version);
    QVERIFY(s);
    {
        // The inner scopes end each failed connection before the next attempt.
        OdbcClient wrong;
        QVERIFY(!wrong.connect(OdbcClient::connectionString(s->port(), u"master"_s, u"not the password"_s)));
        QVERIFY2(wrong.hasNative(18456), qPrintable(wrong.errorText()));
        QVERIFY2(wrong.errorText().contains(u"Login failed for user 'sa'."_s), qPrintable(wrong.errorText()));
    }
    {
        OdbcClient missing;
        // The password is right here, so the refusal is about the database. Two errors are
        // expected together: 4060 names the database, and 18456 says that the login failed.
        QVERIFY(!missing.connect(OdbcClient::connectionString(s->port(), u"nosuch"_s, s->password())));
        QVERIFY2(missing.hasNative(4060), qPrintable(missing.errorText()));
        QVERIFY2(missing.errorText().contains(missingLogin), qPrintable(missing.errorText()));
        QVERIFY2(missing.hasNative(18456), qPrintable(missing.errorText()));
    }
    OdbcClient *c = client(version);
    QVERIFY(c);
    // USE fails, but the connection stays open and in its old database. truncation() uses the same
    // connection afterwards and finds the table narrow there.
    QVERIFY(!c->exec(u"use nosuch"_s));
    QVERIFY2(c->hasNative(911), qPrintable(c->errorText()));
    QVERIFY2(c->errorText().contains(missingUse), qPrintable(c->errorText()));
}

// From 2019 on the error is 2628, which names the table, the column and the value as cut. Earlier
// versions give 8152 with the general text.
void TestVersions::truncation_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    for (const QString &version : Versions) {
        if (atLeast(version, u"2019"_s))
            QTest::newRow(qPrintable(version))
                << version << 2628
                << u"String or binary data would be truncated in table 'zdsystem.dbo.narrow', column 'v'. "
                   "Truncated value: 'ab'."_s;
        else
            QTest::newRow(qPrintable(version))
                << version << 8152 << u"String or binary data would be truncated."_s;
    }
}

// The column is varchar(2), so 'abc' is one character too long. What would fit is 'ab', the
// truncated value that the newer message quotes.
void TestVersions::truncation()
{
    QFETCH(QString, version);
    QFETCH(int, error);
    QFETCH(QString, text);
    OdbcClient *c = client(version);
    QVERIFY(c);
    QVERIFY(!c->exec(u"insert into narrow values ('abc')"_s));
    QVERIFY2(c->hasNative(error), qPrintable(c->errorText()));
    QVERIFY2(c->errorText().contains(text), qPrintable(c->errorText()));
}

void TestVersions::toolStatements_data()
{
    QTest::addColumn<QString>("version");
    for (const QString &version : Versions)
        QTest::newRow(qPrintable(version)) << version;
}

// Deletes before it inserts, so toolStatements() starts from the same rows whatever has been done
// on this server before. Every statement uses a form that all versions accept, with single-row
// VALUES only.
void TestVersions::reseed(testsupport::DevServer &s)
{
    // The three tasks have the states 0, 5 and 9. toolStatements() clears 0003 by its ID and
    // expects the clearing of abnormal tasks to take 0002, with state 5, and to leave 0001, with
    // state 0.
    s.exec(u"zdsystem"_s,
           u"delete from UA_TaskLog delete from UA_Task "
           "insert into UA_TaskLog values ('0001', 'GL', N'总账', N'PC01', 0) "
           "insert into UA_TaskLog values ('0002', 'AR', N'应收款管理', N'PC02', 5) "
           "insert into UA_TaskLog values ('0003', 'FA', N'固定资产', N'PC03', 9) "
           "insert into UA_Task values ('0001', N'demo') insert into UA_Task values ('0002', N'张三') "
           "insert into UA_Task values ('0003', N'李四')"_s);
    // The first two rows are identical in every column. This table has no primary key, so they
    // test that the row writer changes one of two equal rows. The milliseconds of the time and the
    // NULL in the third row test the comparison by value.
    s.exec(u"zddata_001"_s,
           u"delete from lockvouch "
           "insert into lockvouch values (N'凭证', 11, N'填制凭证', N'张三', '2024-05-06 07:08:09.123') "
           "insert into lockvouch values (N'凭证', 11, N'填制凭证', N'张三', '2024-05-06 07:08:09.123') "
           "insert into lockvouch values (N'凭证', 12, N'审核凭证', N'李四', NULL)"_s);
    // This lockvouch has the primary key ID and a different column order from the one in
    // zddata_001, so column numbers used for one table do not fit the other.
    s.exec(u"zddata_002"_s, u"delete from lockvouch insert into lockvouch values (7, N'记账', N'李四') "
                            "insert into lockvouch values (8, N'结账', N'王五')"_s);
}

// Runs the tool's own functions against the server of each version, with connections made from the
// credentials instead of the shared client. The steps build on one another: each count expects
// what the steps before it have left, so their order matters.
void TestVersions::toolStatements()
{
    QFETCH(QString, version);
    testsupport::DevServer *s = server(version);
    QVERIFY(s);
    reseed(*s);
    const db::Credentials credentials{s->serverText(), s->password()};
    try {
        // The tool's own steps, each sending its statements as the window's actions send them:
        // the task list, clearing one task by its ID, the abnormal ones, the timer's round, all.
        tasks::SystemDatabase system;
        tasks::openTaskList(system, credentials);
        QCOMPARE(system.taskList.rowCount(), 3);
        tasks::clearTask(system, u"0003"_s, credentials);
        tasks::clearAbnormalTasks(system, credentials);
        // Read back from the server and not from the tool's list, which shows that the rows are
        // gone from the table itself. 0003 went by its ID and 0002 as abnormal.
        QCOMPARE(s->select(u"zdsystem"_s, u"select cTaskId from UA_TaskLog"_s),
                 QList<QVariantList>{QVariantList{u"0001"_s}});
        // The automatic round must leave the normal task 0001 alone, so the list still has one
        // row.
        tasks::autoClearTasks(system, credentials);
        QCOMPARE(system.taskList.rowCount(), 1);
        tasks::clearAllTasks(system, credentials);
        // Checks UA_Task, the second table, because clearing tasks has to empty it along with the
        // log.
        QCOMPARE(s->select(u"zdsystem"_s, u"select count(*) from UA_Task"_s).value(0).value(0).toInt(), 0);

        // The account sets, the lock list, and clearing every lock of one set.
        locks::MasterDatabase master;
        locks::openAccountSets(master, credentials);
        // The seed makes zddata_001 and zddata_002. zdsystem is not an account set and must not be
        // listed.
        QCOMPARE(master.accountSets.rowCount(), 2);
        locks::AccountSetDatabase set2;
        locks::selectAccountSet(set2, u"zddata_002"_s, credentials);
        // Selecting the account set does not load the locks for this test; the list is opened
        // here, before its rows are counted and edited.
        set2.lockList.open();
        QCOMPARE(set2.lockList.rowCount(), 2);

        // The grid's row writer: by the primary key where there is one, else by every value
        // (identical rows one at a time), date-times compared in their column's type.
        db::RowWriter keyed(&set2.lockList, locks::lockTable());
        // Column numbers follow the table: ID is 0, cVouchType 1 and cUser 2, so this changes the
        // user of the row with ID 7.
        keyed.update(0, {{2, u"我"_s}});
        keyed.remove(1);
        // The model needs an empty row to hold the new one. It is added at the end, so the insert
        // below addresses it as rowCount() - 1.
        set2.lockList.insertRow(set2.lockList.rowCount());
        // cUser is not among the given values, so the database stores NULL, which is the invalid
        // QVariant in the expected rows. The row with ID 8 is missing from them because remove(1)
        // deleted it.
        keyed.insert(set2.lockList.rowCount() - 1, {{0, 9}, {1, u"凭证"_s}});
        QCOMPARE(s->select(u"zddata_002"_s, u"select ID, cUser from lockvouch order by ID"_s),
                 (QList<QVariantList>{{7, u"我"_s}, {9, QVariant()}}));

        locks::AccountSetDatabase set1;
        locks::selectAccountSet(set1, u"zddata_001"_s, credentials);
        set1.lockList.open();
        db::RowWriter unkeyed(&set1.lockList, locks::lockTable());
        // In this table cUser is column 3. Rows 0 and 1 are twins without a key to tell them
        // apart, and just one of them may change.
        unkeyed.update(0, {{3, u"我"_s}});
        // Removes the other twin. It still has its old values, so it can be found only if the
        // update before left it alone.
        unkeyed.remove(1);
        // One changed row and the row with ID 12 remain. The expected order is that of the code
        // points, U+6211 before U+674E.
        QCOMPARE(s->select(u"zddata_001"_s, u"select cUser from lockvouch order by cUser"_s),
                 (QList<QVariantList>{{u"我"_s}, {u"李四"_s}}));
        // Removes all the locks that are left in the set, whoever holds them, so the count that
        // follows is 0.
        locks::clearLocks(set1);
        QCOMPARE(s->select(u"zddata_001"_s, u"select count(*) from lockvouch"_s).value(0).value(0).toInt(),
                 0);
    } catch (const db::Error &e) {
        // The tool reports a refused statement by throwing. It is caught here to name the version
        // and the server's message, because an exception that left the test function would not be
        // reported as an ordinary failure of this row.
        QFAIL(qPrintable(u"SQL Server "_s + version + u" refused a statement of the tool: "_s + e.message()));
    }
}

QTEST_GUILESS_MAIN(TestVersions)
#include "tst_versions.moc"
